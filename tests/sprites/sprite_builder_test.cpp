/*
 * Checks the sprite builder one step at a time, then through whole builds that read PNG frames
 * from the fixture's source folder and write set files. The step tests call trim_frame,
 * premultiply_rgba, pack_sprite_frames and cut_pages directly on hand-made data. For cut_pages
 * they reach the builder's internal sprite list through a subclass. The build tests run a builder
 * against a ktSpriteManager and then read the result back, either from the manager's loaded set or
 * from the bytes and debug images on disk.
 */
#include "sprite_fixture.h"

#include "sprites/sprite_builder.h"

using namespace sprite_test;

namespace {

// Reaches the built sprites to drive single steps.
class StepBuilder : public ktSpriteBuilder {
public:
    using ktSpriteBuilder::ktSpriteBuilder;
    // Hands out the protected list of built sprites by reference, so a test can push a prepared
    // ktBuiltSprite and run cut_pages without loading any PNG.
    std::vector<ktBuiltSprite>& sprites() { return built_; }
};

// Decodes a page's compressed data into a fresh buffer of kPageBytes; the success flag of
// inflate_page is not checked here.
std::vector<uint8_t> page_pixels(const ktSpritePage& page)
{
    std::vector<uint8_t> out(kPageBytes);
    inflate_page(page.data, out.data());
    return out;
}

// Returns the RGBA bytes of page pixel (x, y) for rows 102 pixels wide at 4 bytes per pixel; for
// (51, 1) the offset is (102 + 51) * 4 = 612. The two columns beyond 100 are the one-pixel border
// on each side that the cutting test reads.
const uint8_t* pixel(const std::vector<uint8_t>& page, int x, int y) { return &page[(size_t(y) * 102 + x) * 4]; }

} // namespace

// The 40 by 30 image has an opaque block covering x 10 to 29 and y 5 to 14. trim_frame returns
// exclusive bounds grown by 2 on every side: top 5 - 2 = 3, left 10 - 2 = 8, bottom 15 + 2 = 17,
// right 30 + 2 = 32. A transparent fill makes the image translucent, while a fully opaque image is
// not.
TEST(SpriteBuilderSteps, TrimmingGrowsVisibleBoundsByTwo)
{
    const ktImage image = frame_image(40, 30, 10, 5, 20, 10);
    const ktBuildRect r = trim_frame(image);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.bottom, 17);
    EXPECT_EQ(r.right, 32);
    EXPECT_FALSE(image_translucent(frame_image(4, 4, 0, 0, 4, 4)));
    EXPECT_TRUE(image_translucent(image));

    // With no visible pixel the bounds collapse to an empty box at the origin and still grow by 2,
    // giving -2 to 2 on both axes.
    const ktImage clear = ktImage::make(8, 8, 0);
    const ktBuildRect e = trim_frame(clear);
    EXPECT_EQ(e.top, -2);
    EXPECT_EQ(e.left, -2);
    EXPECT_EQ(e.bottom, 2);
    EXPECT_EQ(e.right, 2);
}

// Each colour channel becomes floor(channel * alpha / 255) and alpha is kept. For example, 200 *
// 128 / 255 = 100.4 gives 100, and 128 * 1 / 255 = 0.5 gives 0. Alpha 0 clears every channel. The
// all-255 case shows the divisor is 255, since a shift by 8 would turn 255 into 254.
TEST(SpriteBuilderSteps, PremultiplyFloorsByAlpha)
{
    struct Case {
        uint8_t in[4], out[4];
    } cases[] = {
        {{200, 100, 50, 128}, {100, 50, 25, 128}},
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{255, 10, 1, 0}, {0, 0, 0, 0}},
        {{255, 128, 3, 1}, {1, 0, 0, 1}},
    };
    for(const Case& c : cases)
    {
        uint8_t p[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        premultiply_rgba(p, 1);
        for(int i = 0; i < 4; ++i) EXPECT_EQ(p[i], c.out[i]);
    }
}

// Three frames trimmed to 30 rows by 40 columns each get a packed block of exactly that size.
// Every block must lie inside the sprite's overall block, whose size must be positive.
TEST(SpriteBuilderSteps, FramePackingUsesTheTrimmedSizes)
{
    ktBuiltSprite s;
    for(int i = 0; i < 3; ++i)
    {
        ktBuilderFrame f;
        f.trimmed = {0, 0, 30, 40};
        s.frames.push_back(f);
    }
    pack_sprite_frames(s);
    EXPECT_GT(s.block.bottom, 0);
    EXPECT_GT(s.block.right, 0);
    for(const ktBuilderFrame& f : s.frames)
    {
        EXPECT_EQ(f.block.width(), 40);
        EXPECT_EQ(f.block.height(), 30);
        EXPECT_LE(f.block.right, s.block.right);
        EXPECT_LE(f.block.bottom, s.block.bottom);
    }
}

class SpriteBuilderTest : public SpriteTest {};

// A 150 by 40 frame placed at sheet x 50 to 200 crosses the page border at x 100, so cut_pages
// splits it into one piece per page cell it covers.
TEST_F(SpriteBuilderTest, CuttingAtPageBordersMakesOnePiecePerCell)
{
    ktSpriteManager m(paths());
    StepBuilder b(m, "cut", false);
    ktBuiltSprite s;
    s.entry.name = "wide";
    ktBuilderFrame f;
    f.image = frame_image(150, 40, 0, 0, 150, 40);
    f.trimmed = {0, 0, 40, 150};
    f.block = {0, 0, 40, 150};
    f.sheet = {0, 50, 40, 200};
    s.frames.push_back(std::move(f));
    b.sprites().push_back(std::move(s));
    b.cut_pages();

    const auto& pieces = b.sprites()[0].frames[0].pieces;
    // Piece 0 holds sheet columns 50 to 100 on page 0, and piece 1 holds local columns 0 to 100 on
    // page 1. Adding x_offset to left gives the column inside the frame: 50 - 50 = 0 and 0 + 50 =
    // 50.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].page, 0);
    EXPECT_EQ(pieces[0].left, 50);
    EXPECT_EQ(pieces[0].right, 100);
    EXPECT_EQ(pieces[0].top, 0);
    EXPECT_EQ(pieces[0].bottom, 40);
    EXPECT_EQ(pieces[0].x_offset, -50);
    EXPECT_EQ(pieces[1].page, 1);
    EXPECT_EQ(pieces[1].left, 0);
    EXPECT_EQ(pieces[1].right, 100);
    EXPECT_EQ(pieces[1].x_offset, 50);
    // The second page sits at column 1 of the page grid because it holds the second 100-pixel cell
    // of the sheet.
    ASSERT_EQ(b.page_count(), 2u);
    EXPECT_EQ(b.pages()[1].column, 1);

    // Page 0 shows content pixel 50 at page pixel 51, and its right border
    // holds the first pixel of the next cell's content.
    const auto p0 = page_pixels(b.pages()[0]);
    // Page coordinates are shifted by the one-pixel border, so sheet column 50, row 0 lands at
    // page pixel (51, 1), while page pixel 50 is the left border and stays transparent.
    EXPECT_EQ(pixel(p0, 51, 1)[0], 200);
    EXPECT_EQ(pixel(p0, 50, 1)[3], 0);
    EXPECT_EQ(pixel(p0, 101, 1)[3], 255);
    const auto p1 = page_pixels(b.pages()[1]);
    EXPECT_EQ(pixel(p1, 0, 1)[3], 255); // border: the last pixel of cell 0
    // Page 1 pixel 100 holds sheet column 199, the last column of the frame.
    EXPECT_EQ(pixel(p1, 100, 1)[3], 255);
    EXPECT_EQ(pixel(p1, 101, 1)[3], 0); // past the frame
}

// Frames 0001 and 0002 load, but 0004 is never reached because 0003 is missing, so the sprite has
// 2 frames numbered from 0.
TEST_F(SpriteBuilderTest, FrameSequencesStopAtTheFirstGap)
{
    for(const char* n : {"idle0001.png", "idle0002.png", "idle0004.png"})
        write_frame(std::string("hero/") + n, frame_image(20, 20, 5, 5, 4, 4));
    ktSpriteManager m(paths());
    ktSpriteBuilder b(m, "hero", false);
    b.set_path("hero/");
    b.add(10, 10, "idle");
    EXPECT_TRUE(b.build());
    const ktSprite* s = m.find_sprite(m.find_set("hero"), "idle");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frames.size(), 2u);
    EXPECT_EQ(s->palette_count, 1);
    EXPECT_EQ(s->source_path, "hero/");
    EXPECT_EQ(s->frames[1].number, 1);
    // Bounds: visible 5..8 grown by 2, minus the origin.
    EXPECT_EQ(s->frames[0].rect[0], 3 - 10);
    EXPECT_EQ(s->frames[0].rect[3], 11 - 10);
}

// Files named walk_<palette>_<frame> give one palette per middle number. Frames are stored palette
// by palette, so blocks of widths 2, 3, 4 and 5 appear in that order, with rights of 4 to 7 at
// origin 0.
TEST_F(SpriteBuilderTest, NumberedPalettesArePaletteMajor)
{
    write_frame("walk_1_0001.png", frame_image(10, 10, 0, 0, 2, 2));
    write_frame("walk_1_0002.png", frame_image(10, 10, 0, 0, 3, 3));
    write_frame("walk_2_0001.png", frame_image(10, 10, 0, 0, 4, 4));
    write_frame("walk_2_0002.png", frame_image(10, 10, 0, 0, 5, 5));
    ktSpriteManager m(paths());
    ktSpriteBuilder b(m, "walkers", false);
    b.add(0, 0, "walk");
    b.build();
    const ktSprite* s = m.find_sprite(m.find_set("walkers"), "walk");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->palette_count, 2);
    ASSERT_EQ(s->frames.size(), 4u);
    EXPECT_EQ(s->frames_per_palette(), 2u);
    const int16_t rights[4] = {4, 5, 6, 7}; // visible width + 2
    for(int k = 0; k < 4; ++k) EXPECT_EQ(s->frames[k].rect[3], rights[k]) << k;
    // frame(frame, palette) picks palette * frames_per_palette + frame, here 1 * 2 + 1 = 3.
    EXPECT_EQ(s->frame(1, 1), &s->frames[3]);
}

// The 20 by 20 block is colour (200, 100, 50) at alpha 128 in a 30 by 30 image with origin (15,
// 15). One manager builds the set and a fresh one reads it back from the file.
TEST_F(SpriteBuilderTest, BuiltSetIsWrittenPremultipliedAndReadsBack)
{
    ktImage image = frame_image(30, 30, 5, 5, 20, 20, argb(128, 200, 100, 50));
    write_frame("blob0001.png", image);
    {
        ktSpriteManager m(paths());
        ktSpriteBuilder b(m, "blobs");
        b.add(15, 15, "blob");
        EXPECT_TRUE(b.build());
    }
    ktSpriteManager m(paths());
    ktSpriteSet* set = m.load_set("blobs");
    ASSERT_EQ(set->sprites.size(), 1u);
    const ktSprite& s = *set->sprites[0];
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].translucent, 1);
    ASSERT_EQ(s.pieces.size(), 1u);
    const ktSpritePiece& p = s.pieces[0];
    const auto page = page_pixels(set->pages[p.page]);
    // The first visible pixel sits 2 pixels inside the piece.
    const uint8_t* c = pixel(page, p.left + 1 + 2, p.top + 1 + 2);
    // The stored colour is premultiplied: 200, 100 and 50 at alpha 128 become 100, 50 and 25. The
    // +1 in the lookup above skips the page border.
    EXPECT_EQ(c[0], 100);
    EXPECT_EQ(c[1], 50);
    EXPECT_EQ(c[2], 25);
    EXPECT_EQ(c[3], 128);
    // Drawn from the origin the visible block starts at -10.
    EXPECT_EQ(p.left + 2 + p.x_offset, -10);
    EXPECT_EQ(p.top + 2 + p.y_offset, -10);
}

// After one build, a second build with the same single entry returns false and leaves the file's
// bytes untouched even though the PNG changed. A changed source image alone therefore does not
// trigger a rebuild here.
TEST_F(SpriteBuilderTest, CurrentFileIsLeftAlone)
{
    write_frame("dot0001.png", frame_image(8, 8, 2, 2, 2, 2));
    {
        ktSpriteManager m(paths());
        ktSpriteBuilder b(m, "dots");
        b.add(0, 0, "dot");
        EXPECT_TRUE(b.build());
    }
    const auto before = read_bytes(paths().sets + "dots");
    write_frame("dot0001.png", frame_image(8, 8, 0, 0, 8, 8));
    ktSpriteManager m(paths());
    ktSpriteBuilder b(m, "dots");
    b.add(0, 0, "dot");
    EXPECT_FALSE(b.build());
    EXPECT_EQ(read_bytes(paths().sets + "dots"), before);

    // One more entry than the file holds: rebuilt.
    ktSpriteBuilder more(m, "dots");
    more.add(0, 0, "dot");
    more.add(0, 0, "dot");
    // The rebuilt set, with "dot" added twice, holds both entries as separate sprites.
    EXPECT_TRUE(more.build());
    EXPECT_EQ(m.find_set("dots")->sprites.size(), 2u);
}

// Two fresh managers build the same inputs and must write the same bytes. One frame is wider than
// a page cell and another taller, so the cutting path runs in both builds.
TEST_F(SpriteBuilderTest, BuildsAreByteIdentical)
{
    write_frame("a0001.png", frame_image(130, 60, 3, 4, 120, 50));
    write_frame("a0002.png", frame_image(60, 60, 10, 10, 30, 30, argb(90, 1, 2, 3)));
    write_frame("b0001.png", frame_image(20, 220, 0, 0, 20, 220));
    std::vector<uint8_t> first;
    for(int run = 0; run < 2; ++run)
    {
        ktSpriteManager m(paths());
        ktSpriteBuilder b(m, "same", false);
        b.add(0, 0, "a");
        b.add(5, 5, "b");
        b.build();
        const auto bytes = read_bytes(paths().sets + "same");
        if(run == 0)
            first = bytes;
        else
            EXPECT_EQ(bytes, first);
    }
    // Guards against two empty reads comparing equal when nothing was written.
    EXPECT_FALSE(first.empty());
}

// A 250 by 250 frame covers several page cells both across and down, so a debug map is written as
// a PNG whose width is a whole number of 100-pixel cells.
TEST_F(SpriteBuilderTest, DebugPageMapOnlyForSetsSpanningRowsAndColumns)
{
    write_frame("big0001.png", frame_image(250, 250, 0, 0, 250, 250));
    write_frame("small0001.png", frame_image(20, 20, 0, 0, 20, 20));
    ktSpriteManager m(paths());
    ktSpriteBuilder big(m, "big", false);
    big.add(0, 0, "big");
    big.build();
    ktImage map;
    ASSERT_TRUE(read_png_file(paths().debug + "big.png", map));
    EXPECT_EQ(map.width % 100, 0);
    EXPECT_GE(map.width, 300);
    // The colours checked are the page outline at (299, 299), the frame outline at the corner and
    // the frame's own content inside.
    EXPECT_EQ(map.at(299, 299), argb(255, 91, 89, 255)); // page outline
    EXPECT_EQ(map.at(0, 0), argb(255, 0, 0, 0));         // frame outline
    EXPECT_EQ(map.at(50, 50), argb(255, 200, 100, 50));  // content

    // The set named "script" holds the same large frame yet writes no map, so the name alone rules
    // it out. The small set fits one cell and writes none either.
    ktSpriteBuilder script(m, "script", false);
    script.add(0, 0, "big");
    script.build();
    EXPECT_FALSE(std::filesystem::exists(paths().debug + "script.png"));

    ktSpriteBuilder small(m, "small", false);
    small.add(0, 0, "small");
    small.build();
    EXPECT_FALSE(std::filesystem::exists(paths().debug + "small.png"));
}

// A 576 by 480 tile sheet is cut into 30 fixed frames and a 336 by 48 filth strip into 7, each
// frame taking its origin from its cell rather than from trimming. add_tile(1) adds one entry
// reading from the tiles subfolder, and add_filth adds two, the second named "spikes".
TEST_F(SpriteBuilderTest, TileSheetsAndFilthStripsCutFixedFrames)
{
    ktImage sheet = ktImage::make(576, 480, argb(255, 10, 20, 30));
    write_frame("world/tiles/tile10001.png", sheet);
    ktImage strip = ktImage::make(336, 48, argb(255, 90, 80, 70));
    write_frame("world/filth/filth0001.png", strip);
    write_frame("world/filth/spikes0001.png", strip);

    ktSpriteManager m(paths());
    ktSpriteBuilder b(m, "world", false);
    b.set_path("world/");
    b.add_tile(1);
    b.add_filth();
    ASSERT_EQ(b.entries().size(), 3u);
    EXPECT_EQ(b.entries()[0].source_path, "world/tiles/");
    EXPECT_EQ(b.entries()[2].name, "spikes");
    b.build();
    const ktSpriteSet* set = m.find_set("world");
    const ktSprite* tile = set->find("tile1");
    ASSERT_TRUE(tile);
    ASSERT_EQ(tile->frames.size(), 30u);
    // Frame 15: cell (1, 0), origin (96, 48); a full opaque cell.
    EXPECT_EQ(tile->frames[15].rect[1], -2 - 96);
    EXPECT_EQ(tile->frames[15].rect[0], -2 - 48);
    // Frame 25 has frame 15's two origin coordinates swapped: left -2 - 48 and top -2 - 96.
    EXPECT_EQ(tile->frames[25].rect[1], -2 - 48);
    EXPECT_EQ(tile->frames[25].rect[0], -2 - 96);
    const ktSprite* filth = set->find("filth");
    ASSERT_TRUE(filth);
    ASSERT_EQ(filth->frames.size(), 7u);
    // Filth frame 0 is drawn from x 48 and frame 1 from origin (0, 24); both rects keep the
    // 2-pixel growth.
    EXPECT_EQ(filth->frames[0].rect[1], -2 - 48);
    EXPECT_EQ(filth->frames[1].rect[1], -2);
    EXPECT_EQ(filth->frames[1].rect[0], -2 - 24);
    // Only "tile1" counts as a tile, since "filth" and "spikes" don't begin with "tile".
    EXPECT_EQ(m.tile_count("world"), 1u);
}

// Images of widths 2 and 5 exist. A forced length of 4 pads frames 2 and 3 with the last loaded
// image but keeps their own numbers. A forced length of 1 keeps one frame, and it is the last
// loaded image (right 5 + 2 = 7), not the first.
TEST_F(SpriteBuilderTest, ForcedLengthPadsWithTheLastFrame)
{
    write_frame("f0001.png", frame_image(10, 10, 0, 0, 2, 2));
    write_frame("f0002.png", frame_image(10, 10, 0, 0, 5, 5));
    ktSpriteManager m(paths());
    ktSpriteBuilder b(m, "forced", false);
    b.add_force_length(0, 0, "f", 4);
    b.add_force_length(0, 0, "f", 1);
    b.build();
    const ktSpriteSet* set = m.find_set("forced");
    const ktSprite& four = *set->sprites[0];
    ASSERT_EQ(four.frames.size(), 4u);
    EXPECT_EQ(four.frames[3].rect[3], four.frames[1].rect[3]);
    EXPECT_EQ(four.frames[3].number, 3);
    const ktSprite& one = *set->sprites[1];
    ASSERT_EQ(one.frames.size(), 1u);
    EXPECT_EQ(one.frames[0].rect[3], 7); // the last loaded frame
}

// add_raw takes PNG bytes directly, so that sprite gets an empty source path despite set_path. An
// entry whose images don't exist still becomes a sprite, just one with no frames.
TEST_F(SpriteBuilderTest, RawPngEntriesAndMissingFrames)
{
    std::vector<uint8_t> png;
    ASSERT_TRUE(write_png_bytes(frame_image(6, 6, 1, 1, 2, 2), png));
    ktSpriteManager m(paths());
    ktSpriteBuilder b(m, "raw", false);
    b.set_path("ignored/");
    b.add_raw(1, 1, "embedded", std::string(png.begin(), png.end()));
    b.add(0, 0, "nothing_here");
    b.build();
    const ktSpriteSet* set = m.find_set("raw");
    ASSERT_EQ(set->sprites.size(), 2u);
    EXPECT_EQ(set->sprites[0]->frames.size(), 1u);
    EXPECT_EQ(set->sprites[0]->source_path, "");
    EXPECT_TRUE(set->sprites[1]->frames.empty());
}
