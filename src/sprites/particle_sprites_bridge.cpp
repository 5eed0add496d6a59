/*
 * Connects the sprite system to the particle engine and to plug-in embeds through two hook
 * pointers set by install_sprite_hooks. particle_sprites_from_cache adds a sprite set to the
 * "pengine" entry of a game sprite cache. It then wraps that entry in a source that resolves
 * names, frame counts and draws through the global sprite manager. add_embed_sprite_to_builder
 * passes an embed's bytes to a sprite builder as a raw sprite.
 */
#include "sprites/particle_sprites_bridge.h"

#include "core/immutable_ref_buffer.h"
#include "script/plugin_api.h"
#include "sprites/sprite_builder.h"
#include "sprites/sprite_cache.h"
#include "sprites/sprite_draw.h"
#include "sprites/sprite_manager.h"

#include <algorithm>

namespace {

// Reads the entry by id; holds it so the engine may outlive the cache.
class CacheParticleSprites : public ktParticleSprites {
public:
    CacheParticleSprites(ktSpriteManager& manager, ktEntitySpritesCache* entry) : manager_(manager), entry_(entry)
    {
        // The entry's reference is taken here and dropped in the destructor, so the entry lives as
        // long as the source.
        entry_->add_ref();
    }
    ~CacheParticleSprites() override { entry_->release(); }

    uint32_t find(const std::string& name) const override { return entry_->lookup(name); }

    std::string name_of(uint32_t id) const override
    {
        // Id 0 means no sprite and gives an empty name.
        const ktSprite* s = id ? manager_.sprite(id) : nullptr;
        return s ? s->name : std::string();
    }

    uint32_t frames_per_palette(uint32_t id) const override
    {
        const ktSprite* s = id ? manager_.sprite(id) : nullptr;
        // Unknown ids, and sprites reporting 0, both give 1.
        return s ? std::max<uint32_t>(1, s->frames_per_palette()) : 1;
    }

    void draw(ktRenderScene& scene, const std::string& buffer, uint32_t layer, uint32_t sub_layer, uint32_t sprite,
              uint32_t frame, float x, float y, float rotation, float scale_x, float scale_y, uint32_t colour) override
    {
        const ktSprite* s = sprite ? manager_.sprite(sprite) : nullptr;
        if(!s) return;
        // Looked up per draw: a buffer made again under the same name replaces the old one.
        ktSpriteBuffer* b = manager_.find_buffer(buffer);
        if(!b) return;
        // A missing sprite or buffer makes the draw a silent no-op.
        queue_sprite(scene, layer, sub_layer, *s, frame, 0, {x, y, rotation, scale_x, scale_y}, colour, *b);
    }

private:
    ktSpriteManager& manager_;
    ktEntitySpritesCache* entry_;
};

} // namespace

std::shared_ptr<ktParticleSprites> particle_sprites_from_cache(ktRefCounted* cache, const std::string& set_name)
{
    // Any other ref-counted type gives null.
    auto* game_cache = dynamic_cast<ktGameSpriteCache*>(cache);
    if(!game_cache || !kt_sprite_manager) return nullptr;
    ktEntitySpritesCache* entry = game_cache->entry("pengine");
    // No source is made when the set cannot be added.
    if(!entry->add_sprite_set(*kt_sprite_manager, set_name)) return nullptr;
    return std::make_shared<CacheParticleSprites>(*kt_sprite_manager, entry);
}

void add_embed_sprite_to_builder(void* builder, int x, int y, const std::string& sprite_name,
                                 ktImmutableRefBuffer* data)
{
    if(!builder || !data) return;
    // The bytes are copied into a string before the builder receives them.
    static_cast<ktSpriteBuilder*>(builder)->add_raw(x, y, sprite_name, std::string(data->view()));
}

void install_sprite_hooks()
{
    kt_particle_sprite_cache_hook = particle_sprites_from_cache;
    kt_embed_sprite_adder = add_embed_sprite_to_builder;
}
