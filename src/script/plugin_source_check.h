#pragma once
// Checks on plug-in sources before they reach the script compiler, whose
// parser and compiler recurse once per level of nesting: a source that came
// with a level must neither be huge nor nest so deep that compiling it
// exhausts the native stack. And the files a plug-in names (includes,
// embeds) must stay inside their folders.

#include <cstddef>
#include <string>
#include <string_view>

// Most bytes all sections of one plug-in may have together.
inline constexpr size_t kPluginSourceMaxBytes = size_t(4) << 20;
// Deepest nesting a plug-in source may have: brackets, and the constructs
// the compiler also takes one level deeper each (chained assignments and
// conditions, statements inside statements without braces, else-if chains).
inline constexpr int kPluginSourceMaxNesting = 256;

// Empty when `text` may be compiled; otherwise what is wrong with it.
std::string plugin_source_nesting_problem(std::string_view text, int max_nesting = kPluginSourceMaxNesting);

// `name` taken relative to the folder `from_dir` (itself relative to the
// plug-in's folder, "" for the folder), written plainly ("a/b.as"); empty
// when it is absolute or climbs out of the plug-in's folder.
std::string plugin_name_in_folder(const std::string& from_dir, const std::string& name);

// Whether `folder` + `name` (a name plugin_name_in_folder gave), with every
// symbolic link followed, is still inside `folder`. False when it does not
// exist.
bool plugin_file_in_folder(const std::string& folder, const std::string& name);
