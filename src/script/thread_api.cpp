// Script bindings of kt_lock and kt_data_cache.
#include "core/data_cache.h"
#include "core/script_lock.h"
#include "script/ref_counted_api.h"
#include "script/script_api.h"
#include "script/script_binding.h"

namespace {

// Each factory gives the script a newly allocated native object as a handle; releasing it is left
// to the behaviours that register_ref_type gives the type.
ktScriptLock* lock_factory() { return new ktScriptLock(); }
ktDataCache* data_cache_factory() { return new ktDataCache(); }

} // namespace

// Each type is registered before its factory and methods, because the library only accepts
// behaviours and methods for a type it already knows. MW_CHECK labels each call with the member it
// registers.
void register_thread_api(asIScriptEngine* engine)
{
    register_ref_type(engine, "kt_lock", false);
    MW_CHECK(engine->RegisterObjectBehaviour("kt_lock", asBEHAVE_FACTORY, "kt_lock@ f()", asFUNCTION(lock_factory),
                                             asCALL_CDECL),
             "kt_lock factory");
    MW_CHECK(engine->RegisterObjectMethod("kt_lock", "void lock()", asMETHOD(ktScriptLock, lock), asCALL_THISCALL),
             "kt_lock::lock");
    MW_CHECK(engine->RegisterObjectMethod("kt_lock", "void unlock()", asMETHOD(ktScriptLock, unlock), asCALL_THISCALL),
             "kt_lock::unlock");

    register_ref_type(engine, "kt_data_cache", false);
    MW_CHECK(engine->RegisterObjectBehaviour("kt_data_cache", asBEHAVE_FACTORY, "kt_data_cache@ f()",
                                             asFUNCTION(data_cache_factory), asCALL_CDECL),
             "kt_data_cache factory");
    // asMETHOD without a signature works only while has_key, lookup and insert have no C++
    // overloads. The script declarations must match their parameter and return types.
    MW_CHECK(engine->RegisterObjectMethod("kt_data_cache", "bool has_key(const string& in)",
                                          asMETHOD(ktDataCache, has_key), asCALL_THISCALL),
             "kt_data_cache::has_key");
    MW_CHECK(engine->RegisterObjectMethod("kt_data_cache", "string lookup(const string& in)",
                                          asMETHOD(ktDataCache, lookup), asCALL_THISCALL),
             "kt_data_cache::lookup");
    MW_CHECK(engine->RegisterObjectMethod("kt_data_cache", "void insert(const string& in, const string& in)",
                                          asMETHOD(ktDataCache, insert), asCALL_THISCALL),
             "kt_data_cache::insert");
}
