// The font builder on a real TrueType face: the set "fonts" with one sprite
// per font and size, its MW_FMD record, reading stored fonts back without
// rendering, and the logged failures.

#include "sprite_fixture.h"
#include "../render/render_test_support.h"

#include "render/render_scene.h"
#include "sprites/font_builder.h"
#include "sprites/font_system.h"
#include "sprites/text_field.h"

#include <filesystem>

using namespace sprite_test;

namespace {

// Every test is skipped in SetUp when DejaVuSans.ttf is not found here.
const char* kFaceFolder = "/usr/share/fonts/truetype/dejavu/";

class FontBuilderTest : public SpriteTest {
protected:
    void SetUp() override
    {
        SpriteTest::SetUp();
        if(!std::filesystem::exists(std::string(kFaceFolder) + "DejaVuSans.ttf"))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }

    // Registers one face under the family "sans" per size and then builds. The resulting sprites
    // and records are named family_size, as the "sans_20" lookups show.
    void build(ktFontSystem& fonts, const std::vector<uint32_t>& sizes)
    {
        ktFontBuilder builder(fonts);
        builder.set_font_folder(kFaceFolder);
        for(uint32_t size : sizes) builder.add_font("sans", "DejaVuSans.ttf", size);
        builder.build_font();
    }
};

} // namespace

TEST_F(FontBuilderTest, BuildsOneSpritePerSizeWithItsRecord)
{
    ktSpriteManager m(paths());
    ktFontSystem fonts(m);
    ASSERT_NE(fonts.freetype(), nullptr);
    build(fonts, {12, 20});

    // These log lines are written only when glyphs are rendered. The stored-font test relies on
    // "Glyph count" being absent.
    const std::string log = log_text();
    EXPECT_NE(log.find("Glyph count: "), std::string::npos) << log;
    EXPECT_NE(log.find("\nbb: "), std::string::npos);
    EXPECT_NE(log.find("s: "), std::string::npos);

    ktSpriteSet* set = m.find_set("fonts");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->sprites.size(), 2u);
    ktSprite* sprite = set->find("sans_20");
    ASSERT_NE(sprite, nullptr);
    const ktFontRecord* record = fonts.find("sans_20");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->sprite, sprite);
    EXPECT_EQ(record->size, 20);
    EXPECT_GT(record->ascent, 10);
    EXPECT_LE(record->ascent, 30); // the tallest glyph of the face
    // One frame per mapped code, in code order.
    EXPECT_EQ(sprite->frames.size(), record->glyphs.size());
    // Glyphs are (code, frame) pairs whose frame indices run 0, 1, 2… in list order, matching the
    // sprite's frames one to one.
    for(size_t k = 0; k < record->glyphs.size(); ++k) ASSERT_EQ(record->glyphs[k].second, k);
    EXPECT_LT(record->frame('A'), record->frame('B'));
    EXPECT_GT(record->advance('W'), record->advance('i'));
    EXPECT_GT(record->advance(0xE9), 0); // é
    // The glyph 'A' is a translucent white shape standing on the baseline.
    const ktSpriteFrame* a = sprite->frame(record->frame('A'), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->translucent, 1);
    EXPECT_LT(a->rect[0], -10); // top well above the baseline
    EXPECT_GE(a->rect[2], 0);
    EXPECT_LE(a->rect[2], 3);

    // The sprite's data blob is the stored record.
    ktFontRecord parsed;
    // The sprite's data blob must parse back to the same glyph map, advances and ascent as the
    // in-memory record.
    ASSERT_EQ(parse_font_record(sprite->data.data(), sprite->data.size(), parsed), ktFontRecordStatus::ok);
    EXPECT_EQ(parsed.glyphs, record->glyphs);
    EXPECT_EQ(parsed.advances, record->advances);
    EXPECT_EQ(parsed.ascent, record->ascent);
    EXPECT_TRUE(std::filesystem::exists(paths().sets + "fonts"));
}

TEST_F(FontBuilderTest, StoredFontsAreParsedNotRendered)
{
    std::vector<uint8_t> first;
    {
        ktSpriteManager m(paths());
        ktFontSystem fonts(m);
        build(fonts, {16});
        // The first manager renders the set and stores it. Its scope ends before the second
        // manager is built over the same paths.
        first = read_bytes(paths().sets + "fonts");
    }
    log_open((folder_ / "second.log").c_str());
    ktSpriteManager m(paths());
    ktFontSystem fonts(m);
    build(fonts, {16});
    std::ifstream in(folder_ / "second.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A second manager that finds the stored set parses the records instead of rendering, so no
    // "Glyph count" is logged. The stored file stays byte-identical.
    EXPECT_EQ(log.find("Glyph count"), std::string::npos) << log;
    const ktFontRecord* record = fonts.find("sans_16");
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->sprite, nullptr);
    EXPECT_GT(record->advance('A'), 0);
    EXPECT_EQ(read_bytes(paths().sets + "fonts"), first);
}

TEST_F(FontBuilderTest, RebuildsAreByteIdentical)
{
    std::vector<uint8_t> bytes[2];
    for(int run = 0; run < 2; ++run)
    {
        // Removing the stored set forces each run to render anew. Equal bytes show the build
        // output is deterministic.
        std::filesystem::remove(paths().sets + "fonts");
        ktSpriteManager m(paths());
        ktFontSystem fonts(m);
        build(fonts, {10, 14});
        bytes[run] = read_bytes(paths().sets + "fonts");
    }
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_EQ(bytes[0], bytes[1]);
}

TEST_F(FontBuilderTest, FailuresAreLoggedAndLeaveTheFontMissing)
{
    ktSpriteManager m(paths());
    ktFontSystem fonts(m);
    ktFontBuilder builder(fonts);
    builder.set_font_folder(kFaceFolder);
    builder.add_font("none", "NoSuchFace.ttf", 20);
    // A missing face is logged with its full path and the font is not registered.
    EXPECT_NE(log_text().find(std::string("Error loading font face:\n ") + kFaceFolder + "NoSuchFace.ttf\n"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(fonts.find("none_20"), nullptr);

    // A stored sprite whose blob is no font record.
    ktSpriteSet* set = m.find_set("fonts");
    ASSERT_NE(set, nullptr);
    auto bad = std::make_unique<ktSprite>();
    bad->name = "broken_20";
    // Because a sprite named broken_20 is already stored, add_font parses it instead of rendering
    // the face. The bad tag makes parsing fail, which is logged, and the font stays missing.
    bad->data = {'M', 'W', '_', 'X', 'X', 'X', 2, 0};
    ASSERT_TRUE(m.add_sprite(*set, std::move(bad)));
    builder.add_font("broken", "DejaVuSans.ttf", 20);
    EXPECT_NE(log_text().find("Font meta data invalid!\n"), std::string::npos);
    EXPECT_EQ(fonts.find("broken_20"), nullptr);
}

TEST_F(FontBuilderTest, TextIsDrawnThroughTheFontsBuffer)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktSpriteManager m(paths());
    ktFontSystem fonts(m);
    // The fonts buffer is set before building.
    fonts.set_buffer(m.create_buffer("fonts", 1024, 1024));
    build(fonts, {20});
    ktTextField field(&fonts);
    field.set_font("sans", 20);
    field.set_text("Hi there");
    EXPECT_GT(field.text_width(), 40);
    ktRenderScene scene(22, 25);
    const uint32_t quads = field.draw(scene, 20, 1, 100, 100);
    // "Hi there" has eight characters, and the space may produce no quad, so at least seven quads
    // are expected.
    EXPECT_GE(quads, 7u); // the space may be empty
    // Every quad goes into the scene cell the draw was aimed at.
    EXPECT_EQ(scene.quads_in_cell(scene.storage_cell(20, 1)), quads);
    EXPECT_EQ(field.draw(scene, 20, 1, 100, 100, 1, 1, 0, 0), quads); // one line
    frame->release_quads();
}

TEST_F(FontBuilderTest, StoredFontsDrawExactlyAsTheFreshlyBuiltOnes)
{
    ScreenGuard screen(1280, 720);
    struct Drawn {
        uint32_t count = 0;
        int32_t width = 0;
        std::vector<std::vector<uint8_t>> quads; // each from its page on
    };
    // A text field of 70 "x" (64 are kept) drawn from the set "fonts" as the
    // builder leaves it: freshly built, or read from the stored file by a
    // new sprite manager.
    auto draw = [&](bool fresh) {
        if(fresh) std::filesystem::remove(paths().sets + "fonts");
        Drawn out;
        TestFrame frame;
        ktSpriteManager m(paths());
        ktFontSystem fonts(m);
        fonts.set_buffer(m.create_buffer("fonts", 1024, 1024));
        build(fonts, {20, 36});
        ktTextField field(&fonts);
        field.set_font("sans", 20);
        field.set_text(std::string(70, 'x'));
        out.width = field.text_width();
        {
            ktRenderScene scene(22, 25);
            // The negative x places part of the text off to the left.
            out.count = field.draw(scene, 20, 1, -330, 0);
            ktDrawList list;
            scene.collect(list, 0);
            for(const ktQuad* q = list.head; q; q = q->next)
            {
                // Each quad's bytes are compared from sprite_page to the end of ktQuad. Fields
                // before sprite_page, such as the next link used to walk the list, are left out.
                const auto* from = reinterpret_cast<const uint8_t*>(&q->sprite_page);
                out.quads.emplace_back(from, reinterpret_cast<const uint8_t*>(q + 1));
            }
        }
        frame->release_quads();
        return out;
    };
    const Drawn fresh = draw(true);
    const Drawn stored = draw(false);
    // Only 64 of the 70 characters are kept, so the fresh draw yields 64 quads. The stored draw
    // must match it in quad count, text width and every quad's bytes.
    EXPECT_EQ(fresh.count, 64u);
    EXPECT_EQ(fresh.width, stored.width);
    EXPECT_EQ(stored.count, fresh.count);
    ASSERT_EQ(stored.quads.size(), fresh.quads.size());
    for(size_t i = 0; i < fresh.quads.size(); ++i) EXPECT_EQ(stored.quads[i], fresh.quads[i]) << "quad " << i;
}
