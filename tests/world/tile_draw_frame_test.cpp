// World drawing into a real render scene: pictures cut along sprite
// pieces, and a full screen of tiles queued without a heap allocation.

#include "tile_draw_fixture.h"

#include "../render/render_test_support.h"
#include "app/frame_profiler.h"
#include "sprites/sprite_buffer.h"
#include "world/filth.h"
#include "world/render_draw_sink.h"
#include "script/script_api.h"
#include "support/script_harness.h"

#include <cmath>

using namespace tile_draw_test;

namespace {

// Area of a quad's texture corners (shoelace).
float uv_area(const ktQuad& q)
{
    // Sums the shoelace cross products of the four texture corners in order and halves the
    // absolute total, so winding direction does not matter; a full 48 x 48 body gives a sum of
    // 4608 and an area of 2304, the first expected case below.
    float a = 0.0f;
    for(int i = 0; i < 4; ++i)
    {
        const ktVec4& p = q.uv[i];
        const ktVec4& n = q.uv[(i + 1) % 4];
        a += p.x * n.y - n.x * p.y;
    }
    return std::fabs(a) / 2;
}

// Gives each page every pixel set to 0xFF, compressed with deflate_page, and its own column index,
// so pieces in the split test can name pages 0 to 3.
std::vector<ktSpritePage> pages(uint32_t count)
{
    std::vector<uint8_t> pixels(kPageBytes, 0xFF);
    std::vector<ktSpritePage> list(count);
    for(uint32_t i = 0; i < count; ++i)
    {
        list[i].column = uint8_t(i);
        list[i].data = deflate_page(pixels.data());
    }
    return list;
}

class TileFrameTest : public TileDrawTest {
protected:
    void SetUp() override
    {
        TileDrawTest::SetUp();
        ktSpriteSet* set = manager_->find_set("tiles_test");
        // Swaps in four filled pages; the split sprite's pieces reference pages 0 to 3 through
        // their page field.
        set->pages = pages(4);
        // The scene picks this 1024 x 1024 buffer up by the same name on the next line.
        buffer = manager_->create_buffer("tiles", 1024, 1024);
        scene->set_sprite_buffer("tiles");
    }
    // Draws layers first to last into the real render scene through a fresh ktRenderDrawSink sized
    // to the current world screen, and returns how many quads that sink queued.
    uint32_t draw_frame(uint32_t first, uint32_t last)
    {
        ktRenderDrawSink frame_sink(*scene->render_scene(), buffer, nullptr);
        float w, h;
        kt_world_screen_size(w, h);
        const ktWorldDrawContext ctx{*scene, manager_.get(), frame_sink, w, h};
        kt_draw_tiles(ctx, first, last, false);
        return frame_sink.queued();
    }
    // Walks the linked list collected from the render scene and copies each quad out, so the
    // values stay readable after the quads are released and the frame is cleared.
    std::vector<ktQuad> queued_quads()
    {
        ktDrawList list;
        scene->render_scene()->collect(list, 0);
        std::vector<ktQuad> out;
        for(ktQuad* q = list.head; q; q = q->next) out.push_back(*q);
        return out;
    }

    // Between draws the tests call its release_quads and then clear the render scene's frame, so
    // each draw starts from an empty scene.
    TestFrame frame;
    ktSpriteBuffer* buffer = nullptr;
};

} // namespace

TEST_F(TileFrameTest, BodiesAreCutAlongThePiecesOfTheirFrame)
{
    // Frame 0-14 of a second tile sprite split into four pieces at 40.
    ktSpriteSet* set = manager_->find_set("tiles_test");
    // Only the first 15 frames, the body pictures, get pieces.
    auto split = tile_sprite("tile2");
    for(int k = 0; k < 15; ++k)
    {
        // Each frame's four pieces follow any pieces already in the list, so first_piece is the
        // list's size before they are pushed.
        split->frames[size_t(k)].first_piece = uint32_t(split->pieces.size());
        split->frames[size_t(k)].piece_count = 4;
        for(int j = 0; j < 4; ++j)
        {
            // Bit 0 of j picks the column span and bit 1 the row span; for j = 3 the piece covers
            // 40..96 in both directions, a 56 x 56 piece placed at (40, 40).
            const int l = (j & 1) ? 40 : 0, r = (j & 1) ? 96 : 40, t = (j & 2) ? 40 : 0, b = (j & 2) ? 96 : 40;
            ktSpritePiece p;
            p.page = uint16_t(j);
            // Every piece reads its page from the origin, so only the offsets place it within the
            // 96 x 96 picture.
            p.left = 0, p.top = 0, p.right = uint8_t(r - l), p.bottom = uint8_t(b - t);
            p.x_offset = int16_t(l), p.y_offset = int16_t(t);
            split->pieces.push_back(p);
        }
    }
    manager_->add_sprite(*set, std::move(split));
    scene->set_tileset_index("tiles_test", 1);

    // The expected value is the summed texture area of every queued quad. Shape 0 is the whole 48
    // x 48 block at 2304, and the others are a half, three quarters or a quarter of it.
    const struct {
        uint8_t shape;
        float area;
    } cases[] = {{0, 2304.0f}, {17, 1152.0f}, {1, 1728.0f}, {18, 1152.0f}, {16, 576.0f}};
    for(const auto& c : cases)
        for(const auto& at : {std::pair{2, 4}, std::pair{3, 5}})
        {
            scene->set_tile_edges(at.first, at.second, 19, true, c.shape, 1, 2, 0, 0, 0, 0, 0, false);
            draw_frame(19, 19);
            float area = 0.0f;
            // If cutting along the pieces dropped or doubled any part, this sum would differ from
            // the shape's area.
            for(const ktQuad& q : queued_quads()) area += uv_area(q);
            EXPECT_NEAR(area, c.area, 0.01f) << int(c.shape) << " at " << at.first;
            frame->release_quads();
            scene->render_scene()->clear_frame();
            // Removes the tile so the next case draws only its own body.
            scene->set_tile_edges(at.first, at.second, 19, false, 0, 0, 0, 0, 0, 0, 0, 0, false);
        }
}

TEST_F(TileFrameTest, AFullScreenOfTilesAllocatesNothing)
{
    // Every shape, edges recomputed, filth on the collision layer and a
    // second decorated layer, over more than the whole 1920 x 1080 view.
    for(int y = -16; y <= 16; ++y)
        for(int x = -26; x <= 26; ++x)
        {
            // Leaves holes wherever x + 3y is a multiple of 7 (for example x = -3, y = 1), so
            // tiles have exposed sides; a negative remainder that is not zero still counts as no
            // hole.
            if((x + 3 * y) % 7 == 0) continue;
            // The absolute value keeps the index non-negative before the modulo cycles it through
            // every shape number.
            const int16_t shape = int16_t(std::abs(x * 5 + y * 3) % int(kTileShapeCount));
            scene->set_tile(x, y, 19, true, shape, 1, 1, uint8_t(x & 1));
            scene->set_tile(x, y, 17, true, 0, 1, 1, 0);
        }
    for(int y = -16; y <= 16; ++y)
        for(int x = -26; x <= 26; ++x) kt_set_tile_filth(*scene, x, y, false, true, 1, 2, 3, uint8_t(9 + (x & 1)));

    // The first draw is only a warm-up. The measured second draw must queue the same count and
    // make no heap allocation.
    const uint32_t warm = draw_frame(0, 20);
    // More than 4000 quads shows that a whole screen of tiles was actually drawn.
    ASSERT_GT(warm, 4000u);
    frame->release_quads();
    scene->render_scene()->clear_frame();
    buffer->frame_update();

    // The counter is read around the second draw alone.
    const uint64_t before = ktFrameProfiler::allocations();
    const uint32_t again = draw_frame(0, 20);
    const uint64_t after = ktFrameProfiler::allocations();
    EXPECT_EQ(again, warm);
    EXPECT_EQ(after - before, 0u);
    // The counter does count.
    auto probe = std::make_unique<int>(1);
    EXPECT_GT(ktFrameProfiler::allocations(), after);
}

namespace {

// Registers the interfaces, value types, render, world and world-draw APIs on the harness's
// engine, in that order.
void register_world_drawing(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_render_api(engine);
    register_world_api(engine);
    register_world_draw_api(engine);
}

} // namespace

TEST_F(TileFrameTest, ScriptsDrawThroughTheRegisteredMethods)
{
    ScriptHarness harness(register_world_drawing);
    ASSERT_TRUE(harness.build(R"(
kt_scene@ s;
void run() {
    @s = kt_scene(21, 20, "tile_draw_script", null);
    s.update();
    s.set_sprite_buffer("tiles");
    s.set_sprite_buffer_props("props");
    s.set_tileset_index("tiles_test", 1);
    s.set_filth_index("tiles_test", 1);
    s.set_prop_set_index("tiles_test", 0);
    s.set_prop_group_index("rocks", 0);
    s.set_star_sprite("tiles_test", "star");
    s.set_tile(0, 0, 19, true, 0, 1, 1, 0);
    s.draw_tiles(0, 20, true);
    s.draw_props(0.5);
    s.draw_backdrop_props();
    s.draw_stars(0, 1);
    test_expect(s.get_prop_timer() == 0.5, "prop timer advanced");
}
)"));
    // The run must return a result, and no harness message may contain ERROR.
    ASSERT_NE(harness.call("void run()"), nullptr);
    for(const std::string& m : harness.messages()) EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
    // The exact declarations are checked too, so the argument types are fixed as well as the
    // method names.
    const char* decls[] = {"void draw_tiles(uint, uint, bool)", "void draw_props(float)", "void draw_backdrop_props()",
                           "void draw_stars(uint, uint)"};
    asITypeInfo* type = harness.engine()->GetTypeInfoByName("kt_scene");
    for(const char* d : decls) EXPECT_NE(type->GetMethodByDecl(d), nullptr) << d;
}
