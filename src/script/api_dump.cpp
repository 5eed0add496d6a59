#include "script/api_dump.h"

#include "script/api_words.h"

#include <cstdio>

namespace {

// Declarations as a language server reads them: parameter names and default
// arguments kept, plus the traits the library does not print itself.
std::string function_declaration(asIScriptFunction* f)
{
    std::string decl = f->GetDeclaration(false, false, true);
    const bool has_list = !decl.empty() && decl.back() == '}';
    if(!has_list)
    {
        if(f->IsExplicit()) decl += " explicit";
        if(f->IsProperty()) decl += " property";
    }
    return decl;
}

// The same declaration with the function's own name replaced by "f", the
// form behaviours are registered with.
std::string behaviour_declaration(asIScriptFunction* f)
{
    std::string decl = function_declaration(f);
    return rename_declared_function(decl, "f");
}

// Writes `namespace a { namespace b {` / the matching closers when the
// namespace of the next item differs from the one open.
class NamespaceWriter {
public:
    explicit NamespaceWriter(std::string& out) : out_(out) {}
    ~NamespaceWriter() { enter(""); }

    void enter(const std::string& ns)
    {
        if(ns == open_) return;
        if(!open_.empty()) out_ += std::string(split_namespace(open_).size(), '}') + "\n";
        open_ = ns;
        if(ns.empty()) return;
        for(const std::string& part : split_namespace(ns)) out_ += "namespace " + part + " { ";
        out_ += "\n";
    }
    // Lines inside a namespace are indented one step.
    std::string indent() const { return open_.empty() ? "" : "\t"; }

private:
    std::string& out_;
    std::string open_;
};

std::string type_name_with_subtypes(asITypeInfo* type)
{
    std::string name = type->GetName();
    const asUINT subtypes = type->GetSubTypeCount();
    if(subtypes == 0 || !(type->GetFlags() & asOBJ_TEMPLATE)) return name;
    name += "<";
    for(asUINT i = 0; i < subtypes; ++i)
    {
        if(i) name += ", ";
        asITypeInfo* sub = type->GetSubType(i);
        name += sub ? sub->GetName() : "?";
    }
    return name + ">";
}

void write_enums(asIScriptEngine* engine, std::string& out)
{
    NamespaceWriter ns(out);
    for(asUINT i = 0; i < engine->GetEnumCount(); ++i)
    {
        asITypeInfo* e = engine->GetEnumByIndex(i);
        ns.enter(e->GetNamespace());
        const std::string in = ns.indent();
        out += in + "enum " + e->GetName() + " {\n";
        for(asUINT v = 0; v < e->GetEnumValueCount(); ++v)
        {
            int value = 0;
            const char* name = e->GetEnumValueByIndex(v, &value);
            out += in + "\t" + name + " = " + std::to_string(value) + ",\n";
        }
        out += in + "}\n";
    }
}

void write_class_body(asITypeInfo* type, const std::string& in, std::string& out)
{
    const std::string name = type->GetName();
    const bool value_type = type->GetFlags() & asOBJ_VALUE;

    for(asUINT i = 0; i < type->GetChildFuncdefCount(); ++i)
    {
        asITypeInfo* fd = type->GetChildFuncdef(i);
        out += in + "\tfuncdef " + function_declaration(fd->GetFuncdefSignature()) + ";\n";
    }

    // Factories of reference types also show up as constructors; they are
    // listed once, through the factory table.
    for(asUINT i = 0; i < type->GetBehaviourCount(); ++i)
    {
        asEBehaviours beh;
        asIScriptFunction* f = type->GetBehaviourByIndex(i, &beh);
        if(!f || (beh == asBEHAVE_CONSTRUCT && !value_type)) continue;
        out += in + "\t//@ " + behaviour_word(beh) + " " + behaviour_declaration(f) + "\n";
        if(beh == asBEHAVE_CONSTRUCT) out += in + "\t" + function_declaration(f) + ";\n";
        if(beh == asBEHAVE_DESTRUCT) out += in + "\t~" + name + "();\n";
    }
    for(asUINT i = 0; i < type->GetFactoryCount(); ++i)
    {
        asIScriptFunction* f = type->GetFactoryByIndex(i);
        out += in + "\t//@ " + behaviour_word(asBEHAVE_FACTORY) + " " + behaviour_declaration(f) + "\n";
        // What a script writes: the type's name and the visible parameters
        // (a template's hidden type argument left out).
        std::string shown = function_declaration(f);
        shown = name + shown.substr(shown.find('('));
        if(type->GetFlags() & asOBJ_TEMPLATE) shown = drop_first_parameter(shown);
        out += in + "\t" + shown + ";\n";
    }
    for(asUINT i = 0; i < type->GetMethodCount(); ++i)
        out += in + "\t" + function_declaration(type->GetMethodByIndex(i, false)) + ";\n";
    for(asUINT i = 0; i < type->GetPropertyCount(); ++i)
        out += in + "\t" + std::string(type->GetPropertyDeclaration(i, false)) + ";\n";
}

void write_types(asIScriptEngine* engine, std::string& out)
{
    NamespaceWriter ns(out);
    for(asUINT i = 0; i < engine->GetObjectTypeCount(); ++i)
    {
        asITypeInfo* type = engine->GetObjectTypeByIndex(i);
        ns.enter(type->GetNamespace());
        const std::string in = ns.indent();
        if(type->GetFlags() & asOBJ_SCRIPT_OBJECT)
        {
            out += in + "interface " + type->GetName() + " {\n";
            for(asUINT m = 0; m < type->GetMethodCount(); ++m)
                out += in + "\t" + function_declaration(type->GetMethodByIndex(m, false)) + ";\n";
            out += in + "}\n";
            continue;
        }
        char header[64];
        std::snprintf(header, sizeof header, "//@ type 0x%llx %d\n", (unsigned long long)type->GetFlags(),
                      type->GetSize());
        out += in + header;
        out += in + "class " + type_name_with_subtypes(type) + " {\n";
        write_class_body(type, in, out);
        out += in + "}\n";
    }
}

void write_typedefs_and_funcdefs(asIScriptEngine* engine, std::string& out)
{
    NamespaceWriter ns(out);
    for(asUINT i = 0; i < engine->GetTypedefCount(); ++i)
    {
        asITypeInfo* t = engine->GetTypedefByIndex(i);
        ns.enter(t->GetNamespace());
        out += ns.indent() + "typedef " + engine->GetTypeDeclaration(t->GetTypedefTypeId(), false) + " " +
               t->GetName() + ";\n";
    }
    for(asUINT i = 0; i < engine->GetFuncdefCount(); ++i)
    {
        asITypeInfo* fd = engine->GetFuncdefByIndex(i);
        if(fd->GetParentType()) continue; // written inside its class
        ns.enter(fd->GetNamespace());
        out += ns.indent() + "funcdef " + function_declaration(fd->GetFuncdefSignature()) + ";\n";
    }
}

void write_globals(asIScriptEngine* engine, std::string& out)
{
    NamespaceWriter ns(out);
    for(asUINT i = 0; i < engine->GetGlobalFunctionCount(); ++i)
    {
        asIScriptFunction* f = engine->GetGlobalFunctionByIndex(i);
        ns.enter(f->GetNamespace());
        out += ns.indent() + function_declaration(f) + ";\n";
    }
    for(asUINT i = 0; i < engine->GetGlobalPropertyCount(); ++i)
    {
        const char* name = nullptr;
        const char* name_space = nullptr;
        int type_id = 0;
        bool is_const = false;
        engine->GetGlobalPropertyByIndex(i, &name, &name_space, &type_id, &is_const);
        ns.enter(name_space ? name_space : "");
        // The type's namespace is always written: the engine formats it
        // relative to its own default namespace, not the property's.
        out +=
            ns.indent() + (is_const ? "const " : "") + engine->GetTypeDeclaration(type_id, true) + " " + name + ";\n";
    }
}

} // namespace

std::string dump_script_interface(asIScriptEngine* engine, const std::vector<std::string>& defined_words)
{
    std::string out = "// The registered script interface, written by the engine (do not edit).\n";
    if(!defined_words.empty())
    {
        out += "// Pre-processor words defined for the scripts:";
        for(const std::string& w : defined_words) out += " " + w;
        out += "\n";
    }
    asDWORD flags = 0;
    const int string_type = engine->GetStringFactoryReturnTypeId(&flags);
    if(string_type > 0)
        out += std::string("//@ string_factory ") + ((flags & asTM_CONST) ? "const " : "") +
               engine->GetTypeDeclaration(string_type, true) + ((flags & asTM_INOUTREF) ? "&" : "") + "\n";
    const int array_type = engine->GetDefaultArrayTypeId();
    if(array_type > 0)
    {
        asITypeInfo* array = engine->GetTypeInfoById(array_type);
        out += "//@ default_array " + type_name_with_subtypes(array) + "\n";
    }
    // "array<T>" rather than "T[]": the short form cannot be registered
    // inside the array type's own declarations.
    const asPWORD expand = engine->GetEngineProperty(asEP_EXPAND_DEF_ARRAY_TO_TMPL);
    engine->SetEngineProperty(asEP_EXPAND_DEF_ARRAY_TO_TMPL, 1);
    write_enums(engine, out);
    write_types(engine, out);
    write_typedefs_and_funcdefs(engine, out);
    write_globals(engine, out);
    engine->SetEngineProperty(asEP_EXPAND_DEF_ARRAY_TO_TMPL, expand);
    return out;
}
