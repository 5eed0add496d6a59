#pragma once
// ktSegmentStore: the live segments of a scene, streamed around the cameras.
//
// Segments come into range when a stream window (w x w segments around a
// focus, one focus per camera) reaches them: a slot is made, built from the
// level store's stored block and activated. Segments that leave every window
// are queued and, in process_pending, written back into the level store and
// destroyed. Lookup is one page of w x w slot pointers per focus, indexed by
// (x mod w, y mod w), plus a coordinate compare; slots queued for unloading
// stay findable until they are gone.

#include "world/scene_segment.h"
#include "world/segment_blocks.h"
#include "world/world_units.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class ktScene;

struct ktSegmentCoord {
    int32_t x;
    int32_t y;
    bool operator==(const ktSegmentCoord& o) const { return x == o.x && y == o.y; }
};

class ktSegmentStore {
public:
    static constexpr uint32_t kDefaultStreamSize = 32;
    static constexpr uint32_t kDefaultStepSize = 8;
    // Windows are w x w slot pointers per focus; sizes are kept to this.
    static constexpr uint32_t kMaxWindowSize = 256;

    ktSegmentStore(ktScene* scene, uint32_t layer_count);
    ~ktSegmentStore();
    ktSegmentStore(const ktSegmentStore&) = delete;
    ktSegmentStore& operator=(const ktSegmentStore&) = delete;

    ktScene* scene() const { return scene_; }
    uint32_t layer_count() const { return layer_count_; }

    // --- Lookup (hot path, never allocates) -------------------------------
    ktSceneSegment* find(int32_t sx, int32_t sy) const
    {
        for(const Page& page : pages_)
        {
            ktSceneSegment* s = page.slots[page_index(sx, sy)];
            if(s && s->x() == sx && s->y() == sy) return s;
        }
        if(!unload_.empty() || !pinned_.empty()) return find_extra(sx, sy);
        return nullptr;
    }
    // The segment holding tile (tx, ty).
    ktSceneSegment* find_tile_segment(int32_t tx, int32_t ty) const
    {
        return find(kt_tile_to_segment(tx), kt_tile_to_segment(ty));
    }

    // --- Streaming ----------------------------------------------------------
    uint32_t stream_size() const { return stream_size_; }
    uint32_t step_size() const { return step_size_; }
    // Zero sizes are taken as 1, sizes above kMaxWindowSize as that; the
    // pages are rebuilt with the new size by the next update.
    void set_stream_sizes(uint32_t stream, uint32_t step);

    const std::vector<ktSegmentCoord>& foci() const { return foci_; }
    // Streams the windows around the given foci: makes, builds and activates
    // slots that came into range and queues those that left every window.
    void stream(const std::vector<ktSegmentCoord>& foci);
    // Moves strayed entities and props of every live segment in the windows
    // to the segment now containing them; flushes filth changes.
    void maintain();
    // Unloads the queued slots: writes them back and destroys them.
    void unload_queued();

    // Window [first, last] of a size around a focus coordinate.
    static int32_t window_first(int32_t f, uint32_t size) { return f - static_cast<int32_t>(size / 2) + 1; }
    static int32_t window_last(int32_t f, uint32_t size) { return f + static_cast<int32_t>(size / 2); }

    // --- Slots ----------------------------------------------------------------
    // Every live slot, in the order they were made (queued ones included).
    const std::vector<ktSceneSegment*>& live() const { return live_order_; }
    size_t live_count() const { return live_order_.size(); }
    const std::vector<ktSceneSegment*>& unload_list() const { return unload_; }
    // Tile memory of every live slot, in bytes.
    size_t tile_bytes() const;

    // A fresh stamp for a walk that must visit each slot once.
    uint32_t next_visit_stamp() { return ++visit_stamp_; }

    // Makes a slot for (sx, sy) outside streaming (tests, editor tools): the
    // slot is built from the level store and activated, and stays live until
    // the next stream() that does not cover it. Returns the existing slot
    // when already live.
    ktSceneSegment* load_segment(int32_t sx, int32_t sy);

    // Writes a slot back into the level store's current layer; nothing
    // changes when the block equals the stored one.
    void write_back(ktSceneSegment& slot);
    // Writes every live slot back (saving, checkpoints).
    void write_back_all();
    // Destroys every slot without writing back (new level, checkpoint load);
    // their entities are released as on unloading.
    void clear();

    // --- Level store and counters ---------------------------------------------
    ktLevelStore& level_store() { return level_store_; }
    const ktLevelStore& level_store() const { return level_store_; }
    // The backdrop slot of a region of the level store, made on first use;
    // null when the region does not exist.
    ktSceneSegment* backdrop_slot(int32_t rx, int32_t ry);
    // Builds a region's backdrop slot from its backdrop block (the level
    // loader calls this for every region with one).
    void build_backdrop(ktLevelRegion& region);

    // Net changes since loading (filth code and tile writes adjust them).
    int32_t filth_total = 0;
    int32_t filth_block_total = 0;

private:
    struct Page {
        std::vector<ktSceneSegment*> slots;
    };
    static uint64_t key(int32_t sx, int32_t sy)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(sx)) << 32) | static_cast<uint32_t>(sy);
    }
    size_t page_index(int32_t sx, int32_t sy) const
    {
        const int32_t w = static_cast<int32_t>(page_size_);
        int32_t ix = sx % w;
        int32_t iy = sy % w;
        if(ix < 0) ix += w;
        if(iy < 0) iy += w;
        return static_cast<size_t>(ix) + static_cast<size_t>(iy) * page_size_;
    }
    // Slots outside the pages: queued for unloading or made by load_segment.
    ktSceneSegment* find_extra(int32_t sx, int32_t sy) const;
    ktSceneSegment* make_slot(int32_t sx, int32_t sy);
    void build(ktSceneSegment& slot);
    void activate(ktSceneSegment& slot);
    void destroy(ktSceneSegment* slot, bool write);
    void maintain_slot(ktSceneSegment& slot);

    ktScene* scene_;
    uint32_t layer_count_;
    uint32_t stream_size_ = kDefaultStreamSize;
    uint32_t step_size_ = kDefaultStepSize;
    uint32_t page_size_ = kDefaultStreamSize; // size the pages were built with
    bool sizes_changed_ = false;
    std::vector<Page> pages_;
    std::vector<ktSegmentCoord> foci_;
    uint32_t visit_stamp_ = 0;
    std::unordered_map<uint64_t, std::unique_ptr<ktSceneSegment>> slots_;
    std::vector<ktSceneSegment*> live_order_;
    std::vector<ktSceneSegment*> unload_;
    // Slots made by load_segment outside the stream windows.
    std::vector<ktSceneSegment*> pinned_;
    ktLevelStore level_store_;
};
