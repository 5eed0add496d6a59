// Script bindings of the settings, statistics and fog preset files.

#include "persist/persist_files.h"
#include "script/script_api.h"
#include "script/script_binding.h"

namespace {

// Config and fog presets have a single file each, so slot 0 is used; only the stats functions pass
// the script's slot through to the file name ("user/stats" + slot).
void save_config_persist(asIScriptObject* object) { save_persist_file(ktPersistFileKind::config, object); }
void load_config_persist(asIScriptObject* object) { load_persist_file(ktPersistFileKind::config, object); }
void save_stats_persist(asIScriptObject* object, uint32_t slot)
{
    save_persist_file(ktPersistFileKind::stats, object, slot);
}
void load_stats_persist_engine(asIScriptObject* object, uint32_t slot)
{
    load_persist_file(ktPersistFileKind::stats, object, slot);
}
void save_fog_presets(asIScriptObject* object) { save_persist_file(ktPersistFileKind::fog_presets, object); }
void load_fog_presets(asIScriptObject* object) { load_persist_file(ktPersistFileKind::fog_presets, object); }

} // namespace

// Each `@+` handle parameter leaves the argument's reference with the engine, so the wrappers use
// the object without releasing it. The declared base types limit which script classes each
// function accepts.
void register_persist_files_api(asIScriptEngine* engine)
{
    register_global(engine, "void save_config_persist(config_persist_base@+)", asFUNCTION(save_config_persist));
    register_global(engine, "void load_config_persist(config_persist_base@+)", asFUNCTION(load_config_persist));
    register_global(engine, "void save_stats_persist(stats_persist_base@+, uint)", asFUNCTION(save_stats_persist));
    register_global(engine, "void load_stats_persist_engine(stats_persist_base@+, uint)",
                    asFUNCTION(load_stats_persist_engine));
    register_global(engine, "void save_fog_presets(fog_presets_base@+)", asFUNCTION(save_fog_presets));
    register_global(engine, "void load_fog_presets(fog_presets_base@+)", asFUNCTION(load_fog_presets));
}
