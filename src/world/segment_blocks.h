#pragma once
// Where the world meets the level files.
//
// Who implements what:
//  - The world (src/world/) owns the level store below: the regions of a
//    level with their stored segment blocks, in three layers (the level as
//    loaded, the changes written back since, the checkpoint). The segment
//    store builds live segments from these blocks when they come into range
//    and writes them back when they leave.
//  - The level code (src/levels/) implements the functions declared at the
//    end of this header: reading one stored segment block into a segment
//    slot, writing a slot back into a block, and loading a level into a
//    scene. It fills the level store when it loads a file and reads it when
//    it saves one.
//
// A stored block is the byte image of one segment block of the level file
// (header and sections, uncompressed), shared and never modified once made.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class asIScriptObject;
class ktScene;
class ktSceneSegment;

using ktBlockBytes = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr int32_t kRegionBlocks = 16 * 16;

// Index of a segment inside its region: local x + 16 * local y.
inline int32_t kt_region_block_index(int32_t sx, int32_t sy)
{
    const int32_t lx = sx - 16 * (sx < 0 ? (sx + 1) / 16 - 1 : sx / 16);
    const int32_t ly = sy - 16 * (sy < 0 ? (sy + 1) / 16 - 1 : sy / 16);
    return lx + 16 * ly;
}

// Changes since loading: segment blocks written against the base blocks
// (unchanged sections copied, props and entities as changes and removal
// records). Created on the first write-back into the region.
struct ktCurrentRegion {
    std::array<ktBlockBytes, kRegionBlocks> blocks;
    ktBlockBytes backdrop;
    bool changed = false;
};

struct ktLevelRegion {
    ktLevelRegion(int32_t rx, int32_t ry);
    ~ktLevelRegion();
    ktLevelRegion(const ktLevelRegion&) = delete;
    ktLevelRegion& operator=(const ktLevelRegion&) = delete;

    int32_t x;
    int32_t y;
    // The region as loaded from the level file.
    std::array<ktBlockBytes, kRegionBlocks> base;
    ktBlockBytes base_backdrop;
    // Written-back changes, null until the first write-back.
    std::unique_ptr<ktCurrentRegion> current;
    // The whole current region serialized as one region block at the last
    // checkpoint; null when there was none.
    ktBlockBytes checkpoint;
    // Slot of size 2 with one layer at the region's own coordinates holding
    // the backdrop props (layer groups 0-5); null until made.
    std::unique_ptr<ktSceneSegment> backdrop;

    // The newest stored block of a segment (current over base), or null.
    const ktBlockBytes& newest_block(int32_t index) const;
};

class ktLevelStore {
public:
    ktLevelStore();
    ~ktLevelStore();

    ktLevelRegion* find(int32_t rx, int32_t ry);
    const ktLevelRegion* find(int32_t rx, int32_t ry) const;
    ktLevelRegion& get_or_create(int32_t rx, int32_t ry);
    // Drops every region (base, current and checkpoint layers, backdrop slots).
    void clear();
    // Drops the current layer of every region (their checkpoint blocks stay).
    void drop_current();

    // Regions in (y, x) order.
    using RegionMap = std::map<std::pair<int32_t, int32_t>, std::unique_ptr<ktLevelRegion>>;
    RegionMap& regions() { return regions_; }
    const RegionMap& regions() const { return regions_; }

    // Content hash of the level file as loaded, and of the last file loaded
    // into the store (level or diff).
    uint64_t base_hash = 0;
    uint64_t last_loaded_hash = 0;

private:
    RegionMap regions_;
};

// Where a scene's level was loaded from; saving writes back there.
enum ktLevelSource : int32_t {
    kt_level_source_content = 0,  // content/levels2
    kt_level_source_download = 1, // user folder + user/levels
    kt_level_source_user = 2,     // user folder + user/level_src
    kt_level_source_dlc = 3,      // content/levels3
    kt_level_source_full_path = 5,
};

// ---------------------------------------------------------------------------
// Implemented by the level code (src/levels/).

// Reads one stored segment block into a slot: header (makes the slot's data
// private, copies the four counts into slot.counts, sets the data's version),
// then the sections named by the section bits. Tiles and filth are stored
// directly into the data (no edge recomputation, no filth refresh, running
// totals untouched); props go through slot.put_stored_prop /
// remove_stored_prop; entities are created through the scene's script
// engine and placed with slot.put_stored_entity / remove_stored_entity.
// Used for the base block and then the current block over it. Returns false
// for a block it cannot read (the slot keeps what was read so far).
bool kt_read_segment_block(ktScene& scene, ktSceneSegment& slot, const std::vector<uint8_t>& block);

// Writes a slot back as a segment block against `base` (the level's block
// of the same segment, may be null): tiles, filth, props and persistent
// entities, with the header counts computed while writing. Returns null when
// there is nothing to store (no content and no base block).
ktBlockBytes kt_write_segment_block(ktScene& scene, const ktSceneSegment& slot, const ktBlockBytes& base);

// Loads a level file into the scene as the load functions do (source kind,
// name, settings object); the scene factory uses kt_level_source_content.
void kt_load_level(ktScene& scene, const std::string& name, ktLevelSource source, asIScriptObject* settings);
