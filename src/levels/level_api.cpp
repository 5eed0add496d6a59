// Script bindings of the level files: the kt_scene load and save methods and
// the global level-statistics and deletion functions. Registered in the
// world group, right after the world's own types (kt_scene must exist).
//
// The checkpoint and replay methods are registered from here too
// (checkpoint_api.cpp, replay_api.cpp). Not registered yet, because what it
// needs is not built: kt_scene::load_screenshot (screenshot records).

#include "levels/level_io.h"
#include "levels/level_paths.h"
#include "core/paths.h"
#include "core/log.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "world/scene.h"

#include <angelscript.h>

#include <string>

namespace {

// The five loaders differ only in the level source given to kt_load_level, which decides how the
// name is resolved: content, download, user, dlc or a full path.
void load_level(ktScene* scene, const std::string& name, asIScriptObject* settings)
{
    kt_load_level(*scene, name, kt_level_source_content, settings);
}
void load_level_download(ktScene* scene, const std::string& name, asIScriptObject* settings)
{
    kt_load_level(*scene, name, kt_level_source_download, settings);
}
void load_level_user(ktScene* scene, const std::string& name, asIScriptObject* settings)
{
    kt_load_level(*scene, name, kt_level_source_user, settings);
}
void load_level_dlc(ktScene* scene, const std::string& name, asIScriptObject* settings)
{
    kt_load_level(*scene, name, kt_level_source_dlc, settings);
}
void load_level_full_path(ktScene* scene, const std::string& name, asIScriptObject* settings)
{
    kt_load_level(*scene, name, kt_level_source_full_path, settings);
}
// Only the settings object is passed; the level reloaded or saved is whatever the scene currently
// holds.
void reload_level(ktScene* scene, asIScriptObject* settings) { kt_reload_level(*scene, settings); }
void save_level(ktScene* scene, asIScriptObject* settings) { kt_save_level(*scene, settings); }
// The base hash of the loaded level as 16 hex digits; a scene without a segment store reports hash
// 0, which prints as sixteen zeros.
std::string get_original_hash(ktScene* scene)
{
    const ktSegmentStore* store = scene->segment_store();
    return level_hash_hex(store ? store->level_store().base_hash : 0);
}

// The statistics loaders are global functions with no scene, take the settings object first and
// return kt_load_level_stats's result for the matching source.
bool load_level_stats(asIScriptObject* settings, const std::string& name)
{
    return kt_load_level_stats(settings, name, kt_level_source_content);
}
bool load_level_stats_download(asIScriptObject* settings, const std::string& name)
{
    return kt_load_level_stats(settings, name, kt_level_source_download);
}
bool load_level_stats_user(asIScriptObject* settings, const std::string& name)
{
    return kt_load_level_stats(settings, name, kt_level_source_user);
}
bool load_level_stats_dlc(asIScriptObject* settings, const std::string& name)
{
    return kt_load_level_stats(settings, name, kt_level_source_dlc);
}
bool load_level_stats_full_path(asIScriptObject* settings, const std::string& name)
{
    return kt_load_level_stats(settings, name, kt_level_source_full_path);
}
// Only user and downloaded levels have delete functions; content and dlc levels cannot be deleted
// from scripts.
bool delete_level_user(const std::string& name) { return kt_delete_level(name, kt_level_source_user); }
bool delete_level_download(const std::string& name) { return kt_delete_level(name, kt_level_source_download); }
// Save games live in user folder + "user/save/"; names stay inside it.
bool delete_level_save(const std::string& name)
{
    // The name has to pass level_name_safe before it is joined to the save folder, so a name that
    // could lead out of user/save/ is logged and refused with false.
    if(!level_name_safe(name))
    {
        kt_log << "Level name refused: " << name << "\n";
        return false;
    }
    return remove_level_file(get_user_directory() + "user/save/" + name);
}

} // namespace

// How the object serializer handles world scenes (scene_serial.cpp).
void register_scene_serial_type();

// Registers the scene serialisation type first, then the kt_scene methods and global functions,
// and last the checkpoint and replay methods, which also attach to kt_scene.
void register_level_api(asIScriptEngine* engine)
{
    register_scene_serial_type();
    struct Method {
        const char* decl;
        asSFuncPtr pointer;
    };
    const Method methods[] = {
        {"void load_level(const string &in, level_persist_base@+)", asFUNCTION(load_level)},
        {"void load_level_download(const string &in, level_persist_base@+)", asFUNCTION(load_level_download)},
        {"void load_level_user(const string &in, level_persist_base@+)", asFUNCTION(load_level_user)},
        {"void load_level_dlc(const string &in, level_persist_base@+)", asFUNCTION(load_level_dlc)},
        {"void load_level_full_path(const string &in, level_persist_base@+)", asFUNCTION(load_level_full_path)},
        {"void reload_level(level_persist_base@+)", asFUNCTION(reload_level)},
        {"void save_level(level_persist_base@+)", asFUNCTION(save_level)},
        {"string get_original_hash()", asFUNCTION(get_original_hash)},
    };
    // With asCALL_CDECL_OBJFIRST the engine passes the kt_scene object as each wrapper's first
    // argument.
    for(const Method& m : methods)
        MW_CHECK(engine->RegisterObjectMethod("kt_scene", m.decl, m.pointer, asCALL_CDECL_OBJFIRST), m.decl);

    const Method functions[] = {
        {"bool load_level_stats(level_persist_base@+, const string &in)", asFUNCTION(load_level_stats)},
        {"bool load_level_stats_download(level_persist_base@+, const string &in)",
         asFUNCTION(load_level_stats_download)},
        {"bool load_level_stats_user(level_persist_base@+, const string &in)", asFUNCTION(load_level_stats_user)},
        {"bool load_level_stats_dlc(level_persist_base@+, const string &in)", asFUNCTION(load_level_stats_dlc)},
        {"bool load_level_stats_full_path(level_persist_base@+, const string &in)",
         asFUNCTION(load_level_stats_full_path)},
        {"bool delete_level_user(const string &in)", asFUNCTION(delete_level_user)},
        {"bool delete_level_download(const string &in)", asFUNCTION(delete_level_download)},
        {"bool delete_level_save(const string &in)", asFUNCTION(delete_level_save)},
    };
    // These belong to no script type, so they go through register_global instead of
    // RegisterObjectMethod.
    for(const Method& f : functions) register_global(engine, f.decl, f.pointer);

    register_checkpoint_api(engine);
    register_replay_api(engine);
}
