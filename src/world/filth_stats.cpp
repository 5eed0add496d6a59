// get_level_stats: the counts every stored segment block carries in its
// header, summed over the level as loaded and over its current stored
// state (written-back blocks over the loaded ones).

#include "world/filth.h"

#include "levels/segment_block.h"
#include "world/scene.h"
#include "world/segment_store.h"

namespace {

struct Sums {
    int64_t filth = 0;
    int64_t blocks = 0;
    int64_t enemies = 0;
    int64_t edges = 0;

    void add(const ktBlockBytes& bytes)
    {
        if(!bytes) return;
        ktSegmentBlock header;
        if(!read_segment_header(bytes->data(), bytes->size(), header)) return;
        filth += header.filth_count;
        blocks += header.filth_blocks;
        enemies += header.enemy_weight;
        edges += header.edge_count;
    }
};

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

} // namespace

level_stats kt_get_level_stats(const ktScene& scene)
{
    level_stats stats{};
    const ktSegmentStore* store = scene.segment_store();
    if(!store) return stats;
    Sums loaded, current;
    // Region backdrop blocks hold props only and are no segments of the level.
    for(const auto& [coord, region] : store->level_store().regions())
        for(int32_t i = 0; i < kRegionBlocks; ++i)
        {
            loaded.add(region->base[static_cast<size_t>(i)]);
            current.add(region->newest_block(i));
        }
    stats.filth_count = clamp32(current.filth);
    stats.filth_count_total = clamp32(loaded.filth);
    stats.filth_blocks = clamp32(current.blocks);
    stats.filth_blocks_total = clamp32(loaded.blocks);
    stats.enemy_count = clamp32(current.enemies);
    stats.enemy_count_total = clamp32(loaded.enemies);
    stats.tile_edge_count = clamp32(loaded.edges);
    return stats;
}
