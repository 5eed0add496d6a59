// Script bindings of the cross-module types: plug-in APIs, linked objects
// and functions, remote types and objects, and the generic views.

#include "script/generic_values.h"
#include "script/plugin_api.h"
#include "script/ref_counted_api.h"
#include "script/remote_objects.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <scriptarray/scriptarray.h>

#include <string>

namespace {

// Factories for the engine: each passes the script object to the type's create function and
// returns its result as the script's new handle.
ktScriptApi* make_script_api(asIScriptObject* owner) { return ktScriptApi::create(owner); }
ktLinkedObject* make_linked_object(asIScriptObject* object) { return ktLinkedObject::create(object); }
ktGenericStruct* make_struct(asIScriptObject* object, bool all) { return ktGenericStruct::create(object, all); }

// A free function taking the API first, so it can be registered with asCALL_CDECL_OBJFIRST as a
// method of kt_script_api.
void add_embed_sprite(ktScriptApi* api, void* builder, int a, int b, const std::string& sprite,
                      const std::string& embed)
{
    api->add_embed_sprite(builder, a, b, sprite, embed);
}

// Registers a member function pointer as a method called on the object itself; the result and
// declaration go to check_registration.
void method(asIScriptEngine* engine, const char* type, const char* decl, const asSFuncPtr& fn)
{
    check_registration(engine->RegisterObjectMethod(type, decl, fn, asCALL_THISCALL), decl);
}

// For free functions whose first parameter receives the object.
void method_objfirst(asIScriptEngine* engine, const char* type, const char* decl, const asSFuncPtr& fn)
{
    check_registration(engine->RegisterObjectMethod(type, decl, fn, asCALL_CDECL_OBJFIRST), decl);
}

void register_script_api_type(asIScriptEngine* e)
{
    const char* t = "kt_script_api";
    // With @+ the engine handles the argument's reference count itself, so make_script_api need
    // not release the linked_script_object it receives.
    MW_CHECK(e->RegisterObjectBehaviour(t, asBEHAVE_FACTORY, "kt_script_api@ f(linked_script_object@+)",
                                        asFUNCTION(make_script_api), asCALL_CDECL),
             t);
    method(e, t, "bool load_script(const string &in, bool)", asMETHOD(ktScriptApi, load_script));
    method(e, t, "string get_byte_code()", asMETHOD(ktScriptApi, get_byte_code));
    method(e, t, "kt_remote_script_type@ find_remote_type(const string& in)", asMETHOD(ktScriptApi, find_remote_type));
    method(e, t, "void add_creatable_type(const string& in)", asMETHOD(ktScriptApi, add_creatable_type));
    method(e, t, "entity_base@ create_entity_object(const string& in)", asMETHOD(ktScriptApi, create_entity_object));
    method(e, t, "void unload_remote_objects()", asMETHOD(ktScriptApi, unload_remote_objects));
    method(e, t, "void find_trigger_types(array<string>&)", asMETHOD(ktScriptApi, find_trigger_types));
    method(e, t, "void find_enemy_types(array<string>&)", asMETHOD(ktScriptApi, find_enemy_types));
    method(e, t, "bool has_embed_value(const string& in)", asMETHOD(ktScriptApi, has_embed_value));
    method(e, t, "string get_embed_value(const string& in)", asMETHOD(ktScriptApi, get_embed_value));
    method(e, t, "bool load_embed(const string& in, const string& in)", asMETHOD(ktScriptApi, load_embed));
    method(e, t, "void load_embed_stream(const string &in, const string &in, uint)",
           asMETHOD(ktScriptApi, load_embed_stream));
    // Only once sprite builders exist to take the picture.
    if(e->GetTypeInfoByName("kt_sprite_builder"))
        method_objfirst(e, t,
                        "void add_embed_sprite(kt_sprite_builder@+, int, int, const string& in, const string& in)",
                        asFUNCTION(add_embed_sprite));
}

void register_remote_types(asIScriptEngine* e)
{
    // kt_linked_object takes the same factory shape as kt_script_api, built from a
    // linked_script_object.
    MW_CHECK(e->RegisterObjectBehaviour("kt_linked_object", asBEHAVE_FACTORY,
                                        "kt_linked_object@ f(linked_script_object@+)", asFUNCTION(make_linked_object),
                                        asCALL_CDECL),
             "kt_linked_object");
    method(e, "kt_linked_object", "linked_script_object@ get_object()", asMETHOD(ktLinkedObject, get_object));

    // kt_linked_function gets no factory here; script code receives handles to it from methods
    // such as find_method.
    method(e, "kt_linked_function", "string get_metadata()", asMETHOD(ktLinkedFunction, get_metadata));

    const char* t = "kt_remote_script_type";
    method(e, t, "kt_remote_script_object@ instantiate()", asMETHOD(ktRemoteScriptType, instantiate));
    method(e, t, "kt_linked_function@ find_method(const string& in)", asMETHOD(ktRemoteScriptType, find_method));
    method(e, t, "string get_name()", asMETHOD(ktRemoteScriptType, get_name));
    method(e, t, "string get_metadata()", asMETHOD(ktRemoteScriptType, get_metadata));
    method(e, t, "string get_var_metadata(const string& in)", asMETHOD(ktRemoteScriptType, get_var_metadata));
    method(e, t, "uint num_vars()", asMETHOD(ktRemoteScriptType, num_vars));
    method(e, t, "string get_var_name(uint)", asMETHOD(ktRemoteScriptType, get_var_name));
    method(e, t, "int get_var_type_id(uint)", asMETHOD(ktRemoteScriptType, get_var_type_id));
    method(e, t, "kt_remote_script_type@ get_var_type(uint)", asMETHOD(ktRemoteScriptType, get_var_type));
    method(e, t, "kt_remote_script_type@ get_sub_type()", asMETHOD(ktRemoteScriptType, get_sub_type));
    method(e, t, "bool implements(const string& in)", asMETHOD(ktRemoteScriptType, implements));

    t = "kt_remote_script_object";
    method(e, t, "bool valid()", asMETHOD(ktRemoteScriptObject, valid));
    // Registers 21 generic methods. There is one for each result kind (v void, i int, z bool) and
    // each n from 0 to 6. Each takes a kt_linked_function and n arguments of any type, for example
    // "int invoke_method_i2(kt_linked_function@+, ?&in, ?&in)".
    for(const char* kind : {"v", "i", "z"})
    {
        const std::string result = kind[0] == 'v' ? "void" : kind[0] == 'i' ? "int" : "bool";
        const int result_id = kind[0] == 'v' ? asTYPEID_VOID : kind[0] == 'i' ? asTYPEID_INT32 : asTYPEID_BOOL;
        std::string args;
        for(int n = 0; n <= 6; ++n)
        {
            const std::string decl =
                result + " invoke_method_" + kind + std::to_string(n) + "(kt_linked_function@+" + args + ")";
            // The implementation is chosen by argument count and result type id. asCALL_GENERIC
            // hands it its arguments, of any type, through the generic interface.
            const int id = e->RegisterObjectMethod(t, decl.c_str(), asFUNCTION(invoke_method_function(n, result_id)),
                                                   asCALL_GENERIC);
            check_registration(id, "invoke_method");
            // The returned method id ties this method to the shortcut from invoke_method_shortcut
            // for the same count and type; both results are checked.
            check_registration(e->SetSystemFunctionShortcut(id, invoke_method_shortcut(n, result_id)), "invoke_method");
            // Appended after each registration, so the declaration for n carries n "?&in"
            // parameters.
            args += ", ?&in";
        }
    }
    method(e, t, "kt_remote_script_type@ get_type()", asMETHOD(ktRemoteScriptObject, get_type));
    method(e, t, "kt_generic_struct@ get_vars()", asMETHOD(ktRemoteScriptObject, get_vars));
    // A handle returned to script must carry a reference for the engine, so the API's count is
    // raised before returning; a null API stays null.
    method_objfirst(e, t, "kt_script_api@ get_api()", asFUNCTION(+[](ktRemoteScriptObject* self) -> ktScriptApi* {
                        ktScriptApi* api = self->get_api();
                        if(api) api->add_ref();
                        return api;
                    }));
}

void register_generic_types(asIScriptEngine* e)
{
    // Scalar, string and vec2 values have get_ and set_ pairs; arrays, structs and remote objects
    // have only getters here.
    const char* t = "kt_generic_value";
    method(e, t, "int get_type_id()", asMETHOD(ktGenericValue, get_type_id));
    method(e, t, "bool get_bool()", asMETHOD(ktGenericValue, get_bool));
    method(e, t, "void set_bool(bool)", asMETHOD(ktGenericValue, set_bool));
    method(e, t, "int8 get_int8()", asMETHOD(ktGenericValue, get_int8));
    method(e, t, "void set_int8(int8)", asMETHOD(ktGenericValue, set_int8));
    method(e, t, "int16 get_int16()", asMETHOD(ktGenericValue, get_int16));
    method(e, t, "void set_int16(int16)", asMETHOD(ktGenericValue, set_int16));
    method(e, t, "int32 get_int32()", asMETHOD(ktGenericValue, get_int32));
    method(e, t, "void set_int32(int32)", asMETHOD(ktGenericValue, set_int32));
    method(e, t, "int64 get_int64()", asMETHOD(ktGenericValue, get_int64));
    method(e, t, "void set_int64(int64)", asMETHOD(ktGenericValue, set_int64));
    method(e, t, "float get_float()", asMETHOD(ktGenericValue, get_float));
    method(e, t, "void set_float(float)", asMETHOD(ktGenericValue, set_float));
    method(e, t, "string get_string()", asMETHOD(ktGenericValue, get_string));
    method(e, t, "void set_string(const string& in)", asMETHOD(ktGenericValue, set_string));
    method(e, t, "vec2 get_vec2()", asMETHOD(ktGenericValue, get_vec2));
    method(e, t, "void set_vec2(const vec2& in)", asMETHOD(ktGenericValue, set_vec2));
    method(e, t, "kt_generic_array@ get_array()", asMETHOD(ktGenericValue, get_array));
    method(e, t, "kt_generic_struct@ get_struct()", asMETHOD(ktGenericValue, get_struct));
    method(e, t, "kt_generic_array@ dereference_array()", asMETHOD(ktGenericValue, dereference_array));
    method(e, t, "kt_generic_struct@ dereference_struct()", asMETHOD(ktGenericValue, dereference_struct));
    // Takes the script API as @+, so the engine keeps that argument's reference handling to
    // itself.
    method(e, t, "kt_remote_script_object@ get_remote_object(kt_script_api@+)",
           asMETHOD(ktGenericValue, get_remote_object));

    t = "kt_generic_array";
    method(e, t, "uint32 get_size()", asMETHOD(ktGenericArray, get_size));
    method(e, t, "void resize(uint32)", asMETHOD(ktGenericArray, resize));
    method(e, t, "int get_element_type()", asMETHOD(ktGenericArray, get_element_type));
    method(e, t, "int get_base_element_type()", asMETHOD(ktGenericArray, get_base_element_type));
    method(e, t, "kt_generic_value@ get_value(uint32)", asMETHOD(ktGenericArray, get_value));
    method(e, t, "void unload()", asMETHOD(ktGenericArray, unload));

    t = "kt_generic_struct";
    // Two factory declarations, for entity_base and serializable handles, share make_struct, which
    // receives either object as an asIScriptObject*; the bool is passed on as its all argument.
    for(const char* decl : {"kt_generic_struct@ f(entity_base@+, bool)", "kt_generic_struct@ f(serializable@+, bool)"})
        MW_CHECK(e->RegisterObjectBehaviour(t, asBEHAVE_FACTORY, decl, asFUNCTION(make_struct), asCALL_CDECL), decl);
    // asMETHODPR selects the get_value overload taking uint32_t; lookup by name is bound to
    // get_value_by_name under the same script name.
    method(e, t, "kt_generic_value@ get_value(uint)",
           asMETHODPR(ktGenericStruct, get_value, (uint32_t), ktGenericValue*));
    method(e, t, "kt_generic_value@ get_value(const string& in)", asMETHOD(ktGenericStruct, get_value_by_name));
    method(e, t, "uint32 num_properties()", asMETHOD(ktGenericStruct, num_properties));
    method(e, t, "string get_type_name()", asMETHOD(ktGenericStruct, get_type_name));
    method(e, t, "string get_property_name(uint32)", asMETHOD(ktGenericStruct, get_property_name));
    method(e, t, "void unload()", asMETHOD(ktGenericStruct, unload));
}

} // namespace

// How the object serializer handles plug-in APIs and handles (cross_module_serial.cpp).
void register_cross_module_serial_types();
// And generic views (generic_serial.cpp).
void register_generic_serial_types();

// Every type name is registered before any factory or method, because the engine only accepts
// declarations naming types it already knows, such as kt_remote_script_object returning
// kt_script_api@.
void register_cross_module_api(asIScriptEngine* engine)
{
    // The serializer hooks take no engine and run before the engine registrations.
    register_cross_module_serial_types();
    register_generic_serial_types();
    for(const char* type : {"kt_script_api", "kt_linked_object", "kt_linked_function", "kt_remote_script_type",
                            "kt_remote_script_object", "kt_generic_value", "kt_generic_array", "kt_generic_struct"})
        register_ref_type(engine, type, true);
    // These declarations also name entity_base, serializable, linked_script_object, vec2, string
    // and array<string>, which must already be registered in the engine before this call.
    register_script_api_type(engine);
    register_remote_types(engine);
    register_generic_types(engine);
}
