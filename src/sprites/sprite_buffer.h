#pragma once
// A sprite buffer: a GL texture cut into 102 x 102 slots that cache the
// pages of recently drawn sprites. Quads are resolved into slots as they are
// queued (a miss inflates the page into the least recently used slot), the
// ages advance once per frame and pending slots are uploaded during the
// frame build.

#include "render/texture.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ktQuad;
struct ktStoredQuad;
class ktSpriteSet;

struct ktSpriteSlot {
    uint8_t column = 0, row = 0;
    // -1 free, 0 loaded and waiting for upload, 1 used since the last frame
    // update, 2 or more not used since.
    int32_t age = -1;
    int32_t set_id = -1;
    int32_t page = -1;
    uint32_t virtual_column = 0, virtual_row = 0;
    std::vector<uint8_t> image; // kPageBytes of RGBA once used
};

class ktSpriteBuffer {
public:
    static constexpr uint32_t kSlotSize = 102;

    ktSpriteBuffer(std::string name, uint32_t width, uint32_t height);

    const std::string& name() const { return name_; }
    ktTexture& texture() { return texture_; }
    const ktTexture& texture() const { return texture_; }
    uint16_t texture_id() const { return uint16_t(texture_.table_index); }
    uint32_t columns() const { return columns_; }
    uint32_t rows() const { return rows_; }
    uint32_t slot_count() const { return uint32_t(slots_.size()); }
    const ktSpriteSlot& slot(uint32_t i) const { return slots_[i]; }

    // Takes effect at the next frame update (1 full, 2 half resolution).
    void set_divisor(uint32_t divisor);
    uint32_t divisor() const { return divisor_; }

    // Finds or loads the quad's page (quad.sprite_page) of `set` and moves
    // the quad's texture coordinates into its slot. False leaves the quad
    // page-relative: the cache is full this frame or the page has no data.
    bool resolve(ktQuad& quad, const ktSpriteSet& set);
    // The same for a quad kept as rows (u, v; sprite_page).
    bool resolve(ktStoredQuad& quad, const ktSpriteSet& set);
    // Ages advance; a changed divisor re-creates the texture and empties the
    // buffer first.
    void frame_update();
    // Writes every pending slot into the texture, in slot order.
    void upload();
    // Forgets every slot holding a page of the set.
    void drop_set(uint32_t set_id);
    // Empties every slot.
    void clear();
    // The slot holding a page is decoded again and marked for upload.
    void refresh_page(const ktSpriteSet& set, uint32_t page);

    // Slot of a key, or -1.
    int32_t slot_of(uint32_t set_id, uint32_t page) const;
    // Slot indices, least recently used first.
    std::vector<uint32_t> lru_order() const;
    // Pages inflated and slots uploaded so far (tests and benchmarks).
    uint64_t inflate_count() const { return inflates_; }
    uint64_t upload_count() const { return uploads_; }

    // Halves a 102 x 102 page to 51 x 51 by 2 x 2 averages.
    static void halve_page(const uint8_t* page, uint8_t* out);

private:
    static uint32_t key(uint32_t set_id, uint32_t page) { return (set_id << 16) | (page & 0xFFFF); }
    void touch(uint32_t slot);
    void to_front(uint32_t slot);

    std::string name_;
    ktTexture texture_;
    uint32_t columns_ = 0, rows_ = 0;
    uint32_t divisor_ = 1;
    std::vector<ktSpriteSlot> slots_;
    std::unordered_map<uint32_t, uint32_t> page_map_;
    // LRU list through the slots: head is the least recently used.
    std::vector<int32_t> prev_, next_;
    int32_t head_ = -1, tail_ = -1;
    uint64_t inflates_ = 0, uploads_ = 0;
    // The last key found in the page map (sprites repeat pages in runs).
    uint32_t last_key_ = UINT32_MAX;
    uint32_t last_slot_ = 0;

    // The slot holding the page (found or loaded), or false as resolve.
    bool place(uint32_t page, const ktSpriteSet& set, uint32_t& slot);
    bool place_found_or_loaded(uint32_t key, uint32_t page, const ktSpriteSet& set, uint32_t& slot);
};
