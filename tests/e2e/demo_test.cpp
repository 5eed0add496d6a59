// The bundled demo end to end: the real executable on the shipped content
// (scripts, demo level, shaders), headless, with the keyboard replayed from
// a script of timed key changes (MW_TEST_INPUT), which also fixes every
// frame at 1/60 s so that a run repeats exactly.
#include "engine_fixture.h"
#include "render_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A folder with the shipped content; with `sources` false the scripts come
// from the bytecode cache alone.
void ship_demo(const EngineFolder& folder, bool sources)
{
    folder.copy_engine_content("content/shaders");
    folder.copy_engine_content("content/levels2");
    folder.copy_engine_content("content/scripts");
    folder.copy_engine_content("content/sprites");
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

size_t count(const std::string& log, const std::string& line)
{
    size_t n = 0;
    for(size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

// Fixture runs draw into a tiny window: the pictures are not what they test,
// and a small window keeps long routes quick.
EngineResult play_fixture(const EngineFolder& folder, const std::string& route)
{
    return play(folder, route, {"MW_TEST_WINDOW_SIZE=64x40"});
}

// The last line of a run, "demo: shutdown after ...".
struct Shutdown {
    int frames = 0, steps = 0, x = 0, y = 0, filth_left = -1, tile_x = 0, tile_y = 0;
};

bool read_shutdown(const std::string& log, Shutdown& s)
{
    const size_t at = log.find("demo: shutdown after ");
    if(at == std::string::npos) return false;
    return std::sscanf(log.c_str() + at,
                       "demo: shutdown after %d frames, %d steps, player at (%d, %d), filth left %d, tile (%d, %d)",
                       &s.frames, &s.steps, &s.x, &s.y, &s.filth_left, &s.tile_x, &s.tile_y) == 7;
}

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
    ASSERT_EQ(std::sscanf(log.c_str() + end,
                          "demo: shutdown after %d frames, %d steps, player at (%d, %d), filth left %d", &frames,
                          &steps, &x, &y, &remaining),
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
    const EngineResult r =
        play(folder, "20 down right\n50 up right\n52 down x\n54 up x\n60 down r\n62 up r\n90 quit\n");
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

// A level with every tile shape, filth, leaves, spikes, a filth block and
// both props, drawn with the shipped sprite sets: the first frame.
TEST(Demo, EveryTileShapeDrawsAsTheReference)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level("##########################\n"
                                       "#........................#\n"
                                       "#..3.4.5.6.7.8.A.B.D.E...#\n"
                                       "#...........llll.........#\n"
                                       "#..G.H.(#)..rR.fF........#\n"
                                       "#......lll...............#\n"
                                       "#.........ddd............#\n"
                                       "#..P.p.b./###\\..X^^^.....#\n"
                                       "##########################\n"));
    folder.copy_engine_content("content/sprites");
    const std::string capture = folder.path() + "/first.png";
    const EngineResult r = play(folder, "1 quit\n", {"MW_TEST_WINDOW_SIZE=640x400", "MW_TEST_CAPTURE=" + capture});
    EXPECT_FALSE(has(r.log, "ERROR")) << r.log;
    TestImage image;
    ASSERT_TRUE(load_png(capture, image));
    const std::string kept = ::testing::TempDir() + "tiles_every_shape.png";
    ASSERT_TRUE(save_png(kept, image));
    expect_matches_reference(kept, "tiles_every_shape.png", 8);
}

// Two dusty floor tiles; cleaning both finishes the level, and the run goes
// on to the replay's quit.
TEST(Demo, CleaningTheLastFilthFinishesTheLevel)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level(EngineFolder::kTwoDustySides));
    const EngineResult r = play_fixture(folder, std::string(EngineFolder::kCleanBothSides) + "80 quit\n");
    const std::string& log = r.log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    EXPECT_TRUE(has(log, "demo: level demo.mwlevel loaded: 14 x 6 tiles, 2 filthy sides, 0 filth blocks\n")) << log;
    EXPECT_TRUE(has(log, "demo: cleaned 1, filth left 1\n")) << log;
    EXPECT_TRUE(has(log, "demo: cleaned 1, filth left 0\n")) << log;
    // Finished in the step of the second clean: 50 steps of 1/60 s.
    EXPECT_TRUE(has(log, "demo: level complete in 0.833333 s\n")) << log;
    EXPECT_EQ(count(log, "demo: level complete"), 1u) << log;
    Shutdown end;
    ASSERT_TRUE(read_shutdown(log, end)) << log;
    EXPECT_EQ(end.frames, 80);
    EXPECT_EQ(end.filth_left, 0);
}

// The finished level's message: "Level complete" and the time, in white
// text centred below the middle of the screen.
TEST(Demo, FinishedLevelShowsItsMessage)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level(EngineFolder::kTwoDustySides));
    folder.copy_engine_content("content/sprites");
    const std::string capture = folder.path() + "/done.png";
    const EngineResult r = play(folder, std::string(EngineFolder::kCleanBothSides) + "80 quit\n",
                                {"MW_TEST_WINDOW_SIZE=640x400", "MW_TEST_CAPTURE=" + capture});
    ASSERT_TRUE(has(r.log, "demo: level complete in 0.833333 s\n")) << r.log;
    EXPECT_FALSE(has(r.log, "Font meta data invalid")) << r.log;
    TestImage image;
    ASSERT_TRUE(load_png(capture, image));
    ::testing::Test::RecordProperty("capture", capture);
    // The time line lies below the "done" sprite: count its white pixels.
    int white = 0;
    for(int y = 236; y < 262; ++y)
        for(int x = 200; x < 440; ++x)
        {
            const uint8_t* p = image.at(x, y);
            if(p[0] > 220 && p[1] > 220 && p[2] > 220) ++white;
        }
    EXPECT_GT(white, 40);
    const std::string kept = ::testing::TempDir() + "demo_finished.png";
    save_png(kept, image);
}

// Walking onto floor spikes sends the player back to the start.
TEST(Demo, SpikesSendThePlayerBackToTheStart)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level("##############\n"
                                       "#............#\n"
                                       "#............#\n"
                                       "#............#\n"
                                       "#.P...^^.....#\n"
                                       "##############\n"));
    const EngineResult r = play_fixture(folder, "20 down right\n40 up right\n70 quit\n");
    const std::string& log = r.log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    // Spikes are no filth: nothing to clean, so nothing to finish.
    EXPECT_TRUE(has(log, "loaded: 14 x 6 tiles, 0 filthy sides, 0 filth blocks\n")) << log;
    EXPECT_FALSE(has(log, "demo: level complete")) << log;
    // Hurt on the first spike tile (x 288 ... 336, feet on the floor at
    // y 240), then back at the start: P is tile (2, 4), feet at (120, 240).
    EXPECT_EQ(count(log, "demo: ouch at "), 1u) << log;
    int hurt_x = 0, hurt_y = 0, back_x = 0, back_y = 0;
    const size_t at = log.find("demo: ouch at ");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + at, "demo: ouch at (%d, %d), back to the start at (%d, %d)", &hurt_x, &hurt_y,
                          &back_x, &back_y),
              4)
        << log;
    EXPECT_GE(hurt_x + 18, 288);
    EXPECT_LT(hurt_x, 336);
    EXPECT_EQ(hurt_y, 240);
    EXPECT_EQ(back_x, 120);
    EXPECT_NEAR(back_y, 240, 2);
    Shutdown end;
    ASSERT_TRUE(read_shutdown(log, end)) << log;
    EXPECT_EQ(end.tile_x, 2);
    EXPECT_EQ(end.tile_y, 4);
    EXPECT_EQ(end.y, 240);
}

// A column of two filth blocks breaks under one clean and lets the player by.
TEST(Demo, FilthBlocksBreakWhenCleaned)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level("##############\n"
                                       "#............#\n"
                                       "#............#\n"
                                       "#.....X......#\n"
                                       "#.P...X......#\n"
                                       "##############\n"));
    const EngineResult r = play_fixture(folder, "20 down right\n40 up right\n44 down x\n46 up x\n"
                                                "60 down right\n80 up right\n100 quit\n");
    const std::string& log = r.log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    EXPECT_TRUE(has(log, "loaded: 14 x 6 tiles, 0 filthy sides, 2 filth blocks\n")) << log;
    EXPECT_TRUE(has(log, "demo: cleaned 2, filth left 0\n")) << log;
    EXPECT_EQ(count(log, "demo: level complete in "), 1u) << log;
    // Stopped by the blocks (tile 6) before, past them after.
    Shutdown end;
    ASSERT_TRUE(read_shutdown(log, end)) << log;
    EXPECT_GT(end.tile_x, 6);
    EXPECT_EQ(end.y, 240);
    EXPECT_EQ(end.filth_left, 0);
}

// A ledge five tiles up: a plain jump falls short, jumping off the wall
// beside the start gets there.
TEST(Demo, WallJumpReachesALedgeAPlainJumpCannot)
{
    const std::string map = "##########\n"
                            "#........#\n"
                            "#........#\n"
                            "#........#\n"
                            "#........#\n"
                            "#####....#\n"
                            "#####....#\n"
                            "#####....#\n"
                            "#####....#\n"
                            "#####.P..#\n"
                            "##########\n";
    const std::string plain = "20 down left\n20 down space\n60 up space\n80 up left\n100 quit\n";
    // Up against the right wall, then off it to the left.
    const std::string wall = "20 down right\n20 down space\n36 up space\n36 up right\n36 down left\n37 down space\n"
                             "60 up space\n80 up left\n100 quit\n";
    Shutdown end[2];
    for(int i = 0; i < 2; ++i)
    {
        EngineFolder folder;
        ASSERT_TRUE(folder.ship_demo_level(map));
        const EngineResult r = play_fixture(folder, i == 0 ? plain : wall);
        EXPECT_FALSE(has(r.log, "ERROR")) << r.log;
        EXPECT_TRUE(has(r.log, "demo: player landed at (312, 480)")) << r.log;
        ASSERT_TRUE(read_shutdown(r.log, end[i])) << r.log;
    }
    // The plain jump ends back on the floor (y 480) right of the ledge.
    EXPECT_EQ(end[0].y, 480);
    EXPECT_GE(end[0].tile_x, 5);
    // The wall jump ends on the ledge's top (y 240).
    EXPECT_EQ(end[1].y, 240);
    EXPECT_LE(end[1].tile_x, 4);
}

// A floor 640 tiles long (40 segments, more than the 32-segment stream
// window). At the start a filth block stands in the way: cleaning breaks it
// (and shields the dust behind it). Then a walk far enough right that the
// start streams out, back left until it streams in again and on to the left
// wall, and a last clean takes both dusty sides. The block stays broken (the
// way back to the wall is free), the floor is there again, the counts agree
// and the level finishes.
TEST(Demo, StreamingOutAndBackKeepsTheWorld)
{
    std::string map = std::string(640, '#') + "\n";
    for(int i = 0; i < 8; ++i) map += "#" + std::string(638, '.') + "#\n";
    map += "#.PXd.d" + std::string(632, '.') + "#\n";
    map += std::string(640, '#') + "\n" + std::string(640, '#') + "\n";
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level(map));
    const EngineResult r = play_fixture(folder, "10 down x\n12 up x\n"
                                                "20 down right\n1600 up right\n"
                                                "1600 down left\n3300 up left\n"
                                                "3310 down right\n3326 up right\n3330 down x\n3332 up x\n"
                                                "3340 quit\n");
    const std::string& log = r.log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    EXPECT_FALSE(has(log, "demo: ouch")) << log;
    EXPECT_TRUE(has(log, "loaded: 640 x 12 tiles, 2 filthy sides, 1 filth blocks\n")) << log;
    const size_t out = log.find("demo: the start streamed out with the player at tile ");
    const size_t in = log.find("demo: the start streamed in again with the player at tile ");
    ASSERT_NE(out, std::string::npos) << log;
    ASSERT_NE(in, std::string::npos) << log;
    EXPECT_LT(out, in);
    // Out once the camera's window has left segment 0 (tile 256 on), well
    // past the first stream window.
    int out_tile = 0, in_tile = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + out, "demo: the start streamed out with the player at tile %d", &out_tile), 1);
    ASSERT_EQ(std::sscanf(log.c_str() + in, "demo: the start streamed in again with the player at tile %d", &in_tile),
              1);
    EXPECT_GT(out_tile, 200);
    EXPECT_GT(in_tile, 200);
    // The block before the trip, the two dusty sides after it.
    const size_t first = log.find("demo: cleaned 1, filth left 2\n");
    const size_t second = log.find("demo: cleaned 2, filth left 0\n");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, out);
    EXPECT_GT(second, in);
    EXPECT_EQ(count(log, "demo: level complete in "), 1u) << log;
    // Standing on the floor (row 10, feet at y 480) in tile 4: from the left
    // wall, not from a block at tile 3 that came back.
    Shutdown end;
    ASSERT_TRUE(read_shutdown(log, end)) << log;
    EXPECT_EQ(end.frames, 3340);
    EXPECT_EQ(end.y, 480);
    EXPECT_EQ(end.tile_y, 9);
    EXPECT_EQ(end.tile_x, 4);
    EXPECT_EQ(end.filth_left, 0);
}

// The shipped level can be finished: a recorded route
// (tests/e2e/routes/demo_full.route, made by make_route.py from
// demo_full.plan) runs and jumps through all 640 columns, cleans every
// filthy side, breaks all six filth blocks and never touches the spikes.
TEST(Demo, ShippedLevelCanBeFinished)
{
    EngineFolder folder;
    ship_demo(folder, true);
    folder.copy_engine_content("tests/e2e/routes");
    const std::string route = folder.path() + "/tests/e2e/routes/demo_full.route";
    ASSERT_TRUE(folder.exists("tests/e2e/routes/demo_full.route"));
    // 5479 frames: a longer limit than the short runs, the window small.
    const EngineResult r = folder.run({}, {"MW_TEST_INPUT=" + route, "MW_TEST_WINDOW_SIZE=64x40"}, 240);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string& log = r.log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    EXPECT_TRUE(has(log, "demo: level demo.mwlevel loaded: 640 x 20 tiles, 244 filthy sides, 6 filth blocks\n")) << log;
    EXPECT_FALSE(has(log, "demo: ouch")) << log;
    EXPECT_FALSE(has(log, "demo: restart")) << log;
    // Finished once, in step 5371 of 1/60 s.
    EXPECT_TRUE(has(log, "demo: level complete in 89.5167 s\n")) << log;
    EXPECT_EQ(count(log, "demo: level complete in "), 1u) << log;
    EXPECT_TRUE(has(log, "demo: cleaned 1, filth left 0\n")) << log;
    // Standing on the dusty top at the right wall (row 11, feet at y 576).
    Shutdown end;
    ASSERT_TRUE(read_shutdown(log, end)) << log;
    EXPECT_EQ(end.frames, 5479);
    EXPECT_EQ(end.steps, 5479);
    EXPECT_EQ(end.filth_left, 0);
    EXPECT_EQ(end.y, 576);
    EXPECT_EQ(end.tile_x, 637);
    EXPECT_EQ(end.tile_y, 11);
}

// The full-level route recorded as a replay and watched from the file in a
// second run: the replay alone (no route beyond the key that starts it)
// finishes the level at the same step, with the same filth counts and at
// the same position. Determinism is checked, not assumed: the first run's
// lines are the reference.
TEST(Demo, RecordedRunPlaysBackFromItsFile)
{
    EngineFolder folder;
    ship_demo(folder, true);
    folder.copy_engine_content("tests/e2e/routes");
    const std::string route = folder.path() + "/tests/e2e/routes/demo_full.route";
    const EngineResult first = folder.run({}, {"MW_TEST_INPUT=" + route, "MW_TEST_WINDOW_SIZE=64x40"}, 240);
    ASSERT_FALSE(first.timed_out);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_TRUE(has(first.log, "demo: replay saved\n")) << first.log;
    auto line_of = [](const std::string& log, const std::string& start) {
        const size_t at = log.find(start);
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    const std::string complete = line_of(first.log, "demo: level complete in ");
    const std::string finished = line_of(first.log, "demo: finished at (");
    ASSERT_EQ(complete, "demo: level complete in 89.5167 s") << first.log;
    ASSERT_NE(finished, "") << first.log;
    EXPECT_TRUE(has(finished, "filth left 0, blocks left 0")) << finished;

    // Second run: press P, then only wait.
    folder.write("watch.txt", "5 down p\n7 up p\n5500 quit\n");
    const EngineResult second =
        folder.run({}, {"MW_TEST_INPUT=" + folder.path() + "/watch.txt", "MW_TEST_WINDOW_SIZE=64x40"}, 240);
    ASSERT_FALSE(second.timed_out);
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    const std::string& log = second.log;
    EXPECT_TRUE(has(log, "demo: watching the replay of demo.mwlevel, 1 player\n")) << log;
    EXPECT_EQ(line_of(log, "demo: level complete in "), complete) << log;
    EXPECT_EQ(line_of(log, "demo: finished at ("), finished) << log;
    EXPECT_EQ(count(log, "demo: level complete in "), 1u) << log;
    EXPECT_FALSE(has(log, "demo: ouch")) << log;
    EXPECT_FALSE(has(log, "demo: replay saved")) << log;
}

// The settings and the statistics are kept in the user folder: a second
// start in the same folder counts one more run, knows the best time of the
// first and plays at the volume chosen there.
TEST(Demo, SettingsAndStatisticsSurviveTheNextStart)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level(EngineFolder::kTwoDustySides));
    const EngineResult first =
        play_fixture(folder, std::string("5 down v\n7 up v\n") + EngineFolder::kCleanBothSides + "80 quit\n");
    EXPECT_FALSE(has(first.log, "ERROR")) << first.log;
    EXPECT_TRUE(has(first.log, "demo: settings volume 1, jump key 32\n")) << first.log;
    EXPECT_TRUE(has(first.log, "demo: run 1, best time 0 s\n")) << first.log;
    EXPECT_TRUE(has(first.log, "demo: volume 0.75\n")) << first.log;
    EXPECT_TRUE(has(first.log, "demo: new best time 0.833333 s\n")) << first.log;

    const EngineResult second = play_fixture(folder, "10 quit\n");
    EXPECT_FALSE(has(second.log, "ERROR")) << second.log;
    EXPECT_TRUE(has(second.log, "demo: settings volume 0.75, jump key 32\n")) << second.log;
    EXPECT_TRUE(has(second.log, "demo: run 2, best time 0.833333 s\n")) << second.log;
    // A finished level leaves nothing to resume.
    EXPECT_FALSE(has(second.log, "demo: resumed")) << second.log;
}

// Passing the flag takes a checkpoint; a restart then goes back to it: the
// player where the checkpoint was taken, the dust cleaned before it still
// gone and the dust cleaned after it back, to be cleaned again.
TEST(Demo, RestartGoesBackToTheCheckpoint)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level("##############\n"
                                       "#............#\n"
                                       "#............#\n"
                                       "#............#\n"
                                       "#.P.C.dd.....#\n"
                                       "##############\n"));
    const EngineResult r =
        play_fixture(folder, "20 down right\n32 up right\n34 down x\n36 up x\n"
                             "40 down right\n50 up right\n60 down x\n62 up x\n"
                             "80 down r\n82 up r\n90 down right\n96 up right\n100 down x\n102 up x\n130 quit\n");
    const std::string& log = r.log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    EXPECT_TRUE(has(log, "demo: level demo.mwlevel loaded: 14 x 6 tiles, 2 filthy sides, 0 filth blocks\n")) << log;
    const size_t taken = log.find("demo: checkpoint at (");
    ASSERT_NE(taken, std::string::npos) << log;
    int cx = 0, cy = 0, left = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + taken, "demo: checkpoint at (%d, %d), filth left %d", &cx, &cy, &left), 3);
    EXPECT_EQ(left, 1);
    EXPECT_LT(log.find("demo: cleaned 1, filth left 1\n"), taken) << log;
    const std::string back =
        "demo: back to the checkpoint at (" + std::to_string(cx) + ", " + std::to_string(cy) + "), filth left 1\n";
    const size_t restored = log.find(back);
    ASSERT_NE(restored, std::string::npos) << log;
    // Finished before the restart and again after it: the last dust came back.
    EXPECT_EQ(count(log, "demo: cleaned 1, filth left 0\n"), 2u) << log;
    EXPECT_EQ(count(log, "demo: level complete in "), 2u) << log;
    EXPECT_GT(log.rfind("demo: cleaned 1, filth left 0\n"), restored) << log;
    Shutdown end;
    ASSERT_TRUE(read_shutdown(log, end)) << log;
    EXPECT_EQ(end.filth_left, 0);
}

// A death past the flag goes back to the checkpoint, as a restart does: the
// player where the checkpoint was taken and the dust cleaned after it back.
TEST(Demo, DeathPastTheFlagGoesBackToTheCheckpoint)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level("##############\n"
                                       "#............#\n"
                                       "#............#\n"
                                       "#............#\n"
                                       "#.P.C.d..^^.d#\n"
                                       "##############\n"));
    const EngineResult r = play_fixture(folder, "20 down right\n40 down x\n42 up x\n70 up right\n120 quit\n");
    const std::string& log = r.log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    const size_t taken = log.find("demo: checkpoint at (");
    ASSERT_NE(taken, std::string::npos) << log;
    int cx = 0, cy = 0, left = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + taken, "demo: checkpoint at (%d, %d), filth left %d", &cx, &cy, &left), 3);
    const size_t cleaned = log.find("demo: cleaned 1, filth left " + std::to_string(left - 1) + "\n");
    ASSERT_NE(cleaned, std::string::npos) << log;
    EXPECT_GT(cleaned, taken) << log;
    // Hurt on the spikes, then back at the flag with the dust there again.
    EXPECT_EQ(count(log, "demo: ouch at "), 1u) << log;
    EXPECT_FALSE(has(log, "back to the start")) << log;
    const size_t hurt = log.find("demo: ouch at (");
    ASSERT_NE(hurt, std::string::npos) << log;
    int hurt_x = 0, hurt_y = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + hurt, "demo: ouch at (%d, %d), back to the checkpoint", &hurt_x, &hurt_y), 2)
        << log;
    EXPECT_GE(hurt_x + 18, 9 * 48);
    EXPECT_GT(hurt, cleaned);
    const std::string back = "demo: back to the checkpoint at (" + std::to_string(cx) + ", " + std::to_string(cy) +
                             "), filth left " + std::to_string(left) + "\n";
    const size_t restored = log.find(back);
    ASSERT_NE(restored, std::string::npos) << log;
    EXPECT_GT(restored, hurt);
    Shutdown end;
    ASSERT_TRUE(read_shutdown(log, end)) << log;
    EXPECT_EQ(end.filth_left, left);
    EXPECT_LT(end.x, 9 * 48);
}

// Quitting mid-run saves the game; the next start resumes it: the player
// where they quit, the cleaned dust still clean, the rest left to finish.
TEST(Demo, QuittingSavesAndTheNextStartResumes)
{
    EngineFolder folder;
    ASSERT_TRUE(folder.ship_demo_level(EngineFolder::kTwoDustySides));
    const EngineResult first = play_fixture(folder, "20 down right\n32 up right\n34 down x\n36 up x\n70 quit\n");
    EXPECT_FALSE(has(first.log, "ERROR")) << first.log;
    Shutdown quit;
    ASSERT_TRUE(read_shutdown(first.log, quit)) << first.log;
    EXPECT_EQ(quit.filth_left, 1);
    const std::string where = "(" + std::to_string(quit.x) + ", " + std::to_string(quit.y) + "), filth left 1\n";
    EXPECT_TRUE(has(first.log, "demo: saved the game at " + where)) << first.log;

    const EngineResult second = play_fixture(folder, "20 quit\n");
    EXPECT_FALSE(has(second.log, "ERROR")) << second.log;
    EXPECT_TRUE(has(second.log, "demo: resumed the saved game at " + where)) << second.log;
    Shutdown still;
    ASSERT_TRUE(read_shutdown(second.log, still)) << second.log;
    EXPECT_EQ(still.x, quit.x);
    EXPECT_EQ(still.y, quit.y);
    EXPECT_EQ(still.filth_left, 1);

    // The third start goes on from the second quit and finishes the level.
    const EngineResult third = play_fixture(folder, "5 down right\n11 up right\n15 down x\n17 up x\n40 quit\n");
    EXPECT_TRUE(has(third.log, "demo: resumed the saved game at " + where)) << third.log;
    EXPECT_TRUE(has(third.log, "demo: cleaned 1, filth left 0\n")) << third.log;
    EXPECT_EQ(count(third.log, "demo: level complete in "), 1u) << third.log;

    // Quitting the finished level leaves nothing to resume: the fourth start
    // has the level as shipped, and the first run's moves end as they did.
    const EngineResult fourth = play_fixture(folder, "20 down right\n32 up right\n34 down x\n36 up x\n70 quit\n");
    EXPECT_FALSE(has(fourth.log, "ERROR")) << fourth.log;
    EXPECT_FALSE(has(fourth.log, "demo: resumed the saved game")) << fourth.log;
    Shutdown again;
    ASSERT_TRUE(read_shutdown(fourth.log, again)) << fourth.log;
    EXPECT_EQ(again.x, quit.x);
    EXPECT_EQ(again.y, quit.y);
    EXPECT_EQ(again.filth_left, 1);
}
