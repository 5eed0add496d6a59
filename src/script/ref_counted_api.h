#pragma once
// Registering engine reference types: the two shared sets of reference
// counting behaviours (plain and garbage collected) and the visitors the
// collector protocol uses.

#include "core/ref_counted.h"

#include <angelscript.h>

// Reports references to the collector and/or adds or drops them.
class ktScriptReferenceVisitor : public ktReferenceVisitor {
public:
    ktScriptReferenceVisitor(asIScriptEngine* engine, bool add, bool release)
        : engine_(engine), add_(add), release_(release)
    {}
    void visit(ktRefCounted*& reference) override;
    void visit_script(void*& object, asITypeInfo* type) override;

private:
    asIScriptEngine* engine_;
    bool add_;
    bool release_;
};

// Registers an engine type with size 0 and the reference flag (plus the
// garbage-collected flag when `gc`), and its reference counting behaviours.
void register_ref_type(asIScriptEngine* engine, const char* name, bool gc);
// Only the behaviours, for a type already registered.
void register_ref_behaviours(asIScriptEngine* engine, const char* name, bool gc);
