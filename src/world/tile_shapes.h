#pragma once
// The fixed table of the 21 tile shapes. Corner points are in unit-tile
// coordinates (0 ... 1, y down): point 0 -> 1 is the top side, 1 -> 2 the
// right side, 2 -> 3 the bottom side, 3 -> 0 the left side; degenerate sides
// repeat a corner. Positive angles up to 90 are floors falling to the right,
// negative ones floors rising to the right; beyond +-90 the matching ceilings.

#include <cstdint>

inline constexpr unsigned kTileShapeCount = 21;

struct ktTileShape {
    float x[4];
    float y[4];
    int32_t angle;     // whole degrees
    float exact_angle; // degrees
    int32_t offset;    // which half of a two-tile slope (0 or 1)
};

// The record of a shape index. The cell keeps 5 bits, so indices 21-31 can
// be stored; they have no record of their own and read as shape 0.
const ktTileShape& kt_tile_shape(unsigned index);
