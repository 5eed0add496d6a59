// How the object serializer writes, reads and copies entities and collision
// shapes. An entity keeps its scene: it comes back in the read scene's entity
// list when it was stepping and in the segment at the same coordinates when
// it was placed (waiting for placement while that segment is not live). A
// shape in a scene's shape list comes back in the read scene's list. Those
// in no scene come back free. The segment and the shape list are records of
// their own holding the scene (and the segment's coordinates). A prop is
// its fourteen fields. A tile_info is its 14 cell bytes (its shape record
// follows from them), a tile_filth its 12 bytes.

#include "persist/object_serializer.h"
#include "world/collision_shape.h"
#include "world/entity.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world/tile_filth.h"
#include "world/tile_types.h"

#include <angelscript.h>

#include <cstring>

namespace {

constexpr uint64_t kSegmentBytes = 128u << 10;

int scene_type_id(asIScriptEngine* engine) { return engine ? engine->GetTypeIdByDecl("kt_scene") : -1; }

// The scene holding a segment (null when the segment belongs to none).
ktScene* segment_scene(const ktSceneSegment* segment)
{
    return segment && segment->store() ? segment->store()->scene() : nullptr;
}

// --- Scene parts -------------------------------------------------------------------

// A segment: its scene, x and y.
void write_segment(ktSerialWriter& out, const void* key)
{
    const auto* segment = static_cast<const ktSceneSegment*>(key);
    out.reference(segment_scene(segment), scene_type_id(out.engine()));
    out.u32(uint32_t(segment->x()));
    out.u32(uint32_t(segment->y()));
}

// A shape list: its scene. The key is the list itself.
void write_shape_list(ktSerialWriter& out, const void* key)
{
    const auto* list = static_cast<const std::vector<ktCollisionShape*>*>(key);
    ktScene* scene = nullptr;
    for(ktCollisionShape* s : *list)
        if(s && s->scene())
        {
            scene = s->scene();
            break;
        }
    out.reference(scene, scene_type_id(out.engine()));
}

bool read_scene_part(ktSerialReader& in, ktScene*& scene)
{
    void* object = nullptr;
    const int id = scene_type_id(in.engine());
    if(id < 0 || !in.object(object, id, false)) return false;
    scene = static_cast<ktScene*>(object);
    return true;
}

// --- kt_entity ----------------------------------------------------------------

// uid; stepping, state, initialised, stream step, stream out and stream
// persist bytes; scene and segment (0: in none); the script object.
bool write_entity(ktSerialWriter& out, void* object)
{
    const auto* e = static_cast<const ktEntity*>(object);
    ktScene* scene = e->scene;
    const ktSceneSegment* segment = scene && segment_scene(e->segment) == scene ? e->segment : nullptr;
    uint8_t state = e->state;
    // Out of a scene an entity is free; in one it is never on its way out.
    if(!scene || state == kt_entity_pending_remove) state = kt_entity_free;
    if(state == kt_entity_placed && !segment) state = kt_entity_pending_place;
    if(state != kt_entity_placed) segment = nullptr;
    out.u32(e->uid);
    out.u8(scene ? e->stepping : 0);
    out.u8(state);
    out.u8(e->initialised);
    out.u8(e->stream_step);
    out.u8(e->stream_out);
    out.u8(e->stream_persist);
    out.reference(scene, scene_type_id(out.engine()));
    out.internal(segment, serial_record_segment, write_segment);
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
    void* scene_object = nullptr;
    ktScene* segment_of = nullptr;
    int32_t sx = 0, sy = 0;
    bool no_segment = true;
    void* script = nullptr;
    const int base = in.engine()->GetTypeIdByDecl("entity_base");
    const int scene_id = scene_type_id(in.engine());
    // Without a scene type only free entities can be read.
    if(base < 0) return false;
    if(!in.u32(e->uid) || !in.u8(stepping) || !in.u8(state) || !in.u8(e->initialised) || !in.u8(e->stream_step) ||
       !in.u8(e->stream_out) || !in.u8(e->stream_persist) || !in.object(scene_object, scene_id))
        return false;
    const auto read_segment = [&](ktSerialReader& r) {
        uint32_t x, y;
        if(!read_scene_part(r, segment_of) || !r.u32(x) || !r.u32(y)) return false;
        sx = int32_t(x);
        sy = int32_t(y);
        return true;
    };
    if(!in.internal(serial_record_segment, read_segment, no_segment)) return false;
    auto* scene = static_cast<ktScene*>(scene_object);
    if(stepping > 1 || state > kt_entity_pending_place) return false;
    // Free: in no scene. Placed: in a segment of its own scene.
    if(!scene && (stepping || state != kt_entity_free)) return false;
    if((state == kt_entity_placed) != !no_segment || (!no_segment && segment_of != scene)) return false;
    // A placed entity makes its segment live on reading: each claims about
    // the memory of one.
    if(!no_segment && !in.reserve(kSegmentBytes)) return false;
    if(!in.object(script, base)) return false;
    e->attach_object(static_cast<asIScriptObject*>(script));
    if(scene)
        in.later([=] {
            scene->restore_entity(e, stepping != 0, state, sx, sy);
            return true;
        });
    return true;
}

void* copy_entity(ktForkContext& fork, void* source, asITypeInfo* type)
{
    const auto* from = static_cast<const ktEntity*>(source);
    asIScriptObject* script = from->script_object();
    void* copy = script ? fork.copy_of(script, script->GetTypeId()) : nullptr;
    if(script && !copy) return nullptr;
    ktScene* scene = nullptr;
    if(from->scene)
    {
        scene = static_cast<ktScene*>(fork.copy_of(from->scene, scene_type_id(fork.engine())));
        if(!scene) return nullptr;
    }
    auto* e = new ktEntity(static_cast<asIScriptObject*>(copy), fork.engine());
    e->uid = from->uid;
    e->initialised = from->initialised;
    e->stream_step = from->stream_step;
    e->stream_out = from->stream_out;
    e->stream_persist = from->stream_persist;
    if(scene)
    {
        const ktSceneSegment* segment = segment_scene(from->segment) == from->scene ? from->segment : nullptr;
        uint8_t state = from->state == kt_entity_pending_remove ? uint8_t(kt_entity_free) : from->state;
        if(state == kt_entity_placed && !segment) state = kt_entity_pending_place;
        scene->restore_entity(e, from->stepping != 0, state, segment ? segment->x() : 0, segment ? segment->y() : 0);
    }
    serial_track_new(fork.engine(), e, type);
    return e;
}

// --- kt_collision_shape --------------------------------------------------------

// Shape list (0: in none), type, rectangle, frozen flag, entity.
bool write_shape(ktSerialWriter& out, void* object)
{
    const auto* s = static_cast<const ktCollisionShape*>(object);
    out.internal(s->scene() ? &s->scene()->shape_list() : nullptr, serial_record_shape_list, write_shape_list);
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
    uint32_t type, frozen;
    kt_rectangle r;
    void* entity = nullptr;
    ktScene* scene = nullptr;
    bool no_list = true;
    const int entity_type = in.engine()->GetTypeIdByDecl("kt_entity");
    const auto read_list = [&](ktSerialReader& r) { return read_scene_part(r, scene); };
    if(!in.internal(serial_record_shape_list, read_list, no_list) || !in.u32(type) || !in.f32(r.top) ||
       !in.f32(r.left) || !in.f32(r.bottom) || !in.f32(r.right) || !in.u32(frozen) || frozen > 1 || entity_type < 0 ||
       !in.object(entity, entity_type))
        return false;
    s->set_type(type);
    s->frozen = 0;
    s->update_rectangle(r, 0.0f, 0.0f);
    s->frozen = uint8_t(frozen);
    s->set_entity(static_cast<ktEntity*>(entity));
    if(scene)
        in.later([=] {
            scene->insert_shape(s);
            return true;
        });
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
    ktScene* scene = nullptr;
    if(from->scene())
    {
        scene = static_cast<ktScene*>(fork.copy_of(from->scene(), fork.engine()->GetTypeIdByDecl("kt_scene")));
        if(!scene) return nullptr;
    }
    auto* s = new ktCollisionShape(nullptr, entity, from->rect(), from->get_type());
    s->frozen = from->frozen;
    if(scene) scene->insert_shape(s);
    serial_track_new(fork.engine(), s, type);
    return s;
}

// --- Props ------------------------------------------------------------------------

// A prop: its fourteen fields, 4 bytes each. It comes back on its own, not
// filed in any scene.
template <class T>
uint32_t bits_of(T v)
{
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

bool write_prop(ktSerialWriter& out, void* object)
{
    const auto* p = static_cast<const ktSceneProp*>(object);
    const uint32_t fields[14] = {p->uid,
                                 bits_of(p->x),
                                 bits_of(p->y),
                                 bits_of(p->rotation),
                                 bits_of(p->scale_x),
                                 bits_of(p->scale_y),
                                 p->prop_set,
                                 p->prop_group,
                                 p->prop_index,
                                 p->palette,
                                 p->layer_group,
                                 p->layer_sub,
                                 bits_of(p->filed_x),
                                 bits_of(p->filed_y)};
    for(uint32_t f : fields) out.u32(f);
    return true;
}

void* allocate_prop(ktSerialReader&, asITypeInfo*) { return new ktSceneProp(); }

bool read_prop(ktSerialReader& in, void* object)
{
    auto* p = static_cast<ktSceneProp*>(object);
    uint32_t f[14];
    for(uint32_t& v : f)
        if(!in.u32(v)) return false;
    p->uid = f[0];
    std::memcpy(&p->x, &f[1], 4);
    std::memcpy(&p->y, &f[2], 4);
    std::memcpy(&p->rotation, &f[3], 4);
    std::memcpy(&p->scale_x, &f[4], 4);
    std::memcpy(&p->scale_y, &f[5], 4);
    p->prop_set = f[6];
    p->prop_group = f[7];
    p->prop_index = f[8];
    p->palette = f[9];
    p->layer_group = f[10];
    p->layer_sub = f[11];
    std::memcpy(&p->filed_x, &f[12], 4);
    std::memcpy(&p->filed_y, &f[13], 4);
    p->filed = false;
    return true;
}

void* copy_prop(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktSceneProp*>(source);
    auto* p = new ktSceneProp();
    p->uid = from->uid;
    p->x = from->x;
    p->y = from->y;
    p->rotation = from->rotation;
    p->scale_x = from->scale_x;
    p->scale_y = from->scale_y;
    p->prop_set = from->prop_set;
    p->prop_group = from->prop_group;
    p->prop_index = from->prop_index;
    p->palette = from->palette;
    p->layer_group = from->layer_group;
    p->layer_sub = from->layer_sub;
    p->filed_x = from->filed_x;
    p->filed_y = from->filed_y;
    return p;
}

// --- Tile values ------------------------------------------------------------------

template <size_t N>
void write_bytes(ktSerialWriter& out, const uint8_t (&bytes)[N])
{
    for(uint8_t b : bytes) out.u8(b);
}

template <size_t N>
bool read_bytes(ktSerialReader& in, uint8_t (&bytes)[N])
{
    if(in.remaining() < N) return false;
    for(uint8_t& b : bytes) in.u8(b);
    return true;
}

bool write_tile_info(ktSerialWriter& out, const void* value)
{
    write_bytes(out, static_cast<const tile_info*>(value)->cell.bytes);
    return true;
}

bool read_tile_info(ktSerialReader& in, void* value)
{
    ktTileCell cell;
    if(!read_bytes(in, cell.bytes)) return false;
    *static_cast<tile_info*>(value) = tile_info::make(cell);
    return true;
}

bool write_tile_filth(ktSerialWriter& out, const void* value)
{
    write_bytes(out, static_cast<const ktFilthElement*>(value)->bytes);
    return true;
}

bool read_tile_filth(ktSerialReader& in, void* value)
{
    return read_bytes(in, static_cast<ktFilthElement*>(value)->bytes);
}

} // namespace

void register_world_serial_types()
{
    register_serial_value_type("tile_collision");
    register_serial_value_type("tile_info", ktSerialValueType{write_tile_info, read_tile_info});
    register_serial_value_type("tile_filth", ktSerialValueType{write_tile_filth, read_tile_filth});

    const ktSerialEngineType entity{write_entity, allocate_entity, read_entity, copy_entity};
    register_serial_engine_type("kt_entity", entity);

    const ktSerialEngineType shape{write_shape, allocate_shape, read_shape, copy_shape};
    register_serial_engine_type("kt_collision_shape", shape);

    const ktSerialEngineType prop{
        .write = write_prop, .allocate = allocate_prop, .read = read_prop, .copy = copy_prop, .ref_counted = true};
    register_serial_engine_type("kt_prop", prop);
}
