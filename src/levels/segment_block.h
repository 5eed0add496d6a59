#pragma once
// One segment block of a level file as plain data, and its byte image.
//
// A block is a header (block size, version, the segment's place in its
// region, its size in tiles and, from version 5 on, the counts the level
// statistics add up), the section bits, and up to four sections that follow
// each other bit-exact: tiles, filth, props, entities (bits 0, 1, 3, 2).
//
//   header bytes: 13 before version 5, 21 in version 5, 25 from version 6
//   tiles:    8 bits layer count; per layer 8 bits index, 10 bits count
//             (0 = 1024), per cell 5 bits x, 5 bits y, bytes 0-12 of the cell
//   filth:    10 bits count (0 = 1024), per element 5 bits x, 5 bits y, the
//             12 bytes of the element
//   props:    16 bits count, records of 170 bits (168 before version 7), or
//             a 32-bit uid with the top bit set (removal, diffs only)
//   entities: 16 bits count, records (uid, 6-bit class name, x and y as
//             packed 32.8 floats, 16-bit angle, 8-bit layer, two direction
//             bits, a flag bit, persist records ended by a code 0); from
//             version 8 an alias area of class names and, as the block's
//             last 32 bits, the alias area's length in bits
//
// Reading and writing here involve no scene and no script engine; the level
// code in segment_io.cpp moves blocks in and out of segment slots.

#include "levels/persist_record.h"
#include "world/tile_cell.h"
#include "world/tile_filth.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint16_t kSegmentBlockVersion = 8;
inline constexpr uint32_t kSegmentBlockHeaderBytes = 25;

enum ktSegmentSection : uint32_t {
    kt_section_tiles = 1,
    kt_section_filth = 2,
    kt_section_entities = 4,
    kt_section_props = 8,
};

// Header bytes of a block of the given version.
inline uint32_t segment_header_bytes(uint16_t version) { return version >= 6 ? 25 : version == 5 ? 21 : 13; }

// A prop as stored (scale_x and scale_y share one magnitude in the current
// format; older records store none and read back with scale 1).
struct ktStoredProp {
    uint32_t uid = 0;
    bool removal = false; // diffs: the prop with this uid is removed
    uint32_t layer_group = 0;
    uint32_t layer_sub = 0;
    float x = 0.0f;
    float y = 0.0f;
    float rotation = 0.0f;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    uint32_t prop_set = 0;
    uint32_t prop_group = 0;
    uint32_t prop_index = 0;
    uint32_t palette = 0;

    bool operator==(const ktStoredProp&) const = default;
};

// An entity as stored: script properties 2 to 8 and its persisted settings.
struct ktStoredEntity {
    uint32_t uid = 0;
    bool removal = false; // diffs: the entity with this uid is removed
    std::string class_name;
    float x = 0.0f;
    float y = 0.0f;
    float rotation = 0.0f;
    int32_t layer = 0;
    int32_t first_direction = 1; // +1 or -1
    int32_t second_direction = 1;
    bool flag = false;
    ktPersistRecords settings;
    // Not stored: what the entity adds to the block's enemy weight (its
    // "life_max" when the class name begins with "enemy_").
    uint32_t weight = 0;

    bool operator==(const ktStoredEntity& o) const
    {
        return uid == o.uid && removal == o.removal && class_name == o.class_name && x == o.x && y == o.y &&
               rotation == o.rotation && layer == o.layer && first_direction == o.first_direction &&
               second_direction == o.second_direction && flag == o.flag && settings == o.settings;
    }
};

struct ktStoredLayer {
    uint8_t index = 0;
    std::vector<ktTileCell> cells; // size * size, row-major
};

struct ktSegmentBlock {
    uint16_t version = kSegmentBlockVersion;
    uint8_t x = 0; // within the region, 0-15
    uint8_t y = 0;
    uint8_t size = 16; // tiles per side (2 for a region's backdrop block)
    uint32_t reserved = 0;
    // Header counts (version 5 and 6 on); computed by write_segment_block.
    uint16_t filth_count = 0;
    uint16_t enemy_weight = 0;
    uint16_t edge_count = 0;
    uint16_t filth_blocks = 0;
    uint32_t sections = 0; // as read
    // When not negative, the enemy weight to write instead of the entities'
    // sum (a merged block whose entities did not change keeps its count).
    int32_t enemy_weight_kept = -1;

    std::vector<ktStoredLayer> layers; // ascending index, no duplicates
    std::vector<ktFilthElement> filth; // empty or size * size
    std::vector<ktStoredProp> props;
    std::vector<ktStoredEntity> entities;

    // The cells of a layer (creating them empty), or the existing ones.
    ktTileCell* layer_cells(uint8_t index);
    const ktTileCell* find_layer(uint8_t index) const;
    ktFilthElement* filth_cells(); // creating them zeroed
};

// What a reader met. Problems are also logged by the callers that own a
// name to report.
struct ktSegmentReadResult {
    bool ok = true;
    std::string problem; // first problem, empty when ok
};

// Which prop record format to read: the scene's set_scale_props_override
// value (0 decides by block version, 1 forces the current format, any other
// value the old one).
bool segment_uses_current_props(uint16_t version, int32_t scale_props_override);

// Reads a block. Every count is checked against the bits the block still
// holds before anything is allocated; a block that does not parse leaves
// `out` with what was read before the problem.
ktSegmentReadResult read_segment_block(const uint8_t* data, size_t size, ktSegmentBlock& out,
                                       int32_t scale_props_override = 0);
ktSegmentReadResult read_segment_block(const std::vector<uint8_t>& bytes, ktSegmentBlock& out,
                                       int32_t scale_props_override = 0);

// Only the header (block size, version, x, y, size, counts, sections);
// false when the bytes are too short for it.
bool read_segment_header(const uint8_t* data, size_t size, ktSegmentBlock& out, uint32_t* block_size = nullptr);

// The counts of the header, computed from the content as written:
// filth count = filthed collision sides on layer 19 (values 1-8), edge count
// = collision sides on layer 19 not holding spikes, filth blocks =
// filth-block cells on layer 19, enemy weight = sum of the entities' weight.
void compute_segment_counts(ktSegmentBlock& block);

// Whether the block would carry any section.
bool segment_has_content(const ktSegmentBlock& block);

// The byte image of the block in the current format (version 8): only solid
// cells, only non-zero filth elements on solid layer-19 tiles, sections
// without content left out, the header counts computed from the content.
std::vector<uint8_t> write_segment_block(const ktSegmentBlock& block);

// Props and entities of `current` as changes against `base`: records that
// differ (or are new) and removal records for those gone; tiles and filth
// are taken whole from `current`. Both blocks should have been through
// write and read, so that equal records compare equal.
ktSegmentBlock segment_changes(const ktSegmentBlock& base, const ktSegmentBlock& current);
// A block of changes applied to the block it was written against: tiles and
// filth of `changes`, props and entities of `base` with the changes applied
// (a record replaces the one with its uid or is added, a removal record
// removes it). The result is a complete block without removal records.
ktSegmentBlock merge_segment_blocks(const ktSegmentBlock& base, const ktSegmentBlock& changes);

// What an entity adds to its block's enemy weight: its weight, or for a
// class name beginning with "enemy_" without one, its "life_max" setting.
uint32_t stored_entity_weight(const ktStoredEntity& e);

// Prop scale codes: s = clamp(round(ln|scale| * 24 / ln 50) + 32, 0, 55),
// magnitude 50^((s - 32) / 24).
uint32_t prop_scale_code(float scale);
float prop_scale_of_code(uint32_t code);

// Class names kept in the alias area: those beginning with "z_", and
// "entity" itself.
bool entity_name_aliased(const std::string& class_name);
