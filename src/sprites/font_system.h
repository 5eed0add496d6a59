#pragma once
// The font system: FreeType, the font records by key ("name_size") and the
// sprite buffer "fonts" text is drawn through. One per process, created by
// the game application before the scripts.

#include "sprites/font_record.h"

#include <map>
#include <memory>
#include <string>

class ktSpriteBuffer;
class ktSpriteManager;

class ktFontSystem {
public:
    // Starts FreeType; without it ("Error initialising FreeTpye.\n") stored
    // fonts still load, only building new ones fails.
    explicit ktFontSystem(ktSpriteManager& sprites);
    ~ktFontSystem();
    ktFontSystem(const ktFontSystem&) = delete;
    ktFontSystem& operator=(const ktFontSystem&) = delete;

    ktSpriteManager& sprites() const { return sprites_; }
    // The FreeType library handle (FT_Library), null when it did not start.
    void* freetype() const { return freetype_; }

    void set_buffer(ktSpriteBuffer* buffer) { buffer_ = buffer; }
    ktSpriteBuffer* buffer() const { return buffer_; }

    // Replaces a record under the same key.
    void add(const std::string& key, std::unique_ptr<ktFontRecord> record);
    const ktFontRecord* find(const std::string& key) const;
    ktFontRecord* find(const std::string& key);
    const std::map<std::string, std::unique_ptr<ktFontRecord>>& fonts() const { return fonts_; }
    // Each record's sprite looked up again by its key (after a rebuild of
    // the set "fonts").
    void resolve_sprites();

private:
    ktSpriteManager& sprites_;
    void* freetype_ = nullptr;
    ktSpriteBuffer* buffer_ = nullptr;
    std::map<std::string, std::unique_ptr<ktFontRecord>> fonts_;
};

// The process-wide font system, set while one exists.
extern ktFontSystem* kt_font_system;
