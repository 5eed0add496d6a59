#pragma once
// SHA-256 digests through libsodium.

#include <string>
#include <string_view>

// The digest as 64 lower-case hex characters.
std::string sha256_hex(std::string_view data);
