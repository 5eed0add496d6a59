/*
 * Tests ktSpriteBuffer, which keeps inflated sprite pages in a grid of fixed slots on one texture.
 * resolve finds or fills the slot for a quad's page and shifts its page-relative texture
 * coordinates into that slot; upload sends pending slots and frame_update starts a new frame,
 * after which slots unused so far may be replaced, least recently used first. The tests run
 * resolve, upload, frame_update in that order per frame. drop_set, clear and a new divisor free
 * slots, and halve_page averages a page down for half resolution.
 */
#include "sprite_fixture.h"

#include "render/quad.h"
#include "render/quad_pool.h"
#include "sprites/sprite_buffer.h"

#include <cstring>

using namespace sprite_test;

namespace {

// A set of `pages` pages, page k filled with red k.
ktSpriteSet make_set(uint32_t id, uint32_t pages)
{
    ktSpriteSet set;
    set.id = id;
    // make_page's first two arguments become the slot's virtual column and row, here k % 10 and k
    // / 10, and the third the red value of the pixels.
    for(uint32_t k = 0; k < pages; ++k) set.pages.push_back(make_page(uint8_t(k % 10), uint8_t(k / 10), uint8_t(k)));
    return set;
}

ktQuad page_quad(uint32_t page)
{
    ktQuad q;
    q.sprite_page = page;
    // Page-relative corners (2, 1), (12, 1), (12, 21), (2, 21), which resolve shifts into a slot.
    const float u[4] = {2, 12, 12, 2}, v[4] = {1, 1, 21, 21};
    for(int c = 0; c < 4; ++c) q.uv[c] = {u[c], v[c], 0, 0};
    return q;
}

} // namespace

TEST(SpriteBuffer, SlotGridAndTextureCoordinates)
{
    ktSpriteBuffer buffer("b", 1024, 1024);
    // A 1024-pixel side holds 10 slots of 102 pixels each.
    EXPECT_EQ(buffer.columns(), 10u);
    EXPECT_EQ(buffer.rows(), 10u);
    EXPECT_EQ(buffer.slot(23).column, 3);
    EXPECT_EQ(buffer.slot(23).row, 2);

    ktSpriteSet set = make_set(1, 24);
    // Pages 0 to 22 fill slots 0 to 22 in order, so page 23 takes slot 23, column 3 and row 2.
    for(uint32_t k = 0; k < 23; ++k)
    {
        ktQuad q = page_quad(k);
        ASSERT_TRUE(buffer.resolve(q, set));
    }
    ktQuad q = page_quad(23);
    ASSERT_TRUE(buffer.resolve(q, set));
    EXPECT_EQ(buffer.slot_of(1, 23), 23);
    // Slot origin plus half a pixel: 3 * 102 + 0.5 = 306.5 across and 2 * 102 + 0.5 = 204.5 down.
    EXPECT_FLOAT_EQ(q.uv[0].x, 2 + 306.5f);
    EXPECT_FLOAT_EQ(q.uv[0].y, 1 + 204.5f);
    EXPECT_FLOAT_EQ(q.uv[2].x, 12 + 306.5f);
    EXPECT_FLOAT_EQ(q.uv[2].y, 21 + 204.5f);
    // The slot holds the page's pixels and its place in the virtual space.
    EXPECT_EQ(buffer.slot(23).image[0], 23);
    EXPECT_EQ(buffer.slot(23).virtual_column, 3u);
    EXPECT_EQ(buffer.slot(23).virtual_row, 2u);
}

TEST(SpriteBuffer, SamePageTwiceInflatesOnce)
{
    // 204 pixels gives 2 by 2 slots; page 1 takes slot 0, the first free one.
    ktSpriteBuffer buffer("b", 204, 204);
    ktSpriteSet set = make_set(3, 2);
    ktQuad a = page_quad(1), b = page_quad(1);
    ASSERT_TRUE(buffer.resolve(a, set));
    ASSERT_TRUE(buffer.resolve(b, set));
    // The second resolve finds the page resident and does not inflate it again.
    EXPECT_EQ(buffer.inflate_count(), 1u);
    EXPECT_FLOAT_EQ(a.uv[0].x, b.uv[0].x);
    // Pending once: one upload, then nothing until a new page arrives.
    buffer.upload();
    buffer.upload();
    EXPECT_EQ(buffer.upload_count(), 1u);
    EXPECT_EQ(buffer.slot(0).age, 1);
}

TEST(SpriteBuffer, FullCacheLeavesQuadsUnresolvedUntilTheNextFrame)
{
    ktSpriteBuffer buffer("b", 1024, 1024);
    ktSpriteSet set = make_set(1, 101);
    for(uint32_t k = 0; k < 100; ++k)
    {
        ktQuad q = page_quad(k);
        ASSERT_TRUE(buffer.resolve(q, set)) << k;
    }
    ktQuad last = page_quad(100);
    // All 100 slots were used this frame, so none can be replaced yet; the quad keeps its
    // page-relative coordinates.
    EXPECT_FALSE(buffer.resolve(last, set));
    EXPECT_FLOAT_EQ(last.uv[0].x, 2.0f); // page-relative
    buffer.upload();

    // Next frame: every slot was used last frame and is now free to take.
    buffer.frame_update();
    ktQuad again = page_quad(100);
    EXPECT_TRUE(buffer.resolve(again, set));
    // Page 100 takes slot 0, so page 0, which lived there, is no longer resident.
    EXPECT_EQ(buffer.slot_of(1, 100), 0); // the least recently used slot
    EXPECT_EQ(buffer.slot_of(1, 0), -1);
}

TEST(SpriteBuffer, LeastRecentlyUsedReplacementAndReuploadOnAMiss)
{
    // 306 by 102 is three columns by one row of 102-pixel slots.
    ktSpriteBuffer buffer("b", 306, 102); // 3 slots
    ktSpriteSet set = make_set(1, 5);
    for(uint32_t k : {0u, 1u, 2u})
    {
        ktQuad q = page_quad(k);
        buffer.resolve(q, set);
    }
    buffer.upload();
    buffer.frame_update();
    // Frame 2 draws page 0 only: slots 1 and 2 grow old.
    ktQuad q0 = page_quad(0);
    buffer.resolve(q0, set);
    // lru_order lists slots least recently used first; slot 0 moves to the end once page 0 is
    // drawn again.
    EXPECT_EQ(buffer.lru_order(), (std::vector<uint32_t>{1, 2, 0}));
    buffer.upload();
    EXPECT_EQ(buffer.upload_count(), 3u); // page 0 was still resident
    buffer.frame_update();

    // Page 3 takes slot 1 (least recently used), page 4 slot 2.
    ktQuad q3 = page_quad(3), q4 = page_quad(4);
    ASSERT_TRUE(buffer.resolve(q3, set));
    ASSERT_TRUE(buffer.resolve(q4, set));
    // Slots 1 and 2 were last used a frame before slot 0, so they are replaced first and pages 1
    // and 2 are evicted.
    EXPECT_EQ(buffer.slot_of(1, 3), 1);
    EXPECT_EQ(buffer.slot_of(1, 4), 2);
    EXPECT_EQ(buffer.slot_of(1, 1), -1);
    buffer.upload();
    EXPECT_EQ(buffer.upload_count(), 5u);
    buffer.frame_update();

    // Page 1 again: a miss, inflated and uploaded anew into slot 0.
    const uint64_t inflated = buffer.inflate_count();
    ktQuad q1 = page_quad(1);
    ASSERT_TRUE(buffer.resolve(q1, set));
    // Slot 0 is now the least recently used, so page 1 lands there, is inflated again and needs a
    // new upload, making six.
    EXPECT_EQ(buffer.slot_of(1, 1), 0);
    EXPECT_EQ(buffer.inflate_count(), inflated + 1);
    EXPECT_EQ(buffer.slot(0).age, 0);
    buffer.upload();
    EXPECT_EQ(buffer.upload_count(), 6u);
}

TEST(SpriteBuffer, MissingPageDataLeavesTheQuadUnresolved)
{
    ktSpriteBuffer buffer("b", 204, 204);
    ktSpriteSet set = make_set(1, 1);
    ktQuad past = page_quad(5);
    // Page index 5 is past the set's one page, and a page with no data cannot be inflated; both
    // fail without inflating.
    EXPECT_FALSE(buffer.resolve(past, set));
    set.pages[0].data.clear();
    ktQuad empty = page_quad(0);
    EXPECT_FALSE(buffer.resolve(empty, set));
    EXPECT_EQ(buffer.inflate_count(), 0u);
}

TEST(SpriteBuffer, DropSetAndClearFreeSlots)
{
    ktSpriteBuffer buffer("b", 306, 102);
    ktSpriteSet a = make_set(1, 2), b = make_set(2, 1);
    ktQuad q;
    // Pages a:0, b:0 and a:1 take slots 0, 1 and 2.
    q = page_quad(0), buffer.resolve(q, a);
    q = page_quad(0), buffer.resolve(q, b);
    q = page_quad(1), buffer.resolve(q, a);
    // Dropping set 1 frees slots 0 and 2, marking them with age -1, and keeps set 2's slot.
    buffer.drop_set(1);
    EXPECT_EQ(buffer.slot_of(1, 0), -1);
    EXPECT_EQ(buffer.slot_of(2, 0), 1);
    EXPECT_EQ(buffer.slot(0).age, -1);
    // Freed slots are taken first even within the same frame.
    q = page_quad(1);
    EXPECT_TRUE(buffer.resolve(q, a));
    // clear frees every slot and resets the replacement order to plain slot order.
    buffer.clear();
    for(uint32_t i = 0; i < 3; ++i) EXPECT_EQ(buffer.slot(i).age, -1);
    EXPECT_EQ(buffer.lru_order(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(SpriteBuffer, HalfResolutionEmptiesTheBufferAndMovesCornersInward)
{
    ktSpriteBuffer buffer("b", 1024, 1024);
    ktSpriteSet set = make_set(1, 1);
    ktQuad q = page_quad(0);
    buffer.resolve(q, set);
    // The new divisor waits for the next frame_update, which then empties every slot and applies
    // it to the texture.
    buffer.set_divisor(2);
    EXPECT_EQ(buffer.slot(0).age, 0); // not before the frame update
    buffer.frame_update();
    EXPECT_EQ(buffer.slot(0).age, -1);
    EXPECT_EQ(buffer.texture().applied_divisor, 2u);

    ktQuad h = page_quad(0);
    ASSERT_TRUE(buffer.resolve(h, set));
    // On top of the half-pixel shift, corners move +0.66 on the left and top and -0.33 on the
    // right and bottom: corner 0 x becomes 2 + 0.5 + 0.66 = 3.16, corner 1 x becomes 12 + 0.5 -
    // 0.33 = 12.17.
    const float du[4] = {0.66f, -0.33f, -0.33f, 0.66f}, dv[4] = {0.66f, 0.66f, -0.33f, -0.33f};
    const ktQuad plain = page_quad(0);
    for(int c = 0; c < 4; ++c)
    {
        EXPECT_FLOAT_EQ(h.uv[c].x, plain.uv[c].x + 0.5f + du[c]) << c;
        EXPECT_FLOAT_EQ(h.uv[c].y, plain.uv[c].y + 0.5f + dv[c]) << c;
    }
}

// Rows resolve to the same bits as whole quads, in several slots, at full
// and half resolution, and on a repeated page.
TEST(SpriteBuffer, RowsResolveLikeWholeQuads)
{
    for(uint32_t divisor : {1u, 2u})
    {
        // One buffer resolves ktQuad, the other the stored form with separate u and v arrays.
        ktSpriteBuffer whole("w", 1024, 1024), rows("r", 1024, 1024);
        for(ktSpriteBuffer* b : {&whole, &rows})
        {
            b->set_divisor(divisor);
            b->frame_update();
        }
        ktSpriteSet set = make_set(1, 14);
        // Repeats of pages 13 and 0 take the resident path; the others inflate into a new slot.
        for(uint32_t page : {0u, 13u, 13u, 5u, 0u, 12u})
        {
            ktQuad q = page_quad(page);
            ktStoredQuad r{};
            r.sprite_page = page;
            for(int c = 0; c < 4; ++c)
            {
                r.u[c] = q.uv[c].x;
                r.v[c] = q.uv[c].y;
            }
            ASSERT_TRUE(whole.resolve(q, set));
            ASSERT_TRUE(rows.resolve(r, set));
            for(int c = 0; c < 4; ++c)
            {
                // memcmp demands identical float bits, not just equal values within a tolerance.
                EXPECT_EQ(std::memcmp(&r.u[c], &q.uv[c].x, 4), 0) << divisor << " " << page << " " << c;
                EXPECT_EQ(std::memcmp(&r.v[c], &q.uv[c].y, 4), 0) << divisor << " " << page << " " << c;
            }
        }
        EXPECT_EQ(whole.inflate_count(), rows.inflate_count());
    }
}

TEST(SpriteBuffer, HalvingAveragesTwoByTwoBlocks)
{
    // A page is 102 by 102 RGBA pixels, a row being 102 * 4 bytes; its half is 51 by 51.
    std::vector<uint8_t> page(kPageBytes, 0), half(51 * 51 * 4);
    // Block (0, 0): red 10, 20, 30, 41 -> 25 (101 >> 2).
    const uint8_t reds[4] = {10, 20, 30, 41};
    const size_t at[4] = {0, 4, 102 * 4, 102 * 4 + 4};
    for(int i = 0; i < 4; ++i) page[at[i]] = reds[i];
    // Alpha 255 only at pixel (101, 101) makes the last 2 by 2 block average 255 >> 2 = 63 at half
    // pixel (50, 50).
    page[(101 * 102 + 101) * 4 + 3] = 255;
    ktSpriteBuffer::halve_page(page.data(), half.data());
    EXPECT_EQ(half[0], 25);
    EXPECT_EQ(half[(50 * 51 + 50) * 4 + 3], 63);
}
