#pragma once
// Sprite caches: a game sprite cache holds named entries, each a table from
// sprite name to (set, global id) built from one or more sets, the last set
// added winning. kt_entity_sprites binds a script object to one entry and
// one sprite buffer and draws through them.

#include "core/ref_counted.h"
#include "core/value_types.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class ktRenderScene;
class ktSpriteBuffer;
class ktSpriteManager;
class ktSpriteSet;

class ktEntitySpritesCache : public ktRefCounted {
public:
    explicit ktEntitySpritesCache(std::string name);
    ~ktEntitySpritesCache() override;

    const std::string& name() const { return name_; }
    // Adds a loaded set; false (and a log line) when it is not loaded.
    bool add_sprite_set(ktSpriteManager& manager, const std::string& set_name);
    // Global sprite id of the name, 0 when it is not in the table.
    uint32_t lookup(const std::string& sprite_name) const
    {
        if(last_id_ != 0 && sprite_name == last_name_) return last_id_;
        return find(sprite_name);
    }
    const std::vector<std::string>& set_names() const { return set_names_; }
    // Stable handle for POD bindings; 0 is never used.
    uint64_t handle() const { return handle_; }

private:
    uint32_t find(const std::string& sprite_name) const;

    std::string name_;
    std::unordered_map<std::string, std::pair<ktSpriteSet*, uint32_t>> sprites_;
    // The last name looked up: objects draw the same sprite many times in a
    // row. Calls are serialised by the host mutex.
    mutable std::string last_name_;
    mutable uint32_t last_id_ = 0;
    std::vector<std::string> set_names_;
    uint64_t handle_;
};

class ktGameSpriteCache : public ktRefCounted {
public:
    ~ktGameSpriteCache() override;
    // Created on first request; lives as long as the cache.
    ktEntitySpritesCache* entry(const std::string& name);
    const std::map<std::string, ktEntitySpritesCache*>& entries() const { return entries_; }

private:
    std::map<std::string, ktEntitySpritesCache*> entries_;
};

// The entry behind a handle, or null once its cache is gone.
ktEntitySpritesCache* find_sprite_cache_entry(uint64_t handle);

// Script value kt_entity_sprites: plain data, 32 bytes. The entry is kept
// by handle so a binding that outlives its cache draws nothing instead of
// reaching freed memory.
struct ktEntitySprites {
    ktSpriteManager* manager = nullptr;
    ktSpriteBuffer* buffer = nullptr;
    uint64_t cache = 0; // the bound entry's handle
    uint64_t reserved = 0;

    void bind(ktGameSpriteCache* cache, const std::string& entry);
    void add_sprite_set(const std::string& set_name);
    void set_buffer(const std::string& name);
    ktEntitySpritesCache* entry() const;

    uint32_t draw(ktRenderScene* scene, uint32_t layer, uint32_t sub_layer, const std::string& name, uint32_t frame,
                  uint32_t palette, float x, float y, float rotation, float scale_x, float scale_y, uint32_t colour);
    uint32_t draw_trail(ktRenderScene* scene, const std::string& name, uint32_t frame, uint32_t colour, float k1,
                        float k2, float k3, float x, float y, float rotation, float scale_x, float scale_y);
    int32_t animation_length(const std::string& name) const;
    uint32_t palette_count(const std::string& name) const;
    uint32_t sprite_count(const std::string& set_name) const;
    uint32_t tile_count(const std::string& set_name) const;
    std::string sprite_name(const std::string& set_name, uint32_t n) const;
    kt_rectangle sprite_rect(const std::string& name, uint32_t frame) const;
};
static_assert(sizeof(ktEntitySprites) == 32);
