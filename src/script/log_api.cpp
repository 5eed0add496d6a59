// Script bindings of the log and the console.
#include "core/log.h"
#include "platform/console.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <string>

// Each logging and console function is bound directly to the native function of the same role,
// with no wrapper in between.
void register_log_api(asIScriptEngine* engine)
{
    register_global(engine, "void print(const string &in)", asFUNCTION(log_print));
    register_global(engine, "void _puts(const string &in)", asFUNCTION(log_puts));
    register_global(engine, "void show_console()", asFUNCTION(show_console));
    register_global(engine, "void hide_console()", asFUNCTION(hide_console));
    register_global(engine, "void clear_console()", asFUNCTION(clear_console));
}
