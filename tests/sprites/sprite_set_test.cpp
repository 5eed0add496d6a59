/*
 * Checks the sprite set file format and the manager that loads it. Sets are serialized from
 * hand-made sprites and then inspected byte by byte, parsed back, or written to disk and loaded
 * through ktSpriteManager. The loaded sets check ids, lookups, unloading and the logged errors.
 * The last group feeds parse_sprite_set cut and mutated files and expects either a refusal or
 * tables whose indices stay in range.
 */
#include "sprite_fixture.h"

#include <cstring>
#include <random>

using namespace sprite_test;

namespace {

// Little-endian readers: u16 is b[at] + 256 * b[at + 1], and u32 joins two of them, low half
// first.
uint32_t u16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

} // namespace

// The header is 26 bytes: a six-byte magic, version 44 at byte 6, sprite and page counts at 8 and
// 10, three more 16-bit fields, then the byte lengths of the sprite section at 18 and the page
// section at 22.
TEST(SpriteSetFile, HeaderAndSectionLayout)
{
    auto s = make_sprite("idle", 1, 1);
    s->data = {1, 2, 3};
    const std::vector<ktSpritePage> pages{make_page(4, 5, 9)};
    const std::vector<uint8_t> bytes = serialize_sprite_set({s.get()}, pages);

    ASSERT_GE(bytes.size(), 26u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "MW_SPR");
    EXPECT_EQ(u16(bytes, 6), 44u);
    EXPECT_EQ(u16(bytes, 8), 1u);  // sprites
    EXPECT_EQ(u16(bytes, 10), 1u); // pages
    EXPECT_EQ(u16(bytes, 12), 100u);
    EXPECT_EQ(u16(bytes, 14), 1u);
    EXPECT_EQ(u16(bytes, 16), 0u);
    // name 1+4, path 1+9, data 4+3, counts 4, values 6, palettes 1, frame 27, piece 10
    const uint32_t sprite_bytes = 5 + 10 + 7 + 4 + 6 + 1 + 27 + 10;
    // sprite_bytes = 5 + 10 + 7 + 4 + 6 + 1 + 27 + 10 = 70. The page section adds 6 header bytes
    // per page before its compressed data.
    EXPECT_EQ(u32(bytes, 18), sprite_bytes);
    EXPECT_EQ(u32(bytes, 22), 6 + pages[0].data.size());
    EXPECT_EQ(bytes.size(), 26 + sprite_bytes + 6 + pages[0].data.size());

    // The sprite record begins with the counted name and path.
    EXPECT_EQ(bytes[26], 4);
    EXPECT_EQ(std::string(bytes.begin() + 27, bytes.begin() + 31), "idle");
    // The path "src/idle/" has 9 characters.
    EXPECT_EQ(bytes[31], 9);
    // The frame record: number, 16 zero bits, bounds top -10.
    const size_t frame = 26 + 5 + 10 + 7 + 4 + 6 + 1;
    EXPECT_EQ(u16(bytes, frame), 0u);
    EXPECT_EQ(u16(bytes, frame + 2), 0u);
    EXPECT_EQ(int16_t(u16(bytes, frame + 4)), -10);
    // The page record: column, row, length, zlib bytes.
    const size_t page = 26 + sprite_bytes;
    EXPECT_EQ(bytes[page], 4);
    EXPECT_EQ(bytes[page + 1], 5);
    EXPECT_EQ(u32(bytes, page + 2), pages[0].data.size());
}

// Two sprites, one with six frames over three pages and two palettes, are serialized and parsed
// back. Every field the fixture sets must survive, and writing the parsed data again must give
// identical bytes.
TEST(SpriteSetFile, RoundTripKeepsEveryField)
{
    auto a = make_sprite("run", 6, 3, 2);
    a->data = {9, 8, 7, 6};
    auto b = make_sprite("jump", 1, 3);
    std::vector<ktSpritePage> pages{make_page(0, 0, 1), make_page(1, 0, 2), make_page(0, 3, 3)};
    const auto bytes = serialize_sprite_set({a.get(), b.get()}, pages);

    ktSpriteSetData data;
    ASSERT_EQ(parse_sprite_set(bytes.data(), bytes.size(), data), ktSpriteFileStatus::ok);
    ASSERT_EQ(data.sprites.size(), 2u);
    const ktSprite& r = *data.sprites[0];
    EXPECT_EQ(r.name, "run");
    EXPECT_EQ(r.source_path, "src/run/");
    EXPECT_EQ(r.data, a->data);
    EXPECT_EQ(r.values[0], 7);
    EXPECT_EQ(r.values[2], 65535);
    EXPECT_EQ(r.palette_count, 2);
    ASSERT_EQ(r.frames.size(), 6u);
    ASSERT_EQ(r.pieces.size(), 6u);
    for(size_t k = 0; k < 6; ++k)
    {
        EXPECT_EQ(0, std::memcmp(&r.frames[k].rect, &a->frames[k].rect, sizeof r.frames[k].rect));
        EXPECT_EQ(0, std::memcmp(&r.frames[k].sheet, &a->frames[k].sheet, sizeof r.frames[k].sheet));
        EXPECT_EQ(r.frames[k].first_piece, a->frames[k].first_piece);
        EXPECT_EQ(r.frames[k].translucent, a->frames[k].translucent);
        EXPECT_EQ(r.pieces[k].page, a->pieces[k].page);
        EXPECT_EQ(r.pieces[k].x_offset, a->pieces[k].x_offset);
        EXPECT_EQ(r.pieces[k].bottom, a->pieces[k].bottom);
    }
    ASSERT_EQ(data.pages.size(), 3u);
    EXPECT_EQ(data.pages[2].row, 3);
    EXPECT_EQ(data.pages[2].data, pages[2].data);

    // Written again, the bytes are the same.
    std::vector<const ktSprite*> again;
    for(auto& s : data.sprites) again.push_back(s.get());
    EXPECT_EQ(serialize_sprite_set(again, data.pages), bytes);
}

TEST(SpriteSetFile, PagesInflateToRgbaOfTheirSize)
{
    const ktSpritePage p = make_page(0, 0, 77);
    std::vector<uint8_t> out(kPageBytes);
    ASSERT_TRUE(inflate_page(p.data, out.data()));
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[kPageBytes - 1], 255);
    // Empty input fails and leaves the output's first byte at 0, where the earlier call had
    // written 77.
    EXPECT_FALSE(inflate_page({}, out.data()));
    EXPECT_EQ(out[0], 0);
    // Data that inflates to only 100 bytes is refused, so a page shorter than kPageBytes never
    // passes.
    const std::vector<uint8_t> short_page = deflate_page(out.data(), 100);
    EXPECT_FALSE(inflate_page(short_page, out.data()));
}

// Twelve frames over three palettes give four per palette. frame(frame, palette) clamps the frame
// to 3 and returns palette * 4 + frame. frame(9, 1) gives 1 * 4 + 3 = 7, palette 5 becomes palette
// 2 for index 2 * 4 + 2 = 10, and uint32_t(-1) clamps to 3.
TEST(SpriteFrames, PaletteMajorSelection)
{
    auto s = make_sprite("s", 12, 1, 3);
    EXPECT_EQ(s->frames_per_palette(), 4u);
    EXPECT_EQ(s->frame(9, 1), &s->frames[7]);  // clamped to 3, palette 1
    EXPECT_EQ(s->frame(2, 5), &s->frames[10]); // palette 5 is palette 2
    EXPECT_EQ(s->frame(0, 0), &s->frames[0]);
    EXPECT_EQ(s->frame(uint32_t(-1), 0), &s->frames[3]);
    auto empty = make_sprite("e", 0, 1);
    EXPECT_EQ(empty->frame(0, 0), nullptr);
}

class SpriteManagerTest : public SpriteTest {};

// "tile1", "tile2" and "tiles" begin with "tile" and count as tiles; "filth" does not.
TEST_F(SpriteManagerTest, TileCountCountsNamesBeginningWithTile)
{
    write_set("tiles", sample_set({"tile1", "tile2", "tiles", "filth"}));
    ktSpriteManager m(paths());
    ktSpriteSet* set = m.load_set("tiles");
    ASSERT_TRUE(set);
    EXPECT_EQ(m.sprite_count("tiles"), 4u);
    EXPECT_EQ(m.tile_count("tiles"), 3u);
}

// The first loaded set gets id 1 and its sprites global ids 2 and 3, which m.sprite maps back to
// the same objects.
TEST_F(SpriteManagerTest, LoadingTwiceReadsOnceAndIdsCountUp)
{
    write_set("a", sample_set({"idle", "run"}));
    ktSpriteManager m(paths());
    ktSpriteSet* a = m.load_set("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, 1u);
    ASSERT_EQ(a->sprites.size(), 2u);
    EXPECT_EQ(a->sprites[0]->global_id, 2u);
    EXPECT_EQ(a->sprites[1]->global_id, 3u);
    EXPECT_EQ(m.sprite(3), a->sprites[1].get());
    EXPECT_EQ(m.find_sprite(a, "run"), a->sprites[1].get());
    EXPECT_EQ(m.find_sprite(a, "walk"), nullptr);

    // Loading a name already loaded returns the same set without reading the file again, so the
    // rewritten one-sprite file is ignored.
    write_set("a", sample_set({"other"}));
    EXPECT_EQ(m.load_set("a"), a);
    EXPECT_EQ(a->sprites.size(), 2u);
    EXPECT_EQ(m.find_set("a"), a);
}

// Unloading drops the name and the global ids, empties the set's sprites and pages, and frees the
// buffer slot its page held. The set object itself stays readable through the old pointer.
TEST_F(SpriteManagerTest, UnloadForgetsSpritesAndReloadGetsANewId)
{
    write_set("a", sample_set({"idle"}));
    ktSpriteManager m(paths());
    ktSpriteSet* a = m.load_set("a");
    ktSpriteBuffer* buffer = m.create_buffer("b", 306, 306);
    ktQuad quad;
    quad.sprite_page = 0;
    ASSERT_TRUE(buffer->resolve(quad, *a));
    const uint32_t id = a->sprites[0]->global_id;

    m.unload_set("a");
    EXPECT_EQ(m.find_set("a"), nullptr);
    EXPECT_EQ(m.sprite(id), nullptr);
    EXPECT_TRUE(a->sprites.empty());
    EXPECT_TRUE(a->pages.empty());
    EXPECT_EQ(buffer->slot(0).age, -1);

    // Loading the name again gives a new set id and sprite ids above the old ones; unloading a
    // name that was never loaded is allowed.
    ktSpriteSet* again = m.load_set("a");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, 2u);
    EXPECT_GT(again->sprites[0]->global_id, id);
    m.unload_set("never loaded");
}

// Every failure still returns a set with no sprites and logs a message. A missing file and a wrong
// magic share one message, version 43 is reported as out of date, and a file cut to 40 bytes as
// damaged.
TEST_F(SpriteManagerTest, ReadFailuresLogTheirMessages)
{
    ktSpriteManager m(paths());
    EXPECT_TRUE(m.load_set("missing")->sprites.empty());

    write_set("magic", {'M', 'W', '_', 'L', 'V', 'L', 44, 0});
    EXPECT_TRUE(m.load_set("magic")->sprites.empty());

    std::vector<uint8_t> old = sample_set({"idle"});
    old[6] = 43;
    write_set("old", old);
    EXPECT_TRUE(m.load_set("old")->sprites.empty());

    std::vector<uint8_t> cut = sample_set({"idle"});
    cut.resize(40);
    write_set("cut", cut);
    EXPECT_TRUE(m.load_set("cut")->sprites.empty());

    const std::string log = log_text();
    EXPECT_NE(log.find("Could not open sprite set missing\n"), std::string::npos);
    EXPECT_NE(log.find("Could not open sprite set magic\n"), std::string::npos);
    EXPECT_NE(log.find("Sprite set \"old\" file format out of date, rebuilding...\n"), std::string::npos);
    EXPECT_NE(log.find("Sprite set \"cut\" is damaged"), std::string::npos);
}

// A name of 32 characters or a path of 48 makes the whole set load empty, while 31 and 47 are
// accepted.
TEST_F(SpriteManagerTest, LongNamesStopTheRead)
{
    auto s = make_sprite(std::string(32, 'n'), 1, 1);
    write_set("long", serialize_sprite_set({s.get()}, {make_page(0, 0, 1)}));
    auto p = make_sprite("ok", 1, 1);
    p->source_path = std::string(48, 'p');
    write_set("path", serialize_sprite_set({p.get()}, {make_page(0, 0, 1)}));
    auto fine = make_sprite(std::string(31, 'n'), 1, 1);
    fine->source_path = std::string(47, 'p');
    write_set("fine", serialize_sprite_set({fine.get()}, {make_page(0, 0, 1)}));

    ktSpriteManager m(paths());
    EXPECT_TRUE(m.load_set("long")->sprites.empty());
    EXPECT_TRUE(m.load_set("path")->sprites.empty());
    EXPECT_EQ(m.load_set("fine")->sprites.size(), 1u);
}

// load_error_set gives set id 0 and keeps only the first of three pages. The sprite at global id 0
// belongs to it, with one frame whose piece is on page 0.
TEST_F(SpriteManagerTest, ErrorSetKeepsItsFirstPageAndTheErrorSprite)
{
    write_set("error", sample_set({"x"}, 3));
    ktSpriteManager m(paths());
    m.load_error_set();
    ktSpriteSet* error = m.find_set("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->id, 0u);
    EXPECT_EQ(error->pages.size(), 1u);
    ktSprite* sprite = m.sprite(0);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->set, error);
    ASSERT_EQ(sprite->frames.size(), 1u);
    EXPECT_EQ(sprite->pieces[0].page, 0);
    // Sets created later count from 1.
    EXPECT_EQ(m.load_set("next")->id, 1u);
}

// load_set with false gives a set to fill in memory, which write_set then writes. No "made.tmp"
// file may be left next to the result.
TEST_F(SpriteManagerTest, WrittenSetReadsBack)
{
    ktSpriteManager m(paths());
    ktSpriteSet* set = m.load_set("made", false);
    ASSERT_TRUE(m.add_sprite(*set, make_sprite("one", 2, 1)));
    set->pages.push_back(make_page(0, 0, 5));
    ASSERT_TRUE(m.write_set(*set));
    const auto bytes = read_bytes(paths().sets + "made");
    ktSpriteSetData data;
    ASSERT_EQ(parse_sprite_set(bytes.data(), bytes.size(), data), ktSpriteFileStatus::ok);
    EXPECT_EQ(data.sprites[0]->name, "one");
    EXPECT_FALSE(std::filesystem::exists(paths().sets + "made.tmp"));
}

// --- Hostile files ------------------------------------------------------------

TEST(SpriteSetHostile, EveryCutIsRefusedWithoutACrash)
{
    // Every prefix shorter than the whole file must be refused, and a refused parse leaves no
    // sprites in the output.
    const std::vector<uint8_t> whole = sample_set({"idle", "run", "jump"}, 3);
    for(size_t n = 0; n < whole.size(); ++n)
    {
        ktSpriteSetData data;
        const ktSpriteFileStatus status = parse_sprite_set(whole.data(), n, data);
        EXPECT_NE(status, ktSpriteFileStatus::ok) << "cut at " << n;
        EXPECT_TRUE(data.sprites.empty()) << n;
    }
}

// 4000 rounds from a fixed seed, so failures repeat from run to run, change 1 to 6 random bytes
// and truncate every seventh file. An accepted file must keep each frame's pieces, each piece's
// page and size in bounds, and at least one palette. Every page must also inflate.
TEST(SpriteSetHostile, SeededMutationsNeverCrashAndStayConsistent)
{
    const std::vector<uint8_t> whole = sample_set({"idle", "run", "jump"}, 3);
    std::mt19937 random(1234);
    int accepted = 0;
    for(int round = 0; round < 4000; ++round)
    {
        std::vector<uint8_t> bytes = whole;
        const int changes = 1 + int(random() % 6);
        for(int c = 0; c < changes; ++c) bytes[random() % bytes.size()] = uint8_t(random());
        if(round % 7 == 0) bytes.resize(random() % bytes.size());
        ktSpriteSetData data;
        if(parse_sprite_set(bytes.data(), bytes.size(), data) != ktSpriteFileStatus::ok) continue;
        ++accepted;
        // Whatever is accepted can be drawn without leaving its tables.
        for(const auto& s : data.sprites)
        {
            for(const ktSpriteFrame& f : s->frames) ASSERT_LE(f.first_piece + f.piece_count, s->pieces.size());
            for(const ktSpritePiece& p : s->pieces)
            {
                ASSERT_LT(p.page, data.pages.size());
                ASSERT_LE(p.right, 100);
                ASSERT_LE(p.bottom, 100);
            }
            ASSERT_GE(s->palette_count, 1);
        }
        std::vector<uint8_t> page(kPageBytes);
        for(const ktSpritePage& p : data.pages) inflate_page(p.data, page.data());
    }
    // At least one mutated file must pass, or the checks above never ran.
    EXPECT_GT(accepted, 0);
}

TEST(SpriteSetHostile, HugeCountsAreRefusedBeforeAllocating)
{
    std::vector<uint8_t> bytes = sample_set({"idle"}, 1);
    // Page count far beyond the page section.
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    ktSpriteSetData data;
    // A page count of 0xFFFF cannot fit in the remaining bytes, so the parse must report damaged
    // rather than reserve space for that many pages.
    EXPECT_EQ(parse_sprite_set(bytes.data(), bytes.size(), data), ktSpriteFileStatus::damaged);

    bytes = sample_set({"idle"}, 1);
    // Sprite section length past the end of the file.
    bytes[21] = 0x7F;
    // Byte 21 is the top byte of the sprite section length at 18, so this makes the length far
    // larger than the file.
    EXPECT_EQ(parse_sprite_set(bytes.data(), bytes.size(), data), ktSpriteFileStatus::damaged);

    bytes = sample_set({"idle"}, 1);
    // Data length of the first sprite: 4 GiB - 1.
    const size_t data_at = 26 + 1 + 4 + 1 + 9;
    for(int i = 0; i < 4; ++i) bytes[data_at + i] = 0xFF;
    std::string why;
    EXPECT_EQ(parse_sprite_set(bytes.data(), bytes.size(), data, &why), ktSpriteFileStatus::damaged);
    EXPECT_FALSE(why.empty());
}
