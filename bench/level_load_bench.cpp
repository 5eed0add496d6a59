// Loading a level of 10,240 segments (40 regions of 256) into a scene, beside
// the floor of the same run: only inflating the region blocks. Loading
// reads the file, hashes it, parses the container and metadata, inflates
// every region and files each segment block into the level store; segments
// are built later, when streaming reaches them.
//
// BM_ReadLevelFile is the plain reader on the bytes in memory (no file, no
// scene), for telling the file system and the store apart from the parsing.

#include <benchmark/benchmark.h>

#include "levels/level_file.h"
#include "levels/segment_block.h"
#include "world/scene.h"

#include "../tests/levels/level_samples.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRegions = 40;
constexpr int kSegmentsPerRegion = 256;

struct BenchLevel {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<size_t, size_t>> zlib; // offset and length of each region's stream
    std::vector<uint32_t> data_sizes;
    std::string folder;

    BenchLevel()
    {
        // Moderately dense segments without entities (those need scripts).
        std::vector<std::vector<uint8_t>> regions;
        for(int r = 0; r < kRegions; ++r)
        {
            std::vector<ktLevelBytes> segs;
            for(int s = 0; s < kSegmentsPerRegion; ++s)
            {
                ktSegmentBlock b =
                    level_samples::sample_segment(uint8_t(s % 16), uint8_t(s / 16), uint32_t(r * 256 + s), false);
                // Real cells mostly join flat neighbours (end angles 0) and
                // filth runs are plain: keep the random bytes to what varies.
                for(ktStoredLayer& l : b.layers)
                    for(ktTileCell& c : l.cells)
                        if(c.solid()) std::memset(c.bytes + 3, 0, 8);
                for(ktFilthElement& e : b.filth) std::memset(e.bytes + 2, 0, 10);
                segs.push_back(level_samples::share(write_segment_block(b)));
            }
            regions.push_back(write_region_block(int16_t(r % 8 - 4), int16_t(r / 8 - 2), segs, nullptr));
        }
        bytes = write_level_file(false, 0, ktLevelMetadata{}, regions);
        ktLevelFile file;
        read_level_file(bytes, file);
        size_t at = 16 + file.metadata.size + 4 * size_t(kRegions);
        for(const std::vector<uint8_t>& r : regions)
        {
            zlib.emplace_back(at + kRegionHeaderBytes, r.size() - kRegionHeaderBytes);
            data_sizes.push_back(uint32_t(r[4] | r[5] << 8 | r[6] << 16 | uint32_t(r[7]) << 24));
            at += r.size();
        }

        char pattern[] = "/tmp/mw_level_bench_XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        fs::create_directories(folder + "/content/levels2");
        std::ofstream(folder + "/content/levels2/bench.mwlevel", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        fs::current_path(folder);
    }
    ~BenchLevel()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

BenchLevel& level()
{
    static BenchLevel l;
    return l;
}

void BM_LoadLevel(benchmark::State& state)
{
    BenchLevel& l = level();
    for(auto _ : state)
    {
        ktScene* scene = ktScene::create(22, 25, "bench.mwlevel", nullptr, nullptr);
        benchmark::DoNotOptimize(scene->segment_store()->level_store().regions().size());
        state.PauseTiming();
        scene->release();
        state.ResumeTiming();
    }
    state.counters["segments"] = double(kRegions * kSegmentsPerRegion);
    state.counters["file_MB"] = double(l.bytes.size()) / 1e6;
}
// Wall time: loading hashes the file on a second thread.
BENCHMARK(BM_LoadLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InflateRegionsOnly(benchmark::State& state)
{
    BenchLevel& l = level();
    std::vector<uint8_t> out;
    size_t inflated = 0;
    for(auto _ : state)
    {
        inflated = 0;
        for(size_t i = 0; i < l.zlib.size(); ++i)
        {
            inflate_exact(l.bytes.data() + l.zlib[i].first, l.zlib[i].second, l.data_sizes[i], out);
            inflated += out.size();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["inflated_MB"] = double(inflated) / 1e6;
}
BENCHMARK(BM_InflateRegionsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLevelFile(benchmark::State& state)
{
    BenchLevel& l = level();
    for(auto _ : state)
    {
        ktLevelFile file;
        read_level_file(l.bytes, file);
        benchmark::DoNotOptimize(file.regions.size());
    }
}
BENCHMARK(BM_ReadLevelFile)->Unit(benchmark::kMillisecond);

void BM_ContentHash(benchmark::State& state)
{
    BenchLevel& l = level();
    for(auto _ : state) benchmark::DoNotOptimize(level_content_hash(l.bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(l.bytes.size()));
}
BENCHMARK(BM_ContentHash)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
