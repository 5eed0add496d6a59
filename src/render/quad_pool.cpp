#include "render/quad_pool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <sys/mman.h>

namespace {

// Generations are unique across pools, so a chain can never be mistaken
// for one of a later pool either.
uint64_t next_generation()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

constexpr size_t kHugePage = size_t(2) << 20;

// The chunks of a frame are written all over while queuing and read back in
// another order by the build: on 2 MB pages (where the system grants them)
// those walks stay clear of page-table misses.
ktQuadChunk* allocate_chunks(uint32_t count)
{
    const size_t bytes = (size_t(count) * sizeof(ktQuadChunk) + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, bytes);
    if(!memory) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    auto* chunks = static_cast<ktQuadChunk*>(memory);
    for(uint32_t i = 0; i < count; ++i) new (&chunks[i]) ktQuadChunk();
    return chunks;
}

} // namespace

// Chunks hold nothing to destroy: their memory is simply given back.
static_assert(std::is_trivially_destructible_v<ktQuadChunk>);
void ktQuadChunkPool::FreeChunks::operator()(ktQuadChunk* chunks) const { std::free(chunks); }

ktQuadChunkPool::ktQuadChunkPool(uint32_t chunk_count)
    : chunks_(allocate_chunks(chunk_count)),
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

void store_quad_extra(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, uint32_t reuse)
{
    to.extra = reuse ? reuse : pool.take_extra();
    // There is an extra record for every quad the chunks hold; should they
    // ever run out, the quad keeps its first colour rather than fail.
    if(!to.extra) [[unlikely]]
        return;
    ktQuadExtra& e = pool.extra(to.extra);
    std::memcpy(e.uv, from.uv, sizeof e.uv);
    std::memcpy(e.colour, from.colour, sizeof e.colour);
}

void store_quad(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, uint32_t reuse)
{
    to.key = from.key;
    for(int i = 0; i < 4; ++i)
    {
        to.x[i] = from.position[i].x;
        to.y[i] = from.position[i].y;
    }
    store_quad_surface(to, from, pool, reuse);
}

void store_quad(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool, const float* x, const float* y)
{
    to.key = from.key;
    std::memcpy(to.x, x, sizeof to.x);
    std::memcpy(to.y, y, sizeof to.y);
    store_quad_surface(to, from, pool, 0);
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
