#pragma once
// The hashes that pick tile body and edge variations, filth pieces, prop
// animation phases and star placement. All unsigned 32-bit arithmetic, so
// every platform draws the same picture for the same level.

#include <cstdint>

namespace kt_draw_hash {

// The 96-bit mix of Bob Jenkins' lookup2 hash; returns c.
constexpr uint32_t mix(uint32_t a, uint32_t b, uint32_t c)
{
    a -= b;
    a -= c;
    a ^= c >> 13;
    b -= c;
    b -= a;
    b ^= a << 8;
    c -= a;
    c -= b;
    c ^= b >> 13;
    a -= b;
    a -= c;
    a ^= c >> 12;
    b -= c;
    b -= a;
    b ^= a << 16;
    c -= a;
    c -= b;
    c ^= b >> 5;
    a -= b;
    a -= c;
    a ^= c >> 3;
    b -= c;
    b -= a;
    b ^= a << 10;
    c -= a;
    c -= b;
    c ^= b >> 15;
    return c;
}

// Thomas Wang's 32-bit integer finaliser.
constexpr uint32_t fin(uint32_t c)
{
    c = (c ^ 61u) ^ (c >> 16);
    c *= 9u;
    c ^= c >> 4;
    c *= 0x27D4EB2Du;
    c ^= c >> 15;
    return c;
}

// Body and edge variation of tile (x, y) on a layer. The low bit of x and y
// is dropped, so the four tiles of an aligned 2 x 2 block agree and the
// 96 x 96 body pictures stay whole.
constexpr uint32_t tile(int32_t x, int32_t y, uint32_t layer)
{
    const uint32_t a = (uint32_t(x) ^ 0x5BD6B316u) >> 1;
    const uint32_t b = (uint32_t(y) >> 1) ^ 0xDC1ED695u;
    const uint32_t c = layer ^ 0xA292E2AFu;
    return fin(mix(a, b, c)) + a + (b >> 1);
}

constexpr uint32_t filth(int32_t x, int32_t y) { return fin(mix(uint32_t(x), uint32_t(y), 0xB162AEBAu)); }

// `tx` and `ty` are the prop's position truncated toward zero.
constexpr uint32_t prop(int32_t tx, int32_t ty, uint32_t uid, uint32_t layer_group)
{
    return fin(mix(uint32_t(tx) ^ uint32_t(ty), uid, layer_group));
}

constexpr uint32_t star(int32_t i, int32_t j, uint32_t k) { return fin(mix(uint32_t(i), uint32_t(j), k)); }

} // namespace kt_draw_hash
