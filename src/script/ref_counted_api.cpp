/*
 * Registers engine reference types whose instances are ktRefCounted objects, and routes the
 * engine's collector calls to ktRefCounted's own walks over its references. One visitor class
 * serves both collector calls. Given an engine, it reports each reference; given `release`, it
 * drops and clears each one.
 */
#include "script/ref_counted_api.h"

#include "script/script_binding.h"

#include <string>

namespace {

void enum_references(ktRefCounted* self, asIScriptEngine* engine)
{
    // Only reports each held reference to the collector and changes no counts.
    ktScriptReferenceVisitor visitor(engine, false, false);
    self->enumerate_references(visitor);
}

// Counting is the commonest call into the engine; a plain function is the
// script library's quickest way to make it.
void add_reference(ktRefCounted* self) { self->add_ref(); }
void release_reference(ktRefCounted* self) { self->release(); }

void release_all_references(ktRefCounted* self, asIScriptEngine*)
{
    // With no engine nothing is reported: each reference is just dropped and cleared.
    ktScriptReferenceVisitor visitor(nullptr, false, true);
    self->release_all_references(visitor);
}

} // namespace

void ktScriptReferenceVisitor::visit(ktRefCounted*& reference)
{
    if(!reference) return;
    if(engine_) engine_->GCEnumCallback(reference);
    if(add_) reference->add_ref();
    if(release_)
    {
        ktRefCounted* gone = reference;
        // Cleared before the release, so anything the release reaches finds no reference here.
        reference = nullptr;
        gone->release();
    }
}

void ktScriptReferenceVisitor::visit_script(void*& object, asITypeInfo* type)
{
    if(!object || !type) return;
    if(engine_) engine_->GCEnumCallback(object);
    // The object's own engine does the counting, and it need not be engine_.
    asIScriptEngine* owner = type->GetEngine();
    if(add_) owner->AddRefScriptObject(object, type);
    if(release_)
    {
        void* gone = object;
        object = nullptr;
        owner->ReleaseScriptObject(gone, type);
    }
}

void register_ref_type(asIScriptEngine* engine, const char* name, bool gc)
{
    MW_CHECK(engine->RegisterObjectType(name, 0, asOBJ_REF | (gc ? asOBJ_GC : 0)), name);
    register_ref_behaviours(engine, name, gc);
}

void register_ref_behaviours(asIScriptEngine* engine, const char* name, bool gc)
{
    MW_CHECK(engine->RegisterObjectBehaviour(name, asBEHAVE_ADDREF, "void f()", asFUNCTION(add_reference),
                                             asCALL_CDECL_OBJLAST),
             name);
    MW_CHECK(engine->RegisterObjectBehaviour(name, asBEHAVE_RELEASE, "void f()", asFUNCTION(release_reference),
                                             asCALL_CDECL_OBJLAST),
             name);
    // Plain types stop here; the five behaviours below are registered only for garbage-collected
    // types.
    if(!gc) return;
    MW_CHECK(engine->RegisterObjectBehaviour(name, asBEHAVE_SETGCFLAG, "void f()", asMETHOD(ktRefCounted, set_gc_flag),
                                             asCALL_THISCALL),
             name);
    MW_CHECK(engine->RegisterObjectBehaviour(name, asBEHAVE_GETGCFLAG, "bool f()", asMETHOD(ktRefCounted, get_gc_flag),
                                             asCALL_THISCALL),
             name);
    MW_CHECK(engine->RegisterObjectBehaviour(name, asBEHAVE_GETREFCOUNT, "int f()", asMETHOD(ktRefCounted, ref_count),
                                             asCALL_THISCALL),
             name);
    // The engine arrives as the declaration's int& argument after the object, which is why these
    // two use OBJFIRST.
    MW_CHECK(engine->RegisterObjectBehaviour(name, asBEHAVE_ENUMREFS, "void f(int&in)", asFUNCTION(enum_references),
                                             asCALL_CDECL_OBJFIRST),
             name);
    MW_CHECK(engine->RegisterObjectBehaviour(name, asBEHAVE_RELEASEREFS, "void f(int&in)",
                                             asFUNCTION(release_all_references), asCALL_CDECL_OBJFIRST),
             name);
}
