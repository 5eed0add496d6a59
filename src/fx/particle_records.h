#pragma once
// The records of the particle type file ("MW_PRT") and the global emitter
// file ("MW_EMT") as plain data, and their bytes. The readers check every
// count against the bytes left and parse everything before they return, so
// a refused file hands back nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t kParticleFileVersion = 11112;
inline constexpr uint16_t kEmitterFileVersion = 1;

// The properties of a type in storage order. A value and its `_add`
// partner make a random range [value, value + add).
struct ktParticleTypeData {
    float life = 0, life_add = 0;
    float frame = 0, frame_add = 0;
    float frame_speed = 0, frame_speed_add = 0;
    bool loop_animation = false;
    float rotation = 0, rotation_add = 0;
    float rotation_speed = 0, rotation_speed_add = 0;
    float scale = 0, scale_add = 0;
    float x_scale = 0, x_scale_add = 0, y_scale = 0, y_scale_add = 0;
    float x_scale_end = 0, x_scale_end_add = 0, y_scale_end = 0, y_scale_end_add = 0; // kept for scripts
    float x_friction = 0, y_friction = 0;
    float wind_scale = 0, wind_scale_add = 0;
    float gravity = 0, gravity_direction = 0;
    bool flip_x = false, flip_y = false;
    bool collision_tile = false;                                        // kept for scripts
    uint32_t tile_emitter = 0, hitable_emitter = 0, hitbox_emitter = 0; // kept for scripts
};

struct ktParticleTypeRecord {
    uint32_t id = 0;
    ktParticleTypeData data;
    std::vector<std::string> sprites; // names
};

struct ktEmitterEntryRecord {
    uint32_t type = 0;
    // density, density_add, direction, direction_add, speed, speed_add
    float values[6] = {};
};

struct ktEmitterRecord {
    std::string name;
    uint32_t id = 0;
    bool burst = false;
    std::vector<ktEmitterEntryRecord> entries;
};

std::vector<uint8_t> kt_particle_records_bytes(const std::vector<ktParticleTypeRecord>& types);
std::vector<uint8_t> kt_emitter_records_bytes(const std::vector<ktEmitterRecord>& emitters);
// Both log the reason ("Particle data invalid!\n", "... out of date!.\n",
// the same for emitter data) and return false for a file they refuse.
bool kt_parse_particle_records(const uint8_t* bytes, size_t size, std::vector<ktParticleTypeRecord>& out);
bool kt_parse_emitter_records(const uint8_t* bytes, size_t size, std::vector<ktEmitterRecord>& out);
