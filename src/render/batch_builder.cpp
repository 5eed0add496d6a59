/*
 * Turns a frame's draw order into batches and vertex blocks for a sink. Both build overloads reset
 * state with begin and open the first block, then pass each quad through admit and stage. admit
 * decides batch cuts and limits. stage writes the quad's four vertices per stream and, at 2048
 * vertices, flushes and reopens the block. finish stores the last batch and flushes the remainder;
 * a batch takes the viewport that is current when it is cut, so a marker must set viewport_ before
 * the quads it applies to are admitted.
 */
#include "render/batch_builder.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// a is twice the area of triangle 0-1-2 and b twice that of 0-2-3, so their sum is twice the
// quad's area. The factor 0.125 makes corners at (-1,-1), (1,-1), (1,1), (-1,1) count 1: |a| = |b|
// = 4 and (4 + 4) x 0.125 = 1, before scaling by w x h.
float corners_overdraw(const float* x, const float* y, const ktViewport& vp)
{
    const float a = cross(x[1] - x[2], y[1] - y[2], x[0] - x[2], y[0] - y[2]);
    const float b = cross(x[2] - x[3], y[2] - y[3], x[0] - x[3], y[0] - y[3]);
    return (std::fabs(a) + std::fabs(b)) * 0.125f * vp.w * vp.h;
}

// The vertex streams hold this many quads; the chunk pool never gets near
// it, but a longer list must not write past the buffers.
constexpr uint32_t kMaxQuads = kVertexCapacity / 4;

} // namespace

float quad_overdraw(const ktQuad& q, const ktViewport& vp)
{
    const float x[4] = {q.position[0].x, q.position[1].x, q.position[2].x, q.position[3].x};
    const float y[4] = {q.position[0].y, q.position[1].y, q.position[2].y, q.position[3].y};
    return corners_overdraw(x, y, vp);
}

ktBatchBuilder::ktBatchBuilder()
    : batches_(std::make_unique<ktBatch[]>(kMaxBatches)), positions_(std::make_unique<float[]>(kStagingVertices * 4)),
      uvs_(std::make_unique<float[]>(kStagingVertices * 4)), colours_(std::make_unique<float[]>(kStagingVertices * 4))
{}

void ktBatchBuilder::open_block(ktVertexSink& sink)
{
    float* streams[3] = {};
    // Past the streams' last block nothing more is admitted, so nothing is
    // opened there either.
    direct_ = block_ < kVertexCapacity / kStagingVertices && sink.open_block(block_, streams) && streams[0] &&
              streams[1] && streams[2];
    if(direct_)
    {
        for(int i = 0; i < 3; ++i) out_[i] = streams[i];
        return;
    }
    // Otherwise the staging arrays collect the block, and flush copies it out with write_block.
    out_[0] = positions_.get();
    out_[1] = uvs_.get();
    out_[2] = colours_.get();
}

void ktBatchBuilder::flush(ktVertexSink& sink)
{
    if(direct_)
    {
        // A block opened in the sink is always closed, even with a count of 0, and direct_ stays
        // false until open_block sets it again.
        sink.close_block(block_, staged_);
        direct_ = false;
    }
    else if(staged_ > 0)
    {
        sink.write_block(block_, staged_, out_[0], out_[1], out_[2]);
    }
    // The block index advances only when vertices were written, so an empty block is reopened at
    // the same index.
    if(staged_ > 0) ++block_;
    staged_ = 0;
}

void ktBatchBuilder::begin()
{
    staged_ = 0;
    block_ = 0;
    triangle_count_ = 0;
    overdraw_ = 0.0f;
    batch_count_ = 0;
    quad_count_ = 0;
    // Each build starts from the default full viewport, so a walk with no markers draws everything
    // in it.
    viewport_ = ktViewport{};
    current_ = ktBatch{};
    open_ = false;
    marked_ = false;
}

inline bool ktBatchBuilder::admit(uint64_t key)
{
    // A batch is cut when none is open, after a marker, or on a key change: keys A A B give
    // batches of 2 and 1 quads.
    if(!open_ || marked_ || key != current_.key) [[unlikely]]
    {
        if(open_ && current_.quad_count > 0)
        {
            batches_[batch_count_++] = current_;
            // Storing the 512th batch stops the walk before the current quad is counted; finish
            // then skips storing, since batch_count_ equals kMaxBatches.
            if(batch_count_ == kMaxBatches) return false; // the rest is not drawn
        }
        // The new batch starts empty with the current viewport, which is how a marker's viewport
        // reaches the quads after it.
        current_ = ktBatch{0, key, viewport_};
        open_ = true;
        marked_ = false;
    }
    // At the quad limit the walk stops; a batch cut just before it has 0 quads, and finish leaves
    // it out.
    if(quad_count_ == kMaxQuads) [[unlikely]]
        return false;
    ++current_.quad_count;
    ++quad_count_;
    triangle_count_ += 2;
    return true;
}

void ktBatchBuilder::finish(ktVertexSink& sink)
{
    // The last batch; after a stop at 512 it was stored already.
    if(open_ && current_.quad_count > 0 && batch_count_ < kMaxBatches) batches_[batch_count_++] = current_;
    flush(sink);
}

void ktBatchBuilder::stage(const ktQuad& quad, ktVertexSink& sink)
{
    // Four vertices of 16 bytes per stream; 2048 is a multiple of 4, so a
    // quad never straddles two blocks.
    const size_t at = size_t(staged_) * 4;
    std::memcpy(out_[0] + at, quad.position, sizeof quad.position);
    std::memcpy(out_[1] + at, quad.uv, sizeof quad.uv);
    std::memcpy(out_[2] + at, quad.colour, sizeof quad.colour);
    overdraw_ += quad_overdraw(quad, viewport_);
    staged_ += 4;
    // At 2048 vertices (512 quads) the block is handed off and the next one opened before another
    // quad is staged.
    if(staged_ == kStagingVertices)
    {
        flush(sink);
        open_block(sink);
    }
}

inline void ktBatchBuilder::stage(const ktStoredQuad& q, float z, const ktQuadChunkPool& pool, ktVertexSink& sink)
{
    const size_t at = size_t(staged_) * 4;
    float* p = out_[0] + at;
    float* t = out_[1] + at;
    float* c = out_[2] + at;
#if defined(__SSE2__)
    // Corners (x, y) interleaved with (z, 1) or (0, 0): four stores a stream.
    const __m128 x = _mm_loadu_ps(q.x), y = _mm_loadu_ps(q.y);
    // unpacklo gives x0 y0 x1 y1 and unpackhi gives x2 y2 x3 y3; movelh with zw yields x0 y0 z 1
    // and movehl yields x1 y1 z 1, one vertex per store.
    const __m128 xy01 = _mm_unpacklo_ps(x, y), xy23 = _mm_unpackhi_ps(x, y);
    const __m128 zw = _mm_setr_ps(z, 1.0f, z, 1.0f);
    _mm_storeu_ps(p, _mm_movelh_ps(xy01, zw));
    _mm_storeu_ps(p + 4, _mm_movehl_ps(zw, xy01));
    _mm_storeu_ps(p + 8, _mm_movelh_ps(xy23, zw));
    _mm_storeu_ps(p + 12, _mm_movehl_ps(zw, xy23));
    // Without an extra record the quad has one colour, repeated for all four vertices, and texture
    // coordinates padded with zeros to four floats.
    if(q.extra == 0) [[likely]]
    {
        const __m128 u = _mm_loadu_ps(q.u), v = _mm_loadu_ps(q.v);
        const __m128 uv01 = _mm_unpacklo_ps(u, v), uv23 = _mm_unpackhi_ps(u, v);
        const __m128 zero = _mm_setzero_ps();
        _mm_storeu_ps(t, _mm_movelh_ps(uv01, zero));
        _mm_storeu_ps(t + 4, _mm_movehl_ps(zero, uv01));
        _mm_storeu_ps(t + 8, _mm_movelh_ps(uv23, zero));
        _mm_storeu_ps(t + 12, _mm_movehl_ps(zero, uv23));
        const __m128 k = _mm_loadu_ps(&q.colour.x);
        _mm_storeu_ps(c, k);
        _mm_storeu_ps(c + 4, k);
        _mm_storeu_ps(c + 8, k);
        _mm_storeu_ps(c + 12, k);
    }
    else
    {
        // An extra record supplies per-vertex texture coordinates and colours, copied whole.
        const ktQuadExtra& e = pool.extra(q.extra);
        std::memcpy(t, e.uv, sizeof e.uv);
        std::memcpy(c, e.colour, sizeof e.colour);
    }
#else
    // The scalar path writes the same layout as the SSE path.
    for(int i = 0; i < 4; ++i)
    {
        p[4 * i] = q.x[i];
        p[4 * i + 1] = q.y[i];
        p[4 * i + 2] = z;
        p[4 * i + 3] = 1.0f;
    }
    if(q.extra == 0) [[likely]]
    {
        for(int i = 0; i < 4; ++i)
        {
            t[4 * i] = q.u[i];
            t[4 * i + 1] = q.v[i];
            t[4 * i + 2] = 0.0f;
            t[4 * i + 3] = 0.0f;
            std::memcpy(c + 4 * i, &q.colour, 16);
        }
    }
    else
    {
        const ktQuadExtra& e = pool.extra(q.extra);
        std::memcpy(t, e.uv, sizeof e.uv);
        std::memcpy(c, e.colour, sizeof e.colour);
    }
#endif
    overdraw_ += corners_overdraw(q.x, q.y, viewport_);
    staged_ += 4;
    if(staged_ == kStagingVertices) [[unlikely]]
    {
        flush(sink);
        open_block(sink);
    }
}

void ktBatchBuilder::build(const ktQuad* head, const ktViewportMarker* markers, size_t marker_count, ktVertexSink& sink)
{
    begin();
    open_block(sink);
    size_t next_marker = 0;
    const ktQuad* previous = nullptr;
    for(const ktQuad* q = head; q; previous = q, q = q->next)
    {
        // Markers match by the quad before them; a null tail matches before the first quad.
        // Several markers with the same tail all apply and the last viewport stays. Markers must
        // be in the order of their tails in the list, since an unmatched marker holds back every
        // later one.
        while(next_marker < marker_count && markers[next_marker].tail == previous)
        {
            viewport_ = markers[next_marker].viewport;
            marked_ = true;
            ++next_marker;
        }
        // admit runs before stage, so a quad refused by a limit writes no vertices.
        if(!admit(q->key)) break;
        stage(*q, sink);
    }
    finish(sink);
}

void ktBatchBuilder::build(const ktFrameRun* runs, size_t run_count, const ktQuadChunkPool& pool, ktVertexSink& sink)
{
    begin();
    open_block(sink);
    for(size_t r = 0; r < run_count; ++r)
    {
        const ktFrameRun& run = runs[r];
        if(run.kind == ktFrameRun::kMarker)
        {
            viewport_ = run.viewport;
            marked_ = true;
            continue;
        }
        if(run.kind == ktFrameRun::kSingle)
        {
            if(!admit(run.single->key)) break;
            stage(*run.single, sink);
            continue;
        }
        const bool filtered = run.filter != ktFrameRun::kAll;
        const bool want_translucent = run.filter == ktFrameRun::kTranslucentOnly;
        // Chunks lie apart in the pool: while one is walked, the next one
        // (of this run, else of the next) is fetched a line per quad.
        const ktQuadChunk* after = r + 1 < run_count ? runs[r + 1].chain : nullptr;
        if(after) __builtin_prefetch(after);
        for(const ktQuadChunk* c = run.chain; c; c = c->next)
        {
            const char* ahead = reinterpret_cast<const char*>(c->next ? c->next : after);
            for(uint32_t i = 0; i < c->count; ++i)
            {
                if(ahead) __builtin_prefetch(ahead + 100 * i);
                const ktStoredQuad& q = c->quads[i];
                // With a filter, a quad is skipped unless its translucent flag matches the wanted
                // side: kOpaqueOnly keeps quads without kQuadTranslucent, and kTranslucentOnly
                // keeps those with it.
                if(filtered && ((key_flags(q.key) & kQuadTranslucent) != 0) != want_translucent) continue;
                // The goto leaves the chunk and run loops together, so finish still runs.
                if(!admit(q.key)) goto done;
                stage(q, run.z, pool, sink);
            }
        }
    }
done:
    finish(sink);
}
