#pragma once
// SHA-256 (FIPS 180-4), small and dependency free: the engine hashes a few
// short texts per session, so speed does not matter.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ktSha256 {
public:
    ktSha256();
    void update(const void* data, size_t size);
    // The eight state words after padding; the object must not be reused.
    std::array<uint32_t, 8> finish();

private:
    void process_block(const uint8_t* block);

    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_block{};
    size_t m_block_used = 0;
    uint64_t m_total_bytes = 0;
};

// The digest as 64 lower-case hex characters, word by word ("%08x" each).
std::string sha256_hex(std::string_view data);
