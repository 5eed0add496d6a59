// How the object serializer writes, reads and copies the wind fluid,
// particle types, global emitters and particle emitters. Types and emitters
// come back on their own: the particle engine that made them keeps its own
// tables, so a read or copied one belongs to no engine.

#include "fx/fluid.h"
#include "fx/particle_engine.h"
#include "fx/particle_type.h"
#include "persist/object_serializer.h"
#include "render/render_scene.h"

#include <algorithm>
#include <type_traits>

namespace {

// --- kt_fluid: its size ----------------------------------------------------

// What a fluid of w x h cells takes, roughly: its grids and work grids.
constexpr uint64_t kFluidBytesPerCell = 80;

// Only the width and height are written. Grid contents and solver parameters are not stored, so a
// fluid read back has the state a new ktFluid of that size starts with.
bool write_fluid(ktSerialWriter& out, void* object)
{
    const auto* f = static_cast<const ktFluid*>(object);
    out.u32(f->width());
    out.u32(f->height());
    return true;
}

bool read_fluid_size(ktSerialReader& in, uint32_t& w, uint32_t& h)
{
    // Both sides must be between 1 and 1024 inclusive. A zero or a 1025 fails the read, as does a
    // truncated stream.
    return in.u32(w) && in.u32(h) && w >= 1 && h >= 1 && w <= 1024 && h <= 1024;
}

void* allocate_fluid(ktSerialReader& in, asITypeInfo*)
{
    uint32_t w, h;
    // The memory estimate is charged to the reader before construction, and a refusal yields null.
    // For a 256x128 fluid: 32,768 cells × 80 = 2,621,440 bytes. The largest accepted fluid,
    // 1024x1024, asks for 83,886,080 bytes.
    if(!read_fluid_size(in, w, h) || !in.reserve(uint64_t(w) * h * kFluidBytesPerCell)) return nullptr;
    return new ktFluid(w, h);
}

bool read_fluid(ktSerialReader& in, void* object)
{
    const auto* f = static_cast<const ktFluid*>(object);
    uint32_t w, h;
    // Succeeds only when the size read matches the object's own dimensions; nothing else is
    // restored.
    return read_fluid_size(in, w, h) && w == f->width() && h == f->height();
}

void* copy_fluid(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktFluid*>(source);
    // Creates a fluid of the same size and copies only the parameters. The grids are whatever the
    // constructor gives when called with false.
    auto* f = new ktFluid(from->width(), from->height(), false);
    f->parameters() = from->parameters();
    return f;
}

// --- kt_particle_type --------------------------------------------------------

template <class Fn>
void each_field(ktParticleTypeData& d, Fn&& fn)
{
    // The visiting order is the file format: 6 floats, loop_animation, 20 floats, 3 flags, then
    // the 3 emitter ids. FieldWriter and FieldReader both walk this list, so adding or moving a
    // field changes the layout on both sides at once.
    for(float* v : {&d.life, &d.life_add, &d.frame, &d.frame_add, &d.frame_speed, &d.frame_speed_add}) fn(*v);
    fn(d.loop_animation);
    for(float* v : {&d.rotation,    &d.rotation_add,    &d.rotation_speed, &d.rotation_speed_add,
                    &d.scale,       &d.scale_add,       &d.x_scale,        &d.x_scale_add,
                    &d.y_scale,     &d.y_scale_add,     &d.x_scale_end,    &d.x_scale_end_add,
                    &d.y_scale_end, &d.y_scale_end_add, &d.x_friction,     &d.y_friction,
                    &d.wind_scale,  &d.wind_scale_add,  &d.gravity,        &d.gravity_direction})
        fn(*v);
    for(bool* v : {&d.flip_x, &d.flip_y, &d.collision_tile}) fn(*v);
    for(uint32_t* v : {&d.tile_emitter, &d.hitable_emitter, &d.hitbox_emitter}) fn(*v);
}

// Overload resolution on the member type chooses the writer call, so each_field needs no type
// switch.
struct FieldWriter {
    ktSerialWriter& out;
    void operator()(float& v) const { out.f32(v); }
    void operator()(bool& v) const { out.boolean(v); }
    void operator()(uint32_t& v) const { out.u32(v); }
};

struct FieldReader {
    ktSerialReader& in;
    bool& ok;
    // Once ok is false, later fields are skipped rather than read, leaving them at their previous
    // values.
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
    // The sprite count comes first, then each sprite id as a 32-bit word.
    out.u32(uint32_t(t->sprites.size()));
    for(uint32_t s : t->sprites) out.u32(s);
    return true;
}

// The particle type belongs to no engine. No memory is reserved, because its size depends on the
// sprite list that read_particle_type bounds.
void* allocate_particle_type(ktSerialReader&, asITypeInfo*) { return new ktParticleType(0, nullptr); }

bool read_particle_type(ktSerialReader& in, void* object)
{
    auto* t = static_cast<ktParticleType*>(object);
    bool ok = in.u32(t->id);
    each_field(t->data, FieldReader{in, ok});
    uint32_t n;
    // Each sprite id takes 4 bytes, so a count larger than the remaining input is rejected before
    // the resize. For example, 1000 sprites need 4000 bytes left.
    if(!ok || !in.u32(n) || uint64_t(n) * 4 > in.remaining()) return false;
    t->sprites.resize(n);
    for(uint32_t& s : t->sprites)
        if(!in.u32(s)) return false;
    return true;
}

void* copy_particle_type(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktParticleType*>(source);
    // The copy has no owning engine; id, data fields and sprite ids come from the source.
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
    // Entries refer to particle types by object reference, so the script type id is required. A
    // missing registration fails the write before anything is written.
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
        // Launch values are written in the order density, density_add, direction, direction_add,
        // speed, speed_add. The reader expects exactly that order.
        for(float v : {e.density, e.density_add, e.direction, e.direction_add, e.speed, e.speed_add}) out.f32(v);
    }
    return true;
}

void* allocate_global_emitter(ktSerialReader& in, asITypeInfo* type)
{
    // Id 0 and an empty name are placeholders that read_global_emitter overwrites.
    auto* p = new ktParticleEmitterPrototype(0, std::string());
    serial_track_new(in.engine(), p, type);
    return p;
}

bool read_global_emitter(ktSerialReader& in, void* object)
{
    auto* p = static_cast<ktParticleEmitterPrototype*>(object);
    const int type_id = in.engine()->GetTypeIdByDecl("kt_particle_type");
    uint32_t n;
    // The bound counts 28 bytes per entry: 24 for the six floats and 4 for the type reference. Ten
    // entries, for example, need 280 bytes left.
    if(type_id < 0 || !in.u32(p->id) || !in.string(p->name) || !in.boolean(p->burst) || !in.boolean(p->spark) ||
       !in.string(p->sound_name) || !in.u32(n) || uint64_t(n) * 28 > in.remaining())
        return false;
    for(uint32_t i = 0; i < n; ++i)
    {
        void* type = nullptr;
        if(!in.object(type, type_id)) return false;
        // add_entry creates the entry for the read type. The six launch values are then read into
        // the new last entry.
        p->add_entry(static_cast<ktParticleType*>(type));
        ktEmitterEntry& e = p->entries.back();
        if(!in.f32(e.density) || !in.f32(e.density_add) || !in.f32(e.direction) || !in.f32(e.direction_add) ||
           !in.f32(e.speed) || !in.f32(e.speed_add))
            return false;
    }
    return true;
}

// Particle types of the entries are copied through the fork context. A null type stays null. A
// non-null type whose copy fails releases the partly built prototype and returns null.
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
        // Assigning the whole entry copies the launch values and the source's type pointer. The
        // next line points the entry at the copied type instead.
        copy = e;
        copy.type = t;
    }
    serial_track_new(fork.engine(), p, type);
    return p;
}

// --- kt_particle_emitter -------------------------------------------------------

bool write_particle_emitter(ktSerialWriter& out, void* object)
{
    // Layout: prototype reference, accumulator count and values, eight geometry floats, flip,
    // layer, sub_layer, linger, finished. read_particle_emitter reads the same order.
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
    // Starts with no engine and no prototype. The engine pointer is set only when an engine's read
    // or copy adopts this emitter.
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
    // Each accumulator is a 4-byte float, so the count is bounded by the remaining input.
    if(type_id < 0 || !in.object(prototype, type_id) || !in.u32(n) || uint64_t(n) * 4 > in.remaining()) return false;
    // The emitter keeps its own reference to its prototype: the old one is released before the
    // read one is stored and referenced.
    if(e->prototype) e->prototype->release();
    e->prototype = static_cast<ktParticleEmitterPrototype*>(prototype);
    if(e->prototype) e->prototype->add_ref();
    e->accumulators.resize(n);
    for(float& a : e->accumulators)
        if(!in.f32(a)) return false;
    for(float* v : {&e->x, &e->y, &e->start_x, &e->start_y, &e->rotation, &e->width, &e->height, &e->area})
        if(!in.f32(*v)) return false;
    // These fields are read in the order write_particle_emitter wrote them, and the first failure
    // ends the read.
    return in.boolean(e->flip) && in.u32(e->layer) && in.u32(e->sub_layer) && in.f32(e->linger) &&
           in.boolean(e->finished);
}

void* copy_particle_emitter(ktForkContext& fork, void* source, asITypeInfo* type)
{
    const auto* from = static_cast<const ktParticleEmitter*>(source);
    const int type_id = fork.engine()->GetTypeIdByDecl("kt_global_emitter");
    if(type_id < 0) return nullptr;
    // A null source prototype copies as null. A non-null prototype whose copy fails makes the
    // whole emitter copy fail.
    auto* prototype = static_cast<ktParticleEmitterPrototype*>(fork.copy_of(from->prototype, type_id));
    if(from->prototype && !prototype) return nullptr;
    // The copy has no engine. ktParticleEngineSerial::copy sets it when the emitter belongs to a
    // copied engine.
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

} // namespace

void register_particle_engine_serial_type();

void register_fx_serial_types()
{
    // The engine hook is registered first, followed by the hooks of the four types it refers to.
    register_particle_engine_serial_type();
    register_serial_engine_type("kt_fluid", ktSerialEngineType{write_fluid, allocate_fluid, read_fluid, copy_fluid});
    register_serial_engine_type("kt_particle_type", ktSerialEngineType{write_particle_type, allocate_particle_type,
                                                                       read_particle_type, copy_particle_type});
    register_serial_engine_type("kt_global_emitter", ktSerialEngineType{write_global_emitter, allocate_global_emitter,
                                                                        read_global_emitter, copy_global_emitter});
    register_serial_engine_type("kt_particle_emitter",
                                ktSerialEngineType{write_particle_emitter, allocate_particle_emitter,
                                                   read_particle_emitter, copy_particle_emitter});
}

// --- kt_particle_engine ---------------------------------------------------------
//
// Render scene, audio scene and fluid; the sprite buffer name; the random
// state and timers; the live particles; the emitters; particle types and
// global emitters by id; global emitters by name. Particle sprites come back
// as the built-in set until a sprite set is added again.

namespace {

// Particle layout shared by write and read: 19 floats, then frames, sprite, layer and sub_layer,
// then loop and burst. With 4-byte words and 1-byte flags this gives the kParticleBytes total of
// 94.
template <class Fn>
void each_particle_field(ktParticle& p, Fn&& fn)
{
    for(float* v :
        {&p.x, &p.y, &p.prev_x, &p.prev_y, &p.rotation, &p.prev_rotation, &p.vx, &p.vy, &p.rotation_speed, &p.x_scale,
         &p.y_scale, &p.gx, &p.gy, &p.x_friction, &p.y_friction, &p.wind_scale, &p.life, &p.frame, &p.frame_speed})
        fn(*v);
    for(uint32_t* v : {&p.frames, &p.sprite, &p.layer, &p.sub_layer}) fn(*v);
    fn(p.loop);
    fn(p.burst);
}

// Bytes of one written particle: 19 floats, 4 words, 2 flags.
constexpr uint64_t kParticleBytes = 19 * 4 + 4 * 4 + 2;

// With no engine the id is -1, which every caller treats as failure.
int type_id(asIScriptEngine* engine, const char* decl) { return engine ? engine->GetTypeIdByDecl(decl) : -1; }

} // namespace

// Serializer hooks of kt_particle_engine. They reach the engine's underscore members directly to
// write, rebuild and copy its tables.
struct ktParticleEngineSerial {
    static bool write(ktSerialWriter& out, void* object)
    {
        auto* e = static_cast<ktParticleEngine*>(object);
        asIScriptEngine* se = out.engine();
        const int emitter = type_id(se, "kt_particle_emitter"), type = type_id(se, "kt_particle_type"),
                  global = type_id(se, "kt_global_emitter");
        // The three fx type ids are required. Without them the emitters, types and global emitters
        // could not be written as references.
        if(emitter < 0 || type < 0 || global < 0) return false;
        out.reference(e->render_scene_, type_id(se, "kt_render_scene"));
        out.reference(e->audio_scene_, type_id(se, "kt_audio_scene"));
        out.reference(e->fluid_, type_id(se, "kt_fluid"));
        if(!out.string(e->sprite_buffer_)) return false;
        out.u32(e->random_.seed);
        out.f32(e->step_);
        out.f32(e->spark_cooldown_);
        out.u32(e->last_spark_);
        out.boolean(e->wind_enabled_);
        out.u32(e->next_type_id_);
        out.u32(e->next_prototype_id_);
        // Only the first count_ particles are written, not the whole capacity.
        out.u32(e->count_);
        for(uint32_t i = 0; i < e->count_; ++i)
            each_particle_field(e->particles_[i], [&](auto& v) {
                using T = std::remove_reference_t<decltype(v)>;
                if constexpr(std::is_same_v<T, float>)
                    out.f32(v);
                else if constexpr(std::is_same_v<T, bool>)
                    out.boolean(v);
                else
                    out.u32(v);
            });
        out.u32(uint32_t(e->emitters_.size()));
        // Emitters are written in table order as references. Types and global emitters follow as
        // id and reference pairs, then the name table. A global emitter listed by both id and name
        // is referenced twice.
        for(ktParticleEmitter* m : e->emitters_) out.reference(m, emitter);
        out.u32(uint32_t(e->types_.size()));
        for(const auto& [id, t] : e->types_)
        {
            out.u32(id);
            out.reference(t, type);
        }
        out.u32(uint32_t(e->prototypes_.size()));
        for(const auto& [id, p] : e->prototypes_)
        {
            out.u32(id);
            out.reference(p, global);
        }
        out.u32(uint32_t(e->prototypes_by_name_.size()));
        for(const auto& [name, p] : e->prototypes_by_name_)
        {
            if(!out.string(name)) return false;
            out.reference(p, global);
        }
        return true;
    }

    static void* allocate(ktSerialReader& in, asITypeInfo* type)
    {
        // Each engine keeps room for every particle it may hold.
        if(!in.reserve(sizeof(ktParticle) * uint64_t(ktParticleEngine::kCapacity))) return nullptr;
        // Scenes, fluid and buffer name start empty; read fills them from the stream.
        auto* e = new ktParticleEngine(nullptr, nullptr, nullptr, std::string());
        serial_track_new(in.engine(), e, type);
        return e;
    }

    // Reads one object reference into slot and adds a reference owned by the engine. A negative
    // type id fails. allow_null false makes a null reference fail instead of storing null.
    template <class T>
    static bool counted(ktSerialReader& in, T*& slot, int type, bool allow_null = true)
    {
        void* object = nullptr;
        if(type < 0 || !in.object(object, type, allow_null)) return false;
        slot = static_cast<T*>(object);
        if(slot) slot->add_ref();
        return true;
    }

    static bool read(ktSerialReader& in, void* object)
    {
        auto* e = static_cast<ktParticleEngine*>(object);
        asIScriptEngine* se = in.engine();
        const int emitter = type_id(se, "kt_particle_emitter"), type = type_id(se, "kt_particle_type"),
                  global = type_id(se, "kt_global_emitter");
        // The engine starts with a particle type 0 of its own: the bytes say
        // which types it has.
        for(auto& [id, t] : e->types_)
        {
            t->engine = nullptr;
            t->release();
        }
        e->types_.clear();
        ktFluid* fluid = nullptr;
        if(!counted(in, e->render_scene_, type_id(se, "kt_render_scene")) ||
           !counted(in, e->audio_scene_, type_id(se, "kt_audio_scene")) || !counted(in, fluid, type_id(se, "kt_fluid")))
            return false;
        e->fluid_ = fluid;
        uint32_t count;
        if(!in.string(e->sprite_buffer_) || !in.u32(e->random_.seed) || !in.f32(e->step_) ||
           !in.f32(e->spark_cooldown_) || !in.u32(e->last_spark_) || !in.boolean(e->wind_enabled_) ||
           !in.u32(e->next_type_id_) || !in.u32(e->next_prototype_id_) || !in.u32(count) ||
           count > ktParticleEngine::kCapacity || count * kParticleBytes > in.remaining())
            return false;
        for(uint32_t i = 0; i < count; ++i)
        {
            ktParticle& p = e->particles_[i];
            bool ok = true;
            each_particle_field(p, [&](auto& v) {
                using T = std::remove_reference_t<decltype(v)>;
                if constexpr(std::is_same_v<T, float>)
                    ok = ok && in.f32(v);
                else if constexpr(std::is_same_v<T, bool>)
                    ok = ok && in.boolean(v);
                else
                    ok = ok && in.u32(v);
            });
            // Frames count animation steps: at least one.
            if(!ok || p.frames == 0) return false;
            // count_ grows one particle at a time, so after a failure it covers only the particles
            // read in full.
            e->count_ = i + 1;
        }
        // Emitter references take 4 bytes each. The type and global emitter tables below take 8:
        // an id plus a reference.
        if(!in.u32(count) || uint64_t(count) * 4 > in.remaining()) return false;
        for(uint32_t i = 0; i < count; ++i)
        {
            ktParticleEmitter* m = nullptr;
            if(!counted(in, m, emitter, false)) return false;
            e->emitters_.push_back(m);
            // The emitter is pointed back at this engine so it belongs to the rebuilt engine.
            m->engine = e;
        }
        if(!in.u32(count) || uint64_t(count) * 8 > in.remaining()) return false;
        for(uint32_t i = 0; i < count; ++i)
        {
            uint32_t id;
            ktParticleType* t = nullptr;
            // A repeated id fails the read rather than replacing an earlier entry, as does a null
            // type.
            if(!in.u32(id) || e->types_.count(id) || !counted(in, t, type, false)) return false;
            e->types_[id] = t;
            t->engine = e;
        }
        if(!in.u32(count) || uint64_t(count) * 8 > in.remaining()) return false;
        for(uint32_t i = 0; i < count; ++i)
        {
            uint32_t id;
            ktParticleEmitterPrototype* p = nullptr;
            // Global emitters get no engine pointer here, unlike particle types.
            if(!in.u32(id) || e->prototypes_.count(id) || !counted(in, p, global, false)) return false;
            e->prototypes_[id] = p;
        }
        if(!in.u32(count) || uint64_t(count) * 8 > in.remaining()) return false;
        for(uint32_t i = 0; i < count; ++i)
        {
            std::string name;
            ktParticleEmitterPrototype* p = nullptr;
            // Names must be unique within the name table; a repeat fails the read.
            if(!in.string(name) || e->prototypes_by_name_.count(name) || !counted(in, p, global, false)) return false;
            e->prototypes_by_name_[name] = p;
        }
        return true;
    }

    template <class T>
    static T* copied(ktForkContext& fork, T* source, const char* type)
    {
        // A null source copies as null. A non-null one is copied through the fork and gets an
        // added reference the new engine owns.
        if(!source) return nullptr;
        auto* copy = static_cast<T*>(fork.copy_of(source, type_id(fork.engine(), type)));
        if(copy) copy->add_ref();
        return copy;
    }

    // Builds a new engine and copies every linked object through the fork. check records each case
    // where a non-null original got no copy. Failed copies are skipped as they happen, and at the
    // end any failure releases the whole engine and returns null.
    static void* copy(ktForkContext& fork, void* source, asITypeInfo* type)
    {
        auto* from = static_cast<ktParticleEngine*>(source);
        auto* e = new ktParticleEngine(nullptr, nullptr, nullptr, from->sprite_buffer_);
        bool ok = true;
        auto check = [&](const void* original, const void* copy) { ok = ok && (!original || copy); };
        // Clears the engine's initial type table so that only the source's types end up in the
        // copy.
        for(auto& [id, t] : e->types_)
        {
            t->engine = nullptr;
            t->release();
        }
        e->types_.clear();
        e->render_scene_ = copied(fork, from->render_scene_, "kt_render_scene");
        check(from->render_scene_, e->render_scene_);
        e->audio_scene_ = copied(fork, from->audio_scene_, "kt_audio_scene");
        check(from->audio_scene_, e->audio_scene_);
        e->fluid_ = copied(fork, from->fluid_, "kt_fluid");
        check(from->fluid_, e->fluid_);
        // The sprite list is copied directly, not through the fork context.
        e->sprites_ = from->sprites_;
        e->random_ = from->random_;
        e->step_ = from->step_;
        e->spark_cooldown_ = from->spark_cooldown_;
        e->last_spark_ = from->last_spark_;
        e->wind_enabled_ = from->wind_enabled_;
        e->next_type_id_ = from->next_type_id_;
        e->next_prototype_id_ = from->next_prototype_id_;
        e->count_ = from->count_;
        // Only the count_ live particles are copied into the new array.
        std::copy(from->particles_.get(), from->particles_.get() + from->count_, e->particles_.get());
        for(ktParticleEmitter* m : from->emitters_)
        {
            ktParticleEmitter* c = copied(fork, m, "kt_particle_emitter");
            check(m, c);
            if(!c) continue;
            // Emitters and particle types are re-pointed at the new engine. Global emitters are
            // only stored.
            c->engine = e;
            e->emitters_.push_back(c);
        }
        for(const auto& [id, t] : from->types_)
        {
            ktParticleType* c = copied(fork, t, "kt_particle_type");
            check(t, c);
            if(!c) continue;
            c->engine = e;
            e->types_[id] = c;
        }
        for(const auto& [id, p] : from->prototypes_)
        {
            ktParticleEmitterPrototype* c = copied(fork, p, "kt_global_emitter");
            check(p, c);
            if(c) e->prototypes_[id] = c;
        }
        for(const auto& [name, p] : from->prototypes_by_name_)
        {
            ktParticleEmitterPrototype* c = copied(fork, p, "kt_global_emitter");
            check(p, c);
            if(c) e->prototypes_by_name_[name] = c;
        }
        if(!ok)
        {
            // Releasing the engine drops the references already taken on the copied objects.
            e->release();
            return nullptr;
        }
        serial_track_new(fork.engine(), e, type);
        return e;
    }
};

void register_particle_engine_serial_type()
{
    const ktSerialEngineType t{ktParticleEngineSerial::write, ktParticleEngineSerial::allocate,
                               ktParticleEngineSerial::read, ktParticleEngineSerial::copy};
    register_serial_engine_type("kt_particle_engine", t);
}
