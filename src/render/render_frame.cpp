#include "render/render_frame.h"

#include "render/render_scene.h"
#include "render/screen_size.h"

#include <atomic>

ktRenderFrame* kt_render_frame = nullptr;

namespace {

// Collection rounds are unique across frames, so a scene's mark never
// matches the round of another frame object.
uint64_t next_round()
{
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

} // namespace

ktRenderFrame::ktRenderFrame(uint32_t chunk_count) : pool_(chunk_count)
{
    if(!kt_render_frame) kt_render_frame = this;
}

ktRenderFrame::~ktRenderFrame()
{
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
    list_.clear();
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
        markers_[marker_count_++] = {list_.tail, scene->viewport()};
        scene->collect(list_, i);
        if(scene->glass_used()) glass_used_ = true;
    }
    markers_[marker_count_++] = {list_.tail, ktViewport{}};
}

void ktRenderFrame::append_final_copy(uint16_t main_texture, const ktScreenSize& screen)
{
    ktQuad& q = final_copy_;
    q = ktQuad{};
    q.key = make_state_key(main_texture, kCodeDiffuse, 0, 0x00FFFFFF);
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
    list_.append(&q);
}

void ktRenderFrame::build_batches(ktVertexSink& sink) { builder_.build(list_.head, markers_, marker_count_, sink); }

void ktRenderFrame::release_quads()
{
    pool_.refill();
    for(uint32_t i = 0; i < slot_count_; ++i)
        if(slots_[i]) slots_[i]->clear_frame();
    list_.clear();
}
