/*
 * Keeps a level's stored blocks by region, with base blocks as loaded and an optional current set
 * written back over them. newest_block prefers a written-back block and falls back to the base one
 * at the same index. Regions are created on demand under a (ry, rx) key. drop_current discards
 * every written-back set and leaves the base blocks untouched.
 */
#include "world/segment_blocks.h"

#include "world/scene_segment.h"

ktLevelRegion::ktLevelRegion(int32_t rx, int32_t ry) : x(rx), y(ry) {}

ktLevelRegion::~ktLevelRegion() = default;

const ktBlockBytes& ktLevelRegion::newest_block(int32_t index) const
{
    // A current set can lack a given block, and then the loaded one is used.
    if(current && current->blocks[static_cast<size_t>(index)]) return current->blocks[static_cast<size_t>(index)];
    return base[static_cast<size_t>(index)];
}

ktLevelStore::ktLevelStore() = default;
ktLevelStore::~ktLevelStore() = default;

ktLevelRegion* ktLevelStore::find(int32_t rx, int32_t ry)
{
    auto it = regions_.find({ry, rx});
    return it == regions_.end() ? nullptr : it->second.get();
}

const ktLevelRegion* ktLevelStore::find(int32_t rx, int32_t ry) const
{
    auto it = regions_.find({ry, rx});
    return it == regions_.end() ? nullptr : it->second.get();
}

ktLevelRegion& ktLevelStore::get_or_create(int32_t rx, int32_t ry)
{
    auto& slot = regions_[{ry, rx}];
    if(!slot) slot = std::make_unique<ktLevelRegion>(rx, ry);
    return *slot;
}

void ktLevelStore::clear()
{
    regions_.clear();
    // clear resets both stored hashes along with the regions.
    base_hash = 0;
    last_loaded_hash = 0;
}

void ktLevelStore::drop_current()
{
    for(auto& [coord, region] : regions_) region->current.reset();
}
