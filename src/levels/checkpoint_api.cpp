// Script bindings of checkpoints, backups and save games: the kt_scene
// methods over levels/level_diff.h. Registered with the level methods.

#include "core/data_cache.h"
#include "levels/level_diff.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "world/scene.h"

#include <angelscript.h>

#include <string>

namespace {

// Each wrapper takes the scene pointer first, as asCALL_CDECL_OBJFIRST requires, and passes the
// dereferenced scene and the script's arguments straight on to the matching level_diff function.
void save_checkpoint(ktScene* scene, bool save_game, const std::string& name, asIScriptObject* settings,
                     ktDataCache* cache)
{
    kt_save_checkpoint(*scene, save_game, name, settings, cache);
}
void load_checkpoint(ktScene* scene, asIScriptObject* settings) { kt_load_checkpoint(*scene, settings); }
void save_backup(ktScene* scene, asIScriptObject* settings) { kt_save_backup(*scene, settings); }
void load_backup(ktScene* scene, asIScriptObject* settings) { kt_load_backup(*scene, settings); }
void load_save_game(ktScene* scene, const std::string& name, asIScriptObject* settings, ktDataCache* cache)
{
    kt_load_save_game(*scene, name, settings, cache);
}

} // namespace

// Adds the five checkpoint, backup and save-game methods to the script type kt_scene, which has to
// be registered already; register_level_api calls this after its own kt_scene methods.
void register_checkpoint_api(asIScriptEngine* engine)
{
    struct Method {
        const char* decl;
        asSFuncPtr pointer;
    };
    // The @+ handles make the engine manage the reference counts of the level_persist_base and
    // kt_data_cache arguments, so the wrappers take raw pointers and release nothing themselves.
    const Method methods[] = {
        {"void save_checkpoint(bool, const string &in, level_persist_base@+, kt_data_cache@+)",
         asFUNCTION(save_checkpoint)},
        {"void load_checkpoint(level_persist_base@+)", asFUNCTION(load_checkpoint)},
        {"void save_backup(level_persist_base@+)", asFUNCTION(save_backup)},
        {"void load_backup(level_persist_base@+)", asFUNCTION(load_backup)},
        {"void load_save_game(const string &in, level_persist_base@+, kt_data_cache@+)", asFUNCTION(load_save_game)},
    };
    for(const Method& m : methods)
        MW_CHECK(engine->RegisterObjectMethod("kt_scene", m.decl, m.pointer, asCALL_CDECL_OBJFIRST), m.decl);
}
