#pragma once
// The registered script interface of an engine written out as AngelScript
// declarations ("as.predefined"), the file AngelScript language servers read
// to complete and check script code. What a language server cannot use but a
// faithful copy of the interface needs (type flags and sizes, behaviours,
// the string factory and the default array) travels in comment lines that
// start with "//@", so the same text can be registered again
// (ktStandInInterface) and gives the same interface.

#include <angelscript.h>

#include <string>
#include <vector>

// The whole interface of `engine` in registration order: enums, object
// types and interfaces with their members, typedefs, funcdefs, global
// functions, global properties. `defined_words` are the pre-processor words
// the scripts are built with; they are listed in a comment at the top.
std::string dump_script_interface(asIScriptEngine* engine, const std::vector<std::string>& defined_words = {});
