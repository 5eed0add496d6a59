/*
 * Connects the scene to the level file reader and writer. kt_load_level reads and hashes a file's
 * bytes, parses them with read_level_file and passes the result to kt_store_level_file, which sets
 * the scene's uids, picture and settings and the level store's base blocks per region.
 * kt_level_file_bytes goes the other way: it writes back the live segments, merges each region's
 * base blocks with their written-back changes and packs the regions and metadata with
 * write_level_file, which kt_save_level writes atomically. Settings go through the host's persist
 * class table and are skipped when the object or the table is absent.
 */
#include "levels/level_io.h"

#include <future>

#include "core/file_utils.h"
#include "core/log.h"
#include "levels/level_paths.h"
#include "levels/persist_object.h"
#include "levels/segment_io.h"
#include "world/scene.h"
#include "world/scene_segment.h"
#include "world/segment_store.h"

#include <angelscript.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

void apply_settings(const ktPersistRecords& records, asIScriptObject* settings)
{
    // Without a settings object, or without the host's class table, the records are dropped
    // without a message.
    if(!settings) return;
    if(const ktPersistClassTable* classes = host_persist_classes()) apply_persist_records(records, settings, *classes);
}

// The log line of a failed read, when the status has one.
void log_status(ktLevelStatus status, const std::string& name)
{
    // Always asks for the level messages, not the diff ones; statuses without a message, such as
    // old_version, log nothing.
    const std::string message = level_status_message(status, name, false);
    if(!message.empty()) kt_log << message;
}

// A block as data, or false when it does not parse.
bool parse(const ktBlockBytes& bytes, ktSegmentBlock& out, int32_t scale_props_override)
{
    // A null block counts as one that does not parse.
    return bytes && read_segment_block(*bytes, out, scale_props_override).ok;
}

// The complete block of a segment from its level block and its written-back
// changes (either may be missing).
ktBlockBytes complete_block(const ktBlockBytes& base, const ktBlockBytes& current, int32_t scale_props_override)
{
    // No changes, or changes that are the very bytes of the base, leave the base as it is.
    if(!current || current == base) return base;
    ktSegmentBlock changes;
    // Changes that fail to parse are ignored and the level block is kept.
    if(!parse(current, changes, 0)) return base;
    ktSegmentBlock stored;
    // The level block is parsed with the scene's override and the changes with none; whether the
    // level block parsed is not checked.
    if(base) parse(base, stored, scale_props_override);
    // The size of the changes wins over the size of the level block.
    stored.size = changes.size;
    ktSegmentBlock merged = merge_segment_blocks(stored, changes);
    // A merge with nothing left yields null, so the caller leaves the segment out.
    if(!segment_has_content(merged)) return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(write_segment_block(merged));
}

} // namespace

void kt_store_level_file(ktScene& scene, const ktLevelFile& file, asIScriptObject* settings)
{
    scene.next_entity_uid = file.metadata.next_entity_uid;
    scene.next_prop_uid = file.metadata.next_prop_uid;
    scene.level_picture = file.metadata.picture;
    apply_settings(file.metadata.settings, settings);

    ktSegmentStore* segments = scene.segment_store();
    // Without a segment store only the metadata reaches the scene.
    if(!segments) return;
    ktLevelStore& store = segments->level_store();
    uint32_t dropped = 0;
    for(const ktLevelRegionData& data : file.regions)
    {
        // Regions with the same coordinates share one store region, so their blocks land in the
        // same slots.
        ktLevelRegion& region = store.get_or_create(data.x, data.y);
        for(const ktLevelBytes& block : data.segments)
        {
            ktSegmentBlock header;
            // A block whose header does not parse or whose coordinates fall outside the region is
            // counted and skipped.
            if(!block || !read_segment_header(block->data(), block->size(), header) || header.x >= kRegionSegments ||
               header.y >= kRegionSegments)
            {
                ++dropped;
                continue;
            }
            // Slot index is x + kRegionSegments·y, so segment (2, 3) goes to slot 2 +
            // 3·kRegionSegments; a later block for the same slot replaces an earlier one.
            region.base[size_t(header.x + kRegionSegments * header.y)] = block;
        }
        if(data.backdrop)
        {
            region.base_backdrop = data.backdrop;
            // The backdrop is built as soon as its block is stored.
            segments->build_backdrop(region);
        }
    }
    if(dropped)
        kt_log << "Level " << scene.level_name << ": " << dropped << " segment blocks outside their region dropped\n";
}

namespace {

// Below this a second thread costs more than the hash.
constexpr size_t kHashBesideBytes = 256 * 1024;

} // namespace

void kt_load_level(ktScene& scene, const std::string& name, ktLevelSource source, asIScriptObject* settings)
{
    // Refused before anything is reset, so the scene keeps its current level.
    if(segment_block_being_read())
    {
        kt_log << "Level load refused while a segment is being built: " << name << "\n";
        return;
    }
    scene.level_source = source;
    scene.level_name = name;
    // The reset comes before the path and file checks, so a refused name or a missing file leaves
    // an empty scene carrying the new name and source.
    scene.reset_for_level();
    ktSegmentStore* segments = scene.segment_store();
    if(!segments) return;
    // However the load ends, the shipped levels' folders exist afterwards.
    struct Folders {
        // Runs on every return below, including the early ones.
        ~Folders()
        {
            create_path("content");
            create_path("content/levels2");
        }
    } folders;

    const bool disguised = name == kDisguisedLoadName;
    std::string path;
    if(disguised)
    {
        path = kDisguisedLevelFile;
        // The fixed file counts as content whatever source the caller passed.
        scene.level_source = kt_level_source_content;
    }
    else
    {
        path = level_path(name, source);
        if(path.empty())
        {
            kt_log << "Level name refused: " << name << "\n";
            return;
        }
    }

    std::vector<uint8_t> bytes;
    bool too_large = false;
    // A missing file leaves the scene empty without a message.
    if(!read_level_bytes(path, bytes, kLevelFileMax, &too_large))
    {
        if(too_large) log_status(ktLevelStatus::too_large, name);
        return;
    }
    // The bytes are decoded before hashing and parsing, so the hash covers the decoded image.
    if(disguised) xor_level_bytes(bytes);

    ktLevelStore& store = segments->level_store();
    // The hash walks every byte one after the other and cannot be sped up
    // by itself: for a large file it runs beside the inflating of the
    // regions, which it does not depend on.
    std::future<uint64_t> hashing;
    if(bytes.size() >= kHashBesideBytes)
        hashing = std::async(std::launch::async, [&bytes] { return level_content_hash(bytes); });
    ktLevelFile file;
    const ktLevelReadReport report = read_level_file(bytes, file);
    // Both hashes are set even when the read fails.
    store.base_hash = store.last_loaded_hash = hashing.valid() ? hashing.get() : level_content_hash(bytes);
    log_status(report.status, name);
    for(const std::string& warning : report.warnings) kt_log << "Level " << name << ": " << warning << "\n";
    // Regions read before a failure are stored too, as long as the metadata block was read whole.
    if(report.metadata_read) kt_store_level_file(scene, file, settings);
}

void kt_reload_level(ktScene& scene, asIScriptObject* settings)
{
    const std::string name = scene.level_name;
    // The name is copied because kt_load_level assigns scene.level_name and resets the scene while
    // it still uses the name.
    kt_load_level(scene, name, ktLevelSource(scene.level_source), settings);
}

std::vector<uint8_t> kt_level_file_bytes(ktScene& scene, asIScriptObject* settings)
{
    ktSegmentStore* segments = scene.segment_store();
    if(!segments) return {};
    // Writing back first is what fills region->current with the live segments' changes.
    segments->write_back_all();
    const int32_t override_mode = scene.scale_props_override();

    std::vector<std::vector<uint8_t>> regions;
    for(const auto& [coord, region] : segments->level_store().regions())
    {
        std::vector<ktLevelBytes> blocks;
        for(int32_t i = 0; i < kRegionBlocks; ++i)
        {
            const ktBlockBytes& base = region->base[size_t(i)];
            const ktBlockBytes current = region->current ? region->current->blocks[size_t(i)] : nullptr;
            // Empty results are skipped, so written blocks follow slot order without gaps.
            if(ktBlockBytes block = complete_block(base, current, override_mode)) blocks.push_back(block);
        }
        ktBlockBytes backdrop;
        if(region->backdrop)
            backdrop = kt_write_segment_block(scene, *region->backdrop, nullptr);
        else
            backdrop = complete_block(region->base_backdrop, region->current ? region->current->backdrop : nullptr,
                                      override_mode);
        // A region without content is not written.
        if(blocks.empty() && !backdrop) continue;
        if(region->x < INT16_MIN || region->x > INT16_MAX || region->y < INT16_MIN || region->y > INT16_MAX)
        {
            kt_log << "Level " << scene.level_name << ": region (" << region->x << ", " << region->y
                   << ") lies beyond what the file can hold; left out\n";
            continue;
        }
        std::vector<uint8_t> bytes = write_region_block(int16_t(region->x), int16_t(region->y), blocks, backdrop);
        // One region that fails to compress fails the whole image, which kt_save_level reports as
        // a save error.
        if(bytes.empty()) return {};
        regions.push_back(std::move(bytes));
    }

    ktLevelMetadata metadata;
    metadata.next_entity_uid = scene.next_entity_uid;
    metadata.next_prop_uid = scene.next_prop_uid;
    metadata.picture = scene.level_picture;
    if(settings)
        if(const ktPersistClassTable* classes = host_persist_classes())
            metadata.settings = persist_records_of(settings, *classes);
    // Always a level, never a diff, with base hash 0.
    return write_level_file(false, 0, metadata, regions);
}

bool kt_save_level(ktScene& scene, asIScriptObject* settings)
{
    const std::string name = scene.level_name;
    std::vector<uint8_t> bytes = kt_level_file_bytes(scene, settings);
    std::string path;
    if(name == kDisguisedSaveName)
    {
        // Empty bytes are caught right after, whether or not they were encoded.
        xor_level_bytes(bytes);
        path = kDisguisedLevelFile;
    }
    else
        path = level_path(name, scene.level_source);
    if(bytes.empty() || path.empty())
    {
        kt_log << "Error saving level " << name << "\n";
        return false;
    }
    // The levels folders may not exist yet; a full path's folder must.
    if(scene.level_source != kt_level_source_full_path || name == kDisguisedSaveName)
    {
        std::error_code ec;
        // The error code is ignored; a folder that could not be made shows up as a failed write.
        fs::create_directories(fs::path(path).parent_path(), ec);
    }
    if(!write_level_bytes_atomic(path, bytes))
    {
        kt_log << "Error saving level " << name << "\n";
        return false;
    }
    return true;
}

bool kt_load_level_stats(asIScriptObject* settings, const std::string& name, int32_t source)
{
    const std::string path = level_path(name, source);
    std::vector<uint8_t> bytes;
    bool too_large = false;
    // An empty path fails without a message, unlike in kt_load_level.
    if(path.empty() || !read_level_bytes(path, bytes, kLevelFileMax, &too_large))
    {
        if(too_large) log_status(ktLevelStatus::too_large, name);
        return false;
    }
    ktLevelFile file;
    ktLevelReadOptions options;
    // Stops after the metadata, so no region is inflated.
    options.regions = false;
    const ktLevelReadReport report = read_level_file(bytes, file, options);
    log_status(report.status, name);
    if(!report.metadata_read) return false;
    apply_settings(file.metadata.settings, settings);
    return true;
}

bool kt_delete_level(const std::string& name, int32_t source)
{
    const std::string path = level_path(name, source);
    if(path.empty())
    {
        kt_log << "Level name refused: " << name << "\n";
        return false;
    }
    return remove_level_file(path);
}
