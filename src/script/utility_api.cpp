// Script bindings of the general helper functions. None of these names is
// taken by the math add-on (it has no round, min, max or lerp).

#include <string>

#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/utility_functions.h"

namespace {

void global(asIScriptEngine* engine, const char* decl, const asSFuncPtr& function)
{
    check_registration(engine->RegisterGlobalFunction(decl, function, asCALL_CDECL), decl);
}

std::string compress_default(const std::string& input)
{
    return compress_string(input);
}

} // namespace

void register_utility_api(asIScriptEngine* engine)
{
    global(engine, "int string_to_int(const string &in)", asFUNCTION(string_to_int));
    global(engine, "float string_to_float(const string &in)", asFUNCTION(string_to_float));
    global(engine, "float round(float)", asFUNCTION(round_half_away));
    global(engine, "float min(float, float)", asFUNCTION(float_min));
    global(engine, "float max(float, float)", asFUNCTION(float_max));
    global(engine, "uint blend_colours(uint, uint, float)", asFUNCTION(blend_colours));

    global(engine, "float lerp(float, float, float)", asFUNCTIONPR(interpolate, (float, float, float), float));
    global(engine, "vec2 lerp(const vec2 &in, const vec2 &in, float)",
           asFUNCTIONPR(interpolate, (const vec2&, const vec2&, float), vec2));
    global(engine, "vec3 lerp(const vec3 &in, const vec3 &in, float)",
           asFUNCTIONPR(interpolate, (const vec3&, const vec3&, float), vec3));
    global(engine, "kt_rectangle lerp(const kt_rectangle &in, const kt_rectangle &in, float)",
           asFUNCTIONPR(interpolate, (const kt_rectangle&, const kt_rectangle&, float), kt_rectangle));
    global(engine, "camera lerp(const camera &in, const camera &in, float)",
           asFUNCTIONPR(interpolate, (const camera&, const camera&, float), camera));

    global(engine, "uint hex_to_int(const string &in)", asFUNCTION(hex_to_int));
    global(engine, "string int_to_hex(uint)", asFUNCTION(int_to_hex));
    global(engine, "float point_distance(float, float, float, float)", asFUNCTION(point_distance));
    global(engine, "float point_angle(float, float, float, float)", asFUNCTION(point_angle));
    global(engine, "float lengthdir_x(float, float)", asFUNCTION(lengthdir_x));
    global(engine, "float lengthdir_y(float, float)", asFUNCTION(lengthdir_y));

    global(engine, "string compress(const string &in)", asFUNCTION(compress_default));
    global(engine, "string compress(const string &in, int)", asFUNCTION(compress_string));
    global(engine, "string uncompress(const string &in)", asFUNCTION(uncompress_string));
    global(engine, "string sha2(const string &in)", asFUNCTION(sha2_hex));
    global(engine, "string write_float(float)", asFUNCTION(write_float));
    global(engine, "float read_float(const string &in)", asFUNCTION(read_float));
}
