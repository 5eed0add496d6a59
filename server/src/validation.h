#pragma once
// Checks of the texts players send. Everything here is about what the server
// accepts and shows; none of it is needed to keep SQL safe (statements are
// always bound), but stored names end up in file names and web pages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// 3 to 32 ASCII letters, digits, "-" and "_".
bool valid_user_name(std::string_view name);
// Something@something.something, printable ASCII, at most 254 bytes.
bool valid_email(std::string_view email);
// 8 to 256 bytes, no zero byte.
bool valid_password(std::string_view password);
// A level name as scores refer to it: 1 to 128 bytes of UTF-8, no control
// characters.
bool valid_level_name(std::string_view name);
// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);
// The text with every byte that is not part of well-formed UTF-8, and every
// control character but tab and line ends, replaced by "?".
std::string printable_utf8(std::string_view text);
// Plain decimal digits (no sign, no spaces) up to `max`.
std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max);
// An uploaded level's title made safe as part of a file name: letters, digits,
// space, "_", "-", "." and "'" kept, anything else becomes "_", no leading
// dots or spaces, at most 64 bytes; "level" when nothing is left.
std::string safe_title(std::string_view name);
// The client's upload token: 1 to 64 ASCII letters and digits.
bool valid_upload_token(std::string_view token);
// For web pages.
std::string html_escape(std::string_view text);
