/*
 * Implements the script helpers in plain C++ over the standard library and zlib. Conversions
 * default instead of failing: text without a number reads as 0, overflowing integers saturate, and
 * unreadable compressed data gives an empty string. Every value type is interpolated from the one
 * float blend a * (1 - t) + b * t, with rotations brought into range by wrap_degrees. Compression
 * puts a length header before the zlib stream, and decompression checks that header against what
 * it actually inflates.
 */
#include "script/utility_functions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>

#include <zlib.h>

#include "core/sha256.h"

namespace {

constexpr float kRadToDeg = 57.295784f;
constexpr float kDegToRad = 0.017453292f;

// Truncation toward zero kept to the low 8 bits, defined for any float.
uint32_t truncate_channel(float v)
{
    // NaN, infinities and anything too large for int64 give 0. A negative channel keeps the low
    // byte of its two's-complement value, so -1 gives 255.
    if(!(std::fabs(v) < 9.2e18f)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v)) & 0xFFu;
}

// Maps into [0, 360) by adding the whole turns that ceil(-v / 360) counts: 370 gives 10 and -10
// gives 350.
float wrap_degrees(float v) { return v + 360.0f * std::ceil(-v / 360.0f); }

int hex_digit(char c)
{
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Because other characters count as 0, hex_to_int reads "0x1F" as 0x1F and "#FF00FF" as
    // 0xFF00FF.
    return 0;
}

timedate from_tm(const std::tm& t)
{
    // The std::tm fields pass through unchanged: the year counts from 1900, the month runs 0 to 11
    // and yday counts from 0.
    return {t.tm_sec, t.tm_min, t.tm_hour, t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
}

std::time_t time_or_now(int32_t seconds)
{
    // An argument of 0 cannot ask for the epoch itself; it always means the current time.
    return seconds == 0 ? std::time(nullptr) : static_cast<std::time_t>(seconds);
}

} // namespace

int32_t string_to_int(const std::string& text)
{
    size_t i = 0;
    while(i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if(i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate toward the sign so INT32_MIN is reachable; saturate beyond.
    int64_t value = 0;
    for(; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (text[i] - '0');
        // Capping at 2^31 keeps the int64 from overflowing on long runs of digits: "-2147483648"
        // gives INT32_MIN and "99999999999" gives INT32_MAX.
        if(value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            value = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    }
    if(negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

float string_to_float(const std::string& text)
{
    std::istringstream in(text);
    float value = 0.0f;
    in >> value; // sets 0 itself when nothing can be read
    return value;
}

float round_half_away(float x) { return x >= 0.0f ? std::floor(x + 0.5f) : std::ceil(x - 0.5f); }

float float_min(float a, float b) { return a < b ? a : b; }

float float_max(float a, float b) { return a > b ? a : b; }

uint32_t blend_colours(uint32_t a, uint32_t b, float t)
{
    uint32_t result = 0;
    for(int shift = 0; shift < 32; shift += 8)
    {
        // Each of the four bytes is blended on its own: halfway between 0x00 and 0xFF gives 127.5,
        // which truncates to 0x7F. t outside 0 to 1 is not clamped.
        float ca = static_cast<float>((a >> shift) & 0xFFu);
        float cb = static_cast<float>((b >> shift) & 0xFFu);
        result |= truncate_channel(ca * (1.0f - t) + cb * t) << shift;
    }
    return result;
}

float interpolate(float a, float b, float t) { return a * (1.0f - t) + b * t; }

vec2 interpolate(const vec2& a, const vec2& b, float t) { return {interpolate(a.x, b.x, t), interpolate(a.y, b.y, t)}; }

vec3 interpolate(const vec3& a, const vec3& b, float t)
{
    return {interpolate(a.x, b.x, t), interpolate(a.y, b.y, t), interpolate(a.z, b.z, t)};
}

kt_rectangle interpolate(const kt_rectangle& a, const kt_rectangle& b, float t)
{
    return {interpolate(a.top, b.top, t), interpolate(a.left, b.left, t), interpolate(a.bottom, b.bottom, t),
            interpolate(a.right, b.right, t)};
}

camera interpolate(const camera& a, const camera& b, float t)
{
    camera c;
    c.x = interpolate(a.x, b.x, t);
    c.y = interpolate(a.y, b.y, t);
    c.zoom = interpolate(a.zoom, b.zoom, t);
    c.rotation = interpolate_rotation(a.rotation, b.rotation, t);
    c.scale_x = interpolate(a.scale_x, b.scale_x, t);
    c.scale_y = interpolate(a.scale_y, b.scale_y, t);
    return c;
}

float interpolate_rotation(float a, float b, float t)
{
    // Angles less than half a turn apart interpolate as given, without wrapping, so 370 to 380
    // yields values around 375, not 15.
    if(std::fabs(a - b) < 180.0f) return interpolate(a, b, t);
    a = wrap_degrees(a);
    b = wrap_degrees(b);
    if(std::fabs(a - b) < 180.0f) return interpolate(a, b, t);
    // Still more than half a turn apart: go through 360 instead of 180.
    if(a < b)
        a += 360.0f;
    else
        b += 360.0f;
    // Example: 350 and 10 are unchanged by wrapping and still 340 apart, so b becomes 370; t = 0.5
    // gives 360, which wraps to 0.
    return wrap_degrees(interpolate(a, b, t));
}

uint32_t hex_to_int(const std::string& text)
{
    uint32_t value = 0;
    // Only the last eight characters count, so longer text drops its leading digits: "123456789"
    // gives 0x23456789.
    size_t start = text.size() > 8 ? text.size() - 8 : 0;
    for(size_t i = start; i < text.size(); ++i) value = (value << 4) | static_cast<uint32_t>(hex_digit(text[i]));
    return value;
}

std::string int_to_hex(uint32_t value)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text(8, '0');
    for(int i = 7; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
    return text;
}

float point_distance(float x1, float y1, float x2, float y2)
{
    float dx = x2 - x1;
    float dy = y2 - y1;
    return std::sqrt(dy * dy + dx * dx);
}

// atan2(dx, -dy) measures clockwise from up: a point to the right gives 90, one below gives 180
// and one to the left gives -90, so results lie in (-180, 180].
float point_angle(float x1, float y1, float x2, float y2) { return std::atan2(x2 - x1, y1 - y2) * kRadToDeg; }

float lengthdir_x(float length, float direction_degrees) { return length * std::sin(direction_degrees * kDegToRad); }

// The inverse of point_angle: direction 0 gives (0, -length) and 90 gives (length, 0), up to float
// rounding.
float lengthdir_y(float length, float direction_degrees) { return -(length * std::cos(direction_degrees * kDegToRad)); }

std::string compress_string(const std::string& input, int level)
{
    z_stream stream{};
    // Window bits of 15 select the zlib wrapper with its checksum, which inflateInit in
    // uncompress_string expects.
    if(deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // The historic room of input + 0.1% + 12; zlib's own bound where larger,
    // so incompressible input can never fail for lack of space.
    uLong room = static_cast<uLong>(std::ceil(static_cast<double>(input.size()) * 1.001)) + 12;
    room = std::max(room, deflateBound(&stream, static_cast<uLong>(input.size())));

    std::string output(4 + room, '\0');
    uint32_t n = static_cast<uint32_t>(input.size());
    // The length is stored big-endian: a 300-byte input writes 00 00 01 2C.
    for(int i = 0; i < 4; ++i) output[i] = static_cast<char>(n >> (24 - 8 * i));

    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(output.data() + 4);
    stream.avail_out = static_cast<uInt>(room);
    // A single Z_FINISH call must complete the whole stream in the room given; any result short of
    // Z_STREAM_END returns empty.
    int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if(result != Z_STREAM_END) return {};
    output.resize(4 + stream.total_out);
    return output;
}

std::string uncompress_string(const std::string& input)
{
    // Input shorter than the 4-byte header gives empty. Exactly 4 bytes leaves inflate no input,
    // so it fails below.
    if(input.size() <= 3) return {};
    uint32_t claimed = 0;
    for(int i = 0; i < 4; ++i) claimed = (claimed << 8) | static_cast<unsigned char>(input[i]);

    z_stream stream{};
    if(inflateInit(&stream) != Z_OK) return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + 4));
    stream.avail_in = static_cast<uInt>(input.size() - 4);

    // Grow by chunks and stop as soon as the stream claims more than the
    // header did, so a forged length costs nothing.
    std::string output;
    unsigned char chunk[16384];
    int result = Z_OK;
    while(result == Z_OK)
    {
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        result = inflate(&stream, Z_NO_FLUSH);
        size_t produced = sizeof(chunk) - stream.avail_out;
        // The check comes before appending, so the output never grows past the header's length.
        if(output.size() + produced > claimed)
        {
            result = Z_DATA_ERROR;
            break;
        }
        output.append(reinterpret_cast<char*>(chunk), produced);
        if(result == Z_OK && produced == 0 && stream.avail_in == 0) break; // input ran out before the end of the stream
    }
    inflateEnd(&stream);
    // A valid compressed empty string also decodes to empty, which cannot be told apart from a
    // failure.
    if(result != Z_STREAM_END || output.size() != claimed) return {};
    return output;
}

std::string sha2_hex(const std::string& input) { return sha256_hex(input); }

std::string write_float(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    std::string bytes(4, '\0');
    // The bytes are written low first by shifting, not by memcpy, so the text is the same on any
    // host byte order: 1.0f gives 00 00 80 3F.
    for(int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
    return bytes;
}

float read_float(const std::string& bytes)
{
    if(bytes.size() != 4) return 0.0f;
    uint32_t bits = 0;
    // Rebuilds the bits starting from the last byte, the reverse of write_float's order.
    for(int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

int32_t timestamp_now() { return static_cast<int32_t>(std::time(nullptr)); }

timedate local_timedate(int32_t seconds)
{
    std::time_t t = time_or_now(seconds);
    std::tm parts{};
    // A time the C library cannot break down gives an all-zero timedate.
    if(!localtime_r(&t, &parts)) return {};
    return from_tm(parts);
}

timedate utc_timedate(int32_t seconds)
{
    std::time_t t = time_or_now(seconds);
    std::tm parts{};
    if(!gmtime_r(&t, &parts)) return {};
    return from_tm(parts);
}
