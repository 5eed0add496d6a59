// The executable hosting module "main": entry order, quitting, scripting
// off, script errors, the bytecode cache and the editor switch.
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

// A module with every entry point; the bodies are the test's. It runs
// windowed so no window-mode switch adds its lines to the log.
std::string module(const std::string& main_body, const std::string& draw_body = "", const std::string& extra = "",
                   bool with_draw = true)
{
    std::string s = extra +
                    "\n"
                    "uint frame = 0;\n"
                    "void initialise() { set_fullscreen(false); _puts('initialise'); }\n"
                    "void main() { frame++; _puts('main ' + frame); " +
                    main_body + " }\n";
    // Only the missing-draw test passes `with_draw` as false, to see the engine switch scripting
    // off when `draw` is absent.
    if(with_draw) s += "void draw() { _puts('draw ' + frame); " + draw_body + " }\n";
    // `shutdown`, `thread_work` and the entity class are added in every case; without
    // `thread_work` the engine aborts, as `MissingThreadWorkIsFatal` shows.
    s += "void shutdown() { _puts('shutdown'); }\n"
         "void thread_work(uint i) {}\n"
         "class entity : entity_base { void on_load() {} }\n";
    return s;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes at `at + 1`, so overlapping matches count: "aa" in "aaa" gives 2.
    for(auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST(EngineRun, CallsEntryFunctionsInOrderAndQuitsAfterTheStep)
{
    EngineFolder folder;
    // `exit_game` at frame 3 gives three main/draw pairs; the third draw still runs after the quit
    // message.
    folder.write_script(module("if(frame == 3) exit_game();"));
    const EngineResult r = folder.run();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // The step that called exit_game still draws; the loop ends before the next.
    // The virtual texture space is built right after "void initialise()".
    const std::string expected = "initialise\nBuilding virtual space\nTotal pages: 0\nClearing sprite buffers\n"
                                 "main 1\ndraw 1\nmain 2\ndraw 2\nmain 3\nyou called SetQuit()\ndraw 3\n"
                                 "shutdown\n";
    // Start-up lines such as cwd come before "initialise", so the exact comparison starts there.
    const auto start = r.log.find("initialise\n");
    ASSERT_NE(start, std::string::npos) << r.log;
    EXPECT_EQ(r.log.substr(start), expected);
    // The cwd line sits before "initialise", so it is looked up on its own against the absolute
    // folder path.
    EXPECT_NE(r.log.find("\ncwd: " + folder.path() + "\n"), std::string::npos) << r.log;
    // Sources that build are saved as the bytecode cache.
    EXPECT_NE(r.out.find("ByteCode Saved\n"), std::string::npos);
    EXPECT_TRUE(folder.exists("content/scripts/main3"));
    // The well-known folders exist after start-up.
    for(const char* f : {"home/data/Mopwright/user/save", "home/data/Mopwright/user/levels",
                         "home/data/Mopwright/user/level_src", "content/plugins"})
        EXPECT_TRUE(folder.exists(f)) << f;
}

// Exactly one "initialise" after two runs means each start replaces output.log rather than
// appending to it.
TEST(EngineRun, LogHoldsOnlyTheLatestRun)
{
    EngineFolder folder;
    folder.write_script(module("exit_game();"));
    ASSERT_EQ(folder.run().exit_code, 0);
    const EngineResult second = folder.run();
    EXPECT_EQ(count(second.log, "initialise\n"), 1u);
}

TEST(EngineRun, MissingDrawSwitchesScriptingOffAndKeepsStepping)
{
    EngineFolder folder;
    folder.write_script(module("", "", "", false));
    // `start` returns the pid of an engine left running, and `wait_for_log` polls output.log until
    // the text appears.
    const int pid = folder.start();
    ASSERT_TRUE(wait_for_log(folder, "The function 'void draw()' was not found.\n"));
    // Scripting is off: nothing more is called, but the loop runs until closed.
    const std::string log = folder.read("output.log");
    // Only "main 1" appears, because scripting stops after the first step finds no `draw`.
    EXPECT_EQ(count(log, "main "), 1u) << log;
    kill(pid, SIGTERM); // SDL turns this into a quit event
    int status = 0;
    waitpid(pid, &status, 0);
    // Even with scripting off, a quit event ends the process normally with status 0. Afterwards
    // there is still one main line and no shutdown line.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string after = folder.read("output.log");
    EXPECT_EQ(count(after, "main "), 1u);
    EXPECT_EQ(after.find("shutdown"), std::string::npos);
}

TEST(EngineRun, ExceptionInMainReportsTheStackAndAborts)
{
    EngineFolder folder;
    folder.write("content_src/scripts/source/main.cpp", "#include 'deep.cpp'\n" + module("if(frame == 2) fail(3);"));
    folder.write("content_src/scripts/source/deep.cpp", "void fail(int n)\n{\n  array<int> a(1);\n  a[n] = 1;\n}\n");
    const EngineResult r = folder.run();
    ASSERT_FALSE(r.timed_out);
    // An uncaught script exception ends the process with SIGABRT, not an exit code.
    EXPECT_EQ(r.signal, SIGABRT) << r.out;
    // Stack lines name each level innermost first, with line numbers one up.
    const std::string source = folder.path() + "/content_src/scripts/source/";
    const std::string expected = "exception: Index out of bounds\n"
                                 "  void fail(int) " +
                                 source + "deep.cpp:5\n" + "  void main() " + source + "main.cpp:6\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    // The fatal box shows them too.
    EXPECT_NE(r.err.find("ktAbort: Script Error!\n\n" + expected), std::string::npos) << r.err;
    // The log file keeps the same lines for the crash record.
    EXPECT_NE(r.log.find(expected), std::string::npos);
    // The exception is raised inside step 2's `main`, so that step's `draw` never runs.
    EXPECT_EQ(r.log.find("draw 2"), std::string::npos);
}

TEST(EngineRun, ScriptErrorLinesReachApiEnginePuts)
{
    EngineFolder folder;
    // When the script defines `api_engine_puts`, each error line is passed to it, and its own
    // `_puts` puts the "forwarded: " copy in the log.
    folder.write_script(module("if(frame == 1) { int z = 0; int x = 1 / z; }", "",
                               "void api_engine_puts(string &in line) { _puts('forwarded: ' + line); }"));
    const EngineResult r = folder.run();
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.log.find("forwarded: exception: Divide by zero\n"), std::string::npos) << r.log;
}

TEST(EngineRun, ShortensSectionNamesAfterScriptSrc)
{
    EngineFolder folder;
    folder.write("script_src/game/main.cpp", "");
    folder.write_script("#include '../../../script_src/game/boom.cpp'\n" + module("boom();"));
    folder.write("script_src/game/boom.cpp", "void boom() { int z = 0; z = 5 / z; }\n");
    const EngineResult r = folder.run();
    EXPECT_NE(r.out.find("  void boom() /game/boom.cpp:2\n"), std::string::npos) << r.out;
}

TEST(EngineRun, StartsFromTheBytecodeCacheWithoutSources)
{
    EngineFolder folder;
    folder.write_script(
        module("if(frame == 2) exit_game();", "", "class saved { [persist] int a; [persist] float b; int c; }"));
    ASSERT_EQ(folder.run().exit_code, 0);
    // With the sources gone, the second run can only use the cache the first run wrote.
    folder.remove("content_src");
    const EngineResult r = folder.run();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Nothing is built from source this time, so nothing is saved.
    EXPECT_EQ(r.out.find("ByteCode Saved"), std::string::npos);
    EXPECT_NE(r.log.find("main 2\nyou called SetQuit()\ndraw 2\nshutdown\n"), std::string::npos) << r.log;
}

TEST(EngineRun, SourcesThatFailToBuildFallBackToTheCache)
{
    EngineFolder folder;
    folder.write_script(module("if(frame == 1) exit_game();"));
    ASSERT_EQ(folder.run().exit_code, 0);
    // The first run left a good cache, so this broken source is logged as an error and the old
    // build runs, reaching "main 1".
    folder.write_script(module("this is not a script"));
    const EngineResult r = folder.run();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.log.find("ERROR: "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("main 1\n"), std::string::npos);
    // The author learns why the edit has no effect.
    EXPECT_NE(r.err.find("Script build failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The game runs the scripts of its last good build.\n"), std::string::npos) << r.err;
}

TEST(EngineRun, CompileErrorWithoutACacheStopsWithTheQuotedLine)
{
    EngineFolder folder;
    folder.write_script(module("jump_twice();"));
    const EngineResult r = folder.run();
    EXPECT_EQ(r.signal, SIGABRT);
    const std::string block = folder.path() +
                              "/content_src/scripts/source/main.cpp:4:48: No matching symbol 'jump_twice'\n"
                              "  void main() { frame++; _puts('main ' + frame); jump_twice(); }\n"
                              "  " +
                              std::string(47, ' ') + "^\n";
    // On standard error as the compiler reports it, then in the fatal box.
    EXPECT_NE(r.err.find(block + "\n"), std::string::npos) << r.err;
    // With no build and no cache, the first fatal check is the lookup of `thread_work`; the
    // compiler block follows in the box.
    EXPECT_NE(r.err.find("ktAbort: failed to find thread work function: the scripts did not build\n\n" + block),
              std::string::npos)
        << r.err;
    // The log gives the same error as "ERROR:", with the position written as [ 4, 48], followed by
    // the quoted block.
    EXPECT_NE(r.log.find("ERROR: No matching symbol 'jump_twice'\n     : " + folder.path() +
                         "/content_src/scripts/source/main.cpp [ 4, 48]\n\n" + block),
              std::string::npos)
        << r.log;
}

TEST(EngineRun, DamagedCacheIsRejectedWithoutCrashing)
{
    struct Case {
        const char* name;
        std::size_t keep;
        bool flip;
    };
    // Each case damages the cache differently: `keep` truncates it to 40 bytes, `flip` XORs its
    // middle byte, and otherwise its first byte is overwritten.
    for(const Case c : {Case{"wrong magic", 0, false}, Case{"truncated", 40, false}, Case{"garbled", 0, true}})
    {
        SCOPED_TRACE(c.name);
        EngineFolder folder;
        folder.write_script(module("exit_game();"));
        ASSERT_EQ(folder.run().exit_code, 0);
        std::string cache = folder.read("content/scripts/main3");
        // `keep` is checked first, so `flip` only applies when `keep` is 0; each case sets at most
        // one of them.
        if(c.keep)
            cache.resize(c.keep);
        else if(c.flip)
            cache[cache.size() / 2] ^= 0x5a;
        else
            cache[0] = 'X';
        // Removing the sources forces the damaged cache to be read, since there is nothing to
        // build instead.
        folder.remove("content_src");
        folder.write("content/scripts/main3", cache);
        const EngineResult r = folder.run();
        // The invalid-data message must appear exactly once, and the run then aborts just as it
        // does when no scripts exist.
        EXPECT_EQ(count(r.log, "Script data invalid!\n"), 1u) << r.log;
        EXPECT_EQ(r.signal, SIGABRT);
        EXPECT_NE(r.err.find("failed to find thread work function"), std::string::npos) << r.err;
    }
}

TEST(EngineRun, UnexpectedAnnotationsAreReported)
{
    EngineFolder folder;
    // Only the `save` annotation is reported; `persist` is accepted without a message.
    folder.write_script(module("exit_game();", "", "class c { [save] int a; [persist] int b; }"));
    const EngineResult r = folder.run();
    EXPECT_NE(r.out.find("Unexpected annotation 'save'\n"), std::string::npos) << r.out;
}

TEST(EngineRun, EditorGlobalReadsTrue)
{
    EngineFolder folder;
    // The script sets `editor` to false, yet "editor on" is expected, so the engine overwrites the
    // global before `initialise` runs.
    folder.write_script("bool editor = false;\n"
                        "void initialise() { _puts('editor ' + (editor ? 'on' : 'off')); exit_game(); }\n"
                        "void main() {} void draw() {} void shutdown() {}\n"
                        "void thread_work(uint i) {}\n");
    const EngineResult r = folder.run();
    EXPECT_NE(r.log.find("editor on\n"), std::string::npos) << r.log;
}

TEST(EngineRun, MissingThreadWorkIsFatal)
{
    EngineFolder folder;
    folder.write_script("void initialise() {} void main() {} void draw() {} void shutdown() {}\n");
    const EngineResult r = folder.run();
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_NE(r.err.find("failed to find thread work function"), std::string::npos);
}

TEST(EngineRun, SetProtocolArgumentExitsAtOnce)
{
    EngineFolder folder;
    // With this argument the engine exits at once: no script is written, and no cache file
    // appears.
    const EngineResult r = folder.run({"__set_protocol__"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(folder.exists("content/scripts/main3"));
}
