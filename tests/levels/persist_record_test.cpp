// Persist property records as bits: every type code, string chunks, arrays,
// nested objects, and what the reader does with cut-off and hostile data.
#include "levels/persist_record.h"
#include "persist/bit_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the records into a fresh BitStream, adds the end code only when end is true, and returns
// the bytes up to byte_length. The unused high bits of the last byte come from the stream, and the
// tests below expect them to be zero.
std::vector<uint8_t> bytes_of(const ktPersistRecords& records, bool end = true)
{
    BitStream out;
    write_persist_records(out, records);
    if(end) write_persist_end(out);
    return std::vector<uint8_t>(out.data(), out.data() + out.byte_length());
}

// Takes the bytes by value, so the stream reads the function's own copy. It returns the reader's
// flag, which the tests expect to be true only when an end code is reached.
bool read_back(std::vector<uint8_t> bytes, ktPersistRecords& out)
{
    BitStream in(bytes.data(), uint32_t(bytes.size()));
    return read_persist_records(in, out);
}

// Bits of a stream from `first`, as a string of '0'/'1' in stream order.
std::string bits(const std::vector<uint8_t>& bytes, size_t first, size_t count)
{
    std::string s;
    // Bit i is bit i % 8 of byte i / 8, least significant first; bit 10, for example, is bit 2 of
    // byte 1.
    for(size_t i = first; i < first + count; ++i) s += (bytes[i / 8] >> (i % 8)) & 1 ? '1' : '0';
    return s;
}

std::string bits_of_value(uint64_t v, int n)
{
    std::string s;
    // Uses the same least-significant-first order as bits(), so bits_of_value(2, 4) is "0100" and
    // the two can be compared directly.
    for(int i = 0; i < n; ++i) s += (v >> i) & 1 ? '1' : '0';
    return s;
}

} // namespace

TEST(PersistRecords, EveryTypeRoundTrips)
{
    ktPersistRecord floats = ktPersistRecord::make_array("floats", persist_float);
    floats.floats = {0.0f, -2.5f, 1024.125f};
    ktPersistRecord strings = ktPersistRecord::make_array("names", persist_string);
    strings.strings = {"", "a", "mop and bucket"};
    ktPersistRecord points = ktPersistRecord::make_array("points", persist_vec2);
    points.floats = {1.5f, -3.0f, 0.25f, 7.0f};
    ktPersistRecord flags = ktPersistRecord::make_array("flags", persist_bool);
    flags.words = {1, 0, 1, 1};
    ktPersistRecord uints = ktPersistRecord::make_array("uints", persist_uint);
    uints.words = {0xFFFFFFFFu, 7};
    ktPersistRecord objects = ktPersistRecord::make_array("children", persist_object);
    // The empty middle object checks that an empty record list survives inside an array.
    objects.objects = {{ktPersistRecord::make_int("a", 1)}, {}, {ktPersistRecord::make_string("b", "x")}};

    // One record of each scalar type plus an array of each element type; the whole list is
    // compared at once, and on failure the records that were read are printed.
    const ktPersistRecords records = {
        ktPersistRecord::make_bool("on", true),
        ktPersistRecord::make_int("count", -123456),
        ktPersistRecord::make_uint("colour", 0xFF102030u),
        ktPersistRecord::make_float("speed", -2.5f),
        ktPersistRecord::make_string("title", "Dust \"Bowl\""),
        ktPersistRecord::make_vec2("spawn", -96.5f, 48.0f),
        ktPersistRecord::make_object(
            "inner", {ktPersistRecord::make_bool("deep", false), ktPersistRecord::make_object("deeper", {})}),
        floats,
        strings,
        points,
        flags,
        uints,
        objects,
    };
    ktPersistRecords read;
    ASSERT_TRUE(read_back(bytes_of(records), read));
    EXPECT_EQ(read, records) << describe_persist_records(read);
}

TEST(PersistRecords, RecordLayoutIsCodeNameValue)
{
    // int "ab" = 5: code 2 (4 bits), length 2 (6 bits), 'a' = 37, 'b' = 38
    // (6 bits each), the value (32 bits), then the end code.
    const auto b = bytes_of({ktPersistRecord::make_int("ab", 5)});
    // Field offsets: code at 0, name length at 4, 'a' at 10, 'b' at 16, value at 22 and end code
    // at 54; the 58 bits round up to 8 bytes.
    EXPECT_EQ(bits(b, 0, 4), bits_of_value(2, 4));
    EXPECT_EQ(bits(b, 4, 6), bits_of_value(2, 6));
    EXPECT_EQ(bits(b, 10, 6), bits_of_value(37, 6));
    EXPECT_EQ(bits(b, 16, 6), bits_of_value(38, 6));
    EXPECT_EQ(bits(b, 22, 32), bits_of_value(5, 32));
    EXPECT_EQ(bits(b, 54, 4), "0000");
    EXPECT_EQ(b.size(), 8u); // 58 bits
}

TEST(PersistRecords, NegativeFloatIsSignThirtyOneAndThirtyTwoFractionBits)
{
    // -2.5 = -3 + 0.5: sign 1, magnitude 3, fraction 0.5 * 2^31.
    const auto b = bytes_of({ktPersistRecord::make_float("f", -2.5f)}, false);
    // The value starts after the 4-bit code, the 6-bit name length and the single 6-bit character
    // of "f".
    const size_t value = 4 + 6 + 6;
    EXPECT_EQ(bits(b, value, 1), "1");
    EXPECT_EQ(bits(b, value + 1, 31), bits_of_value(3, 31));
    // The fraction 0.5 * 2^31 equals 2^30, and it follows the sign bit and the 31 magnitude bits.
    EXPECT_EQ(bits(b, value + 32, 32), bits_of_value(1u << 30, 32));
    ktPersistRecords read;
    read_back(b, read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].floats[0], -2.5f);
}

TEST(PersistRecords, EmptyArrayIsCodeNameElementCodeAndZeroCount)
{
    const auto b = bytes_of({ktPersistRecord::make_array("e", persist_string)}, false);
    // 4 + 6 + 6 + 4 + 16 = 36 bits and nothing else.
    EXPECT_EQ(b.size(), 5u);
    // Code 15 starts an array, and at bit 16, after the one-character name, comes element code 5,
    // the string code.
    EXPECT_EQ(bits(b, 0, 4), bits_of_value(15, 4));
    EXPECT_EQ(bits(b, 16, 4), bits_of_value(5, 4));
    EXPECT_EQ(bits(b, 20, 16), std::string(16, '0'));
    EXPECT_EQ(bits(b, 36, 4), "0000"); // padding
}

TEST(PersistRecords, LongStringsAreChunkedAndJoined)
{
    struct Case {
        size_t length;
        size_t chunks;
    };
    // Lengths are chosen around the chunk limit: 65534 fits in one chunk, 65535 needs a second,
    // empty chunk, and 131070 = 2 * 65535 needs three.
    for(const Case c : {Case{0, 1}, Case{65534, 1}, Case{65535, 2}, Case{65536, 2}, Case{131070, 3}})
    {
        std::string text(c.length, 'x');
        // A letter every 997 characters makes any misplaced or dropped chunk change the joined
        // text.
        for(size_t i = 0; i < text.size(); i += 997) text[i] = char('a' + i % 26);
        const auto b = bytes_of({ktPersistRecord::make_string("s", text)}, false);
        // Each chunk: code, name "s", 16-bit length; plus the bytes.
        EXPECT_EQ(b.size(), (c.chunks * (4 + 6 + 6 + 16) + 7) / 8 + c.length) << c.length;
        ktPersistRecords read;
        read_back(b, read);
        ASSERT_EQ(read.size(), 1u) << c.length;
        EXPECT_EQ(read[0].strings[0], text);
    }
}

TEST(PersistRecords, ExactlyOneFullChunkIsFollowedByAnEmptyOne)
{
    const auto b = bytes_of({ktPersistRecord::make_string("s", std::string(65535, 'q'))}, false);
    // The first record takes 4 + 6 + 6 = 16 header bits and a 16-bit length, followed by 65535
    // bytes.
    const size_t second = 16 + 16 + 65535 * 8; // first record's header, length, bytes
    EXPECT_EQ(bits(b, second, 4), bits_of_value(5, 4));
    EXPECT_EQ(bits(b, second + 16, 16), std::string(16, '0'));
}

TEST(PersistRecords, StringArrayCountsExtraChunks)
{
    ktPersistRecord a = ktPersistRecord::make_array("list", persist_string);
    a.strings = {std::string(70000, 'z'), "short", std::string(65535, 'y')};
    const auto b = bytes_of({a});
    // Count after code (4), name "list" (6 + 24) and element code (4):
    // 2 + 1 + 2 chunks.
    EXPECT_EQ(bits(b, 38, 16), bits_of_value(5, 16));
    ktPersistRecords read;
    ASSERT_TRUE(read_back(b, read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].strings, a.strings);
}

TEST(PersistRecords, NamesAreCutToSixtyThreeCharacters)
{
    // The name length field is 6 bits wide, so 63 is the longest name it can hold.
    const std::string name(80, 'n');
    ktPersistRecords read;
    read_back(bytes_of({ktPersistRecord::make_int(name, 1)}), read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, std::string(63, 'n'));
}

TEST(PersistRecords, ReadingStopsAtTheEndCodeAndReportsIt)
{
    auto b = bytes_of({ktPersistRecord::make_int("a", 1)});
    // What follows the end code is not read.
    b.push_back(0xFF);
    b.push_back(0xFF);
    ktPersistRecords read;
    EXPECT_TRUE(read_back(b, read));
    EXPECT_EQ(read.size(), 1u);
}

TEST(PersistRecords, CutOffStreamKeepsTheWholeRecordsBefore)
{
    const ktPersistRecords records = {ktPersistRecord::make_int("a", 1), ktPersistRecord::make_string("b", "hello"),
                                      ktPersistRecord::make_float("c", 3.0f)};
    // No end code is written, so every prefix read below must report failure.
    const auto full = bytes_of(records, false);
    size_t longest = 0;
    for(size_t n = 0; n < full.size(); ++n)
    {
        std::vector<uint8_t> cut(full.begin(), full.begin() + long(n));
        ktPersistRecords read;
        EXPECT_FALSE(read_back(cut, read)) << n;
        ASSERT_LE(read.size(), records.size());
        for(size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], records[i]) << n;
        longest = std::max(longest, read.size());
    }
    // The three records take 48 + 72 + 80 = 200 bits, exactly 25 bytes. Every shorter prefix cuts
    // the float, so at most the first two records come back.
    EXPECT_EQ(longest, 2u);
}

TEST(PersistRecords, HostileBitsNeverOverreach)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // An array claiming 65535 vec2 elements in a few bytes; an unknown code
    // (7); a string claiming 65535 bytes; an array with element code 0.
    BitStream huge;
    huge.write_u32(15, 4);
    huge.write_u32(1, 6);
    huge.write_text("a");
    huge.write_u32(persist_vec2, 4);
    huge.write_u32(0xFFFF, 16);
    BitStream unknown;
    unknown.write_u32(7, 4);
    unknown.write_u32(0, 6);
    unknown.write_u32(0xFFFFFFFF, 32);
    BitStream string;
    string.write_u32(5, 4);
    string.write_u32(0, 6);
    string.write_u32(0xFFFF, 16);
    BitStream element;
    element.write_u32(15, 4);
    element.write_u32(0, 6);
    element.write_u32(0, 4);
    element.write_u32(3, 16);
    // Each stream gets four zero bytes of slack, so the failure cannot come only from the data
    // ending right after the header.
    auto bytes = [](BitStream& s) {
        std::vector<uint8_t> v(s.data(), s.data() + s.byte_length());
        v.resize(v.size() + 4, 0);
        return v;
    };
    for(Case& c : std::vector<Case>{{"huge count", bytes(huge)},
                                    {"unknown code", bytes(unknown)},
                                    {"long string", bytes(string)},
                                    {"element code 0", bytes(element)}})
    {
        ktPersistRecords read;
        EXPECT_FALSE(read_back(c.bytes, read)) << c.what;
        // A failing read leaves the output empty rather than holding part of a record.
        EXPECT_TRUE(read.empty()) << c.what;
    }
}

TEST(PersistRecords, NestingIsBounded)
{
    // Objects nested far deeper than any script writes: the writer stops
    // descending and the reader refuses rather than recursing.
    ktPersistRecords inner;
    // Each pass wraps the previous list as the only child of a new object, giving 200 levels.
    for(int i = 0; i < 200; ++i) inner = {ktPersistRecord::make_object("o", std::move(inner))};
    const auto b = bytes_of(inner);
    ktPersistRecords read;
    EXPECT_TRUE(read_back(b, read));
    int depth = 0;
    // Walks down the first child at each level until a list is empty. The count equals
    // kPersistMaxDepth, so the writer dropped the deeper levels and the stream still reads
    // successfully.
    for(const ktPersistRecords* r = &read; !r->empty(); r = &(*r)[0].objects[0]) ++depth;
    EXPECT_EQ(depth, kPersistMaxDepth);

    // Hand-made: 1000 nested object openings.
    BitStream deep;
    for(int i = 0; i < 1000; ++i)
    {
        deep.write_u32(persist_object, 4);
        // Each opening has a code and an empty name but never a body or an end code.
        deep.write_u32(0, 6);
    }
    std::vector<uint8_t> raw(deep.data(), deep.data() + deep.byte_length());
    ktPersistRecords none;
    EXPECT_FALSE(read_back(raw, none));
    EXPECT_TRUE(none.empty());
}

TEST(PersistRecords, LimitEndsReadingBeforeTheStreamDoes)
{
    auto b = bytes_of({ktPersistRecord::make_int("a", 1), ktPersistRecord::make_int("b", 2)}, false);
    BitStream in(b.data(), uint32_t(b.size()));
    ktPersistRecords read;
    // The first record is 4 + 6 + 6 + 32 = 48 bits.
    EXPECT_FALSE(read_persist_records(in, 48 + 20, read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "a");
}
