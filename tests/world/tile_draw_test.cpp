// What the world's tile, prop and star drawing emits: bodies, edges and
// caps, filth and spike strips, rectangles for unsprited tiles and stored
// segments, culling, props and stars. Checked through a recording sink.

#include "tile_draw_fixture.h"

#include "world/filth.h"
#include "world/scene_prop.h"
#include "world/scene_segment.h"
#include "world/tile_shapes.h"
#include "world/world_draw_hash.h"

#include <cmath>
#include <set>

using namespace tile_draw_test;

namespace {

// The hashes written out once more with 64-bit arithmetic masked to 32 bits.
uint64_t m32(uint64_t v) { return v & 0xFFFFFFFFull; }
// Works in 64-bit variables and masks every result to 32 bits to reproduce 32-bit unsigned
// wraparound. Each subtraction adds 2^32 first so the difference never goes negative; for example,
// 1 - 2 becomes 0xFFFFFFFF.
uint32_t ref_mix(uint64_t a, uint64_t b, uint64_t c)
{
    auto sub = [](uint64_t x, uint64_t y) { return m32(x + 0x100000000ull - y); };
    a = sub(sub(a, b), c);
    // A right shift of a value that already fits in 32 bits needs no mask, but each left shift
    // below is masked.
    a ^= c >> 13;
    b = sub(sub(b, c), a);
    b = m32(b ^ (a << 8));
    c = sub(sub(c, a), b);
    c ^= b >> 13;
    a = sub(sub(a, b), c);
    a ^= c >> 12;
    b = sub(sub(b, c), a);
    b = m32(b ^ (a << 16));
    c = sub(sub(c, a), b);
    c ^= b >> 5;
    a = sub(sub(a, b), c);
    a ^= c >> 3;
    b = sub(sub(b, c), a);
    b = m32(b ^ (a << 10));
    c = sub(sub(c, a), b);
    c ^= b >> 15;
    return uint32_t(c);
}
// The finishing step, with each product masked back to 32 bits.
uint32_t ref_fin(uint64_t c)
{
    c = (c ^ 61) ^ (c >> 16);
    c = m32(c * 9);
    c ^= c >> 4;
    c = m32(c * 0x27D4EB2Dull);
    c ^= c >> 15;
    return uint32_t(c);
}

TEST(WorldDrawHash, MatchesTheWrittenOutFormulas)
{
    const struct {
        int32_t x, y;
        // Negative values and the int32 extremes check how signed coordinates convert to uint32_t.
        uint32_t layer;
    } cases[] = {{0, 0, 19}, {2, 4, 19}, {-1, -1, 0}, {123456, -98765, 7}, {INT32_MIN, INT32_MAX, 20}};
    for(const auto& c : cases)
    {
        // a drops bit 0 after its XOR and b drops it before, so x = 2 and x = 3 give the same a,
        // and y = 4 and y = 5 give the same b.
        const uint64_t a = (uint64_t(uint32_t(c.x)) ^ 0x5BD6B316u) >> 1;
        const uint64_t b = (uint64_t(uint32_t(c.y)) >> 1) ^ 0xDC1ED695u;
        // The finished mix is added to a and half of b and masked to 32 bits.
        const uint32_t expect = uint32_t(m32(ref_fin(ref_mix(a, b, c.layer ^ 0xA292E2AFu)) + a + (b >> 1)));
        EXPECT_EQ(kt_draw_hash::tile(c.x, c.y, c.layer), expect) << c.x << "," << c.y;
        // The filth, star and prop hashes use the same mix and finish with other inputs; the prop
        // hash folds x and y together with XOR.
        EXPECT_EQ(kt_draw_hash::filth(c.x, c.y), ref_fin(ref_mix(uint32_t(c.x), uint32_t(c.y), 0xB162AEBAu)));
        EXPECT_EQ(kt_draw_hash::star(c.x, c.y, 1), ref_fin(ref_mix(uint32_t(c.x), uint32_t(c.y), 1)));
        EXPECT_EQ(kt_draw_hash::prop(c.x, c.y, 5, c.layer),
                  ref_fin(ref_mix(uint32_t(c.x) ^ uint32_t(c.y), 5, c.layer)));
    }
}

TEST(WorldDrawHash, AlignedTwoByTwoBlocksShareTheVariation)
{
    const uint32_t h = kt_draw_hash::tile(2, 4, 19);
    EXPECT_EQ(kt_draw_hash::tile(3, 4, 19), h);
    EXPECT_EQ(kt_draw_hash::tile(2, 5, 19), h);
    EXPECT_EQ(kt_draw_hash::tile(3, 5, 19), h);
    // x = 4 starts the next two-column block, so its hash differs.
    EXPECT_NE(kt_draw_hash::tile(4, 4, 19), h);
    EXPECT_NE(kt_draw_hash::tile(2, 4, 18), h);
    // As uint32_t, -2 and -1 differ only in bit 0, so they fall in the same 2 x 2 block.
    EXPECT_EQ(kt_draw_hash::tile(-2, -2, 3), kt_draw_hash::tile(-1, -1, 3));
}

bool near(float a, float b, float tolerance = 0.25f) { return std::fabs(a - b) <= tolerance; }

// The middle line of a band (across = 0 lies halfway between its two long
// sides): start and end in world pixels.
void band_line(const Emission& e, bool vertical, float& x0, float& y0, float& x1, float& y1)
{
    // Expects the four corners as x, y pairs in w[0..7]. A horizontal band runs from the midpoint
    // of corners 0 and 3 to that of 1 and 2, and a vertical band from corners 0 and 1 to corners 3
    // and 2.
    const float* w = e.world;
    if(!vertical)
    {
        x0 = (w[0] + w[6]) / 2, y0 = (w[1] + w[7]) / 2;
        x1 = (w[2] + w[4]) / 2, y1 = (w[3] + w[5]) / 2;
    }
    else
    {
        x0 = (w[0] + w[2]) / 2, y0 = (w[1] + w[3]) / 2;
        x1 = (w[6] + w[4]) / 2, y1 = (w[7] + w[5]) / 2;
    }
}

// Shape sides: top 0 -> 1, right 1 -> 2, bottom 2 -> 3, left 3 -> 0.
void side_points(unsigned shape, unsigned side, int32_t x, int32_t y, float& x0, float& y0, float& x1, float& y1)
{
    // The shape's corner arrays use a different order from the sides, so from and to pick the
    // corners; right uses corners 2 and 3, and left uses 1 and 2. Coordinates are in tiles times
    // 48 pixels, so tile x = 2 with s.x = 1 gives 144.
    const ktTileShape& s = kt_tile_shape(shape);
    static const int from[4] = {0, 2, 3, 1}, to[4] = {1, 3, 0, 2};
    x0 = 48.0f * (x + s.x[from[side]]), y0 = 48.0f * (y + s.y[from[side]]);
    x1 = 48.0f * (x + s.x[to[side]]), y1 = 48.0f * (y + s.y[to[side]]);
}

bool same_segment(float ax, float ay, float bx, float by, float cx, float cy, float dx, float dy)
{
    // Either direction matches, because a strip need not run the same way as its side.
    return (near(ax, cx) && near(ay, cy) && near(bx, dx) && near(by, dy)) ||
           (near(ax, dx) && near(ay, dy) && near(bx, cx) && near(by, cy));
}

// Shape and the side that carries its slope, plus the four sides of the full block.
struct ShapeSide {
    unsigned shape, side;
};
// Shape 0 appears with all four sides and each of shapes 1 to 20 exactly once, so the loops below
// reach every sloped surface.
const ShapeSide kSurfaces[] = {
    {0, kt_side_top},     {0, kt_side_bottom}, {0, kt_side_left},    {0, kt_side_right},   {1, kt_side_top},
    {2, kt_side_top},     {9, kt_side_top},    {10, kt_side_top},    {17, kt_side_top},    {20, kt_side_top},
    {5, kt_side_bottom},  {6, kt_side_bottom}, {13, kt_side_bottom}, {14, kt_side_bottom}, {18, kt_side_bottom},
    {19, kt_side_bottom}, {7, kt_side_left},   {8, kt_side_left},    {11, kt_side_left},   {12, kt_side_left},
    {3, kt_side_right},   {4, kt_side_right},  {15, kt_side_right},  {16, kt_side_right},
};

void edge_only(ktTileCell& c, unsigned side, uint8_t value)
{
    // Zeroing the other three sides means exactly one strip is expected.
    for(unsigned s = 0; s < 4; ++s) c.set_edge(s, s == side ? value : 0);
}

} // namespace

TEST_F(TileDrawTest, FlatFullTileEmitsBodyEdgesAndCapsOnTheirSubLayers)
{
    scene->set_tile_edges(2, 4, 19, true, 0, 1, 1, 1, 15, 15, 15, 15, false);
    draw_tiles();
    // One hash per block chooses the body frame and each strip frame.
    const uint32_t h = kt_draw_hash::tile(2, 4, 19);

    const auto bodies = sink.on(19, kSubBodies);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].kind, Emission::polygon);
    EXPECT_EQ(bodies[0].sprite_id, tile1);
    // Bodies use frames 0 to 14.
    EXPECT_EQ(bodies[0].frame_number, h % 15);
    EXPECT_EQ(bodies[0].palette, 1u);

    // Each horizontal side gives one band, with its strip frame picked by dividing the hash by a
    // per-side number modulo 3, plus two end caps.
    const struct {
        uint32_t sub;
        uint32_t strip_frame;
        std::set<uint32_t> caps;
    } expect[] = {
        {kSubTopEdges, 16 + (h / 432) % 3, {15, 19}},
        {kSubBottomEdges, 21 + (h / 632) % 3, {20, 24}},
    };
    for(const auto& e : expect)
    {
        const auto list = sink.on(19, e.sub);
        ASSERT_EQ(list.size(), 3u) << e.sub;
        EXPECT_EQ(list[0].kind, Emission::band);
        EXPECT_EQ(list[0].frame_number, e.strip_frame);
        // Rotation 0: the band stays axis-aligned.
        EXPECT_FLOAT_EQ(list[0].world[1], list[0].world[3]);
        EXPECT_FLOAT_EQ(list[0].world[0], list[0].world[6]);
        std::set<uint32_t> caps;
        for(size_t i = 1; i < list.size(); ++i)
        {
            EXPECT_EQ(list[i].kind, Emission::frame);
            EXPECT_FLOAT_EQ(list[i].map.xx, 1.0f);
            caps.insert(list[i].frame_number);
        }
        EXPECT_EQ(caps, e.caps);
    }

    const auto walls = sink.on(19, kSubWalls);
    // Left and right share the walls sub-layer: two bands plus two caps each.
    ASSERT_EQ(walls.size(), 6u);
    std::vector<uint32_t> strips;
    int mirrored = 0, plain = 0;
    for(const Emission& e : walls)
    {
        if(e.kind == Emission::band)
        {
            strips.push_back(e.frame_number);
            EXPECT_FLOAT_EQ(e.world[0], e.world[6]); // vertical sides stay vertical
            continue;
        }
        EXPECT_TRUE(e.frame_number == 25 || e.frame_number == 29);
        EXPECT_FLOAT_EQ(e.map.xy, 0.0f);
        (e.map.xx < 0 ? mirrored : plain) += 1;
    }
    // Strip frames start at 26, in emission order, with divisors 728 and then 152.
    EXPECT_EQ(strips, (std::vector<uint32_t>{26 + (h / 728) % 3, 26 + (h / 152) % 3}));
    EXPECT_EQ(mirrored, 2); // the right side's caps
    EXPECT_EQ(plain, 2);
}

TEST_F(TileDrawTest, BodyQuadIsTheShapeCutFromTheTwoByTwoPicture)
{
    for(unsigned shape = 0; shape < kTileShapeCount; ++shape)
        for(const auto& at : {std::pair{2, 4}, std::pair{3, 5}})
        {
            scene->set_tile_edges(at.first, at.second, 19, true, int16_t(shape), 1, 1, 0, 0, 0, 0, 0, false);
            draw_tiles();
            const auto bodies = sink.on(19, kSubBodies);
            ASSERT_EQ(bodies.size(), 1u);
            const ktTileShape& s = kt_tile_shape(shape);
            // An odd column or row takes the right or bottom half of the 96 x 96 picture, so (3,
            // 5) is cut at offset (48, 48) and (2, 4) at (0, 0).
            const float px = (at.first & 1) ? 48.0f : 0.0f, py = (at.second & 1) ? 48.0f : 0.0f;
            for(int k = 0; k < 4; ++k)
            {
                EXPECT_FLOAT_EQ(bodies[0].frame_points[2 * k], s.x[k] * 48 + px);
                EXPECT_FLOAT_EQ(bodies[0].frame_points[2 * k + 1], s.y[k] * 48 + py);
                // The same corners placed in the world: for tile (2, 4), corner (1, 1) lands at
                // (144, 240).
                EXPECT_FLOAT_EQ(bodies[0].world[2 * k], s.x[k] * 48 + 48.0f * at.first);
                EXPECT_FLOAT_EQ(bodies[0].world[2 * k + 1], s.y[k] * 48 + 48.0f * at.second);
            }
            // All edges are zero, so no strip may appear.
            EXPECT_TRUE(sink.on(19, kSubTopEdges).empty());
            scene->set_tile_edges(at.first, at.second, 19, false, 0, 0, 0, 0, 0, 0, 0, 0, false);
        }
}

TEST_F(TileDrawTest, EdgeStripsLieAlongTheirSidesForEveryShapeAndParity)
{
    // Indexed by the side value, so left and right both look on the walls sub-layer, and band_line
    // treats sides from kt_side_left on as vertical.
    const uint32_t subs[4] = {kSubTopEdges, kSubBottomEdges, kSubWalls, kSubWalls};
    for(const ShapeSide& ss : kSurfaces)
        for(const auto& at : {std::pair{2, 4}, std::pair{3, 5}, std::pair{-3, -7}})
        {
            // The cell is built by hand so that only the chosen edge carries a value.
            ktTileCell c = ktTileCell::empty();
            c.set_shape_solid(uint8_t(ss.shape), true);
            c.set_sprite_set(1);
            c.set_sprite_tile(1);
            edge_only(c, ss.side, 1);
            const int32_t x = at.first, y = at.second;
            ASSERT_TRUE(scene->write_cell(x, y, 19, c, false));
            // Centring the view on the tile keeps culling from dropping it at (-3, -7).
            look_at(48.0f * x, 48.0f * y);
            draw_tiles();
            const auto list = sink.on(19, subs[ss.side]);
            ASSERT_EQ(list.size(), 1u) << "shape " << ss.shape << " side " << ss.side;
            float ax, ay, bx, by, cx, cy, dx, dy;
            band_line(list[0], ss.side >= kt_side_left, ax, ay, bx, by);
            side_points(ss.shape, ss.side, x, y, cx, cy, dx, dy);
            EXPECT_TRUE(same_segment(ax, ay, bx, by, cx, cy, dx, dy))
                << "shape " << ss.shape << " side " << ss.side << " at " << x << "," << y << ": strip (" << ax << ","
                << ay << ")-(" << bx << "," << by << ") side (" << cx << "," << cy << ")-(" << dx << "," << dy << ")";
            scene->write_cell(x, y, 19, ktTileCell::empty(), false);
        }
}

TEST_F(TileDrawTest, FilthStripsLieAlongTheirSidesWithTheirPieceFrames)
{
    for(const ShapeSide& ss : kSurfaces)
    {
        const int32_t x = 5, y = 3;
        ktTileCell c = ktTileCell::empty();
        c.set_shape_solid(uint8_t(ss.shape), true);
        c.set_sprite_set(1);
        c.set_sprite_tile(1);
        ASSERT_TRUE(scene->write_cell(x, y, 19, c, false));
        ktSceneSegment* seg = scene->segment_store()->find_tile_segment(x, y);
        // Indexes the filth element inside a 16 x 16 segment; (5, 3) gives 5 + 48 = 53.
        ktFilthElement& f = seg->make_private().filth_for_write()[x % 16 + 16 * (y % 16)];
        f = ktFilthElement{};
        f.set_value(ss.side, 3);
        draw_tiles();
        const auto list = sink.on(19, kSubFilth);
        // In kSurfaces, shapes 17 to 20 give two pieces on their sloped side, the second 24 pixels
        // long.
        const bool split = ss.shape >= 17;
        ASSERT_EQ(list.size(), split ? 2u : 1u) << "shape " << ss.shape;
        // Dividing the filth hash by a per-side number and taking modulo 5 plus 1 keeps the frame
        // within 1 to 5, away from the end frames 0 and 6.
        const uint32_t q = kt_draw_hash::filth(x, y) / std::array<uint32_t, 4>{1254, 533, 632, 862}[ss.side];
        EXPECT_EQ(list[0].sprite_id, filth);
        EXPECT_EQ(list[0].frame_number, q % 5 + 1);
        EXPECT_EQ(list[0].palette, 0u);
        // The band is the frame's whole height, the piece's length.
        EXPECT_FLOAT_EQ(list[0].rect[1], -24.0f);
        EXPECT_FLOAT_EQ(list[0].rect[3], 24.0f);
        EXPECT_FLOAT_EQ(list[0].rect[2] - list[0].rect[0], 48.0f);
        float ax, ay, bx, by, cx, cy, dx, dy;
        band_line(list[0], false, ax, ay, bx, by);
        if(split)
        {
            // The second piece moves two frames on, wrapping; if q % 5 is 4, it uses frame (6 % 5)
            // + 1 = 2.
            EXPECT_EQ(list[1].frame_number, (q % 5 + 2) % 5 + 1);
            EXPECT_FLOAT_EQ(list[1].rect[2] - list[1].rect[0], 24.0f);
            float ex, ey;
            // bx, by now hold the second piece's end, so ax..bx spans both pieces (48 + 24 = 72
            // pixels) and the join falls at 48 / 72 = 2/3 of that run.
            band_line(list[1], false, ex, ey, bx, by);
            EXPECT_TRUE(near(ex, ax + (bx - ax) * 2 / 3, 1.0f) && near(ey, ay + (by - ay) * 2 / 3, 1.0f))
                << "the second piece continues the first";
        }
        side_points(ss.shape, ss.side, x, y, cx, cy, dx, dy);
        EXPECT_TRUE(same_segment(ax, ay, bx, by, cx, cy, dx, dy))
            << "shape " << ss.shape << " side " << ss.side << ": strip (" << ax << "," << ay << ")-(" << bx << "," << by
            << ") side (" << cx << "," << cy << ")-(" << dx << "," << dy << ")";
        // Clears the filth so the next shape starts without any.
        f = ktFilthElement{};
    }
}

TEST_F(TileDrawTest, SpikesGoToTheirOwnSubLayerAndCapsFollowTheCapBits)
{
    scene->set_tile_edges(1, 1, 19, true, 0, 1, 1, 0, 9, 9, 9, 9, false);
    ktSceneSegment* seg = scene->segment_store()->find_tile_segment(1, 1);
    // 1 + 16 is element (1, 1) within the tile's segment.
    ktFilthElement& f = seg->make_private().filth_for_write()[1 + 16];
    // Value 9 lands on the spikes sub-layer and value 2 on the filth sub-layer.
    f.set_value(kt_side_top, 9);
    f.set_value(kt_side_right, 2);
    f.set_end_cap(kt_side_top, 0, true);   // frame 0 of the top side
    f.set_end_cap(kt_side_right, 0, true); // frame 6 of the right side, mirrored
    draw_tiles();
    const auto spikes_list = sink.on(19, kSubSpikes);
    ASSERT_EQ(spikes_list.size(), 2u);
    EXPECT_EQ(spikes_list[0].sprite_id, spikes);
    EXPECT_EQ(spikes_list[1].kind, Emission::frame);
    EXPECT_EQ(spikes_list[1].frame_number, 0u);
    // Tile (1, 1)'s top-left corner is at 48, 48 in pixels.
    EXPECT_FLOAT_EQ(spikes_list[1].map.tx, 48.0f);
    EXPECT_FLOAT_EQ(spikes_list[1].map.ty, 48.0f);
    const auto filth_list = sink.on(19, kSubFilth);
    ASSERT_EQ(filth_list.size(), 2u);
    EXPECT_EQ(filth_list[1].frame_number, 6u);
    // A negative determinant means the cap's map is mirrored.
    EXPECT_LT(filth_list[1].map.xx * filth_list[1].map.yy - filth_list[1].map.xy * filth_list[1].map.yx, 0.0f)
        << "right-side caps are mirrored";
    // 96 is the right edge of tile (1, 1): 2 x 48.
    EXPECT_FLOAT_EQ(filth_list[1].map.tx, 96.0f);
    EXPECT_FLOAT_EQ(filth_list[1].map.ty, 48.0f);
}

TEST_F(TileDrawTest, EndDeltasCutTheStripEndsIntoMitres)
{
    ktTileCell c = ktTileCell::empty();
    c.set_shape_solid(0, true);
    c.set_sprite_set(1);
    c.set_sprite_tile(1);
    edge_only(c, kt_side_top, 1);
    // The start end of the top side gets 45 degrees and the far end gets -45.
    c.set_end_angle(kt_side_top, 0, 45);
    c.set_end_angle(kt_side_top, 1, -45);
    ASSERT_TRUE(scene->write_cell(0, 0, 19, c, false));
    draw_tiles();
    const auto list = sink.on(19, kSubTopEdges);
    ASSERT_EQ(list.size(), 1u);
    const float* w = list[0].world;
    // tan 45 = 1: the start corners move by -(y + k), the far ones by -(y - k).
    EXPECT_NEAR(w[0], 0 - (-48 + 1), 1e-3);  // top-left
    EXPECT_NEAR(w[6], 0 - (48 + 1.5), 1e-3); // bottom-left
    EXPECT_NEAR(w[2], 48 - (48 - 1), 1e-3);  // top-right (tan -45 = -1)
    EXPECT_NEAR(w[4], 48 - (-48 - 1.5), 1e-3);
    // The texture band is not shifted.
    EXPECT_FLOAT_EQ(list[0].rect[0], 0.0f);
    EXPECT_FLOAT_EQ(list[0].rect[2], 48.0f);
}

TEST_F(TileDrawTest, UnspritedTilesDrawOnlyTheEditorSquareWhenAsked)
{
    scene->set_tile_edges(4, 2, 19, true, 0, 1, 0, 0, 9, 9, 9, 9, false);
    ktSceneSegment* seg = scene->segment_store()->find_tile_segment(4, 2);
    // 4 + 32 is element (4, 2) within the segment.
    seg->make_private().filth_for_write()[4 + 32].set_value(kt_side_top, 1);
    draw_tiles(19, 19, false);
    // Without the editor flag, nothing is emitted, not even for the filth set above.
    EXPECT_TRUE(sink.out.empty());
    draw_tiles(19, 19, true);
    ASSERT_EQ(sink.out.size(), 1u);
    const Emission& e = sink.out[0];
    EXPECT_EQ(e.kind, Emission::rectangle);
    EXPECT_EQ(e.sub, kSubBodies);
    EXPECT_EQ(e.colour, 0x55FFFFFFu);
    // The rectangle is the tile's square in pixels: 4 x 48 = 192 and 2 x 48 = 96, each 48 wide.
    EXPECT_FLOAT_EQ(e.rect[0], 192.0f);
    EXPECT_FLOAT_EQ(e.rect[1], 96.0f);
    EXPECT_FLOAT_EQ(e.rect[2], 240.0f);
    EXPECT_FLOAT_EQ(e.rect[3], 144.0f);
}

TEST_F(TileDrawTest, HiddenBodySubLayerHidesTheWholeLayer)
{
    scene->set_tile_edges(0, 0, 19, true, 0, 1, 1, 0, 9, 9, 9, 9, false);
    scene->set_tile_edges(0, 0, 18, true, 0, 1, 1, 0, 9, 9, 9, 9, false);
    // Hiding only the bodies sub-layer must remove every emission of layer 19.
    scene->set_sub_layer_visible(19, kSubBodies, false);
    draw_tiles(18, 19);
    ASSERT_FALSE(sink.out.empty());
    for(const Emission& e : sink.out) EXPECT_EQ(e.layer, 18u);
}

TEST_F(TileDrawTest, ZoomedOutDrawsPlainBodiesOfCollisionLayersOnly)
{
    scene->set_tile_edges(2, 4, 19, true, 0, 1, 1, 0, 15, 15, 15, 15, false);
    scene->set_tile_edges(2, 4, 12, true, 0, 1, 1, 0, 15, 15, 15, 15, false);
    // Layer 12 becomes the collision layer, so layer 11 is expected to vanish at this zoom.
    scene->set_default_collision_layer(12);
    scene->set_tile_edges(2, 4, 11, true, 0, 1, 1, 0, 15, 15, 15, 15, false);
    // At zoom 0.19, only the layers set up as collision layers are drawn, and only as body frame
    // 0.
    look_at(0, 0, 0.19f);
    draw_tiles(0, 20);
    std::set<uint32_t> layers;
    for(const Emission& e : sink.out)
    {
        // Rectangles are left out of this check.
        if(e.kind == Emission::rectangle) continue;
        EXPECT_EQ(e.sub, kSubBodies);
        EXPECT_EQ(e.frame_number, 0u);
        layers.insert(e.layer);
    }
    EXPECT_EQ(layers, (std::set<uint32_t>{12, 19}));
}

TEST_F(TileDrawTest, CullingKeepsTilesNearTheView)
{
    // 1920 x 1080 at zoom 1 around (0, 0): +-20 tiles across plus 3 of
    // margin, +-11.25 down plus 3, rounded outward.
    const struct {
        int32_t x, y;
        bool drawn;
    } cases[] = {
        {0, 0, true},   {-23, 0, true},  {-24, 0, false}, {23, 0, true},  {24, 0, false},
        {0, -15, true}, {0, -16, false}, {0, 14, true},   {0, 15, false}, {40, 0, false},
    };
    for(const auto& c : cases)
    {
        scene->set_tile_edges(c.x, c.y, 19, true, 0, 1, 1, 0, 0, 0, 0, 0, false);
        draw_tiles();
        // For example, x = 23 is drawn but x = 24 is culled.
        EXPECT_EQ(sink.on(19, kSubBodies).size(), c.drawn ? 1u : 0u) << c.x << "," << c.y;
        scene->set_tile_edges(c.x, c.y, 19, false, 0, 0, 0, 0, 0, 0, 0, 0, false);
    }
    // A parallax layer of scale 0.5 sees twice as far.
    scene->set_sub_layer_scale(18, kSubBodies, 0.5f);
    scene->set_tile_edges(40, 0, 18, true, 0, 1, 1, 0, 0, 0, 0, 0, false);
    draw_tiles(18, 18);
    EXPECT_EQ(sink.on(18, kSubBodies).size(), 1u);
}

TEST_F(TileDrawTest, FilthStripsFollowCleaning)
{
    for(int x = -1; x <= 1; ++x) scene->set_tile(x, 0, 19, true, 0, 1, 1, 0);
    // A non-zero return shows that filth was actually placed on the tile.
    ASSERT_GT(kt_set_tile_filth(*scene, 0, 0, false, true, 1, 0, 0, 0), 0u);
    draw_tiles();
    const size_t dirty = sink.on(19, kSubFilth).size();
    EXPECT_GE(dirty, 1u);
    // Setting the value back to zero cleans it, and no strip may remain.
    kt_set_tile_filth(*scene, 0, 0, false, true, 0, 0, 0, 0);
    draw_tiles();
    EXPECT_TRUE(sink.on(19, kSubFilth).empty());
}

TEST_F(TileDrawTest, StoredSegmentsShowAsOverviewWhenZoomedOut)
{
    // A region with a stored block for a segment that is not live.
    // Segment (40, 3) lies far off the stream windows around (0, 0).
    ktLevelRegion& region = scene->segment_store()->level_store().get_or_create(2, 0);
    // A one-byte block is enough to mark the segment as stored.
    region.base[kt_region_block_index(40, 3)] = std::make_shared<const std::vector<uint8_t>>(1, 0);
    look_at(40 * 768, 3 * 768, 0.1f);
    draw_tiles();
    bool found = false;
    for(const Emission& e : sink.of(Emission::rectangle))
        if(e.rect[0] == 40 * 768.0f && e.rect[1] == 3 * 768.0f)
        {
            found = true;
            EXPECT_EQ(e.layer, 19u);
            EXPECT_EQ(e.sub, kSubBodies);
            EXPECT_EQ(e.colour, 0x44FFFFFFu);
            // A segment is 16 tiles of 48 pixels, which gives 768.
            EXPECT_FLOAT_EQ(e.rect[2] - e.rect[0], 768.0f);
        }
    EXPECT_TRUE(found);
    look_at(40 * 768, 3 * 768, 1.0f);
    draw_tiles();
    // At zoom 1, no overview rectangle is drawn.
    EXPECT_TRUE(sink.of(Emission::rectangle).empty());
}

// --- Props and stars ----------------------------------------------------------------

class PropDrawTest : public TileDrawTest {
protected:
    void SetUp() override
    {
        TileDrawTest::SetUp();
        ktSpriteSet* set = manager_->load_set("props_test", false);
        // bushes_3 has 8 frames and rocks_1 has 5; prop_index 3 in group 7 resolves to bushes_3,
        // as the sprite_id checks show.
        manager_->add_sprite(*set, plain_sprite("bushes_3", 8));
        manager_->add_sprite(*set, plain_sprite("rocks_1", 5));
        bush = set->find("bushes_3")->global_id;
        scene->set_prop_set_index("props_test", 2);
        scene->set_prop_group_index("bushes", 7);
    }
    ktSceneProp* prop(float x, float y, uint32_t uid, uint32_t layer_group = 10)
    {
        ktSceneProp* p = new ktSceneProp();
        p->x = x, p->y = y, p->uid = uid;
        // Set 2 and group 7 are the indices the scene was given for the test prop set and the
        // bushes group.
        p->prop_set = 2, p->prop_group = 7, p->prop_index = 3;
        p->layer_group = layer_group, p->layer_sub = 4, p->palette = 1, p->rotation = 30;
        scene->add_prop(p);
        p->release();
        return p;
    }
    uint32_t bush = 0;
};

TEST_F(PropDrawTest, PropsAnimateWithTheirOwnPhase)
{
    prop(100, 50, 200);
    prop(100, 50, 200);
    prop(100, 50, 201);
    scene->set_prop_timer(0.0f);
    kt_draw_props(context());
    ASSERT_EQ(sink.out.size(), 3u);
    // The phase depends on position, uid and layer group, so the two props with uid 200 share it.
    const uint32_t h = kt_draw_hash::prop(100, 50, 200, 10);
    for(const Emission& e : sink.out)
    {
        EXPECT_EQ(e.kind, Emission::sprite);
        EXPECT_EQ(e.sprite_id, bush);
        EXPECT_EQ(e.layer, 10u);
        EXPECT_EQ(e.sub, 4u);
        EXPECT_EQ(e.palette, 1u);
        EXPECT_EQ(e.buffer, ktDrawBuffer::props);
        EXPECT_FLOAT_EQ(e.transform.rotation, 30.0f);
    }
    // The hash divided by 613, modulo the 8 frames, gives the starting frame.
    EXPECT_EQ(sink.out[0].frame_number, (h / 613) % 8);
    EXPECT_EQ(sink.out[1].frame_number, sink.out[0].frame_number);
    const uint32_t other = (kt_draw_hash::prop(100, 50, 201, 10) / 613) % 8;
    EXPECT_EQ(sink.out[2].frame_number, other);

    // 12 frames per prop-timer second.
    sink.out.clear();
    scene->set_prop_timer(0.25f);
    kt_draw_props(context());
    // 0.25 seconds at 12 frames per second moves the animation on by 3 frames.
    EXPECT_EQ(sink.out[0].frame_number, (h / 613 + 3) % 8);
}

TEST_F(PropDrawTest, BackdropPropsAndZoomOut)
{
    // Only the layer-group-3 prop comes out of the backdrop pass, and only the layer-10 prop comes
    // out of the normal pass.
    prop(300, 20, 300, 3);
    prop(10, 20, 301, 10);
    kt_draw_backdrop_props(context());
    ASSERT_EQ(sink.out.size(), 1u);
    EXPECT_EQ(sink.out[0].layer, 3u);
    sink.out.clear();
    kt_draw_props(context());
    ASSERT_EQ(sink.out.size(), 1u);
    EXPECT_EQ(sink.out[0].layer, 10u);
    look_at(0, 0, 0.1f);
    sink.out.clear();
    kt_draw_props(context());
    kt_draw_backdrop_props(context());
    EXPECT_TRUE(sink.out.empty());
}

TEST_F(PropDrawTest, PropsFarOutsideTheViewAreNotVisited)
{
    // 30 segments of 768 pixels puts the prop well outside the view.
    prop(30 * 768, 0, 400);
    kt_draw_props(context());
    EXPECT_TRUE(sink.out.empty());
}

TEST_F(TileDrawTest, StarsFollowTheirHashAndSettings)
{
    ktRenderScene* rs = scene->render_scene();
    ktStarSettings st;
    st.scale_top = 1.0f, st.scale_middle = 0.5f, st.scale_bottom = 0.0f, st.gradient_middle = 0.5f;
    rs->set_star_settings(st);
    sink.out.clear();
    kt_draw_stars(context(), 0, 2);
    // The view spans cells -1 ... 0 on both axes, plus one on each side.
    ASSERT_EQ(sink.out.size(), 4u * 4u * 2u);
    const Emission& e = sink.out[0];
    const uint32_t u = kt_draw_hash::star(-2, -2, 0);
    EXPECT_EQ(e.layer, 0u);
    EXPECT_EQ(e.sub, 2u);
    EXPECT_EQ(e.buffer, ktDrawBuffer::tiles);
    // The position within the cell comes from the low and high 16 bits of the hash, after a
    // 350-pixel offset.
    EXPECT_FLOAT_EQ(e.transform.x, -2 * 2048.0f + 350 + float(u & 0xFFFF) * 0.031250477f);
    EXPECT_FLOAT_EQ(e.transform.y, -2 * 2048.0f + 350 + float(u >> 16) * 0.031250477f);
    EXPECT_FLOAT_EQ(e.transform.rotation, float((u / 5556) % 360));
    // The scale never goes below 0.7.
    EXPECT_FLOAT_EQ(e.transform.scale_x, std::max(float((u / 2662) % 255) * 0.004313726f, 0.7f));
    EXPECT_EQ(e.frame_number, (u / 1541) % 3);
    const uint32_t v = u ^ 0xA9DE9B73u;
    EXPECT_EQ((e.colour >> 16) & 0xFF, uint32_t(float((v >> 16) & 0xFF) * 0.15f + 216.75f));
    EXPECT_EQ(e.colour & 0xFF, uint32_t(float(v & 0xFF) * 0.25f + 191.25f));
    // Far above the view: the top brightness (1).
    EXPECT_EQ(e.colour >> 24, uint32_t(float(v >> 24) * 0.7f + 76.5f) & 0xFF);

    // A star at the view's bottom is dark with a bottom scale of 0.
    for(const Emission& s : sink.out)
        if(s.transform.y - 350 > 540 + 2048) EXPECT_EQ(s.colour >> 24, 0u);

    // With both scales at zero, no star is drawn.
    st.scale_top = 0.0f, st.scale_bottom = 0.0f;
    rs->set_star_settings(st);
    sink.out.clear();
    kt_draw_stars(context(), 0, 2);
    EXPECT_TRUE(sink.out.empty());
    st.scale_top = 1.0f;
    rs->set_star_settings(st);
    // Zoomed out to 0.1, no star is drawn either.
    look_at(0, 0, 0.1f);
    kt_draw_stars(context(), 0, 2);
    EXPECT_TRUE(sink.out.empty());
}

TEST_F(PropDrawTest, PropOverlapQueriesUseTheSpriteBounds)
{
    prop(100, 50, 500);
    // The bush reaches 8 pixels around its position, turned by 30 degrees
    // (10.9 pixels once boxed).
    const struct {
        kt_rectangle query; // top, left, bottom, right
        int32_t found;
    } cases[] = {
        {{55, 105, 60, 110}, 1},
        {{30, 80, 41, 91}, 1},
        {{62, 112, 70, 120}, 0},
        {{-100, -100, -90, -90}, 0},
    };
    for(const auto& c : cases)
    {
        EXPECT_EQ(scene->get_prop_collision_rect(c.query), c.found) << c.query.left << "," << c.query.top;
        // Clears the lists so each query is counted on its own.
        scene->clear_collision_lists();
    }
}
