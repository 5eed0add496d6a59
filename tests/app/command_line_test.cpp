// The command line: the one URL or file argument as before, the headless
// run's options, the words for the scripts, and what is refused.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds argv the way a launch does, with the program name in front, and parses it. The char
// pointers point into the by-value words vector, which is not changed again before
// parse_command_line returns.
ktCommandLine parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "mopwright");
    std::vector<const char*> argv;
    for(const std::string& w : words) argv.push_back(w.c_str());
    return parse_command_line(int(argv.size()), argv.data());
}

using Action = ktCommandLine::Action;

} // namespace

// With no words the defaults hold: run, no argument, windowed, max_frames 0 and a frame time of
// 1/60 s. A --max-frames of 0 given by the user is refused further down.
TEST(CommandLine, NoWordsStartsTheGame)
{
    const ktCommandLine c = parse({});
    EXPECT_EQ(c.action, Action::run);
    EXPECT_FALSE(c.has_argument);
    EXPECT_FALSE(c.headless);
    EXPECT_EQ(c.max_frames, 0u);
    EXPECT_FLOAT_EQ(c.frame_time, 1.0f / 60.0f);
}

// Only the first non-option word becomes the argument; a second one is dropped without an error.
TEST(CommandLine, FirstUrlOrFileIsTheArgumentLaterOnesAreIgnored)
{
    const ktCommandLine c = parse({"mopwright://replay/12", "other.mwlevel"});
    EXPECT_EQ(c.action, Action::run);
    ASSERT_TRUE(c.has_argument);
    EXPECT_EQ(c.argument, "mopwright://replay/12");
    // An empty word is an argument as it always was, and a single dash is
    // no option.
    EXPECT_TRUE(parse({""}).has_argument);
    EXPECT_EQ(parse({"-level.mwlevel"}).argument, "-level.mwlevel");
}

// __set_protocol__ means register_only only as argv[1], and then even an unknown option after it
// is no error; in any later place it is the plain argument.
TEST(CommandLine, SetProtocolOnlyAsTheFirstWord)
{
    EXPECT_EQ(parse({"__set_protocol__"}).action, Action::register_only);
    EXPECT_EQ(parse({"__set_protocol__", "--bogus"}).action, Action::register_only);
    const ktCommandLine later = parse({"--headless", "__set_protocol__"});
    EXPECT_EQ(later.action, Action::run);
    EXPECT_EQ(later.argument, "__set_protocol__");
}

// A value option takes the next word or the text after "=". In the second line --headless comes
// last, yet the frame options are accepted, so the needs-headless check runs only after every word
// is read; a frame time of exactly 1 passes.
TEST(CommandLine, HeadlessWithOptionsArgumentAndScriptWords)
{
    const ktCommandLine c =
        parse({"--headless", "--frame-time", "0.05", "--max-frames=600", "x.mwreplay", "--", "verify", "--help", ""});
    ASSERT_EQ(c.action, Action::run) << c.error;
    EXPECT_TRUE(c.headless);
    EXPECT_FLOAT_EQ(c.frame_time, 0.05f);
    EXPECT_EQ(c.max_frames, 600u);
    EXPECT_EQ(c.argument, "x.mwreplay");
    // After "--" nothing is an option.
    EXPECT_EQ(c.script_arguments, (std::vector<std::string>{"verify", "--help", ""}));
    // Options may follow the argument, and "=" works for both.
    const ktCommandLine d = parse({"x", "--max-frames", "7", "--frame-time=1", "--headless"});
    ASSERT_EQ(d.action, Action::run) << d.error;
    EXPECT_EQ(d.max_frames, 7u);
    EXPECT_FLOAT_EQ(d.frame_time, 1.0f);
}

// --help, -h and --version end parsing: earlier options are overruled, and later words, even
// unknown options, are not checked. After "--" they are script words and the action stays run.
TEST(CommandLine, HelpAndVersionWinOverEverythingBeforeThem)
{
    EXPECT_EQ(parse({"--help"}).action, Action::help);
    EXPECT_EQ(parse({"-h"}).action, Action::help);
    EXPECT_EQ(parse({"--headless", "--version"}).action, Action::version);
    EXPECT_EQ(parse({"--version", "--bogus"}).action, Action::version);
    EXPECT_EQ(parse({"--", "--help"}).action, Action::run);
}

// Each message is matched exactly. Option names are case-sensitive and never abbreviated, and a
// missing value has its own message while a bad value is quoted as typed. The frame time must
// parse whole as a number in (0, 1], so nan, 0, -0.5, 2 and "0.1s" fail; max-frames must be a
// plain whole number of at least 1, so 0, -3, 1e3 and a 19-digit value fail.
TEST(CommandLine, RefusedWordsSayWhy)
{
    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--headless", "--Headless"}, "unknown option --Headless"},
        {{"url", "--frame"}, "unknown option --frame"},
        {{"--headless", "--frame-time"}, "--frame-time needs a number of seconds"},
        {{"--headless", "--frame-time", "0"}, "--frame-time wants seconds above 0 and at most 1, not \"0\""},
        {{"--headless", "--frame-time", "-0.5"}, "--frame-time wants seconds above 0 and at most 1, not \"-0.5\""},
        {{"--headless", "--frame-time=nan"}, "--frame-time wants seconds above 0 and at most 1, not \"nan\""},
        {{"--headless", "--frame-time", "2"}, "--frame-time wants seconds above 0 and at most 1, not \"2\""},
        {{"--headless", "--frame-time", "0.1s"}, "--frame-time wants seconds above 0 and at most 1, not \"0.1s\""},
        {{"--headless", "--max-frames"}, "--max-frames needs a number of frames"},
        {{"--headless", "--max-frames", "0"}, "--max-frames wants a whole number of frames from 1, not \"0\""},
        {{"--headless", "--max-frames", "-3"}, "--max-frames wants a whole number of frames from 1, not \"-3\""},
        {{"--headless", "--max-frames=1e3"}, "--max-frames wants a whole number of frames from 1, not \"1e3\""},
        {{"--headless", "--max-frames", "1234567890123456789"},
         "--max-frames wants a whole number of frames from 1, not \"1234567890123456789\""},
        {{"--frame-time", "0.5"}, "--frame-time needs --headless"},
        {{"--max-frames", "5"}, "--max-frames needs --headless"},
    };
    for(const Case& c : cases)
    {
        const ktCommandLine line = parse(c.words);
        // The first word labels a failing case in the test output.
        EXPECT_EQ(line.action, Action::error) << c.words[0];
        EXPECT_EQ(line.error, c.error);
    }
}

// Every option and environment variable must appear somewhere in the usage text, which ends in a
// newline; the version string must not be empty.
TEST(CommandLine, UsageNamesEveryOptionAndTheEnvironment)
{
    const std::string text = usage_text();
    for(const char* word :
        {"--headless", "--frame-time S", "--max-frames N", "--help", "--version", "-- ARGUMENT", "URL", "FILE",
         "XDG_DATA_HOME", "MOPWRIGHT_BACKEND_URL", "MOPWRIGHT_SHARING_URL", "MOPWRIGHT_ALLOW_PLAIN_HTTP",
         "MOPWRIGHT_SECRET_SERVICE", "MOPWRIGHT_CRASH_UPLOAD", "MOPWRIGHT_CRASH_URL", "MW_FRAME_PROFILE"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_STRNE(engine_version(), "");
}

// --dump-api takes its file as the next word or after "=", and an empty name counts as none.
// --plugin may come before it but is refused on its own, and no other option or plain argument may
// join them.
TEST(CommandLine, DumpApiTakesAFileAndOptionallyThePluginInterface)
{
    const ktCommandLine main = parse({"--dump-api", "out/as.predefined"});
    ASSERT_EQ(main.action, Action::dump_api) << main.error;
    EXPECT_EQ(main.dump_file, "out/as.predefined");
    EXPECT_FALSE(main.dump_plugin);
    const ktCommandLine plugin = parse({"--plugin", "--dump-api=p.predefined"});
    ASSERT_EQ(plugin.action, Action::dump_api) << plugin.error;
    EXPECT_EQ(plugin.dump_file, "p.predefined");
    EXPECT_TRUE(plugin.dump_plugin);

    const struct {
        std::vector<std::string> words;
        const char* error;
    } refused[] = {
        {{"--dump-api"}, "--dump-api needs a file name"},
        {{"--dump-api="}, "--dump-api needs a file name"},
        {{"--plugin"}, "--plugin goes with --dump-api"},
        {{"--dump-api", "f", "--headless"}, "--dump-api takes no other options"},
        {{"--dump-api", "f", "level.mwlevel"}, "--dump-api takes no other options"},
    };
    for(const auto& r : refused)
    {
        const ktCommandLine c = parse(r.words);
        EXPECT_EQ(c.action, Action::error) << r.words[0];
        EXPECT_EQ(c.error, r.error) << r.words[0];
    }
}
