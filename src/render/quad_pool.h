#pragma once
// The per-frame store of queued quads: a fixed pool of chunks of 16 quads,
// handed out to render scene cells while scripts draw and taken back all at
// once after the frame is built. Nothing is allocated while queuing.
//
// Quads are kept in a compact form: the frame is written once and read once
// and its size is what the build costs, so what every quad has in common
// (depth per cell, w = 1, spare texture floats of 0, one colour on all four
// corners) is not stored. Quads that differ keep their full texture
// coordinates and colours in an extra record beside the chunks.

#include "render/quad.h"

#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr uint32_t kQuadsPerChunk = 16;
inline constexpr uint32_t kQuadChunkCount = 4095;

// A queued quad as the pool holds it. Positions are device coordinates; the
// depth comes from the cell at collection.
struct ktStoredQuad {
    uint64_t key;
    float x[4], y[4];
    float u[4], v[4];
    ktVec4 colour; // of every corner, unless `extra` is set
    uint32_t sprite_page;
    uint32_t extra; // 0, or 1 + index of the quad's ktQuadExtra
};
static_assert(sizeof(ktStoredQuad) == 96);

// Texture coordinates and colours of a quad whose spare texture floats are
// not 0 or whose corners differ in colour.
struct ktQuadExtra {
    ktVec4 uv[4];
    ktVec4 colour[4];
};

// The header comes first: it is what a walk reads before the quads.
struct ktQuadChunk {
    uint32_t count = 0;
    ktQuadChunk* next = nullptr; // next chunk of the same cell
    ktStoredQuad quads[kQuadsPerChunk];
};

class ktQuadChunkPool {
public:
    explicit ktQuadChunkPool(uint32_t chunk_count = kQuadChunkCount);

    // An empty chunk, or nullptr when every chunk of this frame is taken.
    ktQuadChunk* take()
    {
        if(used_ >= capacity_) [[unlikely]]
            return nullptr;
        ktQuadChunk* chunk = &chunks_[used_++];
        chunk->count = 0;
        chunk->next = nullptr;
        // Chunks go out in order, each to a cell that writes its header and
        // first quad at once: the one after the next is fetched now, so that
        // no take waits on memory.
        if(used_ + 1 < capacity_) [[likely]]
        {
            const char* ahead = reinterpret_cast<const char*>(&chunks_[used_ + 1]);
            __builtin_prefetch(ahead, 1);
            __builtin_prefetch(ahead + 64, 1);
            __builtin_prefetch(ahead + 128, 1);
        }
        return chunk;
    }
    // Every chunk is free again. Chains handed out before now belong to an
    // older generation and must not be followed.
    void refill();

    // An extra record (1 + its index), or 0 when none is left; there is one
    // per quad the pool can hold.
    uint32_t take_extra()
    {
        if(extras_used_ >= extra_capacity()) [[unlikely]]
            return 0;
        return ++extras_used_;
    }
    ktQuadExtra& extra(uint32_t handle) { return extras_[handle - 1]; }
    const ktQuadExtra& extra(uint32_t handle) const { return extras_[handle - 1]; }

    uint32_t capacity() const { return capacity_; }
    uint32_t used() const { return used_; }
    uint32_t extra_capacity() const { return capacity_ * kQuadsPerChunk; }
    // Changes at every refill; cells remember the generation their chains
    // come from.
    uint64_t generation() const { return generation_; }

private:
    struct FreeChunks {
        void operator()(ktQuadChunk* chunks) const;
    };
    std::unique_ptr<ktQuadChunk[], FreeChunks> chunks_;
    std::unique_ptr<ktQuadExtra[]> extras_;
    uint32_t capacity_;
    uint32_t used_ = 0;
    uint32_t extras_used_ = 0;
    uint64_t generation_;
};

// The extra record of a quad that needs one (`reuse`: a record the slot
// may keep), out of line: few quads take it.
void store_quad_extra(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, uint32_t reuse);

// Texture coordinates and colour of a quad as the compact form keeps them,
// with its sprite page: true when that is the whole quad (its extra is then
// set to 0), false when it needs an extra record. Inline: the queue runs it
// for every quad.
inline bool store_plain_surface(ktStoredQuad& to, const ktQuad& from)
{
#if defined(__SSE2__)
    // Everything is read before anything is stored: the compiler cannot tell
    // the slot from the quad, and would read the quad again after each store.
    const __m128i* uv = reinterpret_cast<const __m128i*>(from.uv);
    const __m128i t0 = _mm_loadu_si128(uv), t1 = _mm_loadu_si128(uv + 1);
    const __m128i t2 = _mm_loadu_si128(uv + 2), t3 = _mm_loadu_si128(uv + 3);
    const __m128i* col = reinterpret_cast<const __m128i*>(from.colour);
    const __m128i c0 = _mm_loadu_si128(col);
    const __m128i same_colour = _mm_and_si128(
        _mm_cmpeq_epi32(_mm_loadu_si128(col + 1), c0),
        _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(col + 2), c0), _mm_cmpeq_epi32(_mm_loadu_si128(col + 3), c0)));
    // Bit patterns, not values: -0.0 and NaN must come back as they went in.
    const __m128i spare = _mm_or_si128(_mm_or_si128(t0, t1), _mm_or_si128(t2, t3));
    const bool plain = (_mm_movemask_epi8(_mm_cmpeq_epi32(spare, _mm_setzero_si128())) & 0xFF00) == 0xFF00 &&
                       _mm_movemask_epi8(same_colour) == 0xFFFF;
    // Corners (u, v, ., .) turned into rows u0..u3 and v0..v3.
    const __m128 a = _mm_unpacklo_ps(_mm_castsi128_ps(t0), _mm_castsi128_ps(t1)); // u0 u1 v0 v1
    const __m128 b = _mm_unpacklo_ps(_mm_castsi128_ps(t2), _mm_castsi128_ps(t3)); // u2 u3 v2 v3
    _mm_storeu_ps(to.u, _mm_movelh_ps(a, b));
    _mm_storeu_ps(to.v, _mm_movehl_ps(b, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&to.colour), c0);
    to.sprite_page = from.sprite_page;
#else
    to.sprite_page = from.sprite_page;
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
    bool plain = spare == 0;
    for(int i = 1; i < 4; ++i) plain = plain && std::memcmp(&from.colour[i], &from.colour[0], sizeof(ktVec4)) == 0;
#endif
    if(plain) [[likely]]
        to.extra = 0;
    return plain;
}

// Texture coordinates, colour and the extra record of a quad: everything
// but the key and the positions.
inline void store_quad_surface(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, uint32_t reuse)
{
    if(!store_plain_surface(to, from)) [[unlikely]]
        store_quad_extra(to, from, pool, reuse);
}

// Stores a quad in compact form (taking an extra record when it needs one;
// `reuse` is an extra record the slot may keep). Positions are taken from
// x, y of the quad; their z and w are not kept.
void store_quad(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, uint32_t reuse = 0);
// The same with the positions given as rows of x and y.
void store_quad(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, const float* x, const float* y);
// The full quad back, with depth z and w = 1.
void load_quad(ktQuad& to, const ktStoredQuad& from, const ktQuadChunkPool& pool, float z);

// A cell's chain of chunks: quads in queue order.
struct ktQuadChain {
    ktQuadChunk* first = nullptr;
    ktQuadChunk* last = nullptr;
    // The count of `last`, kept here as well: the chain is at hand when a
    // quad is queued, the chunk's header line often is not. A full count
    // while the chain is empty makes the first quad take a chunk.
    uint32_t last_count = kQuadsPerChunk;
    uint32_t count = 0; // quads in the whole chain

    bool empty() const { return first == nullptr; }
    // The next free slot of the chain (contents left as they are) for the
    // caller to fill, or nullptr when the pool is exhausted.
    ktStoredQuad* next_slot(ktQuadChunkPool& pool)
    {
        if(last_count >= kQuadsPerChunk) [[unlikely]]
        {
            ktQuadChunk* chunk = pool.take();
            if(!chunk) return nullptr;
            if(last)
                last->next = chunk;
            else
                first = chunk;
            last = chunk;
            last_count = 0;
        }
        ktStoredQuad* slot = &last->quads[last_count++];
        last->count = last_count;
        ++count;
        // The cell's next quad goes right after: have its lines on the way.
        __builtin_prefetch(slot + 1, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(slot + 1) + 64, 1);
        return slot;
    }
    // The most recently stored quad, or nullptr.
    ktStoredQuad* last_quad() const
    {
        if(!last || last->count == 0) return nullptr;
        return &last->quads[last->count - 1];
    }
    void clear() { *this = ktQuadChain{}; }
};
