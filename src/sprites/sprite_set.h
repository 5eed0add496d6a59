#pragma once
// Sprite sets: named sprites made of frames, frames made of pieces cut from
// 102 x 102 RGBA pages that stay zlib-compressed until a sprite buffer needs
// them. The file layout ("MW_SPR", version 44) is read and written here;
// ktSpriteManager owns the sets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class ktSpriteSet;

constexpr uint32_t kPageSize = 102;    // stored page, border included
constexpr uint32_t kPageContent = 100; // content square inside the 1-pixel border
constexpr uint32_t kPageBytes = kPageSize * kPageSize * 4;
constexpr uint16_t kSpriteSetVersion = 44;
constexpr uint32_t kSpriteNameMax = 31;
constexpr uint32_t kSpritePathMax = 47;

// Rectangles are (top, left, bottom, right), the kt_rectangle field order.
struct ktSpritePiece {
    uint16_t page = 0;
    uint8_t top = 0, left = 0, bottom = 0, right = 0; // page content coordinates 0..100
    int16_t x_offset = 0, y_offset = 0;
};

struct ktSpriteFrame {
    uint16_t number = 0;
    int16_t rect[4] = {};  // bounds relative to the sprite's origin
    int16_t sheet[4] = {}; // place on the build sheet (not used by drawing)
    uint16_t piece_count = 0;
    uint32_t first_piece = 0;
    uint8_t translucent = 0;
};

struct ktSprite {
    std::string name;
    std::string source_path;
    std::vector<uint8_t> data;
    uint16_t values[3] = {};
    uint8_t palette_count = 1;
    std::vector<ktSpriteFrame> frames;
    std::vector<ktSpritePiece> pieces;
    ktSpriteSet* set = nullptr;
    uint32_t global_id = 0;

    uint32_t frames_per_palette() const
    {
        return palette_count ? uint32_t(frames.size()) / palette_count : uint32_t(frames.size());
    }
    // Frame n of palette p: n clamped to the palette's frames, p to the
    // last palette. Null when the sprite has no such record.
    const ktSpriteFrame* frame(uint32_t n, uint32_t palette) const
    {
        // One palette (the usual sprite): no division, no call.
        if(palette_count <= 1 && !frames.empty()) return &frames[n < frames.size() ? n : frames.size() - 1];
        return palette_frame(n, palette);
    }
    const ktSpriteFrame* palette_frame(uint32_t n, uint32_t palette) const;
};

struct ktSpritePage {
    uint8_t column = 0, row = 0;
    std::vector<uint8_t> data; // zlib stream of kPageBytes
};

class ktSpriteSet {
public:
    uint32_t id = 0;
    std::string name;
    bool loadable = true;
    std::vector<std::unique_ptr<ktSprite>> sprites;
    std::unordered_map<std::string, uint32_t> names;
    std::vector<ktSpritePage> pages;
    uint16_t virtual_column = 0, virtual_row = 0;

    ktSprite* find(const std::string& sprite_name) const;
    // Sprites whose names begin with "tile".
    uint32_t tile_count() const;
};

// --- The file -----------------------------------------------------------------

enum class ktSpriteFileStatus {
    ok,
    not_a_set,   // too short for the magic, or another magic
    old_version, // magic right, version not 44
    damaged,     // lengths, counts or indices that do not fit
};

// The contents of a set file before they enter the sprite table.
struct ktSpriteSetData {
    std::vector<std::unique_ptr<ktSprite>> sprites;
    std::vector<ktSpritePage> pages;
};

// Parses a whole file. Every length and index is checked against the bytes
// present; `error` says what was wrong when the status is damaged.
ktSpriteFileStatus parse_sprite_set(const uint8_t* bytes, size_t size, ktSpriteSetData& out,
                                    std::string* error = nullptr);

// The file bytes of a set: header, sprite section, page section.
std::vector<uint8_t> serialize_sprite_set(const std::vector<const ktSprite*>& sprites,
                                          const std::vector<ktSpritePage>& pages);

// --- Pages --------------------------------------------------------------------

// zlib at the default level.
std::vector<uint8_t> deflate_page(const uint8_t* rgba, size_t size = kPageBytes);
// Inflates into `out` (kPageBytes); a stream that does not give exactly
// kPageBytes leaves zeros where it falls short and returns false.
bool inflate_page(const std::vector<uint8_t>& data, uint8_t* out);
