/*
 * Registers the script interface on an AngelScript engine in a fixed order: the standard add-ons,
 * the marker interfaces, the value types, the general groups, then the subsystem groups.
 * register_script_api runs every group on the main engine with files included.
 * register_script_addons can also run alone with with_file false, which leaves out both the file
 * add-on and its serializer entry. With files, a serializer entry named "file" is also registered:
 * writing and reading store nothing, and allocating or forking asks the engine for a new object of
 * the file type.
 */
#include "script/script_api.h"

#include "core/log.h"
#include "persist/object_serializer.h"

#include <scriptarray/scriptarray.h>
#include <scriptdictionary/scriptdictionary.h>
#include <scriptfile/scriptfile.h>
#include <scriptmath/scriptmath.h>
#include <scriptstdstring/scriptstdstring.h>

#include <cassert>

namespace {

// An open file belongs to this process: the serializer writes nothing of it
// and brings back a new, closed one.
void* fresh_file(asIScriptEngine* engine, asITypeInfo* type)
{
    // A null engine or type gives null instead of calling into the engine.
    return engine && type ? engine->CreateScriptObject(type) : nullptr;
}

void register_file_serial_type()
{
    ktSerialEngineType file;
    file.write = serial_write_nothing;
    file.read = serial_read_nothing;
    // Reading a file creates the object through the reader's engine; copying in a fork ignores the
    // source object and creates one through the fork's engine.
    file.allocate = [](ktSerialReader& in, asITypeInfo* type) { return fresh_file(in.engine(), type); };
    file.copy = [](ktForkContext& fork, void*, asITypeInfo* type) { return fresh_file(fork.engine(), type); };
    register_serial_engine_type("file", file);
}

} // namespace

void register_script_addons(asIScriptEngine* engine, bool with_file)
{
    // The true argument makes array<T> the default array type, so the T[] syntax in scripts also
    // means array<T>.
    RegisterScriptArray(engine, true);
    RegisterStdString(engine);
    RegisterStdStringUtils(engine);
    RegisterScriptDictionary(engine);
    if(with_file)
    {
        RegisterScriptFile(engine);
        // The serializer entry is registered only together with the file type it describes.
        register_file_serial_type();
    }
    RegisterScriptMath(engine);
}

void register_script_interfaces(asIScriptEngine* engine)
{
    for(const char* name : {"entity_base", "serializable", "level_persist_base", "stats_persist_base",
                            "config_persist_base", "fog_presets_base", "linked_script_object"})
    {
        // The assert checks the result only in debug builds; in other builds a failed registration
        // goes unnoticed here, and the (void) cast keeps r from being reported as unused.
        const int r = engine->RegisterInterface(name);
        assert(r >= 0);
        (void)r;
    }
}

void register_script_api(asIScriptEngine* engine)
{
    register_script_addons(engine, true);
    register_script_interfaces(engine);
    // Value types come after the add-ons and interfaces and before every group that follows.
    register_value_types(engine);

    register_log_api(engine);
    register_app_api(engine);
    register_paths_api(engine);
    register_persist_files_api(engine);
    register_utility_api(engine);
    register_serializer_api(engine);
    register_host_api(engine);
    register_thread_api(engine);
    register_time_api(engine);
    register_input_api(engine);

    // Subsystem types follow here in order: rendering, audio, sprites,
    // particles and wind, HTTP, login, world, text, sockets, cross-module.
    register_render_api(engine);
    register_audio_api(engine);
    register_sprites_api(engine);
    register_fx_api(engine);
    register_http_api(engine);
    register_account_api(engine);
    register_world_api(engine);
    register_scene_audio_api(engine);
    register_filth_api(engine);
    register_world_draw_api(engine);
    register_level_api(engine);
    register_score_submit_api(engine);
    register_text_api(engine);
    register_socket_api(engine);
    register_url_command_api(engine);
    register_level_exchange_api(engine);
    register_replay_download_api(engine);
    register_cross_module_api(engine);
}
