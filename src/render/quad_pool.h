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
#include <memory>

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
    std::unique_ptr<ktQuadChunk[]> chunks_;
    std::unique_ptr<ktQuadExtra[]> extras_;
    uint32_t capacity_;
    uint32_t used_ = 0;
    uint32_t extras_used_ = 0;
    uint64_t generation_;
};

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

    bool empty() const { return first == nullptr; }
    // The next free slot of the chain (contents left as they are) for the
    // caller to fill, or nullptr when the pool is exhausted.
    ktStoredQuad* next_slot(ktQuadChunkPool& pool)
    {
        if(!last || last->count >= kQuadsPerChunk) [[unlikely]]
        {
            ktQuadChunk* chunk = pool.take();
            if(!chunk) return nullptr;
            if(last)
                last->next = chunk;
            else
                first = chunk;
            last = chunk;
        }
        ktStoredQuad* slot = &last->quads[last->count++];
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
    void clear() { first = last = nullptr; }
};
