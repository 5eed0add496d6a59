/*
 * Converts segment blocks between ktSegmentBlock and their bit-stream image, and diffs and merges
 * them. An image starts with its byte size and version, then a header whose length depends on the
 * version. Tile, filth, prop and entity sections follow in that fixed order, each only when its
 * bit is set in the sections mask. read_segment_block checks the header, then bounds each section
 * reader with a Cursor, so counts are checked against the bits left before allocating.
 * write_segment_block recomputes the header counts, picks sections from the block's content and
 * patches the size in last. segment_changes and merge_segment_blocks match prop and entity records
 * by uid.
 */
#include "levels/segment_block.h"

#include "persist/bit_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Filth and the edge counts are tied to the tiles of layer 19.
constexpr uint32_t kFilthLayerIndex = 19;
// Each tile record is a 5-bit x, a 5-bit y and 104 bits of cell data; filth records carry 96 bits
// instead.
constexpr uint32_t kTileRecordBits = 5 + 5 + 104;
constexpr uint32_t kFilthRecordBits = 5 + 5 + 96;
// 170 = 32 uid + 16 layer bits + two sign-and-27-bit magnitudes with 4 scale bits each (64) +
// 16-bit angle + 2 sign flags + 40 bits of set, group, index and palette. The old layout has two
// 32-bit packed floats instead and no sign flags: 168.
constexpr uint32_t kPropRecordBits = 170;
constexpr uint32_t kOldPropRecordBits = 168;
// uid, name length, x, y, angle, layer, two directions, flag.
constexpr uint32_t kEntityFixedBits = 32 + 6 + 40 + 40 + 16 + 8 + 3;
// A set top bit marks a removal record, which holds nothing but the uid.
constexpr uint32_t kRemovalBit = 0x80000000u;
// Magnitudes of prop positions: 27 bits.
constexpr uint32_t kPropMagnitudeMax = (1u << 27) - 1;

// Bits left before `limit` in a stream.
struct Cursor {
    BitStream& in;
    // The bit position the current section may not read past.
    uint64_t limit;
    // Never wraps: a position past limit counts as 0 bits left.
    uint64_t left() const { return limit > in.position() ? limit - in.position() : 0; }
    bool has(uint64_t n) const { return left() >= n; }
};

ktSegmentReadResult fail(const char* problem) { return {false, problem}; }

uint32_t magnitude_of(float v)
{
    // NaN gives 0; otherwise the rounded absolute value capped at 2^27 - 1, so -3.6 gives 4.
    if(!(v == v)) return 0;
    const double r = std::round(std::fabs(double(v)));
    return r >= double(kPropMagnitudeMax) ? kPropMagnitudeMax : uint32_t(r);
}

int32_t signed3(uint32_t v)
{
    // Three-bit two's complement: 5 reads as -3, and 3 stays 3.
    v &= 7;
    return v >= 4 ? int32_t(v) - 8 : int32_t(v);
}

} // namespace

// --- the block as data ---------------------------------------------------

ktTileCell* ktSegmentBlock::layer_cells(uint8_t index)
{
    // layers stays sorted by index; a missing layer is inserted at its sorted place, filled with
    // empty cells.
    auto it = std::lower_bound(layers.begin(), layers.end(), index,
                               [](const ktStoredLayer& l, uint8_t i) { return l.index < i; });
    if(it == layers.end() || it->index != index)
    {
        ktStoredLayer layer;
        layer.index = index;
        layer.cells.assign(size_t(size) * size, ktTileCell::empty());
        it = layers.insert(it, std::move(layer));
    }
    return it->cells.data();
}

// Returns null when the layer is absent; unlike layer_cells it creates nothing.
const ktTileCell* ktSegmentBlock::find_layer(uint8_t index) const
{
    for(const ktStoredLayer& l : layers)
        if(l.index == index) return l.cells.data();
    return nullptr;
}

ktFilthElement* ktSegmentBlock::filth_cells()
{
    // Filth is created on first use as size * size zeroed elements.
    if(filth.empty())
    {
        ktFilthElement zero;
        std::memset(zero.bytes, 0, sizeof zero.bytes);
        filth.assign(size_t(size) * size, zero);
    }
    return filth.data();
}

bool segment_uses_current_props(uint16_t version, int32_t scale_props_override)
{
    // Override 0 lets the version decide, current above 6. Override 1 forces the current layout,
    // and any other value the old one. Version 6 with override 0 therefore reads 168-bit props.
    if(scale_props_override == 0) return version > 6;
    return scale_props_override == 1;
}

uint32_t prop_scale_code(float scale)
{
    // 24 / ln 50: the scale is stored on a log scale of 24 steps per factor 50.
    constexpr double kFactor = 6.134933247247956;
    const double m = std::fabs(double(scale));
    // NaN gets code 32 (scale 1) and zero gets code 0.
    if(!(m == m)) return 32;
    if(m == 0.0) return 0;
    // Code 32 is scale 1. Scale 2 gives round(ln 2 * 6.13) = 4, code 36; scale 50 gives 24 + 32 =
    // 56, clamped to 55.
    const double steps = std::round(std::log(m) * kFactor);
    // Magnitudes 64 or more steps below 1 go to code 0.
    if(!(steps > -64.0)) return 0;
    if(steps > 64.0) return 55;
    return uint32_t(std::clamp(int(steps) + 32, 0, 55));
}

// Inverse of prop_scale_code, not exact: code 36 gives 50^(1/6), about 1.92.
float prop_scale_of_code(uint32_t code) { return float(std::pow(50.0, (double(code) - 32.0) / 24.0)); }

bool entity_name_aliased(const std::string& class_name)
{
    // These names go into the record as "entity", with the real name written to the alias area.
    return class_name == "entity" || class_name.rfind("z_", 0) == 0;
}

// --- reading -----------------------------------------------------------------

namespace {

void read_header_fields(BitStream& in, ktSegmentBlock& out, uint32_t& block_size)
{
    // Fields added in later versions are read only when the version has them; otherwise they keep
    // the values out already had.
    block_size = in.read_u32(32);
    out.version = in.read_u16(16);
    out.x = in.read_u8(8);
    out.y = in.read_u8(8);
    out.size = in.read_u8(8);
    if(out.version >= 5)
    {
        out.reserved = in.read_u32(32);
        out.filth_count = in.read_u16(16);
        out.enemy_weight = in.read_u16(16);
    }
    if(out.version >= 6)
    {
        out.edge_count = in.read_u16(16);
        out.filth_blocks = in.read_u16(16);
    }
    // The bit mask of the sections that follow.
    out.sections = in.read_u32(32);
}

ktSegmentReadResult read_tiles(Cursor& c, ktSegmentBlock& out)
{
    if(!c.has(8)) return fail("tiles section cut off");
    // An 8-bit layer count, then per layer an 8-bit index and a 10-bit cell count, the 18 bits
    // checked below.
    const uint32_t layer_count = c.in.read_u32(8);
    for(uint32_t l = 0; l < layer_count; ++l)
    {
        if(!c.has(18)) return fail("tiles section cut off");
        const uint8_t index = c.in.read_u8(8);
        uint32_t count = c.in.read_u32(10);
        // A full 32 by 32 layer holds 1024 cells, which wraps to 0 in 10 bits.
        if(count == 0) count = 1024;
        // The whole layer's records are checked before layer_cells allocates it.
        if(!c.has(uint64_t(count) * kTileRecordBits)) return fail("tile count beyond the block");
        ktTileCell* cells = out.layer_cells(index);
        for(uint32_t i = 0; i < count; ++i)
        {
            const uint32_t x = c.in.read_u32(5);
            const uint32_t y = c.in.read_u32(5);
            ktTileCell cell = ktTileCell::empty();
            c.in.read_bits(cell.bytes, 104);
            // Cells outside the segment are dropped.
            if(x < out.size && y < out.size) cells[x + y * out.size] = cell;
        }
    }
    return {};
}

ktSegmentReadResult read_filth(Cursor& c, ktSegmentBlock& out)
{
    if(!c.has(10)) return fail("filth section cut off");
    uint32_t count = c.in.read_u32(10);
    // As in read_tiles, a count of 0 stands for 1024 elements.
    if(count == 0) count = 1024;
    if(!c.has(uint64_t(count) * kFilthRecordBits)) return fail("filth count beyond the block");
    ktFilthElement* elements = out.filth_cells();
    for(uint32_t i = 0; i < count; ++i)
    {
        const uint32_t x = c.in.read_u32(5);
        const uint32_t y = c.in.read_u32(5);
        ktFilthElement e;
        c.in.read_bits(e.bytes, 96);
        // Out-of-range elements still consume their bits but are dropped.
        if(x < out.size && y < out.size) elements[x + y * out.size] = e;
    }
    return {};
}

ktSegmentReadResult read_props(Cursor& c, ktSegmentBlock& out, bool current)
{
    if(!c.has(16)) return fail("props section cut off");
    const uint32_t count = c.in.read_u32(16);
    // Each record is at least its 32-bit uid, so the count is checked against that minimum before
    // reserving.
    if(!c.has(uint64_t(count) * 32)) return fail("prop count beyond the block");
    out.props.reserve(out.props.size() + count);
    for(uint32_t i = 0; i < count; ++i)
    {
        if(!c.has(32)) return fail("prop record cut off");
        ktStoredProp p;
        const uint32_t uid = c.in.read_u32(32);
        if(uid & kRemovalBit)
        {
            p.uid = uid & ~kRemovalBit;
            p.removal = true;
            out.props.push_back(p);
            continue;
        }
        p.uid = uid;
        // The uid's 32 bits are already read, hence the subtraction.
        if(!c.has((current ? kPropRecordBits : kOldPropRecordBits) - 32)) return fail("prop record cut off");
        p.layer_group = c.in.read_u32(8);
        p.layer_sub = c.in.read_u32(8);
        if(current)
        {
            const bool x_negative = c.in.read_bool();
            const uint32_t xm = c.in.read_u32(27);
            const uint32_t scale_high = c.in.read_u32(4);
            const bool y_negative = c.in.read_bool();
            const uint32_t ym = c.in.read_u32(27);
            const uint32_t scale_low = c.in.read_u32(4);
            p.rotation = c.in.read_angle();
            const bool x_positive = c.in.read_bool();
            const bool y_positive = c.in.read_bool();
            p.x = x_negative ? -float(xm) : float(xm);
            p.y = y_negative ? -float(ym) : float(ym);
            // Rebuilds the scale code from the two 4-bit fields. Writing code 36 stores 1 and 5,
            // read back as 7 * ((1 ^ 4) & 7) + signed3(5) + 4 = 35 - 3 + 4 = 36.
            const int32_t s = 7 * int32_t((scale_high ^ 4) & 7) + signed3(scale_low) + 4;
            const float m = prop_scale_of_code(uint32_t(s));
            // Both scales get the same magnitude; only their signs differ.
            p.scale_x = x_positive ? m : -m;
            p.scale_y = y_positive ? m : -m;
        }
        else
        {
            // The old layout carries no scale, so the scale fields are not set here.
            p.x = c.in.read_packed_float(28, 4);
            p.y = c.in.read_packed_float(28, 4);
            p.rotation = c.in.read_angle();
        }
        p.prop_set = c.in.read_u32(8);
        p.prop_group = c.in.read_u32(12);
        p.prop_index = c.in.read_u32(12);
        p.palette = c.in.read_u32(8);
        out.props.push_back(p);
    }
    return {};
}

ktSegmentReadResult read_entities(Cursor& c, ktSegmentBlock& out, const uint8_t* data, uint64_t block_bits)
{
    if(!c.has(16)) return fail("entities section cut off");
    const uint32_t count = c.in.read_u32(16);

    // From version 8 the block ends in the alias area and its length.
    BitStream alias_stream(const_cast<uint8_t*>(data), uint32_t(block_bits / 8));
    uint64_t alias_end = 0;
    if(out.version >= 8)
    {
        if(!c.has(32)) return fail("alias area missing");
        // The block's last 32 bits hold the alias area's length in bits, and the area ends right
        // before them.
        alias_end = block_bits - 32;
        alias_stream.set_position(uint32_t(alias_end));
        const uint32_t length = alias_stream.read_u32(32);
        // The length may not reach back past the current record position.
        if(length > alias_end - c.in.position()) return fail("alias area longer than the block");
        alias_stream.set_position(uint32_t(alias_end - length));
        // Entity records must end where the alias area begins.
        c.limit = alias_end - length; // the records end where the alias area begins
    }
    // Below version 8 the alias cursor's limit is 0, so it offers no bits.
    Cursor alias{alias_stream, alias_end};

    if(!c.has(uint64_t(count) * 32)) return fail("entity count beyond the block");
    out.entities.reserve(out.entities.size() + count);
    for(uint32_t i = 0; i < count; ++i)
    {
        if(!c.has(32)) return fail("entity record cut off");
        ktStoredEntity e;
        const uint32_t uid = c.in.read_u32(32);
        if(uid & kRemovalBit)
        {
            e.uid = uid & ~kRemovalBit;
            e.removal = true;
            out.entities.push_back(std::move(e));
            continue;
        }
        e.uid = uid;
        if(!c.has(6)) return fail("entity record cut off");
        const uint32_t name_length = c.in.read_u32(6);
        // The name takes 6 bits per character, plus the rest of the fixed fields; the uid and the
        // length (38 bits) are already read.
        if(!c.has(uint64_t(name_length) * 6 + kEntityFixedBits - 38)) return fail("entity record cut off");
        e.class_name = c.in.read_text(name_length);
        e.x = c.in.read_packed_float(32, 8);
        e.y = c.in.read_packed_float(32, 8);
        e.rotation = c.in.read_angle();
        e.layer = int32_t(c.in.read_u32(8));
        // A set bit means 1, a clear one -1.
        e.first_direction = c.in.read_bool() ? 1 : -1;
        e.second_direction = c.in.read_bool() ? 1 : -1;
        e.flag = c.in.read_bool();
        // The settings reader is given the same limit as the records.
        if(!read_persist_records(c.in, c.limit, e.settings)) return fail("entity settings cut off");
        // Real names are taken from the alias area in record order, one per record named "entity",
        // the order write_segment_block writes them in.
        if(e.class_name == "entity" && out.version >= 8)
        {
            if(!alias.has(6)) return fail("alias area too short");
            const uint32_t n = alias.in.read_u32(6);
            if(!alias.has(uint64_t(n) * 6)) return fail("alias area too short");
            e.class_name = alias.in.read_text(n);
        }
        out.entities.push_back(std::move(e));
    }
    return {};
}

} // namespace

bool read_segment_header(const uint8_t* data, size_t size, ktSegmentBlock& out, uint32_t* block_size)
{
    // 13 bytes is the shortest header: 4 size, 2 version, 3 position and size bytes and 4
    // sections.
    if(!data || size < 13) return false;
    BitStream in(const_cast<uint8_t*>(data), uint32_t(std::min<size_t>(size, 64)));
    // The version decides the header's length.
    const uint16_t version = uint16_t(data[4] | data[5] << 8);
    if(size < segment_header_bytes(version)) return false;
    uint32_t bytes = 0;
    read_header_fields(in, out, bytes);
    if(block_size) *block_size = bytes;
    return true;
}

ktSegmentReadResult read_segment_block(const uint8_t* data, size_t size, ktSegmentBlock& out,
                                       int32_t scale_props_override)
{
    uint32_t block_size = 0;
    if(!read_segment_header(data, size, out, &block_size)) return fail("segment block shorter than its header");
    if(block_size < segment_header_bytes(out.version)) return fail("segment block size below its header");
    if(block_size > size) return fail("segment block size beyond the data");
    // Keeps block_size * 8 within the 32-bit positions the stream uses.
    if(block_size > UINT32_MAX / 8) return fail("segment block too large");
    // Cell coordinates are 5 bits, so sizes above 32 could not be addressed.
    if(out.size == 0 || out.size > 32) return fail("segment size out of range");

    const uint64_t bits = uint64_t(block_size) * 8;
    BitStream in(const_cast<uint8_t*>(data), block_size);
    // Sections start right after the header of this version.
    in.set_position(segment_header_bytes(out.version) * 8);
    Cursor c{in, bits};

    ktSegmentReadResult r;
    // Sections are read in the order they are written; each runs only if the ones before it
    // succeeded.
    if(out.sections & kt_section_tiles) r = read_tiles(c, out);
    if(r.ok && (out.sections & kt_section_filth)) r = read_filth(c, out);
    if(r.ok && (out.sections & kt_section_props))
        r = read_props(c, out, segment_uses_current_props(out.version, scale_props_override));
    if(r.ok && (out.sections & kt_section_entities)) r = read_entities(c, out, data, bits);
    return r;
}

ktSegmentReadResult read_segment_block(const std::vector<uint8_t>& bytes, ktSegmentBlock& out,
                                       int32_t scale_props_override)
{
    return read_segment_block(bytes.data(), bytes.size(), out, scale_props_override);
}

// --- counts and writing ------------------------------------------------------

namespace {

struct Counts {
    uint32_t filth_count = 0, enemy_weight = 0, edge_count = 0, filth_blocks = 0;
};

uint16_t clamp16(uint32_t v) { return uint16_t(std::min<uint32_t>(v, 0xFFFF)); }

// Filth is stored only where the layer-19 tile is solid.
const ktFilthElement* stored_filth(const ktSegmentBlock& b, const ktTileCell* collision, uint32_t index)
{
    // Filth counts only over a solid layer-19 tile at the same index, and all-zero elements are
    // not stored.
    if(b.filth.empty() || !collision || !collision[index].solid()) return nullptr;
    const ktFilthElement& e = b.filth[index];
    return e.is_zero() ? nullptr : &e;
}

Counts counts_of(const ktSegmentBlock& b)
{
    Counts c;
    const uint32_t cells = uint32_t(b.size) * b.size;
    // Only layer 19 counts; a block without it has zero edge, filth and filth-block counts.
    if(const ktTileCell* collision = b.find_layer(kFilthLayerIndex))
    {
        for(uint32_t i = 0; i < cells; ++i)
        {
            const ktTileCell& cell = collision[i];
            if(!cell.solid()) continue;
            if(kt_is_filth_block(cell)) ++c.filth_blocks;
            const ktFilthElement* filth = stored_filth(b, collision, i);
            // A solid cell with collision on its top and left edges, filth 3 on top and 0 on the
            // left, adds 2 edges and 1 filth.
            for(unsigned side = 0; side < 4; ++side)
            {
                if(!(cell.edge(side) & kEdgeCollision)) continue;
                const uint8_t v = filth ? filth->value(side) : 0;
                if(v >= 9) continue; // spikes are no edge to clean
                ++c.edge_count;
                if(v >= 1) ++c.filth_count;
            }
        }
    }
    // A weight kept by merge_segment_blocks wins; otherwise each non-removal entity adds its
    // weight, capped at 65535 per entity.
    if(b.enemy_weight_kept >= 0)
        c.enemy_weight = uint32_t(b.enemy_weight_kept);
    else
        for(const ktStoredEntity& e : b.entities)
            if(!e.removal) c.enemy_weight += std::min<uint32_t>(stored_entity_weight(e), 0xFFFF);
    return c;
}

void write_name(BitStream& out, const std::string& name)
{
    // The 6-bit length allows 63 characters; longer names are cut.
    const uint32_t n = uint32_t(std::min<size_t>(name.size(), 63));
    out.write_u32(n, 6);
    out.write_text(name.data(), n);
}

} // namespace

void compute_segment_counts(ktSegmentBlock& block)
{
    const Counts c = counts_of(block);
    // Each count is clamped to 65535 to fit its 16-bit header field.
    block.filth_count = clamp16(c.filth_count);
    block.enemy_weight = clamp16(c.enemy_weight);
    block.edge_count = clamp16(c.edge_count);
    block.filth_blocks = clamp16(c.filth_blocks);
}

namespace {

bool layer_has_solid(const ktStoredLayer& l)
{
    for(const ktTileCell& c : l.cells)
        if(c.solid()) return true;
    return false;
}

bool has_filth(const ktSegmentBlock& b)
{
    const ktTileCell* collision = b.find_layer(kFilthLayerIndex);
    for(uint32_t i = 0; i < b.filth.size(); ++i)
        if(stored_filth(b, collision, i)) return true;
    return false;
}

} // namespace

bool segment_has_content(const ktSegmentBlock& block)
{
    for(const ktStoredLayer& l : block.layers)
        if(layer_has_solid(l)) return true;
    return has_filth(block) || !block.props.empty() || !block.entities.empty();
}

std::vector<uint8_t> write_segment_block(const ktSegmentBlock& b)
{
    const Counts counts = counts_of(b);
    const uint32_t size = b.size;
    const uint32_t cells = size * size;

    uint32_t sections = 0;
    size_t solid_layers = 0;
    for(const ktStoredLayer& l : b.layers)
        if(l.cells.size() >= cells && layer_has_solid(l)) ++solid_layers;
    if(solid_layers) sections |= kt_section_tiles;
    if(has_filth(b)) sections |= kt_section_filth;
    if(!b.entities.empty()) sections |= kt_section_entities;
    if(!b.props.empty()) sections |= kt_section_props;

    BitStream out(uint32_t(kSegmentBlockHeaderBytes + 64));
    // Block size placeholder, patched in at the end.
    out.write_u32(0, 32); // block size, patched below
    // Always written at kSegmentBlockVersion, with every header field present.
    out.write_u16(kSegmentBlockVersion, 16);
    out.write_u8(b.x, 8);
    out.write_u8(b.y, 8);
    out.write_u8(b.size, 8);
    // The reserved field is written as 0 rather than taken from the block.
    out.write_u32(0, 32);
    out.write_u16(clamp16(counts.filth_count), 16);
    out.write_u16(clamp16(counts.enemy_weight), 16);
    out.write_u16(clamp16(counts.edge_count), 16);
    out.write_u16(clamp16(counts.filth_blocks), 16);
    out.write_u32(sections, 32);

    if(sections & kt_section_tiles)
    {
        // At most 255 layers; the check below skips every qualifying layer after the 255th, so the
        // count matches.
        out.write_u32(uint32_t(std::min<size_t>(solid_layers, 255)), 8);
        size_t written = 0;
        for(const ktStoredLayer& l : b.layers)
        {
            if(l.cells.size() < cells || !layer_has_solid(l) || written++ == 255) continue;
            uint32_t count = 0;
            for(uint32_t i = 0; i < cells; ++i) count += l.cells[i].solid() ? 1 : 0;
            out.write_u32(l.index, 8);
            // 1024 solid cells wrap to 0 here, and read_tiles turns 0 back into 1024.
            out.write_u32(count & 1023, 10); // 1024 is written as 0
            // Only solid cells are written, row by row.
            for(uint32_t y = 0; y < size; ++y)
                for(uint32_t x = 0; x < size; ++x)
                {
                    const ktTileCell& cell = l.cells[x + y * size];
                    if(!cell.solid()) continue;
                    out.write_u32(x, 5);
                    out.write_u32(y, 5);
                    out.write_bits(cell.bytes, 104);
                }
        }
    }

    if(sections & kt_section_filth)
    {
        const ktTileCell* collision = b.find_layer(kFilthLayerIndex);
        uint32_t count = 0;
        // The same stored_filth test decides both the count and the records, so they agree.
        for(uint32_t i = 0; i < b.filth.size() && i < cells; ++i) count += stored_filth(b, collision, i) ? 1 : 0;
        out.write_u32(count & 1023, 10);
        for(uint32_t y = 0; y < size; ++y)
            for(uint32_t x = 0; x < size; ++x)
                if(const ktFilthElement* e = stored_filth(b, collision, x + y * size))
                {
                    out.write_u32(x, 5);
                    out.write_u32(y, 5);
                    out.write_bits(e->bytes, 96);
                }
    }

    if(sections & kt_section_props)
    {
        // More than 65535 props are cut to fit the 16-bit count.
        const size_t count = std::min<size_t>(b.props.size(), 0xFFFF);
        out.write_u32(uint32_t(count), 16);
        for(size_t i = 0; i < count; ++i)
        {
            const ktStoredProp& p = b.props[i];
            if(p.removal)
            {
                out.write_u32(p.uid | kRemovalBit, 32);
                continue;
            }
            // The scale magnitude comes from scale_x alone; scale_y contributes only its sign.
            const uint32_t s = prop_scale_code(p.scale_x);
            out.write_u32(p.uid & ~kRemovalBit, 32);
            out.write_u32(p.layer_group, 8);
            out.write_u32(p.layer_sub, 8);
            // signbit keeps -0.0 marked negative.
            out.write_bool(std::signbit(p.x));
            out.write_u32(magnitude_of(p.x), 27);
            // Splits the code into sevens and a remainder, each XORed with 4; read_props reverses
            // this.
            out.write_u32((s / 7) ^ 4, 4);
            out.write_bool(std::signbit(p.y));
            out.write_u32(magnitude_of(p.y), 27);
            out.write_u32((s % 7) ^ 4, 4);
            out.write_angle(p.rotation);
            // A scale of exactly 0 is written as not positive, so it reads back negative.
            out.write_bool(p.scale_x > 0.0f);
            out.write_bool(p.scale_y > 0.0f);
            out.write_u32(p.prop_set, 8);
            out.write_u32(p.prop_group, 12);
            out.write_u32(p.prop_index, 12);
            out.write_u32(p.palette, 8);
        }
    }

    if(sections & kt_section_entities)
    {
        const size_t count = std::min<size_t>(b.entities.size(), 0xFFFF);
        out.write_u32(uint32_t(count), 16);
        for(size_t i = 0; i < count; ++i)
        {
            const ktStoredEntity& e = b.entities[i];
            if(e.removal)
            {
                out.write_u32(e.uid | kRemovalBit, 32);
                continue;
            }
            out.write_u32(e.uid & ~kRemovalBit, 32);
            // Aliased names go into the record as "entity".
            write_name(out, entity_name_aliased(e.class_name) ? std::string("entity") : e.class_name);
            out.write_packed_float(e.x, 32, 8);
            out.write_packed_float(e.y, 32, 8);
            out.write_angle(e.rotation);
            out.write_u32(uint32_t(e.layer), 8);
            out.write_bool(e.first_direction > 0);
            out.write_bool(e.second_direction > 0);
            out.write_bool(e.flag);
            write_persist_records(out, e.settings);
            write_persist_end(out);
        }
        // The alias area follows the last record, its names in record order.
        const uint32_t alias_start = out.position();
        for(size_t i = 0; i < count; ++i)
        {
            const ktStoredEntity& e = b.entities[i];
            if(!e.removal && entity_name_aliased(e.class_name)) write_name(out, e.class_name);
        }
        out.align();
        // The length covers the names and the alignment padding, so the reader's alias_end -
        // length lands on alias_start.
        out.write_u32(out.position() - alias_start, 32);
    }

    out.align();
    const uint32_t length = out.byte_length();
    std::vector<uint8_t> bytes(out.data(), out.data() + length);
    // Patches the byte length into the first 4 bytes, low byte first.
    for(int i = 0; i < 4; ++i) bytes[size_t(i)] = uint8_t(length >> (8 * i));
    return bytes;
}

// --- changes and merging -----------------------------------------------------------

uint32_t stored_entity_weight(const ktStoredEntity& e)
{
    // A nonzero weight, or any class not starting with enemy_, returns the stored weight. Only
    // enemy_ entities with weight 0 derive one from life_max.
    if(e.weight || e.class_name.rfind("enemy_", 0) != 0) return e.weight;
    const ktPersistRecord* r = find_persist_record(e.settings, "life_max");
    if(!r || r->value_count() == 0) return 0;
    switch(r->code)
    {
    // Non-positive ints give 0.
    case persist_int: return int32_t(r->words[0]) > 0 ? r->words[0] : 0;
    case persist_uint: return r->words[0];
    // Floats count only inside (0, 4294967040), which keeps the conversion to uint32_t in range;
    // fractions are truncated.
    case persist_float: return r->floats[0] > 0.0f && r->floats[0] < 4294967040.0f ? uint32_t(r->floats[0]) : 0;
    default: return 0;
    }
}

namespace {

template <class Record>
const Record* find_uid(const std::vector<Record>& records, uint32_t uid)
{
    // Removal records are never matched.
    for(const Record& r : records)
        if(!r.removal && r.uid == uid) return &r;
    return nullptr;
}

template <class Record>
void diff_records(const std::vector<Record>& base, const std::vector<Record>& current, std::vector<Record>& out)
{
    for(const Record& r : current)
    {
        if(r.removal) continue;
        const Record* old = find_uid(base, r.uid);
        // A record is emitted when its uid is new to base or it differs by operator==.
        if(!old || !(*old == r)) out.push_back(r);
    }
    for(const Record& r : base)
    {
        // A base record missing from current becomes a removal record carrying only its uid.
        if(r.removal || find_uid(current, r.uid)) continue;
        Record gone;
        gone.uid = r.uid;
        gone.removal = true;
        out.push_back(gone);
    }
}

template <class Record>
void apply_records(std::vector<Record>& into, const std::vector<Record>& changes)
{
    for(const Record& r : changes)
    {
        // Matches the first record with the uid, whether it is a removal or not.
        auto same = std::find_if(into.begin(), into.end(), [&](const Record& o) { return o.uid == r.uid; });
        if(r.removal)
        {
            if(same != into.end()) into.erase(same);
        }
        else if(same != into.end())
            *same = r;
        else
            into.push_back(r);
    }
}

} // namespace

ktSegmentBlock segment_changes(const ktSegmentBlock& base, const ktSegmentBlock& current)
{
    ktSegmentBlock out;
    out.version = current.version;
    out.x = current.x;
    out.y = current.y;
    out.size = current.size;
    // Tiles and filth are copied whole and only props and entities are diffed; the header counts
    // stay at their defaults.
    out.layers = current.layers;
    out.filth = current.filth;
    diff_records(base.props, current.props, out.props);
    diff_records(base.entities, current.entities, out.entities);
    return out;
}

ktSegmentBlock merge_segment_blocks(const ktSegmentBlock& base, const ktSegmentBlock& changes)
{
    ktSegmentBlock out;
    out.version = changes.version;
    out.x = changes.x;
    out.y = changes.y;
    out.size = changes.size;
    out.layers = changes.layers;
    out.filth = changes.filth;
    out.props = base.props;
    out.entities = base.entities;
    // Removal records have nothing to remove in a complete block.
    std::erase_if(out.props, [](const ktStoredProp& p) { return p.removal; });
    std::erase_if(out.entities, [](const ktStoredEntity& e) { return e.removal; });
    // Changes apply in order: removals erase the record with their uid, and others replace it or
    // are appended.
    apply_records(out.props, changes.props);
    apply_records(out.entities, changes.entities);
    // With no entity records in changes, the base's header weight (present from version 5) is
    // kept, so counts_of uses it instead of summing entities.
    if(changes.entities.empty() && base.version >= 5) out.enemy_weight_kept = base.enemy_weight;
    return out;
}
