// The level reader's memory budget: region blocks may not share bytes, and
// what they inflate to together is bounded by the file's size before any of
// it is inflated. Hostile files are refused with the reader's peak memory
// measured; the writer's levels, however well they compress, read back.
#include "levels/level_file.h"
#include "levels/segment_block.h"

#include "level_samples.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for(int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void append_u32(std::vector<uint8_t>& b, uint32_t v)
{
    b.resize(b.size() + 4);
    put_u32(b, b.size() - 4, v);
}

// A value in KiB from /proc/self/status ("VmRSS:", "VmHWM:").
int64_t status_kib(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while(std::getline(in, line))
        if(line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

// How far the resident peak rises above where it stood while `work` runs,
// in bytes. The work runs in a child process, so that what earlier tests
// left in the allocator neither hides nor adds to it. -1 when it cannot be
// measured.
int64_t peak_growth(const std::function<void()>& work)
{
    int fds[2];
    if(pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if(pid < 0) return -1;
    if(pid == 0)
    {
        close(fds[0]);
        // Restart the peak at the current size; where that is not allowed
        // the old peak stays, which can only make the growth look larger.
        if(std::FILE* f = std::fopen("/proc/self/clear_refs", "w"))
        {
            std::fputs("5", f);
            std::fclose(f);
        }
        const int64_t before = status_kib("VmRSS:");
        work();
        const int64_t peak = status_kib("VmHWM:");
        const int64_t growth = before < 0 || peak < 0 ? -1 : (peak - before) * 1024;
        const ssize_t written = write(fds[1], &growth, sizeof growth);
        _exit(written == sizeof growth ? 0 : 1);
    }
    close(fds[1]);
    int64_t growth = -1;
    if(read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

// A zlib stream of `n` bytes, made piece by piece: one block as long as the
// whole data (its first 32 bits say `n`, as a segment block's size does),
// the rest zeros. A reader keeps such data as a segment block.
std::vector<uint8_t> zeros_stream(uint32_t n)
{
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    std::vector<uint8_t> first(1 << 20, 0);
    if(n >= 4) put_u32(first, 0, n);
    const std::vector<uint8_t> zeros(1 << 20, 0);
    std::vector<uint8_t> out;
    uint8_t buf[1 << 16];
    uint64_t left = n;
    int flush = Z_NO_FLUSH;
    do {
        const uint32_t piece = uint32_t(std::min<uint64_t>(left, zeros.size()));
        z.next_in = const_cast<Bytef*>(left == n ? first.data() : zeros.data());
        left -= piece;
        flush = left ? Z_NO_FLUSH : Z_FINISH;
        z.avail_in = piece;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
        } while(z.avail_out == 0);
    } while(flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A region block of one segment block, declaring `declared` bytes of data
// over `stream`.
std::vector<uint8_t> region_over(const std::vector<uint8_t>& stream, uint32_t declared)
{
    std::vector<uint8_t> block(kRegionHeaderBytes, 0);
    put_u32(block, 0, uint32_t(kRegionHeaderBytes + stream.size()));
    put_u32(block, 4, declared);
    block[12] = uint8_t(kRegionFormat);
    block[14] = 1;
    block.insert(block.end(), stream.begin(), stream.end());
    return block;
}

// A level file with the given region offsets over the given region area.
std::vector<uint8_t> level_with(const std::vector<uint32_t>& offsets, const std::vector<uint8_t>& area)
{
    std::vector<uint8_t> bytes = write_level_file(false, 0, ktLevelMetadata{}, {});
    put_u32(bytes, 12, uint32_t(offsets.size()));
    for(uint32_t o : offsets) append_u32(bytes, o);
    bytes.insert(bytes.end(), area.begin(), area.end());
    put_u32(bytes, 8, uint32_t(bytes.size()));
    return bytes;
}

// A region of honest segment blocks, for files that are wrong only in
// where their regions lie.
std::vector<uint8_t> honest_region(int16_t x, uint32_t seed)
{
    std::vector<ktLevelBytes> segs;
    for(uint8_t i = 0; i < 3; ++i)
        segs.push_back(level_samples::share(write_segment_block(level_samples::sample_segment(i, 0, seed + i))));
    return write_region_block(x, 0, segs, nullptr);
}

} // namespace

TEST(LevelBudget, GrowsWithTheFileBetweenItsBounds)
{
    EXPECT_EQ(level_inflate_budget(0), kLevelInflateFloor);
    EXPECT_EQ(level_inflate_budget(65536), kLevelInflateFloor);
    EXPECT_EQ(level_inflate_budget(1 << 20), 64ull << 20);
    EXPECT_EQ(level_inflate_budget(8 << 20), 512ull << 20);
    EXPECT_EQ(level_inflate_budget(kLevelFileMax), kLevelDataMax);
    EXPECT_EQ(level_inflate_budget(UINT64_MAX), kLevelDataMax);
}

TEST(LevelBudget, HostileFilesAreRefusedBeforeTheyCostMemory)
{
    const uint32_t big = kRegionDataMax; // 64 MiB, the most one region may hold
    const std::vector<uint8_t> bomb_block = region_over(zeros_stream(big), big);
    const std::vector<uint8_t> lying_block = region_over(zeros_stream(big), 4096);
    const std::vector<uint8_t> small_block = region_over(zeros_stream(4096), 8u << 20);
    const std::vector<uint8_t> over_budget = region_over(zeros_stream(32u << 20), 32u << 20);
    const std::vector<uint8_t> a = honest_region(0, 10);
    const std::vector<uint8_t> b = honest_region(1, 20);
    std::vector<uint8_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    const uint32_t after_a = uint32_t(a.size());

    std::vector<uint8_t> sixteen_blocks;
    std::vector<uint32_t> sixteen_offsets;
    for(int i = 0; i < 16; ++i)
    {
        sixteen_offsets.push_back(uint32_t(sixteen_blocks.size()));
        sixteen_blocks.insert(sixteen_blocks.end(), bomb_block.begin(), bomb_block.end());
    }
    std::vector<uint8_t> a_reaching_into_b = ab;
    put_u32(a_reaching_into_b, 0, after_a + 10);
    std::vector<uint8_t> a_cut_short = ab;
    put_u32(a_cut_short, 0, uint32_t(ab.size()) + 1);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ktLevelStatus status;
        uint32_t regions_skipped; // with status ok: the hostile region is refused alone
    };
    const std::vector<Case> cases = {
        {"16 offsets at one block of 64 MiB", level_with(std::vector<uint32_t>(16, 0), bomb_block),
         ktLevelStatus::damaged, 0},
        {"16 blocks of 64 MiB each", level_with(sixteen_offsets, sixteen_blocks), ktLevelStatus::too_large, 0},
        {"an honest region twice", level_with({0, after_a, 0}, ab), ktLevelStatus::damaged, 0},
        {"an offset inside another block", level_with({0, 40}, ab), ktLevelStatus::damaged, 0},
        {"a block size reaching into the next block", level_with({0, after_a}, a_reaching_into_b),
         ktLevelStatus::damaged, 0},
        {"a block inflating past the file's budget", level_with({0}, over_budget), ktLevelStatus::too_large, 0},
        {"declares 4 KiB, inflates to 64 MiB", level_with({0}, lying_block), ktLevelStatus::ok, 1},
        {"declares 8 MiB, holds 4 KiB", level_with({0}, small_block), ktLevelStatus::ok, 1},
        {"declares more than a region may", level_with({0}, region_over(zeros_stream(4096), big + 1)),
         ktLevelStatus::ok, 1},
        {"a block size beyond the file", level_with({0, after_a}, a_cut_short), ktLevelStatus::ok, 1},
    };
    for(const Case& c : cases)
    {
        ktLevelFile file;
        const ktLevelReadReport r = read_level_file(c.bytes, file);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.problem;
        EXPECT_EQ(r.regions_skipped, c.regions_skipped) << c.what;
        if(r.status != ktLevelStatus::ok)
        {
            // Refused after the headers: the metadata stays, no region does.
            EXPECT_TRUE(r.metadata_read) << c.what;
            EXPECT_TRUE(file.regions.empty()) << c.what;
        }

        // None of these may cost more than a few of its own bytes: the
        // regions that are inflated at all stop within their small claims.
        const int64_t growth = peak_growth([&] {
            ktLevelFile f;
            read_level_file(c.bytes, f);
        });
        ASSERT_GE(growth, 0) << "peak memory not measurable";
        EXPECT_LT(growth, int64_t(8) << 20) << c.what;
    }
    EXPECT_EQ(level_status_message(ktLevelStatus::damaged, "a.mwlevel", false), "Level file damaged: a.mwlevel\n");
    EXPECT_EQ(level_status_message(ktLevelStatus::too_large, "a.mwlevel", false), "Level file too large: a.mwlevel\n");
}

TEST(LevelBudget, DataUpToTheBudgetIsReadAndOneByteMoreIsNot)
{
    // Four regions of zeros, 16 MiB together: exactly the budget of a file
    // this small. One more byte in the last one and the file is refused.
    for(const uint32_t extra : {0u, 1u})
    {
        const std::vector<uint8_t> block = region_over(zeros_stream(4u << 20), 4u << 20);
        const std::vector<uint8_t> last = region_over(zeros_stream((4u << 20) + extra), (4u << 20) + extra);
        std::vector<uint8_t> area;
        std::vector<uint32_t> offsets;
        for(int i = 0; i < 4; ++i)
        {
            offsets.push_back(uint32_t(area.size()));
            const std::vector<uint8_t>& b = i < 3 ? block : last;
            area.insert(area.end(), b.begin(), b.end());
        }
        const std::vector<uint8_t> bytes = level_with(offsets, area);
        ASSERT_EQ(level_inflate_budget(bytes.size()), kLevelInflateFloor);
        ktLevelFile file;
        const ktLevelReadReport r = read_level_file(bytes, file);
        EXPECT_EQ(r.status, extra ? ktLevelStatus::too_large : ktLevelStatus::ok) << r.problem;
        EXPECT_EQ(file.regions.size(), extra ? 0u : 4u);
        EXPECT_EQ(r.regions_skipped, 0u);
    }
}

namespace {

// One region of 256 segments holding one layer of the same solid tile: the
// most a region of tiles compresses (over a hundred to one).
std::vector<uint8_t> uniform_region(int16_t x, std::vector<ktLevelBytes>& blocks)
{
    ktTileCell cell = ktTileCell::empty();
    cell.set_shape_solid(0, true);
    cell.set_sprite_set(1);
    cell.set_sprite_tile(3);
    std::vector<ktLevelBytes> segs;
    for(int i = 0; i < 256; ++i)
    {
        ktSegmentBlock b;
        b.x = uint8_t(i % 16);
        b.y = uint8_t(i / 16);
        ktTileCell* tiles = b.layer_cells(19);
        for(int k = 0; k < 256; ++k) tiles[k] = cell;
        segs.push_back(level_samples::share(write_segment_block(b)));
        blocks.push_back(segs.back());
    }
    return write_region_block(x, 0, segs, nullptr);
}

} // namespace

TEST(LevelBudget, TheMostCompressedLevelsTheWriterMakesReadBack)
{
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> regions;
        std::vector<ktLevelBytes> blocks; // every segment block, in file order
    };
    std::vector<Case> cases(2);

    // Twenty regions filled with one tile: 18 MiB of data in 170 KiB.
    cases[0].what = "twenty regions of one tile";
    for(int16_t x = 0; x < 20; ++x) cases[0].regions.push_back(uniform_region(x, cases[0].blocks));

    // An entity whose setting is one long repeated text: near the most
    // deflate compresses anything (about a thousand to one).
    cases[1].what = "a setting of 17 MiB of one letter";
    {
        ktSegmentBlock b;
        ktStoredEntity e;
        e.uid = 11;
        e.class_name = "sign";
        e.settings.push_back(ktPersistRecord::make_string("text", std::string(17u << 20, 'a')));
        b.entities.push_back(e);
        cases[1].blocks.push_back(level_samples::share(write_segment_block(b)));
        cases[1].regions.push_back(write_region_block(0, 0, cases[1].blocks, nullptr));
    }

    for(const Case& c : cases)
    {
        uint64_t data = 0;
        size_t packed = 0;
        for(const auto& r : c.regions) packed += r.size();
        for(const ktLevelBytes& b : c.blocks) data += b->size();
        // Written plainly, these files would be refused.
        ASSERT_GT(data, level_inflate_budget(packed)) << c.what;

        const std::vector<uint8_t> bytes = write_level_file(false, 0, ktLevelMetadata{}, c.regions);
        EXPECT_LE(data, level_inflate_budget(bytes.size())) << c.what;
        ktLevelFile file;
        const ktLevelReadReport r = read_level_file(bytes, file);
        ASSERT_EQ(r.status, ktLevelStatus::ok) << c.what << ": " << r.problem;
        EXPECT_EQ(r.regions_skipped, 0u) << c.what;
        EXPECT_TRUE(r.warnings.empty()) << c.what;
        ASSERT_EQ(file.regions.size(), c.regions.size()) << c.what;
        size_t i = 0;
        for(const ktLevelRegionData& region : file.regions)
            for(const ktLevelBytes& block : region.segments)
            {
                ASSERT_LT(i, c.blocks.size()) << c.what;
                EXPECT_EQ(*block, *c.blocks[i++]) << c.what;
            }
        EXPECT_EQ(i, c.blocks.size()) << c.what;
    }
    // Only what had to be stored was: the tile level stays mostly packed.
    const auto tiles = write_level_file(false, 0, ktLevelMetadata{}, cases[0].regions);
    EXPECT_LT(tiles.size(), size_t(4) << 20);
}

TEST(LevelBudget, LevelsWithinTheBudgetAreWrittenAsGiven)
{
    // The ordinary case: the writer changes nothing about the blocks.
    std::vector<std::vector<uint8_t>> regions = {honest_region(0, 1), honest_region(1, 2)};
    const std::vector<uint8_t> bytes = write_level_file(false, 0, ktLevelMetadata{}, regions);
    const std::vector<uint8_t> tail(bytes.end() - long(regions[0].size() + regions[1].size()), bytes.end());
    std::vector<uint8_t> both = regions[0];
    both.insert(both.end(), regions[1].begin(), regions[1].end());
    EXPECT_EQ(tail, both);
}
