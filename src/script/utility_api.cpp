// Script bindings of the general helper functions. None of these names is
// taken by the math add-on (it has no round, min, max or lerp).

#include <string>

#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/utility_functions.h"

namespace {

// A function pointer cannot carry compress_string's default level, so the one-argument script
// overload needs this one-argument wrapper.
std::string compress_default(const std::string& input) { return compress_string(input); }

} // namespace

// The declarations name string, vec2, vec3, kt_rectangle and camera, so those types must be
// registered with the engine before this runs.
void register_utility_api(asIScriptEngine* engine)
{
    register_global(engine, "int string_to_int(const string &in)", asFUNCTION(string_to_int));
    register_global(engine, "float string_to_float(const string &in)", asFUNCTION(string_to_float));
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    register_global(engine, "float round(float)", asFUNCTION(round_half_away));
    register_global(engine, "float min(float, float)", asFUNCTION(float_min));
    register_global(engine, "float max(float, float)", asFUNCTION(float_max));
    register_global(engine, "uint blend_colours(uint, uint, float)", asFUNCTION(blend_colours));

    // interpolate is overloaded, so asFUNCTIONPR names the exact C++ parameter list for each
    // script lerp; the script compiler then picks an overload by argument types.
    register_global(engine, "float lerp(float, float, float)", asFUNCTIONPR(interpolate, (float, float, float), float));
    register_global(engine, "vec2 lerp(const vec2 &in, const vec2 &in, float)",
                    asFUNCTIONPR(interpolate, (const vec2&, const vec2&, float), vec2));
    register_global(engine, "vec3 lerp(const vec3 &in, const vec3 &in, float)",
                    asFUNCTIONPR(interpolate, (const vec3&, const vec3&, float), vec3));
    register_global(engine, "kt_rectangle lerp(const kt_rectangle &in, const kt_rectangle &in, float)",
                    asFUNCTIONPR(interpolate, (const kt_rectangle&, const kt_rectangle&, float), kt_rectangle));
    // The camera overload turns the rotation the shortest way round and blends the other fields
    // plainly.
    register_global(engine, "camera lerp(const camera &in, const camera &in, float)",
                    asFUNCTIONPR(interpolate, (const camera&, const camera&, float), camera));

    register_global(engine, "uint hex_to_int(const string &in)", asFUNCTION(hex_to_int));
    register_global(engine, "string int_to_hex(uint)", asFUNCTION(int_to_hex));
    register_global(engine, "float point_distance(float, float, float, float)", asFUNCTION(point_distance));
    register_global(engine, "float point_angle(float, float, float, float)", asFUNCTION(point_angle));
    register_global(engine, "float lengthdir_x(float, float)", asFUNCTION(lengthdir_x));
    register_global(engine, "float lengthdir_y(float, float)", asFUNCTION(lengthdir_y));

    // Both compress overloads share one script name; the second passes its int straight to zlib as
    // the level, with -1 meaning zlib's default.
    register_global(engine, "string compress(const string &in)", asFUNCTION(compress_default));
    register_global(engine, "string compress(const string &in, int)", asFUNCTION(compress_string));
    register_global(engine, "string uncompress(const string &in)", asFUNCTION(uncompress_string));
    register_global(engine, "string sha2(const string &in)", asFUNCTION(sha2_hex));
    // write_float gives 4 bytes and read_float reads exactly 4 back, so the pair round-trips a
    // float's bits, NaN payloads included.
    register_global(engine, "string write_float(float)", asFUNCTION(write_float));
    register_global(engine, "float read_float(const string &in)", asFUNCTION(read_float));
}
