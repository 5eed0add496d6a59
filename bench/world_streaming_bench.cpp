// One camera crossing a sparse level of 200 x 200 segments (every seventh
// segment has stored tiles): time per update and, as counters, the most live
// segments and tile memory seen. Both must stay bounded by the stream
// windows (32 x 32 segments plus the column or row being replaced), not
// grow with the distance travelled.

#include <benchmark/benchmark.h>

#include "world/scene.h"
#include "world/segment_blocks.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int32_t kLevelSegments = 200;

// The stored block every filled segment shares: a floor and some walls on
// the collision layer and a decoration layer.
ktBlockBytes sample_block(ktScene& scene)
{
    ktSceneSegment* slot = scene.segment_store()->find(0, 0);
    for(int32_t x = 0; x < 16; ++x)
    {
        scene.set_tile(x, 12, 19, true, 0, 1, 1, 0);
        scene.set_tile(x, 13, 19, true, 0, 1, 2, 0);
        if(x % 5 == 0) scene.set_tile(x, 11, 19, true, 17, 1, 1, 0);
        scene.set_tile(x, 3, 8, true, 0, 2, 4, 0);
    }
    return kt_write_segment_block(scene, *slot, nullptr);
}

void fill_sparse_level(ktScene& scene, const ktBlockBytes& block)
{
    ktLevelStore& store = scene.segment_store()->level_store();
    for(int32_t sy = 0; sy < kLevelSegments; ++sy)
        for(int32_t sx = 0; sx < kLevelSegments; ++sx)
        {
            if((sx * 31 + sy * 17) % 7 != 0) continue;
            ktLevelRegion& region = store.get_or_create(kt_segment_to_region(sx), kt_segment_to_region(sy));
            region.base[size_t(kt_region_block_index(sx, sy))] = block;
        }
}

void BM_CameraCrossesSparseLevel(benchmark::State& state)
{
    ktBlockBytes block;
    {
        auto* maker = new ktScene(21, 20, "bench_maker", nullptr);
        maker->update();
        block = sample_block(*maker);
        maker->release();
    }
    size_t most_live = 0, most_bytes = 0;
    int64_t steps = 0;
    const float speed = float(state.range(0)); // pixels per update
    for(auto _ : state)
    {
        state.PauseTiming();
        auto* scene = new ktScene(21, 20, "bench_sparse", nullptr);
        fill_sparse_level(*scene, block);
        state.ResumeTiming();
        // Diagonally across the whole level.
        const float end = float(kLevelSegments) * 768.0f;
        for(float p = 0.0f; p < end; p += speed)
        {
            scene->set_camera(0, camera{p, p * 0.75f, 1.0f, 0.0f, 1.0f, 1.0f});
            scene->update();
            most_live = std::max(most_live, scene->segment_store()->live_count());
            most_bytes = std::max(most_bytes, scene->segment_store()->tile_bytes());
            scene->process_pending();
            ++steps;
        }
        state.PauseTiming();
        scene->release();
        state.ResumeTiming();
    }
    state.counters["updates"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
    state.counters["most_live_segments"] = double(most_live);
    state.counters["most_tile_KiB"] = double(most_bytes) / 1024.0;
    state.counters["window_bound"] = double(32 * 32 + 2 * 32);
}
BENCHMARK(BM_CameraCrossesSparseLevel)->Arg(64)->Arg(768)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
