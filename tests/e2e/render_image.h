#pragma once
// Pictures for the end-to-end render tests: PNG in and out, comparison with
// a per-channel tolerance, and the committed reference images.

#include <cstdint>
#include <string>
#include <vector>

struct TestImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // R, G, B, A per pixel, top row first

    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    // 0xRRGGBB of a pixel.
    uint32_t rgb(int x, int y) const
    {
        const uint8_t* p = at(x, y);
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
};

bool load_png(const std::string& path, TestImage& out);
bool save_png(const std::string& path, const TestImage& image);

// Empty when every channel of every pixel (alpha left out) is within
// `tolerance`; otherwise a description naming the differing region.
std::string compare_images(const TestImage& actual, const TestImage& expected, int tolerance);

// Compares the PNG at `actual_path` with tests/e2e/reference/<name>. With
// MW_UPDATE_REFERENCE=1 in the environment the reference is written instead.
void expect_matches_reference(const std::string& actual_path, const std::string& name, int tolerance = 6);

// Whether every pixel of the rectangle is within `tolerance` of 0xRRGGBB.
bool region_is(const TestImage& image, int x0, int y0, int x1, int y1, uint32_t rgb, int tolerance = 6);
