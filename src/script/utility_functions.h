#pragma once
// The general-purpose helpers scripts call as global functions: number and
// text conversion, interpolation, angles, compression, hashing, float bytes
// and calendar time. Plain C++ so engine code and tests can use them too.

#include <cstdint>
#include <string>

#include "core/value_types.h"

// Decimal integer at the start of the text (leading white space and a sign
// allowed); 0 when there is none. Values beyond 32 bits saturate.
int32_t string_to_int(const std::string& text);
// What a standard stream extraction into a float reads; 0 when nothing.
float string_to_float(const std::string& text);

// Rounds halves away from zero (floor(x + 0.5) / ceil(x - 0.5)).
float round_half_away(float x);
// The smaller / larger; when the comparison fails (a NaN) the second argument.
float float_min(float a, float b);
float float_max(float a, float b);

// Per 8-bit channel of two ARGB colours: truncate(a * (1 - t) + b * t).
uint32_t blend_colours(uint32_t a, uint32_t b, float t);

// a * (1 - t) + b * t, component-wise for the value types. Not named lerp:
// the C++ library's std::lerp is visible globally and computes differently.
float interpolate(float a, float b, float t);
vec2 interpolate(const vec2& a, const vec2& b, float t);
vec3 interpolate(const vec3& a, const vec3& b, float t);
kt_rectangle interpolate(const kt_rectangle& a, const kt_rectangle& b, float t);
// Cameras turn the shortest way round (see interpolate_rotation).
camera interpolate(const camera& a, const camera& b, float t);
// Angles in degrees: plain interpolation when less than half a turn apart,
// otherwise through the wrap at 360, with the result brought into [0, 360).
float interpolate_rotation(float a, float b, float t);

// Up to the last eight characters as hex digits; other characters count 0.
uint32_t hex_to_int(const std::string& text);
// Exactly eight lower-case hex digits.
std::string int_to_hex(uint32_t value);

float point_distance(float x1, float y1, float x2, float y2);
// Degrees, 0 pointing up (negative y) and 90 to the right.
float point_angle(float x1, float y1, float x2, float y2);
float lengthdir_x(float length, float direction_degrees);
float lengthdir_y(float length, float direction_degrees);

// 4-byte big-endian length of the input, then its zlib stream at the level
// (-1 = zlib's default). Empty on a zlib error such as a bad level.
std::string compress_string(const std::string& input, int level = -1);
// The inverse; empty for anything that is not a whole, matching stream.
// The length field is untrusted: output grows only as inflation produces it.
std::string uncompress_string(const std::string& input);

// SHA-256 digest as 64 lower-case hex characters.
std::string sha2_hex(const std::string& input);

// The float's 4 IEEE-754 bytes, least significant first, and back; any
// text of another length reads as 0.
std::string write_float(float value);
float read_float(const std::string& bytes);

// Seconds since 1970-01-01 UTC, truncated to 32 bits.
int32_t timestamp_now();
// Broken-down local / UTC time of the given seconds; 0 means now.
timedate local_timedate(int32_t seconds);
timedate utc_timedate(int32_t seconds);
