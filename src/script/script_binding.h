#pragma once
// Small helpers shared by every *_api.cpp file.

#include "app/log.h"

#include <angelscript.h>

#include <cstdio>

// A registration that fails leaves the interface incomplete: say so loudly.
inline void check_registration(int r, const char* what)
{
    if(r >= 0) return;
    std::printf("Failed to register\n");
    std::fflush(stdout);
    kt_log << "Failed to register " << what << " (" << r << ")\n";
}

#define MW_CHECK(call, what) check_registration((call), (what))

// A global function with the native calling convention, checked.
inline void register_global(asIScriptEngine* engine, const char* decl, const asSFuncPtr& function)
{
    check_registration(engine->RegisterGlobalFunction(decl, function, asCALL_CDECL), decl);
}

// A script exception for a bad index; nothing else throws across the
// script interface.
inline void script_index_error(const char* text = "Index out of bounds")
{
    if(asIScriptContext* ctx = asGetActiveContext()) ctx->SetException(text);
}
