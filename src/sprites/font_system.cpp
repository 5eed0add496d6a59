/*
 * Owns the FreeType library handle and the font records by key, and publishes itself through
 * kt_font_system for its lifetime.
 */
#include "sprites/font_system.h"

#include "core/log.h"
#include "sprites/sprite_manager.h"

#include <ft2build.h>
#include FT_FREETYPE_H

ktFontSystem* kt_font_system = nullptr;

ktFontSystem::ktFontSystem(ktSpriteManager& sprites) : sprites_(sprites)
{
    FT_Library library = nullptr;
    if(FT_Init_FreeType(&library) != 0)
        kt_log << "Error initialising FreeTpye.\n";
    else
        freetype_ = library;
    // Published even when FreeType fails, so stored fonts can still be registered.
    kt_font_system = this;
}

ktFontSystem::~ktFontSystem()
{
    if(freetype_) FT_Done_FreeType(static_cast<FT_Library>(freetype_));
    // Cleared only if it still points here, so a newer system stays published.
    if(kt_font_system == this) kt_font_system = nullptr;
}

void ktFontSystem::add(const std::string& key, std::unique_ptr<ktFontRecord> record)
{
    if(record) record->index();
    // Replacing a key destroys the old record, so earlier find results for that key no longer
    // apply.
    fonts_[key] = std::move(record);
}

const ktFontRecord* ktFontSystem::find(const std::string& key) const
{
    auto it = fonts_.find(key);
    return it == fonts_.end() ? nullptr : it->second.get();
}

ktFontRecord* ktFontSystem::find(const std::string& key)
{
    auto it = fonts_.find(key);
    return it == fonts_.end() ? nullptr : it->second.get();
}

void ktFontSystem::resolve_sprites()
{
    ktSpriteSet* set = sprites_.find_set("fonts");
    for(auto& [key, record] : fonts_)
        if(record) record->sprite = set ? set->find(key) : nullptr;
}
