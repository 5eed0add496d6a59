// The end data of filth runs (bytes 2-10 of the filth element): caps and
// half-angle deltas for the four sides, slopes and the two-tile shapes, and
// their recomputation when a neighbour changes.

#include "filth_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Tile {
    int32_t x;
    int32_t y;
    uint8_t shape;
};

// The expected end data of one tile's run on the case's side: a cap flag and a signed delta for
// each of the side's two ends.
struct EndsOf {
    int32_t x;
    int32_t y;
    bool cap_first;
    bool cap_second;
    int8_t delta_first;
    int8_t delta_second;
};

struct EndCase {
    const char* what;
    // Tiles are placed in this order, but runs are judged by position, as in the -64 wall pair
    // where the lower tile is listed first.
    std::vector<Tile> tiles; // every tile gets dust on `side`
    unsigned side;
    std::vector<EndsOf> expect;
};

// Writes dust (kind 1) on exactly one side and returns what kt_set_tile_filth_sides reports.
uint32_t dust_side(ktScene& scene, int32_t x, int32_t y, unsigned side)
{
    return kt_set_tile_filth_sides(scene, x, y, 1, false, false, side == 0, side == 1, side == 2, side == 3);
}

TEST(FilthEndData, RunsOfEverySideAndShape)
{
    // Deltas are half the angle change at a joint, truncated: a flat beside a 45 degree slope
    // gives 45 / 2 = 22.5, stored as 22 with the sign of the turn, and a 26 degree pair meeting a
    // flat gives 13. The joint inside a two-tile shape has no cap and delta 0.
    const EndCase cases[] = {
        {"flat tops", {{0, 0, 0}, {1, 0, 0}}, kt_side_top, {{0, 0, true, false, 0, 0}, {1, 0, false, true, 0, 0}}},
        {"flat bottoms",
         {{0, 0, 0}, {1, 0, 0}},
         kt_side_bottom,
         {{0, 0, true, false, 0, 0}, {1, 0, false, true, 0, 0}}},
        {"flat left walls",
         {{0, 0, 0}, {0, 1, 0}},
         kt_side_left,
         {{0, 0, true, false, 0, 0}, {0, 1, false, true, 0, 0}}},
        {"flat right walls",
         {{0, 0, 0}, {0, 1, 0}},
         kt_side_right,
         {{0, 0, true, false, 0, 0}, {0, 1, false, true, 0, 0}}},
        {"flat, 45 down, flat one row lower",
         {{0, 0, 0}, {1, 0, 17}, {2, 1, 0}},
         kt_side_top,
         {{0, 0, true, false, 0, 22}, {1, 0, false, false, -22, -22}, {2, 1, false, true, 22, 0}}},
        {"26 pair falling right onto a flat",
         {{0, 0, 1}, {1, 0, 2}, {2, 1, 0}},
         kt_side_top,
         {{0, 0, true, false, 0, 0}, {1, 0, false, false, 0, -13}, {2, 1, false, true, 13, 0}}},
        {"-26 pair rising right",
         {{0, 0, 10}, {1, 0, 9}},
         kt_side_top,
         {{0, 0, true, false, 0, 0}, {1, 0, false, true, 0, 0}}},
        {"-64 wall pair", {{0, 1, 7}, {0, 0, 8}}, kt_side_left, {{0, 1, false, true, 0, 0}, {0, 0, true, false, 0, 0}}},
        {"116 wall pair",
         {{0, 0, 3}, {0, 1, 4}},
         kt_side_right,
         {{0, 0, true, false, 0, 0}, {0, 1, false, true, 0, 0}}},
        {"154 ceiling pair",
         {{0, 0, 13}, {1, 0, 14}},
         kt_side_bottom,
         {{0, 0, true, false, 0, 0}, {1, 0, false, true, 0, 0}}},
        {"64 wall pair onto a flat wall",
         {{0, 0, 16}, {0, 1, 15}, {0, 2, 0}},
         kt_side_right,
         {{0, 0, true, false, 0, 0}, {0, 1, false, false, 0, 13}, {0, 2, false, true, -13, 0}}},
        {"across a segment border",
         {{-1, 0, 0}, {0, 0, 0}},
         kt_side_top,
         {{-1, 0, true, false, 0, 0}, {0, 0, false, true, 0, 0}}},
    };
    for(const EndCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestScene s;
        for(const Tile& t : c.tiles) s.solid(t.x, t.y, t.shape);
        // Dust is written only after all tiles stand, so each write sees its final neighbours.
        for(const Tile& t : c.tiles) ASSERT_EQ(dust_side(*s, t.x, t.y, c.side), 1u) << t.x << "," << t.y;
        for(const EndsOf& e : c.expect)
        {
            const ktFilthElement f = kt_get_tile_filth(*s, e.x, e.y);
            EXPECT_EQ(f.end_cap(c.side, 0), e.cap_first) << e.x << "," << e.y;
            EXPECT_EQ(f.end_cap(c.side, 1), e.cap_second) << e.x << "," << e.y;
            EXPECT_EQ(f.end_delta(c.side, 0), e.delta_first) << e.x << "," << e.y;
            EXPECT_EQ(f.end_delta(c.side, 1), e.delta_second) << e.x << "," << e.y;
            // Byte 11 is never set by these runs.
            EXPECT_EQ(f.bytes[11], 0);
        }
    }
}

TEST(FilthEndData, IsolatedTileIsCappedEverywhere)
{
    TestScene s;
    s.solid(5, 5);
    set_filth(*s, 5, 5, {1, 2, 3, 4});
    const ktFilthElement f = kt_get_tile_filth(*s, 5, 5);
    // Each side's value takes one nibble, so sides {1, 2, 3, 4} read 0x4321.
    EXPECT_EQ(f.word(), 0x4321);
    // An isolated tile has all 8 ends (4 sides × 2) capped, which sets every bit of byte 10.
    EXPECT_EQ(f.bytes[10], 0xFF);
    // The delta bytes stay 0 when no neighbour joins.
    for(int i = 2; i < 10; ++i) EXPECT_EQ(f.bytes[i], 0) << i;
}

TEST(FilthEndData, OnlyEqualValuesContinueARun)
{
    TestScene s;
    s.solid(0, 0);
    s.solid(1, 0);
    set_filth(*s, 0, 0, {1, 0, 0, 0});
    // Dust next to leaves: different values, so both ends facing each other are capped.
    set_filth(*s, 1, 0, {2, 0, 0, 0});
    EXPECT_TRUE(kt_get_tile_filth(*s, 0, 0).end_cap(kt_side_top, 1));
    EXPECT_TRUE(kt_get_tile_filth(*s, 1, 0).end_cap(kt_side_top, 0));
}

// A neighbour that is cleaned caps the run again; the cleaned side keeps
// its old bytes (they are never drawn). This holds also when the cleaning
// is throttled and records nothing.
TEST(FilthEndData, CleaningANeighbourCapsTheRun)
{
    // Throttled means cleaning right after the writes, without the two updates; set_filth then
    // reports 0 and records nothing, yet the neighbour's cap must still change.
    for(const bool throttled : {false, true})
    {
        SCOPED_TRACE(throttled ? "throttled" : "after a flush");
        TestScene s;
        s.solid(0, 0);
        s.solid(1, 0);
        dust_side(*s, 0, 0, kt_side_top);
        dust_side(*s, 1, 0, kt_side_top);
        ASSERT_FALSE(kt_get_tile_filth(*s, 0, 0).end_cap(kt_side_top, 1));
        const ktFilthElement before = kt_get_tile_filth(*s, 1, 0);
        if(!throttled)
        {
            s->update();
            s->update();
        }
        EXPECT_EQ(set_filth(*s, 1, 0, {0, 0, 0, 0}), throttled ? 0u : 1u);
        EXPECT_TRUE(kt_get_tile_filth(*s, 0, 0).end_cap(kt_side_top, 1));
        const ktFilthElement after = kt_get_tile_filth(*s, 1, 0);
        EXPECT_EQ(after.value(kt_side_top), 0);
        // Bytes 2 to 11 of the cleaned tile keep their values from before the cleaning.
        for(int i = 2; i < 12; ++i) EXPECT_EQ(after.bytes[i], before.bytes[i]) << i;
    }
}

} // namespace
