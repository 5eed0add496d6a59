/*
 * Reads and writes 8-bit RGBA PNG files through libpng's simplified API and compares pictures for
 * the render tests. compare_images measures each pixel by its largest R, G or B difference and
 * reports the count, worst value, bounding box and first differing pixel. expect_matches_reference
 * loads a captured picture and either overwrites its reference or asserts that it matches.
 * region_is checks a rectangle against one colour with the same per-channel rule.
 */
#include "render_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

bool load_png(const std::string& path, TestImage& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format is set after the header read, so finish_read converts whatever the file stores
    // into 8-bit RGBA sized by PNG_IMAGE_SIZE; stride 0 means rows packed without padding.
    image.format = PNG_FORMAT_RGBA;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

bool save_png(const std::string& path, const TestImage& in)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(in.width);
    image.height = png_uint_32(in.height);
    image.format = PNG_FORMAT_RGBA;
    // Row stride 0: `in.rgba` must hold width × height × 4 bytes, which this function does not
    // check.
    return png_image_write_to_file(&image, path.c_str(), 0, in.rgba.data(), 0, nullptr) != 0;
}

std::string compare_images(const TestImage& actual, const TestImage& expected, int tolerance)
{
    std::ostringstream out;
    if(actual.width != expected.width || actual.height != expected.height)
    {
        out << "size " << actual.width << " x " << actual.height << ", expected " << expected.width << " x "
            << expected.height;
        return out.str();
    }
    int count = 0, worst = 0;
    // The bounding box starts inverted so the first differing pixel sets all four edges.
    int x0 = actual.width, y0 = actual.height, x1 = -1, y1 = -1;
    int fx = -1, fy = -1;
    for(int y = 0; y < actual.height; ++y)
        for(int x = 0; x < actual.width; ++x)
        {
            int d = 0;
            // A pixel's difference is its largest channel difference: (10, 200, 30) against (14,
            // 190, 30) gives 10, which fails tolerance 6.
            for(int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(actual.at(x, y)[c]) - int(expected.at(x, y)[c])));
            if(d <= tolerance) continue;
            if(count++ == 0) fx = x, fy = y;
            worst = std::max(worst, d);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if(count == 0) return {};
    char first[96];
    std::snprintf(first, sizeof first, "first at (%d, %d): %06X, expected %06X", fx, fy, actual.rgb(fx, fy),
                  expected.rgb(fx, fy));
    out << count << " pixels differ by more than " << tolerance << " (worst " << worst << ") in the region x " << x0
        << ".." << x1 << ", y " << y0 << ".." << y1 << "; " << first;
    return out.str();
}

void expect_matches_reference(const std::string& actual_path, const std::string& name, int tolerance)
{
    const std::filesystem::path reference = std::filesystem::path(MW_SOURCE_ROOT) / "tests/e2e/reference" / name;
    TestImage actual;
    ASSERT_TRUE(load_png(actual_path, actual)) << "no picture at " << actual_path;
    const char* update = std::getenv("MW_UPDATE_REFERENCE");
    // Only the exact value "1" switches to update mode, which writes the reference and skips the
    // comparison.
    if(update && std::string(update) == "1")
    {
        std::filesystem::create_directories(reference.parent_path());
        ASSERT_TRUE(save_png(reference.string(), actual));
        return;
    }
    TestImage expected;
    ASSERT_TRUE(load_png(reference.string(), expected)) << "no reference " << reference;
    const std::string difference = compare_images(actual, expected, tolerance);
    EXPECT_TRUE(difference.empty()) << name << ": " << difference << "\n  picture: " << actual_path;
}

bool region_is(const TestImage& image, int x0, int y0, int x1, int y1, uint32_t rgb, int tolerance)
{
    // Both corners are inclusive and not bounds-checked, so callers keep them inside the image; an
    // empty rectangle yields true.
    for(int y = y0; y <= y1; ++y)
        for(int x = x0; x <= x1; ++x)
        {
            const uint8_t* p = image.at(x, y);
            const int want[3] = {int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF};
            for(int c = 0; c < 3; ++c)
                if(std::abs(int(p[c]) - want[c]) > tolerance) return false;
        }
    return true;
}
