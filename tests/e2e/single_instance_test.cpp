// A second launch with an argument hands it to the running game and ends;
// one without an argument starts a game of its own.
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

const char* kWaitingModule = R"(
uint frame = 0;
void initialise() { _puts('initialise'); }
void main() { frame++; if(frame == 1) _puts('running'); }
void draw() {}
void shutdown() { _puts('shutdown'); }
void thread_work(uint i) {}
)";

} // namespace

TEST(SecondLaunch, ForwardsItsArgumentToTheRunningGame)
{
    EngineFolder folder;
    folder.write_script(kWaitingModule);
    const int first = folder.start();
    ASSERT_TRUE(wait_for_log(folder, "running\n"));

    const EngineResult second = folder.run({"mopwright://replay/12345"}, {}, 20);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(wait_for_log(folder, "Forwarded argument received\n"));
    // The forwarding launch never touched the running game's log.
    EXPECT_NE(folder.read("output.log")
                  .find("initialise\nBuilding virtual space\nTotal pages: 0\nClearing sprite "
                        "buffers\nrunning\n"),
              std::string::npos);

    EXPECT_EQ(stop_engine(first), 0);
    EXPECT_NE(folder.read("output.log").find("shutdown\n"), std::string::npos);
}

TEST(SecondLaunch, WithoutArgumentStartsAnotherGame)
{
    EngineFolder folder;
    folder.write_script(kWaitingModule);
    const int first = folder.start();
    ASSERT_TRUE(wait_for_log(folder, "running\n"));

    EngineFolder other; // its own folder, same user and runtime folder
    other.write_script("void initialise() { _puts('second game'); exit_game(); }\n"
                       "void main() {} void draw() {} void shutdown() {} void thread_work(uint i) {}\n");
    const EngineResult second = other.run({}, {"XDG_RUNTIME_DIR=" + folder.path() + "/run"}, 20);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_NE(second.out.find("second game"), std::string::npos) << second.out;
    EXPECT_EQ(stop_engine(first), 0);
}

TEST(SecondLaunch, StaleSocketDoesNotBlockTheNextStart)
{
    EngineFolder folder;
    folder.write_script(kWaitingModule);
    const int first = folder.start();
    ASSERT_TRUE(wait_for_log(folder, "running\n"));
    kill(first, SIGKILL); // a crash leaves the socket file behind
    waitpid(first, nullptr, 0);
    ASSERT_TRUE(folder.exists("run/Mopwright-2.0"));

    // The next launch with an argument becomes the game and handles it itself.
    folder.write_script("void initialise() { _puts('started'); exit_game(); }\n"
                        "void main() {} void draw() {} void shutdown() {} void thread_work(uint i) {}\n");
    const EngineResult next = folder.run({"mopwright://replay/1"}, {}, 20);
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_NE(next.log.find("started\n"), std::string::npos) << next.log;
}
