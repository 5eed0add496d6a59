#pragma once
// Small helpers shared by every *_api.cpp file.

#include "core/log.h"
#include "core/script_exception.h"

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
