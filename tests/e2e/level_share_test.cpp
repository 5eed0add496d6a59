// Level sharing end to end between the real executable, headless, and the
// reference server (backend and level-sharing service) on a loopback port:
// a level uploaded by a script, published in the browser and installed again
// by a link; replay links on the command line and forwarded by a second
// launch, downloaded with their level and played by the demo.
#include "engine_fixture.h"

#include "backend_server.h"
#include "levels/replay.h"
#include "store.h"

#include <httplib.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

// Stubs for the remaining entry points; each script below appends it so the module defines them
// all.
const char* kEnd = "void draw() {} void shutdown() {} void thread_work(uint i) {}\n";
// Where installed and downloaded levels are expected, relative to the fixture folder.
const std::string kUserLevels = "home/data/Mopwright/user/levels/";

// Reads a file of the source tree whole, in binary; a missing file gives an empty string, which is
// why callers assert the level is not empty.
std::string read_source(const std::string& relative)
{
    std::ifstream in(std::string(MW_SOURCE_ROOT) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reference server over an SQLite file in `folder`, served from a thread.
class SharingServer {
public:
    // Opens the store, binds, runs the server on its own thread, then probes until it answers. Any
    // failure returns early with ok() false, so every test asserts ok() before using url() or
    // store().
    explicit SharingServer(const std::string& folder)
    {
        ktServerConfig config;
        // Port 0 is left to the bind; the port actually used is read back from the server in url()
        // and client().
        config.port = 0;
        config.quiet = true;
        config.threads = 4;
        // The minimum libsodium password-hash limits keep register and login calls fast.
        config.pwhash_ops = crypto_pwhash_OPSLIMIT_MIN;
        config.pwhash_memory = crypto_pwhash_MEMLIMIT_MIN;
        std::string error;
        m_store = ktServerStore::open(folder + "/server.sqlite3", error, 2);
        if(!m_store) return;
        m_server = std::make_unique<ktBackendServer>(config, *m_store);
        if(!m_server->bind(error)) return;
        m_thread = std::thread([this] { m_server->run(); });
        // Up to 500 probes 10 ms apart, about 5 seconds; any response to the listing counts as
        // ready, whatever its status.
        for(int i = 0; i < 500 && !m_ok; ++i)
        {
            httplib::Client probe("127.0.0.1", m_server->port());
            if(probe.Get("/gi/levels.php"))
                m_ok = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // stop() is called before join(), which waits for run() on the server thread to return; when
    // bind failed no thread was started and only stop() runs.
    ~SharingServer()
    {
        if(m_server) m_server->stop();
        if(m_thread.joinable()) m_thread.join();
    }

    bool ok() const { return m_ok; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_server->port()); }
    ktServerStore& store() { return *m_store; }
    httplib::Client client() const
    {
        httplib::Client client("127.0.0.1", m_server->port());
        client.set_read_timeout(30, 0);
        return client;
    }

private:
    bool m_ok = false;
    std::unique_ptr<ktServerStore> m_store;
    std::unique_ptr<ktBackendServer> m_server;
    std::thread m_thread;
};

// Sends `form` as multipart fields with no file name or content type and returns the body. With no
// response at all the body is empty and `*status`, when asked for, is 0.
std::string post(httplib::Client& client, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& form, int* status = nullptr)
{
    httplib::MultipartFormDataItems items;
    for(const auto& [name, value] : form) items.push_back({name, value, "", ""});
    auto result = client.Post(path.c_str(), items);
    if(status) *status = result ? result->status : 0;
    return result ? result->body : std::string();
}

// A stand-in xdg-open on PATH that writes the URL it was given to opened.txt.
std::string fake_browser(const EngineFolder& folder)
{
    const std::string record = folder.path() + "/opened.txt";
    // The script prints to a .part file and renames it, so opened.txt appears only once complete
    // and wait_for_file never reads half a URL.
    folder.write("fakebin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + record + ".part'\nmv '" + record +
                                         ".part' '" + record + "'\n");
    chmod((folder.path() + "/fakebin/xdg-open").c_str(), 0755);
    // fakebin comes first in the returned PATH entry, so the stub is found before any real
    // xdg-open.
    return "PATH=" + folder.path() + "/fakebin:/usr/bin:/bin";
}

std::string wait_for_file(const EngineFolder& folder, const std::string& relative)
{
    // Polls up to 500 times 10 ms apart, then reads the file whether or not it appeared.
    for(int i = 0; i < 500 && !folder.exists(relative); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return folder.read(relative);
}

std::string line_of(const std::string& log, const std::string& start)
{
    // From the first `start` to just before the next newline, or to the end of the log when none
    // follows; empty when `start` is absent.
    const size_t at = log.find(start);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

size_t count(const std::string& log, const std::string& text)
{
    size_t n = 0;
    // Each search starts one past the last match, so overlapping matches count: "aa" in "aaaa"
    // counts 3.
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// The player's x in the demo's shutdown line, or -1.
int shutdown_x(const std::string& log)
{
    const std::string line = line_of(log, "demo: shutdown after ");
    const size_t at = line.find("player at (");
    // 11 is the length of "player at (", so atoi starts at the x digits; for "player at (1234,
    // 56)" it reads 1234 and stops at the comma.
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 11);
}

} // namespace

TEST(LevelShare, UploadedLevelIsInstalledAgainByItsLink)
{
    EngineFolder folder;
    SharingServer server(folder.path());
    ASSERT_TRUE(server.ok());
    const std::string level = read_source("content/levels2/demo.mwlevel");
    ASSERT_FALSE(level.empty());
    folder.write("home/data/Mopwright/user/level_src/mine.mwlevel", level);
    const std::vector<std::string> env = {"MOPWRIGHT_SHARING_URL=" + server.url(), fake_browser(folder)};

    // The upload, and the claim page opened in the browser with its token.
    folder.write_script("void initialise() { _puts('upload ' + upload_level('mine.mwlevel', 'Shared Level', 1, "
                        "true)); exit_game(); }\nvoid main() {}\n" +
                        std::string(kEnd));
    const EngineResult uploaded = folder.run({}, env, 30);
    ASSERT_EQ(uploaded.exit_code, 0) << uploaded.out << uploaded.err;
    // The script prints upload_level's return value, which must be 0 here.
    ASSERT_NE(uploaded.log.find("upload 0\n"), std::string::npos) << uploaded.log;
    const std::string opened = wait_for_file(folder, "opened.txt");
    const std::string prefix = server.url() + "/gi/uploader.php?token=";
    ASSERT_EQ(opened.compare(0, prefix.size(), prefix), 0) << opened;
    // The token is the 16 characters after the prefix; the size check adds one for the newline
    // printf wrote, so nothing else follows it.
    const std::string token = opened.substr(prefix.size(), 16);
    EXPECT_EQ(opened.size(), prefix.size() + 17);
    // Uploading also keeps a local copy named with a -1 suffix; the listing below shows this level
    // as id 1.
    EXPECT_EQ(folder.read(kUserLevels + "Shared Level-1"), level);

    // The player publishes it on the claim page.
    httplib::Client client = server.client();
    // The claim page needs a registered account; register.php answers "0" on success.
    ASSERT_EQ(post(client, "/gi/register.php", {{"username", "ann"}, {"password", "mop-4-ever"}, {"email", "a@b.c"}}),
              "0");
    int status = 0;
    post(client, "/gi/uploader.php", {{"token", token}, {"username", "ann"}, {"password", "mop-4-ever"}}, &status);
    ASSERT_EQ(status, 200);
    auto listing = client.Get("/gi/levels.php");
    ASSERT_TRUE(listing);
    // One tab-separated row: id, name, the publishing user and a last field this test only pins at
    // 1.
    EXPECT_EQ(listing->body, "1\tShared Level-1\tann\t1\n");

    // Gone from this machine, back by the service's link.
    folder.remove(kUserLevels + "Shared Level-1");
    folder.write_script(R"(
void initialise() { set_level_request_auto_process(true); }
void main()
{
    if(check_level_requests(null) == 0 && get_level_request_status() != 0)
    {
        _puts('download ' + get_level_request_status() + ' ' + get_level_request_name() + ' type '
            + get_level_request_type());
        exit_game();
    }
}
)" + std::string(kEnd));
    // %20 in the link decodes to the space of "Shared Level", the name in the download log line.
    const EngineResult installed = folder.run({"mopwright://installPlay/1/Shared%20Level"}, env, 30);
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    EXPECT_NE(installed.log.find("Downloaded map Shared Level\n"), std::string::npos) << installed.log;
    // The script exits once check_level_requests(null) returns 0 with a non-zero status, printing
    // the status, installed name and type.
    EXPECT_NE(installed.log.find("download 2 Shared Level-1 type 1\n"), std::string::npos) << installed.log;
    EXPECT_EQ(folder.read(kUserLevels + "Shared Level-1"), level);
}

TEST(LevelShare, ReplayLinksAreDownloadedWithTheirLevelAndPlayedByTheDemo)
{
    EngineFolder folder;
    SharingServer server(folder.path());
    ASSERT_TRUE(server.ok());
    const int64_t now = int64_t(std::time(nullptr));

    // A player's level on the service and a run on it that keeps running right.
    int64_t racer = 0;
    // Users, levels and scores go straight into the store, so this test needs no upload.
    ASSERT_EQ(server.store().create_user("racer", "r@example.org", "unused", now, &racer), ktCreateUser::ok);
    const auto level_id = server.store().add_level(racer, "Mop Hall", 1, "0123456789abcdef",
                                                   read_source("content/levels2/demo.mwlevel"), "", now);
    ASSERT_TRUE(level_id);
    const std::string level_name = "Mop Hall-" + std::to_string(*level_id);
    ktReplay replay;
    replay.start_recording(1, level_name, 2);
    // Each of the 240 frames records the same state, so the input does not change during the run.
    for(int i = 0; i < 240; ++i)
    {
        replay.set_state(0, replay_state{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        replay.next_frame();
    }
    replay.finish_recording();
    const std::vector<uint8_t> inner = replay.bytes();
    ktScoreSubmission score;
    score.level = level_name;
    score.user_id = racer;
    score.time = 4000;
    // The score carries the recorded bytes as its replay; the link below names the score id, not
    // the level.
    score.replay.assign(inner.begin(), inner.end());
    score.created = now;
    const auto score_id = server.store().submit_score(score);
    ASSERT_TRUE(score_id);
    const std::string link = "mopwright://replay/" + std::to_string(*score_id);

    // The demo needs its shaders, levels, scripts and sprites in the fixture folder.
    folder.copy_engine_content("content/shaders");
    folder.copy_engine_content("content/levels2");
    folder.copy_engine_content("content/scripts");
    folder.copy_engine_content("content/sprites");
    folder.copy_engine_content("content_src/scripts");
    const std::vector<std::string> env = {"MOPWRIGHT_BACKEND_URL=" + server.url(),
                                          "MOPWRIGHT_SHARING_URL=" + server.url(), "MW_TEST_WINDOW_SIZE=64x40"};

    // On the command line: the replay, then its missing level, then playback.
    folder.write("route.txt", "1500 quit\n");
    std::vector<std::string> timed = env;
    timed.push_back("MW_TEST_INPUT=" + folder.path() + "/route.txt");
    const EngineResult first = folder.run({link}, timed, 120);
    ASSERT_FALSE(first.timed_out);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const std::string& log = first.log;
    EXPECT_NE(log.find("Replay parsed successfully\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Downloaded map Mop Hall\n"), std::string::npos) << log;
    EXPECT_NE(log.find("demo: watching the downloaded replay of " + level_name + " by racer, 1 player\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("demo: level " + level_name + " loaded"), std::string::npos) << log;
    EXPECT_EQ(folder.read(kUserLevels + level_name), read_source("content/levels2/demo.mwlevel"));
    // The replayed input carried the player well to the right of the start.
    EXPECT_GT(shutdown_x(log), 1000) << line_of(log, "demo: shutdown after ");

    // Forwarded by a second launch to a running game: the level is there now.
    folder.remove("output.log");
    const int running = folder.start({}, env);
    // Frames are running, so the game listens for forwarded links.
    if(!wait_for_log(folder, "demo: player landed at", 30))
    {
        // The started engine is stopped before FAIL, so a failing test leaves no engine running.
        stop_engine(running);
        FAIL() << folder.read("output.log");
    }
    const std::string watching = "demo: watching the downloaded replay of " + level_name;
    // This third launch gets only the link, no environment, and must exit 0; the running game is
    // expected to log the watching line for it.
    EXPECT_EQ(folder.run({link}, {}, 20).exit_code, 0);
    EXPECT_TRUE(wait_for_log(folder, watching, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(stop_engine(running), 0);
    const std::string forwarded = folder.read("output.log");
    // No download this time: the level file was installed by the first run.
    EXPECT_EQ(count(forwarded, "Downloaded map"), 0u) << forwarded;
    EXPECT_NE(forwarded.find("Replay parsed successfully\n"), std::string::npos) << forwarded;
}

TEST(LevelShare, DemoPlaysALevelThatALinkInstalls)
{
    EngineFolder folder;
    SharingServer server(folder.path());
    ASSERT_TRUE(server.ok());
    int64_t maker = 0;
    ASSERT_EQ(server.store().create_user("maker", "m@example.org", "unused", int64_t(std::time(nullptr)), &maker),
              ktCreateUser::ok);
    const std::string level = read_source("content/levels2/demo.mwlevel");
    const auto id =
        server.store().add_level(maker, "Wet Floor", 1, "0123456789abcdef", level, "", int64_t(std::time(nullptr)));
    ASSERT_TRUE(id);
    const std::string name = "Wet Floor-" + std::to_string(*id);
    // An older copy of another level under that name is replaced.
    folder.write(kUserLevels + name, "an older download");

    folder.copy_engine_content("content/shaders");
    folder.copy_engine_content("content/levels2");
    folder.copy_engine_content("content/scripts");
    folder.copy_engine_content("content/sprites");
    folder.copy_engine_content("content_src/scripts");
    folder.write("route.txt", "200 quit\n");
    // The link carries the level id and its URL-encoded title; the route file passed through
    // MW_TEST_INPUT belongs to this run.
    const EngineResult r = folder.run({"mopwright://installPlay/" + std::to_string(*id) + "/Wet%20Floor"},
                                      {"MOPWRIGHT_SHARING_URL=" + server.url(), "MW_TEST_WINDOW_SIZE=64x40",
                                       "MW_TEST_INPUT=" + folder.path() + "/route.txt"},
                                      60);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.log.find("Downloaded map Wet Floor\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("demo: playing the downloaded level " + name + "\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("demo: level " + name + " loaded: 640 x 20 tiles"), std::string::npos) << r.log;
    // Equality with the served level also shows the older file written under the same name was
    // overwritten.
    EXPECT_EQ(folder.read(kUserLevels + name), level);
}
