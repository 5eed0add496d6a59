// Sprites end to end: a script builds a small fixture set from PNG frames
// with the engine's sprite builder, draws it through a sprite cache at known
// places, and the presented frame is compared with a reference picture and
// with the colours each sprite must show. A second run reads the set back
// from the file the first one wrote.
//
// In a 160 x 90 window world (x, y) is pixel (80 + x, 45 + y).
#include "engine_fixture.h"
#include "render_image.h"

#include <gtest/gtest.h>

namespace {

TestImage solid(int w, int h, uint32_t rgb, uint8_t alpha = 255)
{
    TestImage image;
    image.width = w;
    image.height = h;
    image.rgba.resize(size_t(w) * size_t(h) * 4);
    for(size_t i = 0; i < image.rgba.size(); i += 4)
    {
        image.rgba[i] = uint8_t(rgb >> 16);
        image.rgba[i + 1] = uint8_t(rgb >> 8);
        image.rgba[i + 2] = uint8_t(rgb);
        image.rgba[i + 3] = alpha;
    }
    return image;
}

void write_frames(const EngineFolder& folder)
{
    const std::string dir = folder.path() + "/content_src/sprites/fixture/";
    folder.write("content_src/sprites/fixture/.keep", "");
    ASSERT_TRUE(save_png(dir + "red0001.png", solid(20, 20, 0xFF0000)));
    ASSERT_TRUE(save_png(dir + "half0001.png", solid(20, 20, 0x0000FF, 128)));
    ASSERT_TRUE(save_png(dir + "wide0001.png", solid(150, 10, 0x00FF00)));
    ASSERT_TRUE(save_png(dir + "pal_1_0001.png", solid(20, 20, 0xFFFF00)));
    ASSERT_TRUE(save_png(dir + "pal_2_0001.png", solid(20, 20, 0x00FFFF)));
}

constexpr const char* kScript = R"(
kt_render_scene@ scene;
kt_game_sprite_cache@ cache;
kt_entity_sprites es;
uint frame = 0;
void initialise()
{
    set_fullscreen(false);
    kt_sprite_builder@ b = kt_sprite_builder('fixture');
    b.set_path('fixture/');
    b.add(10, 10, 'red');
    b.add(10, 10, 'half');
    b.add(75, 5, 'wide');
    b.add(10, 10, 'pal');
    b.build();
    create_sprite_buffer('test', 512, 512, 0);
    @cache = kt_game_sprite_cache();
    es.cache(cache, 'fixture');
    es.add_sprite_set('fixture', 0);
    es.set_buffer('test');
    @scene = kt_render_scene(1, 1);
    add_scene_to_renderer(scene);
    _puts('palettes ' + es.get_palette_count('pal') + ', wide pieces drawn');
}
void main() { frame++; if(frame == 2) exit_game(); }
void draw()
{
    es.draw(scene, 0, 0, 'red', 0, 0, -40, -20, 0, 1, 1, 0xFFFFFFFF);
    es.draw(scene, 0, 0, 'half', 0, 0, 0, -20, 0, 1, 1, 0xFFFFFFFF);
    es.draw(scene, 0, 0, 'pal', 0, 1, 40, -20, 0, 1, 1, 0xFFFFFFFF);
    es.draw(scene, 0, 0, 'wide', 0, 0, 0, 20, 0, 1, 1, 0xFFFFFFFF);
    es.draw(scene, 0, 0, 'red', 0, 0, -60, 5, 0, 0.5, 0.5, 0xFFFFFFFF);
}
void shutdown() {}
void thread_work(uint i) {}
class entity : entity_base { void on_load() {} }
)";

TestImage run_fixture(const EngineFolder& folder, EngineResult& result)
{
    const std::string capture = folder.path() + "/capture.png";
    result = folder.run({}, {"MW_TEST_WINDOW_SIZE=160x90", "MW_TEST_CAPTURE=" + capture, "MESA_DEBUG=1"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.err.find("Mesa: User error"), std::string::npos) << result.err;
    TestImage image;
    EXPECT_TRUE(load_png(capture, image)) << result.log;
    return image;
}

void expect_fixture_picture(const TestImage& image)
{
    ASSERT_EQ(image.width, 160);
    ASSERT_EQ(image.height, 90);
    // Inner parts of each sprite, away from the filtered edges.
    EXPECT_TRUE(region_is(image, 33, 18, 47, 32, 0xFF0000));    // red at (-40, -20)
    EXPECT_TRUE(region_is(image, 73, 18, 87, 32, 0x000080, 8)); // half blue, premultiplied over black
    EXPECT_TRUE(region_is(image, 113, 18, 127, 32, 0x00FFFF));  // palette 1 of pal: the second
    EXPECT_TRUE(region_is(image, 8, 62, 152, 68, 0x00FF00));    // wide, across two pages
    EXPECT_TRUE(region_is(image, 18, 48, 22, 52, 0xFF0000));    // red at half size
    EXPECT_TRUE(region_is(image, 28, 56, 32, 58, 0x000000));    // nothing between
}

} // namespace

TEST(Sprites, FixtureSetDrawnAtKnownPlaces)
{
    EngineFolder folder;
    folder.copy_engine_content("content/shaders");
    write_frames(folder);
    folder.write_script(kScript);

    EngineResult first;
    const TestImage built = run_fixture(folder, first);
    EXPECT_TRUE(folder.exists("content/sprites/fixture")) << first.log;
    EXPECT_NE(first.log.find("palettes 2"), std::string::npos) << first.log;
    EXPECT_NE(first.log.find("Building virtual space\n"), std::string::npos) << first.log;
    expect_fixture_picture(built);
    const std::string kept = ::testing::TempDir() + "sprites_fixture.png";
    ASSERT_TRUE(save_png(kept, built));
    expect_matches_reference(kept, "sprites_fixture.png", 8);

    // Second run: the sources are gone, the set comes from its file.
    folder.remove("content_src/sprites/fixture/red0001.png");
    const std::string file = folder.read("content/sprites/fixture");
    EngineResult second;
    const TestImage loaded = run_fixture(folder, second);
    EXPECT_EQ(folder.read("content/sprites/fixture"), file);
    expect_fixture_picture(loaded);
    EXPECT_TRUE(compare_images(loaded, built, 0).empty());
}

TEST(Sprites, MissingBufferAndSetAreLoggedNotFatal)
{
    EngineFolder folder;
    folder.copy_engine_content("content/shaders");
    folder.write_script(R"(
kt_render_scene@ scene;
kt_game_sprite_cache@ cache;
kt_entity_sprites es;
void initialise()
{
    set_fullscreen(false);
    @cache = kt_game_sprite_cache();
    es.cache(cache, 'x');
    es.add_sprite_set('nothing', 0);
    es.set_buffer('none');
    @scene = kt_render_scene(1, 1);
    add_scene_to_renderer(scene);
}
void main() { exit_game(); }
void draw() { es.draw(scene, 0, 0, 'a', 0, 0, 0, 0, 0, 1, 1, 0xFFFFFFFF); }
void shutdown() {}
void thread_work(uint i) {}
class entity : entity_base { void on_load() {} }
)");
    const EngineResult r = folder.run({}, {"MW_TEST_WINDOW_SIZE=160x90"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.log.find("Could not open sprite set error\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Sprite set \"nothing\" not found.\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("SPRITE BUFFER \"none\" NOT FOUND"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Failed to draw aNo sprite buffer assigned to entity.\n"), std::string::npos) << r.log;
}

// Half resolution: the buffer empties at the next frame update, its texture
// shrinks, and the same texel coordinates still find each sprite's pixels.
TEST(Sprites, HalfResolutionBufferShowsTheSameSprites)
{
    EngineFolder folder;
    folder.copy_engine_content("content/shaders");
    write_frames(folder);
    std::string script = kScript;
    const std::string create = "create_sprite_buffer('test', 512, 512, 0);";
    script.replace(script.find(create), create.size(), create + " set_sprite_buffer_scale('test', 2);");
    folder.write_script(script);
    EngineResult result;
    const TestImage image = run_fixture(folder, result);
    ASSERT_EQ(image.width, 160);
    EXPECT_TRUE(region_is(image, 34, 19, 46, 31, 0xFF0000, 12));
    EXPECT_TRUE(region_is(image, 114, 19, 126, 31, 0x00FFFF, 12));
    EXPECT_TRUE(region_is(image, 10, 63, 150, 67, 0x00FF00, 12));
}
