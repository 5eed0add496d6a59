#pragma once
// The shader program file "content/shaders/glshader": GLSL sources, each
// followed by "__BREAK__". Sections pair up as vertex and fragment shader of
// one program each.

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kProgramFilePath = "content/shaders/glshader";
inline constexpr std::string_view kProgramSeparator = "__BREAK__";
inline constexpr int kMaxProgramSections = 16;
inline constexpr int kMaxPrograms = 8;

// The sections of the file in order: only text followed by a separator
// counts, an empty section ends the split, at most 16 are taken.
std::vector<std::string> split_program_file(std::string_view text);

// Number of programs the sections make: half of them, at most 8.
int program_count(size_t section_count);

// The program index a name selects; names not in the table select 0.
int program_index(std::string_view name);
