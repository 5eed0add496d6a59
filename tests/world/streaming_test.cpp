// Segment store: stream windows around the cameras, unloading through
// process_pending, lookup pages, prop filing and maintenance.

#include "world/entity.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world_fixture.h"

#include <gtest/gtest.h>

namespace {

// Builds a camera at world position (x, y) with zoom 1, in the same layout the draw fixture's
// look_at fills. Segments are 768 units wide, so at(768, 0) puts the focus in segment column 1.
camera at(float x, float y) { return camera{x, y, 1.0f, 0.0f, 1.0f, 1.0f}; }

// Live segments as a bounding box; true when exactly the box is live.
bool live_exactly(const ktSegmentStore& store, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // The count check comes first so that live segments outside the box also make the result
    // false; the box -15 ... 16 on both axes expects 32 * 32 = 1024.
    if(store.live_count() != size_t(x1 - x0 + 1) * size_t(y1 - y0 + 1)) return false;
    for(int32_t y = y0; y <= y1; ++y)
        for(int32_t x = x0; x <= x1; ++x)
            if(!store.find(x, y)) return false;
    return true;
}

TEST(Streaming, OneCameraAtTheOrigin)
{
    TestScene s;
    const ktSegmentStore& store = *s->segment_store();
    // The default window is 32 segments and runs from f - 32 / 2 + 1 to f + 32 / 2, so focus
    // segment 0 gives -15 ... 16.
    EXPECT_TRUE(live_exactly(store, -15, -15, 16, 16));
    EXPECT_EQ(store.find(-16, 0), nullptr);
    EXPECT_EQ(store.find(17, 0), nullptr);
    EXPECT_EQ(store.find(0, -16), nullptr);
    const ktSceneSegment* slot = store.find(-15, 16);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->x(), -15);
    EXPECT_EQ(slot->y(), 16);
    // Only one camera window covers the segment, so it has one use.
    EXPECT_EQ(slot->use_count, 1u);
    EXPECT_TRUE(store.unload_list().empty());
}

TEST(Streaming, MovingOneSegmentActivatesAColumnAndQueuesOne)
{
    TestScene s;
    ktSegmentStore& store = *s->segment_store();
    // The focus moves to column 1 and the window becomes -14 ... 17: column 17 (32 segments) is
    // loaded and column -15 drops to no uses.
    s->set_camera(0, at(768.0f, 10.0f));
    s->update();
    // The total is 1024 + 32 because the queued column is still counted as live.
    EXPECT_EQ(store.live_count(), 1024u + 32u);
    ASSERT_EQ(store.unload_list().size(), 32u);
    for(const ktSceneSegment* q : store.unload_list())
    {
        EXPECT_EQ(q->x(), -15);
        EXPECT_EQ(q->use_count, 0u);
    }
    for(int32_t y = -15; y <= 16; ++y)
    {
        EXPECT_NE(store.find(17, y), nullptr);
        EXPECT_NE(store.find(-15, y), nullptr) << "queued segments stay live until process_pending";
    }
    // Only here are the queued segments dropped, leaving the shifted 32 x 32 box.
    s->process_pending();
    EXPECT_TRUE(live_exactly(store, -14, -15, 17, 16));
    EXPECT_TRUE(store.unload_list().empty());
}

TEST(Streaming, SegmentBackInRangeIsKept)
{
    TestScene s;
    ktSegmentStore& store = *s->segment_store();
    // Tile x -240 lies in segment column -15, at 16 tiles per segment.
    s.solid(-15 * 16, 0, 0, 1, 1, 2); // a tile in the column that leaves
    s->set_camera(0, at(768.0f, 0.0f));
    s->update();
    // Coming back before process_pending gives column -15 its use back and takes it off the list,
    // while column 17 is queued in its place.
    s->set_camera(0, at(0.0f, 0.0f));
    s->update();
    ASSERT_EQ(store.unload_list().size(), 32u);
    EXPECT_EQ(store.unload_list().front()->x(), 17);
    s->process_pending();
    EXPECT_TRUE(live_exactly(store, -15, -15, 16, 16));
    EXPECT_TRUE(s->get_tile(-15 * 16, 0, 2).is_solid());
}

TEST(Streaming, NegativeFocusAndWindowRule)
{
    TestScene s;
    // Segment indices round down: x -1 lands in column -1, not 0.
    s->set_camera(0, at(-1.0f, -769.0f)); // segment (-1, -2)
    s->update();
    s->process_pending();
    // The window rule with f = -1 and f = -2 gives -1 - 15 ... -1 + 16 by -2 - 15 ... -2 + 16.
    EXPECT_TRUE(live_exactly(*s->segment_store(), -16, -17, 15, 14));
}

TEST(Streaming, StreamSizes)
{
    TestScene s;
    ktSegmentStore& store = *s->segment_store();
    // The first argument is the window size and the second the step size; window 8 at focus 0
    // gives -3 ... 4.
    s->set_stream_sizes(8, 4);
    EXPECT_EQ(store.stream_size(), 8u);
    EXPECT_EQ(store.step_size(), 4u);
    s->update();
    s->process_pending();
    EXPECT_TRUE(live_exactly(store, -3, -3, 4, 4));

    s->set_stream_sizes(5, 0); // odd size: 5 / 2 = 2 -> -1 ... 2
    s->update();
    s->process_pending();
    EXPECT_TRUE(live_exactly(store, -1, -1, 2, 2));

    // Zero and huge sizes are kept to 1 ... 256; a window of size 1 runs
    // from f + 1 to f and holds nothing.
    s->set_stream_sizes(0, 0);
    EXPECT_EQ(store.stream_size(), 1u);
    EXPECT_EQ(store.step_size(), 1u);
    s->update();
    s->process_pending();
    // With an empty window every segment loses its use, so process_pending leaves none live.
    EXPECT_EQ(store.live_count(), 0u);
    s->set_stream_sizes(4000000000u, 4000000000u);
    EXPECT_EQ(store.stream_size(), ktSegmentStore::kMaxWindowSize);
}

TEST(Streaming, TwoCamerasTwoWindows)
{
    TestScene s;
    ktSegmentStore& store = *s->segment_store();
    s->set_stream_sizes(4, 4);
    s->set_camera_count(2);
    s->set_camera(0, at(0.0f, 0.0f));
    s->set_camera(1, at(768.0f * 2, 0.0f)); // windows -1 ... 2 and 1 ... 4 overlap
    s->update();
    s->process_pending();
    // Together the two windows form one box, x -1 ... 4 by y -1 ... 2, which is 24 segments.
    EXPECT_TRUE(live_exactly(store, -1, -1, 4, 2));
    // Columns 1 and 2 lie in both windows, so each of their segments has two uses, while column 0
    // has one.
    EXPECT_EQ(store.find(1, 0)->use_count, 2u);
    EXPECT_EQ(store.find(0, 0)->use_count, 1u);
    ASSERT_EQ(store.foci().size(), 2u);
}

TEST(Streaming, LiveSegmentsStayBoundedWhileTravelling)
{
    TestScene s;
    ktSegmentStore& store = *s->segment_store();
    size_t most = 0;
    // Each step moves 300 by 100 units, less than one 768-unit segment, so an update adds at most
    // one column and one row of 32 before process_pending drops the old ones; this gives the peak
    // bound of 1024 + 2 * 32.
    for(int step = 0; step < 300; ++step)
    {
        s->set_camera(0, at(float(step) * 300.0f, float(step) * 100.0f));
        s->update();
        most = std::max(most, store.live_count());
        s->process_pending();
        EXPECT_LE(store.live_count(), 1024u);
    }
    EXPECT_LE(most, 1024u + 2 * 32u);
}

TEST(Props, FilingAcrossSegmentBorders)
{
    struct Row {
        float x, y;
        uint32_t layer_group;
        bool filed;
        int32_t fx, fy;
    };
    // Each row holds a position, a layer group, whether the prop is filed and into which segment.
    // 767.9 and 768.0 sit on either side of a border; -0.5 still files into segment 0 while -1.0
    // files into -1. 100000 in group 10 lies outside the live window and is not filed, yet 20000
    // in group 5 files into segment 1, so filing depends on the layer group as well as on the
    // position.
    const Row rows[] = {
        {767.9f, 0.0f, 10, true, 0, 0},       {768.0f, 0.0f, 10, true, 1, 0},
        {-0.5f, -0.5f, 10, true, 0, 0},       {-1.0f, 0.0f, 10, true, -1, 0},
        {-768.0f, -769.0f, 10, true, -1, -2}, {100000.0f, 0.0f, 10, false, 0, 0},
        {-1.0f, 5.0f, 3, true, -1, 0},        {20000.0f, 0.0f, 5, true, 1, 0},
        {60000.0f, 0.0f, 0, false, 0, 0},     {12287.0f, -11000.0f, 6, true, 15, -15},
    };
    TestScene s;
    uint32_t uid = ktScene::kFirstPropUid;
    for(const Row& r : rows)
    {
        auto* p = new ktSceneProp();
        p->x = r.x;
        p->y = r.y;
        p->layer_group = r.layer_group;
        s->add_prop(p);
        // Uids are handed out in order from kFirstPropUid to each added prop, filed or not.
        EXPECT_EQ(p->uid, uid++) << r.x;
        EXPECT_EQ(p->filed, r.filed) << r.x << "," << r.y;
        if(r.filed)
        {
            EXPECT_EQ(p->filed_x, r.fx) << r.x;
            EXPECT_EQ(p->filed_y, r.fy) << r.y;
            // A filed prop is held both by the test and by its segment.
            EXPECT_EQ(p->ref_count(), 2);
        }
        p->release();
    }
    // Segment props are found by uid; backdrop props are not searched.
    ktSceneProp* found = s->get_prop_by_uid(ktScene::kFirstPropUid + 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->x, 768.0f);
    // Removing unfiles the prop and leaves one reference, which the test drops next.
    s->remove_prop(found);
    EXPECT_FALSE(found->filed);
    EXPECT_EQ(found->ref_count(), 1);
    found->release();
    EXPECT_EQ(s->get_prop_by_uid(ktScene::kFirstPropUid + 1), nullptr);
    EXPECT_EQ(s->get_prop_by_uid(ktScene::kFirstPropUid + 6), nullptr);
}

TEST(Props, KeepTheirUidAndMoveWithMaintenance)
{
    TestScene s;
    auto* p = new ktSceneProp();
    // A uid set before add_prop is kept, and next_prop_uid does not advance.
    p->uid = 5000;
    p->x = 700.0f;
    p->y = 100.0f;
    p->layer_group = 10;
    s->add_prop(p);
    EXPECT_EQ(p->uid, 5000u);
    EXPECT_EQ(s->next_prop_uid, ktScene::kFirstPropUid);

    p->x = 780.0f; // over the border, inside the 16 pixel margin
    s->update();
    // 780 is 12 past the 768 border, inside the margin, so the prop stays in segment 0.
    EXPECT_EQ(p->filed_x, 0);
    p->x = 790.0f;
    s->update();
    // 790 is past 768 + 16, so the update moves the prop to segment 1.
    EXPECT_EQ(p->filed_x, 1);
    EXPECT_EQ(s->segment_store()->find(0, 0)->props().size(), 0u);
    EXPECT_EQ(s->segment_store()->find(1, 0)->props().size(), 1u);
    // Moving keeps the count at two: the old segment no longer holds the prop and the new one
    // does.
    EXPECT_EQ(p->ref_count(), 2);
    p->release();
}

TEST(Streaming, UnloadReleasesSegmentContents)
{
    TestScene s;
    auto* p = new ktSceneProp();
    // -11510 lies in column -15, which leaves the window once the focus moves to column 1.
    p->x = -15.0f * 768.0f + 10.0f;
    p->layer_group = 10;
    s->add_prop(p);
    auto* e = new ktEntity(nullptr, nullptr);
    s->add_entity_streaming(e, true);
    s->process_pending(); // placed at (0, 0) into segment (0, 0)
    ASSERT_EQ(e->state, kt_entity_placed);
    ASSERT_EQ(e->segment, s->segment_store()->find(0, 0));

    s->set_camera(0, at(768.0f, 0.0f));
    s->update();
    s->process_pending();
    // Unloading column -15 unfiled the prop and dropped the segment's reference.
    EXPECT_FALSE(p->filed);
    EXPECT_EQ(p->ref_count(), 1);
    EXPECT_EQ(e->state, kt_entity_placed); // its segment stays

    // Focus column 40 gives the window 25 ... 56, so segment (0, 0) is unloaded and takes the
    // entity with it.
    s->set_camera(0, at(768.0f * 40, 0.0f));
    s->update();
    s->process_pending();
    EXPECT_EQ(e->state, kt_entity_free);
    EXPECT_EQ(e->segment, nullptr);
    EXPECT_EQ(e->scene, nullptr);
    EXPECT_EQ(s->entity_by_uid(e->uid), nullptr);
    // Only the test's reference is left once the scene lets go.
    EXPECT_EQ(e->ref_count(), 1);
    e->release();
    p->release();
}

TEST(Streaming, PendingPlacementFallsBackToNeighbours)
{
    TestScene s;
    s->set_stream_sizes(2, 2); // segments 0 ... 1
    s->update();
    s->process_pending();
    auto* e = new ktEntity(nullptr, nullptr); // position (0, 0) reads as 0
    // Segment (0, 0) is live here, so move the window: only (1, 0) ... is
    // live and the entity's own segment is not.
    s->set_camera(0, at(768.0f, 0.0f));
    s->update();
    s->process_pending();
    ASSERT_EQ(s->segment_store()->find(0, 0), nullptr);
    ASSERT_NE(s->segment_store()->find(1, 0), nullptr);
    {
        LogCapture log;
        // The entity's own segment is not live, so one failure line is logged before the entity
        // lands in the live neighbour (1, 0).
        s->add_entity_streaming(e, false);
        s->process_pending();
        EXPECT_EQ(LogCapture::count(log.text(), "Failed to find segment for entity 0\n"), 1u);
    }
    EXPECT_EQ(e->state, kt_entity_placed);
    EXPECT_EQ(e->segment, s->segment_store()->find(1, 0));

    // Nowhere to go: one line per candidate, the entity stays unplaced.
    auto* lost = new ktEntity(nullptr, nullptr);
    // The window 10 ... 11 on both axes leaves the entity's segment and all eight neighbours
    // unloaded: nine candidates and nine log lines.
    s->set_camera(0, at(768.0f * 10, 768.0f * 10));
    s->update();
    s->process_pending();
    {
        LogCapture log;
        s->add_entity_streaming(lost, true);
        s->process_pending();
        EXPECT_EQ(LogCapture::count(log.text(), "Failed to find segment for entity "), 9u);
    }
    EXPECT_EQ(lost->state, kt_entity_pending_place);
    EXPECT_EQ(lost->segment, nullptr);
    e->release();
    lost->release();
}

TEST(Streaming, UnspritedCollisionTilesGoOnActivation)
{
    TestScene s;
    s->set_tile(3, 3, 19, true, 0, 1, 0, 0); // solid, no sprite
    s->set_tile(4, 3, 19, true, 0, 1, 5, 0);
    s->set_tile(5, 3, 7, true, 0, 1, 0, 0); // other layers keep theirs
    // The window 0 ... 1 holds segment (0, 0), which contains tiles 3 ... 5 of row 3.
    s->set_stream_sizes(2, 2);
    s->update();
    s->process_pending();
    // Write the segment back and bring it in again by moving away and back.
    s->set_camera(0, at(768.0f * 10, 0.0f));
    s->update();
    s->process_pending();
    s->set_camera(0, at(0.0f, 0.0f));
    // The segment stays unloaded until the next update brings it back.
    EXPECT_EQ(s->segment_store()->find(0, 0), nullptr);
    s->update();
    EXPECT_TRUE(s->get_tile(4, 3, 19).is_solid());
    EXPECT_FALSE(s->get_tile(3, 3, 19).is_solid());
    EXPECT_TRUE(s->get_tile(5, 3, 7).is_solid());
}

} // namespace
