#pragma once
// Units of the world: tiles of 48 x 48 pixels, segments of 16 x 16 tiles,
// regions of 16 x 16 segments. Every conversion to a coarser cell is a floor
// division; pixel positions are truncated toward zero first.

#include <cmath>
#include <cstdint>

inline constexpr int32_t kTileSize = 48;
inline constexpr int32_t kSegmentTiles = 16;                               // tiles per segment side
inline constexpr int32_t kSegmentCells = kSegmentTiles * kSegmentTiles;    // 256
inline constexpr int32_t kSegmentPixels = kTileSize * kSegmentTiles;       // 768
inline constexpr int32_t kRegionSegments = 16;                             // segments per region side
inline constexpr int32_t kRegionPixels = kSegmentPixels * kRegionSegments; // 12288
// Layer 19 is the collision layer of a new scene and always the filth layer.
inline constexpr uint32_t kCollisionLayer = 19;
inline constexpr uint32_t kFilthLayer = 19;

// Floor division for a positive divisor: (n + 1) / size - 1 for n < 0.
inline constexpr int32_t kt_floor_div(int32_t n, int32_t size) { return n < 0 ? (n + 1) / size - 1 : n / size; }

// Truncation toward zero that cannot overflow: positions far outside the int
// range saturate and NaN gives 0 (a plain cast would be undefined).
inline int32_t kt_trunc_to_int(float v)
{
    if(!(v == v)) return 0;
    if(v >= 2147483520.0f) return INT32_MAX;
    if(v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Tile, segment and region of a pixel coordinate.
inline int32_t kt_pixel_to_tile(float v) { return kt_floor_div(kt_trunc_to_int(v), kTileSize); }
inline int32_t kt_pixel_to_segment(float v) { return kt_floor_div(kt_trunc_to_int(v), kSegmentPixels); }
inline int32_t kt_pixel_to_region(float v) { return kt_floor_div(kt_trunc_to_int(v), kRegionPixels); }
// The tile a point lies in geometrically (a true floor, so -0.5 px lies in
// column -1); the ray walk needs it to start in the cell that holds its
// start point. Saturates like kt_trunc_to_int.
inline int32_t kt_pixel_floor_tile(float v)
{
    const float t = std::floor(v / static_cast<float>(kTileSize));
    if(!(t == t)) return 0;
    if(t >= 2147483520.0f) return INT32_MAX;
    if(t <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(t);
}
inline int32_t kt_tile_to_segment(int32_t t) { return kt_floor_div(t, kSegmentTiles); }
inline int32_t kt_segment_to_region(int32_t s) { return kt_floor_div(s, kRegionSegments); }
