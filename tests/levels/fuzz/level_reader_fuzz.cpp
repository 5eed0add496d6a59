// libFuzzer target for the level reader: tools/run-level-fuzz.sh builds it
// with clang (-fsanitize=fuzzer,address) from the reader's sources and runs
// it for a bounded time on seeds written from generated levels and diffs
// ("MW_LDF"; every input is also read as a diff).
//
// Built with MW_LEVEL_FUZZ_SEEDS instead, it is a small program that writes
// those seeds into the folder given as its argument.

#include "reader_exercise.h"

#ifdef MW_LEVEL_FUZZ_SEEDS
#include "../level_samples.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    int n = 0;
    for(const std::vector<uint8_t>& level : level_samples::seed_levels())
    {
        const std::string path = std::string(argv[1]) + "/seed_level_" + std::to_string(n++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(level.data(), 1, level.size(), f) != level.size())
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    // Each level again as a diff ("MW_LDF" with a base hash), for the diff
    // reader: the same regions written against nothing.
    n = 0;
    for(const std::vector<uint8_t>& level : level_samples::seed_levels())
    {
        ktLevelFile file;
        read_level_file(level, file);
        std::vector<std::vector<uint8_t>> regions;
        for(const ktLevelRegionData& r : file.regions)
            regions.push_back(write_region_block(r.x, r.y, r.segments, r.backdrop));
        const std::vector<uint8_t> diff = write_level_file(true, level_content_hash(level), file.metadata, regions);
        const std::string path = std::string(argv[1]) + "/seed_diff_" + std::to_string(n++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(diff.data(), 1, diff.size(), f) != diff.size())
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    // A bare segment block too, for the block reader.
    const auto block = write_segment_block(level_samples::sample_segment(3, 4, 5));
    std::FILE* f = std::fopen((std::string(argv[1]) + "/seed_segment").c_str(), "wb");
    if(!f) return 1;
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    exercise_level_reader(data, size);
    return 0;
}
#endif
