#pragma once
// What module "main" exports into the plug-in engine: classes named
// "api_X" become reference types X (whose instances wrap one main-module
// object), the class "user_script" becomes global functions, and every
// method named "api_…" becomes a plug-in method forwarding to it.

#include <angelscript.h>

#include <optional>
#include <string>
#include <vector>

// A method name (after "api_") with the plug-in types it encodes: a return
// type after "ret_", then one type per linked or remote parameter, each
// ended by "_" ("__" inside a segment stands for "_"); the rest is the name.
struct ktEncodedMethodName {
    std::optional<std::string> return_type; // without the "@"
    std::vector<std::string> parameter_types;
    std::string name;
};

// Null error on success; otherwise "Could not find return type" or "Could
// not find argument type".
ktEncodedMethodName decode_method_name(const std::string& name, size_t encoded_parameters, const char** error);

struct ktPluginExport {
    bool type_only = false;  // an exported class: just the type
    std::string plugin_type; // the class in the plug-in engine; empty for globals
    std::string declaration; // the plug-in declaration
    asIScriptFunction* main_method = nullptr;
};

// Every type and method to register, types first. Missing type segments
// stop the game (ktAbort), as a broken export cannot work.
std::vector<ktPluginExport> plan_plugin_exports(asIScriptModule* main_module);

// The plug-in declaration of a main-module method, with `name` as its name.
std::string plugin_declaration(asIScriptFunction* main_method, const ktEncodedMethodName& encoded);

// An exported class: a reference type whose instances are linked objects.
void register_linked_plugin_type(asIScriptEngine* plugins, const char* name);

// The generic function behind every exported method: calls the main-module
// method recorded for the called plug-in function.
void forward_plugin_call(asIScriptGeneric* gen);
