/*
 * Keeps checkpoints, backups and save games on top of the segment store's level store, where each
 * region holds base blocks, an optional current layer and an optional checkpoint block. Saving a
 * checkpoint writes the live segments back into the current layers and serializes the changed ones
 * as checkpoint blocks; a save game is those checkpoint blocks written by write_level_file as a
 * diff, to a data cache or a file under the kt_save_game_key key. Every load first drops the live
 * segments without writing them back, restores or clears the current layers and then rebuilds the
 * backdrops, so segments reload from the restored blocks. A backup instead folds the current
 * layers into the base blocks. Script settings travel as persist-property bytes kept on the scene,
 * or as persist records in a diff's metadata.
 */
#include "levels/level_diff.h"

#include "core/data_cache.h"
#include "core/log.h"
#include "core/paths.h"
#include "levels/level_file.h"
#include "levels/level_paths.h"
#include "levels/persist_object.h"
#include "levels/segment_block.h"
#include "levels/segment_io.h"
#include "persist/bit_stream.h"
#include "render/render_scene.h"
#include "world/scene.h"
#include "world/scene_segment.h"
#include "world/segment_store.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Empty when there is no settings object or the host has no persist class table; otherwise the
// properties followed by an end marker, rounded up to whole bytes.
std::vector<uint8_t> settings_bytes(asIScriptObject* settings)
{
    if(!settings || !host_persist_classes()) return {};
    BitStream out;
    write_persist_properties(out, settings);
    write_persist_end(out);
    return std::vector<uint8_t>(out.data(), out.data() + out.byte_length());
}

// Empty bytes leave the object untouched, so loading a checkpoint or backup taken without settings
// keeps the script's current values; the read is bounded by the byte count times 8 bits.
void apply_settings_bytes(const std::vector<uint8_t>& bytes, asIScriptObject* settings)
{
    if(bytes.empty() || !settings || !host_persist_classes()) return;
    BitStream in(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    read_persist_properties(in, uint64_t(bytes.size()) * 8, settings);
}

// Region block headers store x and y as 16-bit values, so a region outside that range never gets a
// checkpoint block.
bool fits_region_header(const ktLevelRegion& region)
{
    return region.x >= INT16_MIN && region.x <= INT16_MAX && region.y >= INT16_MIN && region.y <= INT16_MAX;
}

// The current layer of a region as one region block; null when it holds
// nothing beyond the base (blocks equal to the base blocks are left out).
ktBlockBytes serialize_current(const ktLevelRegion& region)
{
    if(!region.current || !fits_region_header(region)) return nullptr;
    std::vector<ktLevelBytes> blocks;
    for(size_t i = 0; i < size_t(kRegionBlocks); ++i)
    {
        const ktBlockBytes& b = region.current->blocks[i];
        // This compares shared pointers, so a block counts as unchanged only when it is the very
        // same data as the base block, not merely equal bytes.
        if(b && b != region.base[i]) blocks.push_back(b);
    }
    ktBlockBytes backdrop = region.current->backdrop;
    if(backdrop == region.base_backdrop) backdrop = nullptr;
    if(blocks.empty() && !backdrop) return nullptr;
    // The 16-bit casts keep x and y exactly because fits_region_header has already passed.
    std::vector<uint8_t> bytes = write_region_block(int16_t(region.x), int16_t(region.y), blocks, backdrop);
    if(bytes.empty()) return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

// Puts parsed region blocks in as the region's current layer.
void set_current(ktLevelRegion& region, const ktLevelRegionData& data)
{
    auto current = std::make_unique<ktCurrentRegion>();
    for(const ktLevelBytes& block : data.segments)
    {
        ktSegmentBlock header;
        // Blocks that are null, whose segment header cannot be read or whose coordinates fall
        // outside the region are dropped; slots are row-major, so header x 2, y 1 lands at index 2
        // + kRegionSegments.
        if(!block || !read_segment_header(block->data(), block->size(), header) || header.x >= kRegionSegments ||
           header.y >= kRegionSegments)
            continue;
        current->blocks[size_t(header.x + kRegionSegments * header.y)] = block;
    }
    current->backdrop = data.backdrop;
    // The new layer replaces any old one whole; slots the data does not fill stay empty and fall
    // back to the base blocks.
    region.current = std::move(current);
}

// The current layer of every region rebuilt from its checkpoint block.
void restore_checkpoint_blocks(ktLevelStore& store)
{
    for(auto& [coord, region] : store.regions())
    {
        region->current.reset();
        // A region with no checkpoint block is left without a current layer and so returns to its
        // base blocks; an unreadable checkpoint block is logged and treated the same way.
        if(!region->checkpoint) continue;
        ktLevelRegionData data;
        std::string problem;
        if(read_region_block(region->checkpoint->data(), region->checkpoint->size(), data, problem))
            set_current(*region, data);
        else
            kt_log << "Checkpoint region (" << region->x << ", " << region->y << ") unreadable: " << problem << "\n";
    }
}

// Backdrop slots hold live props: rebuild them from the stored blocks.
void rebuild_backdrops(ktSegmentStore& segments)
{
    for(auto& [coord, region] : segments.level_store().regions())
    {
        // Every backdrop is reset first and rebuilt only where a base or current backdrop block
        // exists.
        region->backdrop.reset();
        if(region->base_backdrop || (region->current && region->current->backdrop)) segments.build_backdrop(*region);
    }
}

// Live segments go without being written back; entities waiting for them
// are forgotten too.
void empty_segments(ktScene& scene, ktSegmentStore& segments)
{
    // Clearing without write_back_all is what throws away the edits made since the state being
    // restored; pending placements refer to the segments just dropped.
    segments.clear();
    scene.drop_pending_placements();
}

bool refuse_while_building(const char* what)
{
    // Each load calls this first and does nothing when it returns true, since loading would clear
    // the segments in the middle of a segment read.
    if(!segment_block_being_read()) return false;
    kt_log << what << " refused while a segment is being built\n";
    return true;
}

// A block of a segment from its base and current blocks, complete.
ktBlockBytes folded_block(const ktBlockBytes& base, const ktBlockBytes& current, int32_t scale_props_override)
{
    // An absent or unchanged current block keeps the base, and so does one that fails to read. The
    // changes are read with override 0 and the base with the scene's scale-props override; the
    // size comes from the changes, and a merge with no content gives null, which removes the
    // block.
    if(!current || current == base) return base;
    ktSegmentBlock changes;
    if(!read_segment_block(*current, changes, 0).ok) return base;
    ktSegmentBlock stored;
    if(base) read_segment_block(*base, stored, scale_props_override);
    stored.size = changes.size;
    ktSegmentBlock merged = merge_segment_blocks(stored, changes);
    if(!segment_has_content(merged)) return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(write_segment_block(merged));
}

} // namespace

std::string kt_save_game_key(const ktScene& scene, const std::string& name)
{
    // A scene without a segment store uses hash 0.
    const ktSegmentStore* segments = scene.segment_store();
    const uint64_t hash = segments ? segments->level_store().base_hash : 0;
    // Example: name "slot1" in content level "forest" gives "slot1_forest"; for any other source
    // the level name is replaced by the 16-digit base hash.
    if(scene.level_source == kt_level_source_content) return name + "_" + scene.level_name;
    return name + "_" + level_hash_hex(hash);
}

std::string kt_save_game_path(const std::string& key)
{
    // A key refused by level_name_safe gives an empty path, which callers treat as a failed save
    // or a missing save game.
    if(!level_name_safe(key)) return {};
    return get_user_directory() + "user/save/" + key;
}

std::vector<uint8_t> kt_level_diff_bytes(ktScene& scene, asIScriptObject* settings)
{
    ktSegmentStore* segments = scene.segment_store();
    if(!segments) return {};
    std::vector<std::vector<uint8_t>> regions;
    // Only checkpoint blocks go in, so the diff holds the last checkpoint and not live edits;
    // regions without one stay at their base when the diff is loaded.
    for(const auto& [coord, region] : segments->level_store().regions())
        if(region->checkpoint) regions.push_back(*region->checkpoint);

    ktLevelMetadata metadata;
    metadata.next_entity_uid = scene.next_entity_uid;
    metadata.next_prop_uid = scene.next_prop_uid;
    // A diff carries no picture: loading it leaves the level's alone.
    if(settings)
        if(const ktPersistClassTable* classes = host_persist_classes())
            metadata.settings = persist_records_of(settings, *classes);
    return write_level_file(true, segments->level_store().base_hash, metadata, regions);
}

void kt_save_checkpoint(ktScene& scene, bool save_game, const std::string& name, asIScriptObject* settings,
                        ktDataCache* cache)
{
    ktSegmentStore* segments = scene.segment_store();
    // The settings are kept even when the scene has no segment store.
    scene.checkpoint_settings = settings_bytes(settings);
    if(!segments) return;

    // Writing the live segments back first puts every edit into the current layers before they are
    // serialized.
    segments->write_back_all();
    // Only regions written to since the last checkpoint are serialized
    // again; the others' checkpoint blocks already hold their state.
    for(auto& [coord, region] : segments->level_store().regions())
    {
        // A region that has a current layer but no checkpoint block yet is serialized even when
        // its changed flag is clear.
        if(!region->current || (!region->current->changed && region->checkpoint)) continue;
        // A null result clears the checkpoint block, so restoring that checkpoint returns the
        // region to its base.
        region->checkpoint = serialize_current(*region);
        region->current->changed = false;
    }

    if(save_game)
    {
        const std::vector<uint8_t> bytes = kt_level_diff_bytes(scene, settings);
        const std::string key = kt_save_game_key(scene, name);
        bool saved = !bytes.empty();
        // A data cache takes the bytes in place of a file; without one, the save folder is created
        // and the file is written through write_level_bytes_atomic. An empty diff, an unusable key
        // or a failed file write is logged.
        if(saved && cache)
            cache->insert(key, std::string(bytes.begin(), bytes.end()));
        else if(saved)
        {
            const std::string path = kt_save_game_path(key);
            std::error_code ec;
            if(!path.empty()) fs::create_directories(fs::path(path).parent_path(), ec);
            saved = !path.empty() && write_level_bytes_atomic(path, bytes);
        }
        if(!saved) kt_log << "Error saving diff " << name << "\n";
    }

    // The filth totals are reset after any save-game write, whether or not that write succeeded.
    segments->filth_total = 0;
    segments->filth_block_total = 0;
}

void kt_load_checkpoint(ktScene& scene, asIScriptObject* settings)
{
    if(refuse_while_building("Checkpoint load")) return;
    // The settings are applied before the segment-store check, so a scene without one still gets
    // its checkpoint settings back.
    apply_settings_bytes(scene.checkpoint_settings, settings);
    ktSegmentStore* segments = scene.segment_store();
    if(!segments) return;
    empty_segments(scene, *segments);
    restore_checkpoint_blocks(segments->level_store());
    // Backdrops are rebuilt last because they depend on the current layers just restored.
    rebuild_backdrops(*segments);
    segments->filth_total = 0;
    segments->filth_block_total = 0;
}

void kt_save_backup(ktScene& scene, asIScriptObject* settings)
{
    scene.backup_settings = settings_bytes(settings);
    ktSegmentStore* segments = scene.segment_store();
    if(!segments) return;
    segments->write_back_all();
    // Every region is folded with the same override mode, read once from the scene.
    const int32_t override_mode = scene.scale_props_override();
    for(auto& [coord, region] : segments->level_store().regions())
    {
        // A live backdrop is serialized straight into the base backdrop, and the current backdrop
        // block is then not folded, because the live one already includes it.
        if(region->backdrop) region->base_backdrop = kt_write_segment_block(scene, *region->backdrop, nullptr);
        if(!region->current) continue;
        for(size_t i = 0; i < size_t(kRegionBlocks); ++i)
            region->base[i] = folded_block(region->base[i], region->current->blocks[i], override_mode);
        if(!region->backdrop)
            region->base_backdrop = folded_block(region->base_backdrop, region->current->backdrop, override_mode);
        // After folding, the region has no current layer; its checkpoint block is left as it was.
        region->current.reset();
    }
}

void kt_load_backup(ktScene& scene, asIScriptObject* settings)
{
    if(refuse_while_building("Backup load")) return;
    apply_settings_bytes(scene.backup_settings, settings);
    // The collision layer, render layer order and shapes are reset before the segment-store check,
    // so this happens even for a scene without one.
    scene.set_default_collision_layer(kCollisionLayer);
    if(ktRenderScene* render = scene.render_scene()) render->reset_layer_order();
    scene.clear_shapes();
    ktSegmentStore* segments = scene.segment_store();
    if(!segments) return;
    empty_segments(scene, *segments);
    for(auto& [coord, region] : segments->level_store().regions())
    {
        // Clearing the checkpoint blocks too means a later load_checkpoint also lands on the
        // folded backup.
        region->current.reset();
        region->checkpoint.reset();
    }
    rebuild_backdrops(*segments);
    segments->filth_total = 0;
    segments->filth_block_total = 0;
}

void kt_load_save_game(ktScene& scene, const std::string& name, asIScriptObject* settings, ktDataCache* cache)
{
    if(refuse_while_building("Save game load")) return;
    ktSegmentStore* segments = scene.segment_store();
    if(!segments) return;
    // The reset comes before the save game is looked up, so a missing or unreadable save game
    // still leaves the scene at its base level with no checkpoint.
    empty_segments(scene, *segments);
    // Back to the base level: the save game holds every change it needs.
    for(auto& [coord, region] : segments->level_store().regions())
    {
        region->current.reset();
        region->checkpoint.reset();
    }
    rebuild_backdrops(*segments);
    segments->filth_total = 0;
    segments->filth_block_total = 0;

    const std::string key = kt_save_game_key(scene, name);
    std::vector<uint8_t> bytes;
    if(cache)
    {
        // A key absent from the cache leaves the base level without any log line.
        if(!cache->has_key(key)) return;
        const std::string text = cache->lookup(key);
        bytes.assign(text.begin(), text.end());
    }
    else
    {
        const std::string path = kt_save_game_path(key);
        // A missing save game leaves the base level.
        if(path.empty() || !read_level_bytes(path, bytes, kLevelFileMax)) return;
    }
    // The name, not the key, is what kt_load_level_diff puts in its messages.
    kt_load_level_diff(scene, bytes, name, settings);
}

bool kt_load_level_diff(ktScene& scene, const std::vector<uint8_t>& bytes, const std::string& name,
                        asIScriptObject* settings)
{
    ktSegmentStore* segments = scene.segment_store();
    if(!segments) return false;
    ktLevelStore& store = segments->level_store();
    // The hash of the raw bytes is recorded before parsing, so it is set even when the diff is
    // then refused.
    store.last_loaded_hash = level_content_hash(bytes);

    ktLevelFile file;
    ktLevelReadOptions options;
    options.expect_diff = true;
    const ktLevelReadReport report = read_level_file(bytes, file, options);
    // Without readable metadata nothing is applied; bad_magic gives the "Level diff invalid"
    // message, and statuses whose message is empty log nothing.
    if(!report.metadata_read)
    {
        const std::string message = level_status_message(report.status, name, true);
        if(!message.empty()) kt_log << message;
        return false;
    }
    // Only diffs of version 45 or later carry a base hash in their header; older ones are applied
    // without this check.
    if(file.version >= 45 && file.base_hash != store.base_hash)
    {
        kt_log << "Refusing to load checkpoint with differing base hash\n";
        return false;
    }
    for(const std::string& warning : report.warnings) kt_log << "Level diff " << name << ": " << warning << "\n";

    // Settings and uids are applied before any region, and a read that stopped as too large
    // partway still applies the regions read before it, yet the function returns false.
    if(settings)
        if(const ktPersistClassTable* classes = host_persist_classes())
            apply_persist_records(file.metadata.settings, settings, *classes);
    // Uids handed out after the save stay unused.
    scene.next_entity_uid = std::max(scene.next_entity_uid, file.metadata.next_entity_uid);
    scene.next_prop_uid = std::max(scene.next_prop_uid, file.metadata.next_prop_uid);

    // Each parsed region is written again as a fresh region block that becomes its checkpoint, and
    // the same blocks become its current layer; a region that fails to rewrite keeps its previous
    // state.
    for(const ktLevelRegionData& data : file.regions)
    {
        ktLevelRegion& region = store.get_or_create(data.x, data.y);
        std::vector<uint8_t> block = write_region_block(data.x, data.y, data.segments, data.backdrop);
        if(block.empty()) continue;
        region.checkpoint = std::make_shared<const std::vector<uint8_t>>(std::move(block));
        set_current(region, data);
    }
    rebuild_backdrops(*segments);
    // Skipped regions only add warnings and leave the status ok, so this can return true while
    // some regions were left out.
    return report.status == ktLevelStatus::ok;
}
