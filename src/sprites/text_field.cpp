/*
 * Lays a UTF-8 string out into lines of glyph records for one font and queues those glyphs as
 * sprites. Every setter stores its value and calls layout(), which finds the font by name and
 * size, decodes the text with decode_utf8 and fills lines_ with up to 64 glyphs per line, starting
 * a new line after each newline. draw() walks the stored lines through place_glyphs and fetches
 * each glyph's sprite from the font system's sprite manager. Both layout and drawing use the
 * field's own font system, or the process-wide one when that is null.
 */
#include "sprites/text_field.h"

#include "core/run_mode.h"
#include "render/render_scene.h"
#include "sprites/font_system.h"
#include "sprites/sprite_draw.h"
#include "sprites/sprite_manager.h"

#include <algorithm>

// Worked example for bytes E2 82 AC: the lead 0xE2 gives 2 extra bytes and code 0x2, then 0x82
// makes it 0x82, then 0xAC makes it 0x20AC, and i moves on by 3. A lead byte in 0x80-0xBF or
// 0xF8-0xFF is returned as a single-byte code.
bool decode_utf8(const char* text, size_t size, size_t& i, uint32_t& code)
{
    if(i >= size) return false;
    const uint8_t lead = uint8_t(text[i]);
    uint32_t extra = 0;
    if(lead >= 0xF0 && lead <= 0xF7)
    {
        extra = 3;
        code = lead & 0x07;
    }
    else if(lead >= 0xE0 && lead <= 0xEF)
    {
        extra = 2;
        code = lead & 0x0F;
    }
    else if(lead >= 0xC0 && lead <= 0xDF)
    {
        extra = 1;
        code = lead & 0x1F;
    }
    else
    {
        code = lead;
    }
    for(uint32_t k = 1; k <= extra; ++k)
    {
        // A sequence cut short by the end of the bytes ends the text without moving i.
        if(i + k >= size) return false;
        const uint8_t c = uint8_t(text[i + k]);
        if(c < 0x80 || c > 0xBF) return false;
        code = code << 6 | (c & 0x3F);
    }
    // A NUL stops decoding, so any text after it is never laid out.
    if(code == 0) return false;
    i += 1 + extra;
    return true;
}

ktTextField::ktTextField(ktFontSystem* fonts) : fonts_(fonts) {}

// Each setter lays the text out again at once, so setting several properties repeats the layout
// each time.
void ktTextField::set_text(const std::string& text)
{
    text_ = text;
    layout();
}

void ktTextField::set_font(const std::string& name, uint32_t size)
{
    font_name_ = name;
    font_size_ = size;
    layout();
}

void ktTextField::set_colour(uint32_t colour)
{
    colour_ = colour;
    layout();
}

void ktTextField::set_width(uint32_t width)
{
    width_ = width;
    layout();
}

void ktTextField::set_align(uint32_t align)
{
    align_ = align;
    layout();
}

void ktTextField::set_align_v(uint32_t align)
{
    align_v_ = align;
    layout();
}

int32_t ktTextField::text_width() const
{
    int32_t widest = 0;
    for(const ktTextLine& line : lines_) widest = std::max<int32_t>(widest, line.width);
    return widest;
}

void ktTextField::layout()
{
    lines_.clear();
    ktFontSystem* fonts = fonts_ ? fonts_ : kt_font_system;
    const ktFontRecord* font = fonts ? fonts->find(font_key(font_name_, font_size_)) : nullptr;
    // With no font found, lines_ stays empty, so draw() queues nothing, while ascent_ and
    // text_height_ keep their earlier values.
    if(!font) return;
    ascent_ = font->ascent;
    const uint32_t sprite = font->sprite ? font->sprite->global_id : 0;
    const int32_t size = int32_t(font_size_);

    auto close = [](ktTextLine& line) {
        int32_t width = 0, height = 0;
        for(uint32_t g = 0; g < line.count; ++g)
        {
            width += line.glyphs[g].advance;
            height = std::max<int32_t>(height, line.glyphs[g].height);
        }
        line.width = int16_t(width);
        line.height = int16_t(height);
    };

    lines_.emplace_back();
    size_t i = 0;
    uint32_t code = 0;
    while(decode_utf8(text_.data(), text_.size(), i, code))
    {
        ktTextLine& line = lines_.back();
        // Only the first line's height is capped at the font's ascent; later lines use the full
        // font size.
        const int32_t height = lines_.size() == 1 ? std::min(size, ascent_) : size;
        // The newline itself is stored as a glyph. Glyphs after the 64th on a line are dropped,
        // but a newline still ends that line.
        if(line.count < ktTextLine::kMaxGlyphs)
            line.glyphs[line.count++] = {sprite, font->frame(code), int16_t(font->advance(code)), int16_t(height)};
        if(code == 10)
        {
            close(line);
            lines_.emplace_back();
        }
    }
    close(lines_.back());
    int32_t sum = 0;
    for(const ktTextLine& line : lines_) sum += line.height;
    // Worked example: two lines at size 20 with ascent 16 give 16 + 20 = 36. A text with no glyphs
    // still reports the ascent.
    text_height_ = std::max(sum, ascent_);
}

uint32_t ktTextField::draw(ktRenderScene& scene, uint32_t layer, uint32_t sub_layer, float x, float y, float scale_x,
                           float scale_y, float rotation, uint32_t limit) const
{
    ktFontSystem* fonts = fonts_ ? fonts_ : kt_font_system;
    // Nothing is drawn without a font buffer or laid-out lines, or in headless mode; the result is
    // then 0 quads.
    if(!fonts || !fonts->buffer() || lines_.empty() || kt_headless()) return 0;
    ktSpriteManager& sprites = fonts->sprites();
    ktSpriteBuffer& buffer = *fonts->buffer();

    ktSpriteTransform t;
    t.rotation = rotation;
    t.scale_x = scale_x;
    t.scale_y = scale_y;
    uint32_t quads = 0;
    const ktSprite* sprite = nullptr;
    uint32_t sprite_id = 0;
    place_glyphs(x, y, scale_x, scale_y, rotation, limit, [&](const ktGlyphRecord& glyph, float gx, float gy) {
        // The sprite lookup is reused while consecutive glyphs share a sprite id. Id 0, or an id
        // the manager doesn't resolve, skips the glyph.
        if(!sprite || glyph.sprite != sprite_id)
        {
            sprite_id = glyph.sprite;
            sprite = sprite_id ? sprites.sprite(sprite_id) : nullptr;
        }
        if(!sprite) return;
        t.x = gx;
        t.y = gy;
        quads += queue_sprite(scene, layer, sub_layer, *sprite, glyph.frame, 0, t, colour_, buffer);
    });
    return quads;
}
