// Taking a checkpoint of a level of 10,240 segments (40 regions of 256, all
// stored, one camera streaming the 32 x 32 segments around it) with 10
// changed segments and with none. A checkpoint writes the live segments
// back and serializes only the regions changed since the last one; segment
// data is shared, never copied, so the cost follows the changes and the
// live window, not the size of the level. The level_regions counter shows
// the level's size, the ratio of the two runs what the changes cost.
//
// BM_CheckpointSmallLevel is the same with a level of 4 regions: a
// checkpoint of the big level must cost about as much.

#include <benchmark/benchmark.h>

#include "levels/level_diff.h"
#include "world/scene.h"
#include "world/segment_blocks.h"

#include <cstdint>

namespace {

// The stored block every segment shares: a floor and some walls on the
// collision layer and a decoration layer.
ktBlockBytes sample_block()
{
    auto* maker = new ktScene(22, 25, "bench_maker", nullptr);
    maker->update();
    ktSceneSegment* slot = maker->segment_store()->find(0, 0);
    for(int32_t x = 0; x < 16; ++x)
    {
        maker->set_tile(x, 12, 19, true, 0, 1, 1, 0);
        maker->set_tile(x, 13, 19, true, 0, 1, 2, 0);
        if(x % 5 == 0) maker->set_tile(x, 11, 19, true, 17, 1, 1, 0);
        maker->set_tile(x, 3, 8, true, 0, 2, 4, 0);
    }
    ktBlockBytes block = kt_write_segment_block(*maker, *slot, nullptr);
    maker->release();
    return block;
}

// A scene over a level of regions_x x regions_y full regions, streamed
// around one camera in its middle.
ktScene* make_level(int32_t regions_x, int32_t regions_y)
{
    static const ktBlockBytes block = sample_block();
    auto* scene = new ktScene(22, 25, "bench_level", nullptr);
    ktLevelStore& store = scene->segment_store()->level_store();
    for(int32_t ry = 0; ry < regions_y; ++ry)
        for(int32_t rx = 0; rx < regions_x; ++rx)
        {
            ktLevelRegion& region = store.get_or_create(rx, ry);
            for(auto& b : region.base) b = block;
        }
    const float cx = float(regions_x) * 16 * 768 / 2, cy = float(regions_y) * 16 * 768 / 2;
    scene->set_camera(0, camera{cx, cy, 1.0f, 0.0f, 1.0f, 1.0f});
    scene->update();
    scene->process_pending();
    kt_save_checkpoint(*scene, false, "bench", nullptr, nullptr);
    return scene;
}

void run(benchmark::State& state, int32_t regions_x, int32_t regions_y)
{
    ktScene* scene = make_level(regions_x, regions_y);
    const int32_t changed = int32_t(state.range(0));
    const int32_t tx0 = regions_x * 16 * 16 / 2, ty0 = regions_y * 16 * 16 / 2;
    int32_t flip = 0;
    for(auto _ : state)
    {
        state.PauseTiming();
        // One tile in each of `changed` segments, spread over the window.
        ++flip;
        for(int32_t i = 0; i < changed; ++i)
            scene->set_tile(tx0 - 200 + 40 * i, ty0 - 100 + 20 * i, 19, flip % 2 == 0, 0, 1, 3, 0);
        state.ResumeTiming();
        kt_save_checkpoint(*scene, false, "bench", nullptr, nullptr);
    }
    state.counters["level_segments"] = double(scene->segment_store()->level_store().regions().size() * 256);
    state.counters["live_segments"] = double(scene->segment_store()->live_count());
    scene->release();
}

void BM_Checkpoint(benchmark::State& state) { run(state, 10, 4); }
BENCHMARK(BM_Checkpoint)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_CheckpointSmallLevel(benchmark::State& state) { run(state, 2, 2); }
BENCHMARK(BM_CheckpointSmallLevel)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
