#pragma once
// A text field: a UTF-8 string laid out into lines with one font and drawn
// glyph by glyph through the sprite buffer "fonts". Every setter lays the
// text out again; drawing only walks the lines.

#include "core/ref_counted.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ktFontSystem;
class ktRenderScene;

struct ktGlyphRecord {
    uint32_t sprite = 0; // global sprite id of the font
    uint32_t frame = 0;
    int16_t advance = 0;
    int16_t height = 0;
};

struct ktTextLine {
    static constexpr uint32_t kMaxGlyphs = 64;
    ktGlyphRecord glyphs[kMaxGlyphs];
    uint32_t count = 0;
    int16_t width = 0;
    int16_t height = 0;
};

// Decodes one character at `i` (advancing it). Returns false where the text
// ends: the end of the bytes, a character 0, or a missing or invalid
// continuation byte. Never reads at or past `size`.
bool decode_utf8(const char* text, size_t size, size_t& i, uint32_t& code);

class ktTextField : public ktRefCounted {
public:
    // Fonts come from `fonts`, or the process-wide font system when null.
    explicit ktTextField(ktFontSystem* fonts = nullptr);

    void set_text(const std::string& text);
    const std::string& text() const { return text_; }
    void set_font(const std::string& name, uint32_t size);
    void set_colour(uint32_t colour);
    void set_width(uint32_t width);
    void set_align(uint32_t align);
    void set_align_v(uint32_t align);

    int32_t width() const { return int32_t(width_); }
    int32_t text_width() const;
    int32_t text_height() const { return text_height_; }
    int32_t ascent() const { return ascent_; }
    uint32_t colour() const { return colour_; }
    const std::string& font_name() const { return font_name_; }
    uint32_t font_size() const { return font_size_; }
    uint32_t align() const { return align_; }
    uint32_t align_v() const { return align_v_; }
    const std::vector<ktTextLine>& lines() const { return lines_; }

    // Queues the glyphs; stops after the first line that brings the number
    // drawn to `limit` or more. Returns the number of quads queued.
    uint32_t draw(ktRenderScene& scene, uint32_t layer, uint32_t sub_layer, float x, float y, float scale_x = 1.0f,
                  float scale_y = 1.0f, float rotation = 0.0f, uint32_t limit = 0xFFFFFFFFu) const;

    void layout();

    // Calls fn(glyph, x, y) for every glyph draw() would queue, with the
    // glyph's origin (pen on the baseline) after alignment, scale and
    // rotation about (x, y).
    template <typename Fn>
    void place_glyphs(float x, float y, float scale_x, float scale_y, float rotation, uint32_t limit, Fn&& fn) const;

private:
    ktFontSystem* fonts_;
    std::string font_name_ = "envy_bold";
    uint32_t font_size_ = 20;
    uint32_t width_ = 0;
    uint32_t align_ = 0, align_v_ = 0;
    uint32_t colour_ = 0xFFFFFFFFu;
    std::string text_;
    std::vector<ktTextLine> lines_;
    int32_t ascent_ = 20;
    int32_t text_height_ = 0;
};

template <typename Fn>
void ktTextField::place_glyphs(float x, float y, float scale_x, float scale_y, float rotation, uint32_t limit,
                               Fn&& fn) const
{
    const float radians = rotation * 0.017453292f;
    const float c = std::cos(radians), s = std::sin(radians);
    int32_t h = 0;
    if(align_v_ == 1)
        h = -text_height_ / 2;
    else if(align_v_ == 2)
        h = -text_height_;
    uint32_t drawn = 0;
    int32_t baseline = 0;
    for(const ktTextLine& line : lines_)
    {
        int32_t g = 0;
        if(align_ == 1)
            g = (int32_t(width_) - line.width) / 2;
        else if(align_ == 2)
            g = int32_t(width_) - line.width;
        // The first line's glyphs sit at y = its height.
        baseline += line.height;
        const float ly = scale_y * float(baseline + h);
        int32_t pen = 0;
        for(uint32_t k = 0; k < line.count; ++k)
        {
            const ktGlyphRecord& glyph = line.glyphs[k];
            const float lx = scale_x * float(pen + g);
            fn(glyph, x + c * lx - s * ly, y + s * lx + c * ly);
            pen += glyph.advance;
            ++drawn;
        }
        if(drawn >= limit) break;
    }
}
