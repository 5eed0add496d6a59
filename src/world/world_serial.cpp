// How the object serializer writes, reads and copies entities and collision
// shapes. Both come back on their own, in no scene: an entity with its
// script object (its property addresses cached again) and its flags, free
// to be added to a scene; a shape with its type, rectangle and entity, in
// no shape list.

#include "persist/object_serializer.h"
#include "world/collision_shape.h"
#include "world/entity.h"

#include <angelscript.h>

namespace {

// --- kt_entity ----------------------------------------------------------------

// uid; stepping, state, initialised, stream step, stream out and stream
// persist bytes; scene and segment (0: in none); the script object.
bool write_entity(ktSerialWriter& out, void* object)
{
    const auto* e = static_cast<const ktEntity*>(object);
    out.u32(e->uid);
    // What ties it to a scene is not kept: it comes back free.
    out.u8(0);
    out.u8(kt_entity_free);
    out.u8(e->initialised);
    out.u8(e->stream_step);
    out.u8(e->stream_out);
    out.u8(e->stream_persist);
    out.u32(0);
    out.u32(0);
    asIScriptObject* script = e->script_object();
    out.reference(script, script ? script->GetTypeId() : 0);
    return true;
}

void* allocate_entity(ktSerialReader& in, asITypeInfo* type)
{
    auto* e = new ktEntity(nullptr, in.engine());
    serial_track_new(in.engine(), e, type);
    return e;
}

bool read_entity(ktSerialReader& in, void* object)
{
    auto* e = static_cast<ktEntity*>(object);
    uint8_t stepping, state;
    uint32_t scene, segment;
    void* script = nullptr;
    const int base = in.engine()->GetTypeIdByDecl("entity_base");
    if(!in.u32(e->uid) || !in.u8(stepping) || !in.u8(state) || !in.u8(e->initialised) || !in.u8(e->stream_step) ||
       !in.u8(e->stream_out) || !in.u8(e->stream_persist) || !in.u32(scene) || !in.u32(segment))
        return false;
    // Only a free entity is ever written.
    if(stepping != 0 || state != kt_entity_free || scene != 0 || segment != 0 || base < 0) return false;
    if(!in.object(script, base)) return false;
    e->attach_object(static_cast<asIScriptObject*>(script));
    return true;
}

void* copy_entity(ktForkContext& fork, void* source, asITypeInfo* type)
{
    const auto* from = static_cast<const ktEntity*>(source);
    asIScriptObject* script = from->script_object();
    void* copy = script ? fork.copy_of(script, script->GetTypeId()) : nullptr;
    if(script && !copy) return nullptr;
    auto* e = new ktEntity(static_cast<asIScriptObject*>(copy), fork.engine());
    e->uid = from->uid;
    e->initialised = from->initialised;
    e->stream_step = from->stream_step;
    e->stream_out = from->stream_out;
    e->stream_persist = from->stream_persist;
    serial_track_new(fork.engine(), e, type);
    return e;
}

// --- kt_collision_shape --------------------------------------------------------

// Shape list (0: in none), type, rectangle, frozen flag, entity.
bool write_shape(ktSerialWriter& out, void* object)
{
    const auto* s = static_cast<const ktCollisionShape*>(object);
    out.u32(0);
    out.u32(s->get_type());
    const kt_rectangle& r = s->rect();
    for(float v : {r.top, r.left, r.bottom, r.right}) out.f32(v);
    out.u32(s->frozen);
    out.reference(s->entity(), out.engine()->GetTypeIdByDecl("kt_entity"));
    return true;
}

void* allocate_shape(ktSerialReader& in, asITypeInfo* type)
{
    auto* s = new ktCollisionShape(nullptr, nullptr, kt_rectangle{}, 0);
    serial_track_new(in.engine(), s, type);
    return s;
}

bool read_shape(ktSerialReader& in, void* object)
{
    auto* s = static_cast<ktCollisionShape*>(object);
    uint32_t list, type, frozen;
    kt_rectangle r;
    void* entity = nullptr;
    const int entity_type = in.engine()->GetTypeIdByDecl("kt_entity");
    if(!in.u32(list) || list != 0 || !in.u32(type) || !in.f32(r.top) || !in.f32(r.left) || !in.f32(r.bottom) ||
       !in.f32(r.right) || !in.u32(frozen) || frozen > 1 || entity_type < 0 || !in.object(entity, entity_type))
        return false;
    s->set_type(type);
    s->frozen = 0;
    s->update_rectangle(r, 0.0f, 0.0f);
    s->frozen = uint8_t(frozen);
    s->set_entity(static_cast<ktEntity*>(entity));
    return true;
}

void* copy_shape(ktForkContext& fork, void* source, asITypeInfo* type)
{
    const auto* from = static_cast<const ktCollisionShape*>(source);
    ktEntity* entity = nullptr;
    if(from->entity())
    {
        entity = static_cast<ktEntity*>(fork.copy_of(from->entity(), fork.engine()->GetTypeIdByDecl("kt_entity")));
        if(!entity) return nullptr;
    }
    auto* s = new ktCollisionShape(nullptr, entity, from->rect(), from->get_type());
    s->frozen = from->frozen;
    serial_track_new(fork.engine(), s, type);
    return s;
}

} // namespace

void register_world_serial_types()
{
    ktSerialEngineType entity;
    entity.write = write_entity;
    entity.allocate = allocate_entity;
    entity.read = read_entity;
    entity.copy = copy_entity;
    register_serial_engine_type("kt_entity", entity);

    ktSerialEngineType shape;
    shape.write = write_shape;
    shape.allocate = allocate_shape;
    shape.read = read_shape;
    shape.copy = copy_shape;
    register_serial_engine_type("kt_collision_shape", shape);
}
