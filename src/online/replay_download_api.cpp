// Script binding of loading a downloaded replay into a scene.

#include "online/replay_download.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <angelscript.h>

void register_replay_download_api(asIScriptEngine* engine)
{
    MW_CHECK(engine->RegisterObjectMethod("kt_scene", "uint replay_load_from_request(kt_http_request@+)",
                                          asFUNCTION(replay_load_from_request), asCALL_CDECL_OBJFIRST),
             "kt_scene::replay_load_from_request");
}
