/*
 * Builds the record of every tile shape once, on first lookup, from a constant row table, and
 * hands out references into it. Each row gives a shape's whole-degree angle, its exact angle,
 * which half of a two-tile slope it is, and its four corners as interleaved x, y pairs. The
 * constructor splits those pairs into the record's separate x and y arrays.
 */
#include "world/tile_shapes.h"

#include <bit>

namespace {

// Reinterprets the bit pattern as a float, so each slope angle is exactly the float those bits
// encode rather than a rounded decimal literal.
float from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

struct ShapeTable {
    ktTileShape shapes[kTileShapeCount];

    ShapeTable()
    {
        // The exact angles of the two-tile slopes are fixed float constants,
        // not the arctangents of 1/2 and 2.
        const float a26 = from_bits(0x41D3D1A3u);  // 26.477362
        const float a64 = from_bits(0x427E172Eu);  // 63.522636
        const float a116 = from_bits(0x42E8F469u); // 116.477364
        const float a154 = from_bits(0x431985CCu); // 153.522644
        struct Row {
            int angle;
            float exact;
            int offset;
            float p[8];
        };
        // Rows are in shape-index order, and each whole angle is its exact angle rounded with
        // sign. A row with offset 1 is the second half of the slope in the row before it. For
        // example, shape 1 has corners (0,0), (1,0.5), (1,1), (0,1): its top side drops half a
        // tile across the width, a floor falling to the right at 26 degrees.
        const Row rows[kTileShapeCount] = {
            {0, 0.0f, 0, {0, 0, 1, 0, 1, 1, 0, 1}},        {26, a26, 0, {0, 0, 1, 0.5f, 1, 1, 0, 1}},
            {26, a26, 1, {0, 0.5f, 1, 1, 1, 1, 0, 1}},     {116, a116, 0, {0, 0, 1, 0, 0.5f, 1, 0, 1}},
            {116, a116, 1, {0, 0, 0.5f, 0, 0, 1, 0, 1}},   {-154, -a154, 0, {0, 0, 1, 0, 1, 1, 0, 0.5f}},
            {-154, -a154, 1, {0, 0, 1, 0, 1, 0.5f, 0, 0}}, {-64, -a64, 0, {0.5f, 0, 1, 0, 1, 1, 0, 1}},
            {-64, -a64, 1, {1, 0, 1, 0, 1, 1, 0.5f, 1}},   {-26, -a26, 0, {0, 0.5f, 1, 0, 1, 1, 0, 1}},
            {-26, -a26, 1, {0, 1, 1, 0.5f, 1, 1, 0, 1}},   {-116, -a116, 0, {0, 0, 1, 0, 1, 1, 0.5f, 1}},
            {-116, -a116, 1, {0.5f, 0, 1, 0, 1, 1, 1, 1}}, {154, a154, 0, {0, 0, 1, 0, 1, 0.5f, 0, 1}},
            {154, a154, 1, {0, 0, 1, 0, 1, 0, 0, 0.5f}},   {64, a64, 0, {0, 0, 0.5f, 0, 1, 1, 0, 1}},
            {64, a64, 1, {0, 0, 0, 0, 0.5f, 1, 0, 1}},     {45, 45.0f, 0, {0, 0, 1, 1, 1, 1, 0, 1}},
            {135, 135.0f, 0, {0, 0, 1, 0, 1, 0, 0, 1}},    {-135, -135.0f, 0, {0, 0, 1, 0, 1, 1, 0, 0}},
            {-45, -45.0f, 0, {0, 1, 1, 0, 1, 1, 0, 1}},
        };
        for(unsigned i = 0; i < kTileShapeCount; ++i)
        {
            ktTileShape& s = shapes[i];
            // Row points alternate x and y, so corner k is p[2k], p[2k+1]; for shape 1, corner 1
            // becomes x[1] = 1, y[1] = 0.5.
            for(int k = 0; k < 4; ++k)
            {
                s.x[k] = rows[i].p[2 * k];
                s.y[k] = rows[i].p[2 * k + 1];
            }
            s.angle = rows[i].angle;
            s.exact_angle = rows[i].exact;
            s.offset = rows[i].offset;
        }
    }
};

} // namespace

const ktTileShape& kt_tile_shape(unsigned index)
{
    static const ShapeTable table; // built once, on first use
    // Clamping here lets callers look up any 5-bit cell value without checking its range first.
    return table.shapes[index < kTileShapeCount ? index : 0];
}
