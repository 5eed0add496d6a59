#pragma once
// The scene's drawing tables: which sprite draws each tile number of each
// tile set, the filth and spikes sprites by filth value, the prop sprites by
// prop key, the star sprite and the names of the two sprite buffers. Filled
// by the binding methods of the scene; read every frame by tile, prop and
// star drawing, which never allocates.
//
// Prop sprites: prop set n is a sprite set; within it, the sprite named
// "<group name>_<index>" (index in decimal) draws the prop of that group
// and index, with the group name bound to its number by
// set_prop_group_index.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class ktSpriteManager;

// prop_set << 24 | prop_group << 12 | prop_index, 12 bits for group and index.
inline uint32_t kt_prop_key(uint32_t set, uint32_t group, uint32_t index)
{
    return (set << 24) | ((group & 0xFFFu) << 12) | (index & 0xFFFu);
}

struct ktWorldDrawTables {
    static constexpr uint32_t kTileSets = 64;
    static constexpr uint32_t kTileNumbers = 64;

    // Sprite ids by (tile set, tile number); tile number 0 stays 0.
    uint32_t tile_sprites[kTileSets][kTileNumbers] = {};
    // Sprite id by filth value: 1-8 filth sprites of tile sets 1-8, 9-15
    // spikes sprites of tile sets 1-7.
    uint32_t filth_sprites[16] = {};
    uint32_t star_sprite = 0;
    std::string tile_buffer;
    std::string prop_buffer;
    // Stamp of the last binding (0: nothing bound yet).
    uint64_t generation = 0;

    uint32_t tile_sprite(uint32_t set, uint32_t tile) const
    {
        return set < kTileSets && tile < kTileNumbers ? tile_sprites[set][tile] : 0;
    }
    uint32_t filth_sprite(uint32_t value) const { return value < 16 ? filth_sprites[value] : 0; }
    uint32_t prop_sprite(uint32_t key) const
    {
        const auto it = prop_sprites.find(key);
        return it == prop_sprites.end() ? 0 : it->second;
    }

    // The binding operations (sprite id 0 where a set or sprite is missing).
    void bind_tile_set(ktSpriteManager* sprites, const std::string& set, uint32_t number);
    void bind_filth(ktSpriteManager* sprites, const std::string& set, uint32_t number);
    void bind_prop_set(ktSpriteManager* sprites, const std::string& set, uint32_t number);
    void bind_prop_group(ktSpriteManager* sprites, const std::string& group, uint32_t number);
    void bind_star(ktSpriteManager* sprites, const std::string& set, const std::string& sprite);

private:
    void rebuild_props(ktSpriteManager* sprites);

    std::vector<std::string> prop_sets_;   // by prop set number (8 bits)
    std::vector<std::string> prop_groups_; // by group number (12 bits)
    std::unordered_map<uint32_t, uint32_t> prop_sprites;
};
