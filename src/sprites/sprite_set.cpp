/*
 * Reads and writes sprite set files and converts page pixels to and from zlib. Parsing walks three
 * regions in order: a fixed header, a sprite section and a page section, each behind its own
 * bounds-checked SectionReader. Every sprite record is checked against its section and the
 * header's page count. Any failure empties `out` and returns damaged with a reason. Writing runs
 * the same record writers twice: a counting-only pass gives the section byte lengths the header
 * needs, then the real pass writes them.
 */
#include "sprites/sprite_set.h"

#include "persist/bit_stream.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr char kMagic[] = "MW_SPR";
// 6 magic + 2 version + 2 sprite count + 2 page count + 6 for the three fixed 16-bit values + 4 +
// 4 for the two section lengths = 26, matching what serialize_sprite_set writes.
constexpr uint32_t kHeaderBytes = 26;
// Frame record: number 2 + zero pad 2 + rect 8 + sheet 8 + first_piece 4 + piece_count 2 +
// translucent 1 = 27 bytes.
constexpr uint32_t kFrameBytes = 27;
// Piece record: page 2 + four 1-byte edges + two 2-byte offsets = 10 bytes.
constexpr uint32_t kPieceBytes = 10;

// A bounds-checked reader over one section: once a read would pass the end
// every later read gives 0 and ok() stays false.
class SectionReader {
public:
    SectionReader(const uint8_t* bytes, uint32_t size) : stream_(const_cast<uint8_t*>(bytes), size), size_(size) {}

    uint64_t get(uint32_t bits)
    {
        // Compares in bits. With a 10-byte section at bit 64, a 32-bit read needs 96 > 80 and
        // fails; the failure sticks, so later reads also give 0.
        if(!ok_ || uint64_t(stream_.position()) + bits > uint64_t(size_) * 8)
        {
            ok_ = false;
            return 0;
        }
        return stream_.read_value(bits);
    }
    // Rounds the bit position up to whole bytes. It gives 0 after a failure, so every later
    // take_bytes of a nonzero length fails too.
    uint32_t remaining_bytes() const { return ok_ ? size_ - (stream_.position() + 7) / 8 : 0; }
    // Every field of the format is whole bytes, so byte runs are copied
    // straight out of the section.
    bool take_bytes(uint32_t n, std::string& text)
    {
        // Marks the reader failed and returns false in one step.
        if(n > remaining_bytes()) return ok_ = false;
        const uint8_t* from = stream_.data() + stream_.position() / 8;
        text.assign(reinterpret_cast<const char*>(from), n);
        stream_.set_position(stream_.position() + n * 8);
        return ok_;
    }
    bool take_bytes(uint32_t n, std::vector<uint8_t>& bytes)
    {
        if(n > remaining_bytes()) return ok_ = false;
        const uint8_t* from = stream_.data() + stream_.position() / 8;
        bytes.assign(from, from + n);
        stream_.set_position(stream_.position() + n * 8);
        return ok_;
    }
    bool ok() const { return ok_; }

private:
    BitStream stream_;
    uint32_t size_;
    bool ok_ = true;
};

ktSpriteFileStatus damaged(std::string* error, const std::string& what)
{
    if(error) *error = what;
    return ktSpriteFileStatus::damaged;
}

// Reads one record in exactly the field order and widths write_sprite uses. Strings are taken
// before their length limits are checked, so an over-long name is consumed, then rejected.
bool parse_sprite(SectionReader& in, uint32_t page_count, ktSprite& sprite, std::string& why)
{
    const uint32_t name_length = uint32_t(in.get(8));
    if(!in.take_bytes(name_length, sprite.name)) return why = "truncated sprite name", false;
    // Lengths 32 to 255 fit the 8-bit field but exceed kSpriteNameMax (31).
    if(name_length > kSpriteNameMax) return why = "sprite name of 32 or more characters", false;
    const uint32_t path_length = uint32_t(in.get(8));
    if(!in.take_bytes(path_length, sprite.source_path)) return why = "truncated source path", false;
    if(path_length > kSpritePathMax) return why = "source path of 48 or more characters", false;
    const uint32_t data_length = uint32_t(in.get(32));
    if(!in.take_bytes(data_length, sprite.data)) return why = "sprite data past the section", false;
    const uint32_t frame_count = uint32_t(in.get(16));
    const uint32_t piece_count = uint32_t(in.get(16));
    for(uint16_t& v : sprite.values) v = uint16_t(in.get(16));
    sprite.palette_count = uint8_t(in.get(8));
    // A single check covers all the fixed fields, because each failed read has returned 0 rather
    // than stopping.
    if(!in.ok()) return why = "truncated sprite record", false;
    // Frames divide by it; a zero would only come from a damaged writer.
    if(sprite.palette_count == 0) sprite.palette_count = 1;
    // Bounds the counts before resize, so a bad count cannot force a huge allocation. For example,
    // 10 frames and 4 pieces need 270 + 40 = 310 bytes. The sum is done in 64 bits.
    if(uint64_t(frame_count) * kFrameBytes + uint64_t(piece_count) * kPieceBytes > in.remaining_bytes())
        return why = "frame and piece records past the section", false;

    sprite.frames.resize(frame_count);
    for(ktSpriteFrame& f : sprite.frames)
    {
        f.number = uint16_t(in.get(16));
        // Skips the zero pad that write_sprite puts after the number.
        in.get(16);
        for(int16_t& v : f.rect) v = int16_t(in.get(16));
        for(int16_t& v : f.sheet) v = int16_t(in.get(16));
        f.first_piece = uint32_t(in.get(32));
        f.piece_count = uint16_t(in.get(16));
        f.translucent = uint8_t(in.get(8));
        // The sum is done in 64 bits so a huge first_piece cannot wrap. For example, with 4
        // pieces, first_piece 3 and piece_count 2 give 5 > 4 and are rejected.
        if(uint64_t(f.first_piece) + f.piece_count > piece_count) return why = "frame pieces out of range", false;
    }
    sprite.pieces.resize(piece_count);
    for(ktSpritePiece& p : sprite.pieces)
    {
        p.page = uint16_t(in.get(16));
        p.top = uint8_t(in.get(8));
        p.left = uint8_t(in.get(8));
        p.bottom = uint8_t(in.get(8));
        p.right = uint8_t(in.get(8));
        p.x_offset = int16_t(in.get(16));
        p.y_offset = int16_t(in.get(16));
        // Page indices must be below the header's page count, because the pages are parsed only
        // after the sprites.
        if(p.page >= page_count) return why = "piece refers to a missing page", false;
        // Edges must be ordered and lie within the 100-pixel content square; bottom or right equal
        // to 100 is allowed.
        if(p.top > p.bottom || p.left > p.right || p.bottom > kPageContent || p.right > kPageContent)
            return why = "piece rectangle outside its page", false;
    }
    if(!in.ok()) return why = "truncated frame or piece records", false;
    return true;
}

void write_sprite(BitStream& out, const ktSprite& s)
{
    out.write_value(s.name.size(), 8);
    for(char c : s.name) out.write_value(uint8_t(c), 8);
    out.write_value(s.source_path.size(), 8);
    for(char c : s.source_path) out.write_value(uint8_t(c), 8);
    out.write_value(s.data.size(), 32);
    for(uint8_t b : s.data) out.write_value(b, 8);
    out.write_value(s.frames.size(), 16);
    out.write_value(s.pieces.size(), 16);
    for(uint16_t v : s.values) out.write_value(v, 16);
    out.write_value(s.palette_count, 8);
    for(const ktSpriteFrame& f : s.frames)
    {
        out.write_value(f.number, 16);
        // The pad word that parse_sprite skips.
        out.write_value(0, 16);
        for(int16_t v : f.rect) out.write_value(uint16_t(v), 16);
        for(int16_t v : f.sheet) out.write_value(uint16_t(v), 16);
        out.write_value(f.first_piece, 32);
        out.write_value(f.piece_count, 16);
        out.write_value(f.translucent, 8);
    }
    for(const ktSpritePiece& p : s.pieces)
    {
        out.write_value(p.page, 16);
        out.write_value(p.top, 8);
        out.write_value(p.left, 8);
        out.write_value(p.bottom, 8);
        out.write_value(p.right, 8);
        out.write_value(uint16_t(p.x_offset), 16);
        out.write_value(uint16_t(p.y_offset), 16);
    }
}

void write_sprites(BitStream& out, const std::vector<const ktSprite*>& sprites)
{
    for(const ktSprite* s : sprites) write_sprite(out, *s);
    // The page section is located by byte offset from the header lengths, so the sprite section is
    // padded to a byte boundary. The counting pass includes this padding.
    out.align();
}

void write_pages(BitStream& out, const std::vector<ktSpritePage>& pages)
{
    for(const ktSpritePage& p : pages)
    {
        // Each record is at least 6 bytes (column, row, 32-bit length), which the page-count check
        // in parse_sprite_set relies on.
        out.write_value(p.column, 8);
        out.write_value(p.row, 8);
        out.write_value(p.data.size(), 32);
        for(uint8_t b : p.data) out.write_value(b, 8);
    }
    out.align();
}

} // namespace

// Frames are grouped by palette, and the index is n + per_palette * palette. For example, with 12
// frames and 3 palettes there are 4 per palette, so a request for frame 6, palette 5 clamps to n
// 3, palette 2, giving index 11.
const ktSpriteFrame* ktSprite::palette_frame(uint32_t n, uint32_t palette) const
{
    if(palette_count <= 1)
    {
        if(frames.empty()) return nullptr;
        return &frames[n < frames.size() ? n : frames.size() - 1];
    }
    const uint32_t per_palette = frames_per_palette();
    // Fewer frames than palettes (say 2 frames, 3 palettes) gives 0 frames per palette, so frame 0
    // is returned.
    if(per_palette == 0) return frames.empty() ? nullptr : &frames[0];
    if(n > per_palette - 1) n = per_palette - 1;
    const uint32_t last_palette = palette_count ? palette_count - 1u : 0u;
    if(palette > last_palette) palette = last_palette;
    const size_t index = size_t(n) + size_t(per_palette) * palette;
    // With leftover frames the index stays in range: 10 frames and 3 palettes give at most 2 + 3 *
    // 2 = 8.
    return index < frames.size() ? &frames[index] : nullptr;
}

ktSprite* ktSpriteSet::find(const std::string& sprite_name) const
{
    auto it = names.find(sprite_name);
    // The bound check keeps a name entry pointing past `sprites` from indexing out of range.
    return it != names.end() && it->second < sprites.size() ? sprites[it->second].get() : nullptr;
}

uint32_t ktSpriteSet::tile_count() const
{
    uint32_t n = 0;
    for(const auto& s : sprites)
        if(s->name.compare(0, 4, "tile") == 0) ++n;
    return n;
}

ktSpriteFileStatus parse_sprite_set(const uint8_t* bytes, size_t size, ktSpriteSetData& out, std::string* error)
{
    out.sprites.clear();
    out.pages.clear();
    if(size < 6 || std::memcmp(bytes, kMagic, 6) != 0) return ktSpriteFileStatus::not_a_set;
    // The version is little-endian in bytes 6 and 7. A wrong magic is reported before a wrong
    // version, and both before damage.
    if(size < 8 || uint16_t(bytes[6] | (bytes[7] << 8)) != kSpriteSetVersion) return ktSpriteFileStatus::old_version;
    if(size < kHeaderBytes) return damaged(error, "truncated header");

    SectionReader header(bytes, kHeaderBytes);
    // Skips the magic and version, which are already checked.
    header.get(64);
    const uint32_t sprite_count = uint32_t(header.get(16));
    const uint32_t page_count = uint32_t(header.get(16));
    // Skips the three 16-bit values the writer always sets to 100, 1 and 0.
    header.get(48);
    const uint64_t sprite_bytes = header.get(32);
    const uint64_t page_bytes = header.get(32);
    // The sum is 64-bit, and the sections lie back to back after the header. Bytes after them are
    // ignored.
    if(kHeaderBytes + sprite_bytes + page_bytes > size) return damaged(error, "sections past the end of the file");

    // Limiting the reader to the declared length keeps sprite records from reading into the page
    // section.
    SectionReader sprites(bytes + kHeaderBytes, uint32_t(sprite_bytes));
    for(uint32_t i = 0; i < sprite_count; ++i)
    {
        auto sprite = std::make_unique<ktSprite>();
        std::string why;
        if(!parse_sprite(sprites, page_count, *sprite, why))
        {
            // Clears the sprites parsed so far, so a damaged file never yields a partial set.
            out.sprites.clear();
            return damaged(error, "sprite " + std::to_string(i) + ": " + why);
        }
        out.sprites.push_back(std::move(sprite));
    }

    SectionReader pages(bytes + kHeaderBytes + sprite_bytes, uint32_t(page_bytes));
    // Each page record takes at least 6 bytes: no huge list from a bad count.
    if(uint64_t(page_count) * 6 > page_bytes)
    {
        out.sprites.clear();
        return damaged(error, "page count larger than the page section");
    }
    out.pages.resize(page_count);
    for(ktSpritePage& p : out.pages)
    {
        p.column = uint8_t(pages.get(8));
        p.row = uint8_t(pages.get(8));
        const uint32_t length = uint32_t(pages.get(32));
        // This also fails when the column, row or length reads ran short, since remaining_bytes is
        // then 0 and ok_ is false.
        if(!pages.take_bytes(length, p.data))
        {
            out.sprites.clear();
            out.pages.clear();
            return damaged(error, "page data past the section");
        }
    }
    return ktSpriteFileStatus::ok;
}

std::vector<uint8_t> serialize_sprite_set(const std::vector<const ktSprite*>& sprites,
                                          const std::vector<ktSpritePage>& pages)
{
    // Once to learn the sizes, then for real.
    BitStream count_sprites, count_pages;
    // The counting streams only measure, so their byte_length values include the align padding
    // that the real write also adds.
    count_sprites.set_counting_only(true);
    count_pages.set_counting_only(true);
    write_sprites(count_sprites, sprites);
    write_pages(count_pages, pages);

    BitStream out;
    for(int i = 0; i < 6; ++i) out.write_value(uint8_t(kMagic[i]), 8);
    out.write_value(kSpriteSetVersion, 16);
    out.write_value(sprites.size(), 16);
    out.write_value(pages.size(), 16);
    // Fixed values that parse_sprite_set skips without checking.
    out.write_value(100, 16);
    out.write_value(1, 16);
    out.write_value(0, 16);
    out.write_value(count_sprites.byte_length(), 32);
    out.write_value(count_pages.byte_length(), 32);
    write_sprites(out, sprites);
    write_pages(out, pages);
    return std::vector<uint8_t>(out.data(), out.data() + out.byte_length());
}

std::vector<uint8_t> deflate_page(const uint8_t* rgba, size_t size)
{
    // compressBound gives the worst-case output size, so compress2 has room for any input.
    uLongf length = compressBound(uLong(size));
    std::vector<uint8_t> out(length);
    // A failed compression yields an empty vector, which inflate_page rejects.
    if(compress2(out.data(), &length, rgba, uLong(size), Z_DEFAULT_COMPRESSION) != Z_OK) return {};
    out.resize(length);
    return out;
}

bool inflate_page(const std::vector<uint8_t>& data, uint8_t* out)
{
    // Zeroed first, so a short or broken stream leaves zeros past what it wrote.
    std::memset(out, 0, kPageBytes);
    if(data.empty()) return false;
    z_stream z{};
    if(inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out;
    // Output is capped at kPageBytes, so a longer stream stops without Z_STREAM_END and counts as
    // a failure.
    z.avail_out = kPageBytes;
    const int r = inflate(&z, Z_FINISH);
    // Both conditions are needed: a stream that ends with avail_out above 0 was short, and one
    // that fills the page without ending was long.
    const bool whole = r == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    return whole;
}
