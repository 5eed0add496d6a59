// The command line and the headless engine: --help, --version and refused
// words; a headless run (no window, devices, network, socket, desktop
// files or writes into the game's folder, fixed frame time, words for the
// scripts, exit codes); and the demo verifying replays headless.
#include "engine_fixture.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first line of `text` that starts with `start`, without its "\n".
std::string line_starting(const std::string& text, const std::string& start)
{
    for(size_t at = 0; at < text.size();)
    {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if(line.compare(0, start.size(), start) == 0) return line;
        if(end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for(const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    return names;
}

// A module "main" that reports what a headless run gives it.
const char* kProbeScript = R"(
int frames = 0;
kt_http_request@ request;
bool reported = false;
void initialise()
{
    string words;
    for(uint i = 0; i < get_argument_count(); i++)
        words += get_argument(i) + "|";
    _puts("probe: headless " + is_headless() + ", " + get_argument_count() + " words: " + words);
    @request = kt_http_request("get_scores");
    request.add_var("level", "x");
    request.submit();
    set_exit_code(5);
}
void main()
{
    frames++;
    if(frames == 1)
        _puts("probe: delta " + get_time_delta());
    if(!reported && request.get_state() == 1)
    {
        reported = true;
        _puts("probe: request finished: " + request.get_error_string());
    }
    if(frames == 6)
        exit_game();
}
void draw() { _puts("probe: drawn"); }
void shutdown() { _puts("probe: " + frames + " frames"); }
void thread_work(uint index) {}
class entity : entity_base { void on_load() {} }
)";

// Counts frames and never ends by itself, unless told a frame to end in.
const char* kEndlessScript = R"(
uint frames = 0;
uint end_at = 0;
void initialise()
{
    if(get_argument_count() > 0)
        end_at = parseUInt(get_argument(0));
}
void main()
{
    frames++;
    if(frames == end_at)
        exit_game();
}
void draw() {}
void shutdown() { _puts("endless: " + frames + " frames"); }
void thread_work(uint index) {}
class entity : entity_base { void on_load() {} }
)";

} // namespace

// --help and --version print and end; a word that looks like an option but
// is none is refused with the usage text: no game starts, nothing is written.
TEST(CommandLine, HelpVersionAndRefusedWords)
{
    EngineFolder folder;
    const EngineResult help = folder.run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    ASSERT_EQ(help.out.compare(0, 17, "Usage: mopwright "), 0) << help.out;
    for(const char* word : {"--headless", "--frame-time S", "--max-frames N", "-- ARGUMENT", "--version",
                            "MOPWRIGHT_BACKEND_URL", "XDG_DATA_HOME", "Exit codes"})
        EXPECT_TRUE(has(help.out, word)) << word;

    const EngineResult version = folder.run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    ASSERT_EQ(version.out.compare(0, 10, "Mopwright "), 0) << version.out;
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
    EXPECT_GT(version.out.size(), 11u);
    // Built from a checkout, the version is the checkout's description.
    if(fs::exists(fs::path(MW_SOURCE_ROOT) / ".git")) EXPECT_FALSE(has(version.out, "unknown")) << version.out;

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case refused[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"mopwright://replay/1", "--headles"}, "unknown option --headles"},
        {{"--max-frames", "3"}, "--max-frames needs --headless"},
        {{"--headless", "--frame-time", "0"}, "--frame-time wants seconds above 0 and at most 1, not \"0\""},
    };
    for(const Case& c : refused)
    {
        const EngineResult r = folder.run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mopwright: " + c.message + "\n\n" + help.out);
    }
    // None of them started a game or registered anything.
    EXPECT_FALSE(folder.exists("output.log"));
    EXPECT_TRUE(entries(folder.path() + "/home").empty());
    EXPECT_TRUE(entries(folder.path() + "/run").empty());
}

// A headless run: the scripts know it and get the words after "--"; every
// frame lasts the given time; "void draw()" never runs; an HTTP request
// finishes unsent; the process ends with the scripts' exit code; and the
// game's folder, the runtime folder and the desktop stay untouched, with no
// window even where none could open.
TEST(Headless, RunsWithoutWindowDevicesNetworkOrWritesIntoTheGame)
{
    EngineFolder folder;
    folder.write_script(kProbeScript);
    httplib::Server server;
    std::mutex mutex;
    int requests = 0;
    server.Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests;
        res.set_content("1", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    const EngineResult r =
        folder.run({"--headless", "--frame-time", "0.05", "--", "a", "b c", "--help"},
                   {"SDL_VIDEODRIVER=x11", "MOPWRIGHT_BACKEND_URL=http://127.0.0.1:" + std::to_string(port)});
    server.stop();
    serving.join();

    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "probe: headless true, 3 words: a|b c|--help|\n")) << r.out;
    EXPECT_TRUE(has(r.out, "probe: delta 0.05\n")) << r.out;
    EXPECT_TRUE(has(r.out, "probe: request finished: No network in a headless run\n")) << r.out;
    EXPECT_TRUE(has(r.out, "probe: 6 frames\n")) << r.out;
    EXPECT_FALSE(has(r.out, "probe: drawn")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "Could not set video mode")) << r.out << r.err;
    EXPECT_EQ(requests, 0);

    // The log went to standard output and to the user folder, not the game's.
    EXPECT_FALSE(folder.exists("output.log"));
    const std::string log = folder.read("home/data/Mopwright/output.log");
    EXPECT_TRUE(has(log, "probe: 6 frames\n")) << log;
    EXPECT_TRUE(has(r.out, log)) << r.out;
    // The scripts were built from their sources, but no bytecode cache was
    // written, and no folder was made in the game's folder.
    EXPECT_FALSE(folder.exists("content/scripts"));
    EXPECT_FALSE(folder.exists("content/plugins"));
    // No single-instance socket, no desktop files: the data folder holds the
    // user folder alone.
    EXPECT_TRUE(entries(folder.path() + "/run").empty());
    EXPECT_EQ(entries(folder.path() + "/home/data"), std::vector<std::string>{"Mopwright"});
    EXPECT_EQ(entries(folder.path() + "/home"), std::vector<std::string>{"data"});
}

// --max-frames ends a run that does not end itself with exit code 3; a run
// that ends itself in its last allowed frame keeps its own exit code.
TEST(Headless, MaxFramesEndsARunThatDoesNotEndItself)
{
    EngineFolder folder;
    folder.write_script(kEndlessScript);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string frames;
    };
    const Case cases[] = {
        {{"--headless", "--max-frames", "40"}, 3, "endless: 40 frames\n"},
        {{"--headless", "--max-frames=40", "--", "40"}, 0, "endless: 40 frames\n"},
        {{"--headless", "--max-frames", "40", "--", "12"}, 0, "endless: 12 frames\n"},
    };
    for(const Case& c : cases)
    {
        const EngineResult r = folder.run(c.args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.frames)) << r.out;
        EXPECT_EQ(has(r.out, "Headless run ended after 40 frames (--max-frames)\n"), c.exit_code == 3) << r.out;
    }
}

namespace {

// The shipped demo with its sources, as a player has it.
void ship_demo(const EngineFolder& folder)
{
    folder.copy_engine_content("content/shaders");
    folder.copy_engine_content("content/levels2");
    folder.copy_engine_content("content/scripts");
    folder.copy_engine_content("content/sprites");
    folder.copy_engine_content("content_src/scripts");
}

// A backend that takes every run sent to it and refuses everything else, so
// the demo plays as a guest and sends its run at once.
class SubmitCatcher {
public:
    SubmitCatcher()
    {
        server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            if(!has(req.path, "submit_score"))
            {
                res.set_content("1_Not here", "text/plain");
                return;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            for(const auto& [name, part] : req.files) fields_[name] = part.content;
            res.set_content("0_1", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SubmitCatcher()
    {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::map<std::string, std::string> fields()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fields_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::string> fields_;
};

// Rewrites a replay through the engine's own replay functions: copies the
// input of REPLAY into OUT step by step, with one change: "same" none,
// "drop-last-clean" leaves out the last press of the mop, "cut N" keeps the
// first N steps only, "x-intent K V" sets x_intent to V at step K.
const char* kReplayEditor = R"(
void initialise()
{
    kt_scene@ from = kt_scene(22, 25, "from", null);
    kt_scene@ to = kt_scene(22, 25, "to", null);
    if(from.replay_load_from_file(get_argument(0)) != 1)
    {
        set_exit_code(2);
        exit_game();
        return;
    }
    const string change = get_argument(2);
    const uint frames = from.replay_get_frame_count();
    uint last_clean = frames;
    from.replay_start_playback();
    for(uint i = 0; i < frames; i++)
    {
        if(from.replay_get_state(0).light_intent != 0)
            last_clean = i;
        from.replay_next_frame();
    }
    uint keep = frames - 1;
    if(change == "cut")
        keep = parseUInt(get_argument(3));
    from.replay_start_playback();
    to.replay_start_recording(1, from.replay_get_level_name(), 2);
    for(uint i = 0; i < keep; i++)
    {
        replay_state st = from.replay_get_state(0);
        if(change == "drop-last-clean" && i == last_clean)
            st.light_intent = 0;
        if(change == "x-intent" && i == parseUInt(get_argument(3)))
            st.x_intent = parseInt(get_argument(4));
        to.replay_set_state(0, st);
        to.replay_next_frame();
        from.replay_next_frame();
    }
    to.replay_finish_recording();
    _puts("editor: " + frames + " frames, last clean at " + last_clean);
    set_exit_code(to.replay_save_to_file(get_argument(1)) ? 0 : 1);
    exit_game();
}
void main() {}
void draw() {}
void thread_work(uint index) {}
class entity : entity_base { void on_load() {} }
)";

// Every file below `root` with its size and time of change, but those whose
// path below it starts with one of `skip`.
std::map<std::string, std::string> files_below(const std::string& root, const std::vector<std::string>& skip)
{
    std::map<std::string, std::string> out;
    for(const auto& e : fs::recursive_directory_iterator(root))
    {
        const std::string rel = fs::relative(e.path(), root).string();
        bool skipped = false;
        for(const std::string& s : skip) skipped = skipped || rel.compare(0, s.size(), s) == 0;
        if(skipped || !e.is_regular_file()) continue;
        out[rel] = std::to_string(e.file_size()) + " " +
                   std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    }
    return out;
}

struct Verdict {
    int exit_code = -1;
    std::string json;
    std::string out;
};

Verdict verify(const EngineFolder& game, const std::string& replay, const std::string& level,
               const std::vector<std::string>& options = {})
{
    std::vector<std::string> args = {"--headless"};
    args.insert(args.end(), options.begin(), options.end());
    for(const std::string& w : {std::string("--"), std::string("verify"), replay, level}) args.push_back(w);
    const EngineResult r = game.run(args, {}, 120);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    return {r.exit_code, line_starting(r.out, "{\"finished\""), r.out};
}

} // namespace

// The demo's whole level played live from the recorded route sends its run;
// the replay it sent, verified headless, gives exactly the time and scores
// it sent. Changed, cut, damaged or foreign replays are refused with the
// exit code that says why.
TEST(DemoVerify, ReplayGivesTheSubmittedRunAndAlteredOnesAreRefused)
{
    EngineFolder game;
    ship_demo(game);
    game.copy_engine_content("tests/e2e/routes");
    SubmitCatcher backend;
    // The recorded route, given time after its end for the demo to try and
    // sign in and then send the run as a guest's.
    std::string route = game.read("tests/e2e/routes/demo_full.route");
    ASSERT_TRUE(has(route, "\n5479 quit\n")) << route;
    route.replace(route.find("\n5479 quit\n"), 11, "\n6500 quit\n");
    game.write("route.txt", route);
    const EngineResult live =
        game.run({},
                 {"MW_TEST_INPUT=" + game.path() + "/route.txt", "MW_TEST_WINDOW_SIZE=64x40",
                  "MOPWRIGHT_BACKEND_URL=" + backend.url(), "MOPWRIGHT_SHARING_URL=" + backend.url()},
                 240);
    ASSERT_FALSE(live.timed_out);
    ASSERT_EQ(live.exit_code, 0) << live.out << live.err;
    ASSERT_TRUE(has(live.log, "demo: level complete in 89.5167 s\n")) << live.log;
    ASSERT_TRUE(has(live.log, "demo: run sent to the board\n")) << live.log;
    std::map<std::string, std::string> sent = backend.fields();
    ASSERT_EQ(sent["level"], "demo.mwlevel");
    ASSERT_EQ(sent["time"], "89517");
    ASSERT_FALSE(sent["replay"].empty());

    // The replay as a download brings it: the file's header (with an empty
    // player name) before the bytes that were sent.
    const std::string saved = game.read("home/data/Mopwright/user/replays/last.mwreplay");
    ASSERT_GT(saved.size(), 9u);
    ASSERT_EQ(saved.substr(9), sent["replay"]);
    const std::string replay = game.path() + "/sent.mwreplay";
    game.write("sent.mwreplay", saved.substr(0, 9) + sent["replay"]);
    const std::string level = game.path() + "/content/levels2/demo.mwlevel";

    const std::map<std::string, std::string> game_files = files_below(game.path(), {"home", "sent.mwreplay"});
    const Verdict genuine = verify(game, replay, level);
    EXPECT_EQ(genuine.exit_code, 0) << genuine.out;
    EXPECT_EQ(genuine.json, "{\"finished\": true, \"steps\": 5371, \"time\": " + sent["time"] + ", \"score1\": " +
                                sent["score1"] + ", \"score2\": " + sent["score2"] + ", \"filth_left\": 0}")
        << genuine.out;
    // The frame time changes the speed of the run, not the run.
    EXPECT_EQ(verify(game, replay, level, {"--frame-time", "0.1"}).json, genuine.json);

    // Altered copies, made with the engine's own replay functions.
    EngineFolder editor;
    editor.write_script(kReplayEditor);
    auto edited = [&](const std::vector<std::string>& change) {
        const std::string out = game.path() + "/edited-" + change[0] + ".mwreplay";
        std::vector<std::string> args = {"--headless", "--", replay, out};
        args.insert(args.end(), change.begin(), change.end());
        const EngineResult r = editor.run(args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return out;
    };
    // A faithful copy is the control: the editor changes nothing by itself.
    EXPECT_EQ(verify(game, edited({"same"}), level).json, genuine.json);

    struct Case {
        std::vector<std::string> change;
        std::string reason;
    };
    const Case refused[] = {
        {{"drop-last-clean"}, "the replay ended before the level was finished"},
        {{"cut", "2000"}, "the replay ended before the level was finished"},
        {{"x-intent", "700", "2"}, "step 701 has input no live run makes"},
    };
    for(const Case& c : refused)
    {
        const Verdict v = verify(game, edited(c.change), level);
        EXPECT_EQ(v.exit_code, 1) << c.change[0] << v.out;
        EXPECT_TRUE(has(v.json, "{\"finished\": false, ")) << v.json;
        EXPECT_TRUE(has(v.json, ", \"reason\": \"" + c.reason + "\"}")) << v.json;
    }

    // A replay of another level: the small test level's finished run.
    EngineFolder small;
    ASSERT_TRUE(small.ship_demo_level(EngineFolder::kTwoDustySides));
    small.write("route.txt", std::string(EngineFolder::kCleanBothSides) + "90 quit\n");
    const EngineResult other =
        small.run({}, {"MW_TEST_INPUT=" + small.path() + "/route.txt", "MOPWRIGHT_BACKEND_URL=http://127.0.0.1:1"}, 60);
    ASSERT_TRUE(has(other.log, "demo: replay saved\n")) << other.log;
    const std::string foreign = small.path() + "/home/data/Mopwright/user/replays/last.mwreplay";
    const Verdict v = verify(game, foreign, level);
    EXPECT_EQ(v.exit_code, 1) << v.out;
    EXPECT_TRUE(has(v.json, "\"reason\": \"the replay ended before the level was finished\"")) << v.json;
    // ... which does finish its own level.
    EXPECT_EQ(verify(game, foreign, small.path() + "/content/levels2/demo.mwlevel").exit_code, 0);

    // Unreadable: a cut file, no file, something else, and a level that is none.
    game.write("cut.mwreplay", saved.substr(0, saved.size() / 2));
    game.write("text.mwreplay", "MW_RPL not a replay at all");
    const std::string unreadable[][2] = {
        {game.path() + "/cut.mwreplay", level},     {game.path() + "/missing.mwreplay", level},
        {game.path() + "/text.mwreplay", level},    {replay, game.path() + "/sent.mwreplay"},
        {replay, game.path() + "/missing.mwlevel"},
    };
    for(const auto& [r, l] : unreadable)
    {
        const Verdict u = verify(game, r, l);
        EXPECT_EQ(u.exit_code, 2) << r << " " << l << u.out;
        EXPECT_TRUE(has(u.json, "{\"finished\": false, \"steps\": 0, ")) << u.json;
    }
    // Verifying wrote nothing into the game's folder.
    EXPECT_EQ(files_below(game.path(), {"home", "sent.mwreplay", "edited-", "cut.mwreplay", "text.mwreplay"}),
              game_files);
}

TEST(ApiDumpCommand, WritesTheMainAndThePluginInterface)
{
    EngineFolder folder;
    folder.write_script("void initialise() {} void main() {} void draw() {} void shutdown() {}\n"
                        "void thread_work(uint i) {}\n"
                        "class api_tally { int api_add(int n) { return n; } }\n");
    const EngineResult main = folder.run({"--dump-api", folder.path() + "/main.predefined"});
    EXPECT_EQ(main.exit_code, 0) << main.err;
    const std::string main_text = folder.read("main.predefined");
    for(const char* part : {"class kt_scene {", "interface serializable {", "EDITOR GAMELINK", "bool is_headless();"})
        EXPECT_TRUE(has(main_text, part)) << part;

    const EngineResult plugin = folder.run({"--dump-api=" + folder.path() + "/plugin.predefined", "--plugin"});
    EXPECT_EQ(plugin.exit_code, 0) << plugin.err;
    EXPECT_TRUE(has(folder.read("plugin.predefined"), "class tally {"));
    EXPECT_FALSE(has(folder.read("plugin.predefined"), "class kt_scene {"));
    // Neither started the game nor wrote into the game's folder.
    EXPECT_FALSE(folder.exists("output.log"));
    EXPECT_FALSE(folder.exists("content/scripts/main3"));

    const EngineResult unwritable = folder.run({"--dump-api", folder.path() + "/no/such/folder/x"});
    EXPECT_EQ(unwritable.exit_code, 1);
    EXPECT_TRUE(has(unwritable.err, "could not write")) << unwritable.err;
}
