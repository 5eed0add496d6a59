/*
 * Fills the scene's drawing tables from named sprite sets, turning names into global sprite ids
 * once so that per-frame drawing only reads numbers. Tile and filth bindings stamp a fresh
 * generation. Prop bindings keep the set and group names and rebuild the whole prop map after
 * every change, because a sprite name resolves only once both its set and its group are bound.
 */
#include "world/world_draw_tables.h"

#include "core/generation.h"
#include "sprites/sprite_manager.h"

#include <charconv>

namespace {

// A missing manager or an empty name yields no set, so callers end up with sprite id 0 without any
// lookup.
ktSpriteSet* set_named(ktSpriteManager* sprites, const std::string& name)
{
    return sprites && !name.empty() ? sprites->load_set(name) : nullptr;
}

// 0 means no sprite: it is returned when the set is null or find_sprite gives null.
uint32_t sprite_id(ktSpriteManager* sprites, ktSpriteSet* set, const std::string& name)
{
    const ktSprite* s = set ? sprites->find_sprite(set, name) : nullptr;
    return s ? s->global_id : 0;
}

} // namespace

void ktWorldDrawTables::bind_tile_set(ktSpriteManager* sprites, const std::string& set, uint32_t number)
{
    // The stamp changes even for an out-of-range number, where no tile entry is written.
    generation = kt_next_generation();
    if(number < kTileSets)
    {
        ktSpriteSet* s = set_named(sprites, set);
        // Tile number 0 is skipped, so its entry stays 0; numbers 1-63 look up the sprites "tile1"
        // to "tile63".
        for(uint32_t tile = 1; tile < kTileNumbers; ++tile)
            tile_sprites[number][tile] = sprite_id(sprites, s, "tile" + std::to_string(tile));
    }
    // Binding tile set n also binds its filth, so tile sets 1-8 set their filth sprites here as
    // well.
    bind_filth(sprites, set, number);
}

void ktWorldDrawTables::bind_filth(ktSpriteManager* sprites, const std::string& set, uint32_t number)
{
    // Filth values 1-8 draw with the filth sprite of tile set 1-8, values
    // 9-15 with the spikes sprite of tile set 1-7.
    if(number == 0 || number > 8) return;
    generation = kt_next_generation();
    ktSpriteSet* s = set_named(sprites, set);
    filth_sprites[number] = sprite_id(sprites, s, "filth");
    // For number 8 the spikes slot would be 16, past the table, so set 8 supplies only filth. For
    // example, set 3 fills slot 3 with "filth" and slot 11 with "spikes".
    if(number + 8 < 16) filth_sprites[number + 8] = sprite_id(sprites, s, "spikes");
}

void ktWorldDrawTables::bind_prop_set(ktSpriteManager* sprites, const std::string& set, uint32_t number)
{
    // Set numbers stop at 255 to fit the 8-bit set field of kt_prop_key. The vector grows to the
    // highest number bound, leaving empty names in any gaps.
    if(number > 0xFF) return;
    if(prop_sets_.size() <= number) prop_sets_.resize(number + 1);
    prop_sets_[number] = set;
    rebuild_props(sprites);
}

void ktWorldDrawTables::bind_prop_group(ktSpriteManager* sprites, const std::string& group, uint32_t number)
{
    // Group numbers stop at 4095 to fit the 12-bit group field of kt_prop_key.
    if(number > 0xFFF) return;
    if(prop_groups_.size() <= number) prop_groups_.resize(number + 1);
    prop_groups_[number] = group;
    rebuild_props(sprites);
}

void ktWorldDrawTables::bind_star(ktSpriteManager* sprites, const std::string& set, const std::string& sprite)
{
    star_sprite = sprite_id(sprites, set_named(sprites, set), sprite);
}

void ktWorldDrawTables::rebuild_props(ktSpriteManager* sprites)
{
    // The map is cleared first, so a missing manager leaves no prop sprites at all rather than
    // stale ids.
    prop_sprites.clear();
    if(!sprites) return;
    // Maps group name to number. If two numbers carry the same name, the higher number wins,
    // because later entries overwrite earlier ones.
    std::unordered_map<std::string, uint32_t> groups;
    for(uint32_t g = 0; g < prop_groups_.size(); ++g)
        if(!prop_groups_[g].empty()) groups[prop_groups_[g]] = g;
    for(uint32_t n = 0; n < prop_sets_.size(); ++n)
    {
        ktSpriteSet* set = set_named(sprites, prop_sets_[n]);
        if(!set) continue;
        for(const auto& sprite : set->sprites)
        {
            // "<group>_<index>": the group name may itself hold underscores.
            const std::string& name = sprite->name;
            // Splits at the last underscore: "big_tree_12" gives group "big_tree" and index "12".
            // Names with no underscore, a leading underscore or nothing after it are skipped.
            const size_t cut = name.rfind('_');
            if(cut == std::string::npos || cut == 0 || cut + 1 >= name.size()) continue;
            const auto g = groups.find(name.substr(0, cut));
            if(g == groups.end()) continue;
            uint32_t index = 0;
            const char* first = name.data() + cut + 1;
            const char* last = name.data() + name.size();
            const auto [end, error] = std::from_chars(first, last, index);
            // The whole tail must be decimal digits that fit in 12 bits. "tree_7a" stops parsing
            // at 'a' and "tree_5000" exceeds 4095, so both are skipped.
            if(error != std::errc() || end != last || index > 0xFFF) continue;
            prop_sprites[kt_prop_key(n, g->second, index)] = sprite->global_id;
        }
    }
}
