/*
 * Keeps a fixed registry of sprite cache entries addressed by generation-tagged handles, so plain
 * script data can name an entry without owning it. Constructing an entry takes a slot, from the
 * free list first and otherwise the next unused one, and raises its generation. Destroying an
 * entry clears the slot, raises the generation again and frees the slot, so earlier handles stop
 * matching. Game caches create entries by name on first request and release them when they are
 * destroyed. Each ktEntitySprites call turns its handle back into an entry, looks the sprite name
 * up through that entry's one-name memo and fetches the sprite from its manager.
 */
#include "sprites/sprite_cache.h"

#include "core/log.h"
#include "core/run_mode.h"
#include "sprites/sprite_draw.h"
#include "sprites/sprite_manager.h"

#include <array>
#include <atomic>
#include <mutex>

namespace {

// Entries by handle: a slot index in the low 32 bits and the slot's
// generation above. Lookups read without a lock (they run per drawn
// sprite); making and freeing handles takes the mutex.
constexpr uint32_t kRegistrySlots = 16384;

// Both fields are atomic so find_sprite_cache_entry can read them without taking registry_mutex.
struct RegistrySlot {
    std::atomic<ktEntitySpritesCache*> entry{nullptr};
    std::atomic<uint32_t> generation{0};
};

std::mutex registry_mutex;
std::array<RegistrySlot, kRegistrySlots> registry;
std::vector<uint32_t> free_slots;
// Slots below this count have been handed out at least once; each of them is either live or in
// free_slots.
uint32_t used_slots = 0;

// Falls back to the global manager when the binding has none; the result is still null when no
// global manager exists.
ktSpriteManager* manager_of(const ktEntitySprites& s) { return s.manager ? s.manager : kt_sprite_manager; }

} // namespace

// handle_ stays 0 when no slot can be taken, so the entry cannot be reached by handle and the
// destructor leaves the registry alone.
ktEntitySpritesCache::ktEntitySpritesCache(std::string name) : name_(std::move(name)), handle_(0)
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    uint32_t index;
    if(!free_slots.empty())
    {
        index = free_slots.back();
        free_slots.pop_back();
    }
    else if(used_slots < kRegistrySlots)
        index = used_slots++;
    else
    {
        kt_log << "Too many sprite cache entries; \"" << name_ << "\" cannot be bound\n";
        return;
    }
    // Example: a fresh slot at generation 0 gets 1, giving handle (1 << 32) | index. Destruction
    // raises it to 2, and the next owner gets 3, so the old handle with 1 no longer matches.
    // Because the generation is at least 1 here, a handle is never 0.
    const uint32_t generation = registry[index].generation.load() + 1;
    registry[index].generation.store(generation);
    registry[index].entry.store(this);
    handle_ = (uint64_t(generation) << 32) | index;
}

// The pointer is cleared before the generation is raised, and the slot only goes back on the free
// list after both.
ktEntitySpritesCache::~ktEntitySpritesCache()
{
    if(handle_ == 0) return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    const uint32_t index = uint32_t(handle_);
    registry[index].entry.store(nullptr);
    registry[index].generation.fetch_add(1);
    free_slots.push_back(index);
}

ktEntitySpritesCache* find_sprite_cache_entry(uint64_t handle)
{
    const uint32_t index = uint32_t(handle);
    // Rejects 0 and any index past the table, so a handle that never came from this registry
    // cannot index out of range.
    if(handle == 0 || index >= kRegistrySlots) return nullptr;
    const RegistrySlot& slot = registry[index];
    if(slot.generation.load(std::memory_order_acquire) != uint32_t(handle >> 32)) return nullptr;
    return slot.entry.load(std::memory_order_acquire);
}

bool ktEntitySpritesCache::add_sprite_set(ktSpriteManager& manager, const std::string& set_name)
{
    ktSpriteSet* set = manager.find_set(set_name);
    if(!set)
    {
        kt_log << "Sprite set \"" << set_name << "\" not found.\n";
        return false;
    }
    // Re-adding a set moves its name to the end of set_names_. Its sprites overwrite same-named
    // sprites from sets added earlier, so the most recently added set wins.
    std::erase(set_names_, set_name);
    set_names_.push_back(set_name);
    for(const auto& sprite : set->sprites) sprites_[sprite->name] = {set, sprite->global_id};
    // Clearing the memo matters because a name memoised earlier may now map to a sprite in another
    // set.
    last_id_ = 0;
    return true;
}

uint32_t ktEntitySpritesCache::find(const std::string& sprite_name) const
{
    auto it = sprites_.find(sprite_name);
    // Misses return 0 and leave the memo untouched, so the memo only ever holds a name that was
    // found.
    if(it == sprites_.end()) return 0;
    last_name_ = sprite_name;
    last_id_ = it->second.second;
    return last_id_;
}

ktGameSpriteCache::~ktGameSpriteCache()
{
    for(auto& [name, entry] : entries_) entry->release();
}

// One entry per name: later calls with the same name return the pointer created by the first call.
ktEntitySpritesCache* ktGameSpriteCache::entry(const std::string& name)
{
    auto it = entries_.find(name);
    if(it != entries_.end()) return it->second;
    ktEntitySpritesCache* created = new ktEntitySpritesCache(name);
    entries_[name] = created;
    return created;
}

// --- kt_entity_sprites -------------------------------------------------------

void ktEntitySprites::bind(ktGameSpriteCache* game_cache, const std::string& entry_name)
{
    if(!manager) manager = kt_sprite_manager;
    // A null game cache leaves the handle at 0, so entry() is null and every draw returns 0.
    cache = game_cache ? game_cache->entry(entry_name)->handle() : 0;
}

// Resolved on every call, so a binding whose entry has been destroyed gets null here.
ktEntitySpritesCache* ktEntitySprites::entry() const { return find_sprite_cache_entry(cache); }

void ktEntitySprites::add_sprite_set(const std::string& set_name)
{
    ktEntitySpritesCache* e = entry();
    ktSpriteManager* m = manager_of(*this);
    if(e && m) e->add_sprite_set(*m, set_name);
}

void ktEntitySprites::set_buffer(const std::string& name)
{
    ktSpriteManager* m = manager_of(*this);
    buffer = m ? m->find_buffer(name) : nullptr;
    if(!buffer) kt_log << "SPRITE BUFFER \"" << name << "\" NOT FOUND\n";
}

uint32_t ktEntitySprites::draw(ktRenderScene* scene, uint32_t layer, uint32_t sub_layer, const std::string& name,
                               uint32_t frame, uint32_t palette, float x, float y, float rotation, float scale_x,
                               float scale_y, uint32_t colour)
{
    // Returns 0 in headless mode, without a buffer (logged), without scene, entry or manager, for
    // an unknown name, or for an empty table slot.
    if(kt_headless()) return 0;
    if(!buffer)
    {
        kt_log << "Failed to draw " << name << "No sprite buffer assigned to entity.\n";
        return 0;
    }
    const ktEntitySpritesCache* e = entry();
    ktSpriteManager* m = manager_of(*this);
    if(!scene || !e || !m) return 0;
    const uint32_t id = e->lookup(name);
    if(id == 0) return 0;
    const ktSprite* sprite = m->sprite(id);
    if(!sprite) return 0;
    return queue_sprite(*scene, layer, sub_layer, *sprite, frame, palette, x, y, rotation, scale_x, scale_y, colour,
                        *buffer);
}

uint32_t ktEntitySprites::draw_trail(ktRenderScene* scene, const std::string& name, uint32_t frame, uint32_t colour,
                                     float k1, float k2, float k3, float x, float y, float rotation, float scale_x,
                                     float scale_y)
{
    const ktEntitySpritesCache* e = entry();
    ktSpriteManager* m = manager_of(*this);
    if(!scene || !buffer || !m) return 0;
    // Unlike draw, there is no headless check and no log line. A missing entry or unknown name
    // sends id 0 to the manager rather than returning early.
    const ktSprite* sprite = m->sprite(e ? e->lookup(name) : 0);
    if(!sprite) return 0;
    return queue_trail_sprite(*scene, *sprite, frame, colour, k1, k2, k3, {x, y, rotation, scale_x, scale_y}, *buffer);
}

int32_t ktEntitySprites::animation_length(const std::string& name) const
{
    const ktEntitySpritesCache* e = entry();
    ktSpriteManager* m = manager_of(*this);
    const uint32_t id = e ? e->lookup(name) : 0;
    const ktSprite* sprite = id && m ? m->sprite(id) : nullptr;
    // -1 marks a name that cannot be resolved.
    return sprite ? int32_t(sprite->frames_per_palette()) : -1;
}

uint32_t ktEntitySprites::palette_count(const std::string& name) const
{
    const ktEntitySpritesCache* e = entry();
    ktSpriteManager* m = manager_of(*this);
    const uint32_t id = e ? e->lookup(name) : 0;
    const ktSprite* sprite = id && m ? m->sprite(id) : nullptr;
    return sprite ? sprite->palette_count : 0;
}

uint32_t ktEntitySprites::sprite_count(const std::string& set_name) const
{
    ktSpriteManager* m = manager_of(*this);
    return m ? m->sprite_count(set_name) : 0;
}

uint32_t ktEntitySprites::tile_count(const std::string& set_name) const
{
    ktSpriteManager* m = manager_of(*this);
    return m ? m->tile_count(set_name) : 0;
}

std::string ktEntitySprites::sprite_name(const std::string& set_name, uint32_t n) const
{
    ktSpriteManager* m = manager_of(*this);
    const ktSpriteSet* set = m ? m->find_set(set_name) : nullptr;
    // "error_sprite" is returned both for an unknown set and for an index past the end of the set.
    if(!set || n >= set->sprites.size()) return "error_sprite";
    return set->sprites[n]->name;
}

kt_rectangle ktEntitySprites::sprite_rect(const std::string& name, uint32_t frame) const
{
    const ktEntitySpritesCache* e = entry();
    ktSpriteManager* m = manager_of(*this);
    const uint32_t id = e ? e->lookup(name) : 0;
    const ktSprite* sprite = id && m ? m->sprite(id) : nullptr;
    const ktSpriteFrame* f = sprite ? sprite->frame(frame, 0) : nullptr;
    // The fallback is the unit rectangle (0, 0, 1, 1). The frame is always taken at palette 0.
    if(!f) return {0.0f, 0.0f, 1.0f, 1.0f};
    return {float(f->rect[0]), float(f->rect[1]), float(f->rect[2]), float(f->rect[3])};
}
