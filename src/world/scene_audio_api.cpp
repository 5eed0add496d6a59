// kt_scene's get_audio_scene: the audio scene every world scene owns.
#include "audio/audio_scene.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "world/scene.h"

namespace {

// Bound with asCALL_CDECL_OBJLAST, so the scene arrives as the last and only parameter.
ktAudioScene* scene_get_audio_scene(ktScene* self)
{
    ktAudioScene* audio = self->audio_scene();
    // The kt_audio_scene@ handle given to the script owns a reference, so one is added here; a
    // scene without an audio scene yields a null handle.
    if(audio) audio->add_ref();
    return audio;
}

} // namespace

void register_scene_audio_api(asIScriptEngine* engine)
{
    MW_CHECK(engine->RegisterObjectMethod("kt_scene", "kt_audio_scene@ get_audio_scene()",
                                          asFUNCTION(scene_get_audio_scene), asCALL_CDECL_OBJLAST),
             "kt_scene get_audio_scene");
}
