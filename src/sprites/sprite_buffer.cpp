/*
 * Caches sprite pages in the fixed-size slots of one texture, keyed by set id and page number. A
 * doubly linked list over slot indices (prev_/next_, head least recently used) picks which slot a
 * miss takes, and each slot's age tells whether it may be taken or must be uploaded. resolve finds
 * or inflates the quad's page through place and moves the quad's texture coordinates into that
 * slot. upload writes slots of age 0 into the texture and marks them used, and frame_update
 * advances ages so slots untouched since become evictable. Any change to the page map or the list
 * also resets the one-entry lookup cache (last_key_/last_slot_).
 */
#include "sprites/sprite_buffer.h"

#include "render/quad.h"
#include "render/quad_pool.h"
#include "sprites/sprite_set.h"

#include <algorithm>

// Columns and rows are whole slots only, so a 1024-wide texture gives 1024 / 102 = 10 columns. A
// texture smaller than one slot gives zero slots and an empty list. The list starts in slot order,
// so the first misses take slots 0, 1, 2 and so on.
ktSpriteBuffer::ktSpriteBuffer(std::string name, uint32_t width, uint32_t height) : name_(std::move(name))
{
    texture_.width = int32_t(width);
    texture_.height = int32_t(height);
    // Slots keep their column and row in a byte each.
    columns_ = std::min<uint32_t>(width / kSlotSize, 255);
    rows_ = std::min<uint32_t>(height / kSlotSize, 255);
    const uint32_t count = columns_ * rows_;
    slots_.resize(count);
    prev_.resize(count);
    next_.resize(count);
    for(uint32_t i = 0; i < count; ++i)
    {
        slots_[i].column = uint8_t(i % columns_);
        slots_[i].row = uint8_t(i / columns_);
        prev_[i] = int32_t(i) - 1;
        next_[i] = i + 1 < count ? int32_t(i + 1) : -1;
    }
    head_ = count ? 0 : -1;
    tail_ = count ? int32_t(count - 1) : -1;
}

void ktSpriteBuffer::set_divisor(uint32_t divisor)
{
    // Any value other than 2 becomes 1. Only scale_divisor changes here, and frame_update applies
    // it.
    divisor_ = divisor == 2 ? 2 : 1;
    texture_.scale_divisor = divisor_;
}

// Moves a slot to the tail, the most recently used end. The slot must already be linked, and a
// slot already at the tail is left alone.
void ktSpriteBuffer::touch(uint32_t s)
{
    const int32_t i = int32_t(s);
    if(tail_ == i) return;
    // Unlink.
    if(prev_[s] >= 0)
        next_[prev_[s]] = next_[s];
    else
        head_ = next_[s];
    if(next_[s] >= 0) prev_[next_[s]] = prev_[s];
    // Append.
    prev_[s] = tail_;
    next_[s] = -1;
    if(tail_ >= 0) next_[tail_] = i;
    tail_ = i;
    if(head_ < 0) head_ = i;
}

// Moves a slot to the head, so the next miss takes it before any other slot.
void ktSpriteBuffer::to_front(uint32_t s)
{
    const int32_t i = int32_t(s);
    if(head_ == i) return;
    if(prev_[s] >= 0) next_[prev_[s]] = next_[s];
    if(next_[s] >= 0)
        prev_[next_[s]] = prev_[s];
    else
        tail_ = prev_[s];
    prev_[s] = -1;
    next_[s] = head_;
    if(head_ >= 0) prev_[head_] = i;
    head_ = i;
    if(tail_ < 0) tail_ = i;
}

// When the key matches the previous lookup, the map is skipped. This holds only because every
// eviction, drop and clear resets last_key_. A slot of age 0 keeps its pending upload; any other
// age becomes 1.
inline bool ktSpriteBuffer::place(uint32_t page, const ktSpriteSet& set, uint32_t& s)
{
    const uint32_t k = key(set.id, page);
    // Runs of quads from one page stop here.
    if(k == last_key_) [[likely]]
    {
        s = last_slot_;
        ktSpriteSlot& slot = slots_[s];
        if(slot.age != 0) slot.age = 1;
        touch(s);
        return true;
    }
    return place_found_or_loaded(k, page, set, s);
}

// A hit refreshes the lookup cache and the slot's recency. A miss can only take the head slot, the
// least recently used one, and never searches further down the list.
bool ktSpriteBuffer::place_found_or_loaded(uint32_t k, uint32_t page, const ktSpriteSet& set, uint32_t& s)
{
    auto it = page_map_.find(k);
    if(it != page_map_.end())
    {
        s = it->second;
        last_key_ = k;
        last_slot_ = s;
        ktSpriteSlot& slot = slots_[s];
        if(slot.age != 0) slot.age = 1;
        touch(s);
    }
    else
    {
        if(head_ < 0) return false;
        s = uint32_t(head_);
        ktSpriteSlot& slot = slots_[s];
        // A free slot is always available; a used one only when it was not
        // drawn from since the last frame update.
        if(slot.age >= 0 && slot.age < 2) return false;
        if(page >= set.pages.size() || set.pages[page].data.empty()) return false;
        if(slot.age >= 0) page_map_.erase(key(uint32_t(slot.set_id), uint32_t(slot.page)));
        // The evicted slot may be last_slot_, and an old key would then hit the new page.
        last_key_ = UINT32_MAX;
        touch(s);
        slot.age = 0;
        slot.set_id = int32_t(set.id);
        slot.page = int32_t(page);
        slot.image.resize(kPageBytes);
        inflate_page(set.pages[page].data, slot.image.data());
        ++inflates_;
        // A page's cell plus the set's offset gives its place in the virtual texture space.
        slot.virtual_column = uint32_t(set.pages[page].column) + set.virtual_column;
        slot.virtual_row = uint32_t(set.pages[page].row) + set.virtual_row;
        page_map_[k] = s;
    }
    return true;
}

bool ktSpriteBuffer::resolve(ktQuad& quad, const ktSpriteSet& set)
{
    uint32_t s;
    if(!place(quad.sprite_page, set, s)) return false;
    const ktSpriteSlot& slot = slots_[s];
    // Slot origin plus half a texel. For example, column 2 gives 2 * 102 + 0.5 = 204.5.
    const float du = float(slot.column) * float(kSlotSize) + 0.5f;
    const float dv = float(slot.row) * float(kSlotSize) + 0.5f;
    // Whole attributes at a time (the quad is read back whole when stored).
    for(ktVec4& uv : quad.uv) set_vec4(uv, uv.x + du, uv.y + dv, uv.z, uv.w);
    if(divisor_ == 2)
    {
        // At half resolution each corner is nudged by its own pair: corners 0 and 3 move +0.66 in
        // u and 1 and 2 move -0.33, while corners 0 and 1 move +0.66 in v and 2 and 3 move -0.33.
        // The stored-quad overload uses the same values.
        static constexpr float inward[4][2] = {{0.66f, 0.66f}, {-0.33f, 0.66f}, {-0.33f, -0.33f}, {0.66f, -0.33f}};
        for(int c = 0; c < 4; ++c)
        {
            quad.uv[c].x += inward[c][0];
            quad.uv[c].y += inward[c][1];
        }
    }
    return true;
}

bool ktSpriteBuffer::resolve(ktStoredQuad& quad, const ktSpriteSet& set)
{
    uint32_t s;
    if(!place(quad.sprite_page, set, s)) return false;
    const ktSpriteSlot& slot = slots_[s];
    const float du = float(slot.column) * float(kSlotSize) + 0.5f;
    const float dv = float(slot.row) * float(kSlotSize) + 0.5f;
    for(int c = 0; c < 4; ++c)
    {
        quad.u[c] += du;
        quad.v[c] += dv;
    }
    if(divisor_ == 2)
    {
        static constexpr float inward_u[4] = {0.66f, -0.33f, -0.33f, 0.66f};
        static constexpr float inward_v[4] = {0.66f, 0.66f, -0.33f, -0.33f};
        for(int c = 0; c < 4; ++c)
        {
            quad.u[c] += inward_u[c];
            quad.v[c] += inward_v[c];
        }
    }
    return true;
}

// The divisor is applied here, between frames. The GL objects are re-created only when a texture
// exists, and every slot is then emptied, since its contents were sized for the old divisor.
void ktSpriteBuffer::frame_update()
{
    if(texture_.scale_divisor != texture_.applied_divisor)
    {
        texture_.applied_divisor = texture_.scale_divisor;
        if(texture_.gl_texture) create_texture_objects(texture_);
        clear();
    }
    for(ktSpriteSlot& slot : slots_)
        if(slot.age >= 1) ++slot.age;
    // The page map follows every fill, eviction and drop as it happens, so
    // a frame only forgets its last lookup (no allocation per frame).
    last_key_ = UINT32_MAX;
}

// Each output byte is the 2 x 2 sum shifted right by 2, which rounds down. For example, 10 + 11 +
// 12 + 13 = 46 gives 11. p[4] is the next pixel and p[kSlotSize * 4] is the pixel one row below.
void ktSpriteBuffer::halve_page(const uint8_t* page, uint8_t* out)
{
    constexpr uint32_t half = kSlotSize / 2;
    for(uint32_t y = 0; y < half; ++y)
        for(uint32_t x = 0; x < half; ++x)
            for(uint32_t c = 0; c < 4; ++c)
            {
                const uint8_t* p = page + ((2 * y) * kSlotSize + 2 * x) * 4 + c;
                const uint32_t sum = p[0] + p[4] + p[kSlotSize * 4] + p[kSlotSize * 4 + 4];
                out[(y * half + x) * 4 + c] = uint8_t(sum >> 2);
            }
}

// Only slots of age 0 are written. Afterwards they count as used since the last update, so they
// can't be evicted before the next frame_update.
void ktSpriteBuffer::upload()
{
    std::vector<uint8_t> half;
    for(ktSpriteSlot& slot : slots_)
    {
        if(slot.age != 0) continue;
        if(texture_.applied_divisor == 2)
        {
            half.resize(51 * 51 * 4);
            halve_page(slot.image.data(), half.data());
            // Half resolution puts a slot at half its offset: column 3 lands at x = 153 with 51 x
            // 51 pixels.
            upload_texture(texture_, slot.column * kSlotSize / 2, slot.row * kSlotSize / 2, 51, 51, half.data());
        }
        else
        {
            upload_texture(texture_, slot.column * kSlotSize, slot.row * kSlotSize, kSlotSize, kSlotSize,
                           slot.image.data());
        }
        ++uploads_;
        slot.age = 1;
    }
}

// Freed slots keep their image buffer, and only the map, the age and the key are cleared.
void ktSpriteBuffer::drop_set(uint32_t set_id)
{
    for(ktSpriteSlot& slot : slots_)
    {
        if(slot.set_id != int32_t(set_id)) continue;
        page_map_.erase(key(uint32_t(slot.set_id), uint32_t(slot.page)));
        last_key_ = UINT32_MAX;
        slot.age = -1;
        slot.set_id = slot.page = -1;
        // Freed slots are the first to be taken again.
        to_front(uint32_t(&slot - slots_.data()));
    }
}

void ktSpriteBuffer::clear()
{
    for(ktSpriteSlot& slot : slots_)
    {
        slot.age = -1;
        slot.set_id = slot.page = -1;
    }
    page_map_.clear();
    last_key_ = UINT32_MAX;
    // Back to slot order.
    const uint32_t count = uint32_t(slots_.size());
    // Relinks the list in slot order, as the constructor does. Slot images and the texture are
    // left as they are.
    for(uint32_t i = 0; i < count; ++i)
    {
        prev_[i] = int32_t(i) - 1;
        next_[i] = i + 1 < count ? int32_t(i + 1) : -1;
    }
    head_ = count ? 0 : -1;
    tail_ = count ? int32_t(count - 1) : -1;
}

// Does nothing unless the page is already cached. The slot's buffer was sized when the page was
// loaded, and age 0 makes the next upload write it again.
void ktSpriteBuffer::refresh_page(const ktSpriteSet& set, uint32_t page)
{
    const int32_t s = slot_of(set.id, page);
    if(s < 0 || page >= set.pages.size()) return;
    inflate_page(set.pages[page].data, slots_[s].image.data());
    slots_[s].age = 0;
}

int32_t ktSpriteBuffer::slot_of(uint32_t set_id, uint32_t page) const
{
    auto it = page_map_.find(key(set_id, page));
    return it != page_map_.end() ? int32_t(it->second) : -1;
}

std::vector<uint32_t> ktSpriteBuffer::lru_order() const
{
    std::vector<uint32_t> order;
    // Walks from head to tail, so the first index is the one a miss would take next.
    for(int32_t i = head_; i >= 0; i = next_[i]) order.push_back(uint32_t(i));
    return order;
}
