#pragma once
// Segment data and segment slots.
//
// ktImmutableSceneSegment holds the tiles and filth of one segment. It is
// shared by reference count between the live slot and anything that keeps a
// snapshot (write-backs, checkpoints); whoever writes first makes it private
// through ktSceneSegment::make_private(), so an unchanged segment is never
// copied.
//
// ktSceneSegment is the slot of one live segment in the segment store: its
// coordinates, use count, the entities placed in it, the props filed under
// it, the counts of its last stored block and its current data.

#include "core/ref_counted.h"
#include "world/tile_cell.h"
#include "world/tile_filth.h"
#include "world/tile_quad_cache.h"
#include "world/world_units.h"

#include <cstdint>
#include <memory>
#include <vector>

class ktEntity;
class ktSceneProp;
class ktSegmentStore;

class ktImmutableSceneSegment : public ktRefCounted {
public:
    // `size` tiles per side (16 for ordinary segments, 2 for a region's
    // backdrop slot). No layer array exists until the first write.
    ktImmutableSceneSegment(uint32_t layer_count, uint32_t size = kSegmentTiles);
    ~ktImmutableSceneSegment() override;

    // A private copy: tile and filth arrays copied, filth maps started empty.
    ktImmutableSceneSegment* clone() const;

    uint32_t layer_count() const { return layer_count_; }
    uint32_t size() const { return size_; }
    uint32_t cell_count() const { return size_ * size_; }

    // The cells of a layer (cell_count() of them, row-major) or null when the
    // layer was never written or lies beyond the layer count.
    const ktTileCell* layer(uint32_t l) const { return l < layer_count_ ? layers_[l].get() : nullptr; }
    // The same, creating the array (zeroed) when missing; null only for a
    // layer beyond the count. Only for data the caller made private.
    ktTileCell* layer_for_write(uint32_t l);
    // The empty cell when missing.
    ktTileCell cell(uint32_t l, uint32_t index) const;
    // Tile memory held by the layer arrays, in bytes.
    size_t tile_bytes() const;

    const ktFilthElement* filth() const { return filth_.get(); }
    ktFilthElement* filth_for_write(); // creates the array zeroed
    ktFilthElement filth_element(uint32_t index) const;

    // Format version of the block the data was built from.
    uint16_t version = 0;
    // Set to 1 by every tile or filth write and cleared when the data is
    // built from stored blocks. [0] belongs to write-back, [1] to
    // checkpoints.
    uint8_t changed[2] = {0, 0};
    // Recent filth changes and pending emitter refreshes (not copied).
    ktFilthMaps filth_maps;

    void mark_changed() { changed[0] = changed[1] = 1; }

private:
    uint32_t layer_count_;
    uint32_t size_;
    std::vector<std::unique_ptr<ktTileCell[]>> layers_;
    std::unique_ptr<ktFilthElement[]> filth_;
};

// Counts of a segment's last stored block (level file segment header).
struct ktSegmentCounts {
    uint16_t filth_count = 0;
    uint16_t enemy_weight = 0;
    uint16_t edge_count = 0;
    uint16_t filth_blocks = 0;
};

class ktSceneSegment {
public:
    ktSceneSegment(ktSegmentStore* store, int32_t sx, int32_t sy, uint32_t layer_count, uint32_t size = kSegmentTiles);
    // Releases the props, entities and data still held.
    ~ktSceneSegment();
    ktSceneSegment(const ktSceneSegment&) = delete;
    ktSceneSegment& operator=(const ktSceneSegment&) = delete;

    ktSegmentStore* store() const { return store_; }
    int32_t x() const { return x_; }
    int32_t y() const { return y_; }
    uint32_t size() const { return size_; }
    uint32_t layer_count() const { return layer_count_; }

    // --- Tiles and filth ---------------------------------------------------
    const ktImmutableSceneSegment& data() const { return *data_; }
    // The shared data for a snapshot; the caller adds its own reference.
    ktImmutableSceneSegment* shared_data() const { return data_; }
    // Copies the data first when anything else holds it.
    ktImmutableSceneSegment& make_private();
    // Takes over one reference to `data` and drops the old data.
    void replace_data(ktImmutableSceneSegment* data);
    // The filth bookkeeping of the current data; it is never shared, so it
    // can change without making the data private.
    ktFilthMaps& filth_maps() { return data_->filth_maps; }

    // --- Entities placed in the segment -------------------------------------
    const std::vector<ktEntity*>& entities() const { return entities_; }
    std::vector<ktEntity*>& entities() { return entities_; }
    // References e, records this slot in it and sets its state to placed.
    void place_entity(ktEntity* e);
    // Takes e out of the list (releasing the list's reference); clears its
    // segment. False when it was not here.
    bool take_entity(ktEntity* e);
    // Level reading: places e, first removing an entity with the same uid.
    void put_stored_entity(ktEntity* e);
    // Removal record: takes out the entity with this uid (state 0).
    void remove_stored_entity(uint32_t uid);

    // --- Props filed under the segment ----------------------------------------
    const std::vector<ktSceneProp*>& props() const { return props_; }
    std::vector<ktSceneProp*>& props() { return props_; }
    // References p and records this slot's coordinates in it.
    void file_prop(ktSceneProp* p);
    // Takes p out, releasing the reference; false when it was not here.
    bool unfile_prop(ktSceneProp* p);
    // Level reading: files p, replacing a prop with the same uid.
    void put_stored_prop(ktSceneProp* p);
    // Removal record: takes out the prop with this uid.
    void remove_stored_prop(uint32_t uid);

    // Counts of the last stored block.
    ktSegmentCounts counts;
    // Number of stream windows containing the slot.
    uint32_t use_count = 0;
    // Stamp of the last walk that visited the slot.
    uint32_t visit_stamp = 0;
    // Set while the slot is on the pending-unload list.
    bool unload_queued = false;
    // What the slot held when it was last built or written back (props and
    // persistent entities, as a fingerprint): a slot without tile or filth
    // writes since, without persistent entities and with the same
    // fingerprint has nothing new to write back.
    bool stored_known = false;
    uint64_t stored_fingerprint = 0;

    // Drops every entity (state 0, segment cleared) and prop reference.
    void release_contents();

    // The drawing's quad cache of a layer (grown on first use).
    ktTileLayerCache& draw_cache(uint32_t layer) const
    {
        if(layer >= draw_cache_.size()) draw_cache_.resize(layer + 1);
        return draw_cache_[layer];
    }

private:
    ktSegmentStore* store_;
    int32_t x_;
    int32_t y_;
    uint32_t layer_count_;
    uint32_t size_;
    ktImmutableSceneSegment* data_;
    std::vector<ktEntity*> entities_;
    std::vector<ktSceneProp*> props_;
    mutable std::vector<ktTileLayerCache> draw_cache_;
};
