#pragma once
// The sprite builder: turns PNG frames below the sources folder into a
// sprite set. Entries are declared in order; build() trims every frame to
// its visible pixels, packs each sprite's frames into a block, packs the
// blocks onto one sheet, cuts the sheet into 100 x 100 pages with a 1-pixel
// border, premultiplies and compresses them, fills the set and writes its
// file (and a debug page map). A loadable set whose file already holds as
// many sprites as there are entries is current and left alone.

#include "core/ref_counted.h"
#include "render/image.h"
#include "sprites/sprite_set.h"

#include <cstdint>
#include <string>
#include <vector>

class ktSpriteManager;

struct ktBuilderEntry {
    int32_t origin_x = 0, origin_y = 0;
    int32_t loaded_frames = 0;
    int32_t palette_count = 1;
    int32_t kind = 0; // 0 frame sequence, 1 tile sheet, 3 filth strip
    int32_t forced_frames = 0;
    std::string name;
    std::string source_path;
    bool from_memory = false;
    std::string png;
};

// Rectangles: top, left, bottom (exclusive), right (exclusive).
struct ktBuildRect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
};

struct ktBuilderFrame {
    ktImage image; // 0xAARRGGBB
    int32_t origin_x = 0, origin_y = 0;
    uint32_t sequence = 0;
    bool translucent = false;
    ktBuildRect trimmed, block, sheet;
    std::vector<ktSpritePiece> pieces;
};

struct ktBuiltSprite {
    ktBuilderEntry entry;
    std::vector<ktBuilderFrame> frames;
    uint32_t piece_count = 0;
    ktBuildRect block;
    int32_t x = 0, y = 0; // block position on the sheet
};

// Visible bounds grown by 2 on each side; (-2, -2, 2, 2) without any.
ktBuildRect trim_frame(const ktImage& image);
// Whether any pixel's alpha is below 255.
bool image_translucent(const ktImage& image);
// r, g, b become floor(v * a / 255); RGBA bytes.
void premultiply_rgba(uint8_t* rgba, size_t pixels);
// Packs the frames' trimmed sizes into the sprite's block.
void pack_sprite_frames(ktBuiltSprite& sprite);

class ktSpriteBuilder : public ktRefCounted {
public:
    // An empty set name makes a builder of no set: entries can be added,
    // build() does nothing.
    ktSpriteBuilder(ktSpriteManager& manager, const std::string& set_name, bool loadable = true);

    void set_path(const std::string& prefix) { path_prefix_ = prefix; }
    void add(int32_t x, int32_t y, const std::string& name);
    void add_force_length(int32_t x, int32_t y, const std::string& name, uint32_t length);
    void add_raw(int32_t x, int32_t y, const std::string& name, const std::string& png);
    void add_tile(int32_t n);
    void add_filth();
    // False when the set was current and nothing was built.
    bool build();

    const std::vector<ktBuilderEntry>& entries() const { return entries_; }
    const std::vector<ktBuiltSprite>& built() const { return built_; }
    int32_t sheet_width() const { return sheet_width_; }
    int32_t sheet_height() const { return sheet_height_; }
    uint32_t page_count() const { return uint32_t(pages_.size()); }
    const std::vector<ktSpritePage>& pages() const { return pages_; }
    ktSpriteSet* set() const { return set_; }
    const std::string& set_name() const { return set_name_; }
    ktSpriteManager& manager() const { return manager_; }

    // Steps a font builder shares: lay out all built sprites, cut the sheet
    // into pages, fill the set and write its file.
    void layout();
    void cut_pages();
    void finalize();

protected:
    void load_frames(ktBuiltSprite& sprite);
    bool load_sequence(ktBuiltSprite& sprite, const std::string& suffix);
    bool load_tile_sheet(ktBuiltSprite& sprite, const std::string& suffix);
    bool load_filth_strip(ktBuiltSprite& sprite);

    ktSpriteManager& manager_;
    std::string set_name_;
    ktSpriteSet* set_ = nullptr;
    std::string path_prefix_;
    std::vector<ktBuilderEntry> entries_;
    std::vector<ktBuiltSprite> built_;
    int32_t sheet_width_ = 0, sheet_height_ = 0;
    std::vector<ktSpritePage> pages_; // RGBA, not yet premultiplied, until finalize
};
