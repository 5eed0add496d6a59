#pragma once
// The plug-in engine's own string, array and dictionary types. They are the
// library's add-on types (the same C++ objects, so values still cross
// between the engines), registered with the same script interface, but
// every call that makes them grow first asks the running plug-in's memory
// budget (script/plugin_memory.h) and pays for what it keeps.

#include <angelscript.h>

// Registers array (the default array type), string with split and join,
// dictionary and the math functions.
void register_plugin_addons(asIScriptEngine* engine);
