/*
 * Turns fonts into sprites of the "fonts" set. add_font either parses the metrics record already
 * stored in a sprite or renders the font with FreeType, and build_font rewrites the whole set from
 * the rendered sprites. Rendering walks codes 0 through kLastCode, makes each mapped glyph a white
 * frame whose alpha is its coverage, and records code-to-frame and code-to-advance pairs in
 * ascending code order. Records go to the shared font system under the "name_size" key, and
 * rendered sprites wait in rendered_ until build_font packs them, stores each record in its
 * sprite's data and writes the set.
 */
#include "sprites/font_builder.h"

#include "core/log.h"
#include "sprites/font_system.h"
#include "sprites/sprite_manager.h"

#include <algorithm>
#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

// Codes 0 ... 1024 are rendered and mapped (the upper bound included, so
// every mapped code has its frame).
constexpr uint32_t kLastCode = 1024;

// Owns the face handle, so every early return in render_font still releases it.
struct Face {
    FT_Face face = nullptr;
    ~Face()
    {
        if(face) FT_Done_Face(face);
    }
};

// White pixels whose alpha is the coverage scaled to 0..255.
ktImage glyph_image(const FT_Bitmap& bitmap)
{
    const int32_t w = int32_t(bitmap.width), h = int32_t(bitmap.rows);
    // An empty bitmap, such as the one for a space, yields a 1x1 transparent image, so each mapped
    // code still gets a frame.
    if(w <= 0 || h <= 0 || !bitmap.buffer) return ktImage::make(1, 1, 0);
    ktImage image = ktImage::make(w, h, 0);
    const uint32_t grays = bitmap.num_grays > 0 ? uint32_t(bitmap.num_grays) : 256;
    // Coverage is stretched to 0..255 by the integer step 256 / num_grays. With 16 grays the scale
    // is 16, so level 15 becomes 240. The max keeps the scale at 1 or more.
    const uint32_t scale = std::max<uint32_t>(1, 256 / grays);
    for(int32_t y = 0; y < h; ++y)
    {
        const unsigned char* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
        // With a negative pitch, image row y is read from stored row h-1-y, stepping by the
        // pitch's magnitude.
        if(bitmap.pitch < 0) row = bitmap.buffer + std::ptrdiff_t(h - 1 - y) * -bitmap.pitch;
        for(int32_t x = 0; x < w; ++x)
        {
            uint32_t coverage = 0;
            // Mono bitmaps pack eight pixels per byte, most significant bit first, and a set bit
            // counts as full coverage.
            if(bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                coverage = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
            else if(x < std::abs(bitmap.pitch))
                coverage = std::min<uint32_t>(255, uint32_t(row[x]) * scale);
            // Coverage goes in the top byte and the low 24 bits stay all ones, so coverage 128
            // gives 0x80FFFFFF.
            image.at(x, y) = coverage << 24 | 0xFFFFFF;
        }
    }
    return image;
}

} // namespace

ktFontBuilder::ktFontBuilder(ktFontSystem& fonts) : ktSpriteBuilder(fonts.sprites(), "fonts"), fonts_(fonts) {}

void ktFontBuilder::add_font(const std::string& name, const std::string& file, uint32_t size)
{
    const std::string key = font_key(name, size);
    // Every font is kept in added_, even one that is only parsed, so build_font can render it
    // again after the set is emptied.
    added_.push_back({name, file, size});
    // Without a set, every font is rendered.
    ktSprite* stored = set_ ? set_->find(key) : nullptr;
    if(stored)
    {
        auto record = std::make_unique<ktFontRecord>();
        record->sprite = stored;
        // A damaged record is logged, and the font is then neither registered nor rendered.
        if(parse_font_record(stored->data.data(), stored->data.size(), *record) != ktFontRecordStatus::ok)
        {
            kt_log << "Font meta data invalid!\n";
            return;
        }
        fonts_.add(key, std::move(record));
        return;
    }
    render_font(added_.back());
}

bool ktFontBuilder::render_font(const Added& font)
{
    const std::string key = font_key(font.name, font.size);
    FT_Library library = static_cast<FT_Library>(fonts_.freetype());
    // The file name is appended to the folder as it is, so the folder needs its trailing slash.
    const std::string path = font_folder_ + font.file;
    Face face;
    // If the font system could not start FreeType, this fails the same way as an unreadable file.
    if(!library || FT_New_Face(library, path.c_str(), 0, &face.face) != 0)
    {
        kt_log << "Error loading font face:\n " << path << "\n";
        return false;
    }
    // A width of 0 makes FreeType use the height for the width as well.
    if(FT_Set_Pixel_Sizes(face.face, 0, font.size) != 0)
    {
        kt_log << "Error setting font pixel size.\n";
        return false;
    }

    uint32_t count = 0;
    // This first pass only counts mapped codes for the log. Index 0 is FreeType's missing-glyph
    // index.
    for(uint32_t code = 0; code <= kLastCode; ++code)
        if(FT_Get_Char_Index(face.face, code) != 0) ++count;
    kt_log << "Glyph count: " << count << "\n";

    ktBuiltSprite sprite;
    sprite.entry.name = key;
    auto record = std::make_unique<ktFontRecord>();
    record->size = int32_t(font.size);
    const int32_t line_height = face.face->height / 64;
    const float scale_x = line_height != 0 ? float(font.size) / float(line_height) : 0.0f;
    // bbox.yMax is scaled by size / line_height and then shifted down six bits. For height 2048,
    // line_height is 32, and at size 16 the scale is 0.5, so yMax 1800 becomes 900 >> 6 = 14.
    record->ascent = int32_t(face.face->bbox.yMax * scale_x) >> 6;
    kt_log << "\nbb: " << std::to_string(scale_x) << "\n";
    kt_log << "s: " << line_height << "\n";

    uint32_t frame = 0;
    for(uint32_t code = 0; code <= kLastCode; ++code)
    {
        const FT_UInt index = FT_Get_Char_Index(face.face, code);
        // Unmapped codes get no frame and no pairs.
        if(index == 0) continue;
        // Frame numbers run 0, 1, 2 ... over the mapped codes in code order, the same order the
        // frames are pushed into sprite.frames.
        record->glyphs.emplace_back(code, frame);
        ++frame;
        ktBuilderFrame f;
        int32_t advance = 0;
        // A glyph that fails to load keeps its slot as a 1x1 blank with advance 0, so the later
        // frame numbers do not shift.
        if(FT_Load_Glyph(face.face, index, 0) != 0)
        {
            kt_log << "Error loading glyph.\n";
            f.image = ktImage::make(1, 1, 0);
        }
        else
        {
            FT_GlyphSlot slot = face.face->glyph;
            // Outline glyphs are rendered to an anti-aliased bitmap. Bitmap glyphs are used as
            // loaded.
            if(slot->format != FT_GLYPH_FORMAT_BITMAP) FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL);
            if(slot->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) kt_log << "Invalid pixel mode in font.\n";
            f.image = glyph_image(slot->bitmap);
            // FreeType measures bitmap_left rightward from the pen and bitmap_top upward from the
            // baseline, so only the left offset is negated.
            f.origin_x = -slot->bitmap_left;
            f.origin_y = slot->bitmap_top;
            // The advance is 26.6 fixed point, and dividing by 64 drops the fraction: 608 (9.5 px)
            // becomes 9.
            advance = int32_t(slot->advance.x / 64);
        }
        record->advances.emplace_back(code, advance);
        f.sequence = uint32_t(sprite.frames.size());
        f.translucent = true;
        f.trimmed = trim_frame(f.image);
        sprite.frames.push_back(std::move(f));
    }
    sprite.entry.loaded_frames = int32_t(sprite.frames.size());
    // Rendering the same key again replaces the earlier sprite rather than adding a second one.
    rendered_.erase(
        std::remove_if(rendered_.begin(), rendered_.end(), [&](const ktBuiltSprite& s) { return s.entry.name == key; }),
        rendered_.end());
    rendered_.push_back(std::move(sprite));
    fonts_.add(key, std::move(record));
    return true;
}

void ktFontBuilder::build_font()
{
    // Nothing is written without a set or when no font was rendered in this run.
    if(!set_ || rendered_.empty()) return;
    // Emptying the set drops fonts that were only read from it: render
    // those again so the new file still holds them.
    for(const Added& font : std::vector<Added>(added_))
    {
        const std::string key = font_key(font.name, font.size);
        const bool done = std::any_of(rendered_.begin(), rendered_.end(),
                                      [&](const ktBuiltSprite& s) { return s.entry.name == key; });
        // A font that was only parsed from the old set is rendered now, because emptying the set
        // would lose it.
        if(!done) render_font(font);
    }
    manager_.empty_set(*set_);
    built_ = std::move(rendered_);
    // This leaves rendered_ empty rather than moved-from, so the next run starts clean.
    rendered_.clear();
    pages_.clear();
    for(ktBuiltSprite& s : built_) pack_sprite_frames(s);
    layout();
    cut_pages();
    finalize();
    // The records' sprite pointers are refreshed from the rebuilt set before their data is
    // written.
    fonts_.resolve_sprites();
    for(auto& [key, record] : fonts_.fonts())
    {
        ktSprite* sprite = set_->find(key);
        // Each record is serialized into its sprite's data, so a later add_font can parse it
        // instead of rendering again.
        if(record && sprite) sprite->data = serialize_font_record(*record);
    }
    manager_.write_set(*set_);
}
