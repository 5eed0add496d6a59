// The bundled demo end to end: the real executable on the shipped content
// (scripts, demo level, shaders), headless, with the keyboard replayed from
// a script of timed key changes (MW_TEST_INPUT), which also fixes every
// frame at 1/60 s so that a run repeats exactly.
#include "engine_fixture.h"
#include "render_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A folder with the shipped content; with `sources` false the scripts come
// from the bytecode cache alone.
void ship_demo(const EngineFolder& folder, bool sources)
{
    folder.copy_engine_content("content/shaders");
    folder.copy_engine_content("content/levels2");
    folder.copy_engine_content("content/scripts");
    if(sources) folder.copy_engine_content("content_src/scripts");
}

EngineResult play(const EngineFolder& folder, const std::string& route, const std::vector<std::string>& extra = {})
{
    folder.write("route.txt", route);
    std::vector<std::string> env = {"MW_TEST_INPUT=" + folder.path() + "/route.txt"};
    env.insert(env.end(), extra.begin(), extra.end());
    EngineResult r = folder.run({}, env, 60);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r;
}

bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

} // namespace

TEST(Demo, PlayerLandsRunsRightAndCleans)
{
    EngineFolder folder;
    ship_demo(folder, true);
    const EngineResult r = play(folder, "# run right onto the dust and clean it\n"
                                        "40 down right\n"
                                        "75 up right\n"
                                        "80 down x\n"
                                        "84 up x\n"
                                        "130 quit\n");
    const std::string& log = r.log;
    EXPECT_TRUE(has(log, "demo: level demo.mwlevel loaded: 640 x 20 tiles, 244 filthy sides, 6 filth blocks")) << log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    EXPECT_TRUE(has(log, "demo: player landed at (312, 768)")) << log;

    // At least one filthy side cleaned, and the count on the log agrees.
    const size_t at = log.find("demo: cleaned ");
    ASSERT_NE(at, std::string::npos) << log;
    int cleaned = 0, left = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "demo: cleaned %d, filth left %d", &cleaned, &left), 2) << log;
    EXPECT_GE(cleaned, 1);
    EXPECT_EQ(cleaned + left, 250);

    // The run ends through the replay's quit after frame 130, one step per
    // frame, with the player further right, standing on the floor.
    const size_t end = log.find("demo: shutdown after ");
    ASSERT_NE(end, std::string::npos) << log;
    int frames = 0, steps = 0, x = 0, y = 0, remaining = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + end, "demo: shutdown after %d frames, %d steps, player at (%d, %d), filth left %d",
                          &frames, &steps, &x, &y, &remaining),
              5)
        << log;
    EXPECT_EQ(frames, 130);
    EXPECT_EQ(steps, 130);
    EXPECT_GT(x, 312 + 4 * 48);
    EXPECT_EQ(y, 768);
    EXPECT_EQ(remaining, left);
}

TEST(Demo, RunsRepeatExactly)
{
    const std::string route = "30 down right\n60 down space\n70 up space\n90 down x\n92 up x\n120 quit\n";
    std::string shutdown[2];
    for(std::string& line : shutdown)
    {
        EngineFolder folder;
        ship_demo(folder, true);
        const EngineResult r = play(folder, route);
        const size_t at = r.log.find("demo: shutdown after ");
        ASSERT_NE(at, std::string::npos) << r.log;
        line = r.log.substr(at, r.log.find('\n', at) - at);
    }
    EXPECT_EQ(shutdown[0], shutdown[1]);
}

TEST(Demo, RestartKeyLoadsTheLevelAgain)
{
    EngineFolder folder;
    ship_demo(folder, true);
    const EngineResult r = play(folder, "20 down right\n50 up right\n52 down x\n54 up x\n60 down r\n62 up r\n90 quit\n");
    EXPECT_TRUE(has(r.log, "demo: restart")) << r.log;
    // After the restart the level is whole again and the player back at the start.
    const size_t end = r.log.find("demo: shutdown after ");
    ASSERT_NE(end, std::string::npos) << r.log;
    EXPECT_TRUE(has(r.log.substr(end), "player at (312, 768), filth left 250")) << r.log;
}

TEST(Demo, StartsFromTheBytecodeCacheAlone)
{
    EngineFolder folder;
    ship_demo(folder, false);
    ASSERT_FALSE(folder.exists("content_src/scripts/source/main.cpp"));
    const EngineResult r = play(folder, "40 quit\n");
    EXPECT_TRUE(has(r.log, "demo: level demo.mwlevel loaded: 640 x 20 tiles")) << r.log;
    EXPECT_TRUE(has(r.log, "demo: player landed at (312, 768)")) << r.log;
}

TEST(Demo, FirstFrameMatchesTheReference)
{
    EngineFolder folder;
    ship_demo(folder, true);
    const std::string capture = folder.path() + "/first.png";
    // Quitting after frame 1 leaves the first presented frame in the capture.
    play(folder, "1 quit\n", {"MW_TEST_WINDOW_SIZE=320x200", "MW_TEST_CAPTURE=" + capture});
    TestImage image;
    ASSERT_TRUE(load_png(capture, image));
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 200);
    const std::string kept = ::testing::TempDir() + "demo_first_frame.png";
    ASSERT_TRUE(save_png(kept, image));
    expect_matches_reference(kept, "demo_first_frame.png", 8);
}
