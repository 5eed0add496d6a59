// The thumbnail bytes inside a level file.
#include "render/level_thumbnail.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a file with "MW_LVL", a little-endian 16-bit version at offset 6 and a little-endian
// 32-bit length at offset 44; each byte from offset 48 on equals the low byte of its offset, so
// thumbnail bytes show where they were read from.
std::vector<uint8_t> level_file(uint16_t version, uint32_t length, size_t size)
{
    std::vector<uint8_t> f(size, 0xAB);
    std::memcpy(f.data(), "MW_LVL", 6);
    f[6] = uint8_t(version);
    f[7] = uint8_t(version >> 8);
    for(int i = 0; i < 4; ++i) f[size_t(44 + i)] = uint8_t(length >> (8 * i));
    for(size_t i = 48; i < size; ++i) f[i] = uint8_t(i);
    return f;
}

} // namespace

TEST(LevelThumbnail, TakesTheBytesAfterTheHeader)
{
    std::vector<uint8_t> png;
    ASSERT_TRUE(level_thumbnail_bytes(level_file(44, 10, 100), png));
    ASSERT_EQ(png.size(), 10u);
    // A length of 10 taken after the 48-byte header gives the bytes at offsets 48 to 57.
    EXPECT_EQ(png[0], 48);
    EXPECT_EQ(png[9], 57);
}

TEST(LevelThumbnail, RefusesOldShortAndOverlongFiles)
{
    struct Case {
        uint16_t version;
        uint32_t length;
        size_t size;
    };
    const Case refused[] = {
        {43, 10, 100},         // version 43
        {44, 10, 48},          // not longer than 48 bytes
        {44, 52, 100},         // d + 48 must stay below the size
        {44, 0xFFFFFFF0, 100}, // no wrap-around
    };
    for(const Case& c : refused)
    {
        std::vector<uint8_t> png = {1, 2, 3};
        EXPECT_FALSE(level_thumbnail_bytes(level_file(c.version, c.length, c.size), png))
            << c.version << " " << c.length;
    }
    std::vector<uint8_t> png;
    // Version 300 is accepted, and 51 + 48 = 99 stays below the size of 100, where the refused 52
    // + 48 = 100 does not.
    EXPECT_TRUE(level_thumbnail_bytes(level_file(300, 51, 100), png));
}

TEST(LevelThumbnail, MissingFileFails)
{
    std::vector<uint8_t> png;
    EXPECT_FALSE(read_level_thumbnail("/nonexistent/level", png));
}
