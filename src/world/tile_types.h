#pragma once
// Script value types of the tile world: tile_info (a tile read from a
// scene) and tile_collision (the answer of a box query or ray cast).

#include "world/tile_cell.h"
#include "world/tile_shapes.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// A reference to the tile's shape record and a copy of its cell. A default
// (zeroed) one is the empty tile; the shape pointer may then be null and
// reads as shape 0.
struct tile_info {
    const ktTileShape* shape;
    ktTileCell cell;
    uint8_t padding[10];

    static tile_info make(const ktTileCell& c)
    {
        tile_info t{};
        t.shape = &kt_tile_shape(c.shape());
        t.cell = c;
        return t;
    }
    const ktTileShape& shape_record() const { return shape ? *shape : kt_tile_shape(0); }

    uint8_t get_index() const { return cell.shape(); }
    bool is_solid() const { return cell.solid(); }
    int32_t get_angle() const { return shape_record().angle; }
    int32_t get_offset() const { return shape_record().offset; }
    uint8_t get_sprite_set() const { return cell.sprite_set(); }
    uint8_t get_sprite_tile() const { return cell.sprite_tile(); }
    uint8_t get_sprite_palette() const { return cell.sprite_palette(); }
    uint16_t get_sprite_data() const { return cell.sprite_data(); }
    void set_sprite_set(uint8_t v) { cell.set_sprite_set(v); }
    void set_sprite_palette(uint8_t v) { cell.set_sprite_palette(v); }
    void set_sprite_tile(uint8_t v) { cell.set_sprite_tile(v); }
    uint8_t get_edge_top() const { return cell.edge(kt_side_top); }
    uint8_t get_edge_bottom() const { return cell.edge(kt_side_bottom); }
    uint8_t get_edge_left() const { return cell.edge(kt_side_left); }
    uint8_t get_edge_right() const { return cell.edge(kt_side_right); }
    bool get_edge_priority() const { return (cell.bytes[1] & 0x0F) == 0x0F; }
};

static_assert(sizeof(tile_info) == 32 && std::is_trivially_copyable_v<tile_info>);
static_assert(offsetof(tile_info, cell) == 8);

struct tile_collision {
    int32_t x;       // ray casts: tile column of the side hit
    int32_t y;       // ray casts: tile row
    float outside_x; // hit point x; walls: where the box side must go
    float outside_y; // hit point y; ground and roof: surface y at the centre
    int32_t type;    // rounded surface angle (nearest probe for box queries)
    int32_t edge;    // ray casts: 0 top, 1 bottom, 2 left, 3 right
    int32_t angle;   // ray casts: as type; box queries: mean angle of the hits
    bool is_solid;
    uint8_t padding[3];
};

static_assert(sizeof(tile_collision) == 32 && std::is_trivially_copyable_v<tile_collision>);
static_assert(offsetof(tile_collision, is_solid) == 28);
