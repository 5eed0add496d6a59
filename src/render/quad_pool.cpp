#include "render/quad_pool.h"

#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Generations are unique across pools, so a chain can never be mistaken
// for one of a later pool either.
uint64_t next_generation()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

#if !defined(__SSE2__)
bool same(const ktVec4& a, const ktVec4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
#endif

} // namespace

ktQuadChunkPool::ktQuadChunkPool(uint32_t chunk_count)
    : chunks_(std::make_unique<ktQuadChunk[]>(chunk_count)),
      // Left uninitialised: most frames touch few of them.
      extras_(new ktQuadExtra[size_t(chunk_count) * kQuadsPerChunk]), capacity_(chunk_count),
      generation_(next_generation())
{}

void ktQuadChunkPool::refill()
{
    used_ = 0;
    extras_used_ = 0;
    generation_ = next_generation();
}

namespace {

// Texture coordinates, colour and the extra record: everything but the key
// and the positions.
inline void store_surface(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, uint32_t reuse)
{
    to.sprite_page = from.sprite_page;
#if defined(__SSE2__)
    // Corners (u, v, ., .) turned into rows u0..u3 and v0..v3.
    const ktVec4* t = from.uv;
    const __m128 a = _mm_unpacklo_ps(_mm_loadu_ps(&t[0].x), _mm_loadu_ps(&t[1].x)); // u0 u1 v0 v1
    const __m128 b = _mm_unpacklo_ps(_mm_loadu_ps(&t[2].x), _mm_loadu_ps(&t[3].x)); // u2 u3 v2 v3
    _mm_storeu_ps(to.u, _mm_movelh_ps(a, b));
    _mm_storeu_ps(to.v, _mm_movehl_ps(b, a));
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&from.colour[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&to.colour), c0);
    // Bit patterns, not values: -0.0 and NaN must come back as they went in.
    const __m128i* uv = reinterpret_cast<const __m128i*>(from.uv);
    const __m128i spare = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(uv), _mm_loadu_si128(uv + 1)),
                                       _mm_or_si128(_mm_loadu_si128(uv + 2), _mm_loadu_si128(uv + 3)));
    const __m128i* col = reinterpret_cast<const __m128i*>(from.colour);
    const __m128i same_colour = _mm_and_si128(
        _mm_cmpeq_epi32(_mm_loadu_si128(col + 1), c0),
        _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(col + 2), c0), _mm_cmpeq_epi32(_mm_loadu_si128(col + 3), c0)));
    const bool plain = (_mm_movemask_epi8(_mm_cmpeq_epi32(spare, _mm_setzero_si128())) & 0xFF00) == 0xFF00 &&
                       _mm_movemask_epi8(same_colour) == 0xFFFF;
#else
    for(int i = 0; i < 4; ++i)
    {
        to.u[i] = from.uv[i].x;
        to.v[i] = from.uv[i].y;
    }
    to.colour = from.colour[0];
    // Bit patterns, not values: -0.0 and NaN must come back as they went in.
    uint32_t spare = 0;
    for(int i = 0; i < 4; ++i)
    {
        uint32_t z, w;
        std::memcpy(&z, &from.uv[i].z, 4);
        std::memcpy(&w, &from.uv[i].w, 4);
        spare |= z | w;
    }
    const bool plain = spare == 0 && same(from.colour[1], from.colour[0]) && same(from.colour[2], from.colour[0]) &&
                       same(from.colour[3], from.colour[0]);
#endif
    if(plain) [[likely]]
    {
        to.extra = 0;
        return;
    }
    to.extra = reuse ? reuse : pool.take_extra();
    // There is an extra record for every quad the chunks hold; should they
    // ever run out, the quad keeps its first colour rather than fail.
    if(!to.extra) [[unlikely]]
        return;
    ktQuadExtra& e = pool.extra(to.extra);
    std::memcpy(e.uv, from.uv, sizeof e.uv);
    std::memcpy(e.colour, from.colour, sizeof e.colour);
}

} // namespace

void store_quad(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, uint32_t reuse)
{
    to.key = from.key;
    for(int i = 0; i < 4; ++i)
    {
        to.x[i] = from.position[i].x;
        to.y[i] = from.position[i].y;
    }
    store_surface(to, from, pool, reuse);
}

void store_quad(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, const float* x, const float* y)
{
    to.key = from.key;
    std::memcpy(to.x, x, sizeof to.x);
    std::memcpy(to.y, y, sizeof to.y);
    store_surface(to, from, pool, 0);
}

void load_quad(ktQuad& to, const ktStoredQuad& from, const ktQuadChunkPool& pool, float z)
{
    to.next = nullptr;
    to.key = from.key;
    to.sprite_page = from.sprite_page;
    for(int i = 0; i < 4; ++i) to.position[i] = {from.x[i], from.y[i], z, 1.0f};
    if(from.extra)
    {
        const ktQuadExtra& e = pool.extra(from.extra);
        std::memcpy(to.uv, e.uv, sizeof to.uv);
        std::memcpy(to.colour, e.colour, sizeof to.colour);
        return;
    }
    for(int i = 0; i < 4; ++i)
    {
        to.uv[i] = {from.u[i], from.v[i], 0.0f, 0.0f};
        to.colour[i] = from.colour;
    }
}
