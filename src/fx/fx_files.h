#pragma once
// File helpers of the particle and wind data: whole-file reads and writes
// that go through a synced temporary file renamed over the target, and the
// 16.16 packed floats of the data files.

#include "persist/bit_stream.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kParticleDataPath = "content/data/particle_info";
inline constexpr const char* kEmitterDataPath = "content/data/emitter_info";
inline constexpr const char* kWindDataPath = "content/data/wind_data";

// False when the file cannot be opened or read (or is beyond 64 MiB).
bool kt_fx_read_file(const std::string& path, std::vector<uint8_t>& out);
bool kt_fx_write_file(const std::string& path, const uint8_t* bytes, size_t size);

// 16 integer bits (sign included) and 16 fraction bits. The fraction is
// rounded to the nearest step rather than truncated, so a value such as 1/3
// comes back within half a step; readers decode both alike.
void kt_fx_write_packed(BitStream& s, float value);
inline float kt_fx_read_packed(BitStream& s) { return s.read_packed_float(16, 16); }

// The six magic characters as plain bytes; the reader checks there are six.
void kt_fx_write_magic(BitStream& s, const char* magic);
bool kt_fx_read_magic(BitStream& s, const char* magic);

// Bits left to read.
inline uint64_t kt_fx_bits_left(const BitStream& s)
{
    const uint64_t total = uint64_t(s.capacity()) * 8;
    return s.position() >= total ? 0 : total - s.position();
}
