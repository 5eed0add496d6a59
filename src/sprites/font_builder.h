#pragma once
// The font builder: renders TrueType glyphs with FreeType into the frames of
// one sprite per font and size in the set "fonts", and keeps each font's
// metrics as an MW_FMD record in its sprite's data blob. A font whose sprite
// the stored set already has is only parsed, never rendered.

#include "sprites/sprite_builder.h"

#include <string>
#include <vector>

class ktFontSystem;

class ktFontBuilder : public ktSpriteBuilder {
public:
    explicit ktFontBuilder(ktFontSystem& fonts);

    // Font name, file under the fonts folder, pixel size.
    void add_font(const std::string& name, const std::string& file, uint32_t size);
    // Builds the set when a font was rendered, stores the records and
    // writes the set file.
    void build_font();

    // Folder the font files are read from ("content_src/fonts/").
    void set_font_folder(const std::string& folder) { font_folder_ = folder; }

    ktFontSystem& fonts() const { return fonts_; }

private:
    struct Added {
        std::string name, file;
        uint32_t size;
    };
    bool render_font(const Added& font);

    ktFontSystem& fonts_;
    std::string font_folder_ = "content_src/fonts/";
    std::vector<Added> added_;
    std::vector<ktBuiltSprite> rendered_;
};
