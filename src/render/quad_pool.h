#pragma once
// The per-frame store of queued quads: a fixed pool of chunks of 16 quads,
// handed out to render scene cells while scripts draw and taken back all at
// once after the frame is built. Nothing is allocated while queuing.

#include "render/quad.h"

#include <cstdint>
#include <memory>

inline constexpr uint32_t kQuadsPerChunk = 16;
inline constexpr uint32_t kQuadChunkCount = 4095;

struct ktQuadChunk {
    ktQuad quads[kQuadsPerChunk];
    uint32_t count = 0;
    ktQuadChunk* next = nullptr; // next chunk of the same cell
};

class ktQuadChunkPool {
public:
    explicit ktQuadChunkPool(uint32_t chunk_count = kQuadChunkCount);

    // An empty chunk, or nullptr when every chunk of this frame is taken.
    ktQuadChunk* take();
    // Every chunk is free again. Chains handed out before now belong to an
    // older generation and must not be followed.
    void refill();

    uint32_t capacity() const { return capacity_; }
    uint32_t used() const { return used_; }
    // Changes at every refill; cells remember the generation their chains
    // come from.
    uint64_t generation() const { return generation_; }

private:
    std::unique_ptr<ktQuadChunk[]> chunks_;
    uint32_t capacity_;
    uint32_t used_ = 0;
    uint64_t generation_;
};

// A cell's chain of chunks: quads in queue order.
struct ktQuadChain {
    ktQuadChunk* first = nullptr;
    ktQuadChunk* last = nullptr;

    bool empty() const { return first == nullptr; }
    // Copies the quad into the chain, taking a new chunk from the pool when
    // the last one is full. Returns the stored copy, or nullptr when the pool
    // is exhausted.
    ktQuad* append(const ktQuad& quad, ktQuadChunkPool& pool);
    // The next free quad of the chain (contents left as they are) for the
    // caller to fill, or nullptr when the pool is exhausted.
    ktQuad* next_slot(ktQuadChunkPool& pool)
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
        return &last->quads[last->count++];
    }
    // The most recently appended quad, or nullptr.
    ktQuad* last_quad() const;
    void clear() { first = last = nullptr; }
};
