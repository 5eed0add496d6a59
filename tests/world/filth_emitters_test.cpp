// Emitters bound to filth, checked on what the scene hands to an emitter
// sink: where a side's emitters sit, the ambient emitters and bursts of the
// flush, refreshes without effects on tile writes, and the sink's lifetime.

#include "filth_fixture.h"
#include "world/scene_segment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Where the emitters of side `side` of tile (2, 3) sit (its corner is at
// (96, 144)).
struct PlaceCase {
    // The expected place of one emitter: the tile shape's index, the side (one of the kt_side
    // constants) and the position and rotation that kt_filth_emitter_place must give for it.
    uint8_t shape;
    unsigned side;
    float x;
    float y;
    float rotation;
};

// Flat tiles put the emitter at the middle of the side: top at (96 + 24, 144) = (120, 144), bottom
// at y 144 + 48 = 192, left at (96, 168) and right at (144, 168). The other shapes move the point
// along their slanted surface and turn it, e.g. shape 17 on the top sits at y 168 with rotation
// 45.
const PlaceCase kPlaces[] = {
    {0, kt_side_top, 120, 144, 0},       {17, kt_side_top, 120, 168, 45},     {20, kt_side_top, 120, 168, -45},
    {1, kt_side_top, 120, 156, 26},      {2, kt_side_top, 120, 180, 26},      {9, kt_side_top, 120, 156, -26},
    {10, kt_side_top, 120, 180, -26},    {15, kt_side_top, 120, 144, 0},      {0, kt_side_bottom, 120, 192, 0},
    {13, kt_side_bottom, 120, 180, -26}, {14, kt_side_bottom, 120, 156, -26}, {5, kt_side_bottom, 120, 180, -334},
    {6, kt_side_bottom, 120, 156, -334}, {18, kt_side_bottom, 120, 192, -45}, {19, kt_side_bottom, 120, 192, -315},
    {3, kt_side_bottom, 120, 192, 0},    {0, kt_side_left, 96, 168, -180},    {7, kt_side_left, 108, 168, -154},
    {8, kt_side_left, 132, 168, -154},   {11, kt_side_left, 108, 168, -206},  {12, kt_side_left, 132, 168, -206},
    {0, kt_side_right, 144, 168, 0},     {15, kt_side_right, 132, 168, -26},  {16, kt_side_right, 108, 168, -26},
    {3, kt_side_right, 132, 168, 26},    {4, kt_side_right, 108, 168, 26},    {17, kt_side_right, 144, 168, 0},
};

TEST(FilthEmitters, PlaceOfEverySideAndShape)
{
    for(const PlaceCase& c : kPlaces)
    {
        const ktTileShape& shape = kt_tile_shape(c.shape);
        // The function takes the shape's angle and offset rather than its index, so each row's
        // shape is looked up first; two-tile shapes such as 1 and 2 share an angle and differ by
        // offset (y 156 against 180).
        const ktFilthEmitterPlace p = kt_filth_emitter_place(2, 3, c.side, shape.angle, shape.offset);
        // Exact float equality: every expected place here is a whole number, so no tolerance is
        // used.
        EXPECT_EQ(p.x, c.x) << int(c.shape) << " side " << c.side;
        EXPECT_EQ(p.y, c.y) << int(c.shape) << " side " << c.side;
        EXPECT_EQ(p.rotation, c.rotation) << int(c.shape) << " side " << c.side;
        // Only emitters on the left side are mirrored.
        EXPECT_EQ(p.flip, c.side == kt_side_left) << int(c.shape) << " side " << c.side;
    }
}

// The same places on the records of real refreshes: every place whose side
// is a collision side of a lone tile of its shape gets filth and a flush.
TEST(FilthEmitters, FlushRecordsSitWhereTheirSideIs)
{
    // Counts the rows that really get a flush, so rows skipped below cannot silently empty the
    // test.
    int checked = 0;
    for(const PlaceCase& c : kPlaces)
    {
        RecordingSink sink; // outlives the scene
        TestScene s;
        kt_set_filth_emitter_sink(*s, &sink);
        s.solid(2, 3, c.shape);
        // A shape may lack a collision edge on some side; the table still lists such places, but a
        // lone tile of that shape gets no filth there.
        if(!(s.cell(2, 3).edge(c.side) & kEdgeCollision)) continue;
        ++checked;
        ASSERT_EQ(
            kt_set_tile_filth_sides(*s, 2, 3, 3, false, false, c.side == 0, c.side == 1, c.side == 2, c.side == 3), 1u);
        EXPECT_TRUE(sink.made.empty()) << "emitters change only at the flush";
        s->update();
        // A new kind 3 side gives two records: its ambient emitter and its create burst, as the
        // trash rows of RefreshesOfTheFlush also show.
        ASSERT_EQ(sink.made.size(), 2u) << int(c.shape) << " side " << c.side;
        for(const auto& m : sink.made)
        {
            EXPECT_EQ(m.e.x, c.x) << int(c.shape) << " side " << c.side;
            EXPECT_EQ(m.e.y, c.y) << int(c.shape) << " side " << c.side;
            EXPECT_EQ(m.e.rotation, c.rotation) << int(c.shape) << " side " << c.side;
            EXPECT_EQ(m.e.flip, c.side == kt_side_left);
            // 19 is also the layer the tile writes in TileWritesShowFilthWithoutEffects use.
            EXPECT_EQ(m.e.layer, 19u);
            EXPECT_EQ(m.e.tile_x, 2);
            EXPECT_EQ(m.e.tile_y, 3);
        }
        kt_set_filth_emitter_sink(*s, nullptr);
    }
    // 22 of the 27 rows must pass the edge check.
    EXPECT_GE(checked, 22);
}

// One record the sink is expected to receive, in the order it arrives. Ground emitters are 48 wide
// and 16 high and wall ones 16 by 48, so the size follows the surface.
struct Burst {
    ktFilthEmitterTable table;
    std::string prototype;
    uint32_t sub_layer;
    float width;
    float height;
};

// A side changed from `before` to `after`. The fail flags make the sink refuse to make the ambient
// emitter or the create burst during the second flush.
struct RefreshCase {
    const char* what;
    unsigned side;
    uint8_t before; // set and flushed first
    uint8_t after;
    bool fail_ambient;
    bool fail_create;
    bool kills; // the side's ambient emitter goes
    std::vector<Burst> made;
};

TEST(FilthEmitters, RefreshesOfTheFlush)
{
    // Between them the rows show the order ambient, create, then the old kind's destroy burst. A
    // refused ambient emitter stops both bursts, a refused create burst stops the destroy burst,
    // kind 12 has an ambient emitter but no bursts, and kinds 7 and 9 have no emitters at all.
    const RefreshCase cases[] = {
        {"dust appears",
         kt_side_top,
         0,
         1,
         false,
         false,
         false,
         {{kt_filth_ambient, "dust_ground", 0, 48, 16}, {kt_filth_create, "dust_ground_create", 17, 48, 48}}},
        {"dust is cleaned",
         kt_side_top,
         1,
         0,
         false,
         false,
         true,
         {{kt_filth_destroy, "dust_ground_destroy", 16, 48, 48}}},
        {"slime on a left wall",
         kt_side_left,
         0,
         4,
         false,
         false,
         false,
         {{kt_filth_ambient, "slime_wall", 0, 16, 48}, {kt_filth_create, "slime_wall_create", 9, 24, 48}}},
        {"slime cleaned off a roof",
         kt_side_bottom,
         4,
         0,
         false,
         false,
         true,
         {{kt_filth_destroy, "slime_roof_destroy", 9, 48, 24}}},
        {"dust becomes spikes: no burst", kt_side_top, 1, 9, false, false, true, {}},
        {"sparks have no bursts",
         kt_side_right,
         0,
         12,
         false,
         false,
         false,
         {{kt_filth_ambient, "sparks_wall", 0, 16, 48}}},
        {"dust becomes sparks",
         kt_side_top,
         1,
         12,
         false,
         false,
         true,
         {{kt_filth_ambient, "sparks_ground", 0, 48, 16}}},
        {"kinds without emitters", kt_side_top, 0, 7, false, false, false, {}},
        {"polygons replace leaves",
         kt_side_right,
         2,
         5,
         false,
         false,
         true,
         {{kt_filth_ambient, "polygons_wall", 0, 16, 48},
          {kt_filth_create, "polygons_wall_create", 17, 48, 48},
          {kt_filth_destroy, "leaf_wall_destroy", 16, 48, 48}}},
        {"ambient emitter not made: nothing more",
         kt_side_top,
         2,
         3,
         true,
         false,
         true,
         {{kt_filth_ambient, "trash_ground", 0, 48, 16}}},
        {"create burst not made: no destroy burst",
         kt_side_top,
         2,
         3,
         false,
         true,
         true,
         {{kt_filth_ambient, "trash_ground", 0, 48, 16}, {kt_filth_create, "trash_ground_create", 17, 48, 48}}},
    };
    for(const RefreshCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        RecordingSink sink; // outlives the scene
        TestScene s;
        kt_set_filth_emitter_sink(*s, &sink);
        s.solid(2, 3);
        const bool sides[4] = {c.side == 0, c.side == 1, c.side == 2, c.side == 3};
        kt_set_tile_filth_sides(*s, 2, 3, c.before, true, true, sides[0], sides[1], sides[2], sides[3]);
        // Two updates: WithoutASinkTheFlushStillRuns shows that the first empties the pending
        // refreshes and only the second empties the filth maps.
        s->update();
        s->update();
        // Kinds 1 to 5 leave one live ambient emitter after the setup; 0 leaves none. For example,
        // before = 4 expects 1.
        ASSERT_EQ(sink.live_at(2, 3, c.side).size(), c.before == 0 || c.before > 5 ? 0u : 1u);
        sink.forget();
        // The failure flags are set only after the setup flush, so the `before` state is always
        // built in full.
        sink.fail_ambient = c.fail_ambient;
        sink.fail_create = c.fail_create;
        ASSERT_EQ(kt_set_tile_filth_sides(*s, 2, 3, c.after, true, true, sides[0], sides[1], sides[2], sides[3]), 1u);
        s->update();
        // The old ambient emitter is killed whenever the side had one, even when the new kind's
        // emitters are refused.
        EXPECT_EQ(sink.killed.size(), c.kills ? 1u : 0u);
        ASSERT_EQ(sink.made.size(), c.made.size());
        for(size_t i = 0; i < c.made.size(); ++i)
        {
            const ktFilthEmission& e = sink.made[i].e;
            EXPECT_EQ(e.table, c.made[i].table) << i;
            EXPECT_EQ(sink.made[i].prototype, c.made[i].prototype) << i;
            EXPECT_EQ(e.sub_layer, c.made[i].sub_layer) << i;
            EXPECT_EQ(e.width, c.made[i].width) << i;
            EXPECT_EQ(e.height, c.made[i].height) << i;
            // Every record of the flush carries the surface derived from the side.
            EXPECT_EQ(e.surface, kt_filth_surface(c.side)) << i;
        }
        // After = 9 gives no ambient emitter and after = 12 gives one; a refused ambient emitter
        // leaves none either way.
        const bool ambient_now = !c.fail_ambient && ((c.after >= 1 && c.after <= 5) || c.after == 12);
        EXPECT_EQ(sink.live_at(2, 3, c.side).size(), ambient_now ? 1u : 0u);
        kt_set_filth_emitter_sink(*s, nullptr);
    }
}

TEST(FilthEmitters, PrototypeNames)
{
    EXPECT_STREQ(kt_filth_prototype_name(kt_filth_ambient, 1, kt_filth_ground), "dust_ground");
    EXPECT_STREQ(kt_filth_prototype_name(kt_filth_ambient, 12, kt_filth_wall), "sparks_wall");
    EXPECT_STREQ(kt_filth_prototype_name(kt_filth_create, 5, kt_filth_roof), "polygons_roof_create");
    EXPECT_STREQ(kt_filth_prototype_name(kt_filth_destroy, 3, kt_filth_wall), "trash_wall_destroy");
    // Kind 12 has only an ambient name, and kinds 0 and 6 have none.
    EXPECT_EQ(kt_filth_prototype_name(kt_filth_create, 12, kt_filth_ground), nullptr);
    EXPECT_EQ(kt_filth_prototype_name(kt_filth_ambient, 6, kt_filth_ground), nullptr);
    EXPECT_EQ(kt_filth_prototype_name(kt_filth_ambient, 0, kt_filth_ground), nullptr);
    EXPECT_EQ(kt_filth_prototype_name(kt_filth_ambient, 16, kt_filth_ground), nullptr);
    int names = 0;
    for(unsigned table = 0; table < 3; ++table)
        for(unsigned kind = 0; kind < kFilthKinds; ++kind)
            for(unsigned surface = 0; surface < 3; ++surface)
                names += kt_filth_prototype_name(ktFilthEmitterTable(table), kind, surface) ? 1 : 0;
    // Ambient names exist for kinds 1 to 5 and 12 on 3 surfaces (6 × 3 = 18); create and destroy
    // names exist only for kinds 1 to 5 (5 × 3 = 15 each).
    EXPECT_EQ(names, 18 + 15 + 15);
}

// Several changes of a side between two flushes make one refresh, from the
// value before the first to the last one.
TEST(FilthEmitters, OneRefreshPerSideAndFlush)
{
    RecordingSink sink; // outlives the scene
    TestScene s;
    kt_set_filth_emitter_sink(*s, &sink);
    s.solid(0, 0);
    // Dust set, cleaned, then leaf written, all before one flush: the dust never reaches the sink,
    // only the net change 0 to 2 does.
    set_filth(*s, 0, 0, {1, 0, 0, 0});
    set_filth(*s, 0, 0, {0, 0, 0, 0});
    set_filth(*s, 0, 0, {2, 0, 0, 0});
    s->update();
    ASSERT_EQ(sink.made.size(), 2u);
    EXPECT_EQ(sink.made[0].prototype, "leaf_ground");
    EXPECT_EQ(sink.made[1].prototype, "leaf_ground_create");
    sink.forget();
    // The refresh was used up by the first flush, so a second flush with no writes in between
    // sends nothing.
    s->update();
    EXPECT_TRUE(sink.made.empty());
    EXPECT_TRUE(sink.killed.empty());
    kt_set_filth_emitter_sink(*s, nullptr);
}

TEST(FilthEmitters, WithoutASinkTheFlushStillRuns)
{
    TestScene s;
    s.solid(0, 0);
    set_filth(*s, 0, 0, {1, 1, 1, 1});
    // The segment that holds tile (0, 0), whose filth maps keep the queued refreshes.
    ktSceneSegment* slot = s->segment_store()->find_tile_segment(0, 0);
    // The refresh is queued at the write itself, even though no sink will receive it.
    EXPECT_FALSE(slot->filth_maps().pending_refreshes.empty());
    s->update();
    EXPECT_TRUE(slot->filth_maps().pending_refreshes.empty());
    s->update();
    EXPECT_TRUE(slot->filth_maps().empty());
    // Without a sink no ambient emitter is counted.
    EXPECT_EQ(s->filth_emitters().ambient_count(), 0u);
}

TEST(FilthEmitters, TileWritesShowFilthWithoutEffects)
{
    RecordingSink sink; // outlives the scene
    TestScene s;
    kt_set_filth_emitter_sink(*s, &sink);
    s.solid(4, 4);
    // Kind 1 on the top and kind 2 on the left, as the checks at the end of this block confirm.
    set_filth(*s, 4, 4, {1, 0, 2, 0});
    s->update();
    ASSERT_EQ(sink.live.size(), 2u);
    sink.forget();

    // Rewriting the tile (another palette) shows its filth again.
    s->set_tile(4, 4, 19, true, 0, 1, 1, 3);
    // The rewrite alone, with no update, makes the emitters again.
    EXPECT_EQ(sink.live.size(), 2u);
    // Only ambient emitters: a tile write never produces create or destroy bursts.
    for(const auto& m : sink.made) EXPECT_EQ(m.e.table, kt_filth_ambient);
    EXPECT_EQ(sink.live_at(4, 4, kt_side_top).at(0).kind, 1);
    EXPECT_EQ(sink.live_at(4, 4, kt_side_left).at(0).kind, 2);

    // A filth block shows its tile set's kind on every side with an edge.
    sink.forget();
    s->set_tile(8, 8, 19, true, 0, 2, 13, 0);
    // 4 sides of (8, 8) plus the 2 emitters still live on (4, 4) give 6.
    EXPECT_EQ(sink.live.size(), 6u);
    for(unsigned side = 0; side < 4; ++side)
    {
        const auto live = sink.live_at(8, 8, side);
        ASSERT_EQ(live.size(), 1u) << side;
        EXPECT_EQ(live[0].kind, 2);
    }
    for(const auto& m : sink.made) EXPECT_EQ(m.e.table, kt_filth_ambient);
    // Broken: its emitters go.
    s->set_tile(8, 8, 19, false, 0, 0, 0, 0);
    // Only the 2 emitters of tile (4, 4) remain.
    EXPECT_EQ(sink.live.size(), 2u);
    kt_set_filth_emitter_sink(*s, nullptr);
}

TEST(FilthEmitters, SinkLifetime)
{
    RecordingSink first, second;
    {
        TestScene s;
        kt_set_filth_emitter_sink(*s, &first);
        EXPECT_EQ(first.attached, 1);
        // Attaching the sink binds it once, before any filth exists.
        EXPECT_EQ(first.binds, 1);
        s.solid(0, 0);
        set_filth(*s, 0, 0, {1, 1, 1, 1});
        s->update();
        ASSERT_EQ(first.live.size(), 4u);

        // Another engine: the old one's ambient emitters die, it is let go.
        kt_set_filth_emitter_sink(*s, &second);
        EXPECT_TRUE(first.live.empty());
        EXPECT_EQ(first.detached, 1);
        EXPECT_EQ(second.attached, 1);
        EXPECT_EQ(second.binds, 1);
        // The tile write shows the existing filth to the new sink without a flush.
        s->set_tile(0, 0, 19, true, 0, 1, 1, 1);
        EXPECT_EQ(second.live.size(), 4u);
    }
    // The scene is gone: so are its emitters, and the sink is let go.
    EXPECT_TRUE(second.live.empty());
    // The scene's end detaches the second sink exactly once, and nothing further is recorded on
    // the first.
    EXPECT_EQ(second.detached, 1);
}

} // namespace
