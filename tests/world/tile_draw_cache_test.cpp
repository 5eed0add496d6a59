// Replayed segment quads against drawing cell by cell: the same quads in
// the same order, in steady state and after every kind of change.

#include "tile_draw_fixture.h"

#include "../render/render_test_support.h"
#include "sprites/sprite_buffer.h"
#include "world/filth.h"
#include "world/render_draw_sink.h"
#include "world/scene_segment.h"
#include "world/segment_store.h"

#include <cstring>
#include <functional>

using namespace tile_draw_test;

namespace {

// Hands everything to a frame sink without exposing it, so nothing is
// replayed from a cache.
class CellByCellSink : public ktWorldDrawSink {
public:
    // Holds the frame sink by reference, so that sink must outlive this wrapper; every call is
    // forwarded unchanged and in order.
    explicit CellByCellSink(ktRenderDrawSink& to) : to_(to) {}
    void rectangle(uint32_t layer, uint32_t sub, float x1, float y1, float x2, float y2, uint32_t colour) override
    {
        to_.rectangle(layer, sub, x1, y1, x2, y2, colour);
    }
    void polygon(uint32_t layer, uint32_t sub, const ktDrawPicture& pic, const float fp[8], const float wp[8]) override
    {
        to_.polygon(layer, sub, pic, fp, wp);
    }
    void band(uint32_t layer, uint32_t sub, const ktDrawPicture& pic, const float rect[4], const float wp[8]) override
    {
        to_.band(layer, sub, pic, rect, wp);
    }
    void frame(uint32_t layer, uint32_t sub, const ktDrawPicture& pic, const ktAffine& map) override
    {
        to_.frame(layer, sub, pic, map);
    }
    void sprite(uint32_t layer, uint32_t sub, const ktDrawPicture& pic, const ktSpriteTransform& t, uint32_t colour,
                ktDrawBuffer buffer) override
    {
        to_.sprite(layer, sub, pic, t, colour, buffer);
    }

private:
    ktRenderDrawSink& to_;
};

// One frame's result: the count the frame sink reports as queued, and copies of the collected
// quads in list order.
struct Drawn {
    uint32_t queued = 0;
    std::vector<ktQuad> quads;
};

bool same_quad(const ktQuad& a, const ktQuad& b)
{
    // Compares field by field and bitwise for the float arrays, leaving out the next link; because
    // the check is bitwise, 0.0 and -0.0 count as different.
    return a.sprite_page == b.sprite_page && a.key == b.key &&
           std::memcmp(a.position, b.position, sizeof a.position) == 0 && std::memcmp(a.uv, b.uv, sizeof a.uv) == 0 &&
           std::memcmp(a.colour, b.colour, sizeof a.colour) == 0;
}

class TileCacheTest : public TileDrawTest {
protected:
    void SetUp() override
    {
        TileDrawTest::SetUp();
        std::vector<uint8_t> pixels(kPageBytes, 0xFF);
        ktSpriteSet* set = manager_->find_set("tiles_test");
        for(uint8_t i = 0; i < 4; ++i)
        {
            ktSpritePage page;
            page.column = i;
            page.data = deflate_page(pixels.data());
            set->pages.push_back(page);
        }
        buffer = manager_->create_buffer("tiles", 1024, 1024);
        scene->set_sprite_buffer("tiles");
        // Every shape over more than the view, filth and spikes on the
        // collision layer, a second layer of plain ground.
        for(int y = -17; y <= 17; ++y)
            for(int x = -27; x <= 27; ++x)
            {
                // Skips cells where 7x + 13y is a multiple of 5 to leave holes; negative nonzero
                // remainders are not skipped.
                if((x * 7 + y * 13) % 5 == 0) continue;
                // abs keeps the shape index in 0 ... kTileShapeCount - 1 for negative coordinates.
                const int16_t shape = int16_t(std::abs(x * 5 + y * 3) % int(kTileShapeCount));
                scene->set_tile(x, y, 19, true, shape, 1, 1, uint8_t(x & 1));
                // (x + y) % 3 is nonzero, negative remainders included, for two cells in three,
                // and those cells get a plain tile on layer 17.
                if((x + y) % 3) scene->set_tile(x, y, 17, true, 0, 1, 1, 0);
            }
        for(int y = -17; y <= 17; ++y)
            for(int x = -27; x <= 27; ++x)
                kt_set_tile_filth(*scene, x, y, false, true, uint8_t(1 + (x & 3)), 2, 3, uint8_t(9 + (y & 1)));
        // Off the segment grid, so that the view cuts segments.
        look_at(100.0f, -70.0f);
        // The render scene is handed camera 0 after every look_at so that it draws the same view.
        scene->render_scene()->set_camera(scene->get_camera(0));
    }

    Drawn draw(bool cached)
    {
        Drawn d;
        // A fresh frame sink is made for each draw; the cached draw uses it directly, otherwise
        // the wrapper hides it.
        ktRenderDrawSink frame_sink(*scene->render_scene(), buffer, nullptr);
        CellByCellSink plain(frame_sink);
        ktWorldDrawSink& to = cached ? static_cast<ktWorldDrawSink&>(frame_sink) : plain;
        const ktWorldDrawContext ctx{*scene, manager_.get(), to, 1920.0f, 1080.0f};
        // Draws layers 0 ... 20.
        kt_draw_tiles(ctx, 0, 20, false);
        d.queued = frame_sink.queued();
        ktDrawList list;
        scene->render_scene()->collect(list, 0);
        // Quads are copied by value because release_quads and clear_frame below let go of them;
        // clearing also keeps one draw's quads out of the next.
        for(ktQuad* q = list.head; q; q = q->next) d.quads.push_back(*q);
        frame->release_quads();
        scene->render_scene()->clear_frame();
        return d;
    }

    // Draws cell by cell, then twice from the cache (built, then replayed),
    // and expects the same quads each time. Returns the frame.
    Drawn expect_same(const char* what)
    {
        const Drawn plain = draw(false);
        // Pass 0 builds the cache and pass 1 replays it.
        for(int pass = 0; pass < 2; ++pass)
        {
            const Drawn cached = draw(true);
            EXPECT_EQ(cached.queued, plain.queued) << what << " pass " << pass;
            EXPECT_EQ(cached.quads.size(), plain.quads.size()) << what << " pass " << pass;
            size_t differing = 0;
            // Only the common prefix is compared, so a size mismatch, already reported above,
            // cannot read past either vector.
            for(size_t i = 0; i < std::min(cached.quads.size(), plain.quads.size()); ++i)
                if(!same_quad(cached.quads[i], plain.quads[i])) ++differing;
            EXPECT_EQ(differing, 0u) << what << " pass " << pass;
        }
        // The cell-by-cell frame is returned as the reference for later comparisons.
        return plain;
    }

    static bool same_frame(const Drawn& a, const Drawn& b)
    {
        if(a.quads.size() != b.quads.size()) return false;
        for(size_t i = 0; i < a.quads.size(); ++i)
            if(!same_quad(a.quads[i], b.quads[i])) return false;
        return true;
    }

    TestFrame frame;
    ktSpriteBuffer* buffer = nullptr;
};

} // namespace

TEST_F(TileCacheTest, ReplayedFramesMatchDrawingCellByCell)
{
    const Drawn first = expect_same("steady");
    // Requiring over 3000 queued draws keeps the match from passing on a nearly empty frame.
    ASSERT_GT(first.queued, 3000u);
    // Moving the view re-culls the same cached segments.
    for(const auto& at : {std::pair{-333.0f, 250.0f}, std::pair{1000.0f, 24.0f}, std::pair{0.0f, 0.0f}})
    {
        look_at(at.first, at.second);
        scene->render_scene()->set_camera(scene->get_camera(0));
        expect_same("moved");
    }
}

TEST_F(TileCacheTest, EveryChangeIsDrawnAfterwards)
{
    Drawn last = expect_same("start");
    struct Change {
        const char* what;
        std::function<void()> apply;
        // Every change except the reload must alter the frame; the reload must leave it identical.
        bool changes_drawing = true;
    };
    ktSegmentStore& store = *scene->segment_store();
    ktImmutableSceneSegment* snapshot = nullptr;
    const Change changes[] = {
        {"tile removed (neighbours gain edges)", [&] { scene->set_tile(1, 2, 19, false, 0, 0, 0, 0); }},
        {"tile set in a hole", [&] { scene->set_tile(0, 0, 19, true, 3, 1, 1, 0); }},
        {"tile on another layer", [&] { scene->set_tile(-4, 2, 17, true, 5, 1, 1, 1); }},
        {"filth cleaned", [&] { kt_set_tile_filth(*scene, 2, 4, true, true, 0, 0, 0, 0); }},
        {"filth spread", [&] { kt_set_tile_filth(*scene, -3, -1, false, true, 5, 6, 7, 8); }},
        {"segment data taken back",
         [&] {
             ktSceneSegment* seg = store.find(0, 0);
             snapshot = seg->shared_data();
             // The extra reference keeps the old data alive through the edit below so that it can
             // be put back.
             snapshot->add_ref();
             scene->set_tile(3, 4, 19, false, 0, 0, 0, 0);
         }},
        {"segment data restored", [&] { store.find(0, 0)->replace_data(snapshot); }},
        {"segments reloaded",
         [&] {
             // Writes every segment back, empties the store and reloads segments -3 ... 2 by -2
             // ... 1, which covers every segment holding the filled tiles; drawing from the
             // reloaded data must look the same.
             store.write_back_all();
             store.clear();
             for(int sy = -2; sy <= 1; ++sy)
                 for(int sx = -3; sx <= 2; ++sx) store.load_segment(sx, sy);
         },
         false},
        {"filth binding changed", [&] { scene->set_filth_index("missing_set", 2); }},
        {"tile set binding changed", [&] { scene->set_tileset_index("missing_set", 1); }},
        {"tile set bound again", [&] { scene->set_tileset_index("tiles_test", 1); }},
        {"sprites replaced",
         [&] {
             // The bound ids now name no sprite until bound again.
             ktSpriteSet* set = manager_->find_set("tiles_test");
             // The pages are copied out and set back around empty_set so the set keeps its pixel
             // pages while its sprites are replaced.
             const auto pages = set->pages;
             manager_->empty_set(*set);
             set->pages = pages;
             // tile1 again gets two palettes, which makes 60 frames.
             manager_->add_sprite(*set, tile_sprite("tile1", 2));
             manager_->add_sprite(*set, filth_sprite("filth"));
             manager_->add_sprite(*set, filth_sprite("spikes"));
         }},
        {"sprites bound again", [&] { scene->set_tileset_index("tiles_test", 1); }},
    };
    for(const Change& c : changes)
    {
        c.apply();
        const Drawn now = expect_same(c.what);
        // Each frame is compared with the one drawn just before it.
        EXPECT_NE(same_frame(now, last), c.changes_drawing) << c.what;
        last = now;
    }
}
