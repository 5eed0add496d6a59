// The demo's shipped tile, filth and backdrop sets have what the world's
// drawing reads: tile sheets cut into the 30 frames with their origins,
// filth and spikes strips of 7 frames, the star and the prop sprites.

#include "sprites/sprite_set.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

std::map<std::string, const ktSprite*> load(const std::string& name, ktSpriteSetData& set)
{
    std::ifstream in(std::string(MW_SOURCE_ROOT) + "/content/sprites/" + name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(parse_sprite_set(bytes.data(), bytes.size(), set), ktSpriteFileStatus::ok) << name;
    std::map<std::string, const ktSprite*> sprites;
    for(const auto& s : set.sprites) sprites[s->name] = s.get();
    return sprites;
}

// rect: top, left, bottom, right from the origin.
bool covers(const ktSpriteFrame& f, int top, int left, int bottom, int right)
{
    return f.rect[0] <= top && f.rect[1] <= left && f.rect[2] >= bottom && f.rect[3] >= right;
}

bool within(const ktSpriteFrame& f, int top, int left, int bottom, int right)
{
    // The builder's trimmed rectangles reach 2 pixels past the picture.
    return f.rect[0] >= top - 2 && f.rect[1] >= left - 2 && f.rect[2] <= bottom + 2 && f.rect[3] <= right + 2;
}

} // namespace

TEST(ShippedTileSprites, TileSheetsHaveTheirThirtyFrames)
{
    ktSpriteSetData set;
    const auto sprites = load("tiles", set);
    for(const char* name : {"tile1", "tile21"})
    {
        ASSERT_TRUE(sprites.count(name)) << name;
        const ktSprite& s = *sprites.at(name);
        ASSERT_EQ(s.frames_per_palette(), 30u) << name;
        for(uint32_t k = 0; k < 15; ++k)
        {
            // Bodies: opaque 96 x 96 pictures from the block's top-left.
            EXPECT_TRUE(covers(s.frames[k], 0, 0, 96, 96)) << name << " body " << k;
            EXPECT_EQ(s.frames[k].translucent, 0) << name << " body " << k;
        }
        for(uint32_t k : {16u, 17u, 18u, 21u, 22u, 23u})
            EXPECT_TRUE(covers(s.frames[k], 0, 0, 0, 96) && within(s.frames[k], -48, 0, 48, 96)) << name << " " << k;
        for(uint32_t k : {26u, 27u, 28u})
            EXPECT_TRUE(covers(s.frames[k], 0, 0, 96, 0) && within(s.frames[k], 0, -48, 96, 48)) << name << " " << k;
        // Caps lie beyond their corner: left of it (15, 20), right of it
        // (19, 24), above it (25) and below it (29).
        EXPECT_TRUE(within(s.frames[15], -48, -96, 48, 0));
        EXPECT_TRUE(within(s.frames[20], -48, -96, 48, 0));
        EXPECT_TRUE(within(s.frames[19], -48, 0, 48, 96));
        EXPECT_TRUE(within(s.frames[24], -48, 0, 48, 96));
        EXPECT_TRUE(within(s.frames[25], -96, -48, 0, 48));
        EXPECT_TRUE(within(s.frames[29], 0, -48, 96, 48));
    }
}

TEST(ShippedTileSprites, FilthStripsAndBackdrop)
{
    for(const char* set_name : {"tiles", "leaves"})
    {
        ktSpriteSetData set;
        const auto sprites = load(set_name, set);
        for(const char* name : {"filth", "spikes"})
        {
            ASSERT_TRUE(sprites.count(name)) << set_name << " " << name;
            const ktSprite& s = *sprites.at(name);
            ASSERT_EQ(s.frames.size(), 7u);
            EXPECT_TRUE(within(s.frames[0], -24, -48, 24, 0));
            EXPECT_TRUE(within(s.frames[6], -24, 0, 24, 48));
            for(uint32_t k = 1; k < 6; ++k)
                EXPECT_TRUE(within(s.frames[k], -24, 0, 24, 48) && covers(s.frames[k], 0, 0, 0, 48))
                    << set_name << " " << name << " " << k;
        }
    }
    ktSpriteSetData set;
    const auto sprites = load("backdrop", set);
    ASSERT_TRUE(sprites.count("star") && sprites.count("decor_1") && sprites.count("decor_2"));
    EXPECT_EQ(sprites.at("star")->frames.size(), 3u);
    EXPECT_EQ(sprites.at("decor_1")->frames.size(), 2u);
    std::vector<uint8_t> page(kPageBytes);
    for(const ktSpritePage& p : set.pages) EXPECT_TRUE(inflate_page(p.data, page.data()));
}
