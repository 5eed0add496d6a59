#pragma once
// Cutting the frame's draw list into batches and streaming its vertices.
// This is the CPU half of the frame build; it knows nothing of GL: vertex
// blocks go to a sink (the renderer's GL buffers, or a test's arrays).

#include "render/quad.h"
#include "render/quad_pool.h"

#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr uint32_t kMaxBatches = 512;
inline constexpr uint32_t kStagingVertices = 2048;
inline constexpr uint32_t kVertexCapacity = 0x100000; // vertices per GPU stream

struct ktViewport {
    float x = 0.0f, y = 0.0f, w = 1.0f, h = 1.0f; // fractions of the target
    bool operator==(const ktViewport&) const = default;
};

// One indexed draw: `quad_count` quads with one state key and viewport.
struct ktBatch {
    uint32_t quad_count = 0;
    uint64_t key = 0;
    ktViewport viewport;
};

// Recorded before each render scene appends its quads (and once before the
// final copy): from the quad after `tail` on, the scene's viewport applies.
// A null tail means the start of the list.
struct ktViewportMarker {
    const ktQuad* tail = nullptr;
    ktViewport viewport;
};

// Receives staged vertices: `count` vertices of each stream (4 floats each)
// belonging at vertex index block x 2048.
class ktVertexSink {
public:
    virtual ~ktVertexSink() = default;
    virtual void write_block(uint32_t block, uint32_t count, const float* positions, const float* uvs,
                             const float* colours) = 0;
    // A sink whose streams can be written in place (mapped GPU buffers)
    // hands out block `block`'s memory instead: room for 2048 vertices per
    // stream. The builder then writes there and closes the block with the
    // count it wrote (possibly 0), and write_block is not called for it.
    // False: the builder stages the block and copies it with write_block.
    virtual bool open_block(uint32_t /*block*/, float* /*streams*/[3]) { return false; }
    virtual void close_block(uint32_t /*block*/, uint32_t /*count*/) {}
};

// One step of the frame's draw order as the render scenes collect it: a
// viewport marker, a cell's chain of stored quads (all of them, or only the
// opaque or only the translucent ones) at the cell's depth, or one full quad.
struct ktFrameRun {
    enum Kind : uint8_t {
        kMarker,
        kChain,
        kSingle
    };
    enum Filter : uint8_t {
        kAll,
        kOpaqueOnly,
        kTranslucentOnly
    };
    Kind kind = kMarker;
    Filter filter = kAll;
    float z = 0.0f;
    const ktQuadChunk* chain = nullptr;
    const ktQuad* single = nullptr;
    ktViewport viewport;
};

class ktBatchBuilder {
public:
    ktBatchBuilder();

    // Walks the draw list from `head`, cutting a new batch at every marker
    // and every change of state key; stops for good once 512 batches are
    // stored. Vertices are staged in blocks of 2048 and handed to the sink.
    void build(const ktQuad* head, const ktViewportMarker* markers, size_t marker_count, ktVertexSink& sink);
    // The same over the runs of a collected frame: a marker makes its
    // viewport current and cuts a batch before the next quad.
    void build(const ktFrameRun* runs, size_t run_count, const ktQuadChunkPool& pool, ktVertexSink& sink);

    const ktBatch* batches() const { return batches_.get(); }
    uint32_t batch_count() const { return batch_count_; }
    uint32_t triangle_count() const { return triangle_count_; }
    float overdraw() const { return overdraw_; }
    // Quads that made it into batches.
    uint32_t quad_count() const { return quad_count_; }

private:
    void begin();
    // Counts a quad of `key` into the current batch, cutting a new one when
    // needed; false when the walk stops here (batch or vertex limit).
    bool admit(uint64_t key);
    void stage(const ktQuad& quad, ktVertexSink& sink);
    void stage(const ktStoredQuad& quad, float z, const ktQuadChunkPool& pool, ktVertexSink& sink);
    void finish(ktVertexSink& sink);
    void flush(ktVertexSink& sink);
    // Points the block's vertices at the sink's memory when it offers it,
    // else at the staging arrays.
    void open_block(ktVertexSink& sink);

    std::unique_ptr<ktBatch[]> batches_;
    uint32_t batch_count_ = 0;
    std::unique_ptr<float[]> positions_, uvs_, colours_; // 2048 x 4 floats each
    // Where the current block's vertices go, per stream; direct_ while that
    // is the sink's own memory.
    float* out_[3] = {};
    bool direct_ = false;
    uint32_t staged_ = 0;
    uint32_t block_ = 0;
    uint32_t triangle_count_ = 0;
    uint32_t quad_count_ = 0;
    float overdraw_ = 0.0f;
    // Walk state.
    ktViewport viewport_;
    ktBatch current_;
    bool open_ = false;
    bool marked_ = false;
};

// Screen area a quad covers, in units of the full viewport, scaled by the
// viewport's width and height: one full-screen quad in a full viewport is 1.
float quad_overdraw(const ktQuad& quad, const ktViewport& viewport);
