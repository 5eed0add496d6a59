#pragma once
// A font at one pixel size: its sprite in the set "fonts", its metrics and
// which frame and advance each character has. The MW_FMD record that holds
// these inside the sprite's data blob is read and written here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ktSprite;

struct ktFontRecord {
    ktSprite* sprite = nullptr;
    int32_t size = 0;
    int32_t ascent = 0;
    // Ascending by code.
    std::vector<std::pair<uint32_t, uint32_t>> glyphs;  // code -> frame
    std::vector<std::pair<uint32_t, int32_t>> advances; // code -> advance

    // Lookups for the common codes are direct; 0 when missing.
    static constexpr uint32_t kDirect = 1025;
    void index();
    uint32_t frame(uint32_t code) const;
    int32_t advance(uint32_t code) const;

private:
    std::vector<uint32_t> direct_frames_;
    std::vector<int32_t> direct_advances_;
};

// "name_size", the font's key and its sprite's name.
std::string font_key(const std::string& name, uint32_t size);

// The record's bytes: magic "MW_FMD", version 2, length, size, ascent, the
// glyph and advance pairs and the closing 0 (little-endian, byte aligned).
std::vector<uint8_t> serialize_font_record(const ktFontRecord& record);

enum class ktFontRecordStatus {
    ok,
    bad_magic,
    damaged, // lengths or counts that do not fit the bytes
};

// Parses a record. Counts are checked against the bytes present before
// anything is allocated; pairs out of order or repeated are kept in code
// order, the last one winning.
ktFontRecordStatus parse_font_record(const uint8_t* bytes, size_t size, ktFontRecord& out);
