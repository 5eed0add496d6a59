#include "render/batch_builder.h"

#include <cmath>
#include <cstring>

namespace {

float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Quads of a cell sit side by side in chunks of 16, but the list hops
// between chunks far apart: fetch a few quads ahead in memory, which is
// where the list goes most of the time.
inline void prefetch_ahead(const ktQuad* q)
{
    const char* ahead = reinterpret_cast<const char*>(q + 4);
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + 64);
    __builtin_prefetch(ahead + 128);
    __builtin_prefetch(ahead + 192);
}

} // namespace

float quad_overdraw(const ktQuad& q, const ktViewport& vp)
{
    const ktVec4* p = q.position;
    const float a = cross(p[1].x - p[2].x, p[1].y - p[2].y, p[0].x - p[2].x, p[0].y - p[2].y);
    const float b = cross(p[2].x - p[3].x, p[2].y - p[3].y, p[0].x - p[3].x, p[0].y - p[3].y);
    return (std::fabs(a) + std::fabs(b)) * 0.125f * vp.w * vp.h;
}

ktBatchBuilder::ktBatchBuilder()
    : batches_(std::make_unique<ktBatch[]>(kMaxBatches)), positions_(std::make_unique<float[]>(kStagingVertices * 4)),
      uvs_(std::make_unique<float[]>(kStagingVertices * 4)), colours_(std::make_unique<float[]>(kStagingVertices * 4))
{}

void ktBatchBuilder::flush(ktVertexSink& sink)
{
    if(staged_ == 0) return;
    sink.write_block(block_, staged_, positions_.get(), uvs_.get(), colours_.get());
    ++block_;
    staged_ = 0;
}

void ktBatchBuilder::stage(const ktQuad& quad, ktVertexSink& sink)
{
    // Four vertices of 16 bytes per stream; 2048 is a multiple of 4, so a
    // quad never straddles two blocks.
    const size_t at = size_t(staged_) * 4;
    std::memcpy(positions_.get() + at, quad.position, sizeof quad.position);
    std::memcpy(uvs_.get() + at, quad.uv, sizeof quad.uv);
    std::memcpy(colours_.get() + at, quad.colour, sizeof quad.colour);
    staged_ += 4;
    if(staged_ == kStagingVertices) flush(sink);
}

void ktBatchBuilder::build(const ktQuad* head, const ktViewportMarker* markers, size_t marker_count, ktVertexSink& sink)
{
    staged_ = 0;
    block_ = 0;
    triangle_count_ = 0;
    overdraw_ = 0.0f;
    batch_count_ = 0;
    quad_count_ = 0;

    // The vertex streams hold this many quads; the chunk pool never gets
    // near it, but a longer list must not write past the buffers.
    constexpr uint32_t max_quads = kVertexCapacity / 4;

    size_t next_marker = 0;
    ktViewport viewport;
    ktBatch current;
    bool open = false;
    const ktQuad* previous = nullptr;
    for(const ktQuad* q = head; q; previous = q, q = q->next)
    {
        prefetch_ahead(q);
        bool marked = false;
        while(next_marker < marker_count && markers[next_marker].tail == previous)
        {
            viewport = markers[next_marker].viewport;
            marked = true;
            ++next_marker;
        }
        if(!open || marked || q->key != current.key)
        {
            if(open && current.quad_count > 0)
            {
                batches_[batch_count_++] = current;
                if(batch_count_ == kMaxBatches) break; // the rest is not drawn
            }
            current = ktBatch{0, q->key, viewport};
            open = true;
        }
        if(quad_count_ == max_quads) break;
        stage(*q, sink);
        ++current.quad_count;
        ++quad_count_;
        triangle_count_ += 2;
        overdraw_ += quad_overdraw(*q, viewport);
    }
    // The last batch; after a stop at 512 it was stored already.
    if(open && current.quad_count > 0 && batch_count_ < kMaxBatches) batches_[batch_count_++] = current;
    flush(sink);
}
