#pragma once
// The picture stored in a level file, for the level menus: PNG bytes after
// the level header.

#include <cstdint>
#include <string>
#include <vector>

// Takes the thumbnail's PNG bytes out of a whole level file: the file must
// be longer than 48 bytes, its format version (16 bits at offset 6) above
// 43, and the length d at offset 44 (32 bits) must satisfy d + 48 < size;
// the bytes are the d bytes from offset 48.
bool level_thumbnail_bytes(const std::vector<uint8_t>& file, std::vector<uint8_t>& png);

// Reads the file and takes its thumbnail, logging "Load screenshot: Failed
// to open file " or "Unable to load screenshot from " with the path.
bool read_level_thumbnail(const std::string& path, std::vector<uint8_t>& png);
