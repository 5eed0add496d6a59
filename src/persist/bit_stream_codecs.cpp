// The value encodings on top of the raw bits: 6-bit text, 16-bit angles,
// packed floats and IEEE floats. Their arithmetic is part of every file
// format, so it stays exactly as files were written.

#include <bit>
#include <cmath>

#include "persist/bit_stream.h"

namespace {

// "0"-"9" = 0-9, "A"-"Z" = 10-35, "_" = 36, "a"-"z" = 37-62; other bytes land
// wherever the steps put them.
uint32_t encode_char(unsigned char c)
{
    int v = int(c) - 48;
    if (v >= 10)
        v -= 7;
    if (v >= 36)
        v -= 4;
    if (v > 36)
        v -= 1;
    return uint32_t(v) & 63;
}

char decode_char(uint32_t v)
{
    if (v > 36)
        v += 1;
    if (v > 35)
        v += 4;
    return char(v > 9 ? v + 55 : v + 48);  // 63 decodes to '{'
}

constexpr float kAngleToUnits = 182.04445f;   // 65536 / 360
constexpr float kUnitsToAngle = 0.005493164f; // 360 / 65536

// 2^(b-1) without a libm call; b = 0 gives 0.5 like the formula.
float fraction_scale(uint32_t b)
{
    return b == 0 ? 0.5f : b <= 64 ? float(uint64_t(1) << (b - 1)) : 0.0f;
}

// Keeps float-to-int casts defined for absurd inputs (NaN, huge values).
int64_t truncate_to_int(float x, float limit)
{
    return (x > -limit && x < limit) ? int64_t(x) : 0;
}

} // namespace

// Characters go nine at a time (54 bits) through one word write or read.
constexpr uint32_t kCharsPerWord = 9;

void BitStream::write_text(const char* chars, uint32_t count)
{
    for (uint32_t i = 0; i < count; i += kCharsPerWord) {
        const uint32_t n = count - i < kCharsPerWord ? count - i : kCharsPerWord;
        uint64_t word = 0;
        for (uint32_t j = 0; j < n; ++j)
            word |= uint64_t(encode_char(static_cast<unsigned char>(chars[i + j]))) << (6 * j);
        write_value(word, 6 * n);
    }
}

std::string BitStream::read_text(uint32_t count)
{
    std::string text(count, '0');
    uint32_t i = 0;
    for (; i < count; i += kCharsPerWord) {
        const uint32_t n = count - i < kCharsPerWord ? count - i : kCharsPerWord;
        if (!readable(6 * n))
            break;
        const uint64_t word = read_value(6 * n);
        for (uint32_t j = 0; j < n; ++j)
            text[i + j] = decode_char(uint32_t(word >> (6 * j)) & 63);
    }
    // Near the end: whole characters while 6 bits remain, then '0's.
    for (; i < count && readable(6); ++i)
        text[i] = decode_char(uint32_t(read_value(6)));
    return text;
}

void BitStream::write_angle(float degrees)
{
    float turn = degrees - float(truncate_to_int(degrees / 360.0f, 9.0e18f)) * 360.0f;
    if (turn < 0.0f)
        turn += 360.0f;
    write_value(uint64_t(truncate_to_int(turn * kAngleToUnits, 9.0e18f)) & 0xFFFF, 16);
}

float BitStream::read_angle()
{
    return float(read_value(16)) * kUnitsToAngle;
}

void BitStream::write_packed_float(float value, uint32_t a, uint32_t b)
{
    // Negative values step one below their truncation, so the fraction is
    // always added to a negative integer part. Files once stored values in
    // (-1, 0) with a clear sign (truncation gave 0, not negative) and read them
    // back positive; taking one off for every negative value mends that and
    // changes nothing else, and readers decode both the same way.
    int64_t whole = truncate_to_int(value, 2147483648.0f);
    if (value < 0.0f)
        whole -= 1;
    const float scale = fraction_scale(b);
    const float fraction = std::fabs(value - float(whole)) * scale;
    const bool negative = whole < 0;
    write_value(negative ? 1 : 0, 1);
    write_value(uint64_t(negative ? -whole : whole), a - 1);
    write_value(uint64_t(truncate_to_int(fraction, 9.0e18f)), b);
}

float BitStream::read_packed_float(uint32_t a, uint32_t b)
{
    const bool negative = read_value(1) != 0;
    const float magnitude = float(read_value(a - 1));
    const float fraction = float(read_value(b));
    return (negative ? -magnitude : magnitude) + fraction / fraction_scale(b);
}

void BitStream::write_float(float value)
{
    write_value(std::bit_cast<uint32_t>(value), 32);
}

float BitStream::read_float()
{
    return std::bit_cast<float>(uint32_t(read_value(32)));
}
