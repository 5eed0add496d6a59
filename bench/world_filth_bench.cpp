// project_tile_filth calls per second for a typical attack: a 96 x 48 box
// reaching 96 pixels in a 90-degree cone, on a dense, filthy cave of tiles.
//
// BM_AttackOnFilthyCave alternates cleaning and filthing passes over the
// cave, so every call finds sides to change; BM_AttackOnCleanCave cleans
// sides that are already clean (the rays can be skipped), for comparison.
// The scene's update (the filth flush) runs between calls, untimed, as it
// would once per frame.

#include <benchmark/benchmark.h>

#include "world/filth.h"
#include "world/scene.h"

#include <cstdint>

namespace {

constexpr int32_t kWidth = 128; // tiles
constexpr int32_t kHeight = 64;
constexpr int32_t kAttacksPerFrame = 4;

// About 40 % of the tiles solid, in a scattered pattern: many exposed sides.
bool solid_at(int32_t x, int32_t y) { return (x * 7 + y * 13 + (x * y) % 3) % 5 < 2; }

ktScene* make_cave(bool filthy)
{
    auto* scene = new ktScene(21, 20, "filth_bench", nullptr);
    scene->set_camera(0, camera{kWidth * 24.0f, kHeight * 24.0f, 1.0f, 0.0f, 1.0f, 1.0f});
    scene->update();
    for(int32_t y = 0; y < kHeight; ++y)
        for(int32_t x = 0; x < kWidth; ++x)
            if(solid_at(x, y)) scene->set_tile(x, y, 19, true, 0, 1, 1, 0);
    if(filthy)
        for(int32_t y = 0; y < kHeight; ++y)
            for(int32_t x = 0; x < kWidth; ++x) kt_set_tile_filth(*scene, x, y, true, true, 1, 1, 1, 1);
    scene->update();
    scene->update();
    scene->clear_filth_changes();
    return scene;
}

void run_attacks(benchmark::State& state, bool filthy, bool alternate)
{
    ktScene* scene = make_cave(filthy);
    ktFilthProjection p;
    p.width = 96.0f;
    p.height = 48.0f;
    p.spread = 90.0f;
    p.reach = 96.0f;
    int64_t calls = 0;
    uint64_t changes = 0;
    int32_t step = 0;
    for(auto _ : state)
    {
        // Walk the cave in steps of two tiles, row after row, facing right
        // then left; each full walk flips between cleaning and filthing.
        const int32_t columns = kWidth / 2 - 2, rows = kHeight / 2 - 2;
        const int32_t i = step % columns, j = (step / columns) % rows;
        const int32_t pass = step / (columns * rows);
        p.x = 96.0f + 96.0f * static_cast<float>(i);
        p.y = 96.0f + 96.0f * static_cast<float>(j);
        p.direction = (step & 1) ? 270.0f : 90.0f;
        p.value = alternate && (pass & 1) ? 1 : 0;
        changes += kt_project_tile_filth(*scene, p);
        ++calls;
        ++step;
        if(step % kAttacksPerFrame == 0)
        {
            state.PauseTiming();
            scene->update();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(calls);
    state.counters["changes_per_call"] = calls ? static_cast<double>(changes) / static_cast<double>(calls) : 0.0;
    scene->release();
}

void BM_AttackOnFilthyCave(benchmark::State& state) { run_attacks(state, true, true); }
void BM_AttackOnCleanCave(benchmark::State& state) { run_attacks(state, false, false); }

} // namespace

BENCHMARK(BM_AttackOnFilthyCave);
BENCHMARK(BM_AttackOnCleanCave);

BENCHMARK_MAIN();
