#pragma once
// The engine's image record: 32-bit pixels 0xAARRGGBB (bytes B, G, R, A in
// memory), top row first, owned by the image.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ktImage {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;

    // A width x height image filled with one colour (negative sizes give an
    // empty image).
    static ktImage make(int32_t width, int32_t height, uint32_t fill = 0)
    {
        ktImage image;
        if(width <= 0 || height <= 0) return image;
        image.width = width;
        image.height = height;
        image.pixels.assign(size_t(width) * size_t(height), fill);
        return image;
    }

    // Sizes are positive and the pixel array holds exactly width x height.
    bool valid() const { return width > 0 && height > 0 && pixels.size() == size_t(width) * size_t(height); }

    uint32_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}
