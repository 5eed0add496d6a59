// The level thumbnail: strip geometry, flip, area averaging and sharpening.

#include "render/thumbnail.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

uint32_t channel(uint32_t p, int c) { return (p >> (c * 8)) & 0xFF; }

void expect_border_clear(const ktImage& thumb)
{
    for(int x = 0; x < kThumbnailWidth; ++x)
    {
        EXPECT_EQ(thumb.at(x, 0), 0u) << "x " << x;
        EXPECT_EQ(thumb.at(x, kThumbnailHeight - 1), 0u) << "x " << x;
    }
    for(int y = 0; y < kThumbnailHeight; ++y)
    {
        EXPECT_EQ(thumb.at(0, y), 0u) << "y " << y;
        EXPECT_EQ(thumb.at(kThumbnailWidth - 1, y), 0u) << "y " << y;
    }
}

} // namespace

// 1920 x 1080: columns 420..1500 and rows 270..810 fill the 380 x 180
// interior. Anything one pixel outside that strip would tint the edges red.
TEST(Thumbnail, FullHdStripFillsTheInteriorExactly)
{
    ktImage frame = ktImage::make(1920, 1080, 0xFFFF0000u);
    for(int y = 270; y < 810; ++y)
        for(int x = 420; x < 1500; ++x) frame.at(x, y) = 0xFFFFFFFFu;
    const ktImage thumb = make_thumbnail(frame);
    ASSERT_EQ(thumb.width, kThumbnailWidth);
    ASSERT_EQ(thumb.height, kThumbnailHeight);
    ASSERT_TRUE(thumb.valid());
    for(int y = 1; y < kThumbnailHeight - 1; ++y)
        for(int x = 1; x < kThumbnailWidth - 1; ++x) ASSERT_EQ(thumb.at(x, y), 0xFFFFFFFFu) << "at " << x << ", " << y;
    expect_border_clear(thumb);
}

// The frame comes bottom row first: its lower half (first in memory) must
// end up at the bottom of the thumbnail.
TEST(Thumbnail, FlipsTheFrameRows)
{
    ktImage frame = ktImage::make(1920, 1080, 0);
    for(int y = 0; y < 1080; ++y)
        for(int x = 0; x < 1920; ++x) frame.at(x, y) = y < 540 ? 0xFF0000FFu : 0xFF00FF00u;
    const ktImage thumb = make_thumbnail(frame);
    for(int x = 2; x < kThumbnailWidth - 2; x += 17)
    {
        for(int y = 2; y < 89; ++y) ASSERT_EQ(thumb.at(x, y), 0xFF00FF00u) << x << ", " << y;
        for(int y = 93; y < kThumbnailHeight - 2; ++y) ASSERT_EQ(thumb.at(x, y), 0xFF0000FFu) << x << ", " << y;
    }
}

// A linear ramp averages to the ramp's value at the middle of each
// destination pixel's footprint, and sharpening leaves a ramp alone.
TEST(Thumbnail, AreaAveragesRamps)
{
    // h = 256: columns 72..328, rows 64..192; red follows x, green follows y.
    ktImage frame = ktImage::make(400, 256, 0);
    for(int y = 64; y < 192; ++y)
        for(int x = 72; x < 328; ++x)
            frame.at(x, y) = 0xFF000000u | uint32_t(x - 72) << 16 | uint32_t((y - 64) * 2) << 8;
    const ktImage thumb = make_thumbnail(frame);
    const double sx = 256.0 / 380.0, sy = 128.0 / 180.0;
    for(int y = 2; y < kThumbnailHeight - 2; ++y)
    {
        const int strip_row = kThumbnailHeight - 2 - y; // after the flip
        const double expected_green = 2.0 * ((strip_row + 0.5) * sy - 0.5);
        for(int x = 2; x < kThumbnailWidth - 2; ++x)
        {
            const uint32_t p = thumb.at(x, y);
            const double expected_red = (x - 1 + 0.5) * sx - 0.5;
            ASSERT_NEAR(double(channel(p, 2)), expected_red, 1.01) << x << ", " << y;
            ASSERT_NEAR(double(channel(p, 1)), expected_green, 2.01) << x << ", " << y;
            ASSERT_EQ(channel(p, 3), 255u);
        }
    }
    expect_border_clear(thumb);
}

TEST(Thumbnail, SharpensAgainstWeightedNeighbours)
{
    struct Case {
        uint32_t centre, rest;
        uint32_t want_centre, want_edge, want_corner;
    };
    const Case cases[] = {
        // n(centre) = 100 -> 225; edge: n = (100+100+200+0.3*100*2)/3.6; corner: n = (200+0.3*200)/2.3
        {200, 100, 225, 93, 97},
        {0, 255, 0, 255, 255}, // clamped at 0 in the middle, 255 + positive stays 255
        {255, 0, 255, 0, 0},
    };
    for(const Case& c : cases)
    {
        ktImage image = ktImage::make(3, 3, c.rest * 0x01010101u);
        image.at(1, 1) = c.centre * 0x01010101u;
        const ktImage out = sharpen_image(image);
        EXPECT_EQ(out.at(1, 1), c.want_centre * 0x01010101u);
        EXPECT_EQ(out.at(1, 0), c.want_edge * 0x01010101u);
        EXPECT_EQ(out.at(2, 1), c.want_edge * 0x01010101u);
        EXPECT_EQ(out.at(0, 0), c.want_corner * 0x01010101u);
        EXPECT_EQ(out.at(2, 2), c.want_corner * 0x01010101u);
    }
    // Channels are sharpened one by one.
    ktImage mixed = ktImage::make(3, 3, 0x00640000u);
    mixed.at(1, 1) = 0x00C80000u;
    EXPECT_EQ(sharpen_image(mixed).at(1, 1), 0x00E10000u);
}

TEST(Thumbnail, TinyAndOddFramesDoNotCrash)
{
    struct Case {
        int w, h;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {1, 2}, {3, 3}, {4, 2}, {18, 32}, {10, 40}, {40, 10}, {383, 2}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const ktImage thumb = make_thumbnail(ktImage::make(c.w, c.h, 0xFFFFFFFFu));
        ASSERT_TRUE(thumb.valid());
        EXPECT_EQ(thumb.width, kThumbnailWidth);
        EXPECT_EQ(thumb.height, kThumbnailHeight);
        expect_border_clear(thumb);
    }
    // A portrait frame's strip is clipped to the frame and still fills.
    const ktImage portrait = make_thumbnail(ktImage::make(18, 32, 0xFF808080u));
    EXPECT_EQ(portrait.at(190, 90), 0xFF808080u);

    // Pixels that do not match the size give a cleared thumbnail.
    ktImage broken = ktImage::make(64, 36, 0xFFFFFFFFu);
    broken.pixels.resize(10);
    const ktImage cleared = make_thumbnail(broken);
    ASSERT_TRUE(cleared.valid());
    for(uint32_t p : cleared.pixels) ASSERT_EQ(p, 0u);
}
