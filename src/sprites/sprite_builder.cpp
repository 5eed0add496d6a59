/*
 * Builds a sprite set from PNG sources: each added entry becomes a sprite whose frames come from
 * numbered files (one run per palette), a 30-cell tile sheet, a 7-cell strip or an in-memory PNG.
 * build runs the steps in a fixed order, each using the previous one's results. Frames are trimmed
 * and packed into a per-sprite block, and blocks are packed onto one sheet aligned to the page
 * content grid. The sheet is then cut into deflated pages and pieces, and finally turned into
 * sprite records, premultiplied pages and an optional debug map. built_, pages_ and the sheet size
 * are the state these steps share.
 */
#include "sprites/sprite_builder.h"

#include "render/png.h"
#include "sprites/rect_packer.h"
#include "sprites/sprite_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

namespace {

constexpr int32_t kContent = int32_t(kPageContent);

struct Shift {
    int8_t dx, dy;
};
using ShiftList = std::vector<Shift>;

const ShiftList kNone{};
// One-pixel offsets at which extra copies of a frame are drawn before the frame itself, so page
// borders repeat edge pixels. kAround covers all eight neighbours.
const ShiftList kAround{{-1, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
const ShiftList kRight{{1, 0}};
const ShiftList kLeft{{-1, 0}};
const ShiftList kRightLeft{{1, 0}, {-1, 0}};
const ShiftList kDown{{0, 1}};
const ShiftList kUp{{0, -1}};
const ShiftList kUpDown{{0, -1}, {0, 1}};

// Cell, origin and edge copies of the 30 frames of a tile sheet.
struct TileFrame {
    int32_t column, row, origin_x, origin_y;
    const ShiftList* shifts;
};

// The order defines the sequence numbers: 15 inner cells (rows 1 to 3, columns 1 to 5), then rows
// 0 and 4 (columns 1 to 5), then column 0 (rows 0 to 4), 30 in all. frame_shifts indexes this
// table by sequence % 30.
std::vector<TileFrame> tile_frames()
{
    std::vector<TileFrame> frames;
    for(int32_t row = 1; row <= 3; ++row)
        for(int32_t column = 1; column <= 5; ++column) frames.push_back({column, row, 0, 0, &kAround});
    for(int32_t row : {0, 4})
    {
        frames.push_back({1, row, 96, 48, &kRight});
        for(int32_t column = 2; column <= 4; ++column) frames.push_back({column, row, 0, 48, &kRightLeft});
        frames.push_back({5, row, 0, 48, &kLeft});
    }
    frames.push_back({0, 0, 48, 96, &kDown});
    for(int32_t row = 1; row <= 3; ++row) frames.push_back({0, row, 48, 0, &kUpDown});
    frames.push_back({0, 4, 48, 0, &kUp});
    return frames;
}

const std::vector<TileFrame>& tile_table()
{
    static const std::vector<TileFrame> table = tile_frames();
    return table;
}

// Cell 0 of a strip is copied only rightwards, cell 6 only leftwards, and the others both ways.
const ShiftList& filth_shifts(uint32_t k)
{
    if(k == 0) return kRight;
    if(k == 6) return kLeft;
    return kRightLeft;
}

const ShiftList& frame_shifts(int32_t kind, uint32_t sequence)
{
    // Kind 1 entries are tile sheets and kind 3 entries are filth strips. Every other kind gets no
    // edge copies.
    if(kind == 1) return *tile_table()[sequence % 30].shifts;
    if(kind == 3) return filth_shifts(sequence % 7);
    return kNone;
}

// A w x h image cut from `source` at (x, y); outside reads as transparent.
ktImage cut_image(const ktImage& source, int32_t x, int32_t y, int32_t w, int32_t h)
{
    ktImage out = ktImage::make(w, h, 0);
    for(int32_t j = 0; j < h; ++j)
        for(int32_t i = 0; i < w; ++i)
        {
            const int32_t sx = x + i, sy = y + j;
            if(sx >= 0 && sy >= 0 && sx < source.width && sy < source.height) out.at(i, j) = source.at(sx, sy);
        }
    return out;
}

std::string frame_number(uint32_t n)
{
    char text[16];
    // Four digits with zero padding, so 7 gives "0007".
    std::snprintf(text, sizeof text, "%04u", n);
    return text;
}

// The base palette has no suffix, and palette 2 gives "_2_".
std::string palette_suffix(uint32_t p) { return p == 0 ? std::string() : "_" + std::to_string(p) + "_"; }

// The square root is taken in float and truncated, so an area of 10000 gives 100.
int32_t packing_limit_root(int64_t area) { return int32_t(std::sqrt(float(area))); }

// The packer with the given limit, doubled until everything fits (a limit
// too small would otherwise leave rectangles stacked at the origin).
ktPackResult pack_growing(const std::vector<ktPackSize>& sizes, int32_t limit, int32_t grid, bool align)
{
    ktPackResult r = pack_rectangles(sizes, limit, grid, align);
    // At most 8 doublings, so a limit of 300 grows to no more than 76800. A limit of zero or less
    // is never grown, and an unfitted result is returned as it is.
    for(int i = 0; !r.fitted && i < 8 && limit > 0; ++i)
    {
        limit *= 2;
        r = pack_rectangles(sizes, limit, grid, align);
    }
    return r;
}

// Writes the frame's trimmed pixels, with the top-left of its trimmed
// rectangle at sheet position (sx, sy), into the page of cell (ci, ct).
void copy_frame(const ktBuilderFrame& f, int32_t sx, int32_t sy, int32_t ci, int32_t ct, uint8_t* page)
{
    // A page starts one pixel before its cell on the sheet, so page pixel (0, 0) is sheet position
    // (ci * kContent - 1, ct * kContent - 1). finalize reads content back at (x + 1, y + 1).
    const int32_t page_x = ci * kContent - 1, page_y = ct * kContent - 1;
    for(int32_t y = f.trimmed.top; y < f.trimmed.bottom; ++y)
    {
        // The trimmed rectangle reaches 2 pixels beyond the image bounds, so rows and columns
        // outside the image are skipped.
        if(y < 0 || y >= f.image.height) continue;
        const int32_t py = sy + (y - f.trimmed.top) - page_y;
        if(py < 0 || py >= int32_t(kPageSize)) continue;
        for(int32_t x = f.trimmed.left; x < f.trimmed.right; ++x)
        {
            if(x < 0 || x >= f.image.width) continue;
            const int32_t px = sx + (x - f.trimmed.left) - page_x;
            if(px < 0 || px >= int32_t(kPageSize)) continue;
            const uint32_t c = f.image.at(x, y);
            uint8_t* out = page + (size_t(py) * kPageSize + size_t(px)) * 4;
            // The image's 0xAARRGGBB value is written as R, G, B, A bytes.
            out[0] = uint8_t(c >> 16);
            out[1] = uint8_t(c >> 8);
            out[2] = uint8_t(c);
            out[3] = uint8_t(c >> 24);
        }
    }
}

// Draws the one-pixel border of [top, bottom) x [left, right), clipped to the image.
void outline(ktImage& image, int32_t top, int32_t left, int32_t bottom, int32_t right, uint32_t colour)
{
    auto put = [&](int32_t x, int32_t y) {
        if(x >= 0 && y >= 0 && x < image.width && y < image.height) image.at(x, y) = colour;
    };
    for(int32_t x = left; x < right; ++x)
    {
        put(x, top);
        put(x, bottom - 1);
    }
    for(int32_t y = top; y < bottom; ++y)
    {
        put(left, y);
        put(right - 1, y);
    }
}

} // namespace

// --- Frame helpers ---------------------------------------------------------------

ktBuildRect trim_frame(const ktImage& image)
{
    // Returns the box of pixels with nonzero alpha, grown by 2 on every side. A single opaque
    // pixel at (5, 3) gives {1, 3, 6, 8} in the order top, left, bottom, right. A fully
    // transparent image gives a 4 x 4 box around (0, 0).
    int32_t top = image.height, left = image.width, bottom = 0, right = 0;
    for(int32_t y = 0; y < image.height; ++y)
        for(int32_t x = 0; x < image.width; ++x)
            if((image.at(x, y) >> 24) > 0)
            {
                top = std::min(top, y);
                left = std::min(left, x);
                bottom = std::max(bottom, y + 1);
                right = std::max(right, x + 1);
            }
    if(bottom == 0) return {-2, -2, 2, 2};
    return {top - 2, left - 2, bottom + 2, right + 2};
}

bool image_translucent(const ktImage& image)
{
    for(uint32_t c : image.pixels)
        if((c >> 24) < 255) return true;
    return false;
}

// Integer rounding down: 200 at alpha 128 becomes 200 * 128 / 255 = 100.
void premultiply_rgba(uint8_t* rgba, size_t pixels)
{
    for(size_t i = 0; i < pixels; ++i)
    {
        uint8_t* p = rgba + i * 4;
        const uint32_t a = p[3];
        for(int c = 0; c < 3; ++c) p[c] = uint8_t(uint32_t(p[c]) * a / 255);
    }
}

void pack_sprite_frames(ktBuiltSprite& sprite)
{
    int32_t largest = 0;
    int64_t area = 0;
    std::vector<ktPackSize> sizes;
    for(const ktBuilderFrame& f : sprite.frames)
    {
        largest = std::max({largest, f.trimmed.width(), f.trimmed.height()});
        area += int64_t(f.trimmed.width()) * f.trimmed.height();
        sizes.push_back({f.trimmed.width(), f.trimmed.height()});
    }
    // Frames 40 x 40 and 20 x 60 give largest 60 and area 2800. The root of 2800 is 52, so the
    // limit is max(120, 156) = 156. Frames are packed against the grid without alignment.
    const int32_t limit = std::max(2 * largest, 3 * packing_limit_root(area));
    const ktPackResult packed = pack_growing(sizes, limit, kContent, false);
    sprite.block = {};
    // Without a fit, the block stays empty and the frames keep their previous blocks.
    if(!packed.fitted) return;
    for(size_t i = 0; i < sprite.frames.size(); ++i)
    {
        const ktPackPlace& p = packed.places[i];
        sprite.frames[i].block = {p.y, p.x, p.y + p.h, p.x + p.w};
        sprite.block.bottom = std::max(sprite.block.bottom, p.y + p.h);
        sprite.block.right = std::max(sprite.block.right, p.x + p.w);
    }
}

// --- Builder -------------------------------------------------------------------------

ktSpriteBuilder::ktSpriteBuilder(ktSpriteManager& manager, const std::string& set_name, bool loadable)
    : manager_(manager), set_name_(set_name)
{
    // No name: a builder of no set (one read back by the object serializer),
    // whose build does nothing.
    if(set_name.empty()) return;
    // An existing set is reused before loading one.
    set_ = manager_.find_set(set_name);
    if(!set_) set_ = manager_.load_set(set_name, loadable);
}

void ktSpriteBuilder::add(int32_t x, int32_t y, const std::string& name)
{
    ktBuilderEntry e;
    e.origin_x = x;
    e.origin_y = y;
    e.name = name;
    // The prefix in force when the entry is added is kept with it.
    e.source_path = path_prefix_;
    entries_.push_back(std::move(e));
}

void ktSpriteBuilder::add_force_length(int32_t x, int32_t y, const std::string& name, uint32_t length)
{
    add(x, y, name);
    entries_.back().forced_frames = int32_t(length);
}

void ktSpriteBuilder::add_raw(int32_t x, int32_t y, const std::string& name, const std::string& png)
{
    add(x, y, name);
    // An in-memory entry has no source path, and its PNG bytes are decoded in load_frames.
    entries_.back().source_path.clear();
    entries_.back().from_memory = true;
    entries_.back().png = png;
}

void ktSpriteBuilder::add_tile(int32_t n)
{
    add(0, 0, "tile" + std::to_string(n));
    entries_.back().kind = 1;
    entries_.back().source_path = path_prefix_ + "tiles/";
}

void ktSpriteBuilder::add_filth()
{
    // Adds two entries, one for filth and one for spikes, both read from the filth/ folder.
    for(const char* name : {"filth", "spikes"})
    {
        add(0, 0, name);
        entries_.back().kind = 3;
        entries_.back().source_path = path_prefix_ + "filth/";
    }
}

// Reads frames 0001, 0002 and on until the first missing file and appends them. Each palette's run
// therefore follows the previous one in frames. For name hero and palette 2 the first file is
// hero_2_0001.png.
bool ktSpriteBuilder::load_sequence(ktBuiltSprite& sprite, const std::string& suffix)
{
    bool any = false;
    for(uint32_t n = 1;; ++n)
    {
        ktImage image;
        const std::string path =
            manager_.paths().sources + sprite.entry.source_path + sprite.entry.name + suffix + frame_number(n) + ".png";
        if(!read_png_file(path, image)) break;
        ktBuilderFrame f;
        f.image = std::move(image);
        f.origin_x = sprite.entry.origin_x;
        f.origin_y = sprite.entry.origin_y;
        sprite.frames.push_back(std::move(f));
        any = true;
    }
    return any;
}

bool ktSpriteBuilder::load_tile_sheet(ktBuiltSprite& sprite, const std::string& suffix)
{
    ktImage sheet;
    const std::string path =
        manager_.paths().sources + sprite.entry.source_path + sprite.entry.name + suffix + "0001.png";
    // The sheet holds 96 x 96 cells indexed by column and row, and cells that lie outside the
    // image come out transparent.
    if(!read_png_file(path, sheet)) return false;
    for(const TileFrame& t : tile_table())
    {
        ktBuilderFrame f;
        f.image = cut_image(sheet, t.column * 96, t.row * 96, 96, 96);
        f.origin_x = t.origin_x;
        f.origin_y = t.origin_y;
        sprite.frames.push_back(std::move(f));
    }
    return true;
}

bool ktSpriteBuilder::load_filth_strip(ktBuiltSprite& sprite)
{
    ktImage strip;
    // Strips have no palette suffix. There are 7 cells of 48 x 48, all with origin y 24 and origin
    // x 48 only for the first.
    const std::string path = manager_.paths().sources + sprite.entry.source_path + sprite.entry.name + "0001.png";
    if(!read_png_file(path, strip)) return false;
    for(int32_t k = 0; k < 7; ++k)
    {
        ktBuilderFrame f;
        f.image = cut_image(strip, 48 * k, 0, 48, 48);
        f.origin_x = k == 0 ? 48 : 0;
        f.origin_y = 24;
        sprite.frames.push_back(std::move(f));
    }
    return true;
}

void ktSpriteBuilder::load_frames(ktBuiltSprite& sprite)
{
    ktBuilderEntry& e = sprite.entry;
    if(e.from_memory)
    {
        ktImage image;
        if(read_png_memory(e.png.data(), e.png.size(), image))
        {
            ktBuilderFrame f;
            f.image = std::move(image);
            f.origin_x = e.origin_x;
            f.origin_y = e.origin_y;
            sprite.frames.push_back(std::move(f));
        }
    }
    else if(e.kind == 3)
    {
        load_filth_strip(sprite);
    }
    else
    {
        // Palette 0 may be missing without ending the loop, but the first missing palette above 0
        // ends it. palette_count ends as the last palette number found, or 1 when only the base is
        // found. With base, _1_ and _2_ present it ends at 2.
        for(uint32_t p = 0;; ++p)
        {
            const std::string suffix = palette_suffix(p);
            const bool found = e.kind == 1 ? load_tile_sheet(sprite, suffix) : load_sequence(sprite, suffix);
            if(found)
                e.palette_count = p == 0 ? 1 : int32_t(p);
            else if(p > 0)
                break;
        }
    }
    e.loaded_frames = int32_t(sprite.frames.size());
    for(uint32_t i = 0; i < sprite.frames.size(); ++i)
    {
        ktBuilderFrame& f = sprite.frames[i];
        // Sequence numbers run across all palettes, and they select tile and strip edge copies and
        // frame records.
        f.sequence = i;
        f.translucent = image_translucent(f.image);
        f.trimmed = trim_frame(f.image);
    }
}

bool ktSpriteBuilder::build()
{
    if(!set_) return false;
    // A loadable set that already has a sprite for every entry is not rebuilt.
    if(set_->loadable && set_->sprites.size() >= entries_.size()) return false;
    manager_.empty_set(*set_);
    // A second build through the same builder starts over.
    built_.clear();
    pages_.clear();
    sheet_width_ = sheet_height_ = 0;

    for(const ktBuilderEntry& e : entries_)
    {
        ktBuiltSprite sprite;
        sprite.entry = e;
        sprite.entry.palette_count = 1;
        load_frames(sprite);
        pack_sprite_frames(sprite);
        // A forced frame count applies only to plain sequences.
        if(sprite.entry.kind != 0) sprite.entry.forced_frames = 0;
        built_.push_back(std::move(sprite));
    }
    layout();
    cut_pages();
    finalize();
    manager_.write_set(*set_);
    return true;
}

void ktSpriteBuilder::layout()
{
    int64_t area = 0;
    std::vector<ktPackSize> sizes;
    for(const ktBuiltSprite& s : built_)
    {
        area += int64_t(s.block.width()) * s.block.height();
        sizes.push_back({s.block.width(), s.block.height()});
    }
    // Blocks are packed with grid alignment on. Without a fit, sprites keep their previous
    // positions, and the sheet size still covers them.
    const int32_t limit = 3 * packing_limit_root(area);
    const ktPackResult packed = pack_growing(sizes, limit, kContent, true);
    sheet_width_ = sheet_height_ = 0;
    for(size_t i = 0; i < built_.size(); ++i)
    {
        ktBuiltSprite& s = built_[i];
        if(packed.fitted)
        {
            s.x = packed.places[i].x;
            s.y = packed.places[i].y;
        }
        sheet_width_ = std::max(sheet_width_, s.x + s.block.width());
        sheet_height_ = std::max(sheet_height_, s.y + s.block.height());
        for(ktBuilderFrame& f : s.frames)
            f.sheet = {f.block.top + s.y, f.block.left + s.x, f.block.bottom + s.y, f.block.right + s.x};
    }
}

void ktSpriteBuilder::cut_pages()
{
    // Maps a grid cell to its page index, so frames that share a cell draw into one page.
    std::map<std::pair<int32_t, int32_t>, uint32_t> cells;
    std::vector<uint8_t> image(kPageBytes);
    for(ktBuiltSprite& s : built_)
    {
        for(ktBuilderFrame& f : s.frames)
        {
            const ktBuildRect& r = f.sheet;
            // Negative sheet coordinates count as 0, so such a frame starts in the first column or
            // row.
            const int32_t first_column = std::max(0, r.left) / kContent;
            const int32_t last_column = std::max(0, r.right - 1) / kContent;
            const int32_t first_row = std::max(0, r.top) / kContent;
            const int32_t last_row = std::max(0, r.bottom - 1) / kContent;
            for(int32_t i = first_column; i <= last_column; ++i)
                for(int32_t t = first_row; t <= last_row; ++t)
                {
                    auto [it, fresh] = cells.try_emplace({i, t}, uint32_t(pages_.size()));
                    if(fresh)
                    {
                        ktSpritePage page;
                        page.column = uint8_t(i);
                        page.row = uint8_t(t);
                        pages_.push_back(std::move(page));
                    }
                    ktSpritePage& page = pages_[it->second];
                    // The page is inflated, drawn into and deflated again for every piece. Later
                    // frames therefore add to what earlier ones drew.
                    inflate_page(page.data, image.data());
                    for(const Shift& d : frame_shifts(s.entry.kind, f.sequence))
                        copy_frame(f, r.left + d.dx, r.top + d.dy, i, t, image.data());
                    // The frame itself is drawn last, over its edge copies.
                    copy_frame(f, r.left, r.top, i, t, image.data());
                    page.data = deflate_page(image.data());

                    ktSpritePiece piece;
                    piece.page = uint16_t(it->second);
                    // The piece covers the part of the frame inside this cell, relative to the
                    // cell. A rectangle starting at kContent + 10 in column 1 gives left 10, and
                    // right is clamped to the cell's end.
                    piece.top = uint8_t(std::max(r.top, t * kContent) - t * kContent);
                    piece.left = uint8_t(std::max(r.left, i * kContent) - i * kContent);
                    piece.bottom = uint8_t(std::min(r.bottom, (t + 1) * kContent) - t * kContent);
                    piece.right = uint8_t(std::min(r.right, (i + 1) * kContent) - i * kContent);
                    // Cell origin on the sheet, mapped back into source-image coordinates (sheet
                    // left r.left is source x trimmed.left) and then made relative to the frame
                    // origin.
                    piece.x_offset = int16_t(i * kContent + f.trimmed.left - r.left - f.origin_x);
                    piece.y_offset = int16_t(t * kContent + f.trimmed.top - r.top - f.origin_y);
                    f.pieces.push_back(piece);
                    ++s.piece_count;
                }
            // The source pixels are released once every piece of the frame is cut.
            f.image.pixels.clear();
            f.image.pixels.shrink_to_fit();
        }
    }
}

void ktSpriteBuilder::finalize()
{
    for(const ktBuiltSprite& s : built_)
    {
        const uint32_t loaded = uint32_t(s.frames.size());
        // A forced count of 0 means the loaded count is used.
        const uint32_t count = s.entry.forced_frames != 0 ? uint32_t(s.entry.forced_frames) : loaded;
        auto sprite = std::make_unique<ktSprite>();
        sprite->name = s.entry.name.substr(0, kSpriteNameMax);
        sprite->source_path = s.entry.source_path.substr(0, kSpritePathMax);
        sprite->palette_count = uint8_t(std::clamp(s.entry.palette_count, 1, 255));
        sprite->frames.resize(count);
        uint32_t first = 0;
        for(const ktBuilderFrame& f : s.frames)
        {
            if(count == 0) break;
            // Sequences past the count all land in the last record, and the last such frame wins.
            // Their pieces are still appended and advance first.
            ktSpriteFrame& rec = sprite->frames[std::min(f.sequence, count - 1)];
            rec.number = uint16_t(f.sequence);
            rec.rect[0] = int16_t(f.trimmed.top - f.origin_y);
            rec.rect[1] = int16_t(f.trimmed.left - f.origin_x);
            rec.rect[2] = int16_t(f.trimmed.bottom - f.origin_y);
            rec.rect[3] = int16_t(f.trimmed.right - f.origin_x);
            rec.sheet[0] = int16_t(f.sheet.top);
            rec.sheet[1] = int16_t(f.sheet.left);
            rec.sheet[2] = int16_t(f.sheet.bottom);
            rec.sheet[3] = int16_t(f.sheet.right);
            rec.piece_count = uint16_t(f.pieces.size());
            rec.first_piece = first;
            rec.translucent = f.translucent ? 1 : 0;
            sprite->pieces.insert(sprite->pieces.end(), f.pieces.begin(), f.pieces.end());
            first += uint32_t(f.pieces.size());
        }
        // With 2 frames loaded and 4 forced, records 2 and 3 copy record 1 and take numbers 2 and
        // 3.
        for(uint32_t k = loaded; k < count && loaded > 0; ++k)
        {
            sprite->frames[k] = sprite->frames[loaded - 1];
            sprite->frames[k].number = uint16_t(k);
        }
        manager_.add_sprite(*set_, std::move(sprite));
    }

    int32_t columns = 0, rows = 0;
    for(const ktSpritePage& p : pages_)
    {
        columns = std::max<int32_t>(columns, p.column);
        rows = std::max<int32_t>(rows, p.row);
    }
    const uint32_t fill = argb(255, 91, 89, 255);
    // The map is made only when pages reach beyond column 0 and row 0, since columns and rows hold
    // the largest indices.
    const bool with_map = set_name_ != "script" && columns > 0 && rows > 0;
    ktImage map;
    if(with_map) map = ktImage::make(kContent * (columns + 1), kContent * (rows + 1), fill);
    std::vector<uint8_t> image(kPageBytes);
    set_->pages.clear();
    for(const ktSpritePage& p : pages_)
    {
        inflate_page(p.data, image.data());
        if(with_map)
        {
            const int32_t mx = kContent * p.column, my = kContent * p.row;
            for(int32_t y = 0; y < kContent; ++y)
                for(int32_t x = 0; x < kContent; ++x)
                {
                    // Skips the page's one-pixel border and converts RGBA bytes back to ARGB for
                    // the map.
                    const uint8_t* c = &image[(size_t(y + 1) * kPageSize + size_t(x + 1)) * 4];
                    map.at(mx + x, my + y) = argb(c[3], c[0], c[1], c[2]);
                }
            // Cells are outlined in the fill colour, and frame rectangles are drawn over them in
            // black afterwards.
            outline(map, my, mx, my + kContent, mx + kContent, fill);
        }
        // The map gets straight colours, and only the stored pages are premultiplied.
        premultiply_rgba(image.data(), kPageSize * kPageSize);
        ktSpritePage stored;
        stored.column = p.column;
        stored.row = p.row;
        stored.data = deflate_page(image.data());
        set_->pages.push_back(std::move(stored));
    }
    if(with_map)
    {
        for(const ktBuiltSprite& s : built_)
            for(const ktBuilderFrame& f : s.frames)
                outline(map, f.sheet.top, f.sheet.left, f.sheet.bottom, f.sheet.right, argb(255, 0, 0, 0));
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing.
        std::filesystem::create_directories(manager_.paths().debug, ec);
        write_png_file(manager_.paths().debug + set_name_ + ".png", map);
    }
}
