// The level container: header, metadata with its picture and settings,
// region offsets and blocks, earlier versions, the content hash and the
// messages.
#include "levels/level_file.h"
#include "levels/segment_block.h"
#include "render/level_thumbnail.h"

#include "level_samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Reads four bytes little-endian, lowest first, so bytes 0x2D 0 0 0 give 45; there is no bounds
// check, so at + 3 must lie inside the vector.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// The same for two bytes; the expression is computed as int and the cast keeps its low 16 bits.
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Overwrites four existing bytes little-endian and never grows the vector, so at + 4 must not pass
// its size.
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for(int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Sets only expect_diff and leaves every other read option at its default, so a test can read the
// same bytes as a level or as a diff.
ktLevelReadReport read(const std::vector<uint8_t>& bytes, ktLevelFile& file, bool diff = false)
{
    ktLevelReadOptions options;
    options.expect_diff = diff;
    return read_level_file(bytes, file, options);
}

// The file of a level with one region holding the given blocks.
std::vector<uint8_t> one_region_level(const std::vector<ktSegmentBlock>& blocks, int16_t rx, int16_t ry,
                                      const ktLevelMetadata& meta = {})
{
    // Each block is serialized and shared, then placed in one region with no backdrop, inside a
    // plain level (not a diff, base hash 0).
    std::vector<ktLevelBytes> segs;
    for(const ktSegmentBlock& b : blocks) segs.push_back(level_samples::share(write_segment_block(b)));
    return write_level_file(false, 0, meta, {write_region_block(rx, ry, segs, nullptr)});
}

} // namespace

TEST(LevelFile, EmptyLevelHasNoRegionsAndKeepsItsMetadata)
{
    ktLevelMetadata meta;
    meta.next_entity_uid = 42;
    meta.next_prop_uid = 4242;
    meta.settings.push_back(ktPersistRecord::make_string("title", "Empty"));
    const auto bytes = write_level_file(false, 0, meta, {});
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "MW_LVL");
    // Container version 45 sits in bytes 6 and 7, right after the six-byte magic.
    EXPECT_EQ(u16_at(bytes, 6), 45);
    // Byte 8 holds the size of the whole file, header included.
    EXPECT_EQ(u32_at(bytes, 8), bytes.size());
    EXPECT_EQ(u32_at(bytes, 12), 0u);
    // The metadata block follows at byte 16.
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 22), "MW_MTD");
    EXPECT_EQ(u16_at(bytes, 22), 4);
    // With no regions nothing follows the metadata, so its size is everything from its own magic
    // at byte 16 to the end.
    EXPECT_EQ(u32_at(bytes, 24), bytes.size() - 16);
    // The two uid counters follow the metadata size, at bytes 28 and 32.
    EXPECT_EQ(u32_at(bytes, 28), 42u);
    EXPECT_EQ(u32_at(bytes, 32), 4242u);
    EXPECT_EQ(u32_at(bytes, 36), 1u);
    EXPECT_EQ(u32_at(bytes, 40), 1u);
    EXPECT_EQ(u32_at(bytes, 44), 0u); // no picture

    ktLevelFile file;
    const ktLevelReadReport r = read(bytes, file);
    ASSERT_EQ(r.status, ktLevelStatus::ok) << r.problem;
    EXPECT_TRUE(r.metadata_read);
    EXPECT_TRUE(file.regions.empty());
    EXPECT_EQ(file.metadata.next_entity_uid, 42u);
    EXPECT_EQ(file.metadata.next_prop_uid, 4242u);
    EXPECT_EQ(file.metadata.settings, meta.settings);
}

TEST(LevelFile, PictureSitsWhereTheLevelMenusLookForIt)
{
    ktLevelMetadata meta;
    meta.picture = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5};
    const auto bytes = one_region_level({level_samples::sample_segment(0, 0, 1)}, 0, 0, meta);
    // The picture's size is the word at byte 44, and level_thumbnail_bytes finds the picture from
    // the raw file bytes without a full read.
    EXPECT_EQ(u32_at(bytes, 44), meta.picture.size());
    std::vector<uint8_t> png;
    ASSERT_TRUE(level_thumbnail_bytes(bytes, png));
    EXPECT_EQ(png, meta.picture);
    ktLevelFile file;
    ASSERT_EQ(read(bytes, file).status, ktLevelStatus::ok);
    EXPECT_EQ(file.metadata.picture, meta.picture);
}

TEST(LevelFile, FileSizeOffsetsAndRegionArea)
{
    const auto bytes = level_samples::sample_level(3, 4, 11);
    ktLevelFile file;
    ASSERT_EQ(read(bytes, file).status, ktLevelStatus::ok);
    ASSERT_EQ(file.regions.size(), 3u);
    // 16 + metadata + 4 per region + the region blocks.
    size_t blocks = 0;
    for(const auto& r : file.regions) blocks += r.block_size;
    // The file is the 16-byte header, the metadata, one 4-byte offset for each of the three
    // regions, then the blocks back to back.
    EXPECT_EQ(bytes.size(), 16 + file.metadata.size + 4 * 3 + blocks);
    EXPECT_EQ(file.file_size, bytes.size());
    const size_t offsets = 16 + file.metadata.size;
    // Offsets count from the start of the region area, so the first is 0 and the second equals the
    // first block's size.
    EXPECT_EQ(u32_at(bytes, offsets), 0u);
    EXPECT_EQ(u32_at(bytes, offsets + 4), file.regions[0].block_size);
    // Region header: block size, data size, x, y, format, count, extra.
    const size_t area = offsets + 12;
    EXPECT_EQ(u32_at(bytes, area), file.regions[0].block_size);
    // The first region's x is -1 here, stored as a signed 16-bit value at byte 8 of its header.
    EXPECT_EQ(int16_t(u16_at(bytes, area + 8)), -1);
    // Format 14 at byte 12, the segment count 4 at byte 14, and the one-byte extra field at byte
    // 16.
    EXPECT_EQ(u16_at(bytes, area + 12), 14);
    EXPECT_EQ(u16_at(bytes, area + 14), 4);
    EXPECT_EQ(bytes[area + 16], 1);
    for(const auto& r : file.regions)
    {
        EXPECT_EQ(r.segments.size(), 4u);
        EXPECT_TRUE(r.backdrop);
        size_t raw = 0;
        for(const auto& s : r.segments) raw += s->size();
        // data_size is what the region inflates to: every segment block plus the backdrop, each
        // counted at its stored size.
        EXPECT_EQ(r.data_size, raw + r.backdrop->size());
    }
}

TEST(LevelFile, TileAtMinusOneIsRegionMinusOneSegmentFifteen)
{
    // The scene files a tile at (-1, -1) into segment (-1, -1), which lies in
    // region (-1, -1) at (15, 15).
    ktSegmentBlock b;
    // A segment's local x is its scene x minus 16 times the region x: -1 - 16 * (-1) = 15.
    b.x = uint8_t(-1 - 16 * (-1));
    b.y = 15;
    level_samples::Random rng(1);
    // Index 255 is the last of the layer's 256 cells, the one the (-1, -1) tile maps to.
    b.layer_cells(19)[255] = level_samples::solid_cell(0, 1, 1, rng);
    const auto bytes = one_region_level({b}, -1, -1);
    ktLevelFile file;
    ASSERT_EQ(read(bytes, file).status, ktLevelStatus::ok);
    ASSERT_EQ(file.regions.size(), 1u);
    EXPECT_EQ(file.regions[0].x, -1);
    EXPECT_EQ(file.regions[0].y, -1);
    ktSegmentBlock back;
    ASSERT_TRUE(read_segment_block(*file.regions[0].segments[0], back).ok);
    EXPECT_EQ(back.x, 15);
    EXPECT_EQ(back.y, 15);
    EXPECT_TRUE(back.layer_cells(19)[255].solid());
}

TEST(LevelFile, SegmentBlocksSurviveTheRegionIntact)
{
    std::vector<ktSegmentBlock> blocks;
    for(uint8_t i = 0; i < 20; ++i) blocks.push_back(level_samples::sample_segment(i % 16, i / 16, 100 + i));
    const auto bytes = one_region_level(blocks, 3, -7);
    ktLevelFile file;
    ASSERT_EQ(read(bytes, file).status, ktLevelStatus::ok);
    ASSERT_EQ(file.regions[0].segments.size(), 20u);
    // Each block reads back byte for byte as a fresh serialization of its source, so the region
    // keeps blocks unchanged and in order.
    for(size_t i = 0; i < 20; ++i) EXPECT_EQ(*file.regions[0].segments[i], write_segment_block(blocks[i])) << i;
}

namespace {

// A container of an older version, written field by field: version 43 has
// no picture size, 44 has it.
std::vector<uint8_t> older_level(uint16_t version, const std::vector<uint8_t>& picture)
{
    const ktSegmentBlock seg = level_samples::sample_segment(4, 5, 6, false);
    const auto region = write_region_block(2, 3, {level_samples::share(write_segment_block(seg))}, nullptr);
    // Metadata version 3, then four zero bytes for its size, which is filled in once the block is
    // complete.
    std::vector<uint8_t> meta = {'M', 'W', '_', 'M', 'T', 'D', 3, 0, 0, 0, 0, 0};
    auto word = [](std::vector<uint8_t>& b, uint32_t v) {
        for(int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    word(meta, 77);
    word(meta, 777);
    word(meta, 1);
    word(meta, 1);
    // Only version 44 and later carry the picture size and its bytes.
    if(version >= 44)
    {
        word(meta, uint32_t(picture.size()));
        meta.insert(meta.end(), picture.begin(), picture.end());
    }
    // The metadata size counts from its own magic, header included.
    put_u32(meta, 8, uint32_t(meta.size()));
    // Container magic and version, then the file size (patched at the end) and a region count of
    // 1.
    std::vector<uint8_t> out = {'M', 'W', '_', 'L', 'V', 'L', uint8_t(version), 0};
    word(out, 0);
    word(out, 1);
    out.insert(out.end(), meta.begin(), meta.end());
    // The single region offset, 0 from the start of the region area.
    word(out, 0);
    out.insert(out.end(), region.begin(), region.end());
    put_u32(out, 8, uint32_t(out.size()));
    return out;
}

} // namespace

TEST(LevelFile, EarlierVersionsFortyThreeAndFortyFour)
{
    const std::vector<uint8_t> picture = {1, 2, 3};
    for(uint16_t version : {uint16_t(43), uint16_t(44)})
    {
        const auto bytes = older_level(version, picture);
        ktLevelFile file;
        const ktLevelReadReport r = read(bytes, file);
        ASSERT_EQ(r.status, ktLevelStatus::ok) << version << " " << r.problem;
        EXPECT_EQ(file.version, version);
        // Metadata version 3 is still read inside these containers, while version 1 is refused as
        // out of date in the next test.
        EXPECT_EQ(file.metadata.version, 3);
        EXPECT_EQ(file.metadata.next_entity_uid, 77u);
        EXPECT_EQ(file.metadata.next_prop_uid, 777u);
        EXPECT_EQ(file.metadata.picture, version >= 44 ? picture : std::vector<uint8_t>{});
        ASSERT_EQ(file.regions.size(), 1u);
        EXPECT_EQ(file.regions[0].x, 2);
        EXPECT_EQ(file.regions[0].y, 3);
        ASSERT_EQ(file.regions[0].segments.size(), 1u);
    }
}

TEST(LevelFile, StatusesAndTheirMessages)
{
    const auto good = level_samples::sample_level(1, 2, 3);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ktLevelStatus status;
        const char* message;
    };
    // Copies the good file and overwrites bytes from at onward; the patch must fit inside it.
    auto with = [&](size_t at, std::vector<uint8_t> patch) {
        auto b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + long(at));
        return b;
    };
    const std::vector<Case> cases = {
        {"wrong magic", with(0, {'M', 'W', '_', 'R', 'P', 'L'}), ktLevelStatus::bad_magic,
         "Level data invalid: a.mwlevel\n"},
        {"empty", {}, ktLevelStatus::bad_magic, "Level data invalid: a.mwlevel\n"},
        {"version 42", with(6, {42, 0}), ktLevelStatus::old_version, ""},
        {"metadata magic", with(16, {'M', 'W', '_', 'X'}), ktLevelStatus::metadata_invalid,
         "Level metadata invalid!\n"},
        {"metadata version 1", with(22, {1, 0}), ktLevelStatus::metadata_old, "Level metadata out of date!.\n"},
        {"metadata size beyond the file", with(24, {0xFF, 0xFF, 0xFF, 0x0F}), ktLevelStatus::truncated,
         "Level file cut off: a.mwlevel\n"},
        {"picture beyond the metadata", with(44, {0xFF, 0xFF, 0, 0}), ktLevelStatus::metadata_invalid,
         "Level metadata invalid!\n"},
        {"region count beyond the file", with(12, {0xFF, 0xFF, 0xFF, 0x7F}), ktLevelStatus::truncated,
         "Level file cut off: a.mwlevel\n"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), ktLevelStatus::truncated,
         "Level file cut off: a.mwlevel\n"},
    };
    for(const Case& c : cases)
    {
        ktLevelFile file;
        const ktLevelReadReport r = read(c.bytes, file);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(level_status_message(r.status, "a.mwlevel", false), c.message) << c.what;
        // Whatever the refusal, no region survives in the result.
        EXPECT_TRUE(file.regions.empty()) << c.what;
    }
    // The diff flag changes only the message's wording.
    EXPECT_EQ(level_status_message(ktLevelStatus::bad_magic, "b", true), "Level diff invalid: b\n");
}

TEST(LevelFile, DiffContainerCarriesTheBaseHash)
{
    ktLevelMetadata meta;
    const uint64_t base = 0x1122334455667788ull;
    const auto bytes = write_level_file(true, base, meta, {});
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "MW_LDF");
    // The base hash follows the container header as two little-endian words, low word first, which
    // moves the metadata from byte 16 to 24.
    EXPECT_EQ(u32_at(bytes, 16), 0x55667788u);
    EXPECT_EQ(u32_at(bytes, 20), 0x11223344u);
    EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 30), "MW_MTD");
    ktLevelFile file;
    ASSERT_EQ(read(bytes, file, true).status, ktLevelStatus::ok);
    EXPECT_EQ(file.base_hash, base);
    // A diff is not a level, and a level is not a diff.
    EXPECT_EQ(read(bytes, file, false).status, ktLevelStatus::bad_magic);
    EXPECT_EQ(read(level_samples::sample_level(0, 0, 1), file, true).status, ktLevelStatus::bad_magic);
}

TEST(LevelFile, BrokenRegionsAreSkippedAndTheRestStays)
{
    auto bytes = level_samples::sample_level(3, 2, 21);
    ktLevelFile file;
    ASSERT_EQ(read(bytes, file).status, ktLevelStatus::ok);
    // Offsets start after the 16-byte header and the metadata; the area starts after the three
    // 4-byte offsets.
    const size_t offsets = 16 + file.metadata.size;
    const size_t area = offsets + 12;
    // Region 0's zlib stream corrupted, region 2's offset beyond the file.
    bytes[area + 17 + 5] ^= 0xFF;
    bytes[area + 17 + 6] ^= 0x55;
    // The third offset now points far past the end of the file.
    put_u32(bytes, offsets + 8, 0x7FFFFFF0u);
    ktLevelFile broken;
    const ktLevelReadReport r = read(bytes, broken);
    EXPECT_EQ(r.status, ktLevelStatus::ok);
    // Both bad regions are skipped with a warning each, and the middle region is the one left.
    EXPECT_EQ(r.regions_skipped, 2u);
    ASSERT_EQ(broken.regions.size(), 1u);
    EXPECT_EQ(broken.regions[0].x, file.regions[1].x);
    EXPECT_EQ(r.warnings.size(), 2u);
}

namespace {

// The hash exactly as described, byte by byte, without the replacement
// table (no test input reaches its entries).
uint64_t reference_hash(const std::vector<uint8_t>& data)
{
    const uint8_t key[15] = {0x3B, 0xA7, 0x51, 0xE2, 0x0C, 0x96, 0x4F, 0xD8, 0x27, 0x6E, 0xB3, 0x15, 0xC9, 0x82, 0x5D};
    const uint32_t n = uint32_t(data.size());
    // The length is mixed into both halves of the starting state, so inputs of different lengths
    // start apart.
    const uint32_t halves[2] = {n ^ 0x6D6F7057u, n ^ 0x74686769u};
    uint8_t h[8];
    // h[0..3] hold the first half little-endian and h[4..7] the second, so with no data the result
    // is just these two words, low then high.
    for(int i = 0; i < 8; ++i) h[i] = uint8_t(halves[i / 4] >> (8 * (i % 4)));
    uint32_t g = 0;
    for(size_t i = 0; i < data.size(); ++i)
    {
        // The key index depends on the previous g as well as the position, so the same byte at the
        // same place mixes differently after different history; at i = 0 it uses key[0].
        g = key[(i + g) % 15] ^ data[i];
        // Only one of the eight state bytes changes per input byte, chosen by g % 8.
        h[g % 8] ^= uint8_t(g);
    }
    uint64_t out = 0;
    for(int i = 0; i < 8; ++i) out |= uint64_t(h[i]) << (8 * i);
    return out;
}

} // namespace

TEST(LevelFile, ContentHash)
{
    for(uint32_t seed : {1u, 2u, 3u})
    {
        const auto level = level_samples::sample_level(1, 2, seed);
        EXPECT_EQ(level_content_hash(level), reference_hash(level)) << seed;
    }
    // Empty input must hash to the bare length-seeded state.
    EXPECT_EQ(level_content_hash(std::vector<uint8_t>{}), reference_hash({}));

    const auto a = level_samples::sample_level(1, 1, 5);
    auto b = a;
    b[b.size() / 2] ^= 1;
    const uint64_t ha = level_content_hash(a);
    EXPECT_EQ(ha, level_content_hash(a));
    EXPECT_NE(ha, level_content_hash(b));
    // The length seeds both halves.
    const std::vector<uint8_t> zeros3(3, 0), zeros4(4, 0);
    // All-zero inputs differ only in length, which the seeding alone must tell apart.
    EXPECT_NE(level_content_hash(zeros3), level_content_hash(zeros4));
    // Many small files: hardly any two alike (the hash is a checksum, not a
    // cryptographic digest).
    std::set<uint64_t> seen;
    for(uint32_t i = 0; i < 2000; ++i)
    {
        // Every input has three bytes, so only content, not length, separates them; the check
        // below allows up to 19 collisions among 2000.
        const std::vector<uint8_t> v = {uint8_t(i), uint8_t(i >> 8), 7};
        seen.insert(level_content_hash(v));
    }
    EXPECT_GT(seen.size(), 1980u);
    // Levels that differ in one tile differ in their hash.
    std::set<uint64_t> levels;
    for(uint32_t i = 0; i < 50; ++i) levels.insert(level_content_hash(level_samples::sample_level(1, 1, 300 + i)));
    EXPECT_EQ(levels.size(), 50u);
    // The low 32-bit word is printed first, then the high word, each as eight lowercase hex
    // digits, the same word order as the diff's base hash.
    EXPECT_EQ(level_hash_hex(0x0000000Aabcdef01ull), "abcdef010000000a");
    EXPECT_EQ(level_hash_hex(ha).size(), 16u);
}

TEST(LevelFile, InflateIsExactAndBounded)
{
    std::vector<uint8_t> raw(100000, 7);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(deflate_default(raw.data(), raw.size(), packed));
    std::vector<uint8_t> out;
    // inflate_exact succeeds only when the stream yields exactly the size it is told.
    EXPECT_TRUE(inflate_exact(packed.data(), packed.size(), 100000, out));
    EXPECT_EQ(out, raw);
    // A size that does not match, or one above the cap, is refused.
    EXPECT_FALSE(inflate_exact(packed.data(), packed.size(), 99999, out));
    EXPECT_FALSE(inflate_exact(packed.data(), packed.size(), 100001, out));
    // Any claim above kRegionDataMax is refused, even when the stream itself would fit.
    EXPECT_FALSE(inflate_exact(packed.data(), packed.size(), kRegionDataMax + 1, out));
    // A stream cut short fails too, and out is left empty after a failure.
    EXPECT_FALSE(inflate_exact(packed.data(), packed.size() - 3, 100000, out));
    EXPECT_TRUE(out.empty());
    // A stream that claims the largest size but holds little allocates only
    // what it produces.
    EXPECT_FALSE(inflate_exact(packed.data(), packed.size(), kRegionDataMax, out));
    // The output buffer grows with what the stream produces instead of being reserved at the
    // claimed size.
    EXPECT_LT(out.capacity(), size_t(kRegionDataMax));
}
