// Script bindings of the file lists and the small file utilities.
#include "app/file_utils.h"
#include "app/paths.h"
#include "script/script_api.h"
#include "script/script_binding.h"

// Registers the file-list and file-utility functions from one table, so adding a binding means
// adding one entry with its script declaration and native function.
void register_paths_api(asIScriptEngine* engine)
{
    // Pairs each script declaration with its native function pointer; all share the cdecl
    // convention given in the loop.
    struct Fn { const char* decl; asSFuncPtr fn; };
    const Fn functions[] = {
        {"uint get_level_list_download()", asFUNCTION(get_level_list_download)},
        {"uint get_level_list_user()", asFUNCTION(get_level_list_user)},
        {"uint get_level_list_dlc()", asFUNCTION(get_level_list_dlc)},
        {"uint get_level_save_list()", asFUNCTION(get_level_save_list)},
        {"uint get_plugin_list()", asFUNCTION(get_plugin_list)},
        {"uint get_recording_list()", asFUNCTION(get_recording_list)},
        {"string get_file_at_index(uint)", asFUNCTION(get_file_at_index)},
        {"void clear_file_list()", asFUNCTION(clear_file_list)},
        {"bool swap_files(const string &in, const string& in)", asFUNCTION(swap_files)},
        {"string get_user_directory()", asFUNCTION(get_user_directory)},
        {"int create_path(const string& in)", asFUNCTION(create_path)},
    };
    // The declaration string labels each MW_CHECK, telling apart the eleven registrations made by
    // this loop.
    for(const Fn& f : functions)
        MW_CHECK(engine->RegisterGlobalFunction(f.decl, f.fn, asCALL_CDECL), f.decl);
}
