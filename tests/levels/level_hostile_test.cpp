// Hostile and broken level files: every fuzz seed, every cut of them, a few
// thousand deterministic mutations, and the inflate limits (zip bombs).
#include "levels/level_file.h"
#include "levels/segment_block.h"

#include "fuzz/reader_exercise.h"
#include "level_samples.h"

#include <gtest/gtest.h>

#include <cstring>

using level_samples::Random;

namespace {

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for(int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// One mutation of a file: byte flips, cuts, inserted bytes, or a 32-bit
// field set to something extreme.
std::vector<uint8_t> mutate(std::vector<uint8_t> b, Random& rng)
{
    if(b.empty()) return b;
    const uint32_t kind = rng.below(6);
    const size_t at = rng.below(uint32_t(b.size()));
    switch(kind)
    {
    case 0:
        for(uint32_t i = 0, n = 1 + rng.below(4); i < n; ++i)
            b[rng.below(uint32_t(b.size()))] ^= uint8_t(1 + rng.below(255));
        break;
    case 1: b.resize(at); break;
    case 2: b.insert(b.begin() + long(at), size_t(1 + rng.below(8)), uint8_t(rng.next())); break;
    case 3:
        if(b.size() >= 4)
        {
            const uint32_t values[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x10000, 17, 13, uint32_t(b.size())};
            put_u32(b, std::min(at, b.size() - 4), values[rng.below(8)]);
        }
        break;
    case 4: b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng.below(16)))); break;
    default:
        for(size_t i = at; i < b.size() && i < at + 8; ++i) b[i] = uint8_t(rng.next());
        break;
    }
    return b;
}

} // namespace

TEST(LevelHostile, SeedsReadWhole)
{
    for(const auto& level : level_samples::seed_levels())
    {
        ktLevelFile file;
        const ktLevelReadReport r = read_level_file(level, file);
        EXPECT_EQ(r.status, ktLevelStatus::ok) << r.problem;
        EXPECT_TRUE(r.warnings.empty());
        for(const auto& region : file.regions)
            for(const auto& block : region.segments)
            {
                ktSegmentBlock b;
                const ktSegmentReadResult s = read_segment_block(*block, b);
                EXPECT_TRUE(s.ok) << s.problem;
            }
        EXPECT_GT(exercise_level_reader(level.data(), level.size()), 0u);
    }
}

TEST(LevelHostile, EveryCutOfASeed)
{
    const auto level = level_samples::sample_level(2, 3, 77);
    for(size_t n = 0; n < level.size(); n += n < 600 ? 1 : 13)
    {
        ktLevelFile file;
        const ktLevelReadReport r = read_level_file(level.data(), n, file);
        // A cut file never reads as whole.
        EXPECT_TRUE(r.status != ktLevelStatus::ok || !r.warnings.empty() || r.regions_skipped > 0) << n;
        exercise_level_reader(level.data(), n);
    }
}

TEST(LevelHostile, MutationsStayInBounds)
{
    // Deterministic: the same mutations on every run.
    Random rng(20261213);
    const auto seeds = level_samples::seed_levels();
    size_t readable = 0;
    for(int i = 0; i < 3000; ++i)
    {
        std::vector<uint8_t> bytes = seeds[size_t(i) % seeds.size()];
        for(uint32_t k = 0, n = 1 + rng.below(3); k < n; ++k) bytes = mutate(std::move(bytes), rng);
        exercise_level_reader(bytes.data(), bytes.size());
        ktLevelFile file;
        readable += read_level_file(bytes, file).status == ktLevelStatus::ok ? 1 : 0;
    }
    // Most mutations hit region data, which is skipped, not the whole file.
    EXPECT_GT(readable, 0u);
}

TEST(LevelHostile, RandomBytesBehindAValidHeader)
{
    Random rng(5);
    for(int i = 0; i < 500; ++i)
    {
        std::vector<uint8_t> bytes = {'M', 'W', '_', 'L', 'V', 'L', 45, 0};
        const size_t n = rng.below(400);
        for(size_t k = 0; k < n; ++k) bytes.push_back(uint8_t(rng.next()));
        if(bytes.size() >= 22 && rng.below(2)) std::memcpy(&bytes[16], "MW_MTD", 6);
        exercise_level_reader(bytes.data(), bytes.size());
    }
}

namespace {

// A level with one region whose header claims `claimed` bytes of data over a
// zlib stream of `actual` zero bytes.
std::vector<uint8_t> bomb(uint32_t claimed, uint32_t actual, int regions = 1)
{
    std::vector<uint8_t> zeros(actual, 0);
    std::vector<uint8_t> packed;
    deflate_default(zeros.data(), zeros.size(), packed);
    std::vector<uint8_t> region(17, 0);
    put_u32(region, 0, uint32_t(17 + packed.size()));
    put_u32(region, 4, claimed);
    region[12] = 14;
    region.insert(region.end(), packed.begin(), packed.end());
    return write_level_file(false, 0, ktLevelMetadata{}, std::vector<std::vector<uint8_t>>(size_t(regions), region));
}

} // namespace

TEST(LevelHostile, InflatedSizesAreCapped)
{
    struct Case {
        const char* what;
        uint32_t claimed;
        uint32_t actual;
        uint32_t skipped;
    };
    for(const Case c : {Case{"honest", 1 << 20, 1 << 20, 0}, Case{"claims less than it holds", 4096, 8 << 20, 1},
                        Case{"claims more than it holds", 8 << 20, 4096, 1},
                        Case{"claims more than a region may", kRegionDataMax + 1, 4096, 1}})
    {
        ktLevelFile file;
        const ktLevelReadReport r = read_level_file(bomb(c.claimed, c.actual), file);
        EXPECT_EQ(r.status, ktLevelStatus::ok) << c.what;
        EXPECT_EQ(r.regions_skipped, c.skipped) << c.what;
    }
    // Many honest regions together run into a caller's limit, which is
    // checked on the declared sizes before any region is inflated.
    ktLevelFile file;
    ktLevelReadOptions options;
    options.data_limit = 3u << 20;
    const ktLevelReadReport r = read_level_file(bomb(1 << 20, 1 << 20, 5), file, options);
    EXPECT_EQ(r.status, ktLevelStatus::too_large);
    EXPECT_TRUE(file.regions.empty());
}

TEST(LevelHostile, SegmentCountsBeyondTheRegionData)
{
    // A region claiming 65535 segment blocks and a backdrop keeps the blocks
    // it really has.
    const auto seg = write_segment_block(level_samples::sample_segment(0, 0, 3));
    std::vector<ktLevelBytes> segs = {level_samples::share(seg), level_samples::share(seg)};
    std::vector<uint8_t> region = write_region_block(0, 0, segs, nullptr);
    region[14] = 0xFF;
    region[15] = 0xFF;
    region[16] = 1;
    ktLevelFile file;
    const ktLevelReadReport r = read_level_file(write_level_file(false, 0, {}, {region}), file);
    EXPECT_EQ(r.status, ktLevelStatus::ok);
    ASSERT_EQ(file.regions.size(), 1u);
    EXPECT_EQ(file.regions[0].segments.size(), 2u);
    EXPECT_FALSE(file.regions[0].backdrop);
    EXPECT_EQ(r.warnings.size(), 1u);
}
