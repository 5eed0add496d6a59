#pragma once
// The particle type file ("MW_PRT", content/data/particle_info) and the
// global emitter file ("MW_EMT", content/data/emitter_info). Readers parse
// everything before they change a table, so a refused or damaged file leaves
// the engine as it was.

#include <cstddef>
#include <cstdint>
#include <vector>

class ktParticleEngine;

std::vector<uint8_t> kt_particle_file_bytes(const ktParticleEngine& engine);
std::vector<uint8_t> kt_emitter_file_bytes(const ktParticleEngine& engine);
// Both log the reason and return false for a file they refuse.
bool kt_read_particle_file(ktParticleEngine& engine, const uint8_t* bytes, size_t size);
bool kt_read_emitter_file(ktParticleEngine& engine, const uint8_t* bytes, size_t size);
