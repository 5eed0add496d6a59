// Scripts using kt_render_scene and the screen functions through the
// registered interface (no window: the CPU side of the frame only).
#include "app/game.h"
#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render/renderer.h"
#include "render/screen_size.h"
#include "render_test_support.h"
#include "script/script_api.h"
#include "support/script_harness.h"

#include <gtest/gtest.h>

namespace {

// Passed to every ScriptHarness below, so each script engine has the script interfaces, the value
// types and the render API registered before its script is built.
void register_render(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_render_api(engine);
}

} // namespace

TEST(RenderApiScript, ScenesDrawAndRegister)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ScriptHarness h(register_render);
    // Scene a has 4 layers and 3 sub layers. The script queues the rectangle in cell (1,2), the
    // line in (0,0), the gradient in (3,0) and the dithered gradient in (3,1). Cell (2,0) gets the
    // glass quads and the refresh, and (2,2) gets the trail markers. The second rectangle lies
    // wholly left of the 640-unit half width, so it is culled and queues nothing.
    ASSERT_TRUE(h.build(R"(
        kt_render_scene@ a;
        kt_render_scene@ b;
        void draw()
        {
            @a = kt_render_scene(4, 3);
            @b = kt_render_scene(1, 1);
            add_scene_to_renderer(a);
            add_scene_to_renderer(b);
            test_expect(a.draw_rectangle(1, 2, -10, -10, 10, 10, 45, 0xFFFF0000), 'rectangle');
            test_expect(!a.draw_rectangle(1, 2, -2000, -10, -1990, 10, 0, 0xFFFF0000), 'culled');
            test_expect(a.draw_line(0, 0, 0, 0, 100, 0, 2, 0xFF00FF00), 'line');
            test_expect(a.draw_gradient(3, 0, -5, -5, 5, 5, 1, 2, 3, 4), 'gradient');
            test_expect(a.draw_gradient_dithered(3, 1, -5, -5, 5, 5, 0xFF000000, 2, 3, 4), 'dithered');
            a.draw_rectangle_glass(2, 0, -50, -50, 50, 50, 0, 0x80FFFFFF);
            test_expect(a.update_last_quad(0, 0, 0, 0, 64, 0, 64, 36, 0, 36), 'update');
            test_expect(!a.update_last_quad(1, 0, 0, 0, 64, 0, 64, 36, 0, 36), 'update empty');
            a.update_glass_texture(2, 0);
            a.draw_sprite(0, 0, 'set', 1, 0, 0, 1, 1, 0, 0xFFFFFFFF);
            a.begin_trail(2, 2);
            a.end_trail();
            a.swap_layer_order(0, 3);
            test_expect(a.get_layer_position(0) == 3, 'position');
            a.reset_layer_order();
            test_expect(a.get_layer_position(3) == 3, 'reset order');
            a.set_script_transform(1, 0, 0, 1, 0, 0);
            a.reset_script_transform();
            b.set_viewport(0.5, 0, 0.5, 1);
            b.copy_render_settings(a);
            b.copy_render_settings(null);
        }
        void again()
        {
            reset_scenes();
            b.swap_in_scene();
        }
    )"));
    h.call("void draw()");
    ASSERT_EQ(frame->slot_count(), 2u);
    ktRenderScene* a = frame->slot(0);
    ASSERT_NE(a, nullptr);
    // 4 layers times 3 sub layers gives 12 cells.
    EXPECT_EQ(a->cell_count(), 12u);
    EXPECT_EQ(a->quads_in_cell(a->storage_cell(1, 2)), 1u);
    // The first update_last_quad moves the line, the newest quad in cell (0,0). The second returns
    // false because cell (1,0) holds nothing.
    EXPECT_EQ(a->quads_in_cell(a->storage_cell(2, 0)), 7u); // glass: 6, refresh: 1
    EXPECT_EQ(a->quads_in_cell(a->storage_cell(2, 2)), 2u); // trail markers
    EXPECT_TRUE(a->glass_used());
    EXPECT_EQ(frame->slot(1)->viewport(), (ktViewport{0.5f, 0, 0.5f, 1}));

    // Runs the CPU half of a frame: collect every registered scene, add the final copy to the main
    // target, and build vertex batches into a capturing sink.
    frame->clear_draw_list();
    frame->collect_scenes();
    frame->append_final_copy(3, kt_screen);
    CaptureSink sink;
    frame->build_batches(sink);
    // The builder's quad count is read after the quads are released, so the count survives the
    // release.
    frame->release_quads();
    // Rectangle, line, gradient, dithered gradient, the seven quads of cell (2,0), two trail
    // markers and the final copy make 14. The sprite adds nothing to this count.
    EXPECT_EQ(frame->builder().quad_count(), 1u + 1u + 1u + 1u + 7u + 2u + 1u);

    // reset_scenes empties the slot table and swap_in_scene puts b back at its old slot 1, so slot
    // 0 is left empty.
    h.call("void again()");
    EXPECT_EQ(frame->slot_count(), 2u);
    EXPECT_EQ(frame->slot(0), nullptr);
}

TEST(RenderApiScript, ScreenFunctions)
{
    // The script expects the height to follow the width at 9:16. A width of 1000 gives 562.5,
    // which reads as 562, and an emulated width of 1280 gives 720.
    ScreenGuard screen(1000, 1000);
    TestFrame frame;
    ScriptHarness h(register_render);
    ASSERT_TRUE(h.build(R"(
        void check()
        {
            test_expect(_get_screen_width() == 1000, 'width');
            test_expect(_get_screen_height() == 562, 'height');
            set_emu_screen_width(1280);
            test_expect(_get_screen_width() == 1280, 'emu width');
            test_expect(_get_screen_height() == 720, 'emu height');
            set_emu_screen_width(0);
            test_expect(_get_screen_height() == 562, 'unset');
            test_expect(get_render_triangle_count() == 2, 'triangles');
            test_expect(abs(get_render_overdraw() - 0.562) < 1e-5, 'overdraw');
            set_vsync(false);
            save_screenshot();
            set_background_colour(0x00123456);
        }
    )"));
    // One built frame: just the final copy.
    frame->clear_draw_list();
    // The script's triangle count and overdraw come from this built frame, whose only quad is the
    // final copy: 2 triangles.
    frame->collect_scenes();
    frame->append_final_copy(3, kt_screen);
    CaptureSink sink;
    frame->build_batches(sink);
    h.call("void check()");
    // Setting the emulated width to 0 in the script clears it on kt_screen.
    EXPECT_EQ(kt_screen.emu_width, 0);
}

TEST(RenderApiScript, RendererStateWithoutAWindow)
{
    ScreenGuard screen;
    // Constructing ktGame publishes kt_renderer and creates its textures, so the renderer can be
    // queried without a window.
    ktGame game; // creates the renderer, no window
    ASSERT_NE(kt_renderer, nullptr);
    ScriptHarness h(register_render);
    ASSERT_TRUE(h.build(R"(
        void check()
        {
            set_background_colour(0x00123456);
            set_vsync(false);
            save_screenshot();
            kt_render_scene s(2, 2);
            add_scene_to_renderer(s);
        }
    )"));
    // Before the script runs, the renderer holds its default background colour.
    EXPECT_EQ(kt_renderer->background_colour(), 0xFF353535u);
    h.call("void check()");
    // The script passes alpha 0x00, but the renderer reports 0xFF: the alpha of the background is
    // forced opaque.
    EXPECT_EQ(kt_renderer->background_colour(), 0xFF123456u);
    EXPECT_FALSE(kt_renderer->vsync());
    // The scene died with the script's handle and left its slot.
    EXPECT_EQ(kt_renderer->frame().slot_count(), 1u);
    EXPECT_EQ(kt_renderer->frame().slot(0), nullptr);
    // Texture ids in the order noise, half target, main target.
    EXPECT_EQ(kt_renderer->noise_texture().table_index, 1u);
    EXPECT_EQ(kt_renderer->half_target().table_index, 2u);
    EXPECT_EQ(kt_renderer->main_target().table_index, 3u);
    EXPECT_EQ(kt_renderer->main_target().width, kt_screen.render_width);
    // The half target is half the render height, and only the main target carries depth.
    EXPECT_EQ(kt_renderer->half_target().height, kt_screen.render_height / 2);
    EXPECT_TRUE(kt_renderer->main_target().has_depth);
    EXPECT_FALSE(kt_renderer->half_target().has_depth);
}
