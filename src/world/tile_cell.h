#pragma once
// The 14-byte tile cell, stored packed in the segments' layer arrays and, as
// bytes 0-12, in level files.
//
//   byte 0      bits 0-4 shape index, bits 5-6 zero, bit 7 solid
//   byte 1      bits 0-3: bit 0 of the edge value of top, bottom, left, right
//               bits 4-7: bit 3 of the edge value of top, bottom, left, right
//   byte 2      two bits per side (top in bits 0-1): bits 1-2 of the edge value
//   bytes 3-10  per side (top, bottom, left, right) two signed end angles:
//               half the angle difference to the surface joined at the first
//               and the second end (0 where capped)
//   byte 11     bits 0-3 sprite set, bits 4-7 sprite palette
//   byte 12     sprite tile
//   byte 13     zero
//
// Edge value (4 bits per side): bit 0 drawn edge, bit 1 cap at the first end,
// bit 2 cap at the second end, bit 3 collision surface. The first end is the
// left one for top and bottom sides and the upper one for left and right.

#include <cstdint>
#include <cstring>
#include <type_traits>

enum ktTileSide : uint8_t {
    kt_side_top = 0,
    kt_side_bottom = 1,
    kt_side_left = 2,
    kt_side_right = 3,
};

inline constexpr uint8_t kEdgeDrawn = 1;
inline constexpr uint8_t kEdgeCapFirst = 2;
inline constexpr uint8_t kEdgeCapSecond = 4;
inline constexpr uint8_t kEdgeCollision = 8;

struct ktTileCell {
    uint8_t bytes[14];

    static ktTileCell empty()
    {
        ktTileCell c;
        std::memset(c.bytes, 0, sizeof c.bytes);
        return c;
    }

    uint8_t shape() const { return bytes[0] & 0x1F; }
    bool solid() const { return (bytes[0] & 0x80) != 0; }
    // Only the low 5 bits of the shape are kept.
    void set_shape_solid(uint8_t shape, bool solid)
    {
        bytes[0] = static_cast<uint8_t>((shape & 0x1F) | (solid ? 0x80 : 0));
    }

    uint8_t edge(unsigned side) const
    {
        const unsigned bit0 = (bytes[1] >> side) & 1u;
        const unsigned bit3 = (bytes[1] >> (4 + side)) & 1u;
        const unsigned mid = (bytes[2] >> (2 * side)) & 3u;
        return static_cast<uint8_t>(bit0 | (mid << 1) | (bit3 << 3));
    }
    void set_edge(unsigned side, uint8_t value)
    {
        uint8_t b1 = bytes[1] & static_cast<uint8_t>(~((1u << side) | (1u << (4 + side))));
        b1 |= static_cast<uint8_t>(((value & 1u) << side) | (((value >> 3) & 1u) << (4 + side)));
        uint8_t b2 = bytes[2] & static_cast<uint8_t>(~(3u << (2 * side)));
        b2 |= static_cast<uint8_t>(((value >> 1) & 3u) << (2 * side));
        bytes[1] = b1;
        bytes[2] = b2;
    }
    // end 0 = first end, 1 = second end.
    int8_t end_angle(unsigned side, unsigned end) const { return static_cast<int8_t>(bytes[3 + 2 * side + end]); }
    void set_end_angle(unsigned side, unsigned end, int8_t v) { bytes[3 + 2 * side + end] = static_cast<uint8_t>(v); }

    uint8_t sprite_set() const { return bytes[11] & 0x0F; }
    uint8_t sprite_palette() const { return bytes[11] >> 4; }
    uint8_t sprite_tile() const { return bytes[12]; }
    // Two tiles look alike when their sprite data are equal.
    uint16_t sprite_data() const { return static_cast<uint16_t>(bytes[11] | (bytes[12] << 8)); }
    void set_sprite_set(uint8_t v) { bytes[11] = static_cast<uint8_t>((bytes[11] & 0xF0) | (v & 0x0F)); }
    void set_sprite_palette(uint8_t v) { bytes[11] = static_cast<uint8_t>((bytes[11] & 0x0F) | (v << 4)); }
    void set_sprite_tile(uint8_t v) { bytes[12] = v; }

    bool operator==(const ktTileCell& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

static_assert(sizeof(ktTileCell) == 14 && std::is_trivially_copyable_v<ktTileCell>);

// The breakable filth-block tile of each tile set: (1, 21), (2, 13), (3, 6),
// (4, 9), (5, 2) as (sprite set, sprite tile).
inline bool kt_is_filth_block(uint8_t sprite_set, uint8_t sprite_tile)
{
    switch(sprite_set)
    {
    case 1: return sprite_tile == 21;
    case 2: return sprite_tile == 13;
    case 3: return sprite_tile == 6;
    case 4: return sprite_tile == 9;
    case 5: return sprite_tile == 2;
    default: return false;
    }
}
inline bool kt_is_filth_block(const ktTileCell& c) { return kt_is_filth_block(c.sprite_set(), c.sprite_tile()); }
