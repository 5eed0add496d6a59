/*
 * Maps a level name and a numbered source to a file path, and reads, writes and removes whole
 * level files. `level_path` joins a source's folder with the name only after `level_name_safe`
 * accepts the name. Source 5 is the one exception: it passes the name through unchanged. The other
 * functions take that path as given.
 */
#include "levels/level_paths.h"

#include "core/file_utils.h"
#include "core/paths.h"
#include "core/run_mode.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

std::string level_folder(int32_t source)
{
    switch(source)
    {
    case 0: return "content/levels2/";
    case 1: return get_user_directory() + "user/levels/";
    case 2: return get_user_directory() + "user/level_src/";
    case 3: return "content/levels3/";
    default: return "";
    }
}

bool level_name_safe(const std::string& name)
{
    // Absolute names, backslashes, colons and embedded NULs are refused before the name is split
    // into parts.
    if(name.empty() || name[0] == '/' || name.find('\\') != std::string::npos || name.find(':') != std::string::npos ||
       name.find('\0') != std::string::npos)
        return false;
    // No part may be "..": split at '/'.
    size_t start = 0;
    // The loop runs while start <= size, so the part after the last slash is checked too. For
    // example, "a/.." splits into "a" and "..", and is refused.
    while(start <= name.size())
    {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if(part == "..") return false;
        start = end + 1;
    }
    // A trailing slash would name a folder, not a file.
    return name.back() != '/';
}

std::string level_path(const std::string& name, int32_t source)
{
    // Full paths bypass both the folder lookup and the name check.
    if(source == 5) return name;
    const std::string folder = level_folder(source);
    if(folder.empty() || !level_name_safe(name)) return "";
    return folder + name;
}

void xor_level_bytes(std::vector<uint8_t>& bytes)
{
    // XOR with a fixed byte is its own inverse, so calling this twice restores the original bytes.
    for(uint8_t& b : bytes) b ^= kDisguisedLevelXor;
}

bool read_level_bytes(const std::string& path, std::vector<uint8_t>& out, uint64_t limit, bool* too_large)
{
    if(too_large) *too_large = false;
    out.clear();
    if(path.empty()) return false;
    std::error_code ec;
    if(fs::is_directory(path, ec)) return false;
    std::ifstream f(path, std::ios::binary);
    if(!f) return false;
    // The size is found by seeking to the end, and it is compared with `limit` before `out` is
    // resized, so an oversized file is never allocated.
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if(size < 0) return false;
    if(uint64_t(size) > limit)
    {
        if(too_large) *too_large = true;
        return false;
    }
    f.seekg(0, std::ios::beg);
    out.resize(size_t(size));
    if(size > 0 && !f.read(reinterpret_cast<char*>(out.data()), size))
    {
        out.clear();
        return false;
    }
    return true;
}

bool write_level_bytes_atomic(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if(!kt_may_write(path)) return false;
    return write_file_atomic(path, bytes.data(), bytes.size());
}

bool remove_level_file(const std::string& path)
{
    if(path.empty()) return false;
    std::error_code ec;
    if(fs::is_directory(path, ec)) return false;
    // False when nothing existed at the path, as well as on an error.
    return fs::remove(path, ec) && !ec;
}
