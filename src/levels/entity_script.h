#pragma once
// What level loading needs from the script host to make entities: the
// module that holds a class, and running an entity's `on_load`.

#include <angelscript.h>

#include <string>

asIScriptModule* module_of(asIScriptEngine* engine, const std::string& class_name);
void call_load_method(asIScriptEngine* engine, asIScriptModule* mod, asIScriptObject* object);
