// Script bindings of kt_entity, kt_prop and kt_collision_shape.

#include "script/ref_counted_api.h"
#include "script/script_binding.h"
#include "world/collision_shape.h"
#include "world/entity.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world/world_api_parts.h"

namespace {

// The engine comes from the running script context, else from the object, else it stays null. The
// new entity is then handed to the collector under the type name kt_entity.
ktEntity* entity_factory(asIScriptObject* object)
{
    asIScriptContext* ctx = asGetActiveContext();
    asIScriptEngine* engine = ctx ? ctx->GetEngine() : (object ? object->GetEngine() : nullptr);
    // The script may pass a null handle; the entity then holds no object, and all its property
    // accessors read 0.
    auto* e = new ktEntity(object, engine);
    kt_world_notify_gc(engine, e, "kt_entity");
    return e;
}

ktSceneProp* prop_factory() { return new ktSceneProp(); }

// Pairs a script declaration with the C++ member function it binds to.
struct Method {
    const char* decl;
    asSFuncPtr fn;
};

// The methods register as asCALL_THISCALL, so each declaration calls the class member directly on
// the object, with no wrapper. A failed registration is reported with its declaration.
void methods(asIScriptEngine* engine, const char* type, std::initializer_list<Method> list)
{
    for(const Method& m : list) MW_CHECK(engine->RegisterObjectMethod(type, m.decl, m.fn, asCALL_THISCALL), m.decl);
}

} // namespace

// How the object serializer handles entities and collision shapes (world_serial.cpp).
void register_world_serial_types();

// Types are registered apart from their methods because an AngelScript declaration, such as
// kt_entity@+ in set_entity, can only name types already registered.
void register_world_object_types(asIScriptEngine* engine)
{
    register_world_serial_types();
    register_ref_type(engine, "kt_entity", true);
    register_ref_type(engine, "kt_prop", false);
    register_ref_type(engine, "kt_collision_shape", true);
}

void register_world_object_methods(asIScriptEngine* engine)
{
    // The factory receives the entity_base script object. ktEntity adds its own reference to it,
    // so the entity keeps it after the call returns.
    MW_CHECK(engine->RegisterObjectBehaviour("kt_entity", asBEHAVE_FACTORY, "kt_entity@ f(entity_base@+)",
                                             asFUNCTION(entity_factory), asCALL_CDECL),
             "kt_entity factory");
    // Scripts see only the uid and the three stream flags; the flag setters store each as 0 or 1.
    methods(engine, "kt_entity",
            {
                {"uint get_uid()", asMETHOD(ktEntity, get_uid)},
                {"void set_stream_step(bool)", asMETHOD(ktEntity, set_stream_step)},
                {"void set_stream_out(bool)", asMETHOD(ktEntity, set_stream_out)},
                {"void set_stream_persist(bool)", asMETHOD(ktEntity, set_stream_persist)},
            });

    MW_CHECK(engine->RegisterObjectBehaviour("kt_prop", asBEHAVE_FACTORY, "kt_prop@ f()", asFUNCTION(prop_factory),
                                             asCALL_CDECL),
             "kt_prop factory");
    // kt_prop exposes a getter and setter pair for its position, rotation, scale, prop indices,
    // palette and layer; only the uid has no setter.
    methods(engine, "kt_prop",
            {
                {"uint get_uid()", asMETHOD(ktSceneProp, get_uid)},
                {"float get_x()", asMETHOD(ktSceneProp, get_x)},
                {"float get_y()", asMETHOD(ktSceneProp, get_y)},
                {"float get_rotation()", asMETHOD(ktSceneProp, get_rotation)},
                {"float get_scale_x()", asMETHOD(ktSceneProp, get_scale_x)},
                {"float get_scale_y()", asMETHOD(ktSceneProp, get_scale_y)},
                {"uint get_prop_set()", asMETHOD(ktSceneProp, get_prop_set)},
                {"uint get_prop_group()", asMETHOD(ktSceneProp, get_prop_group)},
                {"uint get_prop_index()", asMETHOD(ktSceneProp, get_prop_index)},
                {"uint get_palette()", asMETHOD(ktSceneProp, get_palette)},
                {"uint get_layer_group()", asMETHOD(ktSceneProp, get_layer_group)},
                {"uint get_layer_sub()", asMETHOD(ktSceneProp, get_layer_sub)},
                {"void set_x(float)", asMETHOD(ktSceneProp, set_x)},
                {"void set_y(float)", asMETHOD(ktSceneProp, set_y)},
                {"void set_rotation(float)", asMETHOD(ktSceneProp, set_rotation)},
                {"void set_scale_x(float)", asMETHOD(ktSceneProp, set_scale_x)},
                {"void set_scale_y(float)", asMETHOD(ktSceneProp, set_scale_y)},
                {"void set_prop_set(uint)", asMETHOD(ktSceneProp, set_prop_set)},
                {"void set_prop_group(uint)", asMETHOD(ktSceneProp, set_prop_group)},
                {"void set_prop_index(uint)", asMETHOD(ktSceneProp, set_prop_index)},
                {"void set_palette(uint)", asMETHOD(ktSceneProp, set_palette)},
                {"void set_layer_group(uint)", asMETHOD(ktSceneProp, set_layer_group)},
                {"void set_layer_sub(uint)", asMETHOD(ktSceneProp, set_layer_sub)},
            });

    // set_entity takes the kt_entity handle, but get_entity returns its entity_base script object
    // with a reference added for the caller, or null.
    methods(engine, "kt_collision_shape",
            {
                {"void update_rectangle(const kt_rectangle &in, float, float)",
                 asMETHOD(ktCollisionShape, update_rectangle)},
                {"void set_type(uint)", asMETHOD(ktCollisionShape, set_type)},
                {"uint get_type()", asMETHOD(ktCollisionShape, get_type)},
                {"void remove()", asMETHOD(ktCollisionShape, remove)},
                {"void set_entity(kt_entity@+)", asMETHOD(ktCollisionShape, set_entity)},
                {"entity_base@ get_entity()", asMETHOD(ktCollisionShape, get_entity)},
                {"kt_rectangle get_collision_rect()", asMETHOD(ktCollisionShape, get_collision_rect)},
            });
}
