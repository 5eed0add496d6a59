#pragma once
// The quad: the one thing the renderer draws. Render scenes queue quads into
// their cells; the frame build links them into one draw list, cuts it into
// batches of equal state key and streams their vertices to the GPU.

#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// One vertex attribute: four floats.
struct ktVec4 {
    float x, y, z, w;
};

// A queued quad. Corners run top-left, top-right, bottom-right, bottom-left
// of the unrotated rectangle. The three attributes are kept stream by stream
// so the frame build copies each as one block.
struct ktQuad {
    ktQuad* next = nullptr;   // the frame's draw list
    uint32_t sprite_page = 0; // page handle of a sprite quad, 0 otherwise
    uint64_t key = 0;         // state key, see below
    ktVec4 position[4];       // x, y (device coordinates once queued), z, w
    ktVec4 uv[4];             // u, v in texels (or 0..1 for screen-space quads), two spare
    ktVec4 colour[4];         // r, g, b, a in 0..1
};

// Flags (bits 24..31 of the state key).
enum : uint8_t {
    kQuadDeviceSpace = 0x01, // positions are already device coordinates
    kQuadScreenUv = 0x02,    // texture coordinates follow the screen position
    kQuadTinted = 0x08,      // the colour is not opaque white
    kQuadTranslucent = 0x10, // blended, drawn after every opaque quad of its scene
};

// Program codes (bits 16..23 of the state key).
enum : uint8_t {
    kCodeFlatColour = 0,
    kCodeMain = 1,
    kCodeMainNoFilter = 2,
    kCodePlainQuad = 9,
    kCodeDitheredGradient = 10,
    kCodeTrailBegin = 150,
    kCodeTrailSprite = 151,
    kCodeTrailEnd = 152,
    kCodeGlass = 250,
    kCodeBlurX = 253,
    kCodeDiffuse = 254,
};

// State key, from the lowest bit: texture id (16), program code (8),
// flags (8), fog colour ARGB (32).
constexpr uint64_t make_state_key(uint16_t texture, uint8_t code, uint8_t flags, uint32_t fog)
{
    return uint64_t(texture) | (uint64_t(code) << 16) | (uint64_t(flags) << 24) | (uint64_t(fog) << 32);
}
constexpr uint16_t key_texture(uint64_t key) { return uint16_t(key & 0xFFFF); }
constexpr uint8_t key_code(uint64_t key) { return uint8_t((key >> 16) & 0xFF); }
constexpr uint8_t key_flags(uint64_t key) { return uint8_t((key >> 24) & 0xFF); }
constexpr uint32_t key_fog(uint64_t key) { return uint32_t(key >> 32); }
constexpr uint64_t key_with_fog(uint64_t key, uint32_t fog) { return (key & 0xFFFFFFFFull) | (uint64_t(fog) << 32); }
constexpr uint64_t key_with_flags(uint64_t key, uint8_t flags)
{
    return (key & ~(uint64_t(0xFF) << 24)) | (uint64_t(flags) << 24);
}

// Writes a vertex attribute as one 16-byte store: a quad filled this way
// is read back whole without waiting on four partial stores.
inline void set_vec4(ktVec4& v, float x, float y, float z, float w)
{
#if defined(__SSE2__)
    _mm_storeu_ps(&v.x, _mm_setr_ps(x, y, z, w));
#else
    v = {x, y, z, w};
#endif
}

// A 32-bit ARGB colour as four floats r, g, b, a in 0..1.
inline ktVec4 colour_to_vec4(uint32_t k)
{
    constexpr float f = 0.003921569f;
    return {float((k >> 16) & 0xFF) * f, float((k >> 8) & 0xFF) * f, float(k & 0xFF) * f, float(k >> 24) * f};
}

// Quads that are not tinted carry opaque white.
constexpr uint32_t kWhite = 0xFFFFFFFF;

// The frame's draw list, linked through the quads themselves.
struct ktDrawList {
    ktQuad* head = nullptr;
    ktQuad* tail = nullptr;

    void append(ktQuad* quad)
    {
        quad->next = nullptr;
        if(tail)
            tail->next = quad;
        else
            head = quad;
        tail = quad;
    }
    void clear() { head = tail = nullptr; }
};
