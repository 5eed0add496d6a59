/*
 * Checks pack_rectangles, which places a list of sizes in one bin within a size limit and reports
 * each place, the bin's size and area, or fitted false. With a grid spacing and alignment on,
 * blocks are kept from straddling grid lines. The tests cover placement order, empty sizes, the
 * grid move and, over random inputs, bounds, alignment and overlap.
 */
#include "sprites/rect_packer.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Half-open test: rectangles that only share an edge do not overlap.
bool overlap(const ktPackPlace& a, const ktPackPlace& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

} // namespace

TEST(RectPacker, SmallestBinInOrder)
{
    const ktPackResult r = pack_rectangles({{10, 10}, {10, 10}}, 20, 0, false);
    ASSERT_TRUE(r.fitted);
    // Two 10 by 10 blocks fill a 20 by 10 or 10 by 20 bin, area 200.
    EXPECT_EQ(r.area, 200);
    EXPECT_EQ(r.places[0].x, 0);
    EXPECT_EQ(r.places[0].y, 0);
    EXPECT_TRUE(!overlap(r.places[0], r.places[1]));
}

TEST(RectPacker, NothingFitsGivesNoBin)
{
    const ktPackResult r = pack_rectangles({{50, 50}}, 40, 0, false);
    EXPECT_FALSE(r.fitted);
    EXPECT_EQ(r.area, 0);
}

TEST(RectPacker, EmptyRectanglesTakeNoRoom)
{
    const ktPackResult r = pack_rectangles({{0, 5}, {8, 8}, {3, 0}}, 8, 0, false);
    ASSERT_TRUE(r.fitted);
    EXPECT_EQ(r.places[0].w, 1);
    EXPECT_EQ(r.places[0].h, 1);
    EXPECT_EQ(r.places[1].x, 0);
    // Zero-width or zero-height sizes come back as 1 by 1 yet add nothing: 64 is the 8 by 8 block
    // alone.
    EXPECT_EQ(r.area, 64);
}

TEST(RectPacker, GridMovesRectanglesThatWouldStraddleALine)
{
    // Too tall to stack: the 60-wide block, offered at x = 70, goes to x = 100.
    const ktPackResult r = pack_rectangles({{70, 100}, {60, 100}}, 170, 100, true);
    ASSERT_TRUE(r.fitted);
    EXPECT_EQ(r.places[0].x, 0);
    EXPECT_EQ(r.places[1].x, 100);
    EXPECT_EQ(r.places[1].y, 0);
}

TEST(RectPacker, AlignedLayoutStartsWideBlocksOnGridColumns)
{
    std::mt19937 random(7);
    for(int round = 0; round < 20; ++round)
    {
        std::vector<ktPackSize> sizes;
        int64_t area = 0;
        for(int i = 0; i < 8; ++i)
        {
            sizes.push_back({int32_t(10 + random() % 220), int32_t(10 + random() % 150)});
            area += int64_t(sizes.back().w) * sizes.back().h;
        }
        // The limit is six times the square root of the total area; every round is expected to
        // fit.
        const ktPackResult r = pack_rectangles(sizes, 6 * int32_t(std::sqrt(float(area))), 100, true);
        ASSERT_TRUE(r.fitted) << round;
        for(size_t i = 0; i < sizes.size(); ++i)
        {
            const ktPackPlace& p = r.places[i];
            EXPECT_LE(p.x + p.w, r.bin_width);
            EXPECT_LE(p.y + p.h, r.bin_height);
            // Only blocks wider or taller than one grid cell of 100 must start on a grid line in
            // that direction.
            if(p.w > 100) EXPECT_EQ(p.x % 100, 0) << round << " " << i;
            if(p.h > 100) EXPECT_EQ(p.y % 100, 0) << round << " " << i;
            for(size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(p, r.places[j])) << round;
        }
    }
}
