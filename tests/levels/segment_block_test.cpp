// Segment blocks as bytes: sections, prop and entity records, the alias
// area, header counts, older block versions, changes and merging.
#include "levels/segment_block.h"
#include "persist/bit_stream.h"

#include "level_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using level_samples::Random;

namespace {

// Reads four bytes at offset at as a little-endian unsigned value, so bytes 0x39,0,0,0 give 57;
// there is no bounds check, so at + 3 must lie inside b.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Two-byte little-endian read; the header counts at offsets 13 to 19 and the version at offset 4
// are read with it.
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Writes the block and reads it straight back; a failed read is recorded as a non-fatal failure
// with the reader's problem text, and whatever was read is still returned.
ktSegmentBlock round_trip(const ktSegmentBlock& block, int32_t override_mode = 0)
{
    // Writing first means every test built on this helper compares values after the format's
    // rounding, not the values that were set in memory.
    const std::vector<uint8_t> bytes = write_segment_block(block);
    ktSegmentBlock read;
    const ktSegmentReadResult r = read_segment_block(bytes, read, override_mode);
    EXPECT_TRUE(r.ok) << r.problem;
    return read;
}

// Only position and scale vary between calls; uid 111 and layer group 12 are fixed, and both
// scales get the same value, so one scale code covers both axes.
ktStoredProp prop_at(float x, float y, float scale)
{
    ktStoredProp p;
    p.uid = 111;
    p.layer_group = 12;
    p.x = x;
    p.y = y;
    p.scale_x = scale;
    p.scale_y = scale;
    return p;
}

// The bits of a prop record in a block with only that prop.
std::vector<uint8_t> single_prop_block(const ktStoredProp& p)
{
    ktSegmentBlock b;
    b.props.push_back(p);
    return write_segment_block(b);
}

// Reads n bits starting at absolute bit offset first; the const_cast is only there to satisfy the
// BitStream constructor, because the stream is read and never written.
uint32_t bits_at(const std::vector<uint8_t>& b, size_t first, uint32_t n)
{
    BitStream in(const_cast<uint8_t*>(b.data()), uint32_t(b.size()));
    in.set_position(uint32_t(first));
    return in.read_u32(n);
}

} // namespace

// Four layers with mixed solid and empty cells; cells where (i + layer) % 3 == 0 stay default,
// which leaves gaps in every layer.
TEST(SegmentBlock, TilesOfEveryShapeRoundTrip)
{
    Random rng(7);
    ktSegmentBlock b;
    b.x = 3;
    b.y = 14;
    for(uint8_t layer : {uint8_t(0), uint8_t(12), uint8_t(19), uint8_t(21)})
    {
        ktTileCell* cells = b.layer_cells(layer);
        // Each layer holds 256 cells, and each solid cell takes one of 21 shapes from i % 21.
        for(int i = 0; i < 256; ++i)
            if((i + layer) % 3 != 0) cells[i] = level_samples::solid_cell(uint8_t(i % 21), 3, uint8_t(i), rng);
    }
    const ktSegmentBlock read = round_trip(b);
    EXPECT_EQ(read.x, 3);
    EXPECT_EQ(read.y, 14);
    EXPECT_EQ(read.version, kSegmentBlockVersion);
    // Every layer here has solid cells, so all four come back, in the order they were created.
    ASSERT_EQ(read.layers.size(), 4u);
    for(size_t l = 0; l < 4; ++l)
    {
        EXPECT_EQ(read.layers[l].index, b.layers[l].index);
        for(int i = 0; i < 256; ++i)
            EXPECT_TRUE(read.layers[l].cells[size_t(i)] == b.layers[l].cells[size_t(i)]) << l << " " << i;
    }
}

// Checks which cells reach the bytes: a non-solid cell is dropped, a layer with no solid cell is
// omitted, and filth survives only on solid tiles of layer 19.
TEST(SegmentBlock, OnlySolidCellsAndOnlyStoredFilthAreWritten)
{
    Random rng(3);
    ktSegmentBlock b;
    ktTileCell* cells = b.layer_cells(19);
    cells[5] = level_samples::solid_cell(0, 1, 1, rng);
    cells[6] = cells[5];
    cells[6].set_shape_solid(0, false); // not solid: not stored
    b.layer_cells(4);                   // a layer without solid cells: omitted
    ktFilthElement* filth = b.filth_cells();
    filth[5].set_value(kt_side_top, 2); // on a solid tile: stored
    filth[6].set_value(kt_side_top, 2); // on an empty one: dropped
    filth[7].set_value(kt_side_top, 2);
    const std::vector<uint8_t> bytes = write_segment_block(b);
    ktSegmentBlock read;
    ASSERT_TRUE(read_segment_block(bytes, read).ok);
    EXPECT_EQ(read.sections, uint32_t(kt_section_tiles | kt_section_filth));
    ASSERT_EQ(read.layers.size(), 1u);
    EXPECT_EQ(read.layers[0].index, 19);
    EXPECT_TRUE(read.layers[0].cells[5] == cells[5]);
    EXPECT_FALSE(read.layers[0].cells[6].solid());
    ASSERT_EQ(read.filth.size(), 256u);
    EXPECT_EQ(read.filth[5].value(kt_side_top), 2);
    EXPECT_TRUE(read.filth[6].is_zero());
    EXPECT_TRUE(read.filth[7].is_zero());
    // header 25 + layer count 8 + (8 + 10 + 114) + filth 10 + 106 bits.
    EXPECT_EQ(bytes.size(), 25u + (8 + 132 + 116 + 7) / 8);
    // The first four bytes hold the whole block's length in bytes, 57 here.
    EXPECT_EQ(u32_at(bytes, 0), bytes.size());
}

// An empty layer is not content, so only the header is written.
TEST(SegmentBlock, SegmentWithoutContentHasNoSections)
{
    ktSegmentBlock b;
    b.layer_cells(19);
    EXPECT_FALSE(segment_has_content(b));
    const auto bytes = write_segment_block(b);
    EXPECT_EQ(bytes.size(), kSegmentBlockHeaderBytes);
    // The header is 4 size, 2 version, 1 x, 1 y, 1 size, 4 more, then four 2-byte counts, so the
    // sections word starts at byte 21.
    EXPECT_EQ(u32_at(bytes, 21), 0u);
}

TEST(SegmentBlock, HeaderFields)
{
    // Block x and y are 9 and 4, and they land at bytes 6 and 7.
    ktSegmentBlock b = level_samples::sample_segment(9, 4, 12);
    const auto bytes = write_segment_block(b);
    EXPECT_EQ(u32_at(bytes, 0), bytes.size());
    EXPECT_EQ(u16_at(bytes, 4), 8);
    EXPECT_EQ(bytes[6], 9);
    EXPECT_EQ(bytes[7], 4);
    // The block size byte defaults to 16 when nothing sets it.
    EXPECT_EQ(bytes[8], 16);
    EXPECT_EQ(u32_at(bytes, 9), 0u);
}

// The four header counts are taken only from layer 19's cells and filth and from the entities;
// layer 18 holds the same tiles swapped and adds nothing.
TEST(SegmentBlock, HeaderCountsFromTheCollisionLayer)
{
    ktSegmentBlock b;
    ktTileCell* cells = b.layer_cells(19);
    ktFilthElement* filth = b.filth_cells();
    // Tile 0: four collision sides; dust on top, spikes on the bottom, leaf
    // (kind 8 counts too) on the left.
    cells[0] = ktTileCell::empty();
    cells[0].set_shape_solid(0, true);
    cells[0].set_sprite_tile(1);
    // All four sides carry the collision flag, but the bottom one has spikes, which is why the
    // edge count below is 3 and not 4.
    for(unsigned side = 0; side < 4; ++side) cells[0].set_edge(side, kEdgeCollision | kEdgeDrawn);
    filth[0].set_value(kt_side_top, 1);
    filth[0].set_value(kt_side_bottom, 9);
    filth[0].set_value(kt_side_left, 8);
    // Tile 1: a filth block with one drawn (not collision) side.
    cells[1] = ktTileCell::empty();
    cells[1].set_shape_solid(0, true);
    cells[1].set_sprite_set(3);
    cells[1].set_sprite_tile(6);
    cells[1].set_edge(kt_side_top, kEdgeDrawn);
    // Another layer's filth block and collision sides do not count.
    ktTileCell* other = b.layer_cells(18);
    other[0] = cells[1];
    other[1] = cells[0];
    // A life_max setting counts toward enemy weight for the bear, and an explicit weight counts
    // for the wolf; the checkpoint's life_max of 100 does not reach the total of 12.
    ktStoredEntity enemy;
    enemy.uid = 11;
    enemy.class_name = "enemy_bear";
    enemy.settings.push_back(ktPersistRecord::make_int("life_max", 7));
    ktStoredEntity weighted;
    weighted.uid = 12;
    weighted.class_name = "enemy_wolf";
    weighted.weight = 5;
    ktStoredEntity friendly;
    friendly.uid = 13;
    friendly.class_name = "checkpoint";
    friendly.settings.push_back(ktPersistRecord::make_int("life_max", 100));
    b.entities = {enemy, weighted, friendly};

    const auto bytes = write_segment_block(b);
    EXPECT_EQ(u16_at(bytes, 13), 2);  // filth count: dust and kind 8
    EXPECT_EQ(u16_at(bytes, 15), 12); // enemy weight: 7 + 5
    EXPECT_EQ(u16_at(bytes, 17), 3);  // edges: 4 collision sides less the spikes
    EXPECT_EQ(u16_at(bytes, 19), 1);  // filth blocks
    ktSegmentBlock read;
    ASSERT_TRUE(read_segment_block(bytes, read).ok);
    // The reader gives back the same four values that the header bytes hold.
    EXPECT_EQ(read.filth_count, 2);
    EXPECT_EQ(read.enemy_weight, 12);
    EXPECT_EQ(read.edge_count, 3);
    EXPECT_EQ(read.filth_blocks, 1);
}

// Each coordinate takes 32 bits of the record: a sign bit, a 27-bit magnitude rounded half away
// from zero (2.5 becomes 3, -1234.5 becomes 1235), and 4 scale bits.
TEST(SegmentBlock, PropPositionsRoundToWholePixelsWithTheirSign)
{
    // The sign bit comes from the position itself, not from the rounded
    // value: -0.4 keeps sign 1 with magnitude 0, and so does -0.0.
    struct Case {
        float v;
        uint32_t sign;
        uint32_t magnitude;
        float read_back;
    };
    const size_t record = 25 * 8 + 16; // header, prop count
    for(const Case c : {Case{-0.4f, 1, 0, -0.0f}, Case{-0.6f, 1, 1, -1.0f}, Case{-0.0f, 1, 0, -0.0f},
                        Case{0.0f, 0, 0, 0.0f}, Case{0.4f, 0, 0, 0.0f}, Case{2.5f, 0, 3, 3.0f},
                        Case{-1234.5f, 1, 1235, -1235.0f}, Case{70000.2f, 0, 70000, 70000.0f}})
    {
        // x: sign at bit 48 of the record, magnitude after it; y 32 bits on.
        for(const bool on_y : {false, true})
        {
            const auto bytes = single_prop_block(on_y ? prop_at(10.0f, c.v, 1.0f) : prop_at(c.v, 10.0f, 1.0f));
            // x occupies record bits 48 to 79 and y bits 80 to 111; the 4 bits at 76 and 108 are
            // the scale parts checked in PropScaleCodes.
            const size_t at = record + (on_y ? 80 : 48);
            EXPECT_EQ(bits_at(bytes, at, 1), c.sign) << c.v << (on_y ? " y" : " x");
            EXPECT_EQ(bits_at(bytes, at + 1, 27), c.magnitude) << c.v << (on_y ? " y" : " x");
            ktSegmentBlock read;
            ASSERT_TRUE(read_segment_block(bytes, read).ok);
            ASSERT_EQ(read.props.size(), 1u);
            const float got = on_y ? read.props[0].y : read.props[0].x;
            EXPECT_EQ(got, c.read_back) << c.v;
            // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit of a negative zero is only
            // checked here.
            EXPECT_EQ(std::signbit(got), std::signbit(c.read_back)) << c.v;
            EXPECT_EQ(on_y ? read.props[0].x : read.props[0].y, 10.0f);
        }
    }
}

// Worked traces of the formula: 2.0 gives ln 2 * 24 / ln 50, about 4.25, so s = 36, high = 5 ^ 4 =
// 1, low = 1 ^ 4 = 5; 0.0 clamps to 0, which gives 4 and 4.
TEST(SegmentBlock, PropScaleCodes)
{
    struct Case {
        float scale;
        uint32_t code;
        uint32_t high;
        uint32_t low;
    };
    // s = clamp(round(ln|s| * 24 / ln 50) + 32, 0, 55); high = (s / 7) ^ 4,
    // low = (s % 7) ^ 4.
    for(const Case c : {Case{1.0f, 32, 0, 0}, Case{50.0f, 55, 3, 2}, Case{1000.0f, 55, 3, 2}, Case{0.02f, 8, 5, 5},
                        Case{0.0f, 0, 4, 4}, Case{-1.0f, 32, 0, 0}, Case{2.0f, 36, 1, 5}})
    {
        EXPECT_EQ(prop_scale_code(c.scale), c.code) << c.scale;
        const auto bytes = single_prop_block(prop_at(5.0f, 5.0f, c.scale));
        const size_t record = 25 * 8 + 16;
        EXPECT_EQ(bits_at(bytes, record + 76, 4), c.high) << c.scale;
        EXPECT_EQ(bits_at(bytes, record + 108, 4), c.low) << c.scale;
        ktSegmentBlock read;
        ASSERT_TRUE(read_segment_block(bytes, read).ok);
        // fabs is used because the record keeps a scale's sign apart from its code.
        EXPECT_FLOAT_EQ(std::fabs(read.props[0].scale_x), prop_scale_of_code(c.code)) << c.scale;
    }
    EXPECT_FLOAT_EQ(prop_scale_of_code(32), 1.0f);
    // Code 56 decodes to 50, but the writer clamps at 55, so a scale of 50 or more is stored with
    // the largest code that is written.
    EXPECT_FLOAT_EQ(prop_scale_of_code(56), 50.0f);
}

TEST(SegmentBlock, PropRecordsRoundTripWithSignsAndFields)
{
    ktSegmentBlock b;
    ktStoredProp p = prop_at(-300.0f, 12.0f, 2.0f);
    p.uid = 4242;
    // Both scales have magnitude 2 and share code 36; only the sign bit of y differs.
    p.scale_y = -2.0f; // mirrored vertically: the sign is kept, the magnitude shared
    p.layer_group = 17;
    p.layer_sub = 23;
    p.rotation = 270.0f;
    p.prop_set = 3;
    p.prop_group = 4095;
    p.prop_index = 77;
    p.palette = 5;
    b.props.push_back(p);
    // A removal record carries only its uid and flag, and both of these survive the round trip.
    ktStoredProp gone;
    gone.uid = 99;
    gone.removal = true;
    b.props.push_back(gone);
    const ktSegmentBlock read = round_trip(b);
    ASSERT_EQ(read.props.size(), 2u);
    const ktStoredProp& r = read.props[0];
    EXPECT_EQ(r.uid, 4242u);
    EXPECT_EQ(r.x, -300.0f);
    EXPECT_EQ(r.y, 12.0f);
    EXPECT_FLOAT_EQ(r.scale_x, prop_scale_of_code(36));
    EXPECT_FLOAT_EQ(r.scale_y, -prop_scale_of_code(36));
    EXPECT_EQ(r.layer_group, 17u);
    EXPECT_EQ(r.layer_sub, 23u);
    EXPECT_FLOAT_EQ(r.rotation, 270.0f);
    EXPECT_EQ(r.prop_set, 3u);
    EXPECT_EQ(r.prop_group, 4095u);
    EXPECT_EQ(r.prop_index, 77u);
    EXPECT_EQ(r.palette, 5u);
    EXPECT_TRUE(read.props[1].removal);
    EXPECT_EQ(read.props[1].uid, 99u);
}

TEST(SegmentBlock, EntitiesWithAliasedClassNames)
{
    ktSegmentBlock b;
    // Of these names, "z_secret", "entity" and "z_" are written as "entity" in their records and
    // kept in the alias area; "enemy_slime" and "lamp" stay in their records.
    const char* names[] = {"enemy_slime", "z_secret", "entity", "lamp", "z_"};
    for(int i = 0; i < 5; ++i)
    {
        ktStoredEntity e;
        e.uid = 11 + uint32_t(i);
        e.class_name = names[i];
        e.x = -100.5f + float(i);
        e.y = 2000.25f;
        e.rotation = 180.0f;
        e.layer = 19;
        e.first_direction = i % 2 ? 1 : -1;
        e.second_direction = -1;
        e.flag = i == 3;
        e.settings = {ktPersistRecord::make_int("life_max", i), ktPersistRecord::make_string("tag", names[i])};
        b.entities.push_back(e);
    }
    const auto bytes = write_segment_block(b);
    // The records carry "entity" for the aliased names; the alias area at the
    // end holds the real ones in record order.
    // Its length in bits includes the padding that ends it on a byte.
    const uint32_t alias_bits = u32_at(bytes, bytes.size() - 4);
    // The alias area ends where that trailing length word begins, so its start is that many bits
    // before it.
    const size_t alias_start = (bytes.size() - 4) * 8 - alias_bits;
    BitStream in(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    in.set_position(uint32_t(alias_start));
    for(const char* expected : {"z_secret", "entity", "z_"})
    {
        // Each alias is a 6-bit length followed by its text.
        const uint32_t n = in.read_u32(6);
        EXPECT_EQ(in.read_text(n), expected);
    }
    ktSegmentBlock read;
    ASSERT_TRUE(read_segment_block(bytes, read).ok);
    ASSERT_EQ(read.entities.size(), 5u);
    // Whole entities are compared, settings included, so every alias is restored onto the right
    // record.
    for(int i = 0; i < 5; ++i) EXPECT_EQ(read.entities[size_t(i)], b.entities[size_t(i)]) << names[i];
}

TEST(SegmentBlock, EntityRecordFields)
{
    ktSegmentBlock b;
    ktStoredEntity e;
    e.uid = 77;
    e.class_name = "lamp";
    e.x = 1.5f;
    e.y = -2.0f;
    e.rotation = 90.0f;
    // Only the low 8 bits are written, so 300 is stored as 44.
    e.layer = 300; // 8 bits
    e.first_direction = -1;
    e.second_direction = 1;
    e.flag = true;
    b.entities.push_back(e);
    const auto bytes = write_segment_block(b);
    size_t at = 25 * 8;
    // After the 25-byte header comes a 16-bit entity count of 1, then a 32-bit uid.
    EXPECT_EQ(bits_at(bytes, at, 16), 1u);
    at += 16;
    EXPECT_EQ(bits_at(bytes, at, 32), 77u);
    EXPECT_EQ(bits_at(bytes, at + 32, 6), 4u);
    // The name "lamp" takes 24 bits after its 6-bit length, six bits for each character.
    at += 32 + 6 + 24;
    // x 1.5: sign 0, 31-bit magnitude 1, fraction 0.5 * 2^7; y -2.0: -3 + 1.0.
    EXPECT_EQ(bits_at(bytes, at, 1), 0u);
    EXPECT_EQ(bits_at(bytes, at + 1, 31), 1u);
    EXPECT_EQ(bits_at(bytes, at + 32, 8), 64u);
    EXPECT_EQ(bits_at(bytes, at + 40, 1), 1u);
    EXPECT_EQ(bits_at(bytes, at + 41, 31), 3u);
    EXPECT_EQ(bits_at(bytes, at + 72, 8), 128u);
    at += 80;
    // A full turn is 65536 units in 16 bits, so 90 degrees is 16384.
    EXPECT_EQ(bits_at(bytes, at, 16), 16384u); // 90 degrees
    EXPECT_EQ(bits_at(bytes, at + 16, 8), 300u & 255);
    EXPECT_EQ(bits_at(bytes, at + 24, 3), 0b110u); // directions -1, +1, flag
    EXPECT_EQ(bits_at(bytes, at + 27, 4), 0u);     // no settings: the end code
}

TEST(SegmentBlock, BlocksBeforeVersionEightHaveNoAliasArea)
{
    // A version 7 block written by hand: the entity's class name "entity"
    // stays "entity", and nothing is read from the block's end.
    BitStream out;
    // The size word is written as 0 for now and patched once the length is known.
    out.write_u32(0, 32);
    out.write_u16(7, 16);
    out.write_u8(1);
    out.write_u8(2);
    out.write_u8(16);
    out.write_u32(0, 32);
    out.write_u16(0);
    out.write_u16(0);
    out.write_u16(0);
    out.write_u16(0);
    // This header has all four counts, so 25 bytes; the sections word names only entities.
    out.write_u32(kt_section_entities, 32);
    out.write_u32(1, 16);
    out.write_u32(15, 32);
    out.write_u32(6, 6);
    out.write_text("entity");
    out.write_packed_float(10.0f, 32, 8);
    out.write_packed_float(20.0f, 32, 8);
    out.write_angle(0.0f);
    out.write_u32(3, 8);
    out.write_u32(0b111, 3);
    out.write_u32(0, 4);
    out.align();
    std::vector<uint8_t> bytes(out.data(), out.data() + out.byte_length());
    // Only the low byte of the size is patched, which holds because this block is shorter than 256
    // bytes.
    bytes[0] = uint8_t(bytes.size());
    ktSegmentBlock read;
    const ktSegmentReadResult r = read_segment_block(bytes, read);
    ASSERT_TRUE(r.ok) << r.problem;
    ASSERT_EQ(read.entities.size(), 1u);
    EXPECT_EQ(read.entities[0].class_name, "entity");
    EXPECT_EQ(read.entities[0].x, 10.0f);
    EXPECT_EQ(read.entities[0].layer, 3);
}

namespace {

// A version 5 or 6 block with one old-format prop (168 bits: positions as
// packed 28.4 floats, no scale and no sign bits).
std::vector<uint8_t> old_block(uint16_t version)
{
    BitStream out;
    out.write_u32(0, 32);
    out.write_u16(version, 16);
    out.write_u8(0);
    out.write_u8(0);
    out.write_u8(16);
    out.write_u32(0, 32);
    out.write_u16(3); // filth count
    out.write_u16(4); // enemy weight
    // Version 5 lacks the last two header counts, so its header is 21 bytes against 25 from
    // version 6.
    if(version >= 6)
    {
        out.write_u16(5);
        out.write_u16(6);
    }
    out.write_u32(kt_section_props, 32);
    out.write_u32(1, 16);
    // The fields add up to 32 + 8 + 8 + 32 + 32 + 16 + 8 + 12 + 12 + 8 = 168 bits.
    out.write_u32(500, 32);
    out.write_u32(8, 8);
    out.write_u32(1, 8);
    out.write_packed_float(-10.25f, 28, 4);
    out.write_packed_float(33.5f, 28, 4);
    out.write_angle(45.0f);
    out.write_u32(2, 8);
    out.write_u32(300, 12);
    out.write_u32(400, 12);
    out.write_u32(7, 8);
    out.align();
    std::vector<uint8_t> bytes(out.data(), out.data() + out.byte_length());
    bytes[0] = uint8_t(bytes.size());
    return bytes;
}

} // namespace

TEST(SegmentBlock, OlderVersionsAndTheirHeaders)
{
    struct Case {
        uint16_t version;
        size_t header;
        uint16_t edges;
    };
    for(const Case c : {Case{5, 21, 0}, Case{6, 25, 5}})
    {
        const auto bytes = old_block(c.version);
        // Sixteen bits of count plus 168 bits of prop round up to 23 bytes, so the blocks are 44
        // and 48 bytes long.
        EXPECT_EQ(bytes.size(), c.header + (16 + 168 + 7) / 8) << c.version;
        ktSegmentBlock read;
        const ktSegmentReadResult r = read_segment_block(bytes, read);
        ASSERT_TRUE(r.ok) << r.problem;
        EXPECT_EQ(read.filth_count, 3);
        EXPECT_EQ(read.enemy_weight, 4);
        // Version 5 carries no edge count, and it reads as 0.
        EXPECT_EQ(read.edge_count, c.edges);
        ASSERT_EQ(read.props.size(), 1u);
        const ktStoredProp& p = read.props[0];
        EXPECT_EQ(p.uid, 500u);
        EXPECT_EQ(p.x, -10.25f);
        EXPECT_EQ(p.y, 33.5f);
        // Old records have no scale field, so both scales read as 1.
        EXPECT_EQ(p.scale_x, 1.0f);
        EXPECT_EQ(p.scale_y, 1.0f);
        EXPECT_FLOAT_EQ(p.rotation, 45.0f);
        EXPECT_EQ(p.prop_group, 300u);
        EXPECT_EQ(p.prop_index, 400u);
        EXPECT_EQ(p.palette, 7u);
    }
    // A block before version 5 has a 13-byte header.
    EXPECT_EQ(segment_header_bytes(4), 13u);
}

TEST(SegmentBlock, ScalePropsOverrideChoosesTheRecordFormat)
{
    // With override 0 the version decides, 6 using the old records and 7 the current ones; 1
    // forces the current format even at version 5, while 2 and -1 both give the old format at
    // version 8.
    EXPECT_FALSE(segment_uses_current_props(6, 0));
    EXPECT_TRUE(segment_uses_current_props(7, 0));
    EXPECT_TRUE(segment_uses_current_props(5, 1));
    EXPECT_FALSE(segment_uses_current_props(8, 2));
    EXPECT_FALSE(segment_uses_current_props(8, -1));
    // A current block read with the old format forced misreads but stays in
    // bounds; the old block read with the current format forced likewise.
    ktSegmentBlock b;
    b.props.push_back(prop_at(1.0f, 2.0f, 1.0f));
    ktSegmentBlock read;
    // The results are ignored: these reads only have to finish without leaving the buffer.
    read_segment_block(write_segment_block(b), read, 2);
    ktSegmentBlock read_old;
    read_segment_block(old_block(6), read_old, 1);
    SUCCEED();
}

TEST(SegmentBlock, BackdropBlocksOfSizeTwo)
{
    ktSegmentBlock b;
    b.size = 2;
    // Large coordinates in a size-2 block, checked with x = -5000 surviving.
    b.props.push_back(prop_at(-5000.0f, 6000.0f, 0.5f));
    b.props[0].layer_group = 2;
    const ktSegmentBlock read = round_trip(b);
    EXPECT_EQ(read.size, 2);
    ASSERT_EQ(read.props.size(), 1u);
    EXPECT_EQ(read.props[0].x, -5000.0f);
}

TEST(SegmentBlock, ChangesAgainstABaseAndMergingBack)
{
    ktSegmentBlock sample = level_samples::sample_segment(1, 1, 40);
    for(uint32_t i = 0; i < 3; ++i)
    {
        ktStoredProp p = prop_at(100.0f * float(i), -4.0f, 1.0f);
        p.uid = 3000 + i;
        sample.props.push_back(p);
    }
    ktSegmentBlock base = round_trip(sample);
    ASSERT_GE(base.props.size(), 3u);
    ktSegmentBlock now = base;
    // One prop moved, one removed, one added; one entity removed; a tile cleared.
    now.props[0].x += 48.0f;
    const uint32_t removed_prop = now.props.back().uid;
    now.props.pop_back();
    ktStoredProp added = prop_at(7.0f, 8.0f, 1.0f);
    added.uid = 7777;
    now.props.push_back(added);
    ktStoredEntity extra;
    extra.uid = 999;
    extra.class_name = "lamp";
    now.entities.push_back(extra);
    now.layer_cells(19)[0] = ktTileCell::empty();
    // Reading now back gives it the same rounding as base, so unchanged records compare equal and
    // only the real edits count as changes.
    now = round_trip(now);

    // The changes are round-tripped too, so removal flags and entity records must survive the byte
    // format.
    ktSegmentBlock changes = round_trip(segment_changes(base, now));
    size_t removals = 0;
    for(const ktStoredProp& p : changes.props) removals += p.removal ? 1 : 0;
    EXPECT_EQ(removals, 1u);
    for(const ktStoredProp& p : changes.props)
        if(p.removal)
        {
            EXPECT_EQ(p.uid, removed_prop);
        }
    ASSERT_EQ(changes.entities.size(), 1u);
    EXPECT_EQ(changes.entities[0].uid, 999u);

    // The search below ignores order: every prop of now must appear somewhere in the merged block.
    ktSegmentBlock merged = round_trip(merge_segment_blocks(base, changes));
    EXPECT_EQ(merged.props.size(), now.props.size());
    for(const ktStoredProp& p : now.props)
    {
        bool found = false;
        for(const ktStoredProp& m : merged.props) found = found || m == p;
        EXPECT_TRUE(found) << p.uid;
    }
    EXPECT_EQ(merged.entities.size(), now.entities.size());
    // The merge clears the tile that now cleared, so it applies the change and does not keep the
    // base tile.
    EXPECT_FALSE(merged.layer_cells(19)[0].solid());
}

TEST(SegmentBlock, CutAndCorruptBlocksAreRefusedInBounds)
{
    const auto good = write_segment_block(level_samples::sample_segment(2, 2, 9));
    // Every truncation from 0 bytes up to one byte short of the full block is refused.
    for(size_t n = 0; n < good.size(); ++n)
    {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        ktSegmentBlock read;
        EXPECT_FALSE(read_segment_block(cut, read).ok) << n;
    }
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int bytes;
    };
    for(const Case c :
        {Case{"block size below the header", 0, 3, 4}, Case{"block size beyond the data", 0, 0x7FFFFFFF, 4},
         Case{"size 0", 8, 0, 1}, Case{"size 200", 8, 200, 1}, Case{"huge layer count", 25, 0xFF, 1}})
    {
        std::vector<uint8_t> bad = good;
        // Writes value little-endian over bytes bytes starting at offset at.
        for(int i = 0; i < c.bytes; ++i) bad[c.at + size_t(i)] = uint8_t(c.value >> (8 * i));
        ktSegmentBlock read;
        EXPECT_FALSE(read_segment_block(bad, read).ok) << c.what;
    }
}
