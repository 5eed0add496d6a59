// How the object serializer writes, reads and copies the wind fluid,
// particle types, global emitters and particle emitters. Types and emitters
// come back on their own: the particle engine that made them keeps its own
// tables, so a read or copied one belongs to no engine.

#include "fx/fluid.h"
#include "fx/particle_engine.h"
#include "fx/particle_type.h"
#include "persist/object_serializer.h"

namespace {

// --- kt_fluid: its size ----------------------------------------------------

// What a fluid of w x h cells takes, roughly: its grids and work grids.
constexpr uint64_t kFluidBytesPerCell = 80;

bool write_fluid(ktSerialWriter& out, void* object)
{
    const auto* f = static_cast<const ktFluid*>(object);
    out.u32(f->width());
    out.u32(f->height());
    return true;
}

bool read_fluid_size(ktSerialReader& in, uint32_t& w, uint32_t& h)
{
    return in.u32(w) && in.u32(h) && w >= 1 && h >= 1 && w <= 1024 && h <= 1024;
}

void* allocate_fluid(ktSerialReader& in, asITypeInfo*)
{
    uint32_t w, h;
    if(!read_fluid_size(in, w, h) || !in.reserve(uint64_t(w) * h * kFluidBytesPerCell)) return nullptr;
    return new ktFluid(w, h);
}

bool read_fluid(ktSerialReader& in, void* object)
{
    const auto* f = static_cast<const ktFluid*>(object);
    uint32_t w, h;
    return read_fluid_size(in, w, h) && w == f->width() && h == f->height();
}

void* copy_fluid(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktFluid*>(source);
    auto* f = new ktFluid(from->width(), from->height(), false);
    f->parameters() = from->parameters();
    return f;
}

// --- kt_particle_type --------------------------------------------------------

template <class Fn>
void each_field(ktParticleTypeData& d, Fn&& fn)
{
    for(float* v : {&d.life, &d.life_add, &d.frame, &d.frame_add, &d.frame_speed, &d.frame_speed_add})
        fn(*v);
    fn(d.loop_animation);
    for(float* v : {&d.rotation, &d.rotation_add, &d.rotation_speed, &d.rotation_speed_add, &d.scale, &d.scale_add,
                    &d.x_scale, &d.x_scale_add, &d.y_scale, &d.y_scale_add, &d.x_scale_end, &d.x_scale_end_add,
                    &d.y_scale_end, &d.y_scale_end_add, &d.x_friction, &d.y_friction, &d.wind_scale,
                    &d.wind_scale_add, &d.gravity, &d.gravity_direction})
        fn(*v);
    for(bool* v : {&d.flip_x, &d.flip_y, &d.collision_tile}) fn(*v);
    for(uint32_t* v : {&d.tile_emitter, &d.hitable_emitter, &d.hitbox_emitter}) fn(*v);
}

struct FieldWriter {
    ktSerialWriter& out;
    void operator()(float& v) const { out.f32(v); }
    void operator()(bool& v) const { out.boolean(v); }
    void operator()(uint32_t& v) const { out.u32(v); }
};

struct FieldReader {
    ktSerialReader& in;
    bool& ok;
    void operator()(float& v) const { ok = ok && in.f32(v); }
    void operator()(bool& v) const { ok = ok && in.boolean(v); }
    void operator()(uint32_t& v) const { ok = ok && in.u32(v); }
};

// Id, data fields, then the sprites (global ids).
bool write_particle_type(ktSerialWriter& out, void* object)
{
    auto* t = static_cast<ktParticleType*>(object);
    out.u32(t->id);
    each_field(t->data, FieldWriter{out});
    out.u32(uint32_t(t->sprites.size()));
    for(uint32_t s : t->sprites) out.u32(s);
    return true;
}

void* allocate_particle_type(ktSerialReader&, asITypeInfo*) { return new ktParticleType(0, nullptr); }

bool read_particle_type(ktSerialReader& in, void* object)
{
    auto* t = static_cast<ktParticleType*>(object);
    bool ok = in.u32(t->id);
    each_field(t->data, FieldReader{in, ok});
    uint32_t n;
    if(!ok || !in.u32(n) || uint64_t(n) * 4 > in.remaining()) return false;
    t->sprites.resize(n);
    for(uint32_t& s : t->sprites)
        if(!in.u32(s)) return false;
    return true;
}

void* copy_particle_type(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktParticleType*>(source);
    auto* t = new ktParticleType(from->id, nullptr);
    t->data = from->data;
    t->sprites = from->sprites;
    return t;
}

// --- kt_global_emitter ---------------------------------------------------------

// Id, name, flags, sound name, then per entry its particle type and the six
// launch values.
bool write_global_emitter(ktSerialWriter& out, void* object)
{
    const auto* p = static_cast<const ktParticleEmitterPrototype*>(object);
    const int type_id = out.engine()->GetTypeIdByDecl("kt_particle_type");
    if(type_id < 0) return false;
    out.u32(p->id);
    if(!out.string(p->name)) return false;
    out.boolean(p->burst);
    out.boolean(p->spark);
    if(!out.string(p->sound_name)) return false;
    out.u32(uint32_t(p->entries.size()));
    for(const ktEmitterEntry& e : p->entries)
    {
        out.reference(e.type, type_id);
        for(float v : {e.density, e.density_add, e.direction, e.direction_add, e.speed, e.speed_add}) out.f32(v);
    }
    return true;
}

void* allocate_global_emitter(ktSerialReader& in, asITypeInfo* type)
{
    auto* p = new ktParticleEmitterPrototype(0, std::string());
    serial_track_new(in.engine(), p, type);
    return p;
}

bool read_global_emitter(ktSerialReader& in, void* object)
{
    auto* p = static_cast<ktParticleEmitterPrototype*>(object);
    const int type_id = in.engine()->GetTypeIdByDecl("kt_particle_type");
    uint32_t n;
    if(type_id < 0 || !in.u32(p->id) || !in.string(p->name) || !in.boolean(p->burst) || !in.boolean(p->spark) ||
       !in.string(p->sound_name) || !in.u32(n) || uint64_t(n) * 28 > in.remaining())
        return false;
    for(uint32_t i = 0; i < n; ++i)
    {
        void* type = nullptr;
        if(!in.object(type, type_id)) return false;
        p->add_entry(static_cast<ktParticleType*>(type));
        ktEmitterEntry& e = p->entries.back();
        if(!in.f32(e.density) || !in.f32(e.density_add) || !in.f32(e.direction) || !in.f32(e.direction_add) ||
           !in.f32(e.speed) || !in.f32(e.speed_add))
            return false;
    }
    return true;
}

void* copy_global_emitter(ktForkContext& fork, void* source, asITypeInfo* type)
{
    const auto* from = static_cast<const ktParticleEmitterPrototype*>(source);
    const int type_id = fork.engine()->GetTypeIdByDecl("kt_particle_type");
    if(type_id < 0) return nullptr;
    auto* p = new ktParticleEmitterPrototype(from->id, from->name);
    p->burst = from->burst;
    p->spark = from->spark;
    p->sound_name = from->sound_name;
    for(const ktEmitterEntry& e : from->entries)
    {
        auto* t = static_cast<ktParticleType*>(fork.copy_of(e.type, type_id));
        if(e.type && !t)
        {
            p->release();
            return nullptr;
        }
        p->add_entry(t);
        ktEmitterEntry& copy = p->entries.back();
        copy = e;
        copy.type = t;
    }
    serial_track_new(fork.engine(), p, type);
    return p;
}

// --- kt_particle_emitter -------------------------------------------------------

bool write_particle_emitter(ktSerialWriter& out, void* object)
{
    const auto* e = static_cast<const ktParticleEmitter*>(object);
    const int type_id = out.engine()->GetTypeIdByDecl("kt_global_emitter");
    if(type_id < 0) return false;
    out.reference(e->prototype, type_id);
    out.u32(uint32_t(e->accumulators.size()));
    for(float a : e->accumulators) out.f32(a);
    for(float v : {e->x, e->y, e->start_x, e->start_y, e->rotation, e->width, e->height, e->area}) out.f32(v);
    out.boolean(e->flip);
    out.u32(e->layer);
    out.u32(e->sub_layer);
    out.f32(e->linger);
    out.boolean(e->finished);
    return true;
}

void* allocate_particle_emitter(ktSerialReader& in, asITypeInfo* type)
{
    auto* e = new ktParticleEmitter(nullptr, nullptr);
    serial_track_new(in.engine(), e, type);
    return e;
}

bool read_particle_emitter(ktSerialReader& in, void* object)
{
    auto* e = static_cast<ktParticleEmitter*>(object);
    const int type_id = in.engine()->GetTypeIdByDecl("kt_global_emitter");
    void* prototype = nullptr;
    uint32_t n;
    if(type_id < 0 || !in.object(prototype, type_id) || !in.u32(n) || uint64_t(n) * 4 > in.remaining()) return false;
    if(e->prototype) e->prototype->release();
    e->prototype = static_cast<ktParticleEmitterPrototype*>(prototype);
    if(e->prototype) e->prototype->add_ref();
    e->accumulators.resize(n);
    for(float& a : e->accumulators)
        if(!in.f32(a)) return false;
    for(float* v : {&e->x, &e->y, &e->start_x, &e->start_y, &e->rotation, &e->width, &e->height, &e->area})
        if(!in.f32(*v)) return false;
    return in.boolean(e->flip) && in.u32(e->layer) && in.u32(e->sub_layer) && in.f32(e->linger) &&
           in.boolean(e->finished);
}

void* copy_particle_emitter(ktForkContext& fork, void* source, asITypeInfo* type)
{
    const auto* from = static_cast<const ktParticleEmitter*>(source);
    const int type_id = fork.engine()->GetTypeIdByDecl("kt_global_emitter");
    if(type_id < 0) return nullptr;
    auto* prototype = static_cast<ktParticleEmitterPrototype*>(fork.copy_of(from->prototype, type_id));
    if(from->prototype && !prototype) return nullptr;
    auto* e = new ktParticleEmitter(nullptr, prototype);
    e->accumulators = from->accumulators;
    e->x = from->x;
    e->y = from->y;
    e->start_x = from->start_x;
    e->start_y = from->start_y;
    e->rotation = from->rotation;
    e->width = from->width;
    e->height = from->height;
    e->area = from->area;
    e->flip = from->flip;
    e->layer = from->layer;
    e->sub_layer = from->sub_layer;
    e->linger = from->linger;
    e->finished = from->finished;
    serial_track_new(fork.engine(), e, type);
    return e;
}

ktSerialEngineType make(bool (*write)(ktSerialWriter&, void*), void* (*allocate)(ktSerialReader&, asITypeInfo*),
                        bool (*read)(ktSerialReader&, void*), void* (*copy)(ktForkContext&, void*, asITypeInfo*))
{
    ktSerialEngineType t;
    t.write = write;
    t.allocate = allocate;
    t.read = read;
    t.copy = copy;
    return t;
}

} // namespace

void register_fx_serial_types()
{
    register_serial_engine_type("kt_fluid", make(write_fluid, allocate_fluid, read_fluid, copy_fluid));
    register_serial_engine_type(
        "kt_particle_type", make(write_particle_type, allocate_particle_type, read_particle_type, copy_particle_type));
    register_serial_engine_type("kt_global_emitter", make(write_global_emitter, allocate_global_emitter,
                                                          read_global_emitter, copy_global_emitter));
    register_serial_engine_type("kt_particle_emitter", make(write_particle_emitter, allocate_particle_emitter,
                                                            read_particle_emitter, copy_particle_emitter));
}
