// Font metadata records: round trips, the exact bytes, and hostile records
// that must give an error and never a crash.

#include "sprites/font_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Five pairs in each table, with codes from 32 up to 1024 so lookups are tried at both ends of the
// span; each code appears in both tables with its own value.
ktFontRecord sample_record()
{
    ktFontRecord r;
    r.size = 20;
    r.ascent = 18;
    r.glyphs = {{32, 0}, {65, 1}, {66, 2}, {233, 3}, {1024, 4}};
    r.advances = {{32, 6}, {65, 13}, {66, 12}, {233, 11}, {1024, 14}};
    return r;
}

// Reads a little-endian 32-bit value starting at byte offset at; the caller must keep at + 3
// inside b.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Little-endian counterpart of u32_at, used to overwrite one header or count field of a good
// record in place.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for(int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

} // namespace

TEST(FontRecord, BytesFollowTheLayout)
{
    const std::vector<uint8_t> b = serialize_font_record(sample_record());
    // 6 magic bytes, 2 version bytes, four u32 fields (length, size, ascent, glyph count), 5
    // eight-byte glyph pairs, the advance count, 5 advance pairs and a u32 end marker: 112 bytes.
    ASSERT_EQ(b.size(), 6u + 2 + 4 * 4 + 5 * 8 + 4 + 5 * 8 + 4);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "MW_FMD");
    EXPECT_EQ(b[6], 2);
    EXPECT_EQ(b[7], 0);
    // The length field counts the whole record, header and end marker included.
    EXPECT_EQ(u32_at(b, 8), b.size());
    EXPECT_EQ(u32_at(b, 12), 20u);
    EXPECT_EQ(u32_at(b, 16), 18u);
    EXPECT_EQ(u32_at(b, 20), 5u);
    // Glyph pairs start at 24 as code then frame, so the second pair's code sits at 32 and its
    // frame at 36.
    EXPECT_EQ(u32_at(b, 24), 32u);
    EXPECT_EQ(u32_at(b, 32), 65u);
    EXPECT_EQ(u32_at(b, 36), 1u);
    // 24 + 5 * 8 = 64: the advance count follows the last glyph pair directly.
    EXPECT_EQ(u32_at(b, 64), 5u);
    EXPECT_EQ(u32_at(b, b.size() - 4), 0u);
}

TEST(FontRecord, RoundTrip)
{
    const ktFontRecord in = sample_record();
    const std::vector<uint8_t> b = serialize_font_record(in);
    ktFontRecord out;
    ASSERT_EQ(parse_font_record(b.data(), b.size(), out), ktFontRecordStatus::ok);
    EXPECT_EQ(out.size, 20);
    EXPECT_EQ(out.ascent, 18);
    EXPECT_EQ(out.glyphs, in.glyphs);
    EXPECT_EQ(out.advances, in.advances);
    EXPECT_EQ(out.frame(65), 1u);
    EXPECT_EQ(out.advance(233), 11);
    EXPECT_EQ(out.frame(1024), 4u);
    EXPECT_EQ(out.frame(67), 0u);    // missing: frame 0
    EXPECT_EQ(out.advance(5000), 0); // missing beyond the direct table
    // Trailing bytes after the record are left alone.
    std::vector<uint8_t> longer = b;
    // The parser reads only as far as the length field says, so the extra bytes after it are never
    // looked at.
    longer.resize(b.size() + 10, 0xEE);
    EXPECT_EQ(parse_font_record(longer.data(), longer.size(), out), ktFontRecordStatus::ok);
}

TEST(FontRecord, EmptyRecordAndAnyVersion)
{
    ktFontRecord empty;
    std::vector<uint8_t> b = serialize_font_record(empty);
    // Byte 6 is not compared with the version the serializer writes.
    b[6] = 7; // another version number is still read
    ktFontRecord out;
    ASSERT_EQ(parse_font_record(b.data(), b.size(), out), ktFontRecordStatus::ok);
    EXPECT_TRUE(out.glyphs.empty());
    EXPECT_EQ(out.frame(65), 0u);
}

TEST(FontRecord, CodesOutOfOrderStillLookUp)
{
    ktFontRecord r;
    r.glyphs = {{5000, 2}, {65, 1}};
    r.advances = {{5000, 9}, {65, 3}};
    const std::vector<uint8_t> b = serialize_font_record(r);
    ktFontRecord out;
    ASSERT_EQ(parse_font_record(b.data(), b.size(), out), ktFontRecordStatus::ok);
    // Code 5000 comes first here, so lookups must not depend on the pairs being sorted by code.
    EXPECT_EQ(out.frame(5000), 2u);
    EXPECT_EQ(out.advance(5000), 9);
    EXPECT_EQ(out.advance(65), 3);
}

TEST(FontRecord, HostileRecordsAreRejected)
{
    const std::vector<uint8_t> good = serialize_font_record(sample_record());
    ktFontRecord out;
    // Every truncation.
    for(size_t n = 0; n < good.size(); ++n)
        EXPECT_NE(parse_font_record(good.data(), n, out), ktFontRecordStatus::ok) << n;
    // An empty input reports bad_magic, not damaged.
    EXPECT_EQ(parse_font_record(nullptr, 0, out), ktFontRecordStatus::bad_magic);

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        ktFontRecordStatus status;
    };
    // Each case overwrites the u32 at byte offset at in a good record with value and expects
    // status; offset 64 is the advance count and good.size() - 4 the end marker.
    const Case cases[] = {
        {"length past the bytes", 8, 0xFFFFFFFFu, ktFontRecordStatus::damaged},
        {"length shorter than the header", 8, 3, ktFontRecordStatus::damaged},
        {"length cutting the pairs", 8, 40, ktFontRecordStatus::damaged},
        {"huge glyph count", 20, 0x7FFFFFFFu, ktFontRecordStatus::damaged},
        {"glyph count one too many", 20, 6, ktFontRecordStatus::damaged},
        {"huge advance count", 64, 0xFFFFFFFFu, ktFontRecordStatus::damaged},
        {"end marker not 0", uint32_t(good.size() - 4), 1, ktFontRecordStatus::damaged},
    };
    for(const Case& c : cases)
    {
        std::vector<uint8_t> b = good;
        put_u32(b, c.at, c.value);
        EXPECT_EQ(parse_font_record(b.data(), b.size(), out), c.status) << c.what;
    }
    std::vector<uint8_t> b = good;
    b[0] = 'X';
    EXPECT_EQ(parse_font_record(b.data(), b.size(), out), ktFontRecordStatus::bad_magic);
    // A failed parse leaves the record as it was.
    ktFontRecord kept = sample_record();
    b = good;
    put_u32(b, 20, 0x7FFFFFFFu);
    // A huge glyph count fails the parse, and the test expects kept to still hold its five glyphs,
    // so output is written only once every check has passed.
    parse_font_record(b.data(), b.size(), kept);
    EXPECT_EQ(kept.glyphs.size(), 5u);
}
