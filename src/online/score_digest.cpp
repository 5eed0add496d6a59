/*
 * Builds, scrambles, unscrambles and parses the score digest text. score_digest_text interleaves
 * six 8-digit hex randoms with the five fields and ends with the time. parse_score_digest splits
 * on line ends and accepts only that exact twelve-line shape. Scrambling layers the salt, then the
 * login key, then the level key. Unscrambling peels them off in reverse order, so a round trip
 * with the same keys gives back the text.
 */
#include "online/score_digest.h"

#include "online/scrambler.h"

#include <cstdio>
#include <vector>

namespace {

std::string hex8(uint32_t value)
{
    char text[9];
    // "%08x" pads to exactly 8 lower-case digits, e.g. 255 becomes "000000ff", which fills the
    // 9-byte buffer with its terminator.
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

bool is_hex8(std::string_view text)
{
    if(text.size() != 8) return false;
    for(char c : text)
        if(!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace

std::string score_digest_text(const ktScoreFields& fields, const std::array<uint32_t, 6>& randoms)
{
    const std::string* values[] = {&fields.user, &fields.character, &fields.level, &fields.score1, &fields.score2};
    std::string text = hex8(randoms[0]) + "\n";
    // Fields are appended raw, so a value holding a line end adds lines and parse_score_digest
    // then rejects the text.
    for(size_t i = 0; i < 5; ++i) text += *values[i] + "\n" + hex8(randoms[i + 1]) + "\n";
    text += fields.time;
    return text;
}

std::string scramble_score_digest(std::string_view text, std::string_view login_key, std::string_view level_key)
{
    std::string out = kt_scramble(text, kt_online_keys::score_salt);
    out = kt_scramble(out, login_key);
    return kt_scramble(out, level_key);
}

std::string unscramble_score_digest(std::string_view v0, std::string_view login_key, std::string_view level_key)
{
    std::string out = kt_unscramble(v0, level_key);
    out = kt_unscramble(out, login_key);
    return kt_unscramble(out, kt_online_keys::score_salt);
}

std::optional<ktScoreFields> parse_score_digest(std::string_view text)
{
    std::vector<std::string_view> lines;
    // The text has no trailing line end, so eleven separators give twelve lines. An empty text
    // gives one empty line and fails the count.
    size_t start = 0;
    while(true)
    {
        const size_t end = text.find('\n', start);
        if(end == std::string_view::npos)
        {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // R0, then five (value, R) pairs, then time.
    if(lines.size() != 12) return std::nullopt;
    for(size_t i = 0; i < 12; i += 2)
        if(!is_hex8(lines[i])) return std::nullopt;
    ktScoreFields fields;
    fields.user = lines[1];
    fields.character = lines[3];
    fields.level = lines[5];
    fields.score1 = lines[7];
    fields.score2 = lines[9];
    fields.time = lines[11];
    return fields;
}
