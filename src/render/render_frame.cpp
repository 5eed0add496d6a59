/*
 * Gathers up to 32 render scenes into one frame. collect_scenes turns each occupied slot into a
 * viewport marker followed by that scene's chain runs and ends with one more marker.
 * append_final_copy adds one quad that copies the main target to the window, build_batches hands
 * the runs to the batch builder, and release_quads refills the pool and empties the scenes in use.
 * The runs point into chains in the pool, so they hold only between collection and release.
 */
#include "render/render_frame.h"

#include "render/render_scene.h"
#include "render/screen_size.h"

#include <atomic>

// Set by the first constructed frame and cleared by its destructor; scenes reach the pool through
// it.
ktRenderFrame* kt_render_frame = nullptr;

namespace {

// Collection rounds are unique across frames, so a scene's mark never
// matches the round of another frame object.
uint64_t next_round()
{
    static std::atomic<uint64_t> counter{0};
    // The counter is shared by all frames and atomic, so rounds stay distinct even when frames
    // collect concurrently.
    return ++counter;
}

} // namespace

ktRenderFrame::ktRenderFrame(uint32_t chunk_count) : pool_(chunk_count)
{
    // Markers, a run per cell and pass of the usual scenes: no growth while
    // frames are built.
    runs_.reserve(4096);
    if(!kt_render_frame) kt_render_frame = this;
}

ktRenderFrame::~ktRenderFrame()
{
    // Every slot is visited, not only those below the count, so no scene keeps chains from this
    // frame's pool.
    for(ktRenderScene*& s : slots_)
        if(s) s->clear_frame();
    if(kt_render_frame == this) kt_render_frame = nullptr;
}

bool ktRenderFrame::add_scene(ktRenderScene* scene)
{
    if(!scene || slot_count_ >= kSlotCount) return false;
    scene->set_slot(slot_count_);
    slots_[slot_count_++] = scene;
    return true;
}

void ktRenderFrame::swap_in(ktRenderScene* scene)
{
    if(!scene) return;
    const uint32_t slot = scene->slot();
    if(slot >= kSlotCount) return;
    // Slots between the old count and this one are left empty.
    for(uint32_t i = slot_count_; i < slot; ++i) slots_[i] = nullptr;
    if(slot >= slot_count_) slot_count_ = slot + 1;
    slots_[slot] = scene;
}

void ktRenderFrame::forget(ktRenderScene* scene)
{
    for(ktRenderScene*& s : slots_)
        if(s == scene) s = nullptr;
}

void ktRenderFrame::clear_draw_list()
{
    runs_.clear();
    marker_count_ = 0;
    glass_used_ = false;
}

void ktRenderFrame::collect_scenes()
{
    round_ = next_round();
    for(uint32_t i = 0; i < slot_count_; ++i)
    {
        ktRenderScene* scene = slots_[i];
        if(!scene) continue;
        // A scene registered twice is drawn once, at its first slot: its
        // quads can sit in the list only once.
        if(!scene->mark_collected(round_)) continue;
        add_marker(scene->viewport());
        scene->collect(runs_, i);
        if(scene->glass_used()) glass_used_ = true;
    }
    // The closing marker ends the last scene's runs, so a final copy that follows is drawn with a
    // default viewport.
    add_marker(ktViewport{});
}

void ktRenderFrame::add_marker(const ktViewport& viewport)
{
    ktFrameRun run;
    run.kind = ktFrameRun::kMarker;
    run.viewport = viewport;
    runs_.push_back(run);
    ++marker_count_;
}

void ktRenderFrame::append_final_copy(uint16_t main_texture, const ktScreenSize& screen)
{
    ktQuad& q = final_copy_;
    q = ktQuad{};
    q.key = make_state_key(main_texture, kCodeDiffuse, 0, 0x00FFFFFF);
    // f and h are the fractions of the window that the render target covers: a 1280 by 720 target
    // in a 1920 by 1080 window gives 0.667 each. Texture coordinates are in texels, with v = rh at
    // the bottom corners to flip the image.
    const float f = float(screen.render_width) / float(screen.window_width);
    const float h = float(screen.render_height) / float(screen.window_height);
    const float rw = float(screen.render_width);
    const float rh = float(screen.render_height);
    const float xs[4] = {-f, f, f, -f};
    const float ys[4] = {-h, -h, h, h};
    const float us[4] = {0.0f, rw, rw, 0.0f};
    const float vs[4] = {rh, rh, 0.0f, 0.0f};
    for(int i = 0; i < 4; ++i)
    {
        q.position[i] = {xs[i], ys[i], 0.0f, 1.0f};
        q.uv[i] = {us[i], vs[i], 0.0f, 0.0f};
        q.colour[i] = {1.0f, 1.0f, 1.0f, 1.0f};
    }
    ktFrameRun run;
    run.kind = ktFrameRun::kSingle;
    run.single = &q;
    runs_.push_back(run);
}

void ktRenderFrame::build_batches(ktVertexSink& sink) { builder_.build(runs_.data(), runs_.size(), pool_, sink); }

const ktDrawList& ktRenderFrame::draw_list() const
{
    listed_.clear();
    for(const ktFrameRun& run : runs_)
    {
        if(run.kind == ktFrameRun::kSingle)
        {
            listed_.push_back(*run.single);
            continue;
        }
        if(run.kind != ktFrameRun::kChain) continue;
        for(const ktQuadChunk* c = run.chain; c; c = c->next)
            for(uint32_t i = 0; i < c->count; ++i)
            {
                const ktStoredQuad& q = c->quads[i];
                const bool translucent = (key_flags(q.key) & kQuadTranslucent) != 0;
                if(run.filter != ktFrameRun::kAll && translucent != (run.filter == ktFrameRun::kTranslucentOnly))
                    continue;
                listed_.emplace_back();
                load_quad(listed_.back(), q, pool_, run.z);
            }
    }
    list_.clear();
    // Pointers are taken only once listed_ is complete, since growing it could move quads already
    // listed; the list is rebuilt on every call.
    for(ktQuad& q : listed_) list_.append(&q);
    return list_;
}

void ktRenderFrame::release_quads()
{
    pool_.refill();
    for(uint32_t i = 0; i < slot_count_; ++i)
        if(slots_[i]) slots_[i]->clear_frame();
    runs_.clear();
    listed_.clear();
    list_.clear();
}
