// Box queries and ray casts against the collision layer.

#include "world/scene.h"
#include "world_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

bool all_zero(const tile_collision& c)
{
    return c.x == 0 && c.y == 0 && c.outside_x == 0.0f && c.outside_y == 0.0f && c.type == 0 && c.edge == 0 &&
           c.angle == 0 && !c.is_solid;
}

TEST(BoxQueries, EmptyBoxGivesZeros)
{
    TestScene s;
    s.solid(10, 10);
    EXPECT_TRUE(all_zero(s->collision_ground(0, 0, 40, 40)));
    EXPECT_TRUE(all_zero(s->collision_roof(0, 0, 40, 40)));
    EXPECT_TRUE(all_zero(s->collision_left(0, 0, 40, 40)));
    EXPECT_TRUE(all_zero(s->collision_right(0, 0, 40, 40)));
}

TEST(BoxQueries, GroundTable)
{
    struct Row {
        const char* what;
        uint8_t shape; // of the tile at (0, 1), surface row y 48 ... 96
        float x1, y1, x2, y2;
        bool hit;
        float outside_y;
        int type;
        int angle;
    };
    const Row rows[] = {
        {"floor one pixel below", 0, 0, 0, 40, 47, false, 0, 0, 0},
        {"box bottom on the floor", 0, 0, 0, 40, 48, false, 0, 0, 0},
        {"floor reached", 0, 0, 0, 40, 60, true, 48, 0, 0},
        {"corners in any order", 0, 40, 60, 0, 0, true, 48, 0, 0},
        {"snaps to a floor above the box top", 0, 0, 58, 40, 100, true, 48, 0, 0},
        {"ceiling shape in the same place", 18, 0, 58, 40, 100, false, 0, 0, 0},
        {"45 degree floor", 17, 10, 30, 30, 120, true, 68, 45, 45},
        {"-45 degree floor", 20, 10, 30, 30, 120, true, 76, -45, -45},
    };
    for(const Row& r : rows)
    {
        TestScene s;
        s.solid(0, 1, r.shape);
        const tile_collision c = s->collision_ground(r.x1, r.y1, r.x2, r.y2);
        EXPECT_EQ(c.is_solid, r.hit) << r.what;
        EXPECT_NEAR(c.outside_y, r.outside_y, 0.01f) << r.what;
        EXPECT_EQ(c.type, r.type) << r.what;
        EXPECT_EQ(c.angle, r.angle) << r.what;
        EXPECT_EQ(c.x, 0);
        EXPECT_EQ(c.edge, 0);
    }
}

TEST(BoxQueries, GroundOnTwoTileSlopeUsesExactAngle)
{
    TestScene s;
    s.solid(0, 1, 1);
    s.solid(1, 1, 2);
    // The surface falls 48 pixels over 96; at x = 48 it lies at y = 72.
    const tile_collision c = s->collision_ground(38, 0, 58, 120);
    EXPECT_TRUE(c.is_solid);
    EXPECT_EQ(c.type, 26);
    EXPECT_EQ(c.angle, 26);
    EXPECT_NEAR(c.outside_y, 72.0f, 0.05f);
}

TEST(BoxQueries, RoofTable)
{
    struct Row {
        const char* what;
        uint8_t shape; // of the tile at (0, 0): bottom surface at y 48
        float x1, y1, x2, y2;
        bool hit;
        float outside_y;
        int type;
    };
    const Row rows[] = {
        {"ceiling reached", 0, 0, 40, 40, 100, true, 48, 180},
        {"ceiling one pixel above", 0, 0, 49, 40, 100, false, 0, 0},
        {"a flat ceiling below the box bottom is not snapped to", 0, 0, 0, 40, 40, false, 0, 0},
        {"snaps to a sloped ceiling below the box bottom", 18, 10, 0, 30, 20, true, 28, 135},
        {"floor shape in the same place", 17, 0, 0, 40, 40, false, 0, 0},
        {"135 degree ceiling", 18, 10, 20, 30, 100, true, 28, 135},
    };
    for(const Row& r : rows)
    {
        TestScene s;
        s.solid(0, 0, r.shape);
        const tile_collision c = s->collision_roof(r.x1, r.y1, r.x2, r.y2);
        EXPECT_EQ(c.is_solid, r.hit) << r.what;
        EXPECT_NEAR(c.outside_y, r.outside_y, 0.01f) << r.what;
        EXPECT_EQ(c.type, r.type) << r.what;
    }
}

TEST(BoxQueries, WallsWithTaper)
{
    TestScene s;
    s.solid(1, 0); // x 48 ... 96, y 0 ... 48
    s.solid(1, 1);
    // Moving right into the block's left side.
    tile_collision c = s->collision_right(0, 10, 60, 30);
    EXPECT_TRUE(c.is_solid);
    EXPECT_FLOAT_EQ(c.outside_x, 48.0f);
    EXPECT_EQ(c.type, -90);
    EXPECT_EQ(c.angle, -90);
    EXPECT_EQ(c.outside_y, 0.0f);

    // The box reaches two pixels into the wall: only probes with a taper
    // below two pixels (within 3.3 of the centre line) reach it.
    c = s->collision_right(0, 10, 50, 30);
    EXPECT_TRUE(c.is_solid);
    EXPECT_FLOAT_EQ(c.outside_x, 48.0f);
    // One pixel short of the wall: nothing.
    EXPECT_FALSE(s->collision_right(0, 10, 47, 30).is_solid);

    // Moving left into the right side at x 96.
    c = s->collision_left(90, 20, 140, 60);
    EXPECT_TRUE(c.is_solid);
    EXPECT_FLOAT_EQ(c.outside_x, 96.0f);
    EXPECT_EQ(c.type, 90);
    // Corners in any order.
    EXPECT_FLOAT_EQ(s->collision_left(140, 60, 90, 20).outside_x, 96.0f);
}

TEST(BoxQueries, WallTaperPushesOutsideX)
{
    TestScene s;
    // A wall only in the lower half of the box: the probes that hit it are
    // away from the centre and shortened by their taper.
    s.solid(1, 2); // x 48 ... 96, y 96 ... 144
    const tile_collision c = s->collision_right(0, 50, 70, 110);
    ASSERT_TRUE(c.is_solid);
    // cy = 80; the first probe in the wall is at y = 50 + 60 * 13 / 16 =
    // 98.75, taper 0.6 * 18.75 = 11.25.
    EXPECT_NEAR(c.outside_x, 48.0f + 11.25f, 0.001f);
}

TEST(BoxQueries, WallSlopesReportTheirAngle)
{
    TestScene s;
    s.solid(1, 0, 11); // -116, a steep wall rising to the left: left side surface
    const tile_collision c = s->collision_right(0, 10, 90, 30);
    ASSERT_TRUE(c.is_solid);
    EXPECT_EQ(c.type, -116);
}

TEST(RayCasts, Table)
{
    struct Row {
        const char* what;
        float x1, y1, x2, y2;
        int mask;
        bool hit;
        int x, y, edge, angle;
        float ox, oy;
    };
    // Two full blocks at (0, 1) and (1, 1): x 0 ... 96, y 48 ... 96.
    const Row rows[] = {
        {"down onto the first", 24, 0, 24, 90, 15, true, 0, 1, 0, 0, 24, 48},
        {"down onto the second", 60, 0, 60, 90, 15, true, 1, 1, 0, 0, 60, 48},
        {"from the left", -20, 70, 120, 70, 15, true, 0, 1, 2, 270, 0, 70},
        {"from the right", 150, 70, -20, 70, 15, true, 1, 1, 3, 90, 96, 70},
        {"up from below", 24, 140, 24, 0, 15, true, 0, 1, 1, 180, 24, 96},
        {"across the joint from inside", 30, 70, 80, 70, 15, false, 0, 0, 0, 0, 0, 0},
        {"out of the block", 24, 70, 24, 0, 15, false, 0, 0, 0, 0, 0, 0},
        {"from inside through the far side", 30, 70, 200, 70, 15, false, 0, 0, 0, 0, 0, 0},
        {"zero length", 24, 70, 24, 70, 15, false, 0, 0, 0, 0, 0, 0},
        {"zero length in the open", 24, 10, 24, 10, 15, false, 0, 0, 0, 0, 0, 0},
        {"mask 1 passes walls", -20, 70, 120, 70, 1, false, 0, 0, 0, 0, 0, 0},
        {"mask 1 hits tops", 24, 0, 24, 90, 1, true, 0, 1, 0, 0, 24, 48},
        {"mask 4 takes left sides", -20, 70, 120, 70, 4, true, 0, 1, 2, 270, 0, 70},
        {"mask 8 ignores tops", 24, 0, 24, 90, 8, false, 0, 0, 0, 0, 0, 0},
        {"stops short", 24, 0, 24, 47, 15, false, 0, 0, 0, 0, 0, 0},
        {"diagonal onto the top", -10, 10, 40, 60, 15, true, 0, 1, 0, 0, 28, 48},
        {"through the corner", -48, 0, 48, 96, 15, true, 0, 1, 2, 270, 0, 48},
        {"in the open", -200, -200, 200, -100, 15, false, 0, 0, 0, 0, 0, 0},
    };
    TestScene s;
    s.solid(0, 1);
    s.solid(1, 1);
    for(const Row& r : rows)
    {
        const tile_collision c = s->ray_cast_tiles_mask(r.x1, r.y1, r.x2, r.y2, r.mask);
        EXPECT_EQ(c.is_solid, r.hit) << r.what;
        if(!r.hit)
        {
            EXPECT_TRUE(all_zero(c)) << r.what;
            continue;
        }
        EXPECT_EQ(c.x, r.x) << r.what;
        EXPECT_EQ(c.y, r.y) << r.what;
        EXPECT_EQ(c.edge, r.edge) << r.what;
        EXPECT_EQ(c.angle, r.angle) << r.what;
        EXPECT_EQ(c.type, r.angle) << r.what;
        EXPECT_NEAR(c.outside_x, r.ox, 0.01f) << r.what;
        EXPECT_NEAR(c.outside_y, r.oy, 0.01f) << r.what;
    }
}

TEST(RayCasts, SlopesReportGeometricAngles)
{
    TestScene s;
    s.solid(0, 1, 1); // 26 degree floor, offset 0
    s.solid(1, 1, 2); // offset 1
    s.solid(5, 1, 7); // -64 wall
    tile_collision c = s->ray_cast_tiles(24, 0, 24, 140);
    ASSERT_TRUE(c.is_solid);
    EXPECT_EQ(c.angle, 27);
    EXPECT_EQ(c.edge, 0);
    EXPECT_NEAR(c.outside_y, 60.0f, 0.01f);

    c = s->ray_cast_tiles(72, 0, 72, 140);
    ASSERT_TRUE(c.is_solid);
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(c.angle, 27);
    EXPECT_NEAR(c.outside_y, 84.0f, 0.01f);

    // The steep wall's slanted left side, from the left at mid height.
    c = s->ray_cast_tiles(150, 72, 300, 72);
    ASSERT_TRUE(c.is_solid);
    EXPECT_EQ(c.x, 5);
    EXPECT_EQ(c.edge, 2);
    EXPECT_EQ(c.angle, -63);
    EXPECT_NEAR(c.outside_x, 240.0f + 12.0f, 0.01f);
}

TEST(RayCasts, StartJustLeftOfZero)
{
    TestScene s;
    s.solid(-1, 1); // x -48 ... 0
    tile_collision c = s->ray_cast_tiles(-0.5f, 0, -0.5f, 90);
    ASSERT_TRUE(c.is_solid);
    EXPECT_EQ(c.x, -1);
    EXPECT_EQ(c.edge, 0);
    EXPECT_NEAR(c.outside_y, 48.0f, 0.01f);
    // Walking left out of the block from inside: no hit.
    EXPECT_FALSE(s->ray_cast_tiles(-0.5f, 70, -100, 70).is_solid);
    // And into it from the right.
    c = s->ray_cast_tiles(30, 70, -10, 70);
    ASSERT_TRUE(c.is_solid);
    EXPECT_EQ(c.edge, 3);
    EXPECT_NEAR(c.outside_x, 0.0f, 0.01f);
}

TEST(RayCasts, DefaultLayerAndExplicitLayer)
{
    TestScene s;
    s.solid(0, 1, 0, 1, 1, 4);
    EXPECT_FALSE(s->ray_cast_tiles(24, 0, 24, 90).is_solid);
    EXPECT_TRUE(s->ray_cast_tiles_ex(24, 0, 24, 90, 4).is_solid);
    EXPECT_TRUE(s->ray_cast_tiles_ex_mask(24, 0, 24, 90, 4, 1).is_solid);
    EXPECT_FALSE(s->collision_ground(0, 0, 40, 60).is_solid);
    EXPECT_TRUE(s->collision_ground_ex(0, 0, 40, 60, 4).is_solid);
    s->set_default_collision_layer(4);
    EXPECT_TRUE(s->ray_cast_tiles(24, 0, 24, 90).is_solid);
    EXPECT_TRUE(s->collision_ground(0, 0, 40, 60).is_solid);
    // A layer beyond the count is just empty for queries.
    EXPECT_FALSE(s->ray_cast_tiles_ex(24, 0, 24, 90, 400).is_solid);
    EXPECT_FALSE(s->collision_roof_ex(0, 0, 40, 60, 400).is_solid);
}

TEST(RayCasts, LongAndDegenerateInputsEnd)
{
    TestScene s;
    s.solid(0, 1);
    const float nan = std::nanf("");
    EXPECT_FALSE(s->ray_cast_tiles(nan, 0, 10, 10).is_solid);
    EXPECT_FALSE(s->ray_cast_tiles(0, 0, INFINITY, 10).is_solid);
    EXPECT_FALSE(s->collision_ground(nan, nan, nan, nan).is_solid);
    // Across thousands of empty segments.
    EXPECT_FALSE(s->collision_ground(1e7f, -1e8f, 1e7f + 10, 1e8f).is_solid);
    EXPECT_TRUE(s->ray_cast_tiles(24, -100000, 24, 100).is_solid);
}

} // namespace
