// Scripts using the application, log, file list, lock and data cache
// functions through the registered interface.
#include "script/script_api.h"

#include "app/game.h"
#include "core/file_list.h"
#include "core/paths.h"
#include "support/script_harness.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The set of API groups shared by every test in this file; each test builds its own harness from
// it.
void register_general(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_log_api(engine);
    register_app_api(engine);
    register_paths_api(engine);
    register_utility_api(engine);
    register_host_api(engine);
    register_thread_api(engine);
    register_time_api(engine);
}

} // namespace

TEST(AppApiScript, FrameValuesAndProcessFacts)
{
    // The registered functions read and change this ktGame, as the checks on its fields after each
    // call show.
    ktGame game;
    game.time_delta = 0.25f;
    ScriptHarness h(register_general);
    // In the script, sleep(2) must move get_time_us on by at least 1000, and get_user_uid gives 0
    // when no one is logged in.
    ASSERT_TRUE(h.build(R"(
        void check()
        {
            test_expect(get_time_delta() == 0.25f, 'delta');
            test_expect(get_time_delta_offset() == 0, 'offset');
            set_step_rate(2.5f);
            test_expect(platform() == 'linux64_sdl2_drmfree', 'platform');
            test_expect(argv0().substr(0, 1) == '/', 'argv0 absolute');
            test_expect(get_fullscreen(), 'fullscreen starts on');
            set_fullscreen(false);
            test_expect(!get_fullscreen(), 'fullscreen off');
            test_expect(get_user_uid() == 0, 'no login');
            uint32 a = get_time_us(); sleep(2); uint32 b = get_time_us();
            test_expect(b - a >= 1000, 'time moves');
        }
        void quit() { exit_game(); }
    )"));
    h.call("void check()");
    EXPECT_EQ(game.step_rate, 2.5f);
    EXPECT_FALSE(game.fullscreen);
    // exit_game sets game.quit, which is checked false before the quit call and true after it.
    EXPECT_FALSE(game.quit);
    h.call("void quit()");
    EXPECT_TRUE(game.quit);
}

// The command line's words after "--" reach the scripts as given (spaces and
// empty words included); an index past them is a script exception, not an
// empty word a script could take for one.
TEST(AppApiScript, ArgumentsHeadlessAndExitCode)
{
    ktGame game;
    game.headless = true;
    // The third word is empty on purpose, so the empty result at index 2 is a real word, while
    // index 3 must throw.
    game.arguments = {"verify", "a b.mwreplay", ""};
    ScriptHarness h(register_general);
    ASSERT_TRUE(h.build(R"(
        void check()
        {
            test_expect(is_headless(), 'headless');
            test_expect(get_argument_count() == 3, 'count');
            test_expect(get_argument(0) == 'verify', 'first');
            test_expect(get_argument(1) == 'a b.mwreplay', 'second');
            test_expect(get_argument(2) == '', 'empty word');
            bool thrown = false;
            try { get_argument(3); } catch { thrown = true; }
            test_expect(thrown, 'past the end');
            set_exit_code(7);
        }
        bool windowed() { return !is_headless() && get_argument_count() == 0; }
    )"));
    h.call("void check()");
    EXPECT_EQ(game.exit_code, 7);
    // The fields change without a rebuild, so is_headless and get_argument_count read the game at
    // call time.
    game.headless = false;
    game.arguments.clear();
    EXPECT_TRUE(h.call_bool("bool windowed()"));
}

TEST(AppApiScript, LockAndDataCache)
{
    ScriptHarness h(register_general);
    // In the script, a second lock before any unlock must not block the thread that holds it. A
    // missing key looks up as an empty string, and inserting an existing key replaces its value.
    ASSERT_TRUE(h.build(R"(
        void check()
        {
            kt_lock l;
            l.lock(); l.lock(); l.unlock(); l.unlock();
            kt_data_cache c;
            test_expect(!c.has_key('a'), 'empty');
            test_expect(c.lookup('a') == '', 'missing key');
            c.insert('a', 'one');
            c.insert('a', 'two');
            test_expect(c.has_key('a') && c.lookup('a') == 'two', 'insert replaces');
        }
    )"));
    h.call("void check()");
}

TEST(AppApiScript, FileListsFromScript)
{
    TempFolder folder;
    set_user_directory(folder.path() + "/");
    std::filesystem::create_directories(folder / "user/levels/sub");
    // Three files are created beside a sub folder. The sub folder is not listed, and the names
    // come out as A, b, c.
    for(const char* name : {"b.lvl", "A.lvl", "c.lvl"}) write_file(folder / ("user/levels/" + std::string(name)), "x");
    ktFileLists lists;
    ScriptHarness h(register_general);
    ASSERT_TRUE(h.build(R"(
        string names()
        {
            uint n = get_level_list_download();
            string s;
            for(uint i = 0; i <= n; i++) s += get_file_at_index(i) + ';';
            clear_file_list();
            return s + get_file_at_index(0);
        }
    )"));
    // get_level_list_download gives 3 here, so the loop's i <= n also asks for index 3, which
    // gives an empty name. After clear_file_list, index 0 is empty as well, hence the two closing
    // semicolons.
    EXPECT_EQ(h.call_string("string names()"), "A.lvl;b.lvl;c.lvl;;");
    // Resets the user directory so later tests do not see the temporary folder.
    set_user_directory("");
}

TEST(AppApiScript, EntityTypeNameAndThreadGame)
{
    ScriptHarness h(register_general);
    // get_entity_type_name gives the script class name of the object, or an empty string for null.
    // The thread game slot hands back the same object that was set, until null clears it.
    ASSERT_TRUE(h.build(R"(
        class walker : entity_base {}
        class state : serializable { int n = 7; }
        void check()
        {
            test_expect(get_entity_type_name(walker()) == 'walker', 'name');
            test_expect(get_entity_type_name(null) == '', 'null');
            test_expect(get_thread_game() is null, 'empty slot');
            state s;
            set_thread_game(s);
            state@ back = cast<state>(get_thread_game());
            test_expect(back is s && back.n == 7, 'same object');
            set_thread_game(null);
            test_expect(get_thread_game() is null, 'cleared');
        }
    )"));
    h.call("void check()");
}

TEST(AppApiScript, UninitialisedScriptObjectsAreZeroFilled)
{
    ScriptHarness h(register_general);
    asIScriptModule* mod = h.build("class thing { int a = 5; float b = 2; thing@ next; thing() { a = 9; } }");
    ASSERT_NE(mod, nullptr);
    asITypeInfo* type = mod->GetTypeInfoByName("thing");
    // Creating the object uninitialised skips both the member initialisers and the constructor, so
    // a = 5, b = 2 and a = 9 never run, and each property reads as zero or null.
    auto* obj = static_cast<asIScriptObject*>(h.engine()->CreateUninitializedScriptObject(type));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(*static_cast<int*>(obj->GetAddressOfProperty(0)), 0);
    EXPECT_EQ(*static_cast<float*>(obj->GetAddressOfProperty(1)), 0.0f);
    EXPECT_EQ(*static_cast<void**>(obj->GetAddressOfProperty(2)), nullptr);
    obj->Release();
}
