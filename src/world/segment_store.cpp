/*
 * Keeps the scene's live segments in step with the camera foci. stream() gives each focus a page
 * of slots around it, makes slots for cells not yet live, builds every new slot from the level
 * store before activating any, and queues slots that no window covers; unload_queued() later
 * writes those back and destroys them. maintain() moves strayed entities and props between live
 * slots. A fingerprint and the data's changed flag are recorded whenever a slot is built or
 * written back, so writing back skips untouched slots. slots_ owns every slot; pages_,
 * live_order_, unload_ and pinned_ hold raw pointers into it.
 */
#include "world/segment_store.h"

#include "core/log.h"
#include "world/entity.h"
#include "world/scene.h"
#include "world/scene_prop.h"

#include <algorithm>

namespace {

// FNV-1a over the stored fields of the slot's props and the uids of its
// persistent entities; sets `persistent` when there is one.
uint64_t contents_fingerprint(const ktSceneSegment& slot, bool& persistent)
{
    // The standard 64-bit FNV offset basis; each byte is xored in and then multiplied by the FNV
    // prime below.
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for(size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    for(const ktSceneProp* p : slot.props())
    {
        if(!p) continue;
        // Fields are hashed in a fixed order. Floats are hashed by their bytes, so 0.0f and -0.0f
        // give different fingerprints.
        const uint32_t words[] = {p->uid,     p->prop_set,    p->prop_group, p->prop_index,
                                  p->palette, p->layer_group, p->layer_sub};
        const float floats[] = {p->x, p->y, p->rotation, p->scale_x, p->scale_y};
        mix(words, sizeof words);
        mix(floats, sizeof floats);
    }
    // Only entities flagged stream_persist add to the hash, and only their uid does, so their
    // other state never changes the fingerprint.
    persistent = false;
    for(const ktEntity* e : slot.entities())
        if(e && e->stream_persist)
        {
            persistent = true;
            mix(&e->uid, sizeof e->uid);
        }
    return h;
}

// Marks the slot's present contents as the stored state: write_back compares later fingerprints
// against this one. The persistent result is not needed here.
void remember_stored(ktSceneSegment& slot)
{
    bool persistent = false;
    slot.stored_fingerprint = contents_fingerprint(slot, persistent);
    slot.stored_known = true;
    // With changed[0] cleared, write_back sees no tile change until the next edit sets it again.
    slot.shared_data()->changed[0] = 0;
}

} // namespace

ktSegmentStore::ktSegmentStore(ktScene* scene, uint32_t layer_count) : scene_(scene), layer_count_(layer_count) {}

// clear() destroys every slot without writing back, so unsaved edits are lost unless
// write_back_all ran first.
ktSegmentStore::~ktSegmentStore() { clear(); }

void ktSegmentStore::set_stream_sizes(uint32_t stream, uint32_t step)
{
    // For example, a stream size of 0 becomes 1 and 1000 becomes 256. Only a change of stream size
    // forces the pages to be rebuilt; the step size alone does not.
    stream = std::clamp<uint32_t>(stream, 1, kMaxWindowSize);
    step = std::clamp<uint32_t>(step, 1, kMaxWindowSize);
    if(stream != stream_size_) sizes_changed_ = true;
    stream_size_ = stream;
    step_size_ = step;
}

// Linear scans. find() calls this only when the pages miss and one of these lists is non-empty.
ktSceneSegment* ktSegmentStore::find_extra(int32_t sx, int32_t sy) const
{
    for(ktSceneSegment* s : unload_)
        if(s->x() == sx && s->y() == sy) return s;
    for(ktSceneSegment* s : pinned_)
        if(s->x() == sx && s->y() == sy) return s;
    return nullptr;
}

// The slot is registered but still empty: callers must build() and then activate() it. Callers
// only reach this after a failed lookup of the same key.
ktSceneSegment* ktSegmentStore::make_slot(int32_t sx, int32_t sy)
{
    auto slot = std::make_unique<ktSceneSegment>(this, sx, sy, layer_count_);
    ktSceneSegment* raw = slot.get();
    slots_.emplace(key(sx, sy), std::move(slot));
    live_order_.push_back(raw);
    return raw;
}

void ktSegmentStore::build(ktSceneSegment& slot)
{
    // The region is created on demand, so building a slot outside any stored region still works
    // and gives an empty slot.
    ktLevelRegion& region = level_store_.get_or_create(kt_segment_to_region(slot.x()), kt_segment_to_region(slot.y()));
    const auto index = static_cast<size_t>(kt_region_block_index(slot.x(), slot.y()));
    // The base block is read first and the current block over it, so edits in the current layer
    // win.
    if(region.base[index]) kt_read_segment_block(*scene_, slot, *region.base[index]);
    if(region.current && region.current->blocks[index])
        kt_read_segment_block(*scene_, slot, *region.current->blocks[index]);
    // Reading may have made the data private; either way it is unchanged.
    ktImmutableSceneSegment* data = slot.shared_data();
    // Only privately held data has its change flags cleared and its fingerprint recorded; shared
    // data is left as it is.
    if(data->ref_count() == 1) data->changed[0] = data->changed[1] = 0;
    if(data->ref_count() == 1) remember_stored(slot);
}

void ktSegmentStore::activate(ktSceneSegment& slot)
{
    // Entities stored in the segment become pending placement.
    std::vector<ktEntity*> entities;
    // The entities are swapped out so the slot's list is empty before the scene places them again.
    entities.swap(slot.entities());
    for(ktEntity* e : entities)
    {
        if(!e) continue;
        // The back-pointer is cleared only when it still names this slot.
        if(e->segment == &slot) e->segment = nullptr;
        scene_->add_entity_streaming(e, e->stream_persist != 0);
        // Each entity taken from the list is released once, after the scene has it.
        e->release();
    }

    // Solid tiles without a sprite on the collision layer are removed; the
    // filth of the others is announced.
    const uint32_t layer = scene_->get_default_collision_layer();
    // The tile pass is skipped when the default collision layer is out of range or this segment
    // has no cells on it.
    if(layer >= layer_count_ || !slot.data().layer(layer)) return;
    for(int32_t ly = 0; ly < kSegmentTiles; ++ly)
        for(int32_t lx = 0; lx < kSegmentTiles; ++lx)
        {
            // For example, with slot.x() = -1 and lx = 0, tx is -kSegmentTiles.
            const int32_t tx = kSegmentTiles * slot.x() + lx, ty = kSegmentTiles * slot.y() + ly;
            // Re-read every time: a write may have replaced the data.
            const ktTileCell c = slot.data().cell(layer, static_cast<uint32_t>(lx + kSegmentTiles * ly));
            if(c.solid() && c.sprite_tile() == 0) scene_->write_cell(tx, ty, layer, ktTileCell::empty(), true);
            // Runs for every cell of the layer, solid or not.
            scene_->filth_on_activate(slot, tx, ty);
        }
}

void ktSegmentStore::stream(const std::vector<ktSegmentCoord>& foci)
{
    // Nothing is redone when sizes, foci and page count match. A non-empty pinned_ forces the
    // pass, so slots made by load_segment are dropped from pinned_ and queued if no window covers
    // them.
    if(!sizes_changed_ && pinned_.empty() && foci == foci_ && pages_.size() == foci.size()) return;
    foci_ = foci;
    sizes_changed_ = false;
    // page_index() uses page_size_ from here on, so every page is indexed with the size it was
    // built with.
    page_size_ = stream_size_;
    const size_t page_cells = static_cast<size_t>(page_size_) * page_size_;

    // use_count counts the windows covering a slot; it is rebuilt from zero on each pass.
    for(ktSceneSegment* s : live_order_) s->use_count = 0;
    std::vector<Page> pages(foci.size());
    std::vector<ktSceneSegment*> created;
    for(size_t f = 0; f < foci.size(); ++f)
    {
        pages[f].slots.assign(page_cells, nullptr);
        // For example, a focus of 10 with size 32 gives the window -5..26, which is 32 segments.
        const int32_t x0 = window_first(foci[f].x, page_size_), x1 = window_last(foci[f].x, page_size_);
        const int32_t y0 = window_first(foci[f].y, page_size_), y1 = window_last(foci[f].y, page_size_);
        for(int32_t sy = y0; sy <= y1; ++sy)
            for(int32_t sx = x0; sx <= x1; ++sx)
            {
                auto it = slots_.find(key(sx, sy));
                ktSceneSegment* slot = it != slots_.end() ? it->second.get() : nullptr;
                if(!slot)
                {
                    slot = make_slot(sx, sy);
                    created.push_back(slot);
                }
                // Within one window each axis runs over w consecutive values, so (x mod w, y mod
                // w) is distinct for each cell. With w = 32 the coordinate -1 maps to index 31.
                pages[f].slots[page_index(sx, sy)] = slot;
                // Overlapping windows count a shared slot once per window.
                ++slot->use_count;
            }
    }
    pages_ = std::move(pages);
    // Pinned slots are now either covered by a page or queued below.
    pinned_.clear();

    for(ktSceneSegment* s : live_order_)
    {
        // A slot is queued once, however many passes leave it uncovered.
        if(s->use_count == 0 && !s->unload_queued)
        {
            s->unload_queued = true;
            unload_.push_back(s);
        }
        else if(s->use_count > 0 && s->unload_queued)
        {
            s->unload_queued = false;
            unload_.erase(std::find(unload_.begin(), unload_.end(), s));
        }
    }

    // Every new slot is built before any is activated, so activation's
    // edge work sees its neighbours' stored tiles.
    for(ktSceneSegment* s : created) build(*s);
    for(ktSceneSegment* s : created) activate(*s);
}

void ktSegmentStore::maintain()
{
    // Overlapping windows list the same slot in several pages; the stamp makes each slot
    // maintained only once per call. Queued and pinned slots are not maintained.
    const uint32_t stamp = next_visit_stamp();
    for(const Page& page : pages_)
        for(ktSceneSegment* slot : page.slots)
        {
            if(!slot || slot->visit_stamp == stamp) continue;
            slot->visit_stamp = stamp;
            maintain_slot(*slot);
        }
}

void ktSegmentStore::maintain_slot(ktSceneSegment& slot)
{
    // The box is the segment grown by 16 px on each side (left - 16 to left + size + 16), so
    // objects just past the border stay where they are.
    const float left = static_cast<float>(kSegmentPixels) * static_cast<float>(slot.x()) - 16.0f;
    const float top = static_cast<float>(kSegmentPixels) * static_cast<float>(slot.y()) - 16.0f;
    const float right = left + static_cast<float>(kSegmentPixels) + 32.0f;
    const float bottom = top + static_cast<float>(kSegmentPixels) + 32.0f;
    auto outside = [&](float x, float y) { return x < left || x > right || y < top || y > bottom; };

    // The lists are copied because place_entity, take_entity, unfile_prop and file_prop change
    // them while they are being walked.
    const std::vector<ktEntity*> entities = slot.entities();
    for(ktEntity* e : entities)
    {
        // Only placed entities are moved.
        if(!e || e->state != kt_entity_placed) continue;
        const float x = e->x(), y = e->y();
        if(!outside(x, y)) continue;
        ktSceneSegment* target = find(kt_pixel_to_segment(x), kt_pixel_to_segment(y));
        // An object whose new segment is not live stays in this slot.
        if(!target || target == &slot) continue;
        target->place_entity(e);
        slot.take_entity(e);
    }

    const std::vector<ktSceneProp*> props = slot.props();
    for(ktSceneProp* p : props)
    {
        if(!p || !outside(p->x, p->y)) continue;
        ktSceneSegment* target = find(kt_pixel_to_segment(p->x), kt_pixel_to_segment(p->y));
        if(!target || target == &slot) continue;
        // The extra reference keeps the prop alive while it is unfiled from one slot and filed
        // into the other.
        p->add_ref();
        slot.unfile_prop(p);
        target->file_prop(p);
        p->release();
    }

    if(!slot.filth_maps().empty()) scene_->filth_flush(slot);
}

void ktSegmentStore::write_back(ktSceneSegment& slot)
{
    // Untouched since built or last written back: the stored block stands.
    bool persistent = false;
    const uint64_t fingerprint = contents_fingerprint(slot, persistent);
    // The write is skipped only when nothing differs from the state recorded at build or the last
    // write back. A slot holding a persistent entity is always written.
    if(slot.stored_known && !persistent && slot.data().changed[0] == 0 && fingerprint == slot.stored_fingerprint)
        return;
    ktLevelRegion& region = level_store_.get_or_create(kt_segment_to_region(slot.x()), kt_segment_to_region(slot.y()));
    const auto index = static_cast<size_t>(kt_region_block_index(slot.x(), slot.y()));
    // The slot is serialised against its base block.
    ktBlockBytes block = kt_write_segment_block(*scene_, slot, region.base[index]);
    const ktBlockBytes& stored = region.newest_block(static_cast<int32_t>(index));
    // The blocks count as equal when both are null, when they are the same pointer, or when their
    // bytes are equal; the current layer is then left untouched.
    const bool same = block == stored || (block && stored && *block == *stored);
    if(!same)
    {
        // The current layer is made only when a block actually differs.
        if(!region.current) region.current = std::make_unique<ktCurrentRegion>();
        region.current->blocks[index] = std::move(block);
        region.current->changed = true;
    }
    // The slot's state is recorded even when the block matched, so the next call can skip the slot
    // early.
    remember_stored(slot);
}

void ktSegmentStore::write_back_all()
{
    // Live slots are written first; backdrops follow under the same skip rule.
    for(ktSceneSegment* slot : live_order_) write_back(*slot);
    for(auto& [coord, region] : level_store_.regions())
    {
        if(!region->backdrop) continue;
        // Backdrop slots untouched since built or written back are skipped
        // as live segments are, so the cost follows the changes.
        ktSceneSegment& slot = *region->backdrop;
        bool persistent = false;
        const uint64_t fingerprint = contents_fingerprint(slot, persistent);
        if(slot.stored_known && !persistent && slot.data().changed[0] == 0 && fingerprint == slot.stored_fingerprint)
            continue;
        remember_stored(slot);
        ktBlockBytes block = kt_write_segment_block(*scene_, *region->backdrop, region->base_backdrop);
        // The newest stored backdrop is the current one if it exists, otherwise the base one.
        const ktBlockBytes& stored =
            region->current && region->current->backdrop ? region->current->backdrop : region->base_backdrop;
        if(block == stored || (block && stored && *block == *stored)) continue;
        if(!region->current) region->current = std::make_unique<ktCurrentRegion>();
        region->current->backdrop = std::move(block);
        region->current->changed = true;
    }
}

void ktSegmentStore::destroy(ktSceneSegment* slot, bool write)
{
    // Ambient filth emitters die with the slot, written back or not.
    scene_->filth_on_unload(*slot);
    if(write)
    {
        // With a write, filth maps are emptied before write_back serialises the slot.
        slot->filth_maps().clear();
        write_back(*slot);
    }
    for(Page& page : pages_)
    {
        // Only the entry at this slot's residue can hold it, and it is cleared only when it still
        // does.
        ktSceneSegment*& entry = page.slots[page_index(slot->x(), slot->y())];
        if(entry == slot) entry = nullptr;
    }
    for(ktEntity* e : slot->entities())
        if(e && e->segment == slot) scene_->drop_unloaded_entity(e);
    slot->release_contents();
    live_order_.erase(std::find(live_order_.begin(), live_order_.end(), slot));
    // The key is computed from x() and y() before erase runs; after the erase the pointer dangles.
    slots_.erase(key(slot->x(), slot->y())); // destroys the slot
}

void ktSegmentStore::unload_queued()
{
    std::vector<ktSceneSegment*> list;
    // The queue is swapped out first, so destroy() never walks a list that is being changed, and
    // the flags are reset to match.
    list.swap(unload_);
    for(ktSceneSegment* slot : list)
    {
        slot->unload_queued = false;
        destroy(slot, true);
    }
}

void ktSegmentStore::clear()
{
    unload_.clear();
    pinned_.clear();
    // A copy is iterated because destroy() erases from live_order_.
    const std::vector<ktSceneSegment*> all = live_order_;
    for(ktSceneSegment* slot : all) destroy(slot, false);
    pages_.clear();
    foci_.clear();
}

size_t ktSegmentStore::tile_bytes() const
{
    size_t total = 0;
    for(const ktSceneSegment* s : live_order_) total += s->data().tile_bytes();
    return total;
}

ktSceneSegment* ktSegmentStore::load_segment(int32_t sx, int32_t sy)
{
    // An already live slot is returned, including a queued or pinned one.
    if(ktSceneSegment* s = find(sx, sy)) return s;
    ktSceneSegment* slot = make_slot(sx, sy);
    // pinned_ keeps the slot findable while it sits outside every page.
    pinned_.push_back(slot);
    build(*slot);
    activate(*slot);
    return slot;
}

ktSceneSegment* ktSegmentStore::backdrop_slot(int32_t rx, int32_t ry)
{
    ktLevelRegion* region = level_store_.find(rx, ry);
    if(!region) return nullptr;
    // A region's backdrop slot is made lazily, only for a region that exists; missing regions give
    // null.
    if(!region->backdrop) region->backdrop = std::make_unique<ktSceneSegment>(this, rx, ry, 1, 2);
    return region->backdrop.get();
}

void ktSegmentStore::build_backdrop(ktLevelRegion& region)
{
    if(!region.backdrop) region.backdrop = std::make_unique<ktSceneSegment>(this, region.x, region.y, 1, 2);
    // The same layering as build(): base block first, then current.
    if(region.base_backdrop) kt_read_segment_block(*scene_, *region.backdrop, *region.base_backdrop);
    if(region.current && region.current->backdrop)
        kt_read_segment_block(*scene_, *region.backdrop, *region.current->backdrop);
    // The state is recorded only for privately held data, as in build().
    if(region.backdrop->shared_data()->ref_count() == 1) remember_stored(*region.backdrop);
}
