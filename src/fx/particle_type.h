#pragma once
// Particle types (kt_particle_type) and global emitters, the recipes
// emitters follow (kt_global_emitter). Both belong to one particle engine,
// which stores them in the "MW_PRT" and "MW_EMT" files (fx/particle_files.h).

#include "core/ref_counted.h"
#include "fx/particle_records.h"

#include <cstdint>
#include <string>
#include <vector>

class ktParticleEngine;

class ktParticleType : public ktRefCounted {
public:
    ktParticleType(uint32_t id, ktParticleEngine* engine) : id(id), engine(engine) {}

    uint32_t id;
    // Not counted: the engine clears it when it goes.
    ktParticleEngine* engine;
    ktParticleTypeData data;
    std::vector<uint32_t> sprites; // global sprite ids

    // Script interface.
    void add_sprite(const std::string& name);
    void remove_sprite_at(uint32_t i);
    uint32_t get_sprite_count() const { return uint32_t(sprites.size()); }
    std::string get_sprite_name_at(uint32_t i) const;
};

// One entry of a global emitter: a particle type and how it is launched.
struct ktEmitterEntry {
    ktParticleType* type = nullptr; // counted
    float density = 10.0f;
    float density_add = 0.0001f;
    float direction = 0.0f;
    float direction_add = 0.0f;
    float speed = 5.0f;
    float speed_add = 5.0f;
};

class ktParticleEmitterPrototype : public ktRefCounted {
public:
    ktParticleEmitterPrototype(uint32_t id, std::string name) : id(id), name(std::move(name)) {}
    ~ktParticleEmitterPrototype() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    uint32_t id;
    std::string name;
    bool burst = false;
    bool spark = false;     // spawns play the spark sound
    std::string sound_name; // not stored in the file
    std::vector<ktEmitterEntry> entries;

    // Appends an entry with the defaults (takes a reference to the type).
    void add_entry(ktParticleType* type);

    // Script interface. Bad entry indices raise a script exception.
    void add_particle_type(ktParticleType* type);
    void remove_at(uint32_t i);
    uint32_t get_id() const { return id; }
    std::string get_name() const { return name; }
    bool get_burst() const { return burst; }
    void set_burst(bool b) { burst = b; }
    uint32_t get_emitter_count() const { return uint32_t(entries.size()); }
    ktParticleType* get_particle_type_at(uint32_t i) const; // new reference or null
    float get_density(uint32_t i) const;
    float get_density_add(uint32_t i) const;
    float get_direction(uint32_t i) const;
    float get_direction_add(uint32_t i) const;
    float get_speed(uint32_t i) const;
    float get_speed_add(uint32_t i) const;
    void set_density(uint32_t i, float v);
    void set_density_add(uint32_t i, float v);
    void set_direction(uint32_t i, float v);
    void set_direction_add(uint32_t i, float v);
    void set_speed(uint32_t i, float v);
    void set_speed_add(uint32_t i, float v);

private:
    ktEmitterEntry* entry(uint32_t i);
    const ktEmitterEntry* entry(uint32_t i) const;
};
