// The word-at-a-time paths of the bit stream (accumulator writes, 64-bit
// reads, fields merged into one word) against a bit-by-bit model of the
// format, on random operation sequences and at every offset near the end of
// a buffer.

#include "persist/bit_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// One bit at a time, growth as the format defines it.
struct ModelStream {
    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    bool counting = false;

    void reserve(uint64_t end)
    {
        uint64_t capacity = bytes.size();
        while(capacity * 8 < end) capacity = capacity * 3 / 2 + 10;
        bytes.resize(capacity, 0);
    }
    void put(uint64_t value, uint32_t n)
    {
        if(counting)
        {
            position += n;
            return;
        }
        if(n == 0) return; // nothing written, nothing grown
        reserve(uint64_t(position) + n);
        for(uint32_t k = 0; k < n; ++k)
        {
            const uint32_t bit = position + k;
            const uint8_t m = uint8_t(1u << (bit % 8));
            if((value >> k) & 1)
                bytes[bit / 8] |= m;
            else
                bytes[bit / 8] &= uint8_t(~m);
        }
        position += n;
    }
    void put_bytes(const uint8_t* src, uint32_t n)
    {
        for(uint32_t done = 0; done < n; done += 8)
        {
            const uint32_t k = std::min(8u, n - done);
            put(src[done / 8], k);
        }
    }
    bool readable(uint32_t n) const { return uint64_t(position) + n <= uint64_t(bytes.size()) * 8; }
    uint64_t get(uint32_t n)
    {
        if(!readable(n)) return 0;
        uint64_t v = 0;
        for(uint32_t k = 0; k < n; ++k) v |= uint64_t((bytes[(position + k) / 8] >> ((position + k) % 8)) & 1) << k;
        position += n;
        return v;
    }
};

int64_t truncated(float x, float limit) { return (x > -limit && x < limit) ? int64_t(x) : 0; }

// The field-by-field encodings, written through the model.
void model_packed(ModelStream& m, float value, uint32_t a, uint32_t b)
{
    int64_t whole = truncated(value, 2147483648.0f);
    if(value < 0.0f) whole -= 1;
    const float scale = b == 0 ? 0.5f : float(uint64_t(1) << (b - 1));
    const float fraction = std::fabs(value - float(whole)) * scale;
    const bool negative = whole < 0;
    m.put(negative ? 1 : 0, 1);
    m.put(uint64_t(negative ? -whole : whole), a - 1);
    m.put(uint64_t(truncated(fraction, 9.0e18f)), b);
}

void model_angle(ModelStream& m, float degrees)
{
    float turn = degrees - float(truncated(degrees / 360.0f, 9.0e18f)) * 360.0f;
    if(turn < 0.0f) turn += 360.0f;
    m.put(uint64_t(truncated(turn * 182.04445f, 9.0e18f)) & 0xFFFF, 16);
}

uint32_t model_char(unsigned char c)
{
    int v = int(c) - 48;
    if(v >= 10) v -= 7;
    if(v >= 36) v -= 4;
    if(v > 36) v -= 1;
    return uint32_t(v) & 63;
}

} // namespace

TEST(BitStreamFastPath, RandomWritesMatchTheBitModel)
{
    std::mt19937_64 rng(12);
    for(int round = 0; round < 300; ++round)
    {
        // Sometimes over borrowed bytes with content, which must survive
        // where nothing is written and be copied when the stream grows.
        std::vector<uint8_t> borrowed(rng() % 40);
        for(uint8_t& b : borrowed) b = uint8_t(rng());
        const bool borrow = rng() % 3 == 0;
        BitStream bs = borrow ? BitStream(borrowed.data(), uint32_t(borrowed.size())) : BitStream();
        ModelStream m;
        if(borrow) m.bytes = borrowed;

        for(int op = 0; op < 200; ++op)
        {
            switch(rng() % 12)
            {
            case 0:
            case 1:
            case 2:
            case 3: {
                const uint32_t n = uint32_t(rng() % 65);
                const uint64_t v = rng(); // high garbage must be ignored
                bs.write_u64(v, n);
                m.put(n == 64 ? v : v & ((uint64_t(1) << n) - 1), n);
                break;
            }
            case 4: {
                const uint32_t n = uint32_t(rng() % 400);
                std::vector<uint8_t> src((n + 7) / 8 + 1);
                for(uint8_t& b : src) b = uint8_t(rng());
                bs.write_bits(src.data(), n);
                m.put_bytes(src.data(), n);
                break;
            }
            case 5: {
                const float v = float(int64_t(rng() % 400001) - 200000) / 64.0f;
                // Up to 67 bits together: merged into one word and field by field.
                const uint32_t a = 2 + uint32_t(rng() % 38), b = uint32_t(rng() % 28);
                bs.write_packed_float(v, a, b);
                model_packed(m, v, a, b);
                break;
            }
            case 6: {
                const float d = float(int64_t(rng() % 20001) - 10000) * 0.37f;
                bs.write_angle(d);
                model_angle(m, d);
                break;
            }
            case 7: {
                std::string text;
                for(uint32_t n = uint32_t(rng() % 30); n > 0; --n) text += char(rng() % 256);
                bs.write_text(text);
                for(unsigned char c : text) m.put(model_char(c), 6);
                break;
            }
            case 8:
                bs.align();
                m.put(0, (8 - m.position % 8) % 8);
                break;
            case 9: {
                // Rewind: later writes overwrite some bits and keep the rest.
                const uint32_t to = m.position ? uint32_t(rng() % (m.position + 1)) : 0;
                bs.set_position(to);
                m.position = to;
                break;
            }
            case 10: {
                // Bytes changed through data() between writes are kept.
                if(bs.capacity() > 0 && !m.counting)
                {
                    const uint32_t at = uint32_t(rng() % bs.capacity());
                    const uint8_t v = uint8_t(rng());
                    bs.data()[at] = v;
                    m.bytes[at] = v;
                }
                break;
            }
            case 11: {
                const bool on = rng() % 4 == 0;
                bs.set_counting_only(on);
                m.counting = on;
                break;
            }
            }
            ASSERT_EQ(bs.position(), m.position);
            ASSERT_EQ(bs.capacity(), uint32_t(m.bytes.size()));
        }
        ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes) << "round " << round;
    }
}

TEST(BitStreamFastPath, ReadsNearTheEndOfEveryBufferSize)
{
    std::mt19937_64 rng(3);
    for(uint32_t size = 0; size <= 24; ++size)
    {
        std::vector<uint8_t> bytes(size);
        for(uint8_t& b : bytes) b = uint8_t(rng());
        for(uint32_t start = 0; start <= size * 8; ++start)
        {
            for(uint32_t n = 0; n <= 64; ++n)
            {
                BitStream bs(bytes.data(), size);
                ModelStream m;
                m.bytes = bytes;
                bs.set_position(start);
                m.position = start;
                ASSERT_EQ(bs.read_u64(n), m.get(n)) << size << " " << start << " " << n;
                ASSERT_EQ(bs.position(), m.position);
            }
        }
    }
}

TEST(BitStreamFastPath, ReadBitsNearTheEndClearsOnlyThePartialByte)
{
    std::mt19937_64 rng(5);
    for(uint32_t size = 1; size <= 20; ++size)
    {
        std::vector<uint8_t> bytes(size);
        for(uint8_t& b : bytes) b = uint8_t(rng());
        for(uint32_t start = 0; start <= size * 8; start += 3)
        {
            for(uint32_t n = 0; n <= 200; n += 7)
            {
                BitStream bs(bytes.data(), size);
                bs.set_position(start);
                uint8_t dst[32];
                std::memset(dst, 0xA5, sizeof dst);
                const bool ok = bs.read_bits(dst, n);
                ModelStream m;
                m.bytes = bytes;
                m.position = start;
                ASSERT_EQ(ok, m.readable(n));
                if(!ok)
                {
                    EXPECT_EQ(bs.position(), start);
                    for(uint8_t b : dst) ASSERT_EQ(b, 0xA5);
                    continue;
                }
                for(uint32_t done = 0; done < n; done += 8)
                {
                    const uint32_t k = std::min(8u, n - done);
                    ASSERT_EQ(dst[done / 8], uint8_t(m.get(k))) << size << " " << start << " " << n;
                }
                // Bytes past the last one read are untouched.
                for(uint32_t j = (n + 7) / 8; j < sizeof dst; ++j) ASSERT_EQ(dst[j], 0xA5);
            }
        }
    }
}

TEST(BitStreamFastPath, PackedFloatsNearTheEndReadTheFieldsThatFit)
{
    // a = 8, b = 4: 1.75 is sign 0, magnitude 1, fraction 6 (12 bits). With
    // fewer bits left the fields that fit are still read one by one.
    BitStream writer;
    writer.write_packed_float(1.75f, 8, 4);
    const uint8_t* p = writer.data();
    std::vector<uint8_t> bytes(p, p + writer.byte_length());
    ASSERT_EQ(bytes.size(), 2u);
    for(uint32_t start : {0u, 4u, 5u, 8u})
    {
        BitStream bs(bytes.data(), 2);
        bs.set_position(start);
        ModelStream m;
        m.bytes = bytes;
        m.position = start;
        const bool neg = m.get(1) != 0;
        const float mag = float(m.get(7));
        const float frac = float(m.get(4));
        EXPECT_EQ(bs.read_packed_float(8, 4), (neg ? -mag : mag) + frac / 8.0f) << start;
        EXPECT_EQ(bs.position(), m.position) << start;
    }
}

TEST(BitStreamFastPath, MergedFieldsReadBackLikeSeparateOnes)
{
    std::mt19937_64 rng(9);
    BitStream bs;
    ModelStream m;
    std::vector<std::pair<uint32_t, uint32_t>> widths;
    for(int i = 0; i < 2000; ++i)
    {
        const uint32_t a = 1 + uint32_t(rng() % 33), b = uint32_t(rng() % 24);
        const float v = float(int64_t(rng() % 2000001) - 1000000) / 1024.0f;
        bs.write_packed_float(v, a, b);
        model_packed(m, v, a, b);
        widths.emplace_back(a, b);
    }
    bs.write_angle(-90.0f);
    model_angle(m, -90.0f);
    ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes);
    bs.set_position(0);
    m.position = 0;
    for(auto [a, b] : widths)
    {
        const bool neg = m.get(1) != 0;
        const float mag = float(m.get(a - 1));
        const float frac = float(m.get(b));
        const float scale = b == 0 ? 0.5f : float(uint64_t(1) << (b - 1));
        ASSERT_EQ(bs.read_packed_float(a, b), (neg ? -mag : mag) + frac / scale);
    }
    EXPECT_EQ(bs.read_u32(16), 49152u);
}

TEST(BitStreamFastPath, TextThroughTheTablesMatchesTheCharacterRules)
{
    std::string all;
    for(int c = 1; c < 256; ++c) all += char(c);
    BitStream bs;
    bs.write_text(all);
    bs.set_position(0);
    for(unsigned char c : all) ASSERT_EQ(bs.read_u32(6), model_char(c)) << int(c);
    bs.set_position(0);
    const std::string back = bs.read_text(uint32_t(all.size()));
    for(size_t i = 0; i < all.size(); ++i)
    {
        uint32_t v = model_char(static_cast<unsigned char>(all[i]));
        if(v > 36) v += 1;
        if(v > 35) v += 4;
        ASSERT_EQ(back[i], char(v > 9 ? v + 55 : v + 48));
    }
}

namespace {

// Floats of every kind: zeros, denormals, values around the integer and
// fraction boundaries, the ends of the range the fields can hold, infinities
// and NaNs.
std::vector<float> float_edge_values()
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> values = {0.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::min(),
                                 1e-30f,
                                 0.25f,
                                 0.5f,
                                 std::nextafter(1.0f, 0.0f),
                                 1.0f,
                                 1.5f,
                                 2.0f,
                                 1e-10f,
                                 3.0517578e-05f, // 2^-15
                                 8388607.5f,
                                 8388608.0f,
                                 16777215.0f,
                                 16777216.0f,
                                 16777218.0f,
                                 1073741824.0f,
                                 2147483520.0f,
                                 std::nextafter(2147483648.0f, 0.0f),
                                 2147483648.0f,
                                 4294967296.0f,
                                 9.0e18f,
                                 std::numeric_limits<float>::max(),
                                 inf,
                                 nan,
                                 std::bit_cast<float>(0x7FA00001u), // signalling NaN with a payload
                                 359.99997f,
                                 360.0f,
                                 720.5f};
    const size_t positive = values.size();
    for(size_t i = 0; i < positive; ++i) values.push_back(-values[i]);
    return values;
}

// Writes one value through the stream and through the field rules, at a
// fresh position and near the end of a small borrowed buffer.
void expect_float_fields_match(float v, uint32_t a, uint32_t b, uint32_t salt)
{
    {
        BitStream bs;
        ModelStream m;
        bs.write_u32(salt, salt % 61); // any starting offset
        m.put(salt & ((uint64_t(1) << (salt % 61)) - 1), salt % 61);
        bs.write_packed_float(v, a, b);
        model_packed(m, v, a, b);
        bs.write_angle(v);
        model_angle(m, v);
        ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes)
            << std::bit_cast<uint32_t>(v) << " a " << a << " b " << b;
    }
    {
        std::vector<uint8_t> bytes(12, uint8_t(salt * 77));
        BitStream bs(bytes.data(), uint32_t(bytes.size()));
        ModelStream m;
        m.bytes = bytes;
        const uint32_t start = salt % 80;
        bs.set_position(start);
        m.position = start;
        bs.write_packed_float(v, a, b);
        model_packed(m, v, a, b);
        ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes)
            << std::bit_cast<uint32_t>(v) << " a " << a << " b " << b << " near the end";
    }
}

} // namespace

TEST(BitStreamFastPath, FloatEncodingsFollowTheFieldRulesForEveryKindOfFloat)
{
    // Widths from one bit to past the single-word limit.
    const std::pair<uint32_t, uint32_t> widths[] = {{1, 0},  {8, 4},   {10, 4},  {12, 6},  {32, 24}, {33, 24},
                                                    {2, 55}, {40, 17}, {20, 37}, {30, 30}, {57, 0},  {1, 56}};
    uint32_t salt = 1;
    for(float v : float_edge_values())
        for(auto [a, b] : widths) expect_float_fields_match(v, a, b, salt++);

    // Random bit patterns (every exponent, NaNs included) and random values
    // across the integer range the fields can hold.
    std::mt19937 rng(2024);
    for(int i = 0; i < 20000; ++i)
    {
        const float bits = std::bit_cast<float>(uint32_t(rng()));
        const float ranged = float(int64_t(rng()) - int64_t(1u << 31)) + float(rng() % 1024) / 1024.0f;
        const float small = (float(rng()) / 4294967296.0f - 0.5f) * 4.0f;
        // Fractions at every scale, whole parts up to a million.
        const float scaled = float(int32_t(rng() % 2000001) - 1000000) / float(1u << (rng() % 28));
        const auto [a, b] = widths[rng() % std::size(widths)];
        expect_float_fields_match(bits, a, b, salt++);
        expect_float_fields_match(ranged, a, b, salt++);
        expect_float_fields_match(small, a, b, salt++);
        expect_float_fields_match(scaled, a, b, salt++);
    }
}

TEST(BitStreamFastPath, WritesJustBeforeTheCachedWordKeepEveryOtherBit)
{
    // The inline write checks its offset inside the cached word with one
    // compare; a position a few bits before that word must not pass it.
    std::mt19937_64 rng(77);
    for(uint32_t base : {64u, 128u, 192u})
    {
        for(uint32_t back = 1; back <= 9; ++back)
        {
            for(uint32_t n = 1; n <= 57; ++n)
            {
                std::vector<uint8_t> bytes(48);
                for(uint8_t& b : bytes) b = uint8_t(rng());
                BitStream bs(bytes.data(), uint32_t(bytes.size()));
                ModelStream m;
                m.bytes = bytes;
                bs.set_position(base + 3);
                m.position = base + 3;
                bs.write_u32(0x15, 5); // caches the word at `base`
                m.put(0x15, 5);
                // Reads move the position too, without touching the cache.
                bs.set_position(base - back - 1);
                m.position = base - back - 1;
                ASSERT_EQ(bs.read_bool(), m.get(1) != 0);
                const uint64_t v = rng();
                bs.write_u64(v, n);
                m.put(v & ((uint64_t(1) << n) - 1), n);
                bs.write_u32(3, 2);
                m.put(3, 2);
                ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes)
                    << base << " " << back << " " << n;
            }
        }
    }
}

TEST(BitStreamFastPath, BytesChangedAfterDetachAreKeptByLaterWrites)
{
    BitStream bs(64);
    bs.write_u32(0xABC, 12); // caches the first word
    uint8_t* bytes = bs.detach();
    bytes[2] = 0x5A; // the new owner changes a byte the cached word covers
    bs.write_u32(0x3, 4);
    EXPECT_EQ(bytes[0], 0xBC);
    EXPECT_EQ(bytes[1], 0x3A);
    EXPECT_EQ(bytes[2], 0x5A);
    std::free(bytes);
}

namespace {

std::vector<uint8_t> random_bytes(std::mt19937_64& rng, size_t n)
{
    std::vector<uint8_t> bytes(n);
    for(uint8_t& b : bytes) b = uint8_t(rng());
    return bytes;
}

uint64_t low_bits(uint64_t v, uint32_t n) { return n >= 64 ? v : v & ((uint64_t(1) << n) - 1); }

// Puts stream and model at `start`, with `lead_bits` of `value` written just
// before it when asked (so the word under the position is known), or none.
void lead_in(BitStream& bs, ModelStream& m, uint32_t start, uint32_t lead_bits, uint64_t value)
{
    bs.set_position(start - lead_bits);
    m.position = start - lead_bits;
    bs.write_u64(value, lead_bits);
    m.put(low_bits(value, lead_bits), lead_bits);
}

} // namespace

// Fields at every position of every small buffer, right after another field
// (so the word under the position is known) and on a fresh stream: inside a
// word, across into the next one, into the last words of the buffer and past
// its end, where the stream grows.
TEST(BitStreamFastPath, WritesNearTheEndOfEveryBufferSize)
{
    std::mt19937_64 rng(21);
    const uint32_t widths[] = {1, 7, 8, 13, 27, 56, 57, 58, 63, 64};
    for(uint32_t size = 0; size <= 40; ++size)
    {
        for(uint32_t start = 0; start <= size * 8 + 8; ++start)
        {
            for(uint32_t n : widths)
            {
                for(bool lead : {false, true})
                {
                    std::vector<uint8_t> bytes = random_bytes(rng, size);
                    BitStream bs(bytes.data(), size);
                    ModelStream m;
                    m.bytes = bytes;
                    const uint64_t first = rng(), value = rng(), last = rng();
                    lead_in(bs, m, start, lead ? std::min<uint32_t>(start, 5) : 0, first);
                    bs.write_u64(value, n);
                    m.put(low_bits(value, n), n);
                    bs.write_u64(last, 3);
                    m.put(low_bits(last, 3), 3);
                    ASSERT_EQ(bs.position(), m.position);
                    ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes)
                        << "size " << size << " start " << start << " n " << n << " lead " << lead;
                }
            }
        }
    }
}

// Runs of bits up to a few words long at every offset in a word, with and
// without a known word under the position, in a roomy buffer and in ones
// ending just after the run.
TEST(BitStreamFastPath, ShortRunsAtEveryOffsetMatchTheModel)
{
    std::mt19937_64 rng(33);
    const uint32_t lengths[] = {0, 1, 8, 56, 57, 63, 64, 65, 120, 127, 128, 129, 191, 192, 200, 255, 256, 257, 320};
    for(uint32_t start = 0; start < 136; ++start)
    {
        for(uint32_t n : lengths)
        {
            for(uint32_t room : {0u, 8u, 16u, 17u, 64u})
            {
                for(bool lead : {false, true})
                {
                    const uint32_t size = (start + n + 7) / 8 + room;
                    std::vector<uint8_t> bytes = random_bytes(rng, size);
                    const std::vector<uint8_t> source = random_bytes(rng, (n + 7) / 8 + 1);
                    BitStream bs(bytes.data(), size);
                    ModelStream m;
                    m.bytes = bytes;
                    lead_in(bs, m, start, lead ? std::min<uint32_t>(start, 3) : 0, 5);
                    bs.write_bits(source.data(), n);
                    m.put_bytes(source.data(), n);
                    bs.write_u32(0x2A, 6);
                    m.put(0x2A, 6);
                    ASSERT_EQ(bs.position(), m.position);
                    ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes)
                        << "start " << start << " n " << n << " room " << room << " lead " << lead;
                }
            }
        }
    }
}

TEST(BitStreamFastPath, AlignClearsOnlyUpToTheByteBoundaryAtEveryOffset)
{
    for(uint32_t start = 0; start <= 200; ++start)
    {
        for(bool lead : {false, true})
        {
            for(uint32_t size : {26u, 32u})
            {
                std::vector<uint8_t> bytes(size, 0xFF);
                BitStream bs(bytes.data(), size);
                ModelStream m;
                m.bytes = bytes;
                lead_in(bs, m, start, lead ? std::min<uint32_t>(start, 2) : 0, 1);
                bs.align();
                m.put(0, (8 - m.position % 8) % 8);
                ASSERT_EQ(bs.position(), m.position) << start;
                ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes)
                    << "start " << start << " lead " << lead << " size " << size;
            }
        }
    }
}

TEST(BitStreamFastPath, BytesChangedThroughDataBetweenWritesAreKept)
{
    struct Case {
        uint32_t start;
        uint32_t changed; // byte changed between the writes
    };
    // Inside the word the first write used, in the next one, and behind it.
    const Case cases[] = {{0, 0}, {0, 1}, {0, 7}, {60, 7}, {60, 8}, {60, 9}, {100, 12}, {100, 0}};
    for(const Case& c : cases)
    {
        BitStream bs(32);
        ModelStream m;
        m.bytes.assign(32, 0);
        bs.set_position(c.start);
        m.position = c.start;
        bs.write_u32(0x5, 3);
        m.put(0x5, 3);
        bs.data()[c.changed] ^= 0xA6;
        m.bytes[c.changed] ^= 0xA6;
        bs.write_u32(0x3FF, 10);
        m.put(0x3FF, 10);
        bs.write_u32(0, 2);
        m.put(0, 2);
        ASSERT_EQ(std::vector<uint8_t>(bs.data(), bs.data() + bs.capacity()), m.bytes)
            << "start " << c.start << " changed " << c.changed;
    }
}
