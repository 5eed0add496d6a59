#pragma once
// ktParticleEngine (script type kt_particle_engine): the sprite particles of
// one world. Emitters (kt_particle_emitter) follow global emitter recipes and
// spawn particles each update; particles move under velocity, gravity,
// friction and the wind of a ktFluid, animate and die, and are drawn every
// frame between their last two positions. One random generator per engine:
// the same start state and inputs give the same particles.

#include "core/ref_counted.h"
#include "core/value_types.h"
#include "fx/particle_random.h"
#include "fx/particle_sprites.h"
#include "fx/particle_type.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ktFluid;
class ktParticleEngine;
class ktRenderScene;

// Engine objects made on the engine's own behalf (not by a script factory)
// are announced here; the script bindings hand them to the collector.
enum ktFxObjectKind {
    kt_fx_emitter,
    kt_fx_prototype
};
extern void (*kt_fx_created)(ktRefCounted* object, ktFxObjectKind kind);

// One live particle: a plain record, kept in one array.
struct ktParticle {
    float x, y;
    float prev_x, prev_y;
    float rotation, prev_rotation;
    float vx, vy;
    float rotation_speed;
    float x_scale, y_scale;
    float gx, gy;
    float x_friction, y_friction;
    float wind_scale;
    float life;
    float frame;
    float frame_speed;
    uint32_t frames; // per palette of its sprite
    uint32_t sprite;
    uint32_t layer, sub_layer;
    bool loop;
    bool burst;
};

class ktParticleEmitter : public ktRefCounted {
public:
    ktParticleEmitter(ktParticleEngine* engine, ktParticleEmitterPrototype* prototype);
    ~ktParticleEmitter() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    ktParticleEngine* engine;              // not counted; cleared when the engine goes
    ktParticleEmitterPrototype* prototype; // counted
    std::vector<float> accumulators;       // one per prototype entry
    float x = 0, y = 0, start_x = 0, start_y = 0;
    float rotation = 0;
    float width = 0, height = 0, area = 0;
    bool flip = false;
    uint32_t layer = 0, sub_layer = 0;
    float linger = 1.0f;
    bool finished = false;

    // Script interface.
    void set_layer(uint32_t l, uint32_t s)
    {
        layer = l;
        sub_layer = s;
    }
    void set_position(float px, float py)
    {
        x = px;
        y = py;
    }
    void set_rotation(float r) { rotation = r; }
    void set_size(float w, float h)
    {
        width = w;
        height = h;
        area = w * h;
    }
    ktParticleEmitterPrototype* get_global_emitter() const; // new reference
    bool get_dead() const { return finished; }
    void set_dead(bool d) { finished = d; }
    float get_x() const { return x; }
    float get_y() const { return y; }
    float get_rotation() const { return rotation; }
    float get_width() const { return width; }
    float get_height() const { return height; }
    float get_start_x() const { return start_x; }
    float get_start_y() const { return start_y; }
};

class ktParticleEngine : public ktRefCounted {
public:
    static constexpr uint32_t kCapacity = 32768;
    static constexpr uint32_t kSpawnLimit = 32767;

    // Takes references to the render scene, audio scene and fluid (each may
    // be null). Creates particle type 0.
    ktParticleEngine(ktRenderScene* render_scene, ktRefCounted* audio_scene, ktFluid* fluid,
                     const std::string& sprite_buffer);
    ~ktParticleEngine() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    ktParticleSprites& sprites() const { return *sprites_; }
    void set_sprites(std::shared_ptr<ktParticleSprites> sprites);
    ktParticleRandom& random() { return random_; }
    const std::string& sprite_buffer() const { return sprite_buffer_; }
    ktRenderScene* render_scene() const { return render_scene_; }
    ktFluid* fluid() const { return fluid_; }
    bool wind_enabled() const { return wind_enabled_; }
    float spark_cooldown() const { return spark_cooldown_; }
    float step() const { return step_; }

    uint32_t particle_count() const { return count_; }
    const ktParticle& particle(uint32_t i) const { return particles_[i]; }
    ktParticle* particles() { return particles_.get(); }
    const std::vector<ktParticleEmitter*>& emitters() const { return emitters_; }
    const std::map<uint32_t, ktParticleType*>& types() const { return types_; }
    const std::map<uint32_t, ktParticleEmitterPrototype*>& prototypes() const { return prototypes_; }
    uint32_t next_type_id() const { return next_type_id_; }
    uint32_t next_prototype_id() const { return next_prototype_id_; }

    // Creates an emitter and keeps it in the live list; returns it without a
    // reference of the caller's own.
    ktParticleEmitter* make_emitter(float x, float y, float width, float height, uint32_t layer, uint32_t sub_layer,
                                    int32_t prototype_id);
    // Emitter prototypes by name or id, created when missing; no new reference.
    ktParticleEmitterPrototype* prototype_by_name(const std::string& name);
    ktParticleEmitterPrototype* prototype_by_id(uint32_t id);
    // A new prototype with the given id, registered by id and name.
    ktParticleEmitterPrototype* make_prototype(const std::string& name, uint32_t id);
    ktParticleType* make_type(uint32_t id);

    // Script interface (methods returning handles return new references).
    void update(float t, const vec2& centre, float radius, bool burst_only);
    void draw(float a);
    void purge() { count_ = 0; }
    void enable_wind(bool on) { wind_enabled_ = on; }
    void add_sprite_set(ktRefCounted* cache, const std::string& set_name);
    ktParticleEmitter* add_emitter(float x, float y, float width, float height, uint32_t layer, uint32_t sub_layer,
                                   int32_t prototype_id);
    ktParticleEmitterPrototype* add_global_emitter(const std::string& name);
    ktParticleEmitterPrototype* add_global_emitter_id(const std::string& name, uint32_t id);
    ktParticleEmitterPrototype* get_global_emitter_name(const std::string& name);
    ktParticleEmitterPrototype* get_global_emitter_id(uint32_t id);
    ktParticleType* add_particle_type();
    ktParticleType* add_particle_type_id(uint32_t id);
    ktParticleType* get_particle_type(uint32_t id) const;
    uint32_t get_type_count() const { return uint32_t(types_.size()); }
    uint32_t get_global_count() const { return uint32_t(prototypes_.size()); }
    uint32_t get_emitter_count() const { return uint32_t(emitters_.size()); }
    ktParticleEmitterPrototype* get_global_at(uint32_t i) const;
    ktParticleType* get_particle_type_at(uint32_t i) const;
    ktParticleEmitter* get_emitter_at(uint32_t i) const; // null past the end
    void save_emitters();
    void load_emitters();
    void save_particles();
    void load_particles();
    void set_render_scene(ktRenderScene* scene);
    void copy_particles(ktParticleEngine* other);

    // The loaders' second halves (fx/particle_files.cpp) set the next ids.
    void set_next_type_id(uint32_t id) { next_type_id_ = id; }
    void set_next_prototype_id(uint32_t id) { next_prototype_id_ = id; }

private:
    // The object serializer keeps and restores the engine's tables.
    friend struct ktParticleEngineSerial;

    // One emitter's update; true when it is dead.
    bool update_emitter(ktParticleEmitter& e, float t, const vec2& centre, float radius);
    void spawn(ktParticleEmitter& e, const ktEmitterEntry& entry);
    void spark_sound(const ktParticleEmitterPrototype& prototype, float x, float y);
    void apply_wind();

    ktRenderScene* render_scene_ = nullptr;
    ktRefCounted* audio_scene_ = nullptr;
    ktFluid* fluid_ = nullptr;
    std::string sprite_buffer_;
    std::shared_ptr<ktParticleSprites> sprites_;
    std::map<uint32_t, ktParticleType*> types_;
    uint32_t next_type_id_ = 1;
    std::map<uint32_t, ktParticleEmitterPrototype*> prototypes_;
    std::map<std::string, ktParticleEmitterPrototype*> prototypes_by_name_;
    uint32_t next_prototype_id_ = 1;
    std::vector<ktParticleEmitter*> emitters_;
    std::unique_ptr<ktParticle[]> particles_;
    uint32_t count_ = 0;
    ktParticleRandom random_;
    float step_ = 0.0f;
    float spark_cooldown_ = 0.0f;
    uint32_t last_spark_ = 0;
    // A fluid given to the engine blows its particles unless scripts say no.
    bool wind_enabled_ = true;
};
