/*
 * Test helpers for the sprite system: hand-made sprites and pages, sets serialized with
 * serialize_sprite_set, and byte and PNG files on disk. A fixture gives each test a temporary
 * folder and points a ktSpritePaths at it. Tests pass paths() to the manager and builder, and
 * write_set and write_frame place files at those same locations. Each test's log is also kept in
 * the folder so its messages can be read back.
 */
#pragma once
// Shared pieces of the sprite tests: a temporary content folder with the log
// captured, small hand-made sets and pages, PNG frames on disk.

#include "core/log.h"
#include "core/temp_folder.h"
#include "render/image.h"
#include "render/png.h"
#include "render/quad.h"
#include "sprites/sprite_manager.h"
#include "sprites/sprite_set.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace sprite_test {

// A page whose every pixel is the RGBA colour.
inline std::vector<uint8_t> solid_page(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> page(kPageBytes);
    for(size_t i = 0; i < page.size(); i += 4)
    {
        page[i] = r;
        page[i + 1] = g;
        page[i + 2] = b;
        page[i + 3] = a;
    }
    return page;
}

// The page is solid and opaque with the red channel set to shade, then compressed with
// deflate_page; column and row give its place in the page grid.
inline ktSpritePage make_page(uint8_t column, uint8_t row, uint8_t shade)
{
    ktSpritePage p;
    p.column = column;
    p.row = row;
    const std::vector<uint8_t> pixels = solid_page(shade, 0, 0, 255);
    p.data = deflate_page(pixels.data());
    return p;
}

// A sprite with `frames` frame records of one piece each on page (k mod pages).
inline std::unique_ptr<ktSprite> make_sprite(const std::string& name, uint32_t frames, uint32_t pages,
                                             uint8_t palettes = 1)
{
    auto s = std::make_unique<ktSprite>();
    s->name = name;
    s->source_path = "src/" + name + "/";
    s->palette_count = palettes;
    // 65535 exercises the largest 16-bit value through a round trip.
    s->values[0] = 7;
    s->values[2] = 65535;
    for(uint32_t k = 0; k < frames; ++k)
    {
        ktSpriteFrame f;
        f.number = uint16_t(k);
        f.rect[0] = -10;
        f.rect[1] = -5;
        // The bottom grows with k and the translucent flag alternates, so the frames differ and a
        // round trip that mixed them up would show.
        f.rect[2] = int16_t(10 + k);
        f.rect[3] = 5;
        f.sheet[2] = 20;
        f.sheet[3] = 10;
        f.first_piece = k;
        f.piece_count = 1;
        f.translucent = uint8_t(k & 1);
        s->frames.push_back(f);
        ktSpritePiece p;
        // A sprite made with zero pages puts every piece on page 0 rather than taking k mod 0.
        p.page = uint16_t(pages ? k % pages : 0);
        p.top = 1;
        p.left = 2;
        p.bottom = 21;
        p.right = 12;
        p.x_offset = int16_t(-5 - int(k));
        p.y_offset = -10;
        s->pieces.push_back(p);
    }
    return s;
}

// Bytes of a set with the named sprites (3 frames each) and `pages` pages.
inline std::vector<uint8_t> sample_set(const std::vector<std::string>& names, uint32_t pages = 2)
{
    std::vector<std::unique_ptr<ktSprite>> owned;
    std::vector<const ktSprite*> sprites;
    for(const std::string& n : names)
    {
        owned.push_back(make_sprite(n, 3, pages));
        sprites.push_back(owned.back().get());
    }
    std::vector<ktSpritePage> page_list;
    // Pages lie along row 0 at columns 0, 1 and so on, with shades 10, 50, 90 and so on.
    for(uint32_t i = 0; i < pages; ++i) page_list.push_back(make_page(uint8_t(i), 0, uint8_t(40 * i + 10)));
    return serialize_sprite_set(sprites, page_list);
}

// A file that can't be opened gives an empty vector.
inline std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Creates the parent folders first, so a write into a folder not yet made still lands.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An image filled with `fill`, with an opaque block at (x, y, w, h) of `block`.
inline ktImage frame_image(int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h,
                           uint32_t block = argb(255, 200, 100, 50), uint32_t fill = 0)
{
    // The block covers columns x to x + w - 1 and rows y to y + h - 1 and must lie inside the
    // image.
    ktImage image = ktImage::make(width, height, fill);
    for(int32_t j = y; j < y + h; ++j)
        for(int32_t i = x; i < x + w; ++i) image.at(i, j) = block;
    return image;
}

class SpriteTest : public ::testing::Test {
protected:
    // Each test gets its own log in its temporary folder, which log_text reads back.
    void SetUp() override { log_open((folder_ / "test.log").c_str()); }
    void TearDown() override { log_close(); }

    ktSpritePaths paths() const
    {
        // Three folders, in order: built set files, source PNGs and debug images.
        return {folder_ / "content/sprites/", folder_ / "content_src/sprites/", folder_ / "debug/"};
    }
    std::string log_text() const
    {
        std::ifstream in(folder_ / "test.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void write_set(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        write_bytes(paths().sets + name, bytes);
    }
    void write_frame(const std::string& relative, const ktImage& image)
    {
        const std::string path = paths().sources + relative;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // An ASSERT inside a helper only returns from the helper, so the calling test keeps
        // running after a failed write.
        ASSERT_TRUE(write_png_file(path, image)) << path;
    }

    TempFolder folder_;
};

} // namespace sprite_test
