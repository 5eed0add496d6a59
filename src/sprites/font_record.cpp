/*
 * Reads and writes the MW_FMD record and answers per-code frame and advance lookups. The record is
 * little-endian: magic, a 16-bit version, the total length, size, ascent, a counted list of
 * code/frame pairs, a counted list of code/advance pairs and a closing 0. Parsing checks the
 * magic, then checks the length against the buffer and reads only within it. It builds a complete
 * record before replacing out. index fills direct tables for codes below kDirect, and frame and
 * advance fall back to a binary search of the sorted pairs.
 */
#include "sprites/font_record.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kMagic[6] = {'M', 'W', '_', 'F', 'M', 'D'};
constexpr uint16_t kVersion = 2;
// Magic, version, length, size and ascent take 6 + 2 + 4 + 4 + 4 = 20 bytes.
constexpr size_t kHeaderBytes = 6 + 2 + 4 + 4 + 4;

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for(int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct Reader {
    const uint8_t* p;
    size_t left;

    // Returns false without advancing when fewer than four bytes remain. Bytes are combined low
    // byte first.
    bool get32(uint32_t& v)
    {
        if(left < 4) return false;
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
};

template <typename T>
bool read_pairs(Reader& r, std::vector<std::pair<uint32_t, T>>& out)
{
    uint32_t count = 0;
    if(!r.get32(count)) return false;
    // Each pair takes 8 bytes, so count 3 needs 24 bytes left. The product is done in 64 bits so a
    // huge count cannot wrap, and it is checked before reserve so a bad count allocates nothing.
    if(uint64_t(count) * 8 > r.left) return false;
    out.clear();
    out.reserve(count);
    for(uint32_t i = 0; i < count; ++i)
    {
        uint32_t code = 0, value = 0;
        r.get32(code);
        r.get32(value);
        out.emplace_back(code, T(value));
    }
    // Stored records are ascending; anything else is put in order so lookups
    // stay well defined.
    if(!std::is_sorted(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; }))
        std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return true;
}

template <typename T>
T find_value(const std::vector<std::pair<uint32_t, T>>& pairs, uint32_t code)
{
    // upper_bound finds the first pair past code, so the pair before it is the last one with that
    // code. With pairs (5,a),(5,b),(7,c), code 5 gives b and code 6 gives 0.
    auto it = std::upper_bound(pairs.begin(), pairs.end(), code,
                               [](uint32_t c, const std::pair<uint32_t, T>& p) { return c < p.first; });
    if(it == pairs.begin() || std::prev(it)->first != code) return T(0);
    return std::prev(it)->second;
}

} // namespace

std::string font_key(const std::string& name, uint32_t size) { return name + "_" + std::to_string(size); }

void ktFontRecord::index()
{
    // The tables are always kDirect long, and missing codes stay 0. A later duplicate overwrites
    // an earlier one, which matches the search.
    direct_frames_.assign(kDirect, 0);
    direct_advances_.assign(kDirect, 0);
    for(auto& [code, frame] : glyphs)
        if(code < kDirect) direct_frames_[code] = frame;
    for(auto& [code, advance] : advances)
        if(code < kDirect) direct_advances_[code] = advance;
}

uint32_t ktFontRecord::frame(uint32_t code) const
{
    // Until index runs, the tables are empty and every code goes to the search.
    if(code < direct_frames_.size()) return direct_frames_[code];
    return find_value(glyphs, code);
}

int32_t ktFontRecord::advance(uint32_t code) const
{
    if(code < direct_advances_.size()) return direct_advances_[code];
    return find_value(advances, code);
}

std::vector<uint8_t> serialize_font_record(const ktFontRecord& record)
{
    std::vector<uint8_t> out(kMagic, kMagic + 6);
    out.push_back(uint8_t(kVersion));
    out.push_back(uint8_t(kVersion >> 8));
    // This placeholder at offsets 8..11 is patched once the total size is known.
    put32(out, 0); // length, filled in below
    put32(out, uint32_t(record.size));
    put32(out, uint32_t(record.ascent));
    put32(out, uint32_t(record.glyphs.size()));
    for(auto& [code, frame] : record.glyphs)
    {
        put32(out, code);
        put32(out, frame);
    }
    put32(out, uint32_t(record.advances.size()));
    for(auto& [code, advance] : record.advances)
    {
        put32(out, code);
        put32(out, uint32_t(advance));
    }
    put32(out, 0);
    const uint32_t length = uint32_t(out.size());
    // The length counts the whole record, magic included. One glyph and one advance give 20 + 4 +
    // 8 + 4 + 8 + 4 = 48.
    for(int i = 0; i < 4; ++i) out[8 + i] = uint8_t(length >> (8 * i));
    return out;
}

ktFontRecordStatus parse_font_record(const uint8_t* bytes, size_t size, ktFontRecord& out)
{
    if(!bytes || size < 6 || std::memcmp(bytes, kMagic, 6) != 0) return ktFontRecordStatus::bad_magic;
    if(size < kHeaderBytes) return ktFontRecordStatus::damaged;
    // Any version is accepted; the length bounds what is read.
    Reader r{bytes + 8, size - 8};
    uint32_t length = 0, font_size = 0, ascent = 0, end = 1;
    r.get32(length);
    if(length < kHeaderBytes || length > size) return ktFontRecordStatus::damaged;
    // The reader started after the version. It is now limited to what the length allows beyond its
    // first 12 bytes, so bytes past the length are never read. The earlier check that length is at
    // least 20 keeps this from underflowing.
    r.left = length - 12;
    r.get32(font_size);
    r.get32(ascent);
    ktFontRecord record;
    record.size = int32_t(font_size);
    record.ascent = int32_t(ascent);
    // The closing word must be present and 0.
    if(!read_pairs(r, record.glyphs) || !read_pairs(r, record.advances) || !r.get32(end) || end != 0)
        return ktFontRecordStatus::damaged;
    // out keeps its own sprite, and it is replaced only on success, so a failed parse leaves it
    // untouched.
    record.sprite = out.sprite;
    record.index();
    out = std::move(record);
    return ktFontRecordStatus::ok;
}
