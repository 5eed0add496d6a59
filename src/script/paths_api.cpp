// Script bindings of the file lists and the small file utilities.
#include "core/file_utils.h"
#include "core/paths.h"
#include "script/script_api.h"
#include "script/script_binding.h"

// Every binding here calls the native function directly with the script's arguments. No check or
// conversion sits between the script and the file and path code it reaches.
void register_paths_api(asIScriptEngine* engine)
{
    register_global(engine, "uint get_level_list_download()", asFUNCTION(get_level_list_download));
    register_global(engine, "uint get_level_list_user()", asFUNCTION(get_level_list_user));
    register_global(engine, "uint get_level_list_dlc()", asFUNCTION(get_level_list_dlc));
    register_global(engine, "uint get_level_save_list()", asFUNCTION(get_level_save_list));
    register_global(engine, "uint get_plugin_list()", asFUNCTION(get_plugin_list));
    register_global(engine, "uint get_recording_list()", asFUNCTION(get_recording_list));
    register_global(engine, "string get_file_at_index(uint)", asFUNCTION(get_file_at_index));
    register_global(engine, "void clear_file_list()", asFUNCTION(clear_file_list));
    register_global(engine, "bool swap_files(const string &in, const string& in)", asFUNCTION(swap_files));
    register_global(engine, "string get_user_directory()", asFUNCTION(get_user_directory));
    register_global(engine, "int create_path(const string& in)", asFUNCTION(create_path));
}
