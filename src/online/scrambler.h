#pragma once
// The keyed bit scrambler shared by the client and the backend: a key-driven
// shuffle of the data's bits followed by a keyed XOR whitening. It hides the
// login key, the backend login text and the score digest
// from casual reading; it is not encryption. Both sides must use the same
// keys and table below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kt_online_keys {
// The backend login text: an 11-character lead, a 14-character middle that
// begins and ends with a line end, then the user name; scrambled with the
// 21-character login key.
inline constexpr std::string_view login_lead = "MopwrightV1";
inline constexpr std::string_view login_middle = "\nbackend-auth\n";
inline constexpr std::string_view login_key = "mw-login-key-2026-v01";
// Unscrambles the 16-byte token of the login reply into the login key.
inline constexpr std::string_view token_key = "mw-token-key-v1-QZ";
// First key of the score digest.
inline constexpr std::string_view score_salt = "Mopwright-score-digest-salt:7f3a9c1e5b2d8046-mop-the-floors!!";

static_assert(login_lead.size() == 11);
static_assert(login_middle.size() == 14 && login_middle.front() == '\n' && login_middle.back() == '\n');
static_assert(login_key.size() == 21);
static_assert(token_key.size() == 18);
static_assert(score_salt.size() == 61);
} // namespace kt_online_keys

// Scrambles n bytes with a key of k bytes; an empty input or key gives "".
std::string kt_scramble(const void* data, size_t n, const void* key, size_t k);
std::string kt_unscramble(const void* data, size_t n, const void* key, size_t k);

inline std::string kt_scramble(std::string_view data, std::string_view key)
{
    return kt_scramble(data.data(), data.size(), key.data(), key.size());
}
inline std::string kt_unscramble(std::string_view data, std::string_view key)
{
    return kt_unscramble(data.data(), data.size(), key.data(), key.size());
}
