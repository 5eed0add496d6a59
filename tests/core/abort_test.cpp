/*
 * ktAbort writes "ktAbort: <message>" to standard error and ends the process with SIGABRT, for
 * both C-string and std::string messages. show_message prints "caption: text" to standard error,
 * without opening a box, when MW_NO_MESSAGE_BOX is set or SDL_VIDEODRIVER is "offscreen". The
 * death-test fixture sets that variable so no box opens inside the child process.
 */
#include "core/abort.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/message_box.h"

namespace {

// No box may open in a test run, whatever display the machine has.
class AbortDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The threadsafe style runs the death test in a freshly started process, where SetUp sets
        // the variable again.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("MW_NO_MESSAGE_BOX", "1", 1);
    }
};

} // namespace

TEST_F(AbortDeathTest, EndsWithSigabrtAfterTellingStandardError)
{
    // The first pattern is anchored, so the output must be exactly that one line.
    EXPECT_EXIT(ktAbort("realloc failed"), ::testing::KilledBySignal(SIGABRT), "^ktAbort: realloc failed\n$");
    EXPECT_EXIT(ktAbort(std::string("Script Error!")), ::testing::KilledBySignal(SIGABRT), "ktAbort: Script Error!");
}

TEST(MessageBox, FallsBackToStandardErrorWithoutADisplay)
{
    setenv("MW_NO_MESSAGE_BOX", "1", 1);
    testing::internal::CaptureStderr();
    show_message("caption", "text");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n");
}

TEST(MessageBox, OffscreenVideoNeverOpensABox)
{
    // With the variable removed, only the offscreen driver keeps the box from opening. The driver
    // setting is removed at the end for later tests.
    unsetenv("MW_NO_MESSAGE_BOX");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    testing::internal::CaptureStderr();
    show_message("c", "t");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "c: t\n");
    unsetenv("SDL_VIDEODRIVER");
}
