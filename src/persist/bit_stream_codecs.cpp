// The value encodings on top of the raw bits: 6-bit text, 16-bit angles,
// packed floats and IEEE floats. Their arithmetic is part of every file
// format, so it stays exactly as files were written.

#include <bit>
#include <cmath>

#include "persist/bit_stream.h"

using bit_stream_detail::kChars;
using bit_stream_detail::kCharsPerWord;

namespace {

char decode_char(uint32_t v) { return kChars.decode[v & 63]; }

} // namespace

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

void BitStream::write_float(float value)
{
    write_value(std::bit_cast<uint32_t>(value), 32);
}

float BitStream::read_float()
{
    return std::bit_cast<float>(uint32_t(read_value(32)));
}
