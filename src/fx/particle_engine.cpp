/*
 * Runs a sprite particle system whose emitters follow shared recipes (prototypes). Each prototype
 * entry names a particle type. On each update, every emitter adds a fractional spawn count per
 * entry and spawns particles into one fixed array. Particles are then moved, aged and removed by
 * swapping in the last one. Wind from the fluid is blended in afterwards, using the step that
 * update stores. The engine holds counted references to its types, prototypes (one table by id,
 * one by name) and emitters. Emitters and types hold an uncounted back pointer that the engine
 * clears before releasing them.
 */
#include "fx/particle_engine.h"

#include "core/log.h"
#include "core/run_mode.h"
#include "fx/fluid.h"
#include "render/render_scene.h"

#include <algorithm>
#include <cmath>

namespace {

// Multiplies degrees into radians.
constexpr float kDegrees = 0.017453292f;

// Adds the new reference before releasing the old one, so assigning the object a slot already
// holds never drops its count to zero.
template <typename T>
void set_counted(T*& slot, T* value)
{
    if(value) value->add_ref();
    if(slot) slot->release();
    slot = value;
}

// The visitor works on base pointers, so the slot goes through a base copy and back; the visitor
// may null or replace it.
template <typename T>
void visit_as(ktReferenceVisitor& visitor, T*& pointer)
{
    ktRefCounted* r = pointer;
    visitor.visit(r);
    pointer = static_cast<T*>(r);
}

// Gives the caller a reference of its own on top of the table's; null passes through.
template <typename T>
T* with_ref(T* object)
{
    if(object) object->add_ref();
    return object;
}

} // namespace

// Null until set; make_prototype and make_emitter call it for each new object.
void (*kt_fx_created)(ktRefCounted*, ktFxObjectKind) = nullptr;

// --- ktParticleEmitter --------------------------------------------------------------------

ktParticleEmitter::ktParticleEmitter(ktParticleEngine* engine, ktParticleEmitterPrototype* prototype)
    : engine(engine), prototype(prototype)
{
    // Only the prototype is counted; the engine pointer stays a plain back pointer.
    if(prototype) prototype->add_ref();
}

ktParticleEmitter::~ktParticleEmitter()
{
    if(prototype) prototype->release();
}

void ktParticleEmitter::visit_references(ktReferenceVisitor& visitor) { visit_as(visitor, prototype); }

// Returns a new reference.
ktParticleEmitterPrototype* ktParticleEmitter::get_global_emitter() const { return with_ref(prototype); }

// --- ktParticleEngine: tables ---------------------------------------------------------------

ktParticleEngine::ktParticleEngine(ktRenderScene* render_scene, ktRefCounted* audio_scene, ktFluid* fluid,
                                   const std::string& sprite_buffer)
    : sprite_buffer_(sprite_buffer), sprites_(kt_builtin_particle_sprites()),
      particles_(std::make_unique<ktParticle[]>(kCapacity))
{
    // Each of these may be null.
    set_counted(render_scene_, render_scene);
    set_counted(audio_scene_, audio_scene);
    set_counted(fluid_, fluid);
    // make_type(0) already advances next_type_id_ to 1, so later plain adds start at 1.
    make_type(0);
    next_type_id_ = 1;
}

ktParticleEngine::~ktParticleEngine()
{
    // Back pointers are cleared before release because a script may keep an emitter or type alive
    // after the engine is gone.
    for(ktParticleEmitter* e : emitters_)
        if(e)
        {
            e->engine = nullptr;
            e->release();
        }
    for(auto& [id, p] : prototypes_)
        if(p) p->release();
    // This table holds its own reference, separate from prototypes_, so both tables release.
    for(auto& [name, p] : prototypes_by_name_)
        if(p) p->release();
    for(auto& [id, t] : types_)
        if(t)
        {
            t->engine = nullptr;
            t->release();
        }
    if(render_scene_) render_scene_->release();
    if(audio_scene_) audio_scene_->release();
    if(fluid_) fluid_->release();
}

void ktParticleEngine::visit_references(ktReferenceVisitor& visitor)
{
    // When references_released() holds, back pointers are cut before the visitor may drop or null
    // these slots.
    if(references_released())
    {
        // Objects that may outlive this engine must not point back at it.
        for(ktParticleEmitter* e : emitters_)
            if(e) e->engine = nullptr;
        for(auto& [id, t] : types_)
            if(t) t->engine = nullptr;
    }
    visit_as(visitor, render_scene_);
    // Already a base pointer, so it is visited directly.
    visitor.visit(audio_scene_);
    visit_as(visitor, fluid_);
    for(auto& [id, t] : types_) visit_as(visitor, t);
    for(auto& [id, p] : prototypes_) visit_as(visitor, p);
    for(auto& [name, p] : prototypes_by_name_) visit_as(visitor, p);
    for(ktParticleEmitter*& e : emitters_) visit_as(visitor, e);
    if(references_released())
    {
        // Null entries are gone for good.
        std::erase(emitters_, nullptr);
        std::erase_if(types_, [](const auto& kv) { return kv.second == nullptr; });
        std::erase_if(prototypes_, [](const auto& kv) { return kv.second == nullptr; });
        std::erase_if(prototypes_by_name_, [](const auto& kv) { return kv.second == nullptr; });
    }
}

void ktParticleEngine::set_sprites(std::shared_ptr<ktParticleSprites> sprites)
{
    // Null restores the built-in sprites.
    sprites_ = sprites ? std::move(sprites) : kt_builtin_particle_sprites();
}

void ktParticleEngine::add_sprite_set(ktRefCounted* cache, const std::string& set_name)
{
    // The current sprites stay when there is no cache, no hook, or the hook returns null.
    if(!cache || !kt_particle_sprite_cache_hook) return;
    if(std::shared_ptr<ktParticleSprites> s = kt_particle_sprite_cache_hook(cache, set_name)) sprites_ = std::move(s);
}

// Replaces any type at id and detaches the old one. With next_type_id_ at 3, make_type(7) sets it
// to 8, while a later make_type(4) leaves it at 8. UINT32_MAX is excluded so the counter never
// wraps to 0.
ktParticleType* ktParticleEngine::make_type(uint32_t id)
{
    auto* t = new ktParticleType(id, this);
    ktParticleType*& slot = types_[id];
    if(slot)
    {
        slot->engine = nullptr;
        slot->release();
    }
    slot = t;
    if(id >= next_type_id_ && id != UINT32_MAX) next_type_id_ = id + 1;
    return t;
}

// Each table releases only its own old entry. After make_prototype("a",1) and then
// make_prototype("b",1), id 1 holds the new prototype but "a" still maps to the old one.
ktParticleEmitterPrototype* ktParticleEngine::make_prototype(const std::string& name, uint32_t id)
{
    auto* p = new ktParticleEmitterPrototype(id, name);
    ktParticleEmitterPrototype*& by_id = prototypes_[id];
    if(by_id) by_id->release();
    by_id = p;
    p->add_ref();
    ktParticleEmitterPrototype*& by_name = prototypes_by_name_[name];
    if(by_name) by_name->release();
    by_name = p;
    if(id >= next_prototype_id_ && id != UINT32_MAX) next_prototype_id_ = id + 1;
    if(kt_fx_created) kt_fx_created(p, kt_fx_prototype);
    return p;
}

// A missing or nulled name gets a fresh prototype at next_prototype_id_.
ktParticleEmitterPrototype* ktParticleEngine::prototype_by_name(const std::string& name)
{
    auto it = prototypes_by_name_.find(name);
    if(it != prototypes_by_name_.end() && it->second) return it->second;
    return make_prototype(name, next_prototype_id_);
}

// A missing id is created under the name "no name", which replaces any earlier "no name" entry in
// the name table.
ktParticleEmitterPrototype* ktParticleEngine::prototype_by_id(uint32_t id)
{
    auto it = prototypes_.find(id);
    if(it != prototypes_.end() && it->second) return it->second;
    return make_prototype("no name", id);
}

ktParticleEmitterPrototype* ktParticleEngine::add_global_emitter(const std::string& name)
{
    return with_ref(make_prototype(name, next_prototype_id_));
}

ktParticleEmitterPrototype* ktParticleEngine::add_global_emitter_id(const std::string& name, uint32_t id)
{
    return with_ref(make_prototype(name, id));
}

ktParticleEmitterPrototype* ktParticleEngine::get_global_emitter_name(const std::string& name)
{
    return with_ref(prototype_by_name(name));
}

ktParticleEmitterPrototype* ktParticleEngine::get_global_emitter_id(uint32_t id)
{
    return with_ref(prototype_by_id(id));
}

ktParticleType* ktParticleEngine::add_particle_type() { return with_ref(make_type(next_type_id_)); }

ktParticleType* ktParticleEngine::add_particle_type_id(uint32_t id) { return with_ref(make_type(id)); }

ktParticleType* ktParticleEngine::get_particle_type(uint32_t id) const
{
    auto it = types_.find(id);
    return it == types_.end() ? nullptr : with_ref(it->second);
}

// The i-th prototype in ascending id order, found by a linear walk.
ktParticleEmitterPrototype* ktParticleEngine::get_global_at(uint32_t i) const
{
    if(i >= prototypes_.size()) return nullptr;
    return with_ref(std::next(prototypes_.begin(), i)->second);
}

ktParticleType* ktParticleEngine::get_particle_type_at(uint32_t i) const
{
    if(i >= types_.size()) return nullptr;
    return with_ref(std::next(types_.begin(), i)->second);
}

// Positions shift as update swaps dead emitters out.
ktParticleEmitter* ktParticleEngine::get_emitter_at(uint32_t i) const
{
    return i < emitters_.size() ? with_ref(emitters_[i]) : nullptr;
}

void ktParticleEngine::set_render_scene(ktRenderScene* scene) { set_counted(render_scene_, scene); }

// --- Emitters ---------------------------------------------------------------------------------

ktParticleEmitter* ktParticleEngine::make_emitter(float x, float y, float width, float height, uint32_t layer,
                                                  uint32_t sub_layer, int32_t prototype_id)
{
    // A negative id wraps, for example -1 to 4294967295, and a missing prototype is created with
    // that id. The lookup never returns null.
    ktParticleEmitterPrototype* p = prototype_by_id(uint32_t(prototype_id));
    auto* e = new ktParticleEmitter(this, p);
    e->x = e->start_x = x;
    e->y = e->start_y = y;
    e->set_size(width, height);
    e->layer = layer;
    e->sub_layer = sub_layer;
    // Non-burst accumulators start negative by a random draw so emitters do not all spawn
    // together. Burst accumulators are preloaded with the whole count, which the first update
    // spawns.
    e->accumulators.resize(p->entries.size());
    for(size_t i = 0; i < p->entries.size(); ++i)
    {
        e->accumulators[i] = -random_.random(1.0f);
        if(p->burst) e->accumulators[i] = p->entries[i].density + random_.random(p->entries[i].density_add);
    }
    // The live list keeps the construction reference.
    emitters_.push_back(e);
    if(kt_fx_created) kt_fx_created(e, kt_fx_emitter);
    return e;
}

ktParticleEmitter* ktParticleEngine::add_emitter(float x, float y, float width, float height, uint32_t layer,
                                                 uint32_t sub_layer, int32_t prototype_id)
{
    return with_ref(make_emitter(x, y, width, height, layer, sub_layer, prototype_id));
}

// Returns true when the emitter should leave the list: it is detached, has no prototype, or is
// finished and not lingering.
bool ktParticleEngine::update_emitter(ktParticleEmitter& e, float t, const vec2& centre, float radius)
{
    if(!e.engine || !e.prototype) return true;
    ktParticleEmitterPrototype& p = *e.prototype;
    if(e.finished)
    {
        if(!p.burst) return true;
        // A finished burst emitter stays listed for about 100 updates, since linger starts at 1.0.
        e.linger -= 0.01f;
        if(!(e.linger > 0.0f)) return true;
    }
    // Burst emitters accumulate nothing after their first update.
    if(p.burst) e.finished = true;
    const float dx = e.x - centre.x, dy = e.y - centre.y;
    // Outside the radius, or with a negative radius, the emitter is kept but spawns nothing.
    if(radius < 0.0f || dx * dx + dy * dy > radius * radius) return false;
    // Entries added to the prototype after the emitter was made start empty.
    if(e.accumulators.size() < p.entries.size()) e.accumulators.resize(p.entries.size(), 0.0f);
    for(size_t i = 0; i < p.entries.size(); ++i)
    {
        const ktEmitterEntry& entry = p.entries[i];
        // Entries without a type or sprites are skipped, which spawn relies on.
        if(!entry.type || entry.type->sprites.empty()) continue;
        float& acc = e.accumulators[i];
        // Density is per area per 30000 units of t. Density 3 on a 100 by 100 emitter with t of 1
        // gives 3 × 10000 / 30000 = 1 particle.
        if(!e.finished) acc += (entry.density + random_.random(entry.density_add)) * e.area * t * 0.000033333334f;
        // An accumulator of 2.4 spawns three particles and carries -0.6 into the next update.
        while(acc > 0.0f)
        {
            spawn(e, entry);
            acc -= 1.0f;
        }
    }
    return false;
}

void ktParticleEngine::spawn(ktParticleEmitter& e, const ktEmitterEntry& entry)
{
    const ktParticleType& type = *entry.type;
    const ktParticleTypeData& d = type.data;
    ktParticle q;

    const float speed = entry.speed + random_.random(entry.speed_add);
    // A negative speed turns the direction by 180 degrees and keeps the magnitude.
    const float angle =
        ((speed >= 0.0f ? 0.0f : 180.0f) + entry.direction + random_.random(entry.direction_add) + e.rotation) *
        kDegrees;
    const float magnitude = std::fabs(speed);
    // At angle 0 the velocity is (0, -speed); flip negates the vertical part.
    q.vx = std::sin(angle) * magnitude;
    q.vy = -std::cos(angle) * magnitude;
    if(e.flip) q.vy = -q.vy;

    // Picks a point in the emitter's rectangle around its centre, then rotates it by the emitter's
    // rotation.
    const float h = random_.random(e.height) - e.height / 2.0f;
    const float w = random_.random(e.width) - e.width / 2.0f;
    const float r = e.rotation * kDegrees;
    const float cr = std::cos(r), sr = std::sin(r);
    const float u = w, v = -h;
    q.x = e.x + (u * cr - v * sr);
    q.y = e.y + (u * sr + v * cr);

    const uint32_t pick = random_.draw30();
    q.sprite = type.sprites[pick % type.sprites.size()];
    // At least one frame, so the modulo in draw never divides by zero.
    q.frames = std::max<uint32_t>(1, sprites_->frames_per_palette(q.sprite));
    q.loop = d.loop_animation;
    q.life = d.life + random_.random(d.life_add);
    q.frame = d.frame + random_.random(d.frame_add);
    q.frame_speed = d.frame_speed + random_.random(d.frame_speed_add);
    q.rotation = d.rotation + random_.random(d.rotation_add);
    q.rotation_speed = d.rotation_speed + random_.random(d.rotation_speed_add);
    q.wind_scale = d.wind_scale + random_.random(d.wind_scale_add);
    const float scale = d.scale + random_.random(d.scale_add);
    // The shared scale draw is added to both axes.
    q.x_scale = d.x_scale + random_.random(d.x_scale_add) + scale;
    q.y_scale = d.y_scale + random_.random(d.y_scale_add) + scale;
    if(d.flip_x) q.x_scale *= random_.sign();
    if(d.flip_y) q.y_scale *= random_.sign();
    // A gravity direction of 0 pulls toward positive y only.
    const float g = d.gravity_direction * kDegrees;
    q.gx = d.gravity * std::sin(g);
    q.gy = d.gravity * std::cos(g);
    q.x_friction = d.x_friction;
    q.y_friction = d.y_friction;

    // Previous values start equal to the current ones, so the first draw does not interpolate from
    // stale data.
    q.prev_x = q.x;
    q.prev_y = q.y;
    q.prev_rotation = q.rotation;
    q.burst = e.prototype->burst;
    q.layer = e.layer;
    q.sub_layer = e.sub_layer;
    // Past kSpawnLimit the particle is dropped, but its spark sound still plays.
    if(count_ < kSpawnLimit) particles_[count_++] = q;
    if(e.prototype->spark) spark_sound(*e.prototype, q.x, q.y);
}

void ktParticleEngine::spark_sound(const ktParticleEmitterPrototype& prototype, float x, float y)
{
    // The generator advances twice whether or not a sound plays.
    random_.step();
    random_.step();
    // Each sound adds 0.05 and update removes half a step, so sounds play only while the cooldown
    // is below 0.04.
    if(!(spark_cooldown_ < 0.04f)) return;
    const uint32_t v = random_.draw30();
    // Moves 1 to 5 numbers on modulo 12, so the previous number never repeats. For example, a last
    // value of 11 with v % 5 of 2 gives 2.
    const uint32_t n = (last_spark_ + (v % 5) + 1) % 12;
    if(kt_particle_sound_hook && audio_scene_)
        kt_particle_sound_hook(audio_scene_, prototype.sound_name + "_" + std::to_string(n), x, y);
    last_spark_ = n;
    spark_cooldown_ += 0.05f;
}

// --- Update and draw ----------------------------------------------------------------------------

void ktParticleEngine::update(float t, const vec2& centre, float radius, bool burst_only)
{
    // The step scale is t/30; apply_wind reads it from step_, so update must set it first.
    const float s = t * 0.033333335f;
    step_ = s;

    // A null entry is removed too, and the index stays put so the swapped-in emitter is handled
    // next.
    for(size_t i = 0; i < emitters_.size();)
    {
        ktParticleEmitter* e = emitters_[i];
        if(e && !update_emitter(*e, t, centre, radius))
        {
            ++i;
            continue;
        }
        // The last emitter moves into its place and is updated next.
        emitters_[i] = emitters_.back();
        emitters_.pop_back();
        if(e)
        {
            e->engine = nullptr; // a script may still hold it
            e->release();
        }
    }

    // Floored at zero.
    spark_cooldown_ = std::max(0.0f, spark_cooldown_ - s * 0.5f);

    const float r2 = radius * radius;
    ktParticle* parts = particles_.get();
    for(uint32_t i = 0; i < count_;)
    {
        ktParticle& q = parts[i];
        bool remove;
        // burst_only drops every non-burst particle.
        if(burst_only && !q.burst)
            remove = true;
        else
        {
            const float dx = q.x - centre.x, dy = q.y - centre.y;
            if(radius < 0.0f || dx * dx + dy * dy > r2)
                remove = true;
            else
            {
                q.frame += s * q.frame_speed;
                // Looping particles lose 10 life per unit step and die at zero; others die once
                // their frame passes the sprite's frame count.
                if(q.loop)
                {
                    q.life -= s * 10.0f;
                    remove = !(q.life > 0.0f);
                }
                else
                    remove = q.frame >= float(q.frames);
            }
        }
        if(remove)
        {
            // The last particle fills the slot and is processed at the same index; if it was the
            // last, it overwrites itself.
            q = parts[--count_];
            continue;
        }
        // Gravity is applied before friction; friction takes 10·friction·s of the velocity each
        // update.
        q.vx += s * q.gx;
        q.vy += s * q.gy;
        q.vx -= q.vx * q.x_friction * 10.0f * s;
        q.vy -= q.vy * q.y_friction * 10.0f * s;
        q.prev_x = q.x;
        q.prev_y = q.y;
        q.prev_rotation = q.rotation;
        q.x += s * q.vx;
        q.rotation += s * q.rotation_speed;
        q.y += s * q.vy;
        ++i;
    }

    // Runs after motion, and only with a fluid, wind enabled and particles present.
    if(fluid_ && wind_enabled_ && count_ > 0) apply_wind();
}

void ktParticleEngine::apply_wind()
{
    const float s = step_;
    const ktFluid& f = *fluid_;
    ktParticle* parts = particles_.get();
    for(uint32_t i = 0; i < count_; ++i)
    {
        ktParticle& q = parts[i];
        // Converts the world position to fluid cell coordinates, shifted by half a cell.
        const float cx = q.x / ktFluid::kCellSize - 0.5f;
        const float cy = q.y / ktFluid::kCellSize - 0.5f;
        vec2 w;
        float solid;
        f.sample(cx, cy, w, solid);
        const float open = 1.0f - solid;
        // Nearly solid cells weaken the wind and use a fixed 0.2 weight in place of their
        // openness.
        if(open < 0.01f)
        {
            w.x *= open;
            w.y *= open;
        }
        const float length = std::sqrt(w.x * w.x + w.y * w.y);
        // With a wind length of 0.01 or more, a wind_scale of 1, an s of 0.0333 and an open cell,
        // k is 0.0333. The velocity then moves 3.3% of the way toward wind times 2880.
        float k = std::min(1.0f, length * 100.0f) * q.wind_scale * s * (open >= 0.01f ? open : 0.2f);
        k = std::min(k, 1.0f);
        q.vx = k * w.x * 2880.0f + (1.0f - k) * q.vx;
        q.vy = k * w.y * 2880.0f + (1.0f - k) * q.vy;
    }
}

// a interpolates between the previous and current state: 0 draws the previous one, 1 the current
// one. Nothing is drawn without a scene or when headless.
void ktParticleEngine::draw(float a)
{
    if(!render_scene_ || kt_headless()) return;
    ktRenderScene& scene = *render_scene_;
    ktParticleSprites& sprites = *sprites_;
    const float b = 1.0f - a;
    const ktParticle* parts = particles_.get();
    for(uint32_t i = 0; i < count_; ++i)
    {
        const ktParticle& q = parts[i];
        uint32_t colour = 0xFFFFFFFFu;
        // Looping particles fade with life: alpha is life×50, clamped, so a life of 2 gives 100,
        // and opacity is full from a life of 5.1 upward.
        if(q.loop) colour = (uint32_t(std::min(255.0f, std::max(0.0f, q.life * 50.0f))) << 24) | 0x00FFFFFFu;
        const float frame = std::max(0.0f, q.frame); // NaN becomes 0 too
        // Frames of 2^32 or more fall back to 0; the modulo wraps the animation within the
        // sprite's frames.
        const uint32_t f = frame < 4294967296.0f ? uint32_t(frame) % q.frames : 0;
        sprites.draw(scene, sprite_buffer_, q.layer, q.sub_layer, q.sprite, f, q.prev_x * b + q.x * a,
                     q.prev_y * b + q.y * a, q.prev_rotation * b + q.rotation * a, q.x_scale, q.y_scale, colour);
    }
}

// Keeps only this engine's burst particles, then appends the other engine's non-burst ones up to
// kCapacity. With null or this engine, it only strips non-burst particles.
void ktParticleEngine::copy_particles(ktParticleEngine* other)
{
    ktParticle* parts = particles_.get();
    uint32_t kept = 0;
    for(uint32_t i = 0; i < count_; ++i)
        if(parts[i].burst) parts[kept++] = parts[i];
    count_ = kept;
    if(!other || other == this) return;
    for(uint32_t i = 0; i < other->count_ && count_ < kCapacity; ++i)
        if(!other->particles_[i].burst) parts[count_++] = other->particles_[i];
}
