// Script bindings of the launch-argument level requests and the desktop
// registration.
#include "platform/desktop_registration.h"
#include "platform/url_command.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <string>

namespace {

// No elevation is needed for a per-user registration, so it runs here
// instead of in a relaunched process.
void set_protocol() { register_url_scheme(true); }

int set_auto_process(bool on)
{
    set_level_request_auto_process(on);
    return 1;
}

void lock_last_request(bool take)
{
    if(take)
        level_request_lock().lock();
    else
        level_request_lock().unlock();
}

int last_request_type() { return int(last_level_request().kind); }
std::string last_request_var0() { return last_level_request().var0; }
std::string last_request_var1() { return last_level_request().var1; }
void clear_last_request() { set_last_level_request({}); }

} // namespace

void register_url_command_api(asIScriptEngine* engine)
{
    register_global(engine, "void set_protocol()", asFUNCTION(set_protocol));
    register_global(engine, "int set_level_request_auto_process(bool)", asFUNCTION(set_auto_process));
    register_global(engine, "void lock_last_level_request(bool)", asFUNCTION(lock_last_request));
    register_global(engine, "int get_last_level_request_type()", asFUNCTION(last_request_type));
    register_global(engine, "string get_last_level_request_var0()", asFUNCTION(last_request_var0));
    register_global(engine, "string get_last_level_request_var1()", asFUNCTION(last_request_var1));
    register_global(engine, "void clear_last_level_request()", asFUNCTION(clear_last_request));
}
