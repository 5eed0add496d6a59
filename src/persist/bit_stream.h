#pragma once
// The bit stream under every binary file and backend message. Values sit at
// any bit position, least significant bit first: bit k of the stream is bit
// (k mod 8) of byte k / 8. There is no padding unless a format calls align().

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace bit_stream_detail {

// 2^k for k < 64, and 0 for 64 (2^64 wraps).
struct Powers {
    uint64_t of[65] = {};
    constexpr Powers()
    {
        for(uint32_t k = 0; k < 64; ++k) of[k] = uint64_t(1) << k;
    }
};
inline constexpr Powers kPowers;

} // namespace bit_stream_detail

class BitStream {
public:
    // Empty: no buffer; the first write allocates one.
    BitStream() = default;
    // Over existing bytes, not owned: writes land in them until the stream has
    // to grow, when it switches to an owned copy.
    BitStream(void* bytes, uint32_t size);
    // A new zero-filled owned buffer of `size` bytes.
    explicit BitStream(uint32_t size);
    ~BitStream();

    BitStream(BitStream&& other) noexcept;
    BitStream& operator=(BitStream&& other) noexcept;
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // Appends the n low-order bits of `source`. Grows by capacity*3/2+10 bytes
    // as often as needed; calls ktAbort("realloc failed") when it cannot.
    void write_bits(const void* source, uint32_t n)
    {
        // Short runs go a word at a time: whole 64-bit pieces are moved into
        // the word under the position and the ones after it in registers, the
        // rest goes through write_value. A byte copy followed by a word load
        // of the same bytes would stall.
        const uint32_t pos = position_;
        if(n <= kShortRunBits && uint64_t(pos) + n + 128 <= fast_limit_)
        {
            const auto* src = static_cast<const uint8_t*>(source);
            uint32_t done = 0;
            if(n >= 64)
            {
                if(uint64_t(pos) - word_start_ >= 64) find_word();
                done = write_words(src, n / 64);
            }
            if(n - done > 56)
            {
                write_value(load_bytes(src + done / 8, 7), 56);
                done += 56;
            }
            if(done < n) write_value(load_bytes(src + done / 8, (n - done + 7) / 8), n - done);
            return;
        }
        // Long whole-byte runs at a byte boundary are a plain copy (not of
        // nothing: the buffer may be null then).
        if(((pos | n) & 7) == 0 && n != 0 && uint64_t(pos) + n <= fast_limit_)
        {
            std::memcpy(buffer_ + pos / 8, source, n / 8);
            position_ = pos + n;
            return;
        }
        write_bits_slow(source, n);
    }
    // Reads n bits into `destination` from its bit 0 and clears the unused high
    // bits of its last partial byte. Past the end nothing is read, the position
    // stays and false is returned.
    bool read_bits(void* destination, uint32_t n)
    {
        const uint32_t pos = position_;
        if(((pos | n) & 7) == 0 && uint64_t(pos) + n <= read_limit_)
        {
            std::memcpy(destination, buffer_ + pos / 8, n / 8);
            position_ = pos + n;
            return true;
        }
        return read_bits_slow(destination, n);
    }

    // Zero bits up to the next byte boundary.
    void align()
    {
        // Words end on byte boundaries: the padding never leaves the word
        // under the position, so it is one clear. The bits from the offset to
        // the next multiple of 8 are a difference of two powers of two (the
        // one for 64 is 0: the mask then reaches the top of the word).
        const uint32_t pos = position_;
        const uint64_t offset = uint64_t(pos) - word_start_;
        if(offset < 64) [[likely]]
        {
            const uint64_t clear = kPowers.of[(offset + 7) & ~uint64_t(7)] - kPowers.of[offset];
            store_u64(word_at_, load_u64(word_at_) & ~clear);
            position_ = (pos + 7) & ~7u;
            return;
        }
        write_value(0, (0u - pos) & 7);
    }
    void reset(); // position 0, counting off, whole buffer zeroed
    uint32_t byte_length() const { return uint32_t((uint64_t(position_) + 7) / 8); }

    // Callers may change the bytes through this pointer between writes.
    uint8_t* data() const { return buffer_; }
    // Hands the buffer (from malloc: release it with std::free) to the caller.
    // The stream keeps using it as borrowed memory.
    uint8_t* detach();
    // Frees an owned buffer and reads from `bytes` (not owned), position 0.
    void attach(void* bytes, uint32_t size);
    // Replaces the buffer by a new zero-filled owned one, position 0.
    void resize(uint32_t size);

    uint32_t capacity() const { return capacity_; }
    uint32_t position() const { return position_; }
    void set_position(uint32_t bits) { position_ = bits; }
    bool owns_buffer() const { return owns_buffer_; }
    // While on, writes only advance the position: run a writer once this way to
    // learn the exact size of what it will write.
    bool counting_only() const { return counting_only_; }
    void set_counting_only(bool on)
    {
        counting_only_ = on;
        update_limits();
    }

    // 6-bit text over "0-9A-Z_a-z". The count is not stored: formats write it.
    void write_text(const char* chars, uint32_t count); // inline, below
    void write_text(const std::string& text) { write_text(text.data(), uint32_t(text.size())); }
    // A character without 6 bits left reads as '0' and does not move the position.
    std::string read_text(uint32_t count); // inline, below

    // Degrees as 16 bits over a full turn; reads back in [0, 360).
    void write_angle(float degrees);
    float read_angle();

    // Fixed point: a bits of integer including the sign bit, b fraction bits at
    // a scale of 2^(b-1) (so the 1.0 of negative whole numbers fits).
    void write_packed_float(float value, uint32_t a, uint32_t b);
    float read_packed_float(uint32_t a, uint32_t b);

    // Typed helpers: the low `bits` of the value. Reads past the end return 0
    // (use read_bits to keep a destination's value instead); reads never sign-
    // extend, exactly like reading into a zeroed integer.
    void write_u8(uint8_t value, uint32_t bits = 8) { write_value(value, bits); }
    void write_u16(uint16_t value, uint32_t bits = 16) { write_value(value, bits); }
    void write_u32(uint32_t value, uint32_t bits = 32) { write_value(value, bits); }
    void write_u64(uint64_t value, uint32_t bits = 64) { write_value(value, bits); }
    void write_i32(int32_t value, uint32_t bits = 32) { write_value(uint32_t(value), bits); }
    void write_bool(bool value, uint32_t bits = 1) { write_value(value ? 1 : 0, bits); }
    void write_float(float value); // the 32 IEEE bits

    uint8_t read_u8(uint32_t bits = 8) { return uint8_t(read_value(bits)); }
    uint16_t read_u16(uint32_t bits = 16) { return uint16_t(read_value(bits)); }
    uint32_t read_u32(uint32_t bits = 32) { return uint32_t(read_value(bits)); }
    uint64_t read_u64(uint32_t bits = 64) { return read_value(bits); }
    int32_t read_i32(uint32_t bits = 32) { return int32_t(uint32_t(read_value(bits))); }
    bool read_bool(uint32_t bits = 1) { return read_value(bits) != 0; }
    float read_float();

    // The word-sized core under the helpers: up to 64 bits. Inline: most
    // fields are a handful of bits, and the call would cost more than the work.
    void write_value(uint64_t value, uint32_t bits)
    {
        // The aligned 64-bit word under the position is known: its address
        // and first bit. A field that stays inside it is a load, a merge and
        // a store of that word, checked by a single compare (the offset wraps
        // to a huge value when the position lies before the word or none is
        // known). Loads and stores of the same aligned word forward inside
        // the CPU; a load straddling the previous store would stall. Every
        // member used is read before the branches: with loads on all paths
        // the compiler keeps them in registers from one inlined write to the
        // next.
        const uint32_t pos = position_;
        const uint64_t start = word_start_;
        uint8_t* const at = word_at_;
        const uint64_t offset = uint64_t(pos) - start;
        const uint64_t mask = (uint64_t(1) << (bits & 63)) - 1;
        if(bits <= kFastBits && offset < 64 - bits) [[likely]]
        {
            // Clear and set, the word through two operations only. Moves by
            // the offset are products with its power of two: shifts by a
            // variable count cost two micro-ops on the ports that also take
            // every branch, a multiply one on a port of its own.
            const uint64_t unit = kPowers.of[offset];
            store_u64(at, (load_u64(at) & ~(kPowers.of[offset + bits] - unit)) | ((value & mask) * unit));
            position_ = pos + bits;
            return;
        }
        // Into the next word, when it is inside the buffer too (never while
        // counting: no word is known then).
        if(bits <= kFastBits && offset < 64 && int64_t(start) <= last_crossing_word_)
        {
            // The full product: its low word is the field's part in this word
            // (bits past 64 fall off), the high word the part at the bottom of
            // the next, where the bits from offset + bits - 64 up are kept.
            const uint64_t unit = kPowers.of[offset];
            const uint64_t field = (value & mask) * unit;
            const uint64_t spill = uint64_t(Wide(value & mask) * unit >> 64);
            store_u64(at, (load_u64(at) & (unit - 1)) | field);
            store_u64(at + 8, (load_u64(at + 8) & (0 - kPowers.of[offset + bits - 64])) | spill);
            word_at_ = at + 8;
            word_start_ = start + 64;
            position_ = pos + bits;
            return;
        }
        write_value_slow(value, bits);
    }
    uint64_t read_value(uint32_t bits)
    {
        const uint32_t pos = position_;
        if(bits <= kFastBits && uint64_t(pos) + 128 <= read_limit_) [[likely]]
        {
            const uint64_t word = load_u64(buffer_ + (pos >> 3)) >> (pos & 7);
            position_ = pos + bits;
            return word & ((uint64_t(1) << bits) - 1);
        }
        return read_value_slow(bits);
    }

private:
    __extension__ typedef unsigned __int128 Wide;
    static constexpr const auto& kPowers = bit_stream_detail::kPowers;

    // Widest field one 64-bit load or a read-modify-write of two words moves
    // at any offset.
    static constexpr uint32_t kFastBits = 57;
    static constexpr uint32_t kShortRunBits = 256;

    // k <= 8 little-endian bytes.
    // Built in registers from at most two loads: an odd-sized copy into a
    // word on the stack and a reload of it would stall the pipeline.
    static uint64_t load_bytes(const uint8_t* p, uint32_t k)
    {
        if constexpr(std::endian::native == std::endian::little)
        {
            if(k == 8) return load_u64(p);
            if(k >= 4)
            {
                uint32_t lo, hi;
                std::memcpy(&lo, p, 4);
                std::memcpy(&hi, p + k - 4, 4);
                return uint64_t(lo) | uint64_t(hi) << (8 * (k - 4));
            }
            if(k == 0) return 0;
            return uint64_t(p[0]) | uint64_t(p[k / 2]) << (8 * (k / 2)) | uint64_t(p[k - 1]) << (8 * (k - 1));
        }
        else
        {
            uint64_t v = 0;
            for(uint32_t j = 0; j < k; ++j) v |= uint64_t(p[j]) << (8 * j);
            return v;
        }
    }

    // Buffer words go through a type no member of the stream has, so the
    // compiler may keep the members in registers across them (a byte store
    // could alias anything). Unaligned access is allowed.
    typedef unsigned long long __attribute__((aligned(1))) UnalignedWord;
    static_assert(sizeof(UnalignedWord) == 8);
    static uint64_t load_u64(const uint8_t* p)
    {
        uint64_t v = *reinterpret_cast<const UnalignedWord*>(p);
        if constexpr(std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        return v;
    }
    static void store_u64(uint8_t* p, uint64_t v)
    {
        if constexpr(std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        *reinterpret_cast<UnalignedWord*>(p) = v;
    }
    // The buffer moved or the mode changed.
    void forget_word() { word_start_ = kNoWord; }
    // Far above any position: offsets from it never pass the checks.
    static constexpr uint64_t kNoWord = uint64_t(1) << 63;

    [[gnu::cold]] void write_value_slow(uint64_t value, uint32_t bits);
    static uint64_t packed_float_fields(float value, uint32_t a, uint32_t b); // inline, below
    // Takes the word under the position as the known one; two whole words
    // from it must be inside the buffer.
    [[gnu::cold]] void find_word();
    // `count` whole 64-bit words from `src` at the known word's offset: each
    // fills the rest of the current word and the start of the next, which
    // ends up known. Returns the bits written.
    uint32_t write_words(const uint8_t* src, uint32_t count)
    {
        const uint32_t pos = position_;
        const uint64_t offset = uint64_t(pos) - word_start_; // < 64
        const uint64_t unit = kPowers.of[offset];
        uint8_t* at = word_at_;
        uint64_t word = load_u64(at) & (unit - 1);
        for(uint32_t i = 0; i < count; ++i)
        {
            // Low word: v moved up by the offset; high word: what spills over.
            const Wide v = Wide(load_u64(src + 8 * size_t(i))) * unit;
            store_u64(at, word | uint64_t(v));
            word = uint64_t(v >> 64);
            at += 8;
        }
        word |= load_u64(at) & (0 - unit); // the bits from the offset up
        store_u64(at, word);
        word_at_ = at;
        word_start_ += uint64_t(count) * 64;
        position_ = pos + count * 64;
        return count * 64;
    }
    [[gnu::cold]] void write_bits_slow(const void* source, uint32_t n);
    bool read_bits_slow(void* destination, uint32_t n);
    uint64_t read_value_slow(uint32_t bits);
    // Recomputes the fast-path bounds after the buffer or the mode changed.
    void update_limits()
    {
        forget_word();
        const uint64_t bits = uint64_t(capacity_) * 8;
        read_limit_ = bits < UINT32_MAX ? bits : UINT32_MAX;
        fast_limit_ = counting_only_ ? 0 : read_limit_;
        last_crossing_word_ = int64_t(fast_limit_) - 128;
    }
    void reserve_bits(uint64_t bits);
    void grow_to(uint32_t new_capacity);
    void release();
    void put_word(uint64_t bit, uint64_t value, uint32_t n);
    uint64_t get_word(uint64_t bit, uint32_t n) const;
    // Both also keep the 32-bit position from wrapping.
    bool readable(uint32_t n) const
    {
        const uint64_t end = uint64_t(position_) + n;
        return end <= uint64_t(capacity_) * 8 && end <= UINT32_MAX;
    }
    bool fits(uint32_t n) const { return readable(n); }

    uint32_t capacity_ = 0; // bytes
    uint32_t position_ = 0; // bits; when writing, also the bits written
    bool owns_buffer_ = false;
    bool counting_only_ = false;
    uint8_t* buffer_ = nullptr;
    // Bit bounds of the inline paths: min(capacity in bits, 2^32 - 1), and
    // the same for writes except 0 while counting.
    uint64_t read_limit_ = 0;
    uint64_t fast_limit_ = 0;
    // The last known word start from which a write may run into the next
    // word: fast_limit_ - 128, negative when there is none.
    int64_t last_crossing_word_ = -128;
    // The word writes work in: its address and the stream position of its
    // bit 0 (kNoWord: none known).
    uint8_t* word_at_ = nullptr;
    uint64_t word_start_ = kNoWord;
};

// The angle and packed-float encodings are inline: formats use them per field
// with constant widths, which then fold into one word write or read.
namespace bit_stream_detail {

inline constexpr float kAngleToUnits = 182.04445f;   // 65536 / 360
inline constexpr float kUnitsToAngle = 0.005493164f; // 360 / 65536

// 2^(b-1) without a libm call; b = 0 gives 0.5 like the formula.
inline float fraction_scale(uint32_t b) { return b == 0 ? 0.5f : b <= 64 ? float(uint64_t(1) << (b - 1)) : 0.0f; }

// Keeps float-to-int casts defined for absurd inputs (NaN, huge values).
inline int64_t truncate_to_int(float x, float limit) { return (x > -limit && x < limit) ? int64_t(x) : 0; }

// Sign, whole part and fraction field of a packed float by the plain formula,
// for any value (the quick ways give the same bits where they apply).
struct PackedParts {
    bool negative;
    uint64_t magnitude;
    uint64_t fixed;
};
inline PackedParts packed_parts(float value, uint32_t b)
{
    int64_t whole = truncate_to_int(value, 2147483648.0f);
    if(value < 0.0f) whole -= 1;
    const float fraction = std::fabs(value - float(whole)) * fraction_scale(b);
    const bool negative = whole < 0;
    return {negative, uint64_t(negative ? -whole : whole), uint64_t(truncate_to_int(fraction, 9.0e18f))};
}

} // namespace bit_stream_detail

inline void BitStream::write_angle(float degrees)
{
    using namespace bit_stream_detail;
    // Within a turn already the reduction gives the angle back exactly
    // (degrees / 360 rounds below 1), so the division is skipped, and the
    // product stays below 65537: a plain conversion. The range is checked on
    // the float bits: [0, 360) without -0, which takes the long way to 0.
    uint64_t units;
    if(std::bit_cast<uint32_t>(degrees) < std::bit_cast<uint32_t>(360.0f)) [[likely]]
    {
        units = uint64_t(int32_t(degrees * kAngleToUnits));
    }
    else
    {
        float turn = degrees - float(truncate_to_int(degrees / 360.0f, 9.0e18f)) * 360.0f;
        if(turn < 0.0f) turn += 360.0f;
        units = uint64_t(truncate_to_int(turn * kAngleToUnits, 9.0e18f));
    }
    write_value(units & 0xFFFF, 16);
}

inline float BitStream::read_angle() { return float(read_value(16)) * bit_stream_detail::kUnitsToAngle; }

// The three fields side by side, for a >= 1 and a + b <= kFastBits. Negative
// values step one below their truncation, so the fraction is always added to
// a negative integer part. Files once stored values in (-1, 0) with a clear
// sign (truncation gave 0, not negative) and read them back positive; taking
// one off for every negative value mends that and changes nothing else, and
// readers decode both the same way. Every way returns the word for the one
// write in write_packed_float: a single inlined write, not one per way.
inline uint64_t BitStream::packed_float_fields(float value, uint32_t a, uint32_t b)
{
    using namespace bit_stream_detail;
    const uint64_t mag_mask = (uint64_t(1) << (a - 1)) - 1;
    const uint64_t frac_mask = (uint64_t(1) << b) - 1;
    if(b >= 1) [[likely]]
    {
        // With the value scaled by 2^(b-1) (exact: a power of two) one
        // conversion gives whole part and fraction together: for x >= 0 the
        // truncated x * s is floor(x) * s + the fraction field. For x <= -1
        // the fraction field is s minus the scaled fraction of |x| rounded
        // up; below 2^23 every step of the float formula is exact, so both
        // give its bits. Values in (-1, 0), huge values, infinities and NaNs
        // take the float formula below.
        const uint32_t shift = b - 1;
        const float scaled = value * float(uint64_t(1) << shift);
        // Both ranges are checked on the float bits (ordered like the
        // magnitudes for either sign; NaNs and -0 fall outside): scaled in
        // [0, min(2^62, 2^31 scaled)), and value in (-2^23, -1] with scaled
        // above -2^62.
        const float positive_end = shift < 31 ? float(uint64_t(1) << (31 + shift)) : 0x1p62f;
        if(std::bit_cast<uint32_t>(scaled) < std::bit_cast<uint32_t>(positive_end))
        {
            const uint64_t t = uint64_t(int64_t(scaled));
            const uint64_t fixed = t & ((uint64_t(1) << shift) - 1);
            return ((t >> shift) & mag_mask) << 1 | (fixed & frac_mask) << a;
        }
        const float negative_end = shift <= 39 ? -0x1p23f : -float(uint64_t(1) << (62 - shift));
        if(std::bit_cast<uint32_t>(value) - std::bit_cast<uint32_t>(-1.0f) <
           std::bit_cast<uint32_t>(negative_end) - std::bit_cast<uint32_t>(-1.0f))
        {
            const float up = -scaled; // >= 1
            const uint64_t t = uint64_t(int64_t(up));
            // Truncation only drops a fraction; every t below 2^24 converts
            // back exactly, and above that up has none.
            const uint64_t inexact = up > float(int64_t(t)) ? 1 : 0;
            const uint64_t magnitude = (t >> shift) + 1;
            const uint64_t fixed = (magnitude << shift) - t - inexact;
            return 1 | (magnitude & mag_mask) << 1 | (fixed & frac_mask) << a;
        }
    }
    if(std::fabs(value) < 2147483648.0f)
    {
        // The common case with the range checks folded away: the value
        // converts as is, and the fraction is at most 65 * 2^(b-1) (the
        // rounding of float(whole) near 2^31), far inside an int64.
        const int64_t whole = int64_t(value) - (value < 0.0f ? 1 : 0);
        const float fraction = std::fabs(value - float(whole)) * fraction_scale(b);
        const uint64_t fixed = uint64_t(int64_t(fraction));
        const uint64_t sign = uint64_t(whole) >> 63;
        const uint64_t magnitude = uint64_t(whole < 0 ? -whole : whole);
        return sign | (magnitude & mag_mask) << 1 | (fixed & frac_mask) << a;
    }
    const PackedParts p = packed_parts(value, b);
    return (p.negative ? 1 : 0) | (p.magnitude & mag_mask) << 1 | (p.fixed & frac_mask) << a;
}

inline void BitStream::write_packed_float(float value, uint32_t a, uint32_t b)
{
    using namespace bit_stream_detail;
    if(a >= 1 && a + b <= kFastBits) [[likely]]
    {
        write_value(packed_float_fields(value, a, b), a + b);
        return;
    }
    // Fields too wide for one word go one by one.
    const PackedParts p = packed_parts(value, b);
    write_value(p.negative ? 1 : 0, 1);
    write_value(p.magnitude, a - 1);
    write_value(p.fixed, b);
}

inline float BitStream::read_packed_float(uint32_t a, uint32_t b)
{
    using namespace bit_stream_detail;
    if(a >= 1 && a + b <= kFastBits && readable(a + b))
    {
        const uint64_t word = read_value(a + b);
        const bool negative = (word & 1) != 0;
        const float magnitude = float((word >> 1) & ((uint64_t(1) << (a - 1)) - 1));
        const float fraction = float(word >> a);
        return (negative ? -magnitude : magnitude) + fraction / fraction_scale(b);
    }
    // Near the end the fields are read one by one: those that fit are taken.
    const bool negative = read_value(1) != 0;
    const float magnitude = float(read_value(a - 1));
    const float fraction = float(read_value(b));
    return (negative ? -magnitude : magnitude) + fraction / fraction_scale(b);
}

namespace bit_stream_detail {

// "0"-"9" = 0-9, "A"-"Z" = 10-35, "_" = 36, "a"-"z" = 37-62; other bytes land
// wherever the steps put them.
constexpr uint32_t encode_char(unsigned char c)
{
    int v = int(c) - 48;
    if(v >= 10) v -= 7;
    if(v >= 36) v -= 4;
    if(v > 36) v -= 1;
    return uint32_t(v) & 63;
}

constexpr char decode_char(uint32_t v)
{
    if(v > 36) v += 1;
    if(v > 35) v += 4;
    return char(v > 9 ? v + 55 : v + 48); // 63 decodes to '{'
}

// Both directions as tables: text runs through them a character at a time.
struct CharTables {
    uint8_t encode[256] = {};
    char decode[64] = {};
    constexpr CharTables()
    {
        for(uint32_t c = 0; c < 256; ++c) encode[c] = uint8_t(encode_char(static_cast<unsigned char>(c)));
        for(uint32_t v = 0; v < 64; ++v) decode[v] = decode_char(v);
    }
};
inline constexpr CharTables kChars;

// Characters go nine at a time (54 bits) through one word write or read.
inline constexpr uint32_t kCharsPerWord = 9;

} // namespace bit_stream_detail

inline void BitStream::write_text(const char* chars, uint32_t count)
{
    using namespace bit_stream_detail;
    for(uint32_t i = 0; i < count; i += kCharsPerWord)
    {
        const uint32_t n = count - i < kCharsPerWord ? count - i : kCharsPerWord;
        uint64_t word = 0;
        for(uint32_t j = 0; j < n; ++j)
            word |= uint64_t(kChars.encode[static_cast<unsigned char>(chars[i + j])]) << (6 * j);
        write_value(word, 6 * n);
    }
}

inline std::string BitStream::read_text(uint32_t count)
{
    using namespace bit_stream_detail;
    std::string text(count, '0');
    uint32_t i = 0;
    for(; i < count; i += kCharsPerWord)
    {
        const uint32_t n = count - i < kCharsPerWord ? count - i : kCharsPerWord;
        if(!readable(6 * n)) break;
        const uint64_t word = read_value(6 * n);
        for(uint32_t j = 0; j < n; ++j) text[i + j] = kChars.decode[(word >> (6 * j)) & 63];
    }
    // Near the end: whole characters while 6 bits remain, then '0's.
    for(; i < count && readable(6); ++i) text[i] = kChars.decode[read_value(6) & 63];
    return text;
}
