/*
 * Implements copy-on-write segment data and the reference bookkeeping of a segment slot. Layer and
 * filth arrays are allocated lazily, zeroed on first write, and clone copies only the arrays that
 * exist. A slot holds one reference to its data and must call make_private before writing while a
 * snapshot still holds it. Entities and props enter the slot's lists with an added reference; each
 * removal path releases exactly one, and release_contents drops whatever remains when the slot is
 * destroyed.
 */
#include "world/scene_segment.h"

#include "world/entity.h"
#include "world/scene_prop.h"

#include <algorithm>
#include <cstring>

// --- ktImmutableSceneSegment --------------------------------------------------

ktImmutableSceneSegment::ktImmutableSceneSegment(uint32_t layer_count, uint32_t size)
    : layer_count_(layer_count), size_(size), layers_(layer_count)
{}

ktImmutableSceneSegment::~ktImmutableSceneSegment() = default;

ktImmutableSceneSegment* ktImmutableSceneSegment::clone() const
{
    // The copy keeps the version and both changed flags, and a layer never written in the source
    // stays unallocated in the copy, so both report the same tile_bytes.
    auto* copy = new ktImmutableSceneSegment(layer_count_, size_);
    copy->version = version;
    copy->changed[0] = changed[0];
    copy->changed[1] = changed[1];
    const uint32_t n = cell_count();
    for(uint32_t l = 0; l < layer_count_; ++l)
    {
        if(!layers_[l]) continue;
        copy->layers_[l].reset(new ktTileCell[n]);
        std::memcpy(copy->layers_[l].get(), layers_[l].get(), n * sizeof(ktTileCell));
    }
    if(filth_)
    {
        copy->filth_.reset(new ktFilthElement[n]);
        std::memcpy(copy->filth_.get(), filth_.get(), n * sizeof(ktFilthElement));
    }
    return copy;
}

ktTileCell* ktImmutableSceneSegment::layer_for_write(uint32_t l)
{
    if(l >= layer_count_) return nullptr;
    if(!layers_[l])
    {
        const uint32_t n = cell_count();
        layers_[l].reset(new ktTileCell[n]);
        std::memset(layers_[l].get(), 0, n * sizeof(ktTileCell));
    }
    return layers_[l].get();
}

// Out-of-range cases all give the empty cell: a layer beyond the count (layer() returns null), an
// unwritten layer, or an index of at least size*size, e.g. 256 for a 16-tile segment.
ktTileCell ktImmutableSceneSegment::cell(uint32_t l, uint32_t index) const
{
    const ktTileCell* cells = layer(l);
    if(!cells || index >= cell_count()) return ktTileCell::empty();
    return cells[index];
}

// Only allocated layers count: a 16-tile segment with three written layers holds 3 * 256 *
// sizeof(ktTileCell) bytes.
size_t ktImmutableSceneSegment::tile_bytes() const
{
    size_t total = 0;
    for(const auto& l : layers_)
        if(l) total += cell_count() * sizeof(ktTileCell);
    return total;
}

ktFilthElement* ktImmutableSceneSegment::filth_for_write()
{
    if(!filth_)
    {
        const uint32_t n = cell_count();
        filth_.reset(new ktFilthElement[n]);
        std::memset(filth_.get(), 0, n * sizeof(ktFilthElement));
    }
    return filth_.get();
}

ktFilthElement ktImmutableSceneSegment::filth_element(uint32_t index) const
{
    ktFilthElement e;
    if(filth_ && index < cell_count())
        e = filth_[index];
    else
        std::memset(e.bytes, 0, sizeof e.bytes);
    return e;
}

// --- ktSceneSegment ---------------------------------------------------------------

ktSceneSegment::ktSceneSegment(ktSegmentStore* store, int32_t sx, int32_t sy, uint32_t layer_count, uint32_t size)
    : store_(store), x_(sx), y_(sy), layer_count_(layer_count), size_(size),
      data_(new ktImmutableSceneSegment(layer_count, size))
{}

ktSceneSegment::~ktSceneSegment()
{
    release_contents();
    if(data_) data_->release();
}

ktImmutableSceneSegment& ktSceneSegment::make_private()
{
    // A count of 1 means only this slot holds the data, so it is written in place without copying.
    if(data_->ref_count() > 1)
    {
        ktImmutableSceneSegment* copy = data_->clone();
        // The filth bookkeeping belongs to the live slot, not to whoever
        // keeps the old data: it moves along instead of starting empty, so
        // no pending emitter refresh or throttled side is forgotten.
        copy->filth_maps = std::move(data_->filth_maps);
        data_->filth_maps.clear();
        data_->release();
        data_ = copy;
    }
    return *data_;
}

void ktSceneSegment::replace_data(ktImmutableSceneSegment* data)
{
    // A null argument is ignored, so data_ stays valid; the caller's reference is adopted without
    // add_ref.
    if(!data) return;
    if(data_) data_->release();
    data_ = data;
}

void ktSceneSegment::place_entity(ktEntity* e)
{
    if(!e) return;
    e->add_ref();
    entities_.push_back(e);
    e->segment = this;
    e->state = kt_entity_placed;
}

bool ktSceneSegment::take_entity(ktEntity* e)
{
    auto it = std::find(entities_.begin(), entities_.end(), e);
    if(it == entities_.end() || !e) return false;
    entities_.erase(it);
    // Unlike remove_stored_entity, the entity's state is left unchanged here.
    if(e->segment == this) e->segment = nullptr;
    e->release();
    return true;
}

void ktSceneSegment::put_stored_entity(ktEntity* e)
{
    if(!e) return;
    // Only a nonzero uid replaces an earlier entity, so several uid-0 entities can be placed side
    // by side.
    if(e->uid != 0) remove_stored_entity(e->uid);
    place_entity(e);
    e->stream_step = 1;
    e->stream_out = 1;
    e->stream_persist = 1;
    // Placed entities come back persistent and uninitialised, whatever state they carried before.
    e->initialised = 0;
}

void ktSceneSegment::remove_stored_entity(uint32_t uid)
{
    for(size_t i = 0; i < entities_.size(); ++i)
    {
        ktEntity* e = entities_[i];
        if(e && e->uid == uid)
        {
            entities_.erase(entities_.begin() + static_cast<std::ptrdiff_t>(i));
            if(e->segment == this)
            {
                e->segment = nullptr;
                e->state = kt_entity_free;
            }
            e->release();
            return;
        }
    }
}

void ktSceneSegment::file_prop(ktSceneProp* p)
{
    if(!p) return;
    // No duplicate check: filing the same prop twice adds two list entries and two references.
    p->add_ref();
    props_.push_back(p);
    p->filed_x = x_;
    p->filed_y = y_;
    p->filed = true;
}

bool ktSceneSegment::unfile_prop(ktSceneProp* p)
{
    auto it = std::find(props_.begin(), props_.end(), p);
    if(it == props_.end() || !p) return false;
    props_.erase(it);
    p->filed = false;
    p->release();
    return true;
}

void ktSceneSegment::put_stored_prop(ktSceneProp* p)
{
    if(!p) return;
    // Unlike put_stored_entity, the uid is matched even when it is 0.
    remove_stored_prop(p->uid);
    file_prop(p);
}

void ktSceneSegment::remove_stored_prop(uint32_t uid)
{
    // Only the first prop with the uid is removed.
    for(size_t i = 0; i < props_.size(); ++i)
    {
        ktSceneProp* p = props_[i];
        if(p && p->uid == uid)
        {
            props_.erase(props_.begin() + static_cast<std::ptrdiff_t>(i));
            p->filed = false;
            p->release();
            return;
        }
    }
}

void ktSceneSegment::release_contents()
{
    std::vector<ktEntity*> entities;
    // Swapping empties the member before any reference is released, so the slot no longer lists
    // these entities while they are being freed.
    entities.swap(entities_);
    for(ktEntity* e : entities)
    {
        if(!e) continue;
        // An entity another slot has taken since keeps its new place.
        if(e->segment == this)
        {
            e->segment = nullptr;
            e->state = kt_entity_free;
        }
        e->release();
    }
    std::vector<ktSceneProp*> props;
    props.swap(props_);
    for(ktSceneProp* p : props)
    {
        if(!p) continue;
        p->filed = false;
        p->release();
    }
}
