// Frame build: markers, the final copy, batch cuts, the batch limit, vertex
// staging, triangle count and overdraw.
#include "render/batch_builder.h"
#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A quad covering the device rectangle (x0, y0)-(x1, y1).
ktQuad device_quad(float x0, float y0, float x1, float y1, uint64_t key)
{
    // make_box_quad is passed the rectangle's centre and its two spans; for (-1, -1)-(0, 0) that
    // is centre (-0.5, -0.5) and a 1 × 1 square in device space.
    ktQuad q = make_box_quad((x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, 0, 0, y1 - y0);
    q.key = key;
    return q;
}

// Owns the quads and threads a ktDrawList through them by pointer, so link must run after the
// vector stops changing; a reallocation would leave the list pointing at freed storage.
struct List {
    std::vector<ktQuad> quads;
    ktDrawList list;
    void link()
    {
        // Clearing first keeps a second link from appending the same quads twice.
        list.clear();
        for(ktQuad& q : quads) list.append(&q);
    }
};

// One flat-colour key shared by the tests that need all quads to fall into one batch.
const uint64_t kFlat = make_state_key(0, kCodeFlatColour, 0x18, 0);

} // namespace

TEST(BatchBuilder, FrameWithoutScenesDrawsOnlyTheFinalCopy)
{
    // On a 1280 × 800 screen a 16:9 band is 1280 × 720, leaving 40 rows above and below; 720 / 800
    // = 0.9, so the copy spans y from -0.9 to 0.9.
    ScreenGuard screen(1280, 800);
    TestFrame frame;
    frame->clear_draw_list();
    frame->collect_scenes();
    frame->append_final_copy(3, kt_screen);
    CaptureSink sink;
    frame->build_batches(sink);

    const ktBatchBuilder& b = frame->builder();
    ASSERT_EQ(b.batch_count(), 1u);
    EXPECT_EQ(b.batches()[0].quad_count, 1u);
    // The final copy's key is built from the first argument to append_final_copy, here 3, with
    // kCodeDiffuse.
    EXPECT_EQ(b.batches()[0].key, make_state_key(3, kCodeDiffuse, 0, 0x00FFFFFF));
    EXPECT_EQ(b.batches()[0].viewport, ktViewport{});
    EXPECT_EQ(b.triangle_count(), 2u);
    // The copy fills the centred 16:9 band (720 of 800 rows) and flips.
    ASSERT_EQ(sink.blocks.size(), 1u);
    const CapturedBlock& v = sink.blocks[0];
    ASSERT_EQ(v.count, 4u);
    const float expected_pos[] = {-1, -0.9f, 0, 1, 1, -0.9f, 0, 1, 1, 0.9f, 0, 1, -1, 0.9f, 0, 1};
    // UVs are in texels: v runs from 720 at the bottom corners to 0 at the top ones, which is the
    // vertical flip.
    const float expected_uv[] = {0, 720, 0, 0, 1280, 720, 0, 0, 1280, 0, 0, 0, 0, 0, 0, 0};
    for(int i = 0; i < 16; ++i)
    {
        EXPECT_FLOAT_EQ(v.positions[size_t(i)], expected_pos[i]) << i;
        EXPECT_FLOAT_EQ(v.uvs[size_t(i)], expected_uv[i]) << i;
        EXPECT_FLOAT_EQ(v.colours[size_t(i)], 1.0f);
    }
    // Overdraw is the copy's share of the full viewport: (2 × 1.8) / (2 × 2) = 0.9.
    EXPECT_NEAR(b.overdraw(), 0.9f, 1e-6f);
}

TEST(BatchBuilder, KeyChangesCutBatchesFogIncluded)
{
    List l;
    // Quads 0 and 1 differ only in fog, so fog takes part in the key comparison; quads 1 and 2
    // match and share a batch; quad 3 differs again, giving batches of 1, 2 and 1 and 4 × 2 = 8
    // triangles.
    l.quads = {device_quad(-1, -1, 0, 0, key_with_fog(kFlat, 0x11223344)),
               device_quad(-1, -1, 0, 0, key_with_fog(kFlat, 0x11223345)),
               device_quad(-1, -1, 0, 0, key_with_fog(kFlat, 0x11223345)),
               device_quad(-1, -1, 0, 0, make_state_key(1, kCodeMain, 0, 0x11223345))};
    l.link();
    ktBatchBuilder b;
    CaptureSink sink;
    b.build(l.list.head, nullptr, 0, sink);
    ASSERT_EQ(b.batch_count(), 3u);
    EXPECT_EQ(b.batches()[0].quad_count, 1u);
    EXPECT_EQ(b.batches()[1].quad_count, 2u);
    EXPECT_EQ(b.batches()[2].quad_count, 1u);
    EXPECT_EQ(b.batches()[2].key, l.quads[3].key);
    EXPECT_EQ(b.triangle_count(), 8u);
}

TEST(BatchBuilder, EveryRenderSceneStartsABatchWithItsViewport)
{
    ScreenGuard screen;
    TestFrame frame;
    // Three scenes with the middle one left empty but given its own viewport.
    ktRenderScene a(2, 1), empty(1, 1), b(2, 1);
    b.set_viewport(0.5f, 0.0f, 0.5f, 1.0f);
    empty.set_viewport(0.1f, 0.1f, 0.1f, 0.1f);
    frame->add_scene(&a);
    frame->add_scene(&empty);
    frame->add_scene(&b);
    // Same state key on both sides of the scene boundary.
    ASSERT_TRUE(a.draw_rectangle(0, 0, -10, -10, 10, 10, 0, 0xFF00FF00));
    ASSERT_TRUE(a.draw_rectangle(0, 0, -20, -10, 10, 10, 0, 0xFF00FF00));
    ASSERT_TRUE(b.draw_rectangle(0, 0, -10, -10, 10, 10, 0, 0xFF00FF00));

    frame->clear_draw_list();
    frame->collect_scenes();
    EXPECT_EQ(frame->marker_count(), 4u);
    frame->append_final_copy(3, kt_screen);
    CaptureSink sink;
    frame->build_batches(sink);
    const ktBatchBuilder& r = frame->builder();
    ASSERT_EQ(r.batch_count(), 3u);
    // Scene a's two quads share key and viewport and form one batch; b's quad has the same key but
    // starts a new batch at the scene boundary.
    EXPECT_EQ(r.batches()[0].quad_count, 2u);
    EXPECT_EQ(r.batches()[0].viewport, ktViewport{});
    EXPECT_EQ(r.batches()[1].quad_count, 1u);
    EXPECT_EQ(r.batches()[1].key, r.batches()[0].key);
    // The empty scene's marker is overtaken by the next one at the same place.
    EXPECT_EQ(r.batches()[1].viewport, (ktViewport{0.5f, 0.0f, 0.5f, 1.0f}));
    // The final copy forms the third batch, back on the full viewport.
    EXPECT_EQ(key_code(r.batches()[2].key), kCodeDiffuse);
    EXPECT_EQ(r.batches()[2].viewport, ktViewport{});
    // Called after each frame build in these tests, once the batches have been read.
    frame->release_quads();
}

TEST(BatchBuilder, StopsAfterFiveHundredTwelveBatches)
{
    List l;
    // Keys alternate between layers 1 and 2, so every quad starts a batch; 600 quads would need
    // 600 batches, above the limit.
    for(int i = 0; i < 600; ++i)
        l.quads.push_back(device_quad(-1, -1, 1, 1, make_state_key(uint16_t(i % 2 + 1), kCodeMain, 0, 0)));
    l.link();
    ktBatchBuilder b;
    CaptureSink sink;
    b.build(l.list.head, nullptr, 0, sink);
    EXPECT_EQ(b.batch_count(), kMaxBatches);
    // Building stops at the limit: 512 quads, 1024 triangles and 2048 vertices, which fill exactly
    // one staging block.
    EXPECT_EQ(b.quad_count(), 512u);
    EXPECT_EQ(b.triangle_count(), 1024u);
    // Exactly one full staging block; the quads after the stop are not staged.
    ASSERT_EQ(sink.blocks.size(), 1u);
    EXPECT_EQ(sink.blocks[0].count, 2048u);
}

TEST(BatchBuilder, VerticesAreStagedInBlocksOf2048)
{
    List l;
    for(int i = 0; i < 1000; ++i)
    {
        // Each quad is shifted by i / 1000, so a staged position can be traced back to one quad.
        const float x = float(i) / 1000.0f;
        l.quads.push_back(device_quad(x - 1, -1, x, 1, kFlat));
    }
    l.link();
    ktBatchBuilder b;
    CaptureSink sink;
    b.build(l.list.head, nullptr, 0, sink);
    ASSERT_EQ(b.batch_count(), 1u);
    EXPECT_EQ(b.batches()[0].quad_count, 1000u);
    ASSERT_EQ(sink.blocks.size(), 2u);
    EXPECT_EQ(sink.blocks[0].block, 0u);
    EXPECT_EQ(sink.blocks[0].count, 2048u);
    EXPECT_EQ(sink.blocks[1].block, 1u);
    // 1000 quads × 4 vertices = 4000; block 0 holds 2048 of them (quads 0 to 511) and block 1 the
    // remaining 1952.
    EXPECT_EQ(sink.blocks[1].count, 4000u - 2048u);
    // Vertex 0 of block 1 is corner 0 of quad 512.
    EXPECT_FLOAT_EQ(sink.blocks[1].positions[0], l.quads[512].position[0].x);
    // Positions hold four floats per vertex, as the final copy's x, y, 0, 1 layout shows, so index
    // 4 is the x of vertex 1.
    EXPECT_FLOAT_EQ(sink.blocks[1].positions[4], l.quads[512].position[1].x);
}

TEST(BatchBuilder, OverdrawCountsCoveredViewportArea)
{
    const ktQuad full = device_quad(-1, -1, 1, 1, kFlat);
    // Each quad adds the part of the screen it covers inside the viewport: 1 for a full quad on
    // the full viewport, 0.5 when the viewport is the left half, 0.25 for a quarter-screen quad.
    EXPECT_FLOAT_EQ(quad_overdraw(full, ktViewport{}), 1.0f);
    EXPECT_FLOAT_EQ(quad_overdraw(full, ktViewport{0, 0, 0.5f, 1}), 0.5f);
    EXPECT_FLOAT_EQ(quad_overdraw(device_quad(-1, -1, 0, 0, kFlat), ktViewport{}), 0.25f);
    // Orientation does not matter.
    ktQuad mirrored = full;
    // Swapping corners 1 and 3 reverses the winding; the covered area comes out the same.
    std::swap(mirrored.position[1], mirrored.position[3]);
    EXPECT_FLOAT_EQ(quad_overdraw(mirrored, ktViewport{}), 1.0f);

    List l;
    l.quads = {full, full};
    l.link();
    // This single marker puts both quads on the half viewport, so each adds 0.5 and the total is
    // 1.0.
    const ktViewportMarker half[] = {{nullptr, {0, 0, 0.5f, 1}}};
    ktBatchBuilder b;
    CaptureSink sink;
    b.build(l.list.head, half, 1, sink);
    EXPECT_FLOAT_EQ(b.overdraw(), 1.0f);
}

TEST(BatchBuilder, EmptyListBuildsNothing)
{
    ktBatchBuilder b;
    CaptureSink sink;
    // A null head with no markers gives no batches, no staged blocks and zero overdraw.
    b.build(nullptr, nullptr, 0, sink);
    EXPECT_EQ(b.batch_count(), 0u);
    EXPECT_TRUE(sink.blocks.empty());
    EXPECT_EQ(b.overdraw(), 0.0f);
}

// Blocks written in place hold exactly what staged copies hold, whichever
// blocks the sink maps and whichever it leaves to copies.
TEST(BatchBuilder, BlocksWrittenInPlaceMatchStagedCopies)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene scene(3, 2);
    frame->add_scene(&scene);
    // build queues the same 2600 quads afresh for each sink, so all three runs see identical
    // input.
    const auto build = [&](ktVertexSink& sink) {
        frame->clear_draw_list();
        for(int i = 0; i < 2600; ++i)
        {
            ktQuad q = make_rotated_quad(float(i % 97) * 9.0f - 400.0f, float(i % 61) * 7.0f - 200.0f, 30.0f, 20.0f,
                                         float(i % 13));
            const bool translucent = i % 5 == 0;
            // Three layers and every fifth quad translucent give many key changes and so many
            // batches.
            q.key = make_state_key(uint16_t(1 + i % 3), kCodeMain, translucent ? kQuadTranslucent : 0, 0);
            // Every seventh quad has its own corner colours, kept beside the
            // stored quad rather than in it.
            for(int k = 0; k < 4; ++k)
                q.colour[k] = i % 7 == 0 ? ktVec4{0.25f * float(k), 0.5f, 1.0f, 1.0f} : ktVec4{1, 1, 1, 1};
            scene.queue_quad(uint32_t(i % 3), uint32_t(i % 2), q);
        }
        frame->collect_scenes();
        frame->append_final_copy(3, kt_screen);
        frame->build_batches(sink);
        std::vector<ktBatch> batches(frame->builder().batches(),
                                     frame->builder().batches() + frame->builder().batch_count());
        frame->release_quads();
        return batches;
    };
    CaptureSink copies;
    const std::vector<ktBatch> expected = build(copies);
    // 2600 quads plus the final copy make 2601 quads, or 10404 vertices: five blocks of 2048
    // (10240) and 164 in a sixth.
    ASSERT_EQ(copies.blocks.size(), 6u); // 2601 quads: five full blocks and a part
    InPlaceSink all, odd_copied;
    // Refusing the odd blocks makes the builder stage copies for blocks 1, 3 and 5 instead.
    odd_copied.refuse = [](uint32_t block) { return block % 2 == 1; };
    for(InPlaceSink* sink : {&all, &odd_copied})
    {
        const std::vector<ktBatch> batches = build(*sink);
        ASSERT_EQ(batches.size(), expected.size());
        for(size_t i = 0; i < batches.size(); ++i)
        {
            EXPECT_EQ(batches[i].quad_count, expected[i].quad_count) << i;
            EXPECT_EQ(batches[i].key, expected[i].key) << i;
        }
        // Copied blocks come in order with the in-place ones.
        ASSERT_EQ(sink->blocks.size(), copies.blocks.size());
        for(size_t b = 0; b < copies.blocks.size(); ++b)
        {
            const CapturedBlock &got = sink->blocks[b], &want = copies.blocks[b];
            EXPECT_EQ(got.block, want.block);
            EXPECT_EQ(got.count, want.count);
            EXPECT_EQ(got.positions, want.positions) << "block " << b;
            EXPECT_EQ(got.uvs, want.uvs) << "block " << b;
            EXPECT_EQ(got.colours, want.colours) << "block " << b;
        }
    }
    // opened lists the blocks a sink agreed to have written in place; the refusing sink lists only
    // the even ones.
    EXPECT_EQ(all.opened, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(odd_copied.opened, (std::vector<uint32_t>{0, 2, 4}));
}

// The GPU streams end after 2^20 vertices: the builder stops there and asks
// for no block beyond them.
TEST(BatchBuilder, NoBlockIsOpenedPastTheVertexStreams)
{
    // At four vertices per quad the streams hold this many quads; the 10 extra quads lie beyond
    // them.
    constexpr uint32_t kStreamQuads = kVertexCapacity / 4;
    List l;
    l.quads.assign(kStreamQuads + 10, device_quad(-1, -1, 1, 1, kFlat));
    l.link();
    ktBatchBuilder b;
    InPlaceSink sink;
    // Capture is off so the million staged vertices are not copied into the test.
    sink.capture = false;
    b.build(l.list.head, nullptr, 0, sink);
    EXPECT_EQ(b.quad_count(), kStreamQuads);
    // The blocks opened are exactly those that fill the streams, numbered 0 to kVertexCapacity /
    // kStagingVertices - 1.
    ASSERT_EQ(sink.opened.size(), kVertexCapacity / kStagingVertices);
    EXPECT_EQ(sink.opened.back(), kVertexCapacity / kStagingVertices - 1);
}
