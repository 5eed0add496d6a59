#pragma once
// The surface angle each side of a tile joins at, and the small integer
// helpers the end-cap rules of edges and filth runs share.

#include <cstdint>

namespace kt_sides {

// A side's own angle from the tile's shape angle: floors on top, ceilings
// at the bottom, walls on the left and right; anything else is flat.
inline int top_angle(int a) { return (a >= -89 && a <= 89) ? a : 0; }
inline int bottom_angle(int a) { return (a > 90 || a < -90) ? a : 180; }
inline int left_angle(int a) { return a < 0 ? a : -90; }
inline int right_angle(int a) { return a > 0 ? a : 90; }

inline bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

inline int wrap180(int d)
{
    while(d > 180) d -= 360;
    while(d < -180) d += 360;
    return d;
}

// Half a difference, truncated toward zero, as the cells store it.
inline int8_t half(int d) { return static_cast<int8_t>(d / 2); }

} // namespace kt_sides
