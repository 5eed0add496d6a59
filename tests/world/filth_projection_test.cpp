// project_tile_filth: the sample grid, the cone with its fallback distance,
// the reach, rays that must reach the side first, allowed sides, flags,
// totals and inputs that are not numbers.

#include "filth_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace {

// A floor of solid full tiles on row 5, columns 0-9: their tops are at
// y = 240, tile x's top midpoint at (48x + 24, 240).
class FloorScene : public TestScene {
public:
    FloorScene()
    {
        for(int32_t x = 0; x < 10; ++x) solid(x, 5);
    }
    // Columns whose top side holds `value`.
    std::set<int32_t> tops_with(uint8_t value)
    {
        std::set<int32_t> out;
        for(int32_t x = 0; x < 10; ++x)
            if(filth_values(*get(), x, 5)[kt_side_top] == value) out.insert(x);
        return out;
    }
};

ktFilthProjection attack(float x, float y, float w, float h, float direction, float spread, float reach,
                         uint8_t value = 1)
{
    ktFilthProjection p;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    p.value = value;
    p.direction = direction;
    p.spread = spread;
    p.reach = reach;
    return p;
}

TEST(FilthProjection, SampleGridCones)
{
    struct Case {
        const char* what;
        ktFilthProjection p;
        uint32_t total;
        std::set<int32_t> dusty;
    };
    const Case cases[] = {
        {"zero size: the centre only", attack(264, 210, 0, 0, 180, 90, 96), 1, {5}},
        {"96 wide: five columns", attack(264, 210, 96, 0, 180, 90, 96), 3, {4, 5, 6}},
        {"pointing away", attack(264, 210, 0, 0, 0, 90, 96), 0, {}},
        {"outside the cone but within a tile of its axis", attack(264, 210, 0, 0, 90, 90, 96), 2, {5, 6}},
        {"out of reach", attack(264, 210, 0, 0, 180, 90, 29), 0, {}},
        {"reach below 24 still searches the next tile", attack(264, 235, 0, 0, 180, 90, 10), 1, {5}},
        {"negative size", attack(264, 210, -96, 0, 180, 90, 96), 3, {4, 5, 6}},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FloorScene s;
        EXPECT_EQ(kt_project_tile_filth(*s, c.p), c.total);
        EXPECT_EQ(s.tops_with(1), c.dusty);
        EXPECT_EQ(s->filth_changes().size(), c.total);
    }
}

TEST(FilthProjection, AllowedSidesAndFlags)
{
    FloorScene s;
    ktFilthProjection p = attack(264, 210, 96, 0, 180, 90, 96);
    p.sides[kt_side_top] = false;
    EXPECT_EQ(kt_project_tile_filth(*s, p), 0u);
    EXPECT_TRUE(s.tops_with(1).empty());

    p.sides[kt_side_top] = true;
    EXPECT_EQ(kt_project_tile_filth(*s, p), 3u);
    s->update();
    s->update();
    // Leaf over dust: kept without replace kinds, taken with it.
    p.value = 2;
    EXPECT_EQ(kt_project_tile_filth(*s, p), 0u);
    EXPECT_EQ(s.tops_with(1), (std::set<int32_t>{4, 5, 6}));
    p.replace_kinds = true;
    EXPECT_EQ(kt_project_tile_filth(*s, p), 3u);
    EXPECT_EQ(s.tops_with(2), (std::set<int32_t>{4, 5, 6}));
    ASSERT_EQ(s->filth_changes().size(), 6u) << "each change shows the new kind and the old one";
    EXPECT_EQ(s->filth_changes()[0].kind, 2);
    EXPECT_EQ(s->filth_changes()[1].kind, -1);
    s->update();
    s->update();
    // Cleaning: 0 takes any kind, but not spikes unless asked.
    set_filth(*s, 5, 5, {9, 0, 0, 0}, true, true);
    s->update();
    s->update();
    p.value = 0;
    p.replace_kinds = false;
    EXPECT_EQ(kt_project_tile_filth(*s, p), 2u);
    EXPECT_EQ(filth_values(*s, 5, 5)[kt_side_top], 9);
    p.replace_spikes = true;
    EXPECT_EQ(kt_project_tile_filth(*s, p), 1u);
    EXPECT_TRUE(s.tops_with(0).count(5));
}

// A pillar on the floor: rays stop at the first side they meet.
TEST(FilthProjection, RaysMustReachTheSideFirst)
{
    FloorScene s;
    s.solid(6, 4);
    const ktFilthProjection p = attack(250, 200, 0, 0, 90, 90, 150);
    EXPECT_GT(kt_project_tile_filth(*s, p), 0u);
    EXPECT_EQ(filth_values(*s, 6, 4)[kt_side_left], 1) << "the pillar's face";
    EXPECT_EQ(filth_values(*s, 6, 4)[kt_side_top], 0) << "behind the pillar's face";
    EXPECT_EQ(filth_values(*s, 7, 5)[kt_side_top], 0) << "behind the pillar";
    EXPECT_EQ(filth_values(*s, 6, 5)[kt_side_top], 0) << "covered by the pillar";
}

TEST(FilthProjection, ClearsTheChangeListAndTotalsSetResults)
{
    FloorScene s;
    set_filth(*s, 0, 5, {1, 0, 0, 0});
    ASSERT_EQ(s->filth_changes().size(), 1u);
    // Spread filth over the whole floor, then clean it in one sweep.
    const ktFilthProjection spread = attack(240, 120, 480, 48, 180, 180, 192);
    const uint32_t filthed = kt_project_tile_filth(*s, spread);
    EXPECT_EQ(s->filth_changes().size(), size_t(filthed));
    EXPECT_EQ(s->segment_store()->filth_total, int32_t(filthed) + 1);
    s->update();
    s->update();
    ktFilthProjection clean = spread;
    clean.value = 0;
    EXPECT_EQ(kt_project_tile_filth(*s, clean), filthed + 1);
    EXPECT_EQ(s->segment_store()->filth_total, 0);
}

TEST(FilthProjection, InputsThatAreNotNumbersProjectNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ktFilthProjection cases[] = {
        attack(nan, 210, 0, 0, 180, 90, 96),  attack(264, 210, inf, 0, 180, 90, 96),
        attack(264, 210, 0, 0, nan, 90, 96),  attack(264, 210, 0, 0, 180, nan, 96),
        attack(264, 210, 0, 0, 180, 90, nan), attack(264, 210, 0, 0, 180, 90, inf),
    };
    for(const ktFilthProjection& p : cases)
    {
        FloorScene s;
        set_filth(*s, 0, 5, {1, 0, 0, 0});
        EXPECT_EQ(kt_project_tile_filth(*s, p), 0u);
        EXPECT_TRUE(s->filth_changes().empty());
        EXPECT_EQ(s.tops_with(1), (std::set<int32_t>{0}));
    }
}

// Huge boxes and reaches are bounded: the call returns and still filths
// what lies near the sample points.
TEST(FilthProjection, HugeSizesAreBounded)
{
    FloorScene s;
    EXPECT_EQ(kt_project_tile_filth(*s, attack(264, 210, 1.0e9f, 0, 180, 360, 1.0e9f)), 0u);
    EXPECT_EQ(kt_project_tile_filth(*s, attack(264, 210, 0, 0, 180, 90, 1.0e7f)), 1u);
    EXPECT_EQ(s.tops_with(1), (std::set<int32_t>{5}));
}

TEST(FilthProjection, SceneWithoutSegments)
{
    ktScene* scene = new ktScene(21, 20, "", nullptr);
    scene->record_filth_change(1, vec2{0, 0});
    EXPECT_EQ(kt_project_tile_filth(*scene, attack(0, 0, 96, 48, 90, 90, 96)), 0u);
    EXPECT_TRUE(scene->filth_changes().empty());
    EXPECT_EQ(kt_set_tile_filth(*scene, 0, 0, true, true, 1, 1, 1, 1), 0u);
    EXPECT_EQ(kt_get_tile_filth(*scene, 0, 0).word(), 0);
    EXPECT_EQ(kt_get_level_stats(*scene).filth_count, 0);
    scene->release();
}

} // namespace
