// How the object serializer writes, reads and copies plug-in APIs and the
// handles into plug-in code. Plug-in modules live only in this process: an
// API that has loaded one is written by its module's name and comes back as
// that same live API (the bytes can only pick among the APIs loaded now);
// one that has loaded nothing comes back as a new API of the same owner.
// Types and methods are looked up again by name in the API's module. A
// plug-in object itself is not written: a remote object comes back bound to
// its API but empty, as after an unload.

#include "persist/object_serializer.h"
#include "script/plugin_api.h"
#include "script/plugin_engine.h"
#include "script/remote_objects.h"

#include <algorithm>

namespace {

// Declarations looked up by text are short; a long one is not ours.
constexpr size_t kMaxDeclaration = 512;

int type_id_of(asIScriptEngine* engine, const char* decl) { return engine ? engine->GetTypeIdByDecl(decl) : -1; }

std::string module_name(const ktScriptApi* api)
{
    asIScriptModule* module = api->unloaded() ? nullptr : api->module();
    return module ? module->GetName() : std::string();
}

bool plausible_declaration(const std::string& decl)
{
    return !decl.empty() && decl.size() <= kMaxDeclaration && decl.find('\0') == std::string::npos &&
           std::count(decl.begin(), decl.end(), '<') <= 4;
}

// --- kt_script_api: module name, then the owner ---------------------------

bool write_api(ktSerialWriter& out, void* object)
{
    auto* api = static_cast<ktScriptApi*>(object);
    out.mark_priority();
    if(!out.string(module_name(api))) return false;
    asIScriptObject* owner = api->owner();
    out.reference(owner, owner ? owner->GetTypeId() : 0);
    return true;
}

void* allocate_api(ktSerialReader& in, asITypeInfo*)
{
    std::string name;
    if(!in.string(name)) return nullptr;
    if(name.empty()) return ktScriptApi::create(nullptr);
    ktPluginEngine* plugins = kt_plugin_engine();
    ktScriptApi* api = plugins ? plugins->find_api(name) : nullptr;
    if(api) api->add_ref();
    return api;
}

bool read_api(ktSerialReader& in, void* object)
{
    auto* api = static_cast<ktScriptApi*>(object);
    std::string name;
    void* owner = nullptr;
    const int owner_type = type_id_of(in.engine(), "linked_script_object");
    if(!in.string(name) || owner_type < 0 || !in.object(owner, owner_type)) return false;
    // A live API keeps the owner it has.
    if(name.empty()) api->set_owner(static_cast<asIScriptObject*>(owner));
    return true;
}

void* copy_api(ktForkContext&, void* source, asITypeInfo*)
{
    // Shared, like a plain function: the module behind it is one.
    auto* api = static_cast<ktScriptApi*>(source);
    api->add_ref();
    return api;
}

// The API a handle's payload starts with; already allocated, being a
// priority object.
ktScriptApi* read_api_reference(ktSerialReader& in)
{
    const int api_type = type_id_of(in.engine(), "kt_script_api");
    void* api = nullptr;
    if(api_type < 0 || !in.object(api, api_type, false)) return nullptr;
    return static_cast<ktScriptApi*>(api);
}

void write_api_reference(ktSerialWriter& out, ktScriptApi* api)
{
    out.reference(api, type_id_of(out.engine(), "kt_script_api"));
}

// A type of the API's module by its declaration.
asITypeInfo* plugin_type(ktScriptApi* api, const std::string& decl)
{
    asIScriptModule* module = api && !api->unloaded() ? api->module() : nullptr;
    if(!module || !plausible_declaration(decl)) return nullptr;
    const int id = module->GetTypeIdByDecl(decl.c_str());
    if(id < 0 || (id & asTYPEID_OBJHANDLE) || !(id & asTYPEID_MASK_OBJECT)) return nullptr;
    return module->GetEngine()->GetTypeInfoById(id);
}

// --- kt_remote_script_type: the API, then the type's declaration -----------

bool write_remote_type(ktSerialWriter& out, void* object)
{
    auto* t = static_cast<ktRemoteScriptType*>(object);
    asITypeInfo* type = t->type();
    const char* decl = type ? type->GetEngine()->GetTypeDeclaration(type->GetTypeId(), true) : nullptr;
    if(!decl) return false;
    write_api_reference(out, t->get_api());
    return out.string(decl);
}

void* allocate_remote_type(ktSerialReader& in, asITypeInfo*)
{
    ktScriptApi* api = read_api_reference(in);
    std::string decl;
    if(!api || !in.string(decl)) return nullptr;
    asITypeInfo* type = plugin_type(api, decl);
    return type ? ktRemoteScriptType::create(api, type) : nullptr;
}

bool read_remote_type(ktSerialReader& in, void* object)
{
    auto* t = static_cast<ktRemoteScriptType*>(object);
    std::string decl;
    return read_api_reference(in) == t->get_api() && in.string(decl);
}

void* copy_remote_type(ktForkContext&, void* source, asITypeInfo*)
{
    auto* t = static_cast<ktRemoteScriptType*>(source);
    return ktRemoteScriptType::create(t->get_api(), t->type());
}

// --- kt_remote_script_object: the API only ----------------------------------

bool write_remote_object(ktSerialWriter& out, void* object)
{
    write_api_reference(out, static_cast<ktRemoteScriptObject*>(object)->get_api());
    return true;
}

void* allocate_remote_object(ktSerialReader& in, asITypeInfo*)
{
    ktScriptApi* api = read_api_reference(in);
    return api ? ktRemoteScriptObject::create(api, nullptr) : nullptr;
}

bool read_remote_object(ktSerialReader& in, void* object)
{
    return read_api_reference(in) == static_cast<ktRemoteScriptObject*>(object)->get_api();
}

// A copy in memory views the same plug-in object.
void* copy_remote_object(ktForkContext&, void* source, asITypeInfo*)
{
    auto* r = static_cast<ktRemoteScriptObject*>(source);
    return ktRemoteScriptObject::create(r->get_api(), r->object());
}

// --- kt_linked_function: the API, the class, the method ----------------------

bool write_linked_function(ktSerialWriter& out, void* object)
{
    auto* f = static_cast<ktLinkedFunction*>(object);
    asIScriptFunction* method = f->method();
    asITypeInfo* type = method ? method->GetObjectType() : nullptr;
    if(!type) return false;
    write_api_reference(out, f->api());
    return out.string(type->GetEngine()->GetTypeDeclaration(type->GetTypeId(), true)) &&
           out.string(method->GetDeclaration(false, true, false));
}

void* allocate_linked_function(ktSerialReader& in, asITypeInfo*)
{
    ktScriptApi* api = read_api_reference(in);
    std::string type_decl, method_decl;
    if(!api || !in.string(type_decl) || !in.string(method_decl) || !plausible_declaration(method_decl)) return nullptr;
    asITypeInfo* type = plugin_type(api, type_decl);
    asIScriptFunction* method = type ? type->GetMethodByDecl(method_decl.c_str()) : nullptr;
    return method ? ktLinkedFunction::create(api, method, type->GetName()) : nullptr;
}

bool read_linked_function(ktSerialReader& in, void* object)
{
    std::string type_decl, method_decl;
    return read_api_reference(in) == static_cast<ktLinkedFunction*>(object)->api() && in.string(type_decl) &&
           in.string(method_decl);
}

void* copy_linked_function(ktForkContext&, void* source, asITypeInfo*)
{
    auto* f = static_cast<ktLinkedFunction*>(source);
    asIScriptFunction* method = f->method();
    asITypeInfo* type = method ? method->GetObjectType() : nullptr;
    return ktLinkedFunction::create(f->api(), method, type ? type->GetName() : "");
}

// --- kt_linked_object: the main-module object it holds ----------------------

bool write_linked_object(ktSerialWriter& out, void* object)
{
    asIScriptObject* held = static_cast<ktLinkedObject*>(object)->object();
    out.reference(held, held ? held->GetTypeId() : 0);
    return true;
}

void* allocate_linked_object(ktSerialReader&, asITypeInfo*) { return ktLinkedObject::create(nullptr); }

bool read_linked_object(ktSerialReader& in, void* object)
{
    const int type = type_id_of(in.engine(), "linked_script_object");
    void* held = nullptr;
    if(type < 0 || !in.object(held, type)) return false;
    static_cast<ktLinkedObject*>(object)->set_object(static_cast<asIScriptObject*>(held));
    return true;
}

void* copy_linked_object(ktForkContext& fork, void* source, asITypeInfo*)
{
    asIScriptObject* held = static_cast<ktLinkedObject*>(source)->object();
    void* copy = held ? fork.copy_of(held, held->GetTypeId()) : nullptr;
    if(held && !copy) return nullptr;
    return ktLinkedObject::create(static_cast<asIScriptObject*>(copy));
}

} // namespace

void register_cross_module_serial_types()
{
    register_serial_engine_type("kt_script_api", ktSerialEngineType{write_api, allocate_api, read_api, copy_api});
    register_serial_engine_type("kt_remote_script_type", ktSerialEngineType{write_remote_type, allocate_remote_type,
                                                                            read_remote_type, copy_remote_type});
    register_serial_engine_type(
        "kt_remote_script_object",
        ktSerialEngineType{write_remote_object, allocate_remote_object, read_remote_object, copy_remote_object});
    register_serial_engine_type("kt_linked_function",
                                ktSerialEngineType{write_linked_function, allocate_linked_function,
                                                   read_linked_function, copy_linked_function});
    register_serial_engine_type("kt_linked_object", ktSerialEngineType{write_linked_object, allocate_linked_object,
                                                                       read_linked_object, copy_linked_object});
}
