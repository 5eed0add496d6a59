/*
 * Takes the PNG picture that a level file stores after its 48-byte header. read_level_thumbnail
 * loads the whole file into memory and passes it to level_thumbnail_bytes, which checks the file
 * and then copies the bytes out.
 */
#include "render/level_thumbnail.h"

#include "core/log.h"

#include <fstream>
#include <iterator>

bool level_thumbnail_bytes(const std::vector<uint8_t>& file, std::vector<uint8_t>& png)
{
    if(file.size() <= 48) return false;
    // Level files are bit streams: multi-byte values are little-endian.
    const uint32_t version = uint32_t(file[6]) | (uint32_t(file[7]) << 8);
    if(version <= 43) return false;
    const uint64_t length =
        uint64_t(file[44]) | (uint64_t(file[45]) << 8) | (uint64_t(file[46]) << 16) | (uint64_t(file[47]) << 24);
    // The length is 64-bit, so adding 48 cannot wrap. For example, a length of 100 needs a file of
    // at least 149 bytes.
    if(length + 48 >= file.size()) return false;
    png.assign(file.begin() + 48, file.begin() + 48 + std::ptrdiff_t(length));
    return true;
}

bool read_level_thumbnail(const std::string& path, std::vector<uint8_t>& png)
{
    std::ifstream in(path, std::ios::binary);
    if(!in)
    {
        kt_log << "Load screenshot: Failed to open file " << path << "\n";
        return false;
    }
    // The whole file is read, including anything after the thumbnail.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(!level_thumbnail_bytes(file, png))
    {
        kt_log << "Unable to load screenshot from " << path << "\n";
        return false;
    }
    return true;
}
