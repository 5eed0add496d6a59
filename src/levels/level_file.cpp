/*
 * Reads and writes the level container: a 6-byte magic and 16-bit version, the total size, the
 * region count, for diffs an 8-byte base hash, then a metadata block, a table of region offsets
 * and the zlib-compressed region blocks. Reading checks every length against the buffer before
 * use, refuses repeated or overlapping region offsets, and caps the total inflated data by a
 * budget derived from the file size, so a small file cannot expand without bound. A region that
 * fails on its own is skipped with a warning, while header, metadata, layout and budget failures
 * stop the read with a status. Writing follows the same layout and stores regions uncompressed
 * when their data would exceed the reader's budget. The same file holds the level content hash and
 * the status texts.
 */
#include "levels/level_file.h"
#include "levels/zlib_inflate.h"

#include "persist/bit_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Magics are compared and written as their first 6 bytes; the terminating zero is never part of a
// file.
constexpr char kLevelMagic[] = "MW_LVL";
constexpr char kDiffMagic[] = "MW_LDF";
constexpr char kMetadataMagic[] = "MW_MTD";
// magic, version, size, two uids, two reserved words
constexpr size_t kMetadataFixedBytes = 28;

// Every multi-byte field is little-endian, whatever the host byte order.
uint32_t load_u32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put_u16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    for(int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Overwrites four bytes already in the buffer, so at + 4 must not exceed its size; used to patch
// sizes once they are known.
void set_u32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for(int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The bytes are copied into a new shared vector, so a block outlives the buffer it was cut from.
ktLevelBytes share(const uint8_t* p, size_t n) { return std::make_shared<const std::vector<uint8_t>>(p, p + n); }

} // namespace

// --- zlib ----------------------------------------------------------------------

bool inflate_exact(const uint8_t* data, size_t size, uint32_t expected, std::vector<uint8_t>& out)
{
    // The expected size is checked against kRegionDataMax before any inflation, and the output
    // must match it exactly; on any failure out is left empty.
    out.clear();
    if(expected > kRegionDataMax) return false;
    if(inflate_limited(data, size, expected, out) && out.size() == expected) return true;
    out.clear();
    return false;
}

namespace {

bool deflate_at(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out)
{
    // The buffer starts at zlib's worst-case bound and is shrunk to the size compress2 reports.
    uLongf bound = compressBound(uLong(size));
    out.resize(bound);
    if(compress2(out.data(), &bound, data, uLong(size), level) != Z_OK)
    {
        out.clear();
        return false;
    }
    out.resize(bound);
    return true;
}

} // namespace

bool deflate_default(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    return deflate_at(data, size, Z_DEFAULT_COMPRESSION, out);
}

uint64_t level_inflate_budget(uint64_t file_size)
{
    // The guard on file_size keeps the multiplication from overflowing: when the product would
    // pass kLevelDataMax, the maximum is used directly. The result is then held between
    // kLevelInflateFloor and kLevelDataMax, so even a tiny file gets the floor.
    const uint64_t by_size =
        file_size > kLevelDataMax / kLevelInflateRatio ? kLevelDataMax : file_size * kLevelInflateRatio;
    return std::min(kLevelDataMax, std::max(kLevelInflateFloor, by_size));
}

// --- metadata --------------------------------------------------------------------

ktLevelStatus read_level_metadata(const uint8_t* data, size_t size, size_t offset, uint16_t container_version,
                                  ktLevelMetadata& out, size_t* end)
{
    // The magic and 16-bit version must fit before either is read, and an offset beyond size is
    // refused before the subtraction.
    if(offset > size || size - offset < 8) return ktLevelStatus::metadata_invalid;
    const uint8_t* p = data + offset;
    const size_t left = size - offset;
    if(std::memcmp(p, kMetadataMagic, 6) != 0) return ktLevelStatus::metadata_invalid;
    out.version = load_u16(p + 6);
    // Metadata versions 0 and 1 are reported as out of date, not invalid.
    if(out.version <= 1) return ktLevelStatus::metadata_old;
    if(left < kMetadataFixedBytes) return ktLevelStatus::truncated;
    out.size = load_u32(p + 8);
    // From container version 44 a 4-byte picture length follows the fixed fields: a declared size
    // below 32 is then invalid, below 28 for version 43.
    const size_t fixed = kMetadataFixedBytes + (container_version >= 44 ? 4 : 0);
    if(out.size < fixed) return ktLevelStatus::metadata_invalid;
    // The declared size must fit in the bytes left, which keeps every later read inside the block.
    if(out.size > left) return ktLevelStatus::truncated;
    out.next_entity_uid = load_u32(p + 12);
    out.next_prop_uid = load_u32(p + 16);
    size_t at = kMetadataFixedBytes;
    out.picture.clear();
    if(container_version >= 44)
    {
        const uint32_t picture = load_u32(p + at);
        at += 4;
        // The picture length is checked against what remains of the declared block, as a
        // subtraction that cannot overflow.
        if(picture > out.size - at) return ktLevelStatus::metadata_invalid;
        out.picture.assign(p + at, p + at + picture);
        at += picture;
    }
    // The settings run to the end of the block.
    BitStream in(const_cast<uint8_t*>(p), out.size);
    in.set_position(uint32_t(at * 8));
    out.settings.clear();
    read_persist_records(in, uint64_t(out.size) * 8, out.settings);
    // end is the first byte after the metadata, where the region offset table starts.
    if(end) *end = offset + out.size;
    return ktLevelStatus::ok;
}

std::vector<uint8_t> write_level_metadata(const ktLevelMetadata& metadata)
{
    // The capacity is only a starting size for the stream.
    BitStream out(uint32_t(kMetadataFixedBytes + 4 + metadata.picture.size() + 64));
    out.write_bits(kMetadataMagic, 48);
    out.write_u16(kLevelMetadataVersion, 16);
    // The size field stays 0 until the bytes are complete and aligned, then is patched at byte 8
    // with the final length, padding included.
    out.write_u32(0, 32); // size, patched below
    out.write_u32(metadata.next_entity_uid, 32);
    out.write_u32(metadata.next_prop_uid, 32);
    out.write_u32(1, 32);
    out.write_u32(1, 32);
    // The picture length is always written, which the reader only expects for container version 44
    // and later.
    out.write_u32(uint32_t(metadata.picture.size()), 32);
    if(!metadata.picture.empty()) out.write_bits(metadata.picture.data(), uint32_t(metadata.picture.size() * 8));
    write_persist_records(out, metadata.settings);
    out.align();
    std::vector<uint8_t> bytes(out.data(), out.data() + out.byte_length());
    set_u32(bytes, 8, uint32_t(bytes.size()));
    return bytes;
}

// --- regions -------------------------------------------------------------------------

std::vector<uint8_t> write_region_block(int16_t x, int16_t y, const std::vector<ktLevelBytes>& segments,
                                        const ktLevelBytes& backdrop)
{
    std::vector<uint8_t> raw;
    size_t total = 0;
    // This first pass only sizes the buffer; null and empty segment blocks are then skipped and
    // left out of count.
    for(const ktLevelBytes& s : segments) total += s ? s->size() : 0;
    raw.reserve(total + (backdrop ? backdrop->size() : 0));
    uint32_t count = 0;
    for(const ktLevelBytes& s : segments)
        if(s && !s->empty())
        {
            raw.insert(raw.end(), s->begin(), s->end());
            ++count;
        }
    // The backdrop goes after the segments, and the flag byte in the header tells the reader to
    // expect it.
    if(backdrop) raw.insert(raw.end(), backdrop->begin(), backdrop->end());

    std::vector<uint8_t> packed;
    // A failed deflate gives an empty result, which callers treat as no block.
    if(!deflate_default(raw.data(), raw.size(), packed)) return {};
    std::vector<uint8_t> out;
    out.reserve(kRegionHeaderBytes + packed.size());
    // The header holds, in order, the whole block size, the inflated size, x, y, the format, the
    // segment count and the backdrop flag.
    put_u32(out, uint32_t(kRegionHeaderBytes + packed.size()));
    put_u32(out, uint32_t(raw.size()));
    put_u16(out, uint16_t(x));
    put_u16(out, uint16_t(y));
    put_u16(out, kRegionFormat);
    put_u16(out, uint16_t(count));
    out.push_back(backdrop ? 1 : 0);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

bool read_region_block(const uint8_t* data, size_t size, ktLevelRegionData& out, std::string& problem,
                       std::vector<std::string>* warnings, uint64_t* inflated_budget)
{
    if(size < kRegionHeaderBytes)
    {
        problem = "region block shorter than its header";
        return false;
    }
    // The fields are read first and validated next; size already covers the whole header at this
    // point.
    out.block_size = load_u32(data);
    out.data_size = load_u32(data + 4);
    out.x = int16_t(load_u16(data + 8));
    out.y = int16_t(load_u16(data + 10));
    out.format = load_u16(data + 12);
    const uint32_t count = load_u16(data + 14);
    const bool extra = data[16] != 0;
    // The declared block size must cover its own header and fit inside the bytes given.
    if(out.block_size < kRegionHeaderBytes || out.block_size > size)
    {
        problem = "region block size out of range";
        return false;
    }
    if(out.data_size > kRegionDataMax)
    {
        problem = "region data size above the limit";
        return false;
    }
    // The inflated size is taken from the shared budget before inflating, so a region that then
    // fails to inflate still uses up its share.
    if(inflated_budget)
    {
        if(out.data_size > *inflated_budget)
        {
            problem = "level data above the limit";
            return false;
        }
        *inflated_budget -= out.data_size;
    }
    std::vector<uint8_t> raw;
    // Only the declared block is inflated, not everything up to size.
    if(!inflate_exact(data + kRegionHeaderBytes, out.block_size - kRegionHeaderBytes, out.data_size, raw))
    {
        problem = "region data does not inflate";
        return false;
    }

    // The blocks follow each other, each starting with its size.
    size_t at = 0;
    // Each block starts with its own length as 4 bytes, those bytes included; a length below 13 or
    // beyond the inflated data ends the sequence.
    auto next_block = [&](ktLevelBytes& into) {
        if(raw.size() - at < 13) return false;
        const uint32_t n = load_u32(raw.data() + at);
        if(n < 13 || n > raw.size() - at) return false;
        into = share(raw.data() + at, n);
        at += n;
        return true;
    };
    out.segments.clear();
    out.backdrop.reset();
    // The reservation is capped by how many minimal blocks the data could hold: a count of 65535
    // over 130 inflated bytes reserves 10.
    out.segments.reserve(std::min<size_t>(count, raw.size() / 13));
    for(uint32_t i = 0; i < count; ++i)
    {
        ktLevelBytes block;
        if(!next_block(block))
        {
            if(warnings)
                warnings->push_back("region (" + std::to_string(out.x) + ", " + std::to_string(out.y) +
                                    "): segment block " + std::to_string(i) + " of " + std::to_string(count) +
                                    " does not fit; the rest is dropped");
            // A block that does not fit ends the region early but keeps the blocks read so far,
            // and the backdrop is then not read at all.
            return true;
        }
        out.segments.push_back(std::move(block));
    }
    // A backdrop that does not fit only adds a warning; the region is still returned with its
    // segments.
    if(extra && !next_block(out.backdrop) && warnings)
        warnings->push_back("region (" + std::to_string(out.x) + ", " + std::to_string(out.y) +
                            "): backdrop block does not fit");
    return true;
}

// --- the container ---------------------------------------------------------------------

ktLevelReadReport read_level_file(const uint8_t* data, size_t size, ktLevelFile& out, const ktLevelReadOptions& options)
{
    ktLevelReadReport report;
    auto stop = [&](ktLevelStatus status, const std::string& problem) {
        report.status = status;
        report.problem = problem;
        return report;
    };
    // The size limit is checked before any byte is read.
    if(size > kLevelFileMax) return stop(ktLevelStatus::too_large, "file larger than the limit");
    const char* magic = options.expect_diff ? kDiffMagic : kLevelMagic;
    // The caller chooses the expected magic, so a diff read refuses a level file and a level read
    // refuses a diff.
    if(!data || size < 6 || std::memcmp(data, magic, 6) != 0) return stop(ktLevelStatus::bad_magic, "wrong magic");
    out.diff = options.expect_diff;
    if(size < 8) return stop(ktLevelStatus::truncated, "header cut off");
    out.version = load_u16(data + 6);
    if(out.version < kLevelOldestVersion) return stop(ktLevelStatus::old_version, "version below 43");
    // Only diffs of version 45 or later carry the 8-byte base hash; for any other file base_hash
    // is left as it was.
    const size_t header = out.diff && out.version >= 45 ? 24 : 16;
    if(size < header) return stop(ktLevelStatus::truncated, "header cut off");
    out.file_size = load_u32(data + 8);
    out.region_count = load_u32(data + 12);
    // The low 32 bits of the base hash are stored first.
    if(header == 24) out.base_hash = uint64_t(load_u32(data + 16)) | uint64_t(load_u32(data + 20)) << 32;

    size_t end = 0;
    const ktLevelStatus meta = read_level_metadata(data, size, header, out.version, out.metadata, &end);
    if(meta != ktLevelStatus::ok)
        return stop(meta, meta == ktLevelStatus::truncated ? "metadata cut off" : "metadata not readable");
    report.metadata_read = true;
    // Callers that want only the metadata stop here with status ok and no regions.
    if(!options.regions) return report;

    // Checked in 64 bits so a huge region count cannot overflow; end never exceeds size once the
    // metadata has been read.
    if(uint64_t(out.region_count) * 4 > size - end) return stop(ktLevelStatus::truncated, "region offsets cut off");
    // Region offsets count from area, the end of the offset table: with the metadata ending at
    // byte 100 and 3 regions, area is 112 and offset 0 means byte 112.
    const size_t area = end + size_t(out.region_count) * 4;

    // Every region's place and declared size before anything is inflated:
    // a block read twice would cost its inflated size twice, so blocks may
    // not share bytes, and all of them together must fit the budget.
    struct Span {
        uint64_t start;
        uint64_t end; // the start itself when the header is not usable
    };
    std::vector<Span> spans(out.region_count);
    uint64_t declared = 0;
    for(uint32_t i = 0; i < out.region_count; ++i)
    {
        Span& s = spans[i];
        // A start beyond the file, or too close to its end for a header, keeps end equal to start
        // so it cannot cover another block; the read pass reports it.
        s.start = s.end = uint64_t(area) + load_u32(data + end + 4 * size_t(i));
        if(s.start >= size || size - s.start < kRegionHeaderBytes) continue;
        const uint32_t block = load_u32(data + s.start);
        const uint32_t inflated = load_u32(data + s.start + 4);
        if(block < kRegionHeaderBytes || block > size - s.start) continue;
        s.end = s.start + block;
        // Blocks claiming more than a region may are skipped unread.
        if(inflated <= kRegionDataMax) declared += inflated;
    }
    // Once sorted by start, two equal starts mean two offsets name one block, and a start below
    // the furthest end so far means overlapping blocks; either refuses the whole file as damaged.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    uint64_t reached = 0;
    for(size_t i = 0; i < spans.size(); ++i)
    {
        if(i > 0 && spans[i].start == spans[i - 1].start)
            return stop(ktLevelStatus::damaged, "region offset " + std::to_string(spans[i].start - area) + " repeated");
        if(spans[i].start < reached)
            return stop(ktLevelStatus::damaged,
                        "region at offset " + std::to_string(spans[i].start - area) + " overlaps another");
        reached = std::max(reached, spans[i].end);
    }
    // Swapping with an empty vector frees the spans before the inflation pass.
    std::vector<Span>().swap(spans);
    // The caller's data limit can only lower the budget derived from the file size.
    uint64_t budget = std::min(options.data_limit, level_inflate_budget(size));
    if(declared > budget)
        return stop(ktLevelStatus::too_large, "level data of " + std::to_string(declared) +
                                                  " bytes above the limit of " + std::to_string(budget));
    out.regions.reserve(out.region_count);
    // The offsets are read again in file order, since the spans were sorted and then freed.
    for(uint32_t i = 0; i < out.region_count; ++i)
    {
        const uint64_t start = uint64_t(area) + load_u32(data + end + 4 * size_t(i));
        ktLevelRegionData region;
        std::string problem;
        if(start >= size)
            problem = "region offset beyond the file";
        else if(read_region_block(data + start, size_t(size - start), region, problem, &report.warnings, &budget))
        {
            out.regions.push_back(std::move(region));
            continue;
        }
        // A failed region is counted and reported, and the remaining regions are still read.
        report.warnings.push_back("region " + std::to_string(i) + " skipped: " + problem);
        ++report.regions_skipped;
        // Running out of the shared budget stops the whole read as too large, unlike any other
        // region problem.
        if(problem == "level data above the limit") return stop(ktLevelStatus::too_large, "level data above the limit");
    }
    return report;
}

ktLevelReadReport read_level_file(const std::vector<uint8_t>& bytes, ktLevelFile& out,
                                  const ktLevelReadOptions& options)
{
    return read_level_file(bytes.data(), bytes.size(), out, options);
}

namespace {

// The inflated size from bytes 4 to 7 of the header, or 0 for a block shorter than a header.
uint32_t region_data_size(const std::vector<uint8_t>& block)
{
    return block.size() >= kRegionHeaderBytes ? load_u32(block.data() + 4) : 0;
}

// The region block with its data as a zlib stream of stored blocks: a few
// bytes more than the data itself. Empty when the block does not inflate.
std::vector<uint8_t> stored_region_block(const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> raw;
    std::vector<uint8_t> packed;
    if(block.size() < kRegionHeaderBytes ||
       !inflate_exact(block.data() + kRegionHeaderBytes, block.size() - kRegionHeaderBytes, region_data_size(block),
                      raw) ||
       !deflate_at(raw.data(), raw.size(), Z_NO_COMPRESSION, packed))
        return {};
    // The header is kept as it was, inflated size included; only the block size is set to the new
    // length.
    std::vector<uint8_t> out(block.begin(), block.begin() + kRegionHeaderBytes);
    set_u32(out, 0, uint32_t(kRegionHeaderBytes + packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

} // namespace

std::vector<uint8_t> write_level_file(bool diff, uint64_t base_hash, const ktLevelMetadata& metadata,
                                      const std::vector<std::vector<uint8_t>>& region_blocks)
{
    const std::vector<uint8_t> meta = write_level_metadata(metadata);
    // total counts the header, metadata, offset table and blocks, so it equals the final output
    // size written into the header.
    size_t total = (diff ? 24 : 16) + meta.size() + 4 * region_blocks.size();
    uint64_t inflated = 0;
    for(const auto& r : region_blocks)
    {
        total += r.size();
        inflated += region_data_size(r);
    }

    // Data that compresses better than the reader's budget allows (large
    // areas of one tile, long repeated texts) is stored instead, the best
    // compressed regions first, until the file fits.
    std::vector<const std::vector<uint8_t>*> blocks;
    for(const auto& r : region_blocks) blocks.push_back(&r);
    std::vector<std::vector<uint8_t>> stored;
    // The inflated total is compared with the budget the reader will derive from this file's own
    // size.
    if(inflated > level_inflate_budget(total))
    {
        std::vector<size_t> order(region_blocks.size());
        for(size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The ratio of inflated to compressed size; the +1 keeps an empty block from dividing by
        // zero.
        auto ratio = [&](size_t i) {
            return double(region_data_size(region_blocks[i])) / double(region_blocks[i].size() + 1);
        };
        // Highest ratio first, ties in input order: a 100-byte block inflating to 10000 bytes
        // (ratio about 99) is stored before a 1000-byte block inflating to 2000 (about 2).
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ratio(a) > ratio(b); });
        // Reserving once keeps push_back from moving the stored vectors, whose addresses go into
        // blocks.
        stored.reserve(order.size());
        for(size_t i : order)
        {
            // Each stored block makes the file larger and so raises the budget; the loop ends as
            // soon as the unchanged inflated total fits.
            if(inflated <= level_inflate_budget(total)) break;
            std::vector<uint8_t> plain = stored_region_block(region_blocks[i]);
            // A block that does not inflate stays compressed and the next one is tried.
            if(plain.empty()) continue;
            total = total - region_blocks[i].size() + plain.size();
            stored.push_back(std::move(plain));
            // The replacement takes the block's own position, so region order in the file does not
            // change.
            blocks[i] = &stored.back();
        }
    }

    std::vector<uint8_t> out;
    out.reserve(total);
    const char* magic = diff ? kDiffMagic : kLevelMagic;
    out.insert(out.end(), magic, magic + 6);
    put_u16(out, kLevelVersion);
    put_u32(out, uint32_t(total));
    put_u32(out, uint32_t(region_blocks.size()));
    if(diff)
    {
        put_u32(out, uint32_t(base_hash));
        put_u32(out, uint32_t(base_hash >> 32));
    }
    out.insert(out.end(), meta.begin(), meta.end());
    // Offsets count from the end of the offset table, as the reader expects, and follow the blocks
    // in the order they are appended.
    uint32_t offset = 0;
    for(const auto* r : blocks)
    {
        put_u32(out, offset);
        offset += uint32_t(r->size());
    }
    for(const auto* r : blocks) out.insert(out.end(), r->begin(), r->end());
    return out;
}

// --- content hash ---------------------------------------------------------------------

namespace {

// The two seeds of the hash halves (each XORed with the file length).
constexpr uint32_t kHashSeedFirst = 0x6D6F7057;  // "Wpom"
constexpr uint32_t kHashSeedSecond = 0x74686769; // "ight"
// The key the running byte is mixed through.
constexpr uint8_t kHashKey[15] = {0x3B, 0xA7, 0x51, 0xE2, 0x0C, 0x96, 0x4F, 0xD8,
                                  0x27, 0x6E, 0xB3, 0x15, 0xC9, 0x82, 0x5D};
// Hashes that stand for others: a level file re-released with fixes is
// listed here with the hash of its first release, so that save games and
// diffs made against the old file keep loading. No file has needed it yet;
// the entries are placeholders that no real file reaches in practice.
struct HashReplacement {
    uint64_t from;
    uint64_t to;
};
constexpr HashReplacement kHashReplacements[11] = {
    {0x0123456789ABCDEFull, 0x0123456789ABCDEEull}, {0x1032547698BADCFEull, 0x1032547698BADCFFull},
    {0x2222222222222222ull, 0x2222222222222223ull}, {0x3141592653589793ull, 0x3141592653589794ull},
    {0x4444444444444444ull, 0x4444444444444445ull}, {0x5555555555555555ull, 0x5555555555555556ull},
    {0x6666666666666666ull, 0x6666666666666667ull}, {0x7777777777777777ull, 0x7777777777777778ull},
    {0x8888888888888888ull, 0x8888888888888889ull}, {0x9999999999999999ull, 0x999999999999999Aull},
    {0xAAAAAAAAAAAAAAAAull, 0xAAAAAAAAAAAAAAABull},
};

// key[(i + g) mod 15] for every i mod 15 and running byte g, so the loop
// carries no division: (i + g) mod 15 = (i mod 15 + g) mod 15.
struct HashKeyTable {
    uint8_t key[15][256];
    HashKeyTable()
    {
        for(int i = 0; i < 15; ++i)
            for(int g = 0; g < 256; ++g) key[i][g] = kHashKey[(i + g) % 15];
    }
};

} // namespace

uint64_t level_content_hash(const uint8_t* data, size_t size)
{
    // The table is built once, on the first call.
    static const HashKeyTable table;
    // Sizes of 2^32 bytes or more contribute only their low 32 bits to the seeds.
    const uint32_t length = uint32_t(size);
    // Byte j of the hash is byte j of this word: the first half in bytes 0-3.
    uint64_t hash = uint64_t(length ^ kHashSeedFirst) | uint64_t(length ^ kHashSeedSecond) << 32;
    uint32_t g = 0;
    uint32_t im = 0; // i mod 15
    for(size_t i = 0; i < size; ++i)
    {
        // Each input byte is mixed with the key entry picked by its position mod 15 and the
        // previous running byte.
        g = table.key[im][g] ^ data[i];
        // The low 3 bits of the running byte pick which of the 8 hash bytes it is XORed into: g =
        // 0x2B has low bits 3, so it lands in bits 24 to 31.
        hash ^= uint64_t(g) << (8 * (g & 7));
        im = im == 14 ? 0 : im + 1;
    }
    // The replacement table is checked after the whole input is hashed; a matching hash returns
    // its paired value instead.
    for(const HashReplacement& r : kHashReplacements)
        if(r.from == hash) return r.to;
    return hash;
}

std::string level_hash_hex(uint64_t hash)
{
    char buf[17];
    // The low 32 bits print first, each half as 8 hex digits: 0x0000000100000002 becomes
    // "0000000200000001".
    std::snprintf(buf, sizeof buf, "%08x%08x", unsigned(uint32_t(hash)), unsigned(uint32_t(hash >> 32)));
    return buf;
}

// The diff flag changes only the bad-magic text; ok and old_version give an empty string, which
// callers skip.
std::string level_status_message(ktLevelStatus status, const std::string& name, bool diff)
{
    switch(status)
    {
    case ktLevelStatus::bad_magic: return (diff ? "Level diff invalid: " : "Level data invalid: ") + name + "\n";
    case ktLevelStatus::metadata_invalid: return "Level metadata invalid!\n";
    case ktLevelStatus::metadata_old: return "Level metadata out of date!.\n";
    case ktLevelStatus::truncated: return "Level file cut off: " + name + "\n";
    case ktLevelStatus::too_large: return "Level file too large: " + name + "\n";
    case ktLevelStatus::damaged: return "Level file damaged: " + name + "\n";
    case ktLevelStatus::ok:
    case ktLevelStatus::old_version: return "";
    }
    return "";
}

// Short status names for reports; a value outside the enum gives "?".
const char* level_status_name(ktLevelStatus status)
{
    switch(status)
    {
    case ktLevelStatus::ok: return "ok";
    case ktLevelStatus::bad_magic: return "bad magic";
    case ktLevelStatus::old_version: return "version too old";
    case ktLevelStatus::truncated: return "cut off";
    case ktLevelStatus::metadata_invalid: return "metadata invalid";
    case ktLevelStatus::metadata_old: return "metadata out of date";
    case ktLevelStatus::too_large: return "too large";
    case ktLevelStatus::damaged: return "damaged";
    }
    return "?";
}
