#pragma once
// The CPU side of a frame: the quad chunk pool, the 32 render-scene slots,
// the draw list with its viewport markers, the final copy quad and the batch
// builder. The renderer owns one and adds the GL work around it; tests use
// one on its own.

#include "render/batch_builder.h"
#include "render/quad.h"
#include "render/quad_pool.h"

#include <cstdint>
#include <vector>

struct ktScreenSize;
class ktRenderScene;

class ktRenderFrame {
public:
    static constexpr uint32_t kSlotCount = 32;

    // The first frame made becomes the process-wide one (kt_render_frame)
    // until it is destroyed.
    explicit ktRenderFrame(uint32_t chunk_count = kQuadChunkCount);
    ~ktRenderFrame();
    ktRenderFrame(const ktRenderFrame&) = delete;
    ktRenderFrame& operator=(const ktRenderFrame&) = delete;

    ktQuadChunkPool& pool() { return pool_; }

    // Texture ids the primitives put into their keys; the renderer sets them
    // once its textures are in the texture table.
    uint16_t noise_texture = 1;
    uint16_t half_target = 2;
    uint16_t main_target = 3;

    // --- Slots ------------------------------------------------------------
    // Appends the scene (its slot becomes the old count). False when all
    // slots are taken or the scene is null.
    bool add_scene(ktRenderScene* scene);
    // Count back to 0; the slots keep their scenes for swap_in.
    void reset_scenes() { slot_count_ = 0; }
    // Puts the scene into its own slot, growing the count over empty slots.
    void swap_in(ktRenderScene* scene);
    // A scene going away leaves every slot it held.
    void forget(ktRenderScene* scene);
    uint32_t slot_count() const { return slot_count_; }
    ktRenderScene* slot(uint32_t index) const { return index < kSlotCount ? slots_[index] : nullptr; }

    // --- Frame build ------------------------------------------------------
    void clear_draw_list();
    // A viewport marker per occupied slot, then the slot's quads; then the
    // final marker with the full viewport.
    void collect_scenes();
    // The copy of the main render target into the window's centred 16:9
    // rectangle, flipped vertically.
    void append_final_copy(uint16_t main_texture, const ktScreenSize& screen);
    void build_batches(ktVertexSink& sink);
    // After the build: the pool is free again; every occupied slot's scene
    // is emptied and its glass flag cleared.
    void release_quads();

    // The collected quads in draw order as whole quads with their depths
    // (made on request, for inspection; the build reads the runs).
    const ktDrawList& draw_list() const;
    const std::vector<ktFrameRun>& runs() const { return runs_; }
    uint32_t marker_count() const { return marker_count_; }
    const ktBatchBuilder& builder() const { return builder_; }
    bool glass_used() const { return glass_used_; }

private:
    void add_marker(const ktViewport& viewport);

    ktQuadChunkPool pool_;
    ktRenderScene* slots_[kSlotCount] = {};
    uint32_t slot_count_ = 0;
    std::vector<ktFrameRun> runs_;
    uint32_t marker_count_ = 0;
    mutable std::vector<ktQuad> listed_;
    mutable ktDrawList list_;
    ktQuad final_copy_;
    ktBatchBuilder builder_;
    bool glass_used_ = false;
    uint64_t round_ = 0;
};

// The process-wide frame (the renderer's), or nullptr.
extern ktRenderFrame* kt_render_frame;
