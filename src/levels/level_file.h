#pragma once
// The level file container, as plain data and bytes.
//
//   magic "MW_LVL" (a level) or "MW_LDF" (a diff), 16-bit version (45),
//   32-bit file size, 32-bit region count, the 64-bit base hash (diffs from
//   version 45 on), the "MW_MTD" metadata block, one 32-bit offset per
//   region (from the start of the region area), then the region blocks.
//
//   metadata: magic, 16-bit version (4), 32-bit size of the block in bytes,
//   next entity uid, next prop uid, two reserved words (1), the picture's
//   32-bit byte count (container version 44 on) and bytes, then the level
//   settings as persist records.
//
//   region block: 32-bit block size, 32-bit data size, signed 16-bit x and
//   y, 16-bit format (14), 16-bit segment count, 8-bit "has extra" (the
//   region's backdrop block follows the segment blocks), then the zlib
//   stream of the concatenated segment blocks.
//
// No scene and no script engine are involved: the level reader can be
// tested and fuzzed on bytes alone. Nothing a file claims is trusted: every
// count is checked against the bytes it would need, region blocks may not
// share bytes, the inflated sizes together must fit a budget set by the
// file's own size before anything is inflated, and output is allocated only
// as inflation produces it.

#include "levels/persist_record.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using ktLevelBytes = std::shared_ptr<const std::vector<uint8_t>>;

inline constexpr uint16_t kLevelVersion = 45;
inline constexpr uint16_t kLevelOldestVersion = 43;
inline constexpr uint16_t kLevelMetadataVersion = 4;
inline constexpr uint16_t kRegionFormat = 14;
inline constexpr uint32_t kRegionHeaderBytes = 17;
// Uncompressed data of one region, and of all regions of one file, at most.
inline constexpr uint32_t kRegionDataMax = 64u << 20;
inline constexpr uint64_t kLevelDataMax = 1024ull << 20;
// Files larger than this are not read at all.
inline constexpr uint64_t kLevelFileMax = 512ull << 20;
// The inflated data of one file may take 64 bytes per byte of the file, and
// never less than 16 MiB (so ordinary levels never meet the ratio), never
// more than kLevelDataMax. The writer keeps to it too: see write_level_file.
inline constexpr uint64_t kLevelInflateRatio = 64;
inline constexpr uint64_t kLevelInflateFloor = 16ull << 20;
uint64_t level_inflate_budget(uint64_t file_size);

struct ktLevelMetadata {
    uint16_t version = kLevelMetadataVersion;
    uint32_t size = 0; // bytes of the block, as read or written
    uint32_t next_entity_uid = 11;
    uint32_t next_prop_uid = 111;
    std::vector<uint8_t> picture;
    ktPersistRecords settings;
};

struct ktLevelRegionData {
    int16_t x = 0;
    int16_t y = 0;
    uint16_t format = kRegionFormat;
    uint32_t data_size = 0;             // as read
    uint32_t block_size = 0;            // as read
    std::vector<ktLevelBytes> segments; // segment blocks in file order
    ktLevelBytes backdrop;              // the extra block, or null
};

struct ktLevelFile {
    bool diff = false;
    uint16_t version = kLevelVersion;
    uint32_t file_size = 0;    // as read
    uint32_t region_count = 0; // as read
    uint64_t base_hash = 0;    // diffs from version 45
    ktLevelMetadata metadata;
    std::vector<ktLevelRegionData> regions;
};

enum class ktLevelStatus {
    ok,
    bad_magic,        // "Level data invalid: " / "Level diff invalid: "
    old_version,      // below 43: refused without a message
    truncated,        // the header or the region offsets are cut off
    metadata_invalid, // "Level metadata invalid!\n"
    metadata_old,     // "Level metadata out of date!.\n"
    too_large,        // the file or its inflated data exceed the caps
    damaged,          // region offsets repeat or region blocks overlap
};

// What a read met. Region problems do not fail the read: the region is
// skipped (or keeps the blocks before the problem) and noted here.
struct ktLevelReadReport {
    ktLevelStatus status = ktLevelStatus::ok;
    std::string problem;               // the failure, for a log line
    std::vector<std::string> warnings; // skipped regions and blocks
    uint32_t regions_skipped = 0;
    bool metadata_read = false; // the metadata block was read whole
};

struct ktLevelReadOptions {
    bool expect_diff = false; // "MW_LDF" instead of "MW_LVL"
    bool regions = true;      // false: stop after the metadata (statistics)
    // A caller's own cap on the inflated bytes of all regions together; the
    // file's budget (level_inflate_budget) applies whatever this says.
    uint64_t data_limit = kLevelDataMax;
};

// Reads a whole file image. The status says where it stopped; what was read
// before stays in `out`. Before any region is inflated, the region offsets
// and block headers are checked: offsets that repeat or blocks that overlap
// refuse the file as damaged, declared data sizes above the budget as too
// large (only the metadata is read then).
ktLevelReadReport read_level_file(const uint8_t* data, size_t size, ktLevelFile& out,
                                  const ktLevelReadOptions& options = {});
ktLevelReadReport read_level_file(const std::vector<uint8_t>& bytes, ktLevelFile& out,
                                  const ktLevelReadOptions& options = {});

// Reads the metadata block at `offset` (the byte after the container
// header); on success `end` is the offset after the block.
ktLevelStatus read_level_metadata(const uint8_t* data, size_t size, size_t offset, uint16_t container_version,
                                  ktLevelMetadata& out, size_t* end);

// The metadata block's bytes (padded to a whole byte, size field filled).
std::vector<uint8_t> write_level_metadata(const ktLevelMetadata& metadata);

// One region block: header and zlib stream of the blocks (and the backdrop
// block when given). Empty when compression fails.
std::vector<uint8_t> write_region_block(int16_t x, int16_t y, const std::vector<ktLevelBytes>& segments,
                                        const ktLevelBytes& backdrop);
// Inflates a region block into `out` (x, y, format, segment and backdrop
// blocks). False, with the reason, when the block cannot be used at all.
bool read_region_block(const uint8_t* data, size_t size, ktLevelRegionData& out, std::string& problem,
                       std::vector<std::string>* warnings = nullptr, uint64_t* inflated_budget = nullptr);

// The whole file image: header, metadata, offsets and the given region
// blocks (already written by write_region_block). Regions of a level are
// written in the order given. When the blocks inflate to more than the
// reader's budget for the file they make, the most compressed ones are
// written again with their data stored (a zlib stream without compression)
// until the file fits: whatever the engine writes, it reads back.
std::vector<uint8_t> write_level_file(bool diff, uint64_t base_hash, const ktLevelMetadata& metadata,
                                      const std::vector<std::vector<uint8_t>>& region_blocks);

// Inflates a zlib stream of exactly `expected` bytes; false for a broken
// stream, one of another length or one above kRegionDataMax. Memory grows
// only with the output actually produced.
bool inflate_exact(const uint8_t* data, size_t size, uint32_t expected, std::vector<uint8_t>& out);
// zlib stream (deflate, default level, window bits 15, memory level 8).
bool deflate_default(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// --- content hash ------------------------------------------------------------
// A 64-bit hash of a file's bytes: two 32-bit halves seeded with the length,
// a running byte mixed through a 15-byte key into the hash bytes, and a
// table of replacements. Not cryptographic: it names a level's save games
// and ties diffs to their level.
uint64_t level_content_hash(const uint8_t* data, size_t size);
inline uint64_t level_content_hash(const std::vector<uint8_t>& bytes)
{
    return level_content_hash(bytes.data(), bytes.size());
}
// Sixteen lower-case hex digits, the first 32-bit half first.
std::string level_hash_hex(uint64_t hash);

// "Level data invalid: " + name + "\n" and the other messages of a status;
// empty for statuses that are refused without one.
std::string level_status_message(ktLevelStatus status, const std::string& name, bool diff);
const char* level_status_name(ktLevelStatus status);
