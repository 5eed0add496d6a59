// Text layout: UTF-8 decoding, lines, heights, the 64-glyph cap, alignment
// and where draw places each glyph.

#include "sprites/font_system.h"
#include "sprites/sprite_manager.h"
#include "sprites/text_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A font "t" at size 20, ascent 15: every code 1..1100 has frame code and
// advance 10, except 'W' (advance 20) and code 0x20AC (frame 7, advance 12);
// 0x1F600 has frame 9, advance 30. Code 500 has no glyph.
class TextFieldTest : public ::testing::Test {
protected:
    TextFieldTest() : sprites_(ktSpritePaths{"/nonexistent/", "/nonexistent/", "/nonexistent/"}), fonts_(sprites_)
    {
        auto r = std::make_unique<ktFontRecord>();
        r->size = 20;
        r->ascent = 15;
        for(uint32_t code = 1; code <= 1100; ++code)
        {
            if(code == 500) continue;
            r->glyphs.emplace_back(code, code);
            r->advances.emplace_back(code, code == 'W' ? 20 : 10);
        }
        r->glyphs.emplace_back(0x20AC, 7);
        r->advances.emplace_back(0x20AC, 12);
        r->glyphs.emplace_back(0x1F600, 9);
        r->advances.emplace_back(0x1F600, 30);
        fonts_.add("t_20", std::move(r));
    }

    std::unique_ptr<ktTextField> field(const std::string& text)
    {
        auto f = std::make_unique<ktTextField>(&fonts_);
        f->set_font("t", 20);
        f->set_text(text);
        return f;
    }

    static std::vector<uint32_t> frames(const ktTextLine& line)
    {
        std::vector<uint32_t> out;
        for(uint32_t k = 0; k < line.count; ++k) out.push_back(line.glyphs[k].frame);
        return out;
    }

    struct Placed {
        uint32_t frame;
        float x, y;
    };
    static std::vector<Placed> placed(const ktTextField& f, float x, float y, float sx = 1, float sy = 1, float r = 0,
                                      uint32_t limit = 0xFFFFFFFFu)
    {
        std::vector<Placed> out;
        f.place_glyphs(x, y, sx, sy, r, limit, [&](const ktGlyphRecord& g, float gx, float gy) {
            out.push_back({g.frame, gx, gy});
        });
        return out;
    }

    ktSpriteManager sprites_;
    ktFontSystem fonts_;
};

} // namespace

TEST(Utf8, DecodesAndStopsWhereTheTextEnds)
{
    struct Case {
        std::string bytes;
        std::vector<uint32_t> codes;
    };
    const Case cases[] = {
        {"AB", {'A', 'B'}},
        {"\xC3\xA9", {0xE9}},
        {"\xE2\x82\xAC!", {0x20AC, '!'}},
        {"\xF0\x9F\x98\x80x", {0x1F600, 'x'}},
        {"A\xC3\x28"
         "B",
         {'A'}},                         // invalid continuation ends the text before the lead
        {"A\xE2\x82", {'A'}},            // missing continuation at the end
        {"A\xF0", {'A'}},                // lone lead at the end
        {std::string("A\0B", 3), {'A'}}, // character 0 ends the text
        {"\x80\xFF", {0x80, 0xFF}},      // other bytes are the character itself
        {"\xC0\x80", {}},                // an encoded 0 ends the text too
    };
    for(const Case& c : cases)
    {
        std::vector<uint32_t> codes;
        size_t i = 0;
        uint32_t code = 0;
        while(decode_utf8(c.bytes.data(), c.bytes.size(), i, code)) codes.push_back(code);
        EXPECT_EQ(codes, c.codes) << c.bytes;
        EXPECT_LE(i, c.bytes.size());
    }
}

TEST_F(TextFieldTest, NewlineClosesTheLineAndIsKept)
{
    auto f = field("A\nB");
    ASSERT_EQ(f->lines().size(), 2u);
    EXPECT_EQ(frames(f->lines()[0]), (std::vector<uint32_t>{'A', 10}));
    EXPECT_EQ(frames(f->lines()[1]), (std::vector<uint32_t>{'B'}));
    EXPECT_EQ(f->lines()[0].width, 20);
    // The first line's glyphs are capped at the ascent.
    EXPECT_EQ(f->lines()[0].height, 15);
    EXPECT_EQ(f->lines()[1].height, 20);
    EXPECT_EQ(f->text_height(), 35);
    EXPECT_EQ(f->text_width(), 20);
    EXPECT_EQ(f->ascent(), 15);
    EXPECT_EQ(f->text(), "A\nB");
}

TEST_F(TextFieldTest, LayoutCases)
{
    struct Case {
        const char* what;
        std::string text;
        size_t lines;
        int32_t text_width;
        int32_t text_height;
    };
    const Case cases[] = {
        {"empty text: one empty line, the ascent as height", "", 1, 0, 15},
        {"trailing newline opens an empty last line", "AB\n", 2, 30, 15},
        {"wide glyph", "WW", 1, 40, 15},
        {"two-byte and three-byte characters", "\xC3\xA9\xE2\x82\xAC", 1, 22, 15},
        {"four-byte character beyond the direct table", "\xF0\x9F\x98\x80", 1, 30, 15},
        {"missing glyph advances by 0", "\xC7\xB4", 1, 0, 15}, // code 500
        {"invalid bytes end the text",
         "AB\xC3\x28"
         "CD",
         1, 20, 15},
        {"three lines", "A\nB\nC", 3, 20, 55},
    };
    for(const Case& c : cases)
    {
        auto f = field(c.text);
        EXPECT_EQ(f->lines().size(), c.lines) << c.what;
        EXPECT_EQ(f->text_width(), c.text_width) << c.what;
        EXPECT_EQ(f->text_height(), c.text_height) << c.what;
    }
    auto missing = field("\xC7\xB4");
    EXPECT_EQ(missing->lines()[0].glyphs[0].frame, 0u);
    EXPECT_EQ(missing->lines()[0].glyphs[0].advance, 0);
}

TEST_F(TextFieldTest, LongLinesKeepTheirFirst64Glyphs)
{
    auto f = field(std::string(70, 'A') + "\nB");
    ASSERT_EQ(f->lines().size(), 2u);
    EXPECT_EQ(f->lines()[0].count, 64u);
    EXPECT_EQ(f->lines()[0].width, 640);
    // The dropped newline still closes the line.
    EXPECT_EQ(frames(f->lines()[1]), (std::vector<uint32_t>{'B'}));
    // A long word is never broken: without newlines it stays one line.
    auto word = field(std::string(200, 'W'));
    EXPECT_EQ(word->lines().size(), 1u);
    EXPECT_EQ(word->text_width(), 64 * 20);
}

TEST_F(TextFieldTest, MissingFontLaysOutNothing)
{
    auto f = std::make_unique<ktTextField>(&fonts_);
    f->set_text("hello");
    EXPECT_TRUE(f->lines().empty());
    EXPECT_TRUE(placed(*f, 0, 0).empty());
    f->set_font("t", 20);
    EXPECT_EQ(f->lines().size(), 1u);
    f->set_font("t", 21);
    EXPECT_TRUE(f->lines().empty());
}

TEST_F(TextFieldTest, HorizontalAndVerticalAlignment)
{
    auto f = field("ABCDE"); // 50 wide
    f->set_width(200);
    struct Case {
        uint32_t align, align_v;
        float x, y;
    };
    const Case cases[] = {
        {0, 0, 0, 15}, {1, 0, 75, 15}, {2, 0, 150, 15}, {0, 1, 0, 8}, {0, 2, 0, 0}, {1, 2, 75, 0},
    };
    for(const Case& c : cases)
    {
        f->set_align(c.align);
        f->set_align_v(c.align_v);
        const auto p = placed(*f, 100, 200);
        ASSERT_EQ(p.size(), 5u);
        EXPECT_FLOAT_EQ(p[0].x, 100 + c.x) << c.align << " " << c.align_v;
        EXPECT_FLOAT_EQ(p[0].y, 200 + c.y) << c.align << " " << c.align_v;
        EXPECT_FLOAT_EQ(p[4].x, 100 + c.x + 40);
    }
    // Each line is aligned on its own.
    auto two = field("AB\nABCD");
    two->set_width(100);
    two->set_align(2);
    const auto p = placed(*two, 0, 0);
    ASSERT_EQ(p.size(), 7u);
    EXPECT_FLOAT_EQ(p[0].x, 70); // first line 30 wide with its newline
    EXPECT_FLOAT_EQ(p[3].x, 60);
    EXPECT_FLOAT_EQ(p[3].y, 35);
    EXPECT_EQ(two->width(), 100);
}

TEST_F(TextFieldTest, RotationAndScale)
{
    auto f = field("AB");
    const auto down = placed(*f, 10, 10, 1, 1, 90);
    ASSERT_EQ(down.size(), 2u);
    // Rotated by 90 degrees the pen moves down the screen, the baseline to the left.
    EXPECT_NEAR(down[0].x, 10 - 15, 1e-4);
    EXPECT_NEAR(down[0].y, 10, 1e-4);
    EXPECT_NEAR(down[1].x, 10 - 15, 1e-4);
    EXPECT_NEAR(down[1].y, 20, 1e-4);

    const auto scaled = placed(*f, 0, 0, 2, 3, 0);
    EXPECT_FLOAT_EQ(scaled[1].x, 20);
    EXPECT_FLOAT_EQ(scaled[1].y, 45);
}

TEST_F(TextFieldTest, GlyphLimitStopsAfterTheLineThatReachesIt)
{
    auto f = field("AB\nCD\nEF");
    EXPECT_EQ(placed(*f, 0, 0, 1, 1, 0, 0).size(), 3u);
    EXPECT_EQ(placed(*f, 0, 0, 1, 1, 0, 3).size(), 3u);
    EXPECT_EQ(placed(*f, 0, 0, 1, 1, 0, 4).size(), 6u);
    EXPECT_EQ(placed(*f, 0, 0, 1, 1, 0, 100).size(), 8u);
}

TEST_F(TextFieldTest, SettersLayOutAgain)
{
    auto f = field("AB");
    f->set_text("A\nB\nC");
    EXPECT_EQ(f->lines().size(), 3u);
    f->set_colour(0xFF00FF00u);
    EXPECT_EQ(f->colour(), 0xFF00FF00u);
    EXPECT_EQ(f->lines().size(), 3u);
    // A record replaced under the same key is used by the next layout.
    auto r = std::make_unique<ktFontRecord>();
    r->size = 20;
    r->ascent = 30;
    fonts_.add("t_20", std::move(r));
    f->set_width(10);
    EXPECT_EQ(f->ascent(), 30);
    EXPECT_EQ(f->text_width(), 0);
}
