#pragma once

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
