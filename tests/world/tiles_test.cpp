// Tile cells, the shape table, coordinates, tile writes with their edge
// values and end caps, running totals and copy-on-write of segment data.

#include "world/scene.h"
#include "world/tile_cell.h"
#include "world/tile_shapes.h"
#include "world/world_units.h"
#include "world_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>

namespace {

// For every side and every 4-bit value, set_edge must store exactly that value and leave the other
// three sides reading 0, so the four edge fields never overlap.
TEST(TileCell, EdgeValuesLandInTheirBits)
{
    for(unsigned side = 0; side < 4; ++side)
        for(uint8_t v = 0; v < 16; ++v)
        {
            ktTileCell c = ktTileCell::empty();
            c.set_edge(side, v);
            EXPECT_EQ(c.edge(side), v) << side;
            for(unsigned other = 0; other < 4; ++other)
            {
                if(other == side) continue;
                EXPECT_EQ(c.edge(other), 0) << side << " " << other;
            }
        }
    // Expected raw bytes after one set_edge on an empty cell; the rows pin the packing, with sides
    // in the order top, bottom, left, right: value bit 0 goes to bytes[1] bit side, bit 3 to
    // bytes[1] bit side+4, and bits 1-2 to bytes[2] bits 2*side and 2*side+1 (right 6 sets bits 6
    // and 7, giving 0xC0).
    struct Row {
        unsigned side;
        uint8_t value;
        uint8_t byte1;
        uint8_t byte2;
    };
    const Row rows[] = {
        {kt_side_top, 9, 0x11, 0x00},   {kt_side_bottom, 9, 0x22, 0x00}, {kt_side_left, 9, 0x44, 0x00},
        {kt_side_right, 9, 0x88, 0x00}, {kt_side_top, 6, 0x00, 0x03},    {kt_side_bottom, 2, 0x00, 0x04},
        {kt_side_left, 4, 0x00, 0x20},  {kt_side_right, 6, 0x00, 0xC0},
    };
    for(const Row& r : rows)
    {
        ktTileCell c = ktTileCell::empty();
        c.set_edge(r.side, r.value);
        EXPECT_EQ(c.bytes[1], r.byte1) << r.side << " " << int(r.value);
        EXPECT_EQ(c.bytes[2], r.byte2) << r.side << " " << int(r.value);
    }
}

TEST(TileCell, SpriteFieldsAndFilthBlocks)
{
    ktTileCell c = ktTileCell::empty();
    // 0x1F is wider than the set field; only its low four bits survive, so the set reads back 15.
    c.set_sprite_set(0x1F);
    c.set_sprite_palette(3);
    c.set_sprite_tile(200);
    EXPECT_EQ(c.sprite_set(), 15);
    EXPECT_EQ(c.sprite_palette(), 3);
    // Byte 11 packs set and palette: 15 in the low nibble plus 3 << 4 gives 0x3F.
    EXPECT_EQ(c.bytes[11], 0x3F);
    // sprite_data joins byte 11 with the sprite tile one byte higher: 0x3F | 200 << 8.
    EXPECT_EQ(c.sprite_data(), 0x3F | (200 << 8));

    // Each pair is (sprite set, sprite tile); only these exact combinations count, so a set from
    // one pair with the tile of another, or a set outside the table, is not a filth block.
    const int pairs[][2] = {{1, 21}, {2, 13}, {3, 6}, {4, 9}, {5, 2}};
    for(const auto& p : pairs) EXPECT_TRUE(kt_is_filth_block(uint8_t(p[0]), uint8_t(p[1])));
    EXPECT_FALSE(kt_is_filth_block(1, 13));
    EXPECT_FALSE(kt_is_filth_block(6, 2));
    EXPECT_FALSE(kt_is_filth_block(0, 21));
}

TEST(TileShapes, TableRecords)
{
    // Exact angles are compared bit for bit through bit_cast, so any change in the stored float
    // shows up, not just a large one.
    EXPECT_EQ(std::bit_cast<uint32_t>(kt_tile_shape(1).exact_angle), 0x41D3D1A3u);
    EXPECT_EQ(std::bit_cast<uint32_t>(kt_tile_shape(15).exact_angle), 0x427E172Eu);
    EXPECT_EQ(std::bit_cast<uint32_t>(kt_tile_shape(3).exact_angle), 0x42E8F469u);
    EXPECT_EQ(std::bit_cast<uint32_t>(kt_tile_shape(13).exact_angle), 0x431985CCu);
    // Shapes 5 and 13 have exactly opposite exact angles.
    EXPECT_EQ(kt_tile_shape(5).exact_angle, -kt_tile_shape(13).exact_angle);
    // Rounded angle per shape index 0 to 20: shapes 1 to 16 come in pairs (1-2, 3-4, ...) sharing
    // one angle, and 17 to 20 each have a multiple of 45.
    const int angles[] = {0,    26,   26,  116, 116, -154, -154, -64, -64,  -26, -26,
                          -116, -116, 154, 154, 64,  64,   45,   135, -135, -45};
    for(unsigned i = 0; i < kTileShapeCount; ++i)
    {
        EXPECT_EQ(kt_tile_shape(i).angle, angles[i]) << i;
        // Offset is 1 for the even shapes 2 to 16 and 0 elsewhere: for i = 3, (3 + 1) % 2 = 0; for
        // i = 4, 5 % 2 = 1; shapes 0 and 17-20 always get 0.
        EXPECT_EQ(kt_tile_shape(i).offset, (i >= 1 && i <= 16) ? int((i + 1) % 2) : 0) << i;
    }
    // Shape 10: (0,1) (1,0.5) (1,1) (0,1).
    EXPECT_EQ(kt_tile_shape(10).y[0], 1.0f);
    EXPECT_EQ(kt_tile_shape(10).y[1], 0.5f);
    // Indices the cell can hold beyond the table read as shape 0.
    EXPECT_EQ(&kt_tile_shape(25), &kt_tile_shape(0));
}

TEST(WorldUnits, FloorDivisionAndTruncation)
{
    struct Row {
        int32_t n;
        int32_t cell;
    };
    // Floor division rounds toward negative infinity, unlike C++ '/': -1 / 16 gives -1 and -17
    // gives -2, where truncation would give 0 and -1.
    const Row by16[] = {{0, 0}, {15, 0}, {16, 1}, {-1, -1}, {-16, -1}, {-17, -2}, {-32, -2}, {-33, -3}};
    for(const Row& r : by16) EXPECT_EQ(kt_floor_div(r.n, 16), r.cell) << r.n;

    struct Pixel {
        float v;
        int32_t tile;
    };
    // Pixels map to 48-pixel tiles by truncating first, then floor-dividing: -0.5 truncates to 0
    // and stays in tile 0, -48.5 truncates to -48 and stays in tile -1, and -49 reaches tile -2.
    const Pixel pixels[] = {{0.0f, 0},   {47.9f, 0},   {48.0f, 1},   {-0.5f, 0},
                            {-1.0f, -1}, {-48.0f, -1}, {-48.5f, -1}, {-49.0f, -2}};
    for(const Pixel& p : pixels) EXPECT_EQ(kt_pixel_to_tile(p.v), p.tile) << p.v;
    // Segments span 768 pixels (16 tiles of 48) with the same truncate-then-floor rule: -0.9 stays
    // in segment 0 while -1.0 drops to -1.
    EXPECT_EQ(kt_pixel_to_segment(767.9f), 0);
    EXPECT_EQ(kt_pixel_to_segment(-0.9f), 0);
    EXPECT_EQ(kt_pixel_to_segment(-1.0f), -1);
    // Regions span 12288 pixels (16 segments): -12288 is the first pixel of region -1, and one
    // pixel further is region -2.
    EXPECT_EQ(kt_pixel_to_region(-12288.0f), -1);
    EXPECT_EQ(kt_pixel_to_region(-12289.0f), -2);
    // Out-of-range positions saturate instead of overflowing.
    EXPECT_EQ(kt_trunc_to_int(1e20f), INT32_MAX);
    EXPECT_EQ(kt_trunc_to_int(-1e20f), INT32_MIN);
    // FLT_MAX * 2 overflows to infinity, which also saturates to INT32_MAX.
    EXPECT_EQ(kt_trunc_to_int(FLT_MAX * 2.0f), INT32_MAX);
    EXPECT_EQ(kt_trunc_to_int(std::bit_cast<float>(0x7FC00000u)), 0);
}

TEST(SceneTiles, NegativeCoordinatesFindTheirSegmentCell)
{
    TestScene s;
    struct Row {
        int32_t x, y;
        int32_t sx, sy;
        uint32_t index;
    };
    // Each row is tile (x, y), the segment it must fall into and its cell index there, local_y *
    // 16 + local_x with local = coordinate - 16 * segment: (-1, -1) is local (15, 15) in segment
    // (-1, -1), index 255, and (15, 16) is local (15, 0) in segment (0, 1), index 15.
    const Row rows[] = {
        {-1, -1, -1, -1, 255}, {-16, 0, -1, 0, 0}, {-17, -17, -2, -2, 255}, {15, 16, 0, 1, 15}, {0, -16, 0, -1, 0},
    };
    for(const Row& r : rows)
    {
        // Shape 0, sprite set 2, sprite tile 7 on layer 3; the checks read it back both through
        // the segment's cell table and through get_tile.
        s.solid(r.x, r.y, 0, 2, 7, 3);
        // find must return the segment for negative indices too; a null slot would mean the write
        // went nowhere.
        const ktSceneSegment* slot = s->segment_store()->find(r.sx, r.sy);
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(slot->data().cell(3, r.index).solid()) << r.x << "," << r.y;
        EXPECT_EQ(s->get_tile(r.x, r.y, 3).get_sprite_tile(), 7);
    }
}

TEST(SceneTiles, StoredFieldsAreMasked)
{
    TestScene s;
    // Arguments after the layer are solid, shape, sprite set, sprite tile and palette; shape 37
    // and set 17 are out of range on purpose.
    s->set_tile(2, 2, 5, true, 37, 17, 9, 3);
    const tile_info t = s->get_tile(2, 2, 5);
    // The shape keeps five bits: 37 & 31 = 5, whose table angle is -154.
    EXPECT_EQ(t.get_index(), 37 & 31);
    EXPECT_EQ(t.get_angle(), -154);
    // Set 17 keeps only its low four bits, 1.
    EXPECT_EQ(t.get_sprite_set(), 1);
    EXPECT_EQ(t.get_sprite_tile(), 9);
    EXPECT_EQ(t.get_sprite_palette(), 3);
    EXPECT_TRUE(t.is_solid());
    EXPECT_EQ(t.cell.bytes[13], 0);
    // Shape 25 fits in five bits and is stored as is, but its table lookup falls back to shape 0.
    s->set_tile(3, 2, 5, true, 25, 1, 1, 0);
    EXPECT_EQ(s->get_tile(3, 2, 5).get_index(), 25);
    EXPECT_EQ(s->get_tile(3, 2, 5).get_angle(), 0); // no record beyond 20: shape 0
}

TEST(SceneTiles, EmptyTileAndMissingSegments)
{
    TestScene s;
    // Tile (100000, -100000) lies in segment (6250, -6250), far outside the live window around the
    // origin camera, so the read returns an empty tile.
    const tile_info far = s->get_tile(100000, -100000, 19);
    EXPECT_FALSE(far.is_solid());
    EXPECT_EQ(far.get_angle(), 0);
    s->set_tile(100000, -100000, 19, true, 0, 1, 1, 0); // ignored
    EXPECT_FALSE(s->get_tile(100000, -100000, 19).is_solid());

    // A scene without a level name has no segments at all.
    ktScene* bare = new ktScene(21, 20, "", nullptr);
    // With a null store, every tile read, write and collision query below must fall back to empty
    // results.
    EXPECT_EQ(bare->segment_store(), nullptr);
    bare->set_tile(0, 0, 19, true, 0, 1, 1, 0);
    EXPECT_FALSE(bare->get_tile(0, 0, 19).is_solid());
    EXPECT_FALSE(bare->collision_ground(0, -10, 10, 100).is_solid);
    // The scene was created with new and is freed through release, as TestScene does.
    bare->release();
}

TEST(SceneTiles, LayerBeyondCountIsRejected)
{
    // 21 layers make 0 to 20 valid; 21 is the first invalid index, and a huge unsigned index must
    // be rejected as well.
    TestScene s(21);
    s->set_tile(0, 0, 21, true, 0, 1, 1, 0);
    s->set_tile(0, 0, 4000000000u, true, 0, 1, 1, 0);
    EXPECT_FALSE(s->get_tile(0, 0, 21).is_solid());
    EXPECT_FALSE(s->write_cell(0, 0, 21, ktTileCell::empty(), false));
    // Zero stored bytes shows the rejected writes allocated no layer data at all.
    EXPECT_EQ(s->segment_store()->tile_bytes(), 0u);
}

TEST(SceneTiles, ReadsNeverAllocate)
{
    TestScene s;
    // These 80 by 80 reads span segments -3 to 2 on both axes, all live but unwritten.
    for(int y = -40; y < 40; ++y)
        for(int x = -40; x < 40; ++x) (void)s->get_tile(x, y, 7);
    EXPECT_EQ(s->segment_store()->tile_bytes(), 0u);
    s.solid(0, 0, 0, 1, 1, 7);
    // One write allocates exactly one 16 x 16 cell table for one layer of one segment; the reads
    // before it allocated nothing.
    EXPECT_EQ(s->segment_store()->tile_bytes(), 256u * sizeof(ktTileCell));
}

// Edge values (collision and drawn bits) of the shared sides of two tiles.
TEST(SceneEdges, NeighbourConfigurations)
{
    // Only bits 1 and 8 of each edge are compared (mask 9); the rows show the 8 bit cleared on
    // both shared sides in every case, and the neighbour's sprite deciding which shared side, if
    // any, gets 1.
    struct Row {
        const char* what;
        uint8_t a_set, a_tile; // tile A at (0, 0), written first
        uint8_t b_set, b_tile; // tile B at (1, 0), written second
        uint8_t a_right, b_left;
    };
    const Row rows[] = {
        {"same sprite", 1, 1, 1, 1, 0, 0},
        {"different, visible", 1, 1, 1, 2, 0, 1},
        {"different, no sprite", 1, 1, 1, 0, 1, 0},
        {"different, filth block", 1, 1, 1, 21, 1, 0},
    };
    // A fresh scene per row, so tiles of earlier rows cannot change these edges.
    for(const Row& r : rows)
    {
        TestScene s;
        // Both tiles use shape 0, so only the sprite fields differ between rows; B's write also
        // recomputes A's right side.
        s.solid(0, 0, 0, r.a_set, r.a_tile);
        s.solid(1, 0, 0, r.b_set, r.b_tile);
        EXPECT_EQ(s.cell(0, 0).edge(kt_side_right) & 9, r.a_right) << r.what;
        EXPECT_EQ(s.cell(1, 0).edge(kt_side_left) & 9, r.b_left) << r.what;
        // Sides facing empty space are drawn collision surfaces.
        EXPECT_EQ(s.cell(0, 0).edge(kt_side_left) & 9, 9) << r.what;
        EXPECT_EQ(s.cell(0, 0).edge(kt_side_top) & 9, 9) << r.what;
        EXPECT_EQ(s.cell(1, 0).edge(kt_side_right) & 9, 9) << r.what;
        EXPECT_EQ(s.cell(1, 0).edge(kt_side_bottom) & 9, 9) << r.what;
    }
}

TEST(SceneEdges, ShapeOverrides)
{
    TestScene s;
    // A 45 degree floor keeps its top surface under a solid tile.
    s.solid(0, 1, 17);
    s.solid(0, 0, 0);
    EXPECT_EQ(s.cell(0, 1).edge(kt_side_top) & 9, 9);
    // The steep half of a two-tile wall has no top surface.
    s.solid(5, 5, 7);
    EXPECT_EQ(s.cell(5, 5).edge(kt_side_top) & 9, 0);
    // A 116 ceiling has no bottom surface; 135 has one even under a tile.
    s.solid(8, 5, 3);
    EXPECT_EQ(s.cell(8, 5).edge(kt_side_bottom) & 9, 0);
    // Shape 18 (angle 135) keeps its bottom even with a solid tile directly below at (10, 6).
    s.solid(10, 5, 18);
    s.solid(10, 6, 0);
    EXPECT_EQ(s.cell(10, 5).edge(kt_side_bottom) & 9, 9);
    // Walls: -64 and -116 shapes have a left surface, 26 and 45 none on
    // the right.
    s.solid(12, 5, 11);
    s.solid(11, 5, 0);
    EXPECT_EQ(s.cell(12, 5).edge(kt_side_left) & 9, 9);
    // Shape 17 alone has no right surface.
    s.solid(14, 5, 17);
    EXPECT_EQ(s.cell(14, 5).edge(kt_side_right) & 9, 0);
}

TEST(SceneEdges, EdgeValueAndEndCaps)
{
    struct Placed {
        int32_t x, y;
        uint8_t shape;
    };
    struct Expect {
        int32_t x, y;
        unsigned side;
        uint8_t edge;
        int8_t first, second; // end angles
    };
    struct Row {
        const char* what;
        std::vector<Placed> tiles;
        std::vector<Expect> expect;
    };
    // Edge values here: 15 for a side that forms a run alone, 11 (8 + 2 + 1) at the left or top
    // tile of a run of joined sides, 13 (8 + 4 + 1) at its right or bottom tile, 9 in between and
    // 0 for shared sides; the slope row shows a run continuing across a slope onto another row,
    // with nonzero end angles only where floor and slope meet.
    const Row rows[] = {
        {"single block",
         {{0, 0, 0}},
         {{0, 0, kt_side_top, 15, 0, 0},
          {0, 0, kt_side_bottom, 15, 0, 0},
          {0, 0, kt_side_left, 15, 0, 0},
          {0, 0, kt_side_right, 15, 0, 0}}},
        {"row of three",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
         {{0, 0, kt_side_top, 11, 0, 0},
          {1, 0, kt_side_top, 9, 0, 0},
          {2, 0, kt_side_top, 13, 0, 0},
          {0, 0, kt_side_right, 0, 0, 0},
          {1, 0, kt_side_left, 0, 0, 0},
          {0, 0, kt_side_bottom, 11, 0, 0},
          {2, 0, kt_side_bottom, 13, 0, 0}}},
        {"column of two",
         {{0, 0, 0}, {0, 1, 0}},
         {{0, 0, kt_side_left, 11, 0, 0},
          {0, 1, kt_side_left, 13, 0, 0},
          {0, 0, kt_side_right, 11, 0, 0},
          {0, 1, kt_side_right, 13, 0, 0},
          {0, 0, kt_side_bottom, 0, 0, 0},
          {0, 1, kt_side_top, 0, 0, 0}}},
        {"45 degree slope between floors",
         {{0, 0, 0}, {1, 0, 17}, {2, 1, 0}},
         {{0, 0, kt_side_top, 11, 0, 22}, {1, 0, kt_side_top, 9, -22, -22}, {2, 1, kt_side_top, 13, 22, 0}}},
        {"two-tile 26 degree slope",
         {{0, 0, 1}, {1, 0, 2}},
         {{0, 0, kt_side_top, 11, 0, 0},
          {1, 0, kt_side_top, 13, 0, 0},
          {0, 0, kt_side_right, 0, 0, 0},
          {1, 0, kt_side_left, 0, 0, 0}}},
    };
    for(const Row& r : rows)
    {
        TestScene s;
        // Tiles are placed in row order, each write recomputing its own edges and those of its
        // neighbours.
        for(const Placed& p : r.tiles) s.solid(p.x, p.y, p.shape);
        for(const Expect& e : r.expect)
        {
            const ktTileCell c = s.cell(e.x, e.y);
            EXPECT_EQ(c.edge(e.side), e.edge) << r.what << " (" << e.x << "," << e.y << ") side " << e.side;
            // Index 0 and 1 of end_angle are the first and second end of the same side.
            EXPECT_EQ(c.end_angle(e.side, 0), e.first) << r.what << " (" << e.x << "," << e.y << ") side " << e.side;
            EXPECT_EQ(c.end_angle(e.side, 1), e.second) << r.what << " (" << e.x << "," << e.y << ") side " << e.side;
        }
    }
}

TEST(SceneEdges, GivenEdgesWithoutRecomputation)
{
    TestScene s;
    // A solid right neighbour, to check that the write without recomputation leaves it untouched.
    s.solid(1, 0);
    const ktTileCell before = s.cell(1, 0);
    // Arguments: position, layer 19, solid, shape 0, set 1, tile 2, palette 0, then the top,
    // bottom, left and right edge values, and false to skip recomputation.
    s->set_tile_edges(0, 0, 19, true, 0, 1, 2, 0, 5, 6, 7, 8, false);
    const ktTileCell c = s.cell(0, 0);
    EXPECT_EQ(c.edge(kt_side_top), 5);
    EXPECT_EQ(c.edge(kt_side_bottom), 6);
    EXPECT_EQ(c.edge(kt_side_left), 7);
    EXPECT_EQ(c.edge(kt_side_right), 8);
    // A recomputing write at (0, 0) would have changed the left side of (1, 0), which faced empty
    // space; equality shows neighbours were left as they were.
    EXPECT_TRUE(s.cell(1, 0) == before);
}

TEST(SceneTiles, RunningFilthBlockTotal)
{
    TestScene s;
    ktSegmentStore& store = *s->segment_store();
    // Solid, shape 0, sprite set 2, sprite tile 13, palette 0: set 2 with tile 13 is one of the
    // filth-block pairs.
    s->set_tile(3, 3, 4, true, 0, 2, 13, 0); // a filth block on any layer
    EXPECT_EQ(store.filth_block_total, 1);
    // Set 5 with tile 2 is another pair, on a different layer, and still counts.
    s->set_tile(4, 3, 19, true, 0, 5, 2, 0);
    EXPECT_EQ(store.filth_block_total, 2);
    // Overwriting with tile 14 turns the block into an ordinary tile, so the total drops instead
    // of staying.
    s->set_tile(3, 3, 4, true, 0, 2, 14, 0);
    EXPECT_EQ(store.filth_block_total, 1);
    // Clearing the tile removes the last block.
    s->set_tile(4, 3, 19, false, 0, 0, 0, 0);
    EXPECT_EQ(store.filth_block_total, 0);
}

TEST(SceneTiles, RunningFilthTotalFollowsCollisionSides)
{
    TestScene s;
    s.solid(0, 0);
    ktSceneSegment* slot = s->segment_store()->find(0, 0);
    // Filth is written through make_private, so the segment owns its data before the write; the
    // checks below expect element 0 to belong to tile (0, 0).
    ktFilthElement& f = slot->make_private().filth_for_write()[0];
    f.set_value(kt_side_top, 1);   // dust
    f.set_value(kt_side_right, 9); // spikes do not count
    // Checks are relative to this value, not an absolute count.
    const int32_t before = s->segment_store()->filth_total;
    // A tile to the left takes the left... nothing; one above takes the top
    // surface away: one filthed collision side less.
    s.solid(0, -1);
    // Only the top side (dust, value 1) loses its collision surface; the right side's spikes were
    // never counted.
    EXPECT_EQ(s->segment_store()->filth_total, before - 1);
    s->set_tile(0, -1, 19, false, 0, 0, 0, 0);
    // Removing the tile above restores the top surface and with it the count.
    EXPECT_EQ(s->segment_store()->filth_total, before);
}

TEST(SegmentData, CopyOnWrite)
{
    TestScene s;
    // Layer 2, tile (0, 0), stored at index 0.
    s.solid(0, 0, 0, 1, 1, 2);
    ktSceneSegment* slot = s->segment_store()->find(0, 0);
    // A raw pointer taken without a reference; the slot, and later the explicit add_ref, keep it
    // alive.
    ktImmutableSceneSegment* data = slot->shared_data();

    // Nothing else holds it: writes go straight in.
    s.solid(1, 0, 0, 1, 1, 2);
    // With a single owner the write goes into the same data, so the pointer is unchanged.
    EXPECT_EQ(slot->shared_data(), data);

    // A snapshot shares it; the next write copies and leaves the snapshot.
    data->add_ref();
    s.solid(2, 0, 0, 1, 1, 2);
    EXPECT_NE(slot->shared_data(), data);
    // cell(2, 2) is layer 2, index 2, tile (2, 0): absent from the snapshot, present in the copy,
    // while tile (0, 0) at index 0 was carried over.
    EXPECT_FALSE(data->cell(2, 2).solid());
    EXPECT_TRUE(slot->data().cell(2, 2).solid());
    EXPECT_TRUE(slot->data().cell(2, 0).solid());
    // The slot dropped its reference when it copied, leaving only the one taken above, which
    // release then gives up.
    EXPECT_EQ(data->ref_count(), 1);
    data->release();
}

} // namespace
