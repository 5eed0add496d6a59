// Setting filth: the rules of both set_tile_filth forms, throttling through
// the recent-change set, the change list, the running totals across filth
// and tile writes, and the filth bookkeeping across copy-on-write.

#include "filth_fixture.h"
#include "world/scene_segment.h"

#include <gtest/gtest.h>

namespace {

constexpr FilthValues kDust{1, 1, 1, 1};
constexpr FilthValues kClean{0, 0, 0, 0};

TEST(FilthSet, FourSidesOfAnIsolatedTile)
{
    TestScene s;
    s.solid(2, 3);
    ASSERT_EQ(s->filth_changes().size(), 0u);
    const int32_t total = s->segment_store()->filth_total;

    EXPECT_EQ(set_filth(*s, 2, 3, kDust), 4u);
    EXPECT_EQ(filth_values(*s, 2, 3), kDust);
    ASSERT_EQ(s->filth_changes().size(), 4u);
    for(const ktFilthChange& c : s->filth_changes())
    {
        EXPECT_EQ(c.kind, 1);
        EXPECT_EQ(c.position.x, 96.0f);
        EXPECT_EQ(c.position.y, 144.0f);
    }
    EXPECT_EQ(s->segment_store()->filth_total, total + 4);

    // The same values again change nothing.
    EXPECT_EQ(set_filth(*s, 2, 3, kDust), 0u);
    EXPECT_EQ(s->filth_changes().size(), 4u);

    // Cleaning before any update writes the zeros but records nothing: the
    // sides changed since the last flush, to another value.
    EXPECT_EQ(set_filth(*s, 2, 3, kClean), 0u);
    EXPECT_EQ(filth_values(*s, 2, 3), kClean);
    EXPECT_EQ(s->filth_changes().size(), 4u);
    EXPECT_EQ(s->segment_store()->filth_total, total);
}

// One case of the setting rules on an isolated solid full tile that starts
// with `before` (set and flushed), then gets `values`.
struct RuleCase {
    const char* what;
    FilthValues before;
    FilthValues values;
    bool replace_spikes;
    bool replace_kinds;
    FilthValues after;
    uint32_t recorded;
    size_t change_entries;
};

TEST(FilthSet, ReplaceFlagsAndSpikes)
{
    const RuleCase cases[] = {
        {"dust on clean sides", kClean, kDust, false, false, kDust, 4, 4},
        {"leaf on dust keeps dust", kDust, {2, 2, 2, 2}, false, false, kDust, 0, 0},
        {"leaf on dust with replace kinds", kDust, {2, 2, 2, 2}, false, true, {2, 2, 2, 2}, 4, 8},
        {"zero cleans without replace kinds", kDust, kClean, false, false, kClean, 4, 4},
        {"mixed", {1, 0, 3, 0}, {2, 2, 0, 0}, false, false, {1, 2, 0, 0}, 2, 2},
        {"spikes stay when cleaned", {9, 12, 15, 1}, kClean, false, false, {9, 12, 15, 0}, 1, 1},
        {"spikes stay under new kinds", {9, 9, 9, 9}, kDust, false, true, {9, 9, 9, 9}, 0, 0},
        {"spikes cleaned with replace spikes", {9, 12, 0, 0}, kClean, true, false, kClean, 2, 2},
        {"spikes onto dust need replace kinds", kDust, {9, 9, 9, 9}, true, false, kDust, 0, 0},
        {"spikes onto dust", kDust, {9, 9, 9, 9}, true, true, {9, 9, 9, 9}, 4, 8},
        {"four bits per side", kClean, {17, 18, 0, 0}, false, false, {1, 2, 0, 0}, 2, 2},
    };
    for(const RuleCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestScene s;
        s.solid(0, 0);
        set_filth(*s, 0, 0, c.before, true, true);
        s->update(); // flush: the sides are no longer throttled
        s->update();
        s->clear_filth_changes();
        EXPECT_EQ(set_filth(*s, 0, 0, c.values, c.replace_spikes, c.replace_kinds), c.recorded);
        EXPECT_EQ(filth_values(*s, 0, 0), c.after);
        EXPECT_EQ(s->filth_changes().size(), c.change_entries);
    }
}

TEST(FilthSet, ChangeListEntriesNameAppearedAndRemovedKinds)
{
    TestScene s;
    s.solid(-1, -2);
    set_filth(*s, -1, -2, {4, 0, 0, 0});
    s->update();
    s->update();
    s->clear_filth_changes();
    EXPECT_EQ(set_filth(*s, -1, -2, {2, 0, 0, 0}, false, true), 1u);
    ASSERT_EQ(s->filth_changes().size(), 2u);
    EXPECT_EQ(s->filth_changes()[0].kind, 2);
    EXPECT_EQ(s->filth_changes()[1].kind, -4);
    EXPECT_EQ(s->filth_changes()[1].position.x, -48.0f);
    EXPECT_EQ(s->filth_changes()[1].position.y, -96.0f);
}

TEST(FilthSet, OnlyCollisionSidesOfSolidTilesTakeFilth)
{
    TestScene s;
    s.solid(0, 0);
    s.solid(1, 0); // same sprite: the shared sides are no collision sides
    EXPECT_EQ(set_filth(*s, 0, 0, kDust), 3u);
    EXPECT_EQ(filth_values(*s, 0, 0), (FilthValues{1, 1, 1, 0}));
    EXPECT_EQ(kt_set_tile_filth_sides(*s, 1, 0, 5, false, false, false, false, true, false), 0u);
    EXPECT_EQ(filth_values(*s, 1, 0), kClean);

    // Empty tiles, filth blocks and tiles outside the live segments take none.
    EXPECT_EQ(set_filth(*s, 5, 5, kDust), 0u);
    s->set_tile(7, 7, 19, true, 0, 1, 21, 0); // the filth block of tile set 1
    EXPECT_EQ(set_filth(*s, 7, 7, kDust), 0u);
    EXPECT_EQ(filth_values(*s, 7, 7), kClean);
    EXPECT_EQ(set_filth(*s, 100000, 0, kDust), 0u);
    EXPECT_EQ(filth_values(*s, 100000, 0), kClean);
    // Filth lives on layer 19 whatever the default collision layer is.
    s->set_default_collision_layer(3);
    EXPECT_EQ(set_filth(*s, 0, 0, {0, 0, 0, 0}, false, false), 0u); // throttled, but written
    EXPECT_EQ(filth_values(*s, 0, 0), kClean);
}

TEST(FilthSet, SideListFormKeepsTheOtherSides)
{
    TestScene s;
    s.solid(4, 4);
    set_filth(*s, 4, 4, {3, 3, 0, 0});
    EXPECT_EQ(kt_set_tile_filth_sides(*s, 4, 4, 2, false, false, false, false, true, true), 2u);
    EXPECT_EQ(filth_values(*s, 4, 4), (FilthValues{3, 3, 2, 2}));
    s->update();
    s->update();
    EXPECT_EQ(kt_set_tile_filth_sides(*s, 4, 4, 0, false, false, true, false, false, true), 2u);
    EXPECT_EQ(filth_values(*s, 4, 4), (FilthValues{0, 3, 2, 0}));
}

// Throttling: a side stays throttled for one update after its last
// recorded change, and for one more if it was marked again in between.
TEST(FilthSet, RecentChangesThrottleForOneToTwoUpdates)
{
    struct Step {
        const char* what;
        int value; // -1: update instead of a set
        uint32_t recorded;
    };
    const Step steps[] = {
        {"dust", 1, 1},
        {"clean at once", 0, 0},
        {"dust again: back to the recorded value, marked again", 1, 0},
        {"update", -1, 0},
        {"clean one update later: the mark keeps it throttled", 0, 0},
        {"update", -1, 0},
        {"update", -1, 0},
        {"dust two updates later", 1, 1},
        {"update", -1, 0},
        {"update", -1, 0},
        {"clean", 0, 1},
    };
    TestScene s;
    s.solid(0, 0);
    for(const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        if(step.value < 0)
            s->update();
        else
        {
            const uint8_t v = uint8_t(step.value);
            EXPECT_EQ(set_filth(*s, 0, 0, {v, 0, 0, 0}), step.recorded);
            EXPECT_EQ(filth_values(*s, 0, 0)[0], v);
        }
    }
}

TEST(FilthSet, ChangeListHoldsAtMost128Entries)
{
    TestScene s;
    uint32_t recorded = 0;
    for(int32_t i = 0; i < 40; ++i)
    {
        s.solid(3 * i - 60, 10);
        recorded += set_filth(*s, 3 * i - 60, 10, kDust);
    }
    EXPECT_EQ(recorded, 160u);
    ASSERT_EQ(s->filth_changes().size(), ktScene::kMaxFilthChanges);
    EXPECT_EQ(s->filth_changes().back().position.x, 48.0f * (3 * 31 - 60));
    // Only a projection empties the list; updates and sets do not.
    s->update();
    EXPECT_EQ(s->filth_changes().size(), ktScene::kMaxFilthChanges);
    ktFilthProjection p;
    p.x = 5000.0f;
    p.y = 5000.0f;
    kt_project_tile_filth(*s, p);
    EXPECT_EQ(s->filth_changes().size(), 0u);
}

TEST(FilthCounters, RunningTotalsFollowFilthAndTileWrites)
{
    TestScene s;
    const ktSegmentStore& store = *s->segment_store();
    ASSERT_EQ(store.filth_total, 0);
    ASSERT_EQ(store.filth_block_total, 0);

    s.solid(0, 5);
    set_filth(*s, 0, 5, {1, 2, 9, 6}); // spikes are not filth
    EXPECT_EQ(store.filth_total, 3);

    // A tile placed above hides the filthy top side; taking it away shows it.
    s.solid(0, 4);
    EXPECT_EQ(store.filth_total, 2);
    s->set_tile(0, 4, 19, false, 0, 0, 0, 0);
    EXPECT_EQ(store.filth_total, 3);

    // Filth blocks: made and broken on the collision layer and elsewhere.
    struct BlockStep {
        int32_t x;
        uint32_t layer;
        uint8_t set;
        uint8_t tile;
        int32_t blocks;
    };
    const BlockStep steps[] = {
        {3, 19, 1, 21, 1}, {4, 19, 2, 13, 2}, {5, 19, 5, 2, 3}, {3, 19, 1, 20, 2},
        {6, 5, 3, 6, 3},   {6, 5, 0, 0, 2},   {4, 19, 0, 0, 1}, {5, 19, 4, 9, 1},
    };
    for(const BlockStep& b : steps)
    {
        s->set_tile(b.x, 8, b.layer, b.tile != 0, 0, b.set, b.tile, 0);
        EXPECT_EQ(store.filth_block_total, b.blocks) << b.x << " " << int(b.tile);
    }

    // Cleaning and a filth block over a filthy tile.
    s->update();
    s->update();
    set_filth(*s, 0, 5, {0, 2, 9, 6});
    EXPECT_EQ(store.filth_total, 2);
    s->set_tile(0, 5, 19, true, 0, 4, 9, 0); // becomes a filth block: its sides keep no counted filth
    EXPECT_EQ(store.filth_block_total, 2);
    EXPECT_EQ(store.filth_total, 2) << "the stored values stay, their sides are still collision sides";
}

TEST(FilthSet, BookkeepingSurvivesCopyOnWrite)
{
    RecordingSink sink; // outlives the scene
    TestScene s;
    kt_set_filth_emitter_sink(*s, &sink);
    s.solid(1, 1);
    s.solid(3, 1);
    s.solid(5, 1);
    EXPECT_EQ(set_filth(*s, 1, 1, {1, 0, 0, 0}), 1u);
    s->update();
    s->update();
    ASSERT_EQ(sink.live_at(1, 1, kt_side_top).size(), 1u);
    EXPECT_EQ(set_filth(*s, 1, 1, kClean), 1u);       // refresh pending: dust goes
    EXPECT_EQ(set_filth(*s, 5, 1, {1, 0, 0, 0}), 1u); // throttled from now on

    // Something (a checkpoint) keeps the segment's data; the next write
    // copies it.
    ktSceneSegment* slot = s->segment_store()->find_tile_segment(1, 1);
    ktImmutableSceneSegment* kept = slot->shared_data();
    kept->add_ref();
    EXPECT_EQ(set_filth(*s, 3, 1, {1, 0, 0, 0}), 1u);
    EXPECT_NE(slot->shared_data(), kept);
    EXPECT_TRUE(kept->filth_maps.empty());

    EXPECT_EQ(set_filth(*s, 5, 1, kClean), 0u) << "still throttled after the copy";
    sink.forget();
    s->update();
    EXPECT_TRUE(sink.live_at(1, 1, kt_side_top).empty()) << "the pending refresh ran after the copy";
    bool destroy_burst = false;
    for(const auto& m : sink.made) destroy_burst = destroy_burst || (m.e.tile_x == 1 && m.e.table == kt_filth_destroy);
    EXPECT_TRUE(destroy_burst);
    kept->release();
    kt_set_filth_emitter_sink(*s, nullptr);
}

} // namespace
