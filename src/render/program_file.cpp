/*
 * Splits the shader file into sections that each end in a separator, and maps program names to the
 * index of their program.
 */
#include "render/program_file.h"

#include <algorithm>

std::vector<std::string> split_program_file(std::string_view text)
{
    std::vector<std::string> sections;
    size_t at = 0;
    while(sections.size() < size_t(kMaxProgramSections))
    {
        const size_t end = text.find(kProgramSeparator, at);
        // Text after the last separator is dropped.
        if(end == std::string_view::npos) break; // trailing text without a separator
        // For example, "A__BREAK____BREAK__B__BREAK__" yields only "A".
        if(end == at) break;                     // an empty section ends the split
        sections.emplace_back(text.substr(at, end - at));
        at = end + kProgramSeparator.size();
    }
    return sections;
}

// For example, 5 sections make 2 programs; the odd last section is unused.
int program_count(size_t section_count) { return int(std::min<size_t>(section_count / 2, size_t(kMaxPrograms))); }

int program_index(std::string_view name)
{
    struct Entry {
        std::string_view name;
        int index;
    };
    // Main, MainNoFilter and PlainQuad share program 0, so an unknown name falls back to that same
    // program.
    static constexpr Entry table[] = {
        {"Main", 0},    {"MainNoFilter", 0}, {"PlainQuad", 0}, {"MainTrail", 1}, {"DitheredGradient", 2},
        {"Diffuse", 3}, {"FlatColour", 4},   {"BlurX", 5},     {"Glass", 6},
    };
    for(const Entry& e : table)
        if(e.name == name) return e.index;
    return 0;
}
