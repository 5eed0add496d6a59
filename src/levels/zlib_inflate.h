#pragma once
// Inflating zlib streams from files that may be hostile: the output is
// bounded, and memory grows only with the output actually produced.

#include <cstddef>
#include <cstdint>
#include <vector>

// Inflates a zlib stream of at most `limit` bytes into `out`. False (and
// `out` empty) for a broken, cut or longer stream.
bool inflate_limited(const uint8_t* data, size_t size, uint32_t limit, std::vector<uint8_t>& out);
