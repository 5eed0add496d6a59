// Render scenes: cells and layer order, collection order and depths, chunk
// chains and the pool, transforms, culling, primitives, registration.
#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The draw list after collection, as (cell colour marker, z) pairs: tests
// tag quads by their red channel.
struct Collected {
    // The tag set by tagged(), read back from the red channel of corner 0.
    float red;
    // Depth of corner 0 as written at collection, used to check slot and cell ordering.
    float z;
    // True when the key held kQuadTranslucent at collection time.
    bool translucent;
};

// Rebuilds the draw list from every registered scene and walks it through next. The returned order
// is the drawing order.
std::vector<Collected> collect(ktRenderFrame& frame)
{
    frame.clear_draw_list();
    frame.collect_scenes();
    std::vector<Collected> out;
    for(const ktQuad* q = frame.draw_list().head; q; q = q->next)
        out.push_back({q->colour[0].x, q->position[0].z, (key_flags(q->key) & kQuadTranslucent) != 0});
    return out;
}

// A quad tagged by `tag` (0..255 in red) queued opaque or translucent.
ktQuad tagged(int tag, bool translucent)
{
    ktQuad q = make_box_quad(0, 0, 10, 0, 0, 10);
    // kQuadTranslucent in the key decides which pass collection puts the quad in.
    q.key = make_state_key(0, kCodeFlatColour, translucent ? kQuadTranslucent : 0, 0);
    // The tag goes in the red byte of 0xAARRGGBB, so tag 2 becomes 0xFF020000 and red reads 2/255.
    for(ktVec4& c : q.colour) c = colour_to_vec4(0xFF000000u | (uint32_t(tag) << 16));
    return q;
}

// Rounds red back to the integer tag, undoing the 1/255 scaling of colour_to_vec4.
int tag_of(float red) { return int(std::lround(red * 255.0f)); }

std::vector<int> tags(const std::vector<Collected>& c)
{
    std::vector<int> out;
    for(const Collected& x : c) out.push_back(tag_of(x.red));
    return out;
}

} // namespace

TEST(RenderScene, CollectsOpaqueNearestFirstThenTranslucentFarthestFirst)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(3, 2);
    frame->add_scene(&s);
    // Queue order inside each cell is kept; cells are 0..5.
    s.queue(0, 0, tagged(1, false));
    s.queue(2, 1, tagged(2, false));
    s.queue(0, 0, tagged(3, false));
    s.queue(1, 0, tagged(4, true));
    s.queue(0, 1, tagged(5, true));
    s.queue(2, 0, tagged(6, true));
    s.queue(0, 1, tagged(7, true));
    const auto c = collect(*frame);
    // Opaque quads come out by descending cell: tag 2 from cell 5, then tags 1 and 3 from cell 0
    // in queue order. Translucent quads follow by ascending cell: 5 and 7 from cell 1, 4 from cell
    // 2, then 6 from cell 4.
    EXPECT_EQ(tags(c), (std::vector<int>{2, 1, 3, 5, 7, 4, 6}));
    // z = 0.999 - (cell / cells + slot) / 32
    const float cells = 6.0f;
    EXPECT_FLOAT_EQ(c[0].z, 0.999f - (5 / cells) * 0.03125f);
    EXPECT_FLOAT_EQ(c[1].z, 0.999f);
    EXPECT_FLOAT_EQ(c[3].z, 0.999f - (1 / cells) * 0.03125f);
    EXPECT_FLOAT_EQ(c[6].z, 0.999f - (4 / cells) * 0.03125f);
    frame->release_quads();
}

TEST(RenderScene, LaterSlotsLieInFront)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene a(1, 1), b(1, 1);
    frame->add_scene(&a);
    frame->add_scene(&b);
    // The second scene added takes slot 1.
    EXPECT_EQ(b.slot(), 1u);
    a.queue(0, 0, tagged(1, false));
    b.queue(0, 0, tagged(2, false));
    const auto c = collect(*frame);
    ASSERT_EQ(tags(c), (std::vector<int>{1, 2}));
    EXPECT_FLOAT_EQ(c[0].z, 0.999f);
    // Each slot moves depth by a whole 1/32. Slot 1 with a single cell gives 0.999 − 0.03125.
    EXPECT_FLOAT_EQ(c[1].z, 0.999f - 0.03125f);
    frame->release_quads();
}

TEST(RenderScene, SwappedLayerOrderKeepsEachLayersOwnParameters)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(3, 1);
    frame->add_scene(&s);
    s.set_cell_fog(0, 0, 0x80112233);
    s.set_cell_fog(1, 0, 0x40445566);
    // After the swap, layer 0 is stored at position 1 and layer 1 at position 0. Fog and other
    // parameters stay with the layer index, not the position.
    s.swap_layer_order(0, 1);
    EXPECT_EQ(s.layer_position(0), 1u);
    EXPECT_EQ(s.layer_position(1), 0u);
    EXPECT_EQ(s.storage_cell(0, 0), 1u);
    EXPECT_EQ(s.parameter_cell(0, 0), 0u);
    ktQuad* q0 = s.queue(0, 0, tagged(10, true));
    ktQuad* q1 = s.queue(1, 0, tagged(11, true));
    ASSERT_TRUE(q0 && q1);
    // The fog in each key comes from the parameter cell, so it follows the layer through the swap.
    EXPECT_EQ(key_fog(q0->key), 0x80112233u);
    EXPECT_EQ(key_fog(q1->key), 0x40445566u);
    // Layer 1 now draws before (behind) layer 0.
    EXPECT_EQ(tags(collect(*frame)), (std::vector<int>{11, 10}));
    s.set_cell_visible(1, 0, false);
    // Queuing into a hidden cell is refused and returns null.
    EXPECT_EQ(s.queue(1, 0, tagged(12, true)), nullptr);
    s.reset_layer_order();
    EXPECT_EQ(s.layer_position(1), 1u);
    frame->release_quads();
}

TEST(RenderScene, IndicesClampAndOrderEntriesCapAtTheLastCell)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(2, 3);
    // (99,99) clamps to layer 1 and sub layer 2, giving 1 × 3 + 2 = 5.
    EXPECT_EQ(s.parameter_cell(99, 99), 5u);
    // The layer clamps to 1, which is still at position 1, giving 1 × 3 + 1 = 4.
    EXPECT_EQ(s.storage_cell(99, 1), 4u);
    // Entries beyond the layers can be swapped in; storage caps at the last cell.
    s.swap_layer_order(1, 5);
    // Position 5 would give 5 × 3 + 2 = 17, which is capped at the last cell, 5.
    EXPECT_EQ(s.storage_cell(1, 2), 5u);
    s.swap_layer_order(1, 6); // beyond the table: nothing happens
    EXPECT_EQ(s.layer_position(1), 5u);
    // 1000 clamps to the last order entry, index 5. Since the swap, that entry holds 1.
    EXPECT_EQ(s.layer_position(1000), 1u); // the last entry, swapped above
    ktRenderScene zero(0, 0);
    // A scene always has at least one cell.
    EXPECT_EQ(zero.cell_count(), 1u);
    ktRenderScene huge(100000, 100000);
    EXPECT_LE(huge.cell_count(), ktRenderScene::kMaxCells);
}

TEST(RenderScene, SeventeenthQuadStartsASecondChunk)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(1, 1);
    frame->add_scene(&s);
    // A chunk holds 16 quads, so the 17th quad takes a second chunk from the pool.
    for(int i = 0; i < 17; ++i) ASSERT_NE(s.queue(0, 0, tagged(i, false)), nullptr);
    EXPECT_EQ(frame->pool().used(), 2u);
    EXPECT_EQ(s.quads_in_cell(0), 17u);
    const auto t = tags(collect(*frame));
    ASSERT_EQ(t.size(), 17u);
    // Queue order is kept across the chunk boundary.
    EXPECT_EQ(t[15], 15);
    EXPECT_EQ(t[16], 16);
    frame->release_quads();
    // Releasing returns both chunks and empties the scene's cells.
    EXPECT_EQ(frame->pool().used(), 0u);
    EXPECT_EQ(s.quads_in_cell(0), 0u);
}

TEST(RenderScene, ExhaustedPoolDropsQuads)
{
    ScreenGuard screen;
    // A pool of only two chunks: each cell below fills one chunk.
    TestFrame frame(2);
    ktRenderScene s(2, 1);
    frame->add_scene(&s);
    for(int i = 0; i < 16; ++i) ASSERT_NE(s.queue(0, 0, tagged(1, false)), nullptr);
    for(int i = 0; i < 16; ++i) ASSERT_NE(s.queue(1, 0, tagged(2, false)), nullptr);
    // The pool is exhausted, so the next quad is dropped with null, and draw_rectangle reports
    // false.
    EXPECT_EQ(s.queue(0, 0, tagged(3, false)), nullptr);
    EXPECT_FALSE(s.draw_rectangle(1, 0, 0, 0, 1, 1, 0, 0xFFFFFFFF));
    frame->release_quads();
    // After the release, the chunks are free again and queuing succeeds.
    EXPECT_NE(s.queue(0, 0, tagged(3, false)), nullptr);
    frame->release_quads();
}

TEST(RenderScene, PoolHoldsFourThousandNinetyFiveChunks)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(20, 1);
    uint32_t queued = 0;
    // The scene is not registered, but queuing still draws chunks from the published frame's pool.
    // The default pool accepts 4095 chunks of 16 quads, 65520 in all, and the remaining attempts
    // return null.
    for(int i = 0; i < 70000; ++i)
        if(s.queue(uint32_t(i % 20), 0, tagged(1, false))) ++queued;
    EXPECT_EQ(queued, 4095u * 16u);
    frame->release_quads();
}

TEST(RenderScene, UnregisteredSceneDoesNotKeepChunksOfAnEarlierFrame)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene loose(1, 1), registered(1, 1);
    frame->add_scene(&registered);
    ASSERT_NE(loose.queue(0, 0, tagged(1, false)), nullptr); // never emptied by the frame
    // release_quads takes back every chunk in the pool, including the one the unregistered scene
    // still points at.
    frame->release_quads();
    // The chunk the loose scene held now belongs to another scene.
    ASSERT_NE(registered.queue(0, 0, tagged(2, false)), nullptr);
    // The loose scene starts a fresh chain instead of appending to the chunk now owned by the
    // registered scene. Its count is therefore 1, not 2.
    ASSERT_NE(loose.queue(0, 0, tagged(3, false)), nullptr);
    EXPECT_EQ(loose.quads_in_cell(0), 1u);
    EXPECT_EQ(registered.quads_in_cell(0), 1u);
    // Only registered scenes are collected, so the loose quad is never drawn.
    EXPECT_EQ(tags(collect(*frame)), (std::vector<int>{2}));
    frame->release_quads();
}

TEST(RenderScene, CameraMapsWorldToDevice)
{
    ScreenGuard screen(1280, 720); // half size 640 x 360
    TestFrame frame;
    ktRenderScene s(1, 1);
    struct Case {
        camera cam;
        float x, y, dx, dy;
    };
    // The cases read as position x and y, zoom, angle in degrees, then x and y scale. With a half
    // size of 640 × 360, (640, 360) maps to (1, 1). Zoom 2 maps 320 to 320 × 2 / 640 = 1, and −180
    // to −1. Scale 0.5 maps y 360 to 0.5.
    const Case cases[] = {
        {{0, 0, 1, 0, 1, 1}, 640, 360, 1, 1},
        {{100, 50, 1, 0, 1, 1}, 100, 50, 0, 0},
        {{0, 0, 2, 0, 1, 1}, 320, -180, 1, -1},
        {{0, 0, 1, 0, 2, 0.5f}, 320, 360, 1, 0.5f},
        // 90 degrees: world +x goes to device +y.
        {{0, 0, 1, 90, 1, 1}, 360, 0, 0, 1},
    };
    for(const Case& c : cases)
    {
        s.set_camera(c.cam);
        const ktAffine& t = s.device_transform();
        EXPECT_NEAR(t.apply_x(c.x, c.y), c.dx, 1e-5f);
        EXPECT_NEAR(t.apply_y(c.x, c.y), c.dy, 1e-5f);
    }
}

TEST(RenderScene, ScriptTransformAppliesBeforeTheCamera)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktRenderScene s(1, 1);
    // (x, y) -> (p5 + p1 x + p2 y, p6 + p3 x + p4 y): swap axes, then move.
    s.set_script_transform(0, 1, 1, 0, 64, 36);
    const ktAffine& t = s.device_transform();
    EXPECT_NEAR(t.apply_x(36, 64), (64 + 64) / 640.0f, 1e-6f);
    EXPECT_NEAR(t.apply_y(36, 64), (36 + 36) / 360.0f, 1e-6f);
    s.reset_script_transform();
    // With the identity restored, 64/640 = 0.1.
    EXPECT_NEAR(s.device_transform().apply_x(64, 0), 0.1f, 1e-6f);
}

TEST(RenderScene, DeviceTransformFollowsTheScreenSize)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktRenderScene s(1, 1);
    EXPECT_NEAR(s.device_transform().apply_x(640, 0), 1.0f, 1e-6f);
    kt_screen.emu_width = 320;
    kt_screen.emu_height = 180;
    // The device transform reads kt_screen on each call, so an emulated width of 320 gives a half
    // width of 160.
    EXPECT_NEAR(s.device_transform().apply_x(160, 0), 1.0f, 1e-6f);
}

TEST(RenderScene, CellScaleScalesTheWholeMapAndPositionsAreDeviceCoordinates)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktRenderScene s(2, 1);
    s.set_camera({100, 0, 1, 0, 1, 1});
    s.set_cell_scale(1, 0, 0.5f);
    ktQuad q = make_box_quad(200, 0, 20, 0, 0, 20);
    // Corner 0 lies at x 190. Minus the camera's 100, that is 90 units, or 90/640 in device space.
    // Cell (1,0) has scale 0.5, which halves it.
    ktQuad* a = s.queue(0, 0, q);
    ktQuad* b = s.queue(1, 0, q);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(a->position[0].x, (190 - 100) / 640.0f, 1e-6f);
    EXPECT_NEAR(b->position[0].x, 0.5f * (190 - 100) / 640.0f, 1e-6f);
    // Device-space quads are taken as they are.
    ktQuad d = make_box_quad(0.5f, 0.5f, 0.2f, 0, 0, 0.2f);
    d.key = make_state_key(0, 0, kQuadDeviceSpace, 0);
    ktQuad* stored = s.queue(1, 0, d);
    ASSERT_NE(stored, nullptr);
    // Corner 0 at 0.5 − 0.1 is kept unchanged even though cell (1,0) has scale 0.5: device-space
    // quads skip both the transform and the cell scale.
    EXPECT_FLOAT_EQ(stored->position[0].x, 0.4f);
    frame->release_quads();
}

TEST(RenderScene, ScreenSpaceQuadsTakeTextureCoordinatesFromTheirPosition)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktRenderScene s(1, 1);
    ktQuad q = make_box_quad(0, 0, 640, 0, 0, 360);
    q.key = make_state_key(0, kCodeGlass, kQuadScreenUv, 0);
    ktQuad* stored = s.queue(0, 0, q);
    ASSERT_NE(stored, nullptr);
    // A 640 × 360 box centred on the origin spans −0.5 to 0.5 in device space. Texture coordinates
    // are device × 0.5 + 0.5, so 0.25 to 0.75.
    EXPECT_FLOAT_EQ(stored->uv[0].x, 0.25f);
    EXPECT_FLOAT_EQ(stored->uv[0].y, 0.25f);
    EXPECT_FLOAT_EQ(stored->uv[2].x, 0.75f);
    EXPECT_FLOAT_EQ(stored->uv[2].y, 0.75f);
    frame->release_quads();
}

TEST(RenderScene, CullsQuadsWhollyOffOneSide)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktRenderScene s(1, 1);
    struct Case {
        float x1, y1, x2, y2;
        bool drawn;
    };
    // The view spans ±640 by ±360 units. A quad is culled only when all its corners lie beyond the
    // same edge, so −800 to −600 is kept.
    const Case cases[] = {
        {-800, -10, -700, 10, false}, // left of the view
        {700, -10, 800, 10, false},   // right
        {-10, -500, 10, -400, false}, // above
        {-10, 400, 10, 500, false},   // below
        {-800, -10, -600, 10, true},  // straddles the left edge
        {-800, -500, 800, 500, true}, // covers the view
        {700, 400, 800, 500, false},  // corner outside on both axes
    };
    for(const Case& c : cases)
        EXPECT_EQ(s.draw_rectangle(0, 0, c.x1, c.y1, c.x2, c.y2, 0, 0xFFFFFFFF), c.drawn)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    // A rotated rectangle is culled on its rotated corners: this one
    // straddles the right edge unrotated, but not turned a quarter.
    EXPECT_TRUE(s.draw_rectangle(0, 0, 560, -10, 760, 10, 0, 0xFFFFFFFF));
    // Turned 90° about its centre at x 660, the 200 × 20 rectangle spans x 650 to 670, wholly
    // beyond 640.
    EXPECT_FALSE(s.draw_rectangle(0, 0, 560, -10, 760, 10, 90, 0xFFFFFFFF));
    frame->release_quads();
}

TEST(RenderScene, RectangleLineAndGradientGeometry)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktRenderScene s(1, 1);
    // Identity-like map: one world unit = one pixel; compare in pixels.
    auto px = [](const ktVec4& v) { return std::pair{v.x * 640.0f, v.y * 360.0f}; };

    frame->add_scene(&s);
    ASSERT_TRUE(s.draw_rectangle(0, 0, 10, 20, 50, 40, 90, 0x80FF0000));
    frame->clear_draw_list();
    frame->collect_scenes();
    const ktQuad* q = frame->draw_list().head;
    ASSERT_NE(q, nullptr);
    // Alpha 0x80 selects the translucent flag set 0x18.
    EXPECT_EQ(q->key, make_state_key(0, kCodeFlatColour, 0x18, 0));
    // Centre (30, 30), 40 x 20 turned a quarter: corner 0 at (30 + 10, 30 - 20).
    auto [x0, y0] = px(q->position[0]);
    EXPECT_NEAR(x0, 40, 1e-3f);
    EXPECT_NEAR(y0, 10, 1e-3f);
    EXPECT_NEAR(q->colour[2].w, 128.0f / 255.0f, 1e-6f);
    frame->release_quads();

    ASSERT_TRUE(s.draw_line(0, 0, 0, 0, 30, 40, 4, 0xFF00FF00));
    frame->clear_draw_list();
    frame->collect_scenes();
    q = frame->draw_list().head;
    // Length 50 along (0.6, 0.8), width 4 across.
    auto [lx0, ly0] = px(q->position[0]);
    auto [lx1, ly1] = px(q->position[1]);
    EXPECT_NEAR(lx1 - lx0, 30, 1e-3f);
    EXPECT_NEAR(ly1 - ly0, 40, 1e-3f);
    // Corner 0 is offset by half the width, 2, along the normal (0.8, −0.6) of the direction (0.6,
    // 0.8).
    EXPECT_NEAR(lx0, 0 + 2 * 0.8f, 1e-3f);
    EXPECT_NEAR(ly0, 0 - 2 * 0.6f, 1e-3f);
    frame->release_quads();

    ASSERT_TRUE(s.draw_gradient(0, 0, -10, -10, 10, 10, 0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004));
    frame->clear_draw_list();
    frame->collect_scenes();
    q = frame->draw_list().head;
    // The low byte of each corner colour, 1 to 4, is blue, so it lands in the z component of
    // corners 0 to 3 in order.
    for(int i = 0; i < 4; ++i) EXPECT_NEAR(q->colour[i].z * 255.0f, float(i + 1), 1e-3f);
    EXPECT_NEAR(px(q->position[0]).first, -10, 1e-3f);
    EXPECT_NEAR(px(q->position[2]).second, 10, 1e-3f);
    frame->release_quads();
}

TEST(RenderScene, DitheredGradientBlendsOnlyForATranslucentTopLeft)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(2, 1);
    // Both gradients are queued before the scene is registered. Their chunks survive until
    // collection because no release happens in between.
    ASSERT_TRUE(s.draw_gradient_dithered(0, 0, -1, -1, 1, 1, 0xFF000000, 0x00000000, 0x10000000, 0x00000000));
    ASSERT_TRUE(s.draw_gradient_dithered(1, 0, -1, -1, 1, 1, 0xFE000000, 0xFF000000, 0xFF000000, 0xFF000000));
    frame->add_scene(&s);
    frame->clear_draw_list();
    frame->collect_scenes();
    const ktQuad* opaque = frame->draw_list().head;
    const ktQuad* blended = opaque->next;
    // Only the top-left alpha decides the pass. Cell 0 has 0xFF top-left and stays opaque (0x0A)
    // even though its other corners are transparent. Cell 1 has 0xFE and blends (0x1A). The opaque
    // quad comes first in the list.
    EXPECT_EQ(opaque->key, make_state_key(frame->noise_texture, kCodeDitheredGradient, 0x0A, 0));
    EXPECT_EQ(blended->key, make_state_key(frame->noise_texture, kCodeDitheredGradient, 0x1A, 0));
    frame->release_quads();
}

TEST(RenderScene, GlassPaneQueuesBlurPaneAndFrame)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(1, 1);
    frame->add_scene(&s);
    s.set_cell_fog(0, 0, 0x20FFFFFF);
    s.draw_rectangle_glass(0, 0, -100, -50, 100, 50, 0, 0xFF8080FF);
    EXPECT_TRUE(s.glass_used());
    ASSERT_EQ(s.quads_in_cell(0), 6u);
    frame->clear_draw_list();
    frame->collect_scenes();
    EXPECT_TRUE(frame->glass_used());
    std::vector<const ktQuad*> q;
    for(const ktQuad* p = frame->draw_list().head; p; p = p->next) q.push_back(p);
    ASSERT_EQ(q.size(), 6u);
    // The first quad is the horizontal blur pass reading the main target, with the cell's fog
    // carried in its key.
    EXPECT_EQ(q[0]->key, make_state_key(frame->main_target, kCodeBlurX, 0x12, 0x20FFFFFF));
    // 10 units larger than the pane.
    EXPECT_NEAR((q[0]->position[1].x - q[0]->position[0].x) * 640.0f, 210.0f, 1e-3f);
    // The pane comes after the blur even with an opaque colour; tinted.
    EXPECT_EQ(q[1]->key, make_state_key(frame->half_target, kCodeGlass, 0x1A, 0x20FFFFFF));
    // Four translucent flat-colour quads frame the pane, each with alpha 15/255.
    for(int i = 2; i < 6; ++i)
    {
        EXPECT_EQ(key_code(q[size_t(i)]->key), kCodeFlatColour);
        EXPECT_NEAR(q[size_t(i)]->colour[0].w, 15.0f / 255.0f, 1e-6f);
    }
    frame->release_quads();
    // Releasing the quads also clears the scene's glass flag.
    EXPECT_FALSE(s.glass_used());

    // White panes are not tinted.
    s.draw_rectangle_glass(0, 0, -100, -50, 100, 50, 0, 0x80FFFFFF);
    frame->clear_draw_list();
    frame->collect_scenes();
    // The pane of a white colour gets flags 0x12 instead of the tinted 0x1A.
    EXPECT_EQ(key_flags(frame->draw_list().head->next->key), 0x12);
    frame->release_quads();
}

TEST(RenderScene, UpdateLastQuadMovesTheCellsNewestQuad)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktRenderScene s(2, 1);
    const float corners[8] = {0, 0, 64, 0, 64, 36, 0, 36};
    // An empty cell has no newest quad, so the call returns false.
    EXPECT_FALSE(s.update_last_quad(0, 0, corners));
    ASSERT_TRUE(s.draw_rectangle(0, 0, -10, -10, 10, 10, 0, 0xFFFFFFFF));
    ASSERT_TRUE(s.draw_rectangle(0, 0, -20, -20, 20, 20, 0, 0xFFFFFFFF));
    EXPECT_FALSE(s.update_last_quad(1, 0, corners));
    // Only the second rectangle, the newest in cell (0,0), is moved. Corners 64 and 36 map to
    // 64/640 and 36/360, both 0.1.
    EXPECT_TRUE(s.update_last_quad(0, 0, corners));
    frame->add_scene(&s);
    frame->clear_draw_list();
    frame->collect_scenes();
    const ktQuad* first = frame->draw_list().head;
    const ktQuad* last = first->next;
    EXPECT_NEAR(first->position[0].x, -10 / 640.0f, 1e-6f);
    EXPECT_NEAR(last->position[1].x, 0.1f, 1e-6f);
    EXPECT_NEAR(last->position[2].y, 0.1f, 1e-6f);
    frame->release_quads();
}

TEST(RenderScene, TrailMarkersSitInTheTrailCell)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(3, 2);
    s.begin_trail(2, 1);
    s.end_trail();
    EXPECT_EQ(s.trail_layer(), 2u);
    EXPECT_EQ(s.trail_sub_layer(), 1u);
    // Layer 2, sub layer 1 of a 3 × 2 scene is cell 2 × 2 + 1 = 5, holding the begin and end
    // markers.
    EXPECT_EQ(s.quads_in_cell(5), 2u);
    frame->add_scene(&s);
    frame->clear_draw_list();
    frame->collect_scenes();
    EXPECT_EQ(key_code(frame->draw_list().head->key), kCodeTrailBegin);
    EXPECT_EQ(key_code(frame->draw_list().head->next->key), kCodeTrailEnd);
    frame->release_quads();
}

TEST(RenderFrame, ResetThenSwapInRestoresTheOldSlotWithEmptySlotsBelow)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene a(1, 1), b(1, 1), c(1, 1);
    frame->add_scene(&a);
    frame->add_scene(&b);
    frame->add_scene(&c);
    frame->reset_scenes();
    EXPECT_EQ(frame->slot_count(), 0u);
    // swap_in restores c at its former slot 2, grows the table to 3, and leaves slots 0 and 1
    // empty.
    c.swap_in();
    EXPECT_EQ(frame->slot_count(), 3u);
    EXPECT_EQ(frame->slot(0), nullptr);
    EXPECT_EQ(frame->slot(1), nullptr);
    EXPECT_EQ(frame->slot(2), &c);
    c.queue(0, 0, tagged(9, false));
    const auto got = collect(*frame);
    ASSERT_EQ(got.size(), 1u);
    // The depth uses slot 2: 0.999 − 2/32.
    EXPECT_FLOAT_EQ(got[0].z, 0.999f - 2 * 0.03125f);
    frame->release_quads();
}

TEST(RenderFrame, ThirtyThreeScenesDoNotFit)
{
    TestFrame frame;
    std::vector<std::unique_ptr<ktRenderScene>> scenes;
    for(int i = 0; i < 33; ++i) scenes.push_back(std::make_unique<ktRenderScene>(1, 1));
    // The slot table holds 32 scenes, and a 33rd is refused.
    for(int i = 0; i < 32; ++i) EXPECT_TRUE(frame->add_scene(scenes[size_t(i)].get()));
    EXPECT_FALSE(frame->add_scene(scenes[32].get()));
    EXPECT_EQ(frame->slot_count(), 32u);
}

TEST(RenderFrame, SceneInTwoSlotsIsDrawnOnceAndLeavesOnDestruction)
{
    ScreenGuard screen;
    TestFrame frame;
    auto s = std::make_unique<ktRenderScene>(1, 1);
    frame->add_scene(s.get());
    frame->add_scene(s.get());
    s->queue(0, 0, tagged(1, false));
    // A scene registered in two slots is collected only once.
    EXPECT_EQ(collect(*frame).size(), 1u);
    frame->release_quads();
    s.reset();
    // Destroying the scene clears every slot that holds it.
    EXPECT_EQ(frame->slot(0), nullptr);
    EXPECT_EQ(frame->slot(1), nullptr);
    EXPECT_TRUE(collect(*frame).empty());
}

TEST(RenderScene, CopyRenderSettingsCopiesCellsBothScenesHave)
{
    ktRenderScene small(1, 2), big(2, 2);
    small.set_cell_fog(0, 1, 0x11111111);
    small.set_cell_scale(0, 0, 0.5f);
    small.set_star_settings({2, 3, 4, 5});
    big.set_cell_fog(1, 1, 0x22222222);
    big.swap_layer_order(0, 1);
    // Parameters of cells present in both scenes are copied, along with the star settings. Cell
    // (1,1) exists only in big, so it is kept, and the layer order stays as it was.
    big.copy_render_settings(&small);
    EXPECT_EQ(big.cell_parameters(0, 1).fog, 0x11111111u);
    EXPECT_EQ(big.cell_parameters(0, 0).scale, 0.5f);
    EXPECT_EQ(big.cell_parameters(1, 1).fog, 0x22222222u); // beyond the smaller scene: kept
    EXPECT_EQ(big.star_settings().gradient_middle, 5.0f);
    EXPECT_EQ(big.layer_position(0), 1u); // the layer order is not copied
    // Passing null changes nothing.
    big.copy_render_settings(nullptr);
    small.copy_render_settings(&big);
    // Copying the larger scene into the smaller one touches only the smaller scene's cells.
    EXPECT_EQ(small.cell_parameters(0, 1).fog, 0x11111111u);
}

TEST(RenderScene, DefaultsOfANewScene)
{
    ktRenderScene s(2, 2);
    const ktCellParameters& p = s.cell_parameters(1, 1);
    EXPECT_EQ(p.fog, 0u);
    EXPECT_TRUE(p.visible);
    EXPECT_EQ(p.detail_factor, 1.0f);
    EXPECT_EQ(p.scale, 1.0f);
    EXPECT_EQ(s.star_settings().scale_top, 1.0f);
    EXPECT_EQ(s.star_settings().scale_middle, 0.4f);
    EXPECT_EQ(s.star_settings().scale_bottom, 0.0f);
    EXPECT_EQ(s.star_settings().gradient_middle, 0.5f);
    EXPECT_EQ(s.viewport(), ktViewport{});
    const camera& c = s.get_camera();
    EXPECT_EQ(c.zoom, 1.0f);
    EXPECT_EQ(c.scale_x, 1.0f);
    EXPECT_EQ(c.scale_y, 1.0f);
    s.set_cell_detail_factor(1, 0, 0.25f);
    EXPECT_EQ(s.detail_factor(1, 0), 0.25f);
}

TEST(RenderScene, NothingIsQueuedWithoutAFrame)
{
    // With no frame published there is no pool. Every draw fails, and the glass call leaves the
    // flag unset.
    ASSERT_EQ(kt_render_frame, nullptr);
    ktRenderScene s(1, 1);
    EXPECT_FALSE(s.draw_rectangle(0, 0, -1, -1, 1, 1, 0, 0xFFFFFFFF));
    EXPECT_FALSE(s.draw_gradient_dithered(0, 0, -1, -1, 1, 1, 0, 0, 0, 0));
    s.draw_rectangle_glass(0, 0, -1, -1, 1, 1, 0, 0xFFFFFFFF);
    EXPECT_FALSE(s.glass_used());
    const float corners[8] = {};
    EXPECT_FALSE(s.update_last_quad(0, 0, corners));
}

TEST(RenderScene, DepthsFollowTheSlotAtCollectionEvenWhenItChangedAfterQueuing)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene first(1, 1), moved(2, 1);
    frame->add_scene(&first);
    frame->add_scene(&moved); // slot 1
    moved.queue(1, 0, tagged(1, false));
    // Re-registered at slot 2 after its first quad, before its second.
    frame->reset_scenes();
    frame->add_scene(&first);
    frame->add_scene(&first);
    // first fills slots 0 and 1, so moved now sits at slot 2.
    frame->add_scene(&moved);
    moved.queue(0, 0, tagged(2, true));
    moved.queue(1, 0, tagged(3, false));
    const auto got = collect(*frame);
    // Opaque cell 1 holds tags 1 and 3 in queue order, and the translucent tag 2 from cell 0 comes
    // last.
    ASSERT_EQ(tags(got), (std::vector<int>{1, 3, 2}));
    // Cell 1 of 2 adds 0.5. Tag 1 was queued at slot 1, yet its depth uses slot 2, the slot at
    // collection.
    EXPECT_FLOAT_EQ(got[0].z, 0.999f - (0.5f + 2.0f) * 0.03125f);
    EXPECT_FLOAT_EQ(got[1].z, 0.999f - (0.5f + 2.0f) * 0.03125f);
    EXPECT_FLOAT_EQ(got[2].z, 0.999f - 2.0f * 0.03125f);
    frame->release_quads();

    // Next frame at a steady slot: depths as written while queuing.
    moved.queue(1, 0, tagged(4, false));
    const auto again = collect(*frame);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_FLOAT_EQ(again[0].z, 0.999f - (0.5f + 2.0f) * 0.03125f);
    frame->release_quads();
}

TEST(RenderScene, TranslucencySetAfterQueuingStillDecidesThePass)
{
    ScreenGuard screen;
    TestFrame frame;
    ktRenderScene s(2, 1);
    frame->add_scene(&s);
    // Callers may finish the stored quad; its key at collection counts.
    s.queue(0, 0, tagged(1, false));
    ktQuad* later = s.queue(0, 0, tagged(2, false));
    ASSERT_NE(later, nullptr);
    // The flag is added after queuing. Collection reads the key at that time, so tag 2 joins the
    // translucent pass.
    later->key = key_with_flags(later->key, kQuadTranslucent);
    s.queue(1, 0, tagged(3, true));
    s.queue(1, 0, tagged(4, false));
    for(int i = 0; i < 20; ++i) s.queue(0, 0, tagged(10 + i, i % 3 == 0)); // across chunks
    const auto got = collect(*frame);
    // Opaque first by descending cell: tag 4 from cell 1, then cell 0's opaque quads in queue
    // order across chunks. Then translucent by ascending cell: tag 2 and every third tag from cell
    // 0, and finally tag 3 from cell 1.
    std::vector<int> want = {4, 1};
    for(int i = 0; i < 20; ++i)
        if(i % 3 != 0) want.push_back(10 + i);
    want.push_back(2);
    for(int i = 0; i < 20; ++i)
        if(i % 3 == 0) want.push_back(10 + i);
    want.push_back(3);
    EXPECT_EQ(tags(got), want);
    frame->release_quads();
}
