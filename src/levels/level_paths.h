#pragma once
// Where level files live and how they are read and written.
//
//   source 0  "content/levels2/" + name      (shipped levels)
//   source 1  user folder + "user/levels/"   (downloaded levels)
//   source 2  user folder + "user/level_src/" (the player's own levels)
//   source 3  "content/levels3/" + name      (additional content)
//   source 5  the name as given              (a full path)
//
// Names for the folder sources are file names below their folder: a name
// that is empty, absolute, or has a ".." part (or a backslash or drive
// colon that could act as one) is refused, so no name reaches outside its
// folder.

#include <cstdint>
#include <string>
#include <vector>

// The folder of a source kind, ending in "/"; empty for the full path and
// for unknown kinds.
std::string level_folder(int32_t source);

// Whether a name may be used below a levels folder.
bool level_name_safe(const std::string& name);

// The file of (name, source), or empty when the name is refused or the
// source unknown. Full paths are taken as given.
std::string level_path(const std::string& name, int32_t source);

// The disguised level: a load of this 19-character name reads
// kDisguisedLevelFile instead (source 0), a save under the 15-character
// name writes it; every byte of that file is XORed with kDisguisedLevelXor.
inline constexpr const char* kDisguisedLoadName = "mopwright_intro_map";
inline constexpr const char* kDisguisedSaveName = "mopwright_intro";
inline constexpr const char* kDisguisedLevelFile = "content/sprites/tile6";
inline constexpr uint8_t kDisguisedLevelXor = 0x5A;
void xor_level_bytes(std::vector<uint8_t>& bytes);

// Reads a whole file; false when it cannot be opened or read, or when it is
// larger than `limit` bytes (then `too_large` is set).
bool read_level_bytes(const std::string& path, std::vector<uint8_t>& out, uint64_t limit, bool* too_large = nullptr);

// Writes the bytes to a temporary file beside the path and renames it over
// the path, so that a crash or a full disk mid-save keeps the old file.
// False (and no change to the old file) on any failure.
bool write_level_bytes_atomic(const std::string& path, const std::vector<uint8_t>& bytes);

// Removes a file; true when it was removed.
bool remove_level_file(const std::string& path);
