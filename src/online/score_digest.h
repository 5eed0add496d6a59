#pragma once
// The integrity variables of a score submission. The digest text is
//   R0 \n user \n R1 \n character \n R2 \n level \n R3 \n score1 \n R4 \n
//   score2 \n R5 \n time
// with R0..R5 as 8 lower-case hex digits of random numbers, scrambled three
// times: by the fixed salt, by the player's login key, by the level key (the
// level file's content hash as 16 hex digits). "v0" carries the result and
// "v1" the login key.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ktScoreFields {
    std::string user;
    std::string character;
    std::string level;
    std::string score1;
    std::string score2;
    std::string time;

    bool operator==(const ktScoreFields&) const = default;
};

std::string score_digest_text(const ktScoreFields& fields, const std::array<uint32_t, 6>& randoms);
std::string scramble_score_digest(std::string_view text, std::string_view login_key, std::string_view level_key);
std::string unscramble_score_digest(std::string_view v0, std::string_view login_key, std::string_view level_key);
// The fields of a digest text; nothing when it is not laid out as above.
std::optional<ktScoreFields> parse_score_digest(std::string_view text);
