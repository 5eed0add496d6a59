// Script bindings of level sharing: downloads asked for by links, the
// upload, the service's pages, and the download state.

#include "online/level_exchange.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <angelscript.h>

#include <string>

namespace {

// Wrapper so the script declaration maps onto one plain function.
int upload(const std::string& file, const std::string& name, uint32_t type, bool open_browser)
{
    return upload_level(file, name, type, open_browser);
}

// The bool results are dropped because the script declarations return void.
void open_vellum() { open_browser_vellum(); }
void open_map_page(const std::string& file_name) { open_browser_map_page(file_name); }

} // namespace

void register_level_exchange_api(asIScriptEngine* engine)
{
    register_global(engine, "int upload_level(const string &in, const string &in, uint, bool)", asFUNCTION(upload));
    register_global(engine, "void open_browser_vellum()", asFUNCTION(open_vellum));
    register_global(engine, "void open_browser_map_page(const string &in)", asFUNCTION(open_map_page));
    // The other functions are bound directly; with `@+` the engine handles the handle's reference,
    // so the C++ side gets a plain scene pointer.
    register_global(engine, "uint check_level_requests(kt_scene@+)", asFUNCTION(check_level_requests));
    register_global(engine, "uint get_level_request_status()", asFUNCTION(level_request_status));
    register_global(engine, "string get_level_request_name()", asFUNCTION(level_request_name));
    register_global(engine, "bool get_level_request_is_replay()", asFUNCTION(level_request_is_replay));
    register_global(engine, "int get_level_request_type()", asFUNCTION(level_request_type));
}
