#include "render/quad_pool.h"

#include <atomic>

namespace {

// Generations are unique across pools, so a chain can never be mistaken
// for one of a later pool either.
uint64_t next_generation()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

} // namespace

ktQuadChunkPool::ktQuadChunkPool(uint32_t chunk_count)
    : chunks_(std::make_unique<ktQuadChunk[]>(chunk_count)), capacity_(chunk_count), generation_(next_generation())
{}

ktQuadChunk* ktQuadChunkPool::take()
{
    if(used_ >= capacity_) return nullptr;
    ktQuadChunk* chunk = &chunks_[used_++];
    chunk->count = 0;
    chunk->next = nullptr;
    return chunk;
}

void ktQuadChunkPool::refill()
{
    used_ = 0;
    generation_ = next_generation();
}

ktQuad* ktQuadChain::append(const ktQuad& quad, ktQuadChunkPool& pool)
{
    if(!last || last->count >= kQuadsPerChunk)
    {
        ktQuadChunk* chunk = pool.take();
        if(!chunk) return nullptr;
        if(last)
            last->next = chunk;
        else
            first = chunk;
        last = chunk;
    }
    ktQuad* stored = &last->quads[last->count++];
    *stored = quad;
    stored->next = nullptr;
    return stored;
}

ktQuad* ktQuadChain::last_quad() const
{
    if(!last || last->count == 0) return nullptr;
    return &last->quads[last->count - 1];
}
