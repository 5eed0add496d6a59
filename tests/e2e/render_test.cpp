// The renderer end to end: scripts draw known scenes into small offscreen
// windows; the presented frame is read back and compared with committed
// reference pictures and with what the scene must show.
//
// World coordinates: the default camera puts the world origin in the middle
// of the render area at one pixel per unit, y growing downward, so in a
// 160 x 90 window world (x, y) is pixel (80 + x, 45 + y).
#include "engine_fixture.h"
#include "render_image.h"

#include <gtest/gtest.h>

#include <set>

namespace {

struct Picture {
    EngineResult result;
    TestImage image;
    std::string path;
};

// Runs a module whose initialise() runs `setup` (after switching to windowed
// mode) and whose draw() runs `draw`; the game quits after `frames` frames.
// The last presented frame is returned.
Picture draw_picture(const std::string& setup, const std::string& draw, const std::string& window = "160x90",
                     int frames = 2, const std::string& extra = "", bool shaders = true)
{
    EngineFolder folder;
    if(shaders) folder.copy_engine_content("content/shaders");
    folder.write_script(extra +
                        "\n"
                        "kt_render_scene@ scene;\n"
                        "uint frame = 0;\n"
                        "void initialise() { set_fullscreen(false); " +
                        setup +
                        " }\n"
                        "void main() { frame++; if(frame == " +
                        std::to_string(frames) +
                        ") exit_game(); }\n"
                        "void draw() { " +
                        draw +
                        " }\n"
                        "void shutdown() {}\n"
                        "void thread_work(uint i) {}\n"
                        "class entity : entity_base { void on_load() {} }\n");
    Picture p;
    p.path = folder.path() + "/capture.png";
    // MESA_DEBUG makes Mesa report every GL error on standard error.
    p.result = folder.run(
        {}, {"MW_TEST_WINDOW_SIZE=" + window, "MW_TEST_CAPTURE=" + p.path, "MW_TEST_SCRIPT_HOOKS=1", "MESA_DEBUG=1"});
    EXPECT_FALSE(p.result.timed_out);
    EXPECT_EQ(p.result.exit_code, 0) << p.result.out << p.result.err;
    EXPECT_EQ(p.result.err.find("Mesa: User error"), std::string::npos) << p.result.err;
    EXPECT_TRUE(load_png(p.path, p.image)) << p.result.log;
    return p;
}

// Copies the picture out of the (soon removed) fixture folder for the
// reference comparison.
void expect_reference(const Picture& p, const std::string& name, int tolerance = 6)
{
    const std::string kept = ::testing::TempDir() + name;
    ASSERT_TRUE(save_png(kept, p.image));
    expect_matches_reference(kept, name, tolerance);
}

constexpr const char* kThreeLayers = "@scene = kt_render_scene(4, 1); add_scene_to_renderer(scene);";

// Queued nearest layer first: the layer decides the order, not the queue.
constexpr const char* kThreeRectangles = "scene.draw_rectangle(2, 0, -20, -20, 20, 20, 0, 0xFF0000FF);"
                                         "scene.draw_rectangle(1, 0, -50, -30, 10, 30, 0, 0x8000FF00);"
                                         "scene.draw_rectangle(0, 0, -70, -40, 0, 10, 0, 0xFFFF0000);";

// Pixel of a world point in a 160 x 90 window.
int px(int x) { return 80 + x; }
int py(int y) { return 45 + y; }

} // namespace

TEST(RenderPicture, OpaqueAndTranslucentRectanglesInLayerOrder)
{
    const Picture p = draw_picture(kThreeLayers, kThreeRectangles);
    ASSERT_EQ(p.image.width, 160);
    ASSERT_EQ(p.image.height, 90);
    EXPECT_TRUE(region_is(p.image, px(-68), py(-38), px(-52), py(-32), 0xFF0000)) << "red alone";
    EXPECT_TRUE(region_is(p.image, px(-48), py(-28), px(-22), py(8), 0x808000)) << "green half over red";
    EXPECT_TRUE(region_is(p.image, px(-48), py(12), px(-22), py(28), 0x008000)) << "green half over black";
    EXPECT_TRUE(region_is(p.image, px(-18), py(-18), px(18), py(18), 0x0000FF)) << "blue on top";
    EXPECT_TRUE(region_is(p.image, px(30), py(-40), px(75), py(40), 0x000000)) << "background";
    expect_reference(p, "render_layers.png");
}

TEST(RenderPicture, SwappedLayerOrderPutsTheFirstLayerOnTop)
{
    const Picture p = draw_picture(std::string(kThreeLayers) + "scene.swap_layer_order(0, 2);", kThreeRectangles);
    ASSERT_EQ(p.image.width, 160);
    EXPECT_TRUE(region_is(p.image, px(-15), py(-15), px(-3), py(8), 0xFF0000)) << "red now on top of blue";
    EXPECT_TRUE(region_is(p.image, px(2), py(12), px(8), py(18), 0x008080)) << "green half over blue";
    EXPECT_TRUE(region_is(p.image, px(12), py(-18), px(18), py(18), 0x0000FF)) << "blue at the bottom";
    expect_reference(p, "render_layers_swapped.png");
}

TEST(RenderPicture, FogTintsTheCellsTexturedQuads)
{
    // Layer 1 carries half-strength red fog. Dithered gradients are fogged;
    // flat-colour quads take no fog (their program gets no fog colour).
    const Picture p = draw_picture("@scene = kt_render_scene(2, 1); add_scene_to_renderer(scene);"
                                   "test_set_cell_fog(scene, 1, 0, 0x80FF0000);",
                                   "scene.draw_gradient_dithered(0, 0, -80, -45, 0, 20, 0xFF0000FF, 0xFF0000FF,"
                                   "  0xFF0000FF, 0xFF0000FF);"
                                   "scene.draw_gradient_dithered(1, 0, 0, -45, 80, 20, 0xFF0000FF, 0xFF0000FF,"
                                   "  0xFF0000FF, 0xFF0000FF);"
                                   "scene.draw_rectangle(1, 0, 0, 25, 80, 45, 0, 0xFF0000FF);");
    ASSERT_EQ(p.image.width, 160);
    EXPECT_TRUE(region_is(p.image, px(-78), py(-43), px(-2), py(18), 0x0000FF, 2)) << "no fog";
    EXPECT_TRUE(region_is(p.image, px(2), py(-43), px(78), py(18), 0x800080, 2)) << "half red fog";
    EXPECT_TRUE(region_is(p.image, px(2), py(27), px(78), py(43), 0x0000FF, 2)) << "flat colour";
    expect_reference(p, "render_fog.png", 3);
}

TEST(RenderPicture, DitheredGradientBreaksUpBands)
{
    // Top half dithered, bottom half plain, both black to white left to right.
    const Picture p = draw_picture(kThreeLayers, "scene.draw_gradient_dithered(0, 0, -80, -45, 80, 0, 0xFF000000,"
                                                 "  0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000);"
                                                 "scene.draw_gradient(0, 0, -80, 0, 80, 45, 0xFF000000,"
                                                 "  0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000);");
    ASSERT_EQ(p.image.width, 160);
    int dithered_columns = 0;
    int previous = -1;
    for(int x = 0; x < 160; ++x)
    {
        std::set<int> top, bottom;
        int sum = 0;
        for(int y = 0; y < 45; ++y)
        {
            top.insert(p.image.at(x, y)[0]);
            sum += p.image.at(x, y)[0];
        }
        for(int y = 46; y < 90; ++y) bottom.insert(p.image.at(x, y)[0]);
        EXPECT_EQ(bottom.size(), 1u) << "plain gradient column " << x;
        if(top.size() > 1) ++dithered_columns;
        // Brightness still grows from left to right.
        EXPECT_GE(sum / 45 + 1, previous) << x;
        previous = sum / 45;
        EXPECT_NEAR(sum / 45.0, *bottom.begin(), 1.5) << x;
    }
    EXPECT_GT(dithered_columns, 40);
    EXPECT_LT(p.image.at(0, 10)[0], 4);
    EXPECT_GT(p.image.at(159, 10)[0], 251);
    expect_reference(p, "render_dithered_gradient.png", 3);
}

TEST(RenderPicture, GlassPaneBlursWhatLiesUnderIt)
{
    // Black and white stripes 4 pixels wide, a red block crossing the pane's
    // right edge near its top, and a clear glass pane over the middle.
    const Picture p = draw_picture("@scene = kt_render_scene(2, 1); add_scene_to_renderer(scene);",
                                   "for(int x = -80; x < 80; x += 8)"
                                   "  scene.draw_rectangle(0, 0, x, -45, x + 4, 45, 0, 0xFFFFFFFF);"
                                   "scene.draw_rectangle(0, 0, 20, -22, 60, -8, 0, 0xFFFF0000);"
                                   "scene.draw_rectangle_glass(1, 0, -40, -25, 40, 25, 0, 0xFFFFFFFF);");
    ASSERT_EQ(p.image.width, 160);
    auto contrast = [&](int x0, int x1, int y) {
        int lo = 255, hi = 0;
        for(int x = x0; x <= x1; ++x)
        {
            lo = std::min<int>(lo, p.image.at(x, y)[0]);
            hi = std::max<int>(hi, p.image.at(x, y)[0]);
        }
        return hi - lo;
    };
    EXPECT_GT(contrast(px(-75), px(-45), py(0)), 250) << "outside: crisp stripes";
    EXPECT_LT(contrast(px(-30), px(30), py(0)), 60) << "inside: blurred";
    const int mid = p.image.at(px(0), py(0))[0];
    EXPECT_NEAR(mid, 128, 40) << "the blur averages the stripes";
    EXPECT_TRUE(region_is(p.image, px(44), py(-20), px(58), py(-10), 0xFF0000)) << "red outside the pane: crisp";
    // Inside, the red is blurred but stays where it was: near the top.
    const uint8_t* top = p.image.at(px(32), py(-15));
    const uint8_t* bottom = p.image.at(px(32), py(15));
    EXPECT_GT(int(top[0]) - int(top[1]), 60) << "reddish near the top of the pane";
    EXPECT_LT(std::abs(int(bottom[0]) - int(bottom[1])), 20) << "grey near the bottom";
    expect_reference(p, "render_glass.png");
}

TEST(RenderPicture, RotatedLine)
{
    const Picture p = draw_picture(kThreeLayers, "scene.draw_line(0, 0, -60, -30, 60, 30, 6, 0xFFFFFF00);");
    ASSERT_EQ(p.image.width, 160);
    EXPECT_TRUE(region_is(p.image, px(-1), py(-1), px(1), py(1), 0xFFFF00));
    EXPECT_TRUE(region_is(p.image, px(39), py(19), px(41), py(21), 0xFFFF00));
    EXPECT_TRUE(region_is(p.image, px(-41), py(-21), px(-39), py(-19), 0xFFFF00));
    // Perpendicular to the line, 10 pixels off, and past its ends.
    EXPECT_TRUE(region_is(p.image, px(4), py(-10), px(5), py(-8), 0x000000));
    EXPECT_TRUE(region_is(p.image, px(66), py(32), px(70), py(36), 0x000000));
    expect_reference(p, "render_rotated_line.png");
}

TEST(RenderPicture, NonSixteenByNineWindowsAreLetterboxed)
{
    // A white view with a red marker in its top-left corner.
    const std::string draw = "scene.draw_rectangle(0, 0, -200, -200, 200, 200, 0, 0xFFFFFFFF);"
                             "scene.draw_rectangle(1, 0, -80, -45, -70, -35, 0, 0xFFFF0000);";
    const Picture tall = draw_picture(kThreeLayers, draw, "160x120");
    ASSERT_EQ(tall.image.width, 160);
    ASSERT_EQ(tall.image.height, 120);
    EXPECT_TRUE(region_is(tall.image, 0, 0, 159, 14, 0x000000)) << "bar above";
    EXPECT_TRUE(region_is(tall.image, 0, 105, 159, 119, 0x000000)) << "bar below";
    EXPECT_TRUE(region_is(tall.image, 0, 15, 9, 24, 0xFF0000)) << "marker at the band's top left";
    EXPECT_TRUE(region_is(tall.image, 10, 25, 159, 104, 0xFFFFFF)) << "band";
    expect_reference(tall, "render_letterbox_tall.png");

    const Picture wide = draw_picture(kThreeLayers, draw, "200x90");
    ASSERT_EQ(wide.image.width, 200);
    EXPECT_TRUE(region_is(wide.image, 0, 0, 19, 89, 0x000000)) << "bar left";
    EXPECT_TRUE(region_is(wide.image, 180, 0, 199, 89, 0x000000)) << "bar right";
    EXPECT_TRUE(region_is(wide.image, 20, 0, 29, 9, 0xFF0000)) << "marker";
    EXPECT_TRUE(region_is(wide.image, 30, 10, 179, 89, 0xFFFFFF)) << "band";
    expect_reference(wide, "render_letterbox_wide.png");
}

TEST(RenderPicture, SceneViewportAndSlotsDepth)
{
    // Scene b (second slot) draws into the right half only and lies in front.
    const Picture p = draw_picture("@scene = kt_render_scene(1, 1); add_scene_to_renderer(scene);"
                                   "@b = kt_render_scene(1, 1); add_scene_to_renderer(b);"
                                   "b.set_viewport(0.5, 0, 0.5, 1);",
                                   "scene.draw_rectangle(0, 0, -200, -200, 200, 200, 0, 0xFF0000FF);"
                                   "b.draw_rectangle(0, 0, -200, -200, 200, 200, 0, 0xFF00FF00);",
                                   "160x90", 2, "kt_render_scene@ b;");
    ASSERT_EQ(p.image.width, 160);
    EXPECT_TRUE(region_is(p.image, 0, 0, 79, 89, 0x0000FF));
    EXPECT_TRUE(region_is(p.image, 80, 0, 159, 89, 0x00FF00));
}

TEST(RenderPicture, VsyncChangeRebuildsTheDeviceAndKeepsDrawing)
{
    const Picture p =
        draw_picture(kThreeLayers, "if(frame == 1) set_vsync(false);" + std::string(kThreeRectangles), "160x90", 3);
    ASSERT_EQ(p.image.width, 160);
    EXPECT_TRUE(region_is(p.image, px(-18), py(-18), px(18), py(18), 0x0000FF));
    EXPECT_TRUE(region_is(p.image, px(-68), py(-38), px(-52), py(-32), 0xFF0000));
}

TEST(RenderPicture, MissingProgramFileDrawsNothingAndKeepsRunning)
{
    const Picture p = draw_picture(kThreeLayers, kThreeRectangles, "160x90", 3, "", false);
    ASSERT_EQ(p.image.width, 160);
    EXPECT_TRUE(region_is(p.image, 0, 0, 159, 89, 0x000000));
}

TEST(RenderScreenshot, ThumbnailOfTheFramesMiddleStrip)
{
    // Quadrants: red top left, blue top right, green bottom left, white
    // bottom right, in a 320 x 180 window.
    EngineFolder folder;
    folder.copy_engine_content("content/shaders");
    folder.write_script("kt_render_scene@ scene;\n"
                        "uint frame = 0;\n"
                        "void initialise() { set_fullscreen(false); @scene = kt_render_scene(1, 1);"
                        "  add_scene_to_renderer(scene); }\n"
                        "void main() { frame++; if(frame == 2) save_screenshot(); if(frame == 3) exit_game(); }\n"
                        "void draw() {\n"
                        "  scene.draw_rectangle(0, 0, -160, -90, 0, 0, 0, 0xFFFF0000);\n"
                        "  scene.draw_rectangle(0, 0, 0, -90, 160, 0, 0, 0xFF0000FF);\n"
                        "  scene.draw_rectangle(0, 0, -160, 0, 0, 90, 0, 0xFF00FF00);\n"
                        "  scene.draw_rectangle(0, 0, 0, 0, 160, 90, 0, 0xFFFFFFFF);\n"
                        "}\n"
                        "void shutdown() {}\n"
                        "void thread_work(uint i) {}\n"
                        "class entity : entity_base { void on_load() {} }\n");
    const std::string thumb = folder.path() + "/thumb.png";
    const EngineResult r = folder.run({}, {"MW_TEST_WINDOW_SIZE=320x180", "MW_TEST_THUMBNAIL=" + thumb});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    TestImage t;
    ASSERT_TRUE(load_png(thumb, t)) << r.log;
    ASSERT_EQ(t.width, 382);
    ASSERT_EQ(t.height, 182);
    // The one-pixel border is transparent black.
    for(auto [x, y] : {std::pair{0, 0}, std::pair{381, 90}, std::pair{190, 181}})
        EXPECT_EQ(t.at(x, y)[3], 0) << x << "," << y;
    EXPECT_TRUE(region_is(t, 10, 10, 170, 80, 0xFF0000)) << "top left";
    EXPECT_TRUE(region_is(t, 210, 10, 370, 80, 0x0000FF)) << "top right";
    EXPECT_TRUE(region_is(t, 10, 100, 170, 170, 0x00FF00)) << "bottom left";
    EXPECT_TRUE(region_is(t, 210, 100, 370, 170, 0xFFFFFF)) << "bottom right";
    EXPECT_EQ(t.at(100, 50)[3], 255);
}

TEST(RenderWindow, NoWindowShowsTheBoxAndStops)
{
    EngineFolder folder;
    folder.write_script("void initialise() { _puts('initialise'); }\n"
                        "void main() {}\nvoid draw() {}\nvoid shutdown() {}\nvoid thread_work(uint i) {}\n"
                        "class entity : entity_base { void on_load() {} }\n");
    // The dummy video driver has no GL: no window can be made.
    const EngineResult r = folder.run({}, {"SDL_VIDEODRIVER=dummy"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("Error!: Could not set video mode\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.log.find("initialise"), std::string::npos) << r.log;
}

TEST(RenderWindow, ProgramsBuildWithoutMessages)
{
    EngineFolder folder;
    folder.copy_engine_content("content/shaders");
    // An icon beside the executable is taken without a word.
    TestImage icon;
    icon.width = icon.height = 16;
    icon.rgba.assign(16 * 16 * 4, 200);
    ASSERT_TRUE(save_png(folder.path() + "/Mopwright.png", icon));
    folder.write_script("void initialise() { set_fullscreen(false); }\n"
                        "void main() { exit_game(); }\nvoid draw() {}\nvoid shutdown() {}\n"
                        "void thread_work(uint i) {}\nclass entity : entity_base { void on_load() {} }\n");
    const EngineResult r = folder.run({}, {"MW_TEST_WINDOW_SIZE=64x36", "MESA_DEBUG=1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find("Mesa"), std::string::npos) << r.err;
    // Shader compile and link logs would land in the log; a missing icon
    // leaves no line either.
    const std::string after_start = r.log.substr(r.log.find("cwd:"));
    EXPECT_EQ(after_start.find("error"), std::string::npos) << r.log;
    EXPECT_EQ(after_start.find("Could not"), std::string::npos) << r.log;
    EXPECT_EQ(after_start.find("FRAME BUFFER"), std::string::npos) << r.log;
}
