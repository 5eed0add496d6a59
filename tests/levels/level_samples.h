/*
 * Builds deterministic sample levels for the level tests and the reader's fuzz seeds. Random is
 * the only source of variation, so the same seed always yields the same bytes. solid_cell and
 * sample_settings fill tile cells and entity records. sample_segment assembles one segment block
 * from them. sample_level writes those segments into regions, optionally with a backdrop block, a
 * picture and settings, using the plain level writers. seed_levels picks a few differently shaped
 * levels from sample_level.
 */
#pragma once
// Sample levels built with the plain level writer, for the level tests, the
// reader's fuzz seeds and its mutation test. Deterministic for a seed.

#include "levels/level_file.h"
#include "levels/persist_record.h"
#include "levels/segment_block.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace level_samples {

// A small deterministic generator (xorshift32).
struct Random {
    // Xorshift state. It must never be zero, because the shifts and xors map zero to zero forever.
    uint32_t state;
    // A zero seed is swapped for a fixed nonzero value; otherwise next would return 0 on every
    // call.
    explicit Random(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Reduces next() modulo n to give 0..n-1. An n of zero returns 0 instead of dividing by zero.
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

// A solid cell of a shape with a sprite and edges (bytes 1-12 filled).
inline ktTileCell solid_cell(uint8_t shape, uint8_t sprite_set, uint8_t sprite_tile, Random& rng)
{
    ktTileCell c = ktTileCell::empty();
    c.set_shape_solid(shape, true);
    // Bytes 1 to 10 are randomised before the sprite setters run, so the setters' own fields end
    // up holding the values passed in, not random ones.
    for(int b = 1; b <= 10; ++b) c.bytes[b] = uint8_t(rng.next());
    c.set_sprite_set(sprite_set);
    c.set_sprite_palette(uint8_t(rng.below(16)));
    c.set_sprite_tile(sprite_tile);
    return c;
}

inline ktPersistRecords sample_settings(Random& rng)
{
    ktPersistRecords r;
    r.push_back(ktPersistRecord::make_int("life_max", int32_t(1 + rng.below(50))));
    r.push_back(ktPersistRecord::make_float("speed", -2.5f));
    r.push_back(ktPersistRecord::make_string("label", "spawn_" + std::to_string(rng.below(100))));
    r.push_back(ktPersistRecord::make_vec2("target", 96.5f, -48.25f));
    ktPersistRecord list = ktPersistRecord::make_array("waypoints", persist_int);
    list.words = {1, 2, 3};
    r.push_back(list);
    return r;
}

// A segment with tiles on layers 19 and 12, some filth, props and entities.
inline ktSegmentBlock sample_segment(uint8_t x, uint8_t y, uint32_t seed, bool entities = true)
{
    // The seed is scaled and offset before use. Seed 0 becomes state 1, and any zero product is
    // handled by Random's constructor.
    Random rng(seed * 2654435761u + 1);
    ktSegmentBlock b;
    b.x = x;
    b.y = y;
    ktTileCell* collision = b.layer_cells(19);
    ktTileCell* back = b.layer_cells(12);
    ktFilthElement* filth = b.filth_cells();
    // For each of the 256 cells, about one in three gets a collision tile on layer 19, and half of
    // those also get filth. Independently, about one in five gets a layer-12 tile.
    for(int i = 0; i < 256; ++i)
    {
        if(rng.below(3) == 0)
        {
            collision[i] =
                solid_cell(uint8_t(rng.below(21)), uint8_t(1 + rng.below(5)), uint8_t(1 + rng.below(30)), rng);
            if(rng.below(2) == 0)
                for(int k = 0; k < 12; ++k) filth[i].bytes[k] = k < 11 ? uint8_t(rng.next()) : 0;
        }
        if(rng.below(5) == 0) back[i] = solid_cell(0, 2, uint8_t(1 + rng.below(40)), rng);
    }
    const uint32_t props = rng.below(4);
    for(uint32_t i = 0; i < props; ++i)
    {
        ktStoredProp p;
        // There are at most 3 props, so uids from neighbouring seeds never overlap. Seed 3, for
        // example, gives 159, 160 and 161.
        p.uid = 111 + seed * 16 + i;
        p.layer_group = 6 + rng.below(10);
        p.layer_sub = rng.below(24);
        p.x = float(int32_t(rng.below(20000)) - 10000);
        p.y = float(int32_t(rng.below(20000)) - 10000);
        p.rotation = float(rng.below(360));
        // Both axes share one scale taken from one of 56 codes, so it is a value the code table
        // can express.
        p.scale_x = p.scale_y = prop_scale_of_code(rng.below(56));
        p.prop_set = rng.below(4);
        p.prop_group = rng.below(4096);
        p.prop_index = rng.below(4096);
        p.palette = rng.below(8);
        b.props.push_back(p);
    }
    if(entities)
    {
        const uint32_t count = rng.below(3);
        const char* classes[] = {"enemy_slime", "z_hidden_door", "checkpoint", "entity"};
        for(uint32_t i = 0; i < count; ++i)
        {
            ktStoredEntity e;
            // There are at most 2 entities per segment, so uids stay distinct across neighbouring
            // seeds. Seed 3 gives 35 and 36, and seed 4 starts at 43.
            e.uid = 11 + seed * 8 + i;
            e.class_name = classes[rng.below(4)];
            // x falls in 0.5 to 767.5 and y in -767.25 to -0.25, so entity y is always negative.
            e.x = float(rng.below(768)) + 0.5f;
            e.y = -float(rng.below(768)) - 0.25f;
            e.rotation = 90.0f;
            e.layer = int32_t(rng.below(22));
            // first_direction is randomly 1 or -1, while second_direction is always -1.
            e.first_direction = rng.below(2) ? 1 : -1;
            e.second_direction = -1;
            e.flag = rng.below(2) != 0;
            e.settings = sample_settings(rng);
            b.entities.push_back(e);
        }
    }
    return b;
}

inline ktLevelBytes share(std::vector<uint8_t> bytes)
{
    // Wraps the bytes in a shared const vector, the ktLevelBytes form that write_region_block
    // takes for segments and backdrops.
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// A level of `regions` regions in a row starting at region (rx0, 0), each
// with `segments` segments; optionally a backdrop block, a picture and
// settings.
inline std::vector<uint8_t> sample_level(int regions, int segments, uint32_t seed, bool extras = true, int rx0 = -1,
                                         bool entities = true)
{
    std::vector<std::vector<uint8_t>> blocks;
    for(int r = 0; r < regions; ++r)
    {
        std::vector<ktLevelBytes> segs;
        // Each region is capped at 256 segments, laid out 16 to a row, so s = 17 lands at (1, 1).
        // Each segment's seed is seed + r*256 + s, so no two segments of one level share a stream.
        for(int s = 0; s < segments && s < 256; ++s)
            segs.push_back(share(write_segment_block(
                sample_segment(uint8_t(s % 16), uint8_t(s / 16), seed + uint32_t(r * 256 + s), entities))));
        ktLevelBytes backdrop;
        if(extras)
        {
            ktSegmentBlock b;
            // The backdrop is a separate segment block with size 2, holding one prop whose uid
            // (5000 + r) is unique per region.
            b.size = 2;
            ktStoredProp p;
            p.uid = 5000 + uint32_t(r);
            p.layer_group = 3;
            p.x = -120.0f;
            p.y = 64.0f;
            b.props.push_back(p);
            backdrop = share(write_segment_block(b));
        }
        // Regions sit side by side from rx0, with odd-indexed ones at y -2 and even ones at 0. The
        // default rx0 of -1 with two regions gives (-1, 0) and (0, -2).
        blocks.push_back(write_region_block(int16_t(rx0 + r), int16_t(r % 2 ? -2 : 0), segs, backdrop));
    }
    ktLevelMetadata meta;
    meta.next_entity_uid = 200 + seed;
    meta.next_prop_uid = 900 + seed;
    if(extras)
    {
        // The picture is only a PNG signature followed by four bytes.
        meta.picture = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3, 4};
        meta.settings.push_back(ktPersistRecord::make_string("level_name", "Dust Bowl"));
        meta.settings.push_back(ktPersistRecord::make_int("par_time", 9000));
        meta.settings.push_back(ktPersistRecord::make_bool("night", true));
    }
    return write_level_file(false, 0, meta, blocks);
}

// A few different levels for seeds.
inline std::vector<std::vector<uint8_t>> seed_levels()
{
    // The five levels cover no regions at all, one region with one segment, several segments and
    // regions, a level without extras, and three regions starting at region -2.
    return {
        sample_level(0, 0, 1, true),  sample_level(1, 1, 2, true),     sample_level(2, 3, 3, true),
        sample_level(1, 5, 4, false), sample_level(3, 2, 5, true, -2),
    };
}

} // namespace level_samples
