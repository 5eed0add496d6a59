#pragma once

#include <cstddef>
#include <string>

// Creates one folder; its parent must exist. Nonzero on success, 0 on failure,
// including when the folder already exists.
int create_path(const std::string& path);

// Exchanges two files by three renames: a -> a + "__tmp", b -> a,
// a + "__tmp" -> b, each attempted even if an earlier one failed. A rename
// never replaces an existing file, and when the last one fails the first two
// are undone, so no file is ever lost: at worst a's contents stay under
// a + "__tmp". One side missing moves the other across. Always true.
bool swap_files(const std::string& a, const std::string& b);

// Writes `size` bytes to `path` so that a crash mid-write never destroys the
// previous copy: a temporary file beside it, flushed to disk, then renamed
// over it. False (and the old file untouched) on any failure.
bool write_file_atomic(const std::string& path, const void* data, size_t size);
