// Script bindings of the log and the console.
#include "app/log.h"
#include "platform/console.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <string>

// Registers the log and console functions as script globals with the cdecl convention, so each
// native function is called directly with the script's arguments; every result goes to MW_CHECK
// labelled with the script-side name.
void register_log_api(asIScriptEngine* engine)
{
    MW_CHECK(engine->RegisterGlobalFunction("void print(const string &in)", asFUNCTION(log_print), asCALL_CDECL), "print");
    MW_CHECK(engine->RegisterGlobalFunction("void _puts(const string &in)", asFUNCTION(log_puts), asCALL_CDECL), "_puts");
    MW_CHECK(engine->RegisterGlobalFunction("void show_console()", asFUNCTION(show_console), asCALL_CDECL), "show_console");
    MW_CHECK(engine->RegisterGlobalFunction("void hide_console()", asFUNCTION(hide_console), asCALL_CDECL), "hide_console");
    MW_CHECK(engine->RegisterGlobalFunction("void clear_console()", asFUNCTION(clear_console), asCALL_CDECL), "clear_console");
}
