#pragma once
// PNG reading and writing for the engine's image record. Only 8-bit RGBA
// images are read; every failure is logged and reported by the result, the
// output image is left empty on failure.

#include "render/image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Images larger than this in either direction are refused before any pixel
// memory is taken, and so are images whose pixel buffer would exceed
// kPngMaxPixelBytes.
constexpr uint32_t kPngMaxDimension = 16384;
constexpr uint64_t kPngMaxPixelBytes = uint64_t(256) << 20;

bool read_png_file(const std::string& path, ktImage& out);
bool read_png_memory(const void* data, size_t size, ktImage& out);

// 8-bit RGBA, not interlaced, default compression and filtering. The file is
// written beside its final name first and renamed over it once complete, so
// an older file survives any failure.
bool write_png_file(const std::string& path, const ktImage& image);
// The same encoding into `out` (replaced; emptied on failure).
bool write_png_bytes(const ktImage& image, std::vector<uint8_t>& out);
