/*
 * Checks the script utility functions against fixed tables of inputs and expected results: clamped
 * text-to-number parsing, rounding, NaN-aware min and max, colour, value and angle interpolation,
 * hex text, point geometry, compression behind a four-byte length header, SHA-256 digests, raw
 * float bytes and calendar fields. Most tests loop over a local Case array and stream the input
 * into each failure message, so a failing row can be identified. The two bit helpers let float
 * results be compared exactly, including NaN payloads and signed zeros. The death test runs the
 * hostile-length case in a child process under an address-space limit.
 */
#include "script/utility_functions.h"

#include "core/sha256.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
#include <string>

namespace {

// memcpy copies the exact bit pattern without breaking aliasing rules. EXPECT_EQ on the bits then
// catches a changed NaN payload or a lost zero sign, which float == cannot see because NaN never
// compares equal and -0 equals +0.
uint32_t float_bits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// Inverse of float_bits; it builds floats that literals cannot express, such as NaNs with a chosen
// payload.
float bits_float(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

TEST(UtilityFunctionsTest, StringToInt)
{
    struct Case {
        const char* text;
        int32_t value;
    };
    // Leading whitespace and a sign are accepted and parsing stops at the first non-digit: "
    // -17abc" gives -17 and "3.9" gives 3. A sign followed by a space ("- 5") yields 0.
    // Out-of-range text clamps to the int32 limits instead of wrapping.
    const Case cases[] = {
        {"42", 42},
        {"  -17abc", -17},
        {"+5", 5},
        {"\t\n 8", 8},
        {"3.9", 3},
        {"12 34", 12},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"99999999999", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"-99999999999", std::numeric_limits<int32_t>::min()},
    };
    for(const Case& c : cases) EXPECT_EQ(string_to_int(c.text), c.value) << '"' << c.text << '"';
}

TEST(UtilityFunctionsTest, StringToFloat)
{
    struct Case {
        const char* text;
        float value;
    };
    // A lone "-" or empty text gives 0 rather than an error. Trailing garbage is ignored, as in "
    // -2.25x".
    const Case cases[] = {
        {"1.5", 1.5f}, {"  -2.25x", -2.25f}, {"1e3", 1000.0f}, {".5", 0.5f}, {"abc", 0.0f}, {"", 0.0f}, {"-", 0.0f},
    };
    for(const Case& c : cases) EXPECT_EQ(string_to_float(c.text), c.value) << '"' << c.text << '"';
}

TEST(UtilityFunctionsTest, RoundHalvesAwayFromZero)
{
    // Halves move away from zero in both directions, so 2.5 gives 3 and -2.5 gives -3. Other
    // values go to the nearest integer, so -7.6 gives -8.
    const float cases[][2] = {
        {2.5f, 3.0f},    {-2.5f, -3.0f}, {0.5f, 1.0f}, {-0.5f, -1.0f}, {2.49f, 2.0f},
        {-2.49f, -2.0f}, {0.0f, 0.0f},   {7.0f, 7.0f}, {-7.6f, -8.0f},
    };
    for(const auto& c : cases) EXPECT_EQ(round_half_away(c[0]), c[1]) << c[0];
}

TEST(UtilityFunctionsTest, MinAndMaxGiveTheSecondArgumentOnNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(float_min(1.0f, 2.0f), 1.0f);
    EXPECT_EQ(float_min(2.0f, 1.0f), 1.0f);
    EXPECT_EQ(float_max(1.0f, 2.0f), 2.0f);
    EXPECT_EQ(float_max(2.0f, 1.0f), 2.0f);
    // The four NaN rows are asymmetric. A result comes from the first argument only when the
    // comparison succeeds, and any comparison with NaN fails. So NaN first yields 3, and NaN
    // second is passed straight through.
    EXPECT_EQ(float_min(nan, 3.0f), 3.0f);
    EXPECT_EQ(float_max(nan, 3.0f), 3.0f);
    EXPECT_TRUE(std::isnan(float_min(3.0f, nan)));
    EXPECT_TRUE(std::isnan(float_max(3.0f, nan)));
}

TEST(UtilityFunctionsTest, BlendColoursPerChannel)
{
    struct Case {
        uint32_t a, b;
        float t;
        uint32_t result;
    };
    // Each 8-bit channel is blended on its own and the result truncated. 0xFF to 0x00 at 0.5 gives
    // 127.5, so 0x7F. 0 to 0xFF at 0.999 gives 254.7, so 0xFE. 0x10 to 0x50 at 0.25 gives 16 + 64
    // * 0.25 = 0x20.
    const Case cases[] = {
        {0xFF00FF00u, 0x00FF00FFu, 0.0f, 0xFF00FF00u},   {0xFF00FF00u, 0x00FF00FFu, 1.0f, 0x00FF00FFu},
        {0xFF00FF00u, 0x00FF00FFu, 0.5f, 0x7F7F7F7Fu}, // 127.5 truncates
        {0x00000000u, 0x000000FFu, 0.999f, 0x000000FEu}, {0x10203040u, 0x50607080u, 0.25f, 0x20304050u},
    };
    for(const Case& c : cases)
        EXPECT_EQ(blend_colours(c.a, c.b, c.t), c.result) << std::hex << c.a << " " << c.b << " " << c.t;
}

TEST(UtilityFunctionsTest, LinearInterpolation)
{
    EXPECT_EQ(interpolate(0.0f, 10.0f, 0.25f), 2.5f);
    // t is not clamped, so it extrapolates: 4 + (8 - 4) * 1.5 = 10.
    EXPECT_EQ(interpolate(4.0f, 8.0f, 1.5f), 10.0f);
    EXPECT_EQ(interpolate(vec2{0.0f, 10.0f}, vec2{10.0f, 20.0f}, 0.5f), (vec2{5.0f, 15.0f}));
    EXPECT_EQ(interpolate(vec3{0.0f, 0.0f, 2.0f}, vec3{4.0f, 8.0f, 4.0f}, 0.25f), (vec3{1.0f, 2.0f, 2.5f}));
    kt_rectangle r =
        interpolate(kt_rectangle{0.0f, 0.0f, 10.0f, 10.0f}, kt_rectangle{10.0f, 20.0f, 30.0f, 40.0f}, 0.5f);
    EXPECT_EQ(r.top, 5.0f);
    EXPECT_EQ(r.left, 10.0f);
    EXPECT_EQ(r.bottom, 20.0f);
    EXPECT_EQ(r.right, 25.0f);
}

TEST(UtilityFunctionsTest, RotationTakesTheShortWay)
{
    struct Case {
        float a, b, t, result;
    };
    // When the angles are more than half a turn apart, one end is shifted by 360 first. 350 to 10
    // at 0.25 becomes 350 to 370, giving 355. At 0.75 it gives 365, which wraps to 5. Close pairs
    // are interpolated as given, so -30 to 30 may give negative results.
    const Case cases[] = {
        {350.0f, 10.0f, 0.5f, 0.0f}, // through 360, not 180
        {10.0f, 350.0f, 0.5f, 0.0f},   {350.0f, 10.0f, 0.25f, 355.0f},
        {350.0f, 10.0f, 0.75f, 5.0f},                                   // past 360, wrapped
        {10.0f, 20.0f, 0.5f, 15.0f},                                    // close: plain
        {-30.0f, 30.0f, 0.5f, 0.0f},                                    // close and unwrapped: may stay negative
        {-40.0f, 10.0f, 0.2f, -30.0f}, {-170.0f, 170.0f, 0.5f, 180.0f}, // close once wrapped (190, 170)
        {720.0f, 10.0f, 0.5f, 5.0f},   {0.0f, 180.0f, 0.5f, 270.0f},    // exactly half a turn: through 360
    };
    for(const Case& c : cases)
        EXPECT_NEAR(interpolate_rotation(c.a, c.b, c.t), c.result, 1e-4) << c.a << " -> " << c.b << " at " << c.t;
}

TEST(UtilityFunctionsTest, CameraInterpolation)
{
    camera a{0.0f, 10.0f, 1.0f, 350.0f, 1.0f, -1.0f};
    camera b{10.0f, 30.0f, 3.0f, 10.0f, 2.0f, 1.0f};
    // Rotation takes the short way, so the midpoint of 350 and 10 is 0. Every other field is
    // linear: scale_y goes from -1 to 1, so its midpoint is 0.
    camera c = interpolate(a, b, 0.5f);
    EXPECT_EQ(c.x, 5.0f);
    EXPECT_EQ(c.y, 20.0f);
    EXPECT_EQ(c.zoom, 2.0f);
    EXPECT_NEAR(c.rotation, 0.0f, 1e-4);
    EXPECT_EQ(c.scale_x, 1.5f);
    EXPECT_EQ(c.scale_y, 0.0f);
}

TEST(UtilityFunctionsTest, HexText)
{
    // Output is always eight lowercase digits with leading zeros.
    EXPECT_EQ(int_to_hex(255), "000000ff");
    EXPECT_EQ(int_to_hex(0), "00000000");
    EXPECT_EQ(int_to_hex(0xDEADBEEFu), "deadbeef");

    struct Case {
        const char* text;
        uint32_t value;
    };
    // Only the last eight characters count. A character that is not a hex digit counts as a zero
    // digit in its place, so "1g" is 0x10 and "zz" is 0.
    const Case cases[] = {
        {"000000ff", 255},         {"ff", 255},  {"F000000ff", 255}, // ninth character from the right ignored
        {"DEADbeef", 0xDEADBEEFu}, {"1g", 0x10}, {"zz", 0},          {"", 0}, {"123456789abcdef0", 0x9ABCDEF0u},
    };
    for(const Case& c : cases) EXPECT_EQ(hex_to_int(c.text), c.value) << '"' << c.text << '"';

    // Round trip across the full unsigned range, including the sign bit.
    for(uint32_t v : {0u, 1u, 255u, 0x80000000u, 0xFFFFFFFFu, 0x01234567u}) EXPECT_EQ(hex_to_int(int_to_hex(v)), v);
}

TEST(UtilityFunctionsTest, PointsAndDirections)
{
    EXPECT_FLOAT_EQ(point_distance(0.0f, 0.0f, 3.0f, 4.0f), 5.0f);
    EXPECT_FLOAT_EQ(point_distance(1.0f, 1.0f, -2.0f, -3.0f), 5.0f);

    // Angles are degrees clockwise from straight up, with y growing downward: up is 0, right 90,
    // down 180 and left -90. lengthdir_x and lengthdir_y use the same convention.
    EXPECT_EQ(point_angle(0.0f, 0.0f, 0.0f, -1.0f), 0.0f); // up
    EXPECT_FLOAT_EQ(point_angle(0.0f, 0.0f, 1.0f, 0.0f), 90.0f);
    EXPECT_FLOAT_EQ(point_angle(0.0f, 0.0f, 0.0f, 1.0f), 180.0f);
    EXPECT_FLOAT_EQ(point_angle(5.0f, 5.0f, 4.0f, 5.0f), -90.0f);

    EXPECT_FLOAT_EQ(lengthdir_x(1.0f, 90.0f), 1.0f);
    EXPECT_FLOAT_EQ(lengthdir_y(1.0f, 0.0f), -1.0f);
    EXPECT_NEAR(lengthdir_x(2.0f, 0.0f), 0.0f, 1e-6);
    EXPECT_NEAR(lengthdir_y(2.0f, 180.0f), 2.0f, 1e-6);
}

std::string random_bytes(size_t n)
{
    // The fixed seed makes the incompressible input the same on every run.
    std::mt19937 rng(1234);
    std::string s(n, '\0');
    for(char& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(UtilityFunctionsTest, CompressRoundTrips)
{
    const std::string inputs[] = {
        "", "a", "hello, world", std::string(100000, 'x'), std::string("nul\0inside", 10), random_bytes(70000),
    };
    for(const std::string& input : inputs)
    {
        // The levels are zlib's: -1 is the default, 0 stores without compressing, and 1 and 9 are
        // the fastest and strongest.
        for(int level : {-1, 0, 1, 9})
        {
            std::string packed = compress_string(input, level);
            // Even empty input needs the four-byte length plus a zlib header, so at least six
            // bytes.
            ASSERT_GE(packed.size(), 6u) << input.size() << " at level " << level;
            EXPECT_EQ(uncompress_string(packed), input) << input.size() << " at level " << level;
        }
    }
}

TEST(UtilityFunctionsTest, CompressLayout)
{
    std::string input(300, 'q');
    // 300 bytes of one value: the length 300 = 1 * 256 + 44 shows up as bytes 0, 0, 1, 44.
    std::string packed = compress_string(input);
    // Length in network byte order, then a zlib stream with a 32K window.
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0);
    EXPECT_EQ(static_cast<unsigned char>(packed[2]), 1);
    EXPECT_EQ(static_cast<unsigned char>(packed[3]), 44);
    EXPECT_EQ(static_cast<unsigned char>(packed[4]), 0x78);
    // zlib's header check requires the first two stream bytes, read as a 16-bit big-endian number,
    // to be a multiple of 31.
    EXPECT_EQ((static_cast<unsigned char>(packed[4]) * 256 + static_cast<unsigned char>(packed[5])) % 31, 0);
    EXPECT_LT(packed.size(), 40u);

    // Levels outside zlib's range give an empty result instead of a stream.
    EXPECT_EQ(compress_string("abc", 12), ""); // not a zlib level
}

TEST(UtilityFunctionsTest, UncompressRejectsBadInput)
{
    const std::string good = compress_string("the quick brown fox jumps over the lazy dog");
    std::string corrupted = good;
    // Flips every byte after the length and the two-byte zlib header, up to the four-byte Adler-32
    // trailer. The damaged bytes are all compressed data.
    for(size_t i = 6; i < corrupted.size() - 4; ++i) corrupted[i] = static_cast<char>(corrupted[i] ^ 0x5A);
    std::string long_claim = good;
    // Changing the low length byte by one in either direction must fail, so the claim has to match
    // the real output exactly.
    long_claim[3] = static_cast<char>(long_claim[3] + 1);
    std::string short_claim = good;
    short_claim[3] = static_cast<char>(short_claim[3] - 1);
    std::string hostile = good;
    hostile.replace(0, 4, "\xFF\xFF\xFF\xFF");

    const std::string cases[] = {
        "",
        "abc",
        std::string(3, '\0'),
        std::string(4, '\0'),
        good.substr(0, good.size() - 3),
        corrupted,
        long_claim,
        short_claim,
        hostile,
        good.substr(0, 4) + "not a zlib stream",
    };
    // Too short for a header, a header with no stream, a truncated stream, corrupt data, a wrong
    // or huge claim and a non-zlib body must all give "".
    for(const std::string& input : cases) EXPECT_EQ(uncompress_string(input), "") << input.size() << " bytes";
}

// A stream that really expands to 8 MB while the header claims 1 KB: the
// inflation must stop at the claim instead of producing everything.
TEST(UtilityFunctionsTest, UncompressStopsAtTheClaimedLength)
{
    std::string packed = compress_string(std::string(8 << 20, '\0'), 9);
    // Big-endian bytes 0, 0, 4, 0 claim 4 * 256 = 1024 bytes.
    packed.replace(0, 4, std::string("\0\0\x04\0", 4));
    EXPECT_EQ(uncompress_string(packed), "");
}

size_t address_space_in_use()
{
    // The first field of /proc/self/statm is the process's total virtual size in pages. It stays 0
    // if the file cannot be read.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// With the claimed length at 4 GB and a small address space budget, any
// up-front allocation of the claim fails; the chunked inflate does not.
TEST(UtilityFunctionsDeathTest, HostileLengthDoesNotAllocateTheClaim)
{
    std::string packed = compress_string("tiny");
    packed.replace(0, 4, "\xFF\xFF\xFF\xFF");
    // EXPECT_EXIT runs the block in a child process, so the address-space limit cannot affect the
    // other tests. The limit is current use plus 512 MB, far below the 0xFFFFFFFF-byte claim.
    // std::_Exit reports the result without running exit handlers, and exit code 0 means an empty
    // result.
    EXPECT_EXIT(
        {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = address_space_in_use() + (512u << 20);
            setrlimit(RLIMIT_AS, &limit);
            std::_Exit(uncompress_string(packed).empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(UtilityFunctionsTest, Sha256TestVectors)
{
    struct Case {
        std::string input;
        const char* digest;
    };
    // 55 bytes plus the 0x80 padding byte and the 8-byte length fill one 64-byte block exactly. 56
    // bytes spill into a second block, and 64 and 65 cross a whole block.
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Lengths around the padding boundary of a 64-byte block.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for(const Case& c : cases) EXPECT_EQ(sha2_hex(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(UtilityFunctionsTest, FloatBytesLittleEndian)
{
    // The expected bytes run least significant first. For -0.0 only the sign bit is set, so only
    // the last byte is non-zero.
    EXPECT_EQ(write_float(1.0f), std::string("\x00\x00\x80\x3F", 4));
    EXPECT_EQ(write_float(-0.0f), std::string("\x00\x00\x00\x80", 4));
    EXPECT_EQ(read_float(std::string("\x00\x00\x20\x41", 4)), 10.0f);
}

TEST(UtilityFunctionsTest, FloatBytesRoundTripBitForBit)
{
    // The patterns include NaN payloads, infinities and a denormal. A conversion through
    // arithmetic could change or quiet these, so an unchanged round trip requires a plain byte
    // copy.
    const uint32_t patterns[] = {
        0x3F800000u,
        0x80000000u /* -0.0 */,
        0x00000000u,
        0x7FC12345u /* NaN with payload */,
        0xFF812345u /* signalling-style NaN */,
        0x7F800000u,
        0xFF800000u,
        0x00000001u /* denormal */,
        0x12345678u,
    };
    for(uint32_t bits : patterns)
        EXPECT_EQ(float_bits(read_float(write_float(bits_float(bits)))), bits) << std::hex << bits;
}

TEST(UtilityFunctionsTest, ReadFloatNeedsExactlyFourBytes)
{
    // Any length other than four yields all-zero bits (+0.0) rather than a partial read.
    for(const std::string& text : {std::string(), std::string("abc"), std::string("abcde")})
        EXPECT_EQ(float_bits(read_float(text)), 0u) << text;
}

TEST(UtilityFunctionsTest, TimestampIsTheCurrentTime)
{
    // Bracketing the call between two time() readings tolerates a second boundary between the
    // calls.
    std::time_t before = std::time(nullptr);
    int32_t now = timestamp_now();
    std::time_t after = std::time(nullptr);
    EXPECT_GE(now, static_cast<int32_t>(before));
    EXPECT_LE(now, static_cast<int32_t>(after));
}

TEST(UtilityFunctionsTest, UtcCalendarFields)
{
    struct Case {
        int32_t seconds;
        timedate expected;
    };
    // Fields run sec, min, hour, mday, mon, year, wday, yday, isdst. mon and yday count from 0,
    // year counts from 1900 and wday 0 is Sunday. So 2000-02-29 has mon 1 and yday 31 + 28 = 59.
    // Negative seconds are accepted, and -1 gives the last second of 1969.
    const Case cases[] = {
        {31536000, {0, 0, 0, 1, 0, 71, 5, 0, 0}},     // 1971-01-01, a Friday
        {951782400, {0, 0, 0, 29, 1, 100, 2, 59, 0}}, // 2000-02-29, a Tuesday
        {-1, {59, 59, 23, 31, 11, 69, 3, 364, 0}},    // 1969-12-31 23:59:59
        {1234567890, {30, 31, 23, 13, 1, 109, 5, 43, 0}},
    };
    for(const Case& c : cases)
    {
        timedate d = utc_timedate(c.seconds);
        EXPECT_EQ(std::memcmp(&d, &c.expected, sizeof(d)), 0)
            << c.seconds << ": " << d.year << "-" << d.mon << "-" << d.mday << " " << d.hour << ":" << d.min << ":"
            << d.sec << " wday " << d.wday << " yday " << d.yday;
    }
}

TEST(UtilityFunctionsTest, ZeroMeansNow)
{
    std::time_t before = std::time(nullptr);
    // 0 is taken as the current time, not the epoch. timegm below turns the fields back into
    // seconds, ignoring wday and yday, so they can be checked against the before and after
    // readings.
    timedate d = utc_timedate(0);
    std::time_t after = std::time(nullptr);
    std::tm parts{};
    parts.tm_sec = d.sec;
    parts.tm_min = d.min;
    parts.tm_hour = d.hour;
    parts.tm_mday = d.mday;
    parts.tm_mon = d.mon;
    parts.tm_year = d.year;
    std::time_t back = timegm(&parts);
    EXPECT_GE(back, before);
    EXPECT_LE(back, after);
}

TEST(UtilityFunctionsTest, LocalTimeMatchesTheCLibrary)
{
    for(int32_t seconds : {1, 31536000, 1234567890, -86400})
    {
        // The reference is localtime_r in this process's time zone, so the test holds in any zone.
        // -86400 is one day before the epoch.
        std::time_t t = seconds;
        std::tm expected{};
        ASSERT_NE(localtime_r(&t, &expected), nullptr);
        timedate d = local_timedate(seconds);
        EXPECT_EQ(d.sec, expected.tm_sec);
        EXPECT_EQ(d.min, expected.tm_min);
        EXPECT_EQ(d.hour, expected.tm_hour);
        EXPECT_EQ(d.mday, expected.tm_mday);
        EXPECT_EQ(d.mon, expected.tm_mon);
        EXPECT_EQ(d.year, expected.tm_year);
        EXPECT_EQ(d.wday, expected.tm_wday);
        EXPECT_EQ(d.yday, expected.tm_yday);
        EXPECT_EQ(d.isdst, expected.tm_isdst);
    }
}

} // namespace
