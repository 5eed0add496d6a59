// The demo's sound end to end: the real executable with OpenAL Soft's null
// driver (and, once, with no usable driver at all) plays the demo with its
// synthesized sounds and streamed music while the input is replayed, and
// the game stays in step with a run that has no sounds.
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Each line names a frame and an input event; the route ends with a quit at frame 150.
const char* const kRoute = "20 down right\n40 down space\n52 up space\n70 down x\n72 up x\n"
                           "90 down x\n92 up x\n110 up right\n130 down x\n132 up x\n150 quit\n";

// Sound files are copied only with with_audio, so the quiet run differs only in failing to load
// its sounds; extra variables are added after the test input settings.
EngineResult play_demo(bool with_audio, const std::vector<std::string>& extra = {}, const char* route = kRoute)
{
    EngineFolder folder;
    folder.copy_engine_content("content/shaders");
    folder.copy_engine_content("content/levels2");
    folder.copy_engine_content("content/scripts");
    folder.copy_engine_content("content_src/scripts");
    if(with_audio) folder.copy_engine_content("content/audio");
    folder.write("route.txt", route);
    std::vector<std::string> env = {"MW_TEST_INPUT=" + folder.path() + "/route.txt", "MW_TEST_WINDOW_SIZE=64x40"};
    env.insert(env.end(), extra.begin(), extra.end());
    EngineResult r = folder.run({}, env, 60);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r;
}

bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// Unlike the account tests' line helper, the returned line includes the start text itself.
std::string line_from(const std::string& log, const std::string& start)
{
    const size_t at = log.find(start);
    if(at == std::string::npos) return "";
    return log.substr(at, log.find('\n', at) - at);
}

// -1 marks a count the log line did not supply; music has room for the 15 characters read by %15s
// plus the terminator.
struct Sounds {
    int steps = -1, jumps = -1, swishes = -1, chimes = -1;
    char music[16] = {};
};

bool read_sounds(const std::string& log, Sounds& s)
{
    const std::string line = line_from(log, "demo: sounds ");
    // True only when all four counts and the music state were read.
    return std::sscanf(line.c_str(), "demo: sounds %d steps, %d jumps, %d swishes, %d chimes, music %15s", &s.steps,
                       &s.jumps, &s.swishes, &s.chimes, s.music) == 5;
}

} // namespace

TEST(DemoAudio, PlaysItsSoundsAndStaysInStep)
{
    const EngineResult loud = play_demo(true);
    EXPECT_FALSE(has(loud.log, "Error loading sound")) << loud.log;
    EXPECT_FALSE(has(loud.log, "Error initialising")) << loud.log;
    EXPECT_FALSE(has(loud.log, "no output device")) << loud.log;
    Sounds s;
    ASSERT_TRUE(read_sounds(loud.log, s)) << loud.log;
    EXPECT_GT(s.steps, 0);
    // The route holds space between frames 40 and 52, which gives one jump, and three x presses,
    // which give three swishes.
    EXPECT_EQ(s.jumps, 1);
    EXPECT_EQ(s.swishes, 3);
    EXPECT_EQ(std::string(s.music), "playing");

    // Without any sound files the game runs exactly the same route.
    const EngineResult quiet = play_demo(false);
    EXPECT_TRUE(has(quiet.log, "Error loading sound: step")) << quiet.log;
    // The shutdown and cleaned lines must be equal in both runs, showing that sound playback does
    // not change the game.
    const std::string shutdown = line_from(loud.log, "demo: shutdown after ");
    ASSERT_FALSE(shutdown.empty()) << loud.log;
    EXPECT_EQ(shutdown, line_from(quiet.log, "demo: shutdown after ")) << quiet.log;
    EXPECT_EQ(line_from(loud.log, "demo: cleaned"), line_from(quiet.log, "demo: cleaned"));
}

TEST(DemoAudio, NoSoundDeviceFallsBackToTheNullOutput)
{
    // An unknown driver name leaves no usable output device.
    const EngineResult r = play_demo(true, {"ALSOFT_DRIVERS=no_such_driver"});
    size_t lines = 0;
    for(size_t at = r.log.find("no output device"); at != std::string::npos;
        at = r.log.find("no output device", at + 1))
        ++lines;
    // Exactly one "no output device" line: the missing device is reported once, not on every
    // frame.
    EXPECT_EQ(lines, 1u) << r.log;
    Sounds s;
    ASSERT_TRUE(read_sounds(r.log, s)) << r.log;
    EXPECT_EQ(s.swishes, 3);
    EXPECT_EQ(std::string(s.music), "playing");
    EXPECT_TRUE(has(r.log, "demo: shutdown after ")) << r.log;
}

TEST(DemoAudio, LostDeviceIsReplacedWhilePlaying)
{
    // The 60th frame's check finds the device gone.
    const EngineResult r = play_demo(true, {"MW_TEST_AUDIO_LOSS=60"});
    size_t lost = 0;
    for(size_t at = r.log.find("Audio device lost"); at != std::string::npos;
        at = r.log.find("Audio device lost", at + 1))
        ++lost;
    EXPECT_EQ(lost, 1u) << r.log;
    EXPECT_FALSE(has(r.log, "could not open another device")) << r.log;
    Sounds s;
    ASSERT_TRUE(read_sounds(r.log, s)) << r.log;
    EXPECT_EQ(s.swishes, 3) << "sounds go on after the loss";
    EXPECT_EQ(std::string(s.music), "playing");
    const EngineResult normal = play_demo(true);
    // After the loss and replacement, the game must end on the same line as an undisturbed run.
    EXPECT_EQ(line_from(r.log, "demo: shutdown after "), line_from(normal.log, "demo: shutdown after "));
}

TEST(DemoAudio, RestartStartsTheMusicInTheNewScene)
{
    // The route presses r at frame 60 to restart the scene and quits at frame 90.
    const EngineResult r = play_demo(true, {}, "20 down right\n40 up right\n60 down r\n62 up r\n90 quit\n");
    EXPECT_TRUE(has(r.log, "demo: restart")) << r.log;
    Sounds s;
    ASSERT_TRUE(read_sounds(r.log, s)) << r.log;
    EXPECT_EQ(std::string(s.music), "playing");
}
