/*
 * Exercises BitStream, a growable bit buffer that packs fields least significant bit first and
 * reads them back, through fixed cases and seeded random runs. Most tests write into a fresh or
 * borrowed stream, rewind with set_position(0) and read the same widths back, so each read must
 * match its write in order and width. The randomised tests compare writes against a plain per-bit
 * model. They also round-trip a mixed record of every encoding, which write_fields feeds to a
 * counting-only stream as well to check the measured size. Further tests pin down buffer
 * ownership, growth sizes, reset and the abort when growth fails.
 */
#include "persist/bit_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Copies only the first byte_length() bytes, so a trailing partial byte is included but spare
// capacity is not.
std::vector<uint8_t> bytes_of(const BitStream& bs) { return {bs.data(), bs.data() + bs.byte_length()}; }

// Reads the three fields of a packed float as written.
struct PackedFields {
    uint32_t sign, magnitude, fraction;
};

// Writes one packed float and splits it back into one sign bit, a - 1 magnitude bits and b
// fraction bits, a + b bits in all, so cases can check the encoding itself and not only the round
// trip.
PackedFields packed_fields(float value, uint32_t a, uint32_t b)
{
    BitStream bs;
    bs.write_packed_float(value, a, b);
    bs.set_position(0);
    PackedFields f;
    f.sign = bs.read_u32(1);
    f.magnitude = bs.read_u32(a - 1);
    f.fraction = bs.read_u32(b);
    return f;
}

} // namespace

TEST(BitStream, BitsArePackedLeastSignificantFirst)
{
    BitStream bs;
    const uint8_t three = 0b101, five = 0b11111;
    // The three bits land in bits 0 to 2 and the next five are shifted up by three: 101 | 11111 <<
    // 3 gives 11111101, which is 0xFD.
    bs.write_bits(&three, 3);
    bs.write_bits(&five, 5);
    EXPECT_EQ(bs.position(), 8u);
    EXPECT_EQ(bytes_of(bs), std::vector<uint8_t>{0xFD});
}

TEST(BitStream, IntegersCopyBitForBitAtAnyOffset)
{
    BitStream bs;
    bs.write_u32(0x12345678);
    EXPECT_EQ(bytes_of(bs), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));

    BitStream shifted;
    // After a 4-bit 0xF, every byte of the integer straddles two output bytes: the low nibble 8 of
    // 0x78 fills the top of byte 0 (0x8F), its high nibble 7 joins the 6 of 0x56 (0x67), and so on
    // up to the leftover 0x01.
    shifted.write_u8(0xF, 4);
    shifted.write_u32(0x12345678);
    EXPECT_EQ(bytes_of(shifted), (std::vector<uint8_t>{0x8F, 0x67, 0x45, 0x23, 0x01}));
}

TEST(BitStream, ReadPastTheEndLeavesDestinationAndPosition)
{
    uint8_t held[3] = {0x11, 0x22, 0x33};
    BitStream bs(held, sizeof(held));
    uint32_t destination = 0xDEADBEEF;
    // A 32-bit read from a 3-byte buffer fails as a whole instead of reading a partial value, so
    // neither the destination nor the position may change.
    EXPECT_FALSE(bs.read_bits(&destination, 32));
    EXPECT_EQ(destination, 0xDEADBEEFu);
    EXPECT_EQ(bs.position(), 0u);

    // Reading exactly the 24 available bits succeeds and writes only the destination's low three
    // bytes.
    EXPECT_TRUE(bs.read_bits(&destination, 24));
    EXPECT_EQ(destination, 0xDE332211u); // the fourth byte is not touched
    EXPECT_EQ(bs.position(), 24u);
    EXPECT_EQ(bs.read_u8(), 0u); // helpers give 0 past the end
    EXPECT_EQ(bs.position(), 24u);
}

TEST(BitStream, ReadClearsOnlyTheUnreadBitsOfTheLastPartialByte)
{
    struct Case {
        uint32_t start, n;
        uint32_t expected;
    };
    // Source bytes CD AB 34 12 read into a destination full of ones.
    const Case cases[] = {
        {0, 12, 0xFFFF0BCD}, // aligned: low nibble of byte 1 kept, high cleared
        {4, 12, 0xFFFF0ABC}, // unaligned
        {0, 16, 0xFFFFABCD}, // whole bytes only
        {4, 28, 0x01234ABC}, // unaligned, partial top byte
        {3, 5, 0xFFFFFF19},  // a single partial byte
    };
    // The source reads as 0x1234ABCD. For start 3, n 5, bits 3 to 7 of 0xCD (11001101) give 11001
    // = 0x19, the three bits above it are cleared and bytes 1 to 3 keep their 0xFF. For start 4, n
    // 28, the result 0x01234ABC has its top nibble cleared.
    for(const Case& c : cases)
    {
        uint8_t source[4] = {0xCD, 0xAB, 0x34, 0x12};
        BitStream bs(source, sizeof(source));
        bs.set_position(c.start);
        uint32_t destination = 0xFFFFFFFF;
        ASSERT_TRUE(bs.read_bits(&destination, c.n));
        EXPECT_EQ(destination, c.expected) << "start " << c.start << " n " << c.n;
        EXPECT_EQ(bs.position(), c.start + c.n);
    }
}

// Writes anywhere change exactly the bits written, whatever the path taken
// (single word, aligned bytes, long unaligned runs), checked against a plain
// bit-by-bit model.
TEST(BitStream, WritesChangeExactlyTheWrittenBits)
{
    // The fixed seed keeps failures reproducible. One 64-byte borrowed region is rewritten over
    // 2000 rounds, so every write must leave the bits outside its range intact.
    std::mt19937 rng(1234);
    std::vector<uint8_t> memory(64, 0);
    std::vector<bool> model(memory.size() * 8, false);
    for(int round = 0; round < 2000; ++round)
    {
        const uint32_t n = std::uniform_int_distribution<uint32_t>(0, 200)(rng);
        // start is at most 512 - n, so each write ends inside the 64 bytes and the stream never
        // has to grow; the check below catches any reallocation.
        const uint32_t start = std::uniform_int_distribution<uint32_t>(0, uint32_t(model.size()) - n)(rng);
        // n / 8 + 1 bytes always cover n bits, leaving spare high bits in the last byte that must
        // not be copied.
        std::vector<uint8_t> source(n / 8 + 1);
        for(auto& b : source) b = uint8_t(rng());

        BitStream bs(memory.data(), uint32_t(memory.size()));
        bs.set_position(start);
        bs.write_bits(source.data(), n);
        ASSERT_EQ(bs.data(), memory.data()) << "must not grow";
        // The model takes source bit i from byte i / 8, bit i % 8, the same least significant
        // first order. The full scan after it checks the untouched bits too.
        for(uint32_t i = 0; i < n; ++i) model[start + i] = (source[i / 8] >> (i % 8)) & 1;
        for(size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(bool((memory[i / 8] >> (i % 8)) & 1), model[i])
                << "round " << round << " bit " << i << " start " << start << " n " << n;

        // Reading the same range back gives the source bits, top bits cleared.
        bs.set_position(start);
        // Filling with ones shows that the read clears the bits above n in its last byte. The loop
        // checks only up to the end of that byte.
        std::vector<uint8_t> back(source.size(), 0xFF);
        ASSERT_TRUE(bs.read_bits(back.data(), n));
        for(uint32_t i = 0; i < (n + 7) / 8 * 8; ++i)
        {
            const bool expected = i < n && ((source[i / 8] >> (i % 8)) & 1);
            ASSERT_EQ(bool((back[i / 8] >> (i % 8)) & 1), expected) << "round " << round;
        }
    }
}

TEST(BitStream, TextUsesSixBitCharacters)
{
    BitStream bs;
    // Four characters at six bits each take 24 bits. Codes follow the order digits, upper case,
    // underscore, lower case, so 'A' is 10, '_' 36 and 'z' 62.
    bs.write_text("Az_9", 4);
    EXPECT_EQ(bs.position(), 24u);
    bs.set_position(0);
    EXPECT_EQ(bs.read_u8(6), 10);
    EXPECT_EQ(bs.read_u8(6), 62);
    EXPECT_EQ(bs.read_u8(6), 36);
    EXPECT_EQ(bs.read_u8(6), 9);
    bs.set_position(0);
    EXPECT_EQ(bs.read_text(4), "Az_9");
}

TEST(BitStream, TextRoundTripsTheWholeCharacterSet)
{
    const std::string all = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    BitStream bs;
    bs.write_text(all);
    // Each character sits at bit i * 6, and its code equals its index in the string, 0 to 62.
    for(uint32_t i = 0; i < all.size(); ++i)
    {
        bs.set_position(i * 6);
        EXPECT_EQ(bs.read_u32(6), i) << all[i];
    }
    bs.set_position(0);
    EXPECT_EQ(bs.read_text(uint32_t(all.size())), all);

    BitStream top;
    // Code 63 lies past the 63 listed characters and reads back as '{'.
    top.write_u8(63, 6);
    top.set_position(0);
    EXPECT_EQ(top.read_text(1), "{");
}

TEST(BitStream, TextPastTheEndReadsZeroCharactersWithoutMoving)
{
    uint8_t one_byte = 10; // 'A' in the low 6 bits
    BitStream bs(&one_byte, 1);
    // The first six bits give 10, which is 'A'. The next two characters would need bits beyond the
    // single byte, so each yields code 0, which is '0', and the position stays at 6.
    EXPECT_EQ(bs.read_text(3), "A00");
    EXPECT_EQ(bs.position(), 6u);
}

TEST(BitStream, AnglesUseSixteenBitsOfATurn)
{
    struct Case {
        float degrees;
        uint32_t stored;
        float read;
    };
    // A turn is 65536 units, so 90 degrees is 16384. Inputs wrap first: -90 and -450 both become
    // 270, stored as 49152, and 765 becomes 45, stored as 8192. Reading returns the wrapped angle,
    // not the input.
    const Case cases[] = {
        {-90.0f, 49152, 270.0f}, {0.0f, 0, 0.0f},       {90.0f, 16384, 90.0f},
        {360.0f, 0, 0.0f},       {765.0f, 8192, 45.0f}, {-450.0f, 49152, 270.0f},
    };
    for(const Case& c : cases)
    {
        BitStream bs;
        bs.write_angle(c.degrees);
        EXPECT_EQ(bs.position(), 16u);
        bs.set_position(0);
        EXPECT_EQ(bs.read_u32(16), c.stored) << c.degrees;
        bs.set_position(0);
        EXPECT_EQ(bs.read_angle(), c.read) << c.degrees;
    }
}

TEST(BitStream, PackedFloatFields)
{
    struct Case {
        float value;
        PackedFields fields;
    };
    // a = 8, b = 4: magnitude in 7 bits, fraction in eighths.
    const Case cases[] = {
        {1.75f, {0, 1, 6}}, {-2.0f, {1, 3, 8}}, {0.0f, {0, 0, 0}},   {-1.0f, {1, 2, 8}},      {3.5f, {0, 3, 4}},
        {-2.5f, {1, 3, 4}}, {-0.5f, {1, 1, 4}}, {-0.25f, {1, 1, 6}}, {127.875f, {0, 127, 7}},
    };
    // Positive values store the whole part as magnitude and the rest in eighths, so 1.75 is 1 +
    // 6/8. Negative values store a magnitude one above the whole part of the absolute value and
    // add the eighths back: -0.25 is -1 + 6/8 and -2.0 is -3 + 8/8, so here the fraction field
    // holds 8.
    for(const Case& c : cases)
    {
        const PackedFields f = packed_fields(c.value, 8, 4);
        EXPECT_EQ(f.sign, c.fields.sign) << c.value;
        EXPECT_EQ(f.magnitude, c.fields.magnitude) << c.value;
        EXPECT_EQ(f.fraction, c.fields.fraction) << c.value;

        BitStream bs;
        bs.write_packed_float(c.value, 8, 4);
        // One sign bit plus 7 magnitude bits plus 4 fraction bits give 12, which is a + b.
        EXPECT_EQ(bs.position(), 12u);
        bs.set_position(0);
        EXPECT_EQ(bs.read_packed_float(8, 4), c.value);
    }
}

// Values in (-1, 0) keep their sign; fields written the old way (clear sign,
// magnitude 0) still read back as the positive value they always did.
TEST(BitStream, PackedFloatsBetweenMinusOneAndZeroKeepTheirSign)
{
    // Each of these needs the sign bit with magnitude 1; for example -0.5 is -1 + 4/8.
    for(float value : {-0.5f, -0.125f, -0.875f})
    {
        BitStream bs;
        bs.write_packed_float(value, 8, 4);
        bs.set_position(0);
        EXPECT_EQ(bs.read_packed_float(8, 4), value);
    }
    BitStream old;
    // A clear sign, magnitude 0 and fraction 4 are laid out field by field and must decode as
    // +0.5, so a zero magnitude alone never makes a value negative.
    old.write_u32(0, 1);
    old.write_u32(0, 7);
    old.write_u32(4, 4);
    old.set_position(0);
    EXPECT_EQ(old.read_packed_float(8, 4), 0.5f);
}

TEST(BitStream, AlignWritesZerosToTheNextByte)
{
    // Ones everywhere make the zero padding visible.
    uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BitStream bs(ones, sizeof(ones));
    bs.set_position(13);
    // From bit 13, align clears bits 13 to 15 of byte 1, turning 0xFF into 0x1F, and stops at 16.
    bs.align();
    EXPECT_EQ(bs.position(), 16u);
    EXPECT_EQ(bs.byte_length(), 2u);
    EXPECT_EQ(ones[1], 0x1F);
    // Already on a byte boundary, align moves nothing and writes nothing, so byte 2 keeps its
    // ones.
    bs.align();
    EXPECT_EQ(bs.position(), 16u);
    EXPECT_EQ(ones[2], 0xFF);
}

TEST(BitStream, ByteLengthRoundsUp)
{
    BitStream bs;
    EXPECT_EQ(bs.byte_length(), 0u);
    for(uint32_t bits : {1u, 7u, 8u, 9u, 64u, 65u})
    {
        // set_position alone changes byte_length, which rounds up: 9 bits need 2 bytes.
        bs.set_position(bits);
        EXPECT_EQ(bs.byte_length(), (bits + 7) / 8);
    }
}

namespace {

// A mixed record of every encoding, for round trips and size counting.
struct Field {
    // raw uses value and width, bits uses blob and width, text uses chars, angle uses value as
    // 16-bit units, packed and f32 use number, and align uses nothing.
    enum Kind {
        raw,
        bits,
        align,
        text,
        angle,
        packed,
        f32
    } kind = raw;
    uint64_t value = 0;
    uint32_t width = 0;
    std::vector<uint8_t> blob;
    std::string chars;
    float number = 0;
};

std::vector<Field> random_fields(std::mt19937& rng, int count)
{
    std::vector<Field> fields;
    for(int i = 0; i < count; ++i)
    {
        Field f;
        f.kind = Field::Kind(rng() % 7);
        switch(f.kind)
        {
        case Field::raw:
            f.width = 1 + rng() % 64;
            // The mask keeps only width bits. Width 64 takes all bits because shifting 1ull by 64
            // is undefined.
            f.value = (uint64_t(rng()) << 32 | rng()) & (f.width == 64 ? ~0ull : (1ull << f.width) - 1);
            break;
        case Field::bits:
            f.width = 1 + rng() % 300;
            f.blob.resize((f.width + 7) / 8);
            for(auto& b : f.blob) b = uint8_t(rng());
            // The unused high bits of the last byte are cleared because read_bits clears them on
            // the way back and the whole blob is compared.
            if(f.width % 8) f.blob.back() &= uint8_t((1u << (f.width % 8)) - 1);
            break;
        case Field::text:
            for(uint32_t n = rng() % 20; n > 0; --n)
                f.chars += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz"[rng() % 63];
            break;
        case Field::angle:
            f.value = rng() % 65536; // exact units survive the float trip
            break;
        case Field::packed:
            // Values run from -125 to 125 in steps of 1/8, so every magnitude fits the 11
            // magnitude bits and every fraction is exact in eighths.
            f.number = float(int(rng() % 2001) - 1000) / 8.0f; // within a = 12, b = 4
            break;
        case Field::f32: f.number = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng); break;
        case Field::align: break;
        }
        fields.push_back(f);
    }
    return fields;
}

void write_fields(BitStream& bs, const std::vector<Field>& fields)
{
    for(const Field& f : fields)
    {
        switch(f.kind)
        {
        case Field::raw: bs.write_u64(f.value, f.width); break;
        case Field::bits: bs.write_bits(f.blob.data(), f.width); break;
        case Field::align: bs.align(); break;
        case Field::text: bs.write_text(f.chars); break;
        // Units are turned into degrees here, and the read below compares the stored 16 bits with
        // the original units.
        case Field::angle: bs.write_angle(float(f.value) * (360.0f / 65536.0f)); break;
        case Field::packed: bs.write_packed_float(f.number, 12, 4); break;
        case Field::f32: bs.write_float(f.number); break;
        }
    }
}

} // namespace

TEST(BitStream, RandomFieldsRoundTrip)
{
    std::mt19937 rng(42);
    const std::vector<Field> fields = random_fields(rng, 3000);
    BitStream bs;
    write_fields(bs, fields);
    const uint32_t written = bs.position();
    bs.set_position(0);
    for(size_t i = 0; i < fields.size(); ++i)
    {
        const Field& f = fields[i];
        switch(f.kind)
        {
        case Field::raw: ASSERT_EQ(bs.read_u64(f.width), f.value) << i; break;
        case Field::bits: {
            std::vector<uint8_t> back(f.blob.size());
            ASSERT_TRUE(bs.read_bits(back.data(), f.width));
            ASSERT_EQ(back, f.blob) << i;
            break;
        }
        // Reading mirrors align by rounding the position up to a multiple of eight, skipping the
        // zero padding without checking it.
        case Field::align: bs.set_position((bs.position() + 7) / 8 * 8); break;
        case Field::text: ASSERT_EQ(bs.read_text(uint32_t(f.chars.size())), f.chars) << i; break;
        case Field::angle: ASSERT_EQ(bs.read_u32(16), f.value) << i; break;
        case Field::packed: ASSERT_EQ(bs.read_packed_float(12, 4), f.number) << i; break;
        case Field::f32: ASSERT_EQ(bs.read_float(), f.number) << i; break;
        }
    }
    // Ending exactly where writing ended shows that every read consumed the same width as its
    // write.
    EXPECT_EQ(bs.position(), written);
}

TEST(BitStream, CountingOnlyMeasuresTheRealSizeWithoutWriting)
{
    std::mt19937 rng(7);
    const std::vector<Field> fields = random_fields(rng, 500);
    BitStream counted;
    // Once set, writes advance the position without allocating, so data stays null and capacity
    // stays 0.
    counted.set_counting_only(true);
    write_fields(counted, fields);
    EXPECT_EQ(counted.data(), nullptr);
    EXPECT_EQ(counted.capacity(), 0u);

    BitStream real;
    write_fields(real, fields);
    // Both streams get the same fields in the same order, so any width a counting write skips or
    // adds shows up as a position mismatch.
    EXPECT_EQ(counted.position(), real.position());
    EXPECT_EQ(counted.byte_length(), real.byte_length());

    // reset leaves counting mode as well as rewinding.
    counted.reset();
    EXPECT_FALSE(counted.counting_only());
    EXPECT_EQ(counted.position(), 0u);
}

TEST(BitStream, GrowsByHalfPlusTenZeroFilled)
{
    struct Case {
        uint32_t bits_in_one_write;
        uint32_t capacity;
    };
    // 0 -> 10 -> 25 -> 47 -> 80 -> 130 bytes.
    const Case cases[] = {{1, 10}, {80, 10}, {81, 25}, {201, 47}, {1000, 130}};
    // Capacity grows to old + old / 2 + 10, repeated until the write fits: 25 is 10 + 5 + 10. 81
    // bits need 11 bytes and so pass 10; 1000 bits need 125 bytes and stop at 130. Every bit above
    // those written must be zero.
    for(const Case& c : cases)
    {
        BitStream bs;
        std::vector<uint8_t> ones((c.bits_in_one_write + 7) / 8, 0xFF);
        bs.write_bits(ones.data(), c.bits_in_one_write);
        EXPECT_EQ(bs.capacity(), c.capacity) << c.bits_in_one_write;
        EXPECT_TRUE(bs.owns_buffer());
        for(uint32_t i = c.bits_in_one_write; i < c.capacity * 8; ++i)
            ASSERT_EQ((bs.data()[i / 8] >> (i % 8)) & 1, 0) << "bit " << i;
    }

    BitStream step;
    step.write_u32(0, 32);
    step.write_u64(0, 48);
    // 32 + 48 = 80 bits exactly fill the first 10 bytes, so only the next single bit causes the
    // step to 25.
    EXPECT_EQ(step.capacity(), 10u);
    step.write_bool(true);
    EXPECT_EQ(step.capacity(), 25u);
}

TEST(BitStream, GrowingABorrowedBufferCopiesIt)
{
    uint8_t borrowed[2] = {0xAB, 0xCD};
    BitStream bs(borrowed, sizeof(borrowed));
    // One byte fits in the two borrowed bytes, so it is written in place.
    bs.write_u8(0x11);
    EXPECT_EQ(borrowed[0], 0x11); // in place while it fits
    EXPECT_FALSE(bs.owns_buffer());

    // Sixteen more bits need a third byte. The stream copies the borrowed bytes into its own
    // buffer of 2 + 1 + 10 = 13 bytes and writes there.
    bs.write_u16(0x3322);
    EXPECT_TRUE(bs.owns_buffer());
    EXPECT_NE(bs.data(), borrowed);
    EXPECT_EQ(bs.capacity(), 13u);
    EXPECT_EQ(borrowed[1], 0xCD); // the caller's bytes are left alone
    EXPECT_EQ(bytes_of(bs), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    for(uint32_t i = 3; i < 13; ++i) EXPECT_EQ(bs.data()[i], 0);
}

TEST(BitStream, ConstructionsSetOwnershipAndCapacity)
{
    BitStream empty;
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.capacity(), 0u);

    BitStream sized(16);
    EXPECT_TRUE(sized.owns_buffer());
    EXPECT_EQ(sized.capacity(), 16u);
    for(uint32_t i = 0; i < 16; ++i) EXPECT_EQ(sized.data()[i], 0);

    uint8_t bytes[5] = {};
    BitStream over(bytes, 5);
    EXPECT_FALSE(over.owns_buffer());
    EXPECT_EQ(over.capacity(), 5u);
    EXPECT_EQ(over.position(), 0u);

    // Moving hands the buffer over and leaves the source empty.
    BitStream moved(std::move(sized));
    EXPECT_EQ(moved.capacity(), 16u);
    EXPECT_EQ(sized.data(), nullptr);
}

TEST(BitStream, DetachHandsOverTheBuffer)
{
    uint8_t* taken;
    {
        BitStream bs;
        bs.write_u32(0xCAFEF00D);
        // The caller now holds the buffer and releases it with std::free. The stream keeps reading
        // it as borrowed, and its destruction at the closing brace leaves the bytes in place for
        // the check below.
        taken = bs.detach();
        EXPECT_FALSE(bs.owns_buffer());
        bs.set_position(0);
        EXPECT_EQ(bs.read_u32(), 0xCAFEF00Du); // still readable, now borrowed
    }
    uint32_t value;
    std::memcpy(&value, taken, 4);
    EXPECT_EQ(value, 0xCAFEF00Du);
    std::free(taken);
}

TEST(BitStream, AttachReadsOtherBytesFromTheStart)
{
    BitStream bs;
    bs.write_u32(1);
    uint8_t other[2] = {0x34, 0x12};
    // attach drops the previous contents and rewinds. The two bytes read little endian as 0x1234.
    bs.attach(other, 2);
    EXPECT_FALSE(bs.owns_buffer());
    EXPECT_EQ(bs.capacity(), 2u);
    EXPECT_EQ(bs.position(), 0u);
    EXPECT_EQ(bs.read_u16(), 0x1234);
}

TEST(BitStream, ResizeAndResetStartAfresh)
{
    BitStream bs;
    bs.write_u64(~0ull);
    // resize rewinds and gives four owned zero bytes, so the earlier all-ones write is gone.
    bs.resize(4);
    EXPECT_TRUE(bs.owns_buffer());
    EXPECT_EQ(bs.capacity(), 4u);
    EXPECT_EQ(bs.position(), 0u);
    EXPECT_EQ(bs.read_u32(), 0u);

    uint8_t borrowed[3] = {1, 2, 3};
    BitStream over(borrowed, 3);
    over.set_counting_only(true);
    over.set_position(9);
    // reset on a borrowed buffer zeroes the caller's bytes, rewinds and leaves counting mode.
    over.reset();
    EXPECT_EQ(over.position(), 0u);
    EXPECT_FALSE(over.counting_only());
    EXPECT_EQ(borrowed[0] | borrowed[1] | borrowed[2], 0);
}

TEST(BitStream, TypedHelpersDoNotSignExtend)
{
    BitStream bs;
    // -1 in 12 bits keeps only its low 12 bits, so the read returns 4095, not -1. The full 32-bit
    // value comes back signed because all of its bits round-trip.
    bs.write_i32(-1, 12);
    bs.write_i32(-123456);
    // true written in 3 bits is stored as 001.
    bs.write_bool(true, 3);
    bs.write_u16(0xFFFF, 9);
    bs.set_position(0);
    EXPECT_EQ(bs.read_i32(12), 4095);
    EXPECT_EQ(bs.read_i32(), -123456);
    EXPECT_EQ(bs.read_u8(3), 1);
    EXPECT_EQ(bs.read_u16(9), 0x1FF);
}

TEST(BitStreamDeathTest, AStreamThatCannotGrowAborts)
{
    // The variable is set before the death statement runs, so the child process runs with it set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("MW_NO_MESSAGE_BOX", "1", 1);
    BitStream bs;
    // The write would end past the largest 32-bit bit position. Growth cannot meet that, so the
    // stream must abort with the realloc message.
    bs.set_position(UINT32_MAX - 3);
    EXPECT_DEATH(bs.write_u8(0), "ktAbort: realloc failed");
}
