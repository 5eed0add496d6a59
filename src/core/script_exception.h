#pragma once
// Raising a script exception from engine code: bad indices given by scripts
// are the one thing that throws across the script interface.

#include <angelscript.h>

inline void script_index_error(const char* text = "Index out of bounds")
{
    if(asIScriptContext* ctx = asGetActiveContext()) ctx->SetException(text);
}
