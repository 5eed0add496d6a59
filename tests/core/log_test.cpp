/*
 * Tests the logger, which writes every piece to both the file opened by log_open and standard
 * output. The tests cover stream formatting, truncation on reopening, log_print and log_puts, the
 * layout of compiler messages with console-only colour, skipping a file that cannot be opened,
 * whole pieces under concurrent writers, and lazy opening of "output.log". The LogTest fixture
 * opens a log named after the current test and captures stdout for the test's whole run.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test logs into its own file and keeps standard output out of the
// test report; the captured text is there for tests that check it.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name makes the file unique per test, so no test reads another test's output.
        path_ = fs::temp_directory_path() /
                ("mw_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log");
        testing::internal::CaptureStdout();
        log_open(path_.c_str());
    }

    void TearDown() override
    {
        log_close();
        // GetCapturedStdout ends the capture that SetUp started. It is skipped here when
        // take_stdout already ended it, because the capture must be ended once per start.
        if(!stdout_taken_) testing::internal::GetCapturedStdout();
        fs::remove(path_);
    }

    std::string take_stdout()
    {
        stdout_taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

    std::string file_text() const { return read_file(path_); }

    fs::path path_;
    bool stdout_taken_ = false;
};

} // namespace

TEST_F(LogTest, ChainedWritesAddNothing)
{
    // The pieces are joined with no separators, and integers are printed in decimal, the negative
    // one with its sign.
    kt_log << "LOGGED IN WITH USER ID " << int32_t(42) << "\n";
    kt_log << std::string("next") << uint32_t(7) << int32_t(-3) << "\n";
    const std::string expected = "LOGGED IN WITH USER ID 42\nnext7-3\n";
    EXPECT_EQ(file_text(), expected);
    EXPECT_EQ(take_stdout(), expected);
}

TEST_F(LogTest, NumbersAreDecimal)
{
    const std::pair<int64_t, std::string> cases[] = {
        {0, "0"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}, {INT32_MAX, "2147483647"}};
    for(const auto& [value, text] : cases) kt_log << int32_t(value) << "|";
    kt_log << uint32_t(UINT32_MAX);
    EXPECT_EQ(file_text(), "0|-1|-2147483648|2147483647|4294967295");
}

TEST_F(LogTest, ReopeningEmptiesThePreviousRun)
{
    kt_log << "first run\n";
    // Opening the same path again truncates it, so only text logged after the reopen remains.
    log_open(path_.c_str());
    kt_log << "second run\n";
    EXPECT_EQ(file_text(), "second run\n");
}

TEST_F(LogTest, PrintAddsNoLineEndAndPutsDoes)
{
    // log_print adds nothing, while log_puts appends "\n", giving "aba\n".
    log_print("a");
    log_print("b");
    EXPECT_EQ(file_text(), "ab");
    log_puts("a");
    EXPECT_EQ(file_text(), "aba\n");
}

TEST_F(LogTest, CompilerMessagesUseTheTwoLineLayout)
{
    // The expected text shows the layout: the label padded to five characters and ": message",
    // then "     : file [ line, column]", then a blank line. The information message writes
    // nothing at all.
    log_compiler_message(ktCompilerMessageKind::warning, "x", 3, 5, "m", false);
    log_compiler_message(ktCompilerMessageKind::information, "x", 1, 1, "quiet", false);
    log_compiler_message(ktCompilerMessageKind::error, "main.as", 120, 17, "No matching signatures", false);
    const std::string expected = "WARN : m\n     : x [ 3, 5]\n\n"
                                 "ERROR: No matching signatures\n     : main.as [ 120, 17]\n\n";
    EXPECT_EQ(file_text(), expected);
    EXPECT_EQ(take_stdout(), expected);
}

TEST_F(LogTest, CompilerColoursReachTheConsoleOnly)
{
    // With the last argument true, the file text is byte-for-byte the same as with false; only the
    // console gets the escape sequence.
    log_compiler_message(ktCompilerMessageKind::warning, "x", 3, 5, "m", true);
    EXPECT_EQ(file_text(), "WARN : m\n     : x [ 3, 5]\n\n");
    const std::string console = take_stdout();
    EXPECT_NE(console.find("\x1b["), std::string::npos);
    EXPECT_NE(console.find("WARN "), std::string::npos);
}

TEST_F(LogTest, AnUnopenableFileIsSkipped)
{
    // The parent folder does not exist, so the open fails; no file is created, and writes still
    // reach stdout.
    const fs::path missing = fs::temp_directory_path() / "mw_no_such_folder" / "output.log";
    log_open(missing.c_str());
    kt_log << "still on the console\n";
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(take_stdout(), "still on the console\n");
}

TEST_F(LogTest, LogStillWorksAroundTheConsoleCalls)
{
    // Showing twice, clearing and hiding must leave file logging working.
    show_console();
    show_console();
    clear_console();
    hide_console();
    kt_log << "after hide\n";
    EXPECT_EQ(file_text(), "after hide\n");
}

// Pieces from several threads may interleave, but never inside a piece: every
// line (one piece each) arrives whole, in each thread's own order.
TEST_F(LogTest, ConcurrentWritersLeaveWholePieces)
{
    // Each piece carries 120 copies of its thread's letter, so a piece torn by another writer
    // fails the parse or the filler comparison.
    constexpr int kThreads = 6, kPieces = 300;
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t] {
            for(int i = 0; i < kPieces; ++i)
            {
                const std::string piece = "thread " + std::to_string(t) + " piece " + std::to_string(i) + " " +
                                          std::string(120, char('a' + t)) + "\n";
                kt_log << piece;
            }
        });
    }
    for(auto& thread : threads) thread.join();

    // Both destinations must satisfy the same checks.
    for(const std::string& text : {file_text(), take_stdout()})
    {
        std::istringstream lines(text);
        std::map<int, int> next;
        std::string line;
        int count = 0;
        while(std::getline(lines, line))
        {
            int t = -1, i = -1;
            char tail[200] = {};
            // %199s is bounded by the size of `tail`. It reads the filler, which contains no
            // spaces, so all three fields must parse.
            ASSERT_EQ(std::sscanf(line.c_str(), "thread %d piece %d %199s", &t, &i, tail), 3) << line;
            ASSERT_EQ(std::string(tail), std::string(120, char('a' + t))) << line;
            // next[t] starts at 0 for each thread. Piece numbers must arrive as 0, 1, 2, … per
            // thread, with none missing or repeated.
            ASSERT_EQ(i, next[t]++) << line;
            ++count;
        }
        EXPECT_EQ(count, kThreads * kPieces);
    }
}

// A fresh process that never called log_open: the first pieces, written by
// several threads at once, open "output.log" in the working folder once.
TEST(LogDeathTest, FirstWritersOpenOutputLogLazily)
{
    // The threadsafe style runs the child as a fresh execution of the test binary, so no log_open
    // from this process carries over into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = fs::temp_directory_path() / "mw_log_lazy_open";
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EXIT(
        {
            fs::current_path(folder);
            std::vector<std::thread> threads;
            for(int t = 0; t < 4; ++t) threads.emplace_back([] { kt_log << "piece\n"; });
            for(auto& thread : threads) thread.join();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child's working folder was `folder`. Four whole pieces there means the file was opened
    // once and not truncated by a later first writer.
    EXPECT_EQ(read_file(folder / "output.log"), "piece\npiece\npiece\npiece\n");
    fs::remove_all(folder);
}
