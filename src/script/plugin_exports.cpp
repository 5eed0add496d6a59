/*
 * Exposes the classes and methods of module "main" to the plug-in engine and carries plug-in calls
 * back to them. plan_plugin_exports walks module "main" twice: first it lists each "api_" type as
 * a type-only export, then each "api_" method of those types and of "user_script", with a plug-in
 * declaration built from the method's decoded name. The plug-in engine registers each export with
 * forward_plugin_call as its generic function. At call time forward_plugin_call finds the main
 * method for the called function, picks the object it runs on, copies the arguments into a main
 * context, runs it and copies the result back.
 */
#include "script/plugin_exports.h"

#include "core/abort.h"
#include "core/log.h"
#include "script/plugin_api.h"
#include "script/plugin_engine.h"
#include "script/remote_objects.h"
#include "script/script_binding.h"
#include "script/script_host.h"

#include <cstring>

namespace {

// Compares only strlen(prefix) bytes, and strncmp stops at the end of text, so a text shorter than
// the prefix never matches.
bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Reads one "_"-terminated segment; "__" stands for "_".
bool read_segment(const std::string& text, size_t& pos, std::string& segment)
{
    segment.clear();
    while(pos < text.size())
    {
        const char c = text[pos];
        if(c != '_')
        {
            segment += c;
            ++pos;
            continue;
        }
        if(pos + 1 < text.size() && text[pos + 1] == '_')
        {
            segment += '_';
            pos += 2;
            continue;
        }
        // The single "_" ends the segment and is consumed, so pos points at the next segment; from
        // pos 0, "Foo__Bar_baz" gives "Foo_Bar" and leaves pos at 9.
        ++pos;
        return true;
    }
    // Running out of text before a terminating "_" counts as failure even when characters were
    // collected, and pos is left at text.size().
    return false;
}

// Parameters and results of these main types cross as plug-in handles.
bool is_linked_type(asIScriptEngine* engine, int type_id)
{
    // Primitive type ids are never linked, so they return here without a type lookup.
    if(!(type_id & asTYPEID_MASK_OBJECT)) return false;
    asITypeInfo* type = engine->GetTypeInfoById(type_id);
    return type && (std::strcmp(type->GetName(), "kt_linked_object") == 0 ||
                    std::strcmp(type->GetName(), "kt_remote_script_object") == 0);
}

bool is_remote_type(asIScriptEngine* engine, int type_id)
{
    asITypeInfo* type = (type_id & asTYPEID_MASK_OBJECT) ? engine->GetTypeInfoById(type_id) : nullptr;
    return type && std::strcmp(type->GetName(), "kt_remote_script_object") == 0;
}

// Only parameters of a linked type carry a segment in the name, so this count tells
// decode_method_name how many parameter segments to read.
size_t encoded_parameter_count(asIScriptFunction* method)
{
    size_t n = 0;
    for(asUINT i = 0; i < method->GetParamCount(); ++i)
    {
        int type_id = 0;
        method->GetParam(i, &type_id);
        if(is_linked_type(method->GetEngine(), type_id)) ++n;
    }
    return n;
}

void add_method_exports(std::vector<ktPluginExport>& out, asITypeInfo* type, const std::string& plugin_type)
{
    for(asUINT m = 0; m < type->GetMethodCount(); ++m)
    {
        asIScriptFunction* method = type->GetMethodByIndex(m, true);
        if(!method || !starts_with(method->GetName(), "api_")) continue;
        const char* error = nullptr;
        const ktEncodedMethodName encoded =
            decode_method_name(method->GetName() + 4, encoded_parameter_count(method), &error);
        // A name that runs out of segments stops the process instead of skipping the method.
        if(error) ktAbort(error);
        out.push_back({false, plugin_type, plugin_declaration(method, encoded), method});
    }
}

// Copies one primitive argument by its width.
void set_primitive_arg(asIScriptContext* ctx, asUINT i, int type_id, const void* value)
{
    switch(type_id)
    {
    case asTYPEID_BOOL:
    case asTYPEID_INT8:
    case asTYPEID_UINT8: ctx->SetArgByte(i, *static_cast<const asBYTE*>(value)); break;
    case asTYPEID_INT16:
    case asTYPEID_UINT16: ctx->SetArgWord(i, *static_cast<const asWORD*>(value)); break;
    case asTYPEID_INT64:
    case asTYPEID_UINT64: ctx->SetArgQWord(i, *static_cast<const asQWORD*>(value)); break;
    case asTYPEID_FLOAT: ctx->SetArgFloat(i, *static_cast<const float*>(value)); break;
    case asTYPEID_DOUBLE: ctx->SetArgDouble(i, *static_cast<const double*>(value)); break;
    // Any other id, such as a 32-bit int, is copied as four bytes.
    default: ctx->SetArgDWord(i, *static_cast<const asDWORD*>(value)); break;
    }
}

void set_primitive_return(asIScriptGeneric* gen, asIScriptContext* ctx, int type_id)
{
    switch(type_id)
    {
    case asTYPEID_BOOL:
    case asTYPEID_INT8:
    case asTYPEID_UINT8: gen->SetReturnByte(ctx->GetReturnByte()); break;
    case asTYPEID_INT16:
    case asTYPEID_UINT16: gen->SetReturnWord(ctx->GetReturnWord()); break;
    case asTYPEID_INT64:
    case asTYPEID_UINT64: gen->SetReturnQWord(ctx->GetReturnQWord()); break;
    case asTYPEID_FLOAT: gen->SetReturnFloat(ctx->GetReturnFloat()); break;
    case asTYPEID_DOUBLE: gen->SetReturnDouble(ctx->GetReturnDouble()); break;
    default: gen->SetReturnDWord(ctx->GetReturnDWord()); break;
    }
}

} // namespace

ktEncodedMethodName decode_method_name(const std::string& name, size_t encoded_parameters, const char** error)
{
    ktEncodedMethodName out;
    *error = nullptr;
    size_t pos = 0;
    std::string segment;
    // A "ret_" prefix means the next segment names the plug-in return type; without it the return
    // type is not encoded.
    if(name.compare(0, 4, "ret_") == 0)
    {
        pos = 4;
        if(!read_segment(name, pos, segment))
        {
            *error = "Could not find return type";
            return out;
        }
        out.return_type = segment;
    }
    // With one encoded parameter, "ret_Foo_Bar_run" gives return "Foo" (pos 8), parameter "Bar"
    // (pos 12), and name "run".
    for(size_t k = 0; k < encoded_parameters; ++k)
    {
        if(!read_segment(name, pos, segment))
        {
            *error = "Could not find argument type";
            return out;
        }
        out.parameter_types.push_back(segment);
    }
    // The rest of the text becomes the name as it stands: underscores in it are neither unescaped
    // nor split.
    out.name = name.substr(pos);
    return out;
}

std::string plugin_declaration(asIScriptFunction* main_method, const ktEncodedMethodName& encoded)
{
    asIScriptEngine* engine = main_method->GetEngine();
    std::string decl;
    asDWORD return_flags = 0;
    const int return_id = main_method->GetReturnTypeId(&return_flags);
    // An encoded return type becomes a handle, so "Foo" is declared as "Foo@"; otherwise main's
    // own declaration of the return type is used.
    if(encoded.return_type)
        decl = *encoded.return_type + "@";
    else
        decl = engine->GetTypeDeclaration(return_id);
    decl += " " + encoded.name + "(";
    size_t next_segment = 0;
    for(asUINT i = 0; i < main_method->GetParamCount(); ++i)
    {
        int type_id = 0;
        asDWORD flags = 0;
        main_method->GetParam(i, &type_id, &flags);
        if(i > 0) decl += ", ";
        if(flags & asTM_CONST) decl += "const ";
        // Linked parameters take the encoded types in order; once the segments run out, main's own
        // declaration of the type is used.
        if(is_linked_type(engine, type_id) && next_segment < encoded.parameter_types.size())
            decl += encoded.parameter_types[next_segment++] + "@";
        else
            decl += engine->GetTypeDeclaration(type_id);
        // The reference direction of each parameter is kept, so the plug-in side passes arguments
        // the way the main method expects them.
        switch(flags & asTM_INOUTREF)
        {
        case asTM_INREF: decl += " &in"; break;
        case asTM_OUTREF: decl += " &out"; break;
        case asTM_INOUTREF: decl += " &inout"; break;
        default: break;
        }
    }
    return decl + ")";
}

std::vector<ktPluginExport> plan_plugin_exports(asIScriptModule* main_module)
{
    std::vector<ktPluginExport> out;
    if(!main_module) return out;
    // Types first, so methods can name any exported type.
    for(asUINT t = 0; t < main_module->GetObjectTypeCount(); ++t)
    {
        asITypeInfo* type = main_module->GetObjectTypeByIndex(t);
        // A type named just "api_" is skipped, because it has nothing after the prefix to use as a
        // plug-in name.
        if(starts_with(type->GetName(), "api_") && type->GetName()[4] != '\0')
            out.push_back({true, type->GetName() + 4, std::string(), nullptr});
    }
    for(asUINT t = 0; t < main_module->GetObjectTypeCount(); ++t)
    {
        asITypeInfo* type = main_module->GetObjectTypeByIndex(t);
        if(starts_with(type->GetName(), "api_") && type->GetName()[4] != '\0')
            add_method_exports(out, type, type->GetName() + 4);
        else if(std::strcmp(type->GetName(), "user_script") == 0)
            add_method_exports(out, type, std::string());
    }
    return out;
}

void register_linked_plugin_type(asIScriptEngine* plugins, const char* name)
{
    // References to these objects are counted through ktRefCounted's add_ref and release.
    MW_CHECK(plugins->RegisterObjectType(name, 0, asOBJ_REF), name);
    MW_CHECK(plugins->RegisterObjectBehaviour(name, asBEHAVE_ADDREF, "void f()", asMETHOD(ktRefCounted, add_ref),
                                              asCALL_THISCALL),
             name);
    MW_CHECK(plugins->RegisterObjectBehaviour(name, asBEHAVE_RELEASE, "void f()", asMETHOD(ktRefCounted, release),
                                              asCALL_THISCALL),
             name);
}

void forward_plugin_call(asIScriptGeneric* gen)
{
    ktPluginEngine* plugins = kt_plugin_engine();
    asIScriptFunction* called = gen->GetFunction();
    asIScriptFunction* method = plugins ? plugins->forward_target(called) : nullptr;
    // Every registered export has a forward, so a missing one stops the process.
    if(!method) ktAbort("Could not find linked function");

    ktScriptApi* api = current_script_api();
    void* self = nullptr;
    // A method of an exported type runs on the main object its ktLinkedObject wraps; a global
    // function runs on the owner of the calling thread's current API.
    if(called->GetObjectType())
    {
        auto* linked = static_cast<ktLinkedObject*>(gen->GetObject());
        self = linked ? linked->object() : nullptr;
    }
    else if(api)
    {
        self = api->owner();
    }
    // With no object the call is logged and returns without setting any return value.
    if(!self)
    {
        kt_log << "Plugin call of '" << called->GetDeclaration() << "' has no main-module object\n";
        return;
    }

    asIScriptEngine* main = method->GetEngine();
    asIScriptContext* ctx = main->RequestContext();
    if(!ctx) return;
    // Remote wrappers made for arguments, kept alive for the call and released only after the
    // context goes back.
    std::vector<ktRemoteScriptObject*> temporaries;
    if(ctx->Prepare(method) >= 0 && ctx->SetObject(self) >= 0)
    {
        for(asUINT i = 0; i < method->GetParamCount(); ++i)
        {
            int type_id = 0;
            asDWORD flags = 0;
            method->GetParam(i, &type_id, &flags);
            void* arg = gen->GetAddressOfArg(i);
            if(type_id & asTYPEID_MASK_OBJECT)
            {
                void* object = arg ? *static_cast<void**>(arg) : nullptr;
                // The wrapper is made only when a current API exists; a null object or API passes
                // null instead.
                if(is_remote_type(main, type_id))
                {
                    // A plug-in object arrives in module "main" as a remote object.
                    ktRemoteScriptObject* remote =
                        object && api ? ktRemoteScriptObject::create(api, static_cast<asIScriptObject*>(object))
                                      : nullptr;
                    if(remote) temporaries.push_back(remote);
                    ctx->SetArgObject(i, remote);
                }
                else if(flags & asTM_INOUTREF)
                {
                    ctx->SetArgAddress(i, object);
                }
                else
                {
                    ctx->SetArgObject(i, object);
                }
            }
            else if(flags & asTM_INOUTREF)
            {
                // Primitive references pass the address the plug-in argument points to.
                ctx->SetArgAddress(i, arg ? *static_cast<void**>(arg) : nullptr);
            }
            else if(arg)
            {
                set_primitive_arg(ctx, i, type_id, arg);
            }
        }
        // Calls into the script host's engine go through execute_with_report so failures are
        // reported; other engines just execute.
        const int r = kt_script_host && kt_script_host->engine() == main
                          ? execute_with_report(kt_script_host, ctx, false)
                          : ctx->Execute();
        // On any other result nothing is written back into gen.
        if(r == asEXECUTION_FINISHED)
        {
            const int return_id = method->GetReturnTypeId();
            if(return_id & asTYPEID_MASK_OBJECT)
            {
                void* result = ctx->GetReturnObject();
                // A remote result is unwrapped, so the plug-in receives the plug-in object it
                // wraps, or null.
                if(is_remote_type(main, return_id))
                    result = result ? static_cast<ktRemoteScriptObject*>(result)->object() : nullptr;
                gen->SetReturnObject(result);
            }
            else if(return_id != asTYPEID_VOID)
            {
                set_primitive_return(gen, ctx, return_id);
            }
        }
    }
    // The context goes back before the temporaries are released, so nothing in it can still refer
    // to a released wrapper.
    main->ReturnContext(ctx);
    for(ktRemoteScriptObject* remote : temporaries) remote->release();
}
