// Collision on a dense level: box queries (ground, roof, left, right) and
// ray casts per second, and plain tile reads per second. The level fills 8 x
// 8 segments around the origin with floors, walls, slopes and platforms.

#include <benchmark/benchmark.h>

#include "world/scene.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int32_t kExtent = 128; // tiles per side of the filled area

ktScene* dense_level()
{
    auto* scene = new ktScene(21, 20, "bench", nullptr);
    scene->update();
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> shape(0, 20);
    std::uniform_int_distribution<int> chance(0, 99);
    // Cells span -64..63 on each axis; chance is drawn for every cell, so the random sequence, and
    // with it the level, is the same on each call.
    for(int32_t y = -kExtent / 2; y < kExtent / 2; ++y)
        for(int32_t x = -kExtent / 2; x < kExtent / 2; ++x)
        {
            // y & 7 is taken on two's complement, so rows -57, -49, ..., -1, 7, ... are floors;
            // walls stand on columns divisible by 16 in the three rows with y & 7 of 4..6.
            const bool floor_band = (y & 7) == 7;
            const bool wall = (x & 15) == 0 && (y & 7) > 3;
            const bool scatter = chance(rng) < 12;
            if(!(floor_band || wall || scatter)) continue;
            // Only scattered tiles, about 12 % of the other cells, draw a shape in 0..20; floors
            // and walls are shape 0.
            const uint8_t s = floor_band || wall ? 0 : uint8_t(shape(rng));
            scene->set_tile(x, y, 19, true, s, 1, uint8_t(1 + (x & 3)), 0);
        }
    return scene;
}

struct Probe {
    float x, y;
};

std::vector<Probe> probe_points(size_t n)
{
    std::mt19937 rng(99);
    // Probes span -3072..3072, which is 48 * kExtent / 2 either side of the origin.
    std::uniform_real_distribution<float> pos(-48.0f * kExtent / 2, 48.0f * kExtent / 2);
    std::vector<Probe> points(n);
    for(Probe& p : points) p = {pos(rng), pos(rng)};
    return points;
}

void BM_BoxQueries(benchmark::State& state)
{
    ktScene* scene = dense_level();
    const std::vector<Probe> points = probe_points(4096);
    size_t i = 0;
    for(auto _ : state)
    {
        // 4096 is a power of two, so i & 4095 wraps the index.
        const Probe& p = points[i++ & 4095];
        // A character-sized box, as a movement step asks.
        benchmark::DoNotOptimize(scene->collision_ground(p.x - 20, p.y - 40, p.x + 20, p.y + 10));
        benchmark::DoNotOptimize(scene->collision_roof(p.x - 20, p.y - 50, p.x + 20, p.y));
        benchmark::DoNotOptimize(scene->collision_left(p.x - 30, p.y - 40, p.x, p.y));
        benchmark::DoNotOptimize(scene->collision_right(p.x, p.y - 40, p.x + 30, p.y));
    }
    // Four queries an iteration, so items count each query.
    state.SetItemsProcessed(int64_t(state.iterations()) * 4);
    scene->release();
}
BENCHMARK(BM_BoxQueries);

void BM_RayCasts(benchmark::State& state)
{
    ktScene* scene = dense_level();
    const std::vector<Probe> points = probe_points(4096);
    const float length = float(state.range(0));
    size_t i = 0;
    int hits = 0;
    for(auto _ : state)
    {
        const Probe& a = points[i & 4095];
        // The two indexes differ by 6i + 3, which is odd, so modulo 4096 a ray's two points never
        // share an index.
        const Probe& b = points[(i * 7 + 3) & 4095];
        ++i;
        const float dx = b.x - a.x, dy = b.y - a.y;
        // The 1e-3 keeps d above zero if two probes coincide; the end is then length pixels from a
        // in b's direction, so the argument alone sets how far each ray reaches.
        const float d = std::sqrt(dx * dx + dy * dy) + 1e-3f;
        const tile_collision c = scene->ray_cast_tiles(a.x, a.y, a.x + dx / d * length, a.y + dy / d * length);
        hits += c.is_solid;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["hit_ratio"] = double(hits) / double(state.iterations());
    scene->release();
}
BENCHMARK(BM_RayCasts)->Arg(100)->Arg(500)->Arg(2000);

void BM_TileReads(benchmark::State& state)
{
    ktScene* scene = dense_level();
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> coord(-kExtent / 2, kExtent / 2 - 1);
    std::vector<std::pair<int32_t, int32_t>> cells(8192);
    // 8192 cells from a fixed seed, all inside the filled square.
    for(auto& c : cells) c = {coord(rng), coord(rng)};
    size_t i = 0;
    for(auto _ : state)
    {
        const auto& c = cells[i++ & 8191];
        ktTileCell cell;
        scene->read_cell(c.first, c.second, 19, cell);
        benchmark::DoNotOptimize(cell);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    scene->release();
}
BENCHMARK(BM_TileReads);

// Script-facing read with the shape record attached.
void BM_GetTile(benchmark::State& state)
{
    ktScene* scene = dense_level();
    int32_t x = -kExtent / 2, y = -kExtent / 2;
    for(auto _ : state)
    {
        benchmark::DoNotOptimize(scene->get_tile(x, y, 19));
        // Row-major walk: x wraps from 63 back to -64 and steps y, which wraps the same way, so
        // all 128 x 128 cells are read before any repeats.
        if(++x == kExtent / 2)
        {
            x = -kExtent / 2;
            if(++y == kExtent / 2) y = -kExtent / 2;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    scene->release();
}
BENCHMARK(BM_GetTile);

} // namespace

BENCHMARK_MAIN();
