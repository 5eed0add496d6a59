// Level sharing against a local server: links that install levels, replay
// downloads and the level they need, downloads that fail, hostile names from
// links and replies, the blocking upload, and pages opened in the browser
// through a stand-in xdg-open.

#include "http_test_server.h"

#include "../core/temp_folder.h"
#include "../levels/level_samples.h"

#include "core/log.h"
#include "core/paths.h"
#include "levels/replay.h"
#include "online/backend_messages.h"
#include "online/http_manager.h"
#include "online/http_request.h"
#include "online/level_exchange.h"
#include "online/online_settings.h"
#include "online/replay_download.h"
#include "platform/url_command.h"
#include "world/scene.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Replay bytes as a download brings them: the service's wrapper around the
// engine's own recording of a short run on `level`.
std::string replay_reply(const std::string& level)
{
    // Records twelve frames in which the third state field alternates between 0 and 1.
    // ReplayWithItsLevelPresentIsReadyWithoutADownload expects 13 recorded frames from these
    // calls.
    ktReplay replay;
    replay.start_recording(1, level, 2);
    for(int i = 0; i < 12; ++i)
    {
        replay.set_state(0, replay_state{1, 0, i % 2, 0, 0, 0, 0, 0, 0, 0, 0});
        replay.next_frame();
    }
    replay.finish_recording();
    const std::vector<uint8_t> inner = replay.bytes();
    // The wrapper carries the user name "racer", which the replay checks read back through
    // user_name().
    return write_replay_reply("racer", std::string(inner.begin(), inner.end()));
}

// Copies the bytes unchanged, zero bytes included, so they can be compared with file contents and
// served as response bodies.
std::string bytes_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A whole level as the engine writes it: two regions with segments.
const std::string kLevelBytes = bytes_text(level_samples::sample_level(2, 3, 11));

class LevelExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test runs inside its own temporary folder, with the user directory and the levels
        // folder beneath it. TearDown restores the previous working directory.
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        fs::create_directories(levels());
        fs::create_directories(folder_.path() + "/user_root/user/level_src");
        log_open((folder_ / "test.log").c_str());
        // Both service URLs point at the local server. With backend index 3, replay requests
        // arrive at the /backend3/ path that serve answers.
        set_online_sharing_url(server_.base_url());
        set_online_backend_url(server_.base_url());
        set_backend_index(3);
        // With auto-processing on, a handled link starts its download at once.
        // WithoutAutoProcessingALinkOnlyBecomesTheLastRequest turns it off to check the other
        // path.
        set_level_request_auto_process(true);
        reset_level_exchange();
        // The scene has a level name, so a loaded replay can attach to it. A scene with an empty
        // name keeps no replay, as ReplayAnswersAreCheckedBeforeTheReader checks.
        scene_ = new ktScene(22, 25, "viewer.mwlevel", nullptr);
    }

    void TearDown() override
    {
        // Undoes every global setting that SetUp or a test changes, including HTTP limits, the
        // upload time limit and the last request. Without this, one test's state would carry over
        // into the next.
        scene_->release();
        reset_level_exchange();
        set_level_request_auto_process(false);
        set_last_level_request({});
        set_online_sharing_url("");
        set_online_backend_url("");
        set_level_upload_time_limit(60);
        reset_http_default_limits();
        reset_backend_base();
        log_close();
        set_user_directory("");
        fs::current_path(previous_);
    }

    std::string levels() const { return folder_.path() + "/user_root/user/levels/"; }
    std::string log() const { return read_file(folder_ / "test.log"); }

    // Answers the replay and the level pages.
    void serve(const std::string& replay, const std::string& level)
    {
        // Captures by value, so the handler stays valid after serve returns. Any path other than
        // these two gets an empty body.
        server_.set_handler([replay, level](const RecordedRequest& r) {
            if(r.path == "/backend3/get_replay.php") return replay;
            if(r.path == "/gi/downloader.php") return level;
            return std::string();
        });
    }

    // Drives transfers and finishes downloads until none is left.
    bool drain(int max_ms = 20000)
    {
        // Polls every 2 ms. Each round runs the transfers and then check_level_requests, which
        // finishes completed downloads; a return of 0 means no download is left.
        for(int waited = 0; waited < max_ms; waited += 2)
        {
            manager_.update();
            if(check_level_requests(scene_) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::vector<RecordedRequest> requests_to(const std::string& path)
    {
        // Keeps only requests with exactly this path, in the order the server recorded them.
        std::vector<RecordedRequest> out;
        for(const RecordedRequest& r : server_.requests())
            if(r.path == path) out.push_back(r);
        return out;
    }

    TempFolder folder_;
    fs::path previous_;
    HttpTestServer server_;
    ktHttpManager manager_;
    ktScene* scene_ = nullptr;
};

TEST_F(LevelExchange, LinksInstallLevelsUnderTitleAndId)
{
    // Both links use type 1 and the same file name. Only the final status differs: 1 for install
    // and 2 for installPlay.
    struct Case {
        const char* link;
        uint32_t status;
    } cases[] = {
        {"mopwright://install/123/Some Level", 1},
        {"mopwright://installPlay/123/Some%20Level", 2},
    };
    serve("", kLevelBytes);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.link);
        reset_level_exchange();
        // Removing the file between cases makes the second case prove its own download instead of
        // finding the first one's file.
        fs::remove(levels() + "Some Level-123");
        EXPECT_TRUE(handle_url_command(c.link));
        // Right after the link is handled, the status is still 0 and the type is already 1, before
        // any transfer has run.
        EXPECT_EQ(level_request_status(), 0u);
        EXPECT_EQ(level_request_type(), 1);
        ASSERT_TRUE(drain());
        EXPECT_EQ(read_file(levels() + "Some Level-123"), kLevelBytes);
        EXPECT_EQ(level_request_status(), c.status);
        EXPECT_EQ(level_request_name(), "Some Level-123");
        EXPECT_FALSE(level_request_is_replay());
    }
    const auto seen = requests_to("/gi/downloader.php");
    // One download per link. The id travels as a single multipart part named "id", and the title
    // is not part of the form.
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[0].parts.size(), 1u);
    EXPECT_EQ(seen[0].parts[0].name, "id");
    EXPECT_EQ(seen[0].parts[0].data, "123");
    EXPECT_NE(log().find("Downloaded map Some Level\n"), std::string::npos);
    // Only the finished file is left: no temporary beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(levels()), fs::directory_iterator()), 1);
}

TEST_F(LevelExchange, WithoutAutoProcessingALinkOnlyBecomesTheLastRequest)
{
    set_level_request_auto_process(false);
    // With auto-processing off, handle_url_command returns false, nothing is queued and no request
    // reaches the server. Only last_level_request records the link, with kind 1.
    EXPECT_FALSE(handle_url_command("mopwright://install/5/Quiet"));
    EXPECT_EQ(pending_level_downloads(), 0u);
    EXPECT_EQ(int(last_level_request().kind), 1);
    EXPECT_TRUE(server_.requests().empty());
}

// Every case writes "Old-7" first. It then expects the old bytes to be untouched, status 0, no
// extra file and an error line in the log.
TEST_F(LevelExchange, FailedOrEmptyDownloadsKeepTheLevelThere)
{
    struct Case {
        const char* what;
        std::string raw_reply; // empty: the test server answers ""
        bool down;
    } cases[] = {
        {"empty answer", "", false},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot here\n", false},
        {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\nConnection: close\r\n\r\noops", false},
        {"garbage", "\x01\x02 nonsense", false},
        {"server down", "", true},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        reset_level_exchange();
        write_file(levels() + "Old-7", "old level bytes");
        // A raw_reply case points at a RawTestSocket that answers those bytes and closes. For
        // "server down", the temporary RawTestSocket is destroyed at the end of its statement,
        // which closes its socket, so the URL names a port with nothing listening. Otherwise the
        // local server answers with an empty body.
        std::string base = server_.base_url();
        std::unique_ptr<RawTestSocket> raw;
        if(!c.raw_reply.empty())
        {
            raw = std::make_unique<RawTestSocket>(true, c.raw_reply);
            base = raw->base_url();
        }
        else if(c.down)
        {
            // A port that was just free: nothing listens there.
            base = RawTestSocket(false).base_url();
        }
        else
            serve("", "");
        // Only the sharing URL changes, and the level download goes to that URL.
        set_online_sharing_url(base);
        ASSERT_TRUE(handle_url_command("mopwright://installPlay/7/Old"));
        ASSERT_TRUE(drain());
        EXPECT_EQ(read_file(levels() + "Old-7"), "old level bytes");
        EXPECT_EQ(level_request_status(), 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(levels()), fs::directory_iterator()), 1);
        EXPECT_NE(log().find("Error downloading map Old"), std::string::npos);
    }
}

// Every file of the downloads folder with its size and a hash of its bytes
// (short enough to read in a failure message).
std::map<std::string, std::string> folder_files(const std::string& folder)
{
    // Stores each file name with its size and std::hash. The map is sorted, so comparing two
    // snapshots catches any file that was added, removed or changed.
    std::map<std::string, std::string> files;
    for(const auto& entry : fs::directory_iterator(folder))
    {
        const std::string bytes = read_file(entry.path());
        files[entry.path().filename().string()] =
            std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
    return files;
}

TEST_F(LevelExchange, HostileDownloadsNeverLandInTheFolder)
{
    // Small limits, so that slow and endless answers end within moments.
    set_http_default_limits(ktHttpKind::level, {256 * 1024, 2000, 1, 2000});
    using Answer = HostileHttpServer::Answer;
    // A non-zero size selects a HostileHttpServer with that answer and pause. A zero size means
    // the local server sends reply.
    struct Case {
        const char* what;
        std::string reply; // what a well-behaved server sends
        Answer answer = Answer::declared;
        size_t size = 0; // a misbehaving server's answer when set
        int pause_ms = 0;
    };
    const std::string level = kLevelBytes;
    ktLevelMetadata meta;
    // For example, "declared too large" declares 1 << 30 = 1073741824 bytes but sends only six and
    // then waits. "never ends" sends 100-byte chunks every 20 ms.
    std::vector<Case> cases = {
        {"cut in the header", level.substr(0, 10)},
        {"cut in the metadata", level.substr(0, 40)},
        {"cut in half", level.substr(0, level.size() / 2)},
        {"one byte short", level.substr(0, level.size() - 1)},
        {"a header and junk", bytes_text(write_level_file(false, 0, meta, {})).substr(0, 16) + "junk"},
        {"a replay instead", replay_reply("x-1")},
        {"a diff instead", bytes_text(write_level_file(true, 5, meta, {}))},
        {"damaged metadata", "MW_LVL" + level.substr(6, 2) + std::string(3000, '\xff')},
        {"declared too large", "", Answer::declared, 1u << 30},
        {"streamed too large", "", Answer::chunked, 1u << 30},
        {"too large until closed", "", Answer::until_closed, 1u << 30},
        {"too slow", "", Answer::trickle, 5000, 50},
        {"never ends", "", Answer::forever, 100, 20},
        {"connection cut", "", Answer::cut, 5000},
    };
    {
        // A region whose offset points far past the end of the file.
        const auto segment = level_samples::share(write_segment_block(level_samples::sample_segment(0, 0, 3)));
        // Builds a valid one-region file, then sets to 0x7f one byte whose position is computed
        // from the written metadata length. The file must then be rejected by the offset check
        // rather than read.
        std::string far = bytes_text(write_level_file(false, 0, meta, {write_region_block(0, 0, {segment}, {})}));
        far[16 + write_level_metadata(meta).size() + 3] = '\x7f';
        cases.push_back({"a region offset past the end", far});
    }
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        reset_level_exchange();
        // Two files already sit in the folder, one of them under the name the link targets. A
        // rejected download must leave both unchanged and must leave no temporary file behind.
        write_file(levels() + "Some Level-123", kLevelBytes);
        write_file(levels() + "Other-7", "another player's level");
        const auto before = folder_files(levels());
        std::unique_ptr<HostileHttpServer> hostile;
        if(c.size)
        {
            // The hostile server lives until the end of this iteration. Its destructor stops it,
            // shuts down its socket and joins its thread, even if an answer is still running.
            hostile = std::make_unique<HostileHttpServer>(c.answer, c.size, c.pause_ms);
            set_online_sharing_url(hostile->base_url());
        }
        else
        {
            set_online_sharing_url(server_.base_url());
            serve("", c.reply);
        }
        ASSERT_TRUE(handle_url_command("mopwright://installPlay/123/Some Level"));
        ASSERT_TRUE(drain());
        EXPECT_EQ(folder_files(levels()), before);
        EXPECT_EQ(level_request_status(), 0u);
        // Every rejection logs the map name followed by " (".
        EXPECT_NE(log().find("Error downloading map Some Level ("), std::string::npos);
        // drain returning is not enough: no transfer may remain in the manager, even after the
        // endless or trickling answers.
        EXPECT_EQ(manager_.active_count(), 0u);
    }
    // The same folder takes a whole level.
    set_online_sharing_url(server_.base_url());
    // Once the hostile server is gone, the same setup installs a good level with status 2. This
    // shows the earlier failures came from the bytes, not from the folder.
    serve("", kLevelBytes);
    fs::remove(levels() + "Some Level-123");
    ASSERT_TRUE(handle_url_command("mopwright://installPlay/123/Some Level"));
    ASSERT_TRUE(drain());
    EXPECT_EQ(read_file(levels() + "Some Level-123"), kLevelBytes);
    EXPECT_EQ(level_request_status(), 2u);
}

TEST_F(LevelExchange, ReplayWithItsLevelPresentIsReadyWithoutADownload)
{
    write_file(levels() + "Some Level-123", kLevelBytes);
    serve(replay_reply("Some Level-123"), kLevelBytes);
    EXPECT_TRUE(handle_url_command("mopwright://replay/456"));
    // The type is -1 until the replay arrives. It becomes 1 once the replay's level name matches
    // the downloaded file.
    EXPECT_EQ(level_request_type(), -1);
    ASSERT_TRUE(drain());
    EXPECT_EQ(level_request_status(), 2u);
    EXPECT_TRUE(level_request_is_replay());
    EXPECT_EQ(level_request_name(), "Some Level-123");
    EXPECT_EQ(level_request_type(), 1);
    // No level download is made, because the file already exists. The replay id is sent as a
    // single part named "replay".
    EXPECT_TRUE(requests_to("/gi/downloader.php").empty());
    const auto asked = requests_to("/backend3/get_replay.php");
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].parts.size(), 1u);
    EXPECT_EQ(asked[0].parts[0].name, "replay");
    EXPECT_EQ(asked[0].parts[0].data, "456");
    ASSERT_TRUE(scene_->replay);
    EXPECT_EQ(scene_->replay->level_name(), "Some Level-123");
    EXPECT_EQ(scene_->replay->user_name(), "racer");
    // 13 frames, as produced by the twelve next_frame calls in replay_reply.
    EXPECT_EQ(scene_->replay->recorded_frames(), 13u);
}

TEST_F(LevelExchange, ReplayWithItsLevelMissingDownloadsTheLevelToPlay)
{
    // An earlier download left the status at ready.
    write_file(levels() + "Other-1", kLevelBytes);
    // The first replay, whose level is present, leaves the status at 2. The second replay must
    // bring it back to 0 while its level downloads.
    serve(replay_reply("Other-1"), kLevelBytes);
    EXPECT_TRUE(handle_url_command("mopwright://replay/455"));
    ASSERT_TRUE(drain());
    ASSERT_EQ(level_request_status(), 2u);

    serve(replay_reply("Some Level-123"), kLevelBytes);
    EXPECT_TRUE(handle_url_command("mopwright://replay/456"));
    // Both update and check_level_requests run every millisecond, as in drain, until the level
    // request shows up (at most 10000 rounds).
    manager_.update();
    // The replay first; its level follows as an install-and-play download.
    for(int i = 0; i < 10000 && requests_to("/gi/downloader.php").empty(); ++i)
    {
        manager_.update();
        check_level_requests(scene_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto asked = requests_to("/gi/downloader.php");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].parts[0].data, "123");
    // The level download may already be done by the time its request is seen, so status 0 is only
    // checked while it is still pending.
    if(pending_level_downloads() > 0)
    {
        EXPECT_EQ(level_request_status(), 0u);
        EXPECT_TRUE(level_request_is_replay());
    }
    ASSERT_TRUE(drain());
    EXPECT_EQ(read_file(levels() + "Some Level-123"), kLevelBytes);
    EXPECT_EQ(level_request_status(), 2u);
    EXPECT_TRUE(level_request_is_replay());
    EXPECT_EQ(level_request_name(), "Some Level-123");
}

TEST_F(LevelExchange, ReplayLevelsResolveByWhereTheyLive)
{
    fs::create_directories("content/levels2");
    fs::create_directories("content/levels3");
    write_file("content/levels2/shipped.mwlevel", kLevelBytes);
    write_file("content/levels3/extra.mwlevel", kLevelBytes);
    struct Case {
        std::string name;
        int type;
        uint32_t status;
        const char* title;
        const char* id;
    } cases[] = {
        {"mopwright_intro_map", 0, 2, "", ""}, {"shipped.mwlevel", 0, 2, "", ""}, {"extra.mwlevel", 2, 2, "", ""},
        {"a-b-77", 1, 0, "a-b", "77"},         {"nohyphen", -1, 0, "", ""},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string title, id;
        EXPECT_EQ(resolve_replay_level(c.name, title, id), c.type);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(id, c.id);
        // Type 1 would send a level download, which the final check forbids, so that case only
        // checks resolution.
        if(c.type == 1) continue;
        reset_level_exchange();
        serve(replay_reply(c.name), "");
        ASSERT_TRUE(handle_url_command("mopwright://replay/9"));
        ASSERT_TRUE(drain());
        EXPECT_EQ(level_request_type(), c.type);
        EXPECT_EQ(level_request_status(), c.status);
        EXPECT_TRUE(level_request_is_replay());
    }
    EXPECT_TRUE(requests_to("/gi/downloader.php").empty());
}

TEST_F(LevelExchange, ReplayAnswersAreCheckedBeforeTheReader)
{
    const std::string good = replay_reply("demo.mwlevel");
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t result;
        const char* message;
    } cases[] = {
        {"empty", "", 0, "Replay data size = 0\n"},
        {"bad magic", "MW_RPX2", 0, "Invalid replay data!\nMW_RPX2\n"},
        {"short", "MW_R", 0, "Invalid replay data!\n"},
        {"status", "MW_RPL0", 0, "Error retrieving replay!\nMW_RPL0\n"},
        {"cut short", good.substr(0, good.size() / 2), 0, "Replay parsed successfully\n"},
        {"good", good, 1, "Loaded replay from binary\n"},
    };
    // The log grows across cases, so each message is searched in everything written so far. The
    // "cut short" case logs its parse line yet still returns 0.
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ktHttpRequest* request = new ktHttpRequest(server_.base_url() + "/x.php");
        request->set_result_string(c.bytes);
        EXPECT_EQ(replay_load_from_request(scene_, request), c.result);
        request->release();
        EXPECT_NE(log().find(c.message), std::string::npos);
    }
    EXPECT_NE(log().find("Loading replay from binary\n"), std::string::npos);
    EXPECT_EQ(scene_->replay->level_name(), "demo.mwlevel");

    // Hostile bytes after a valid start never crash the reader.
    uint32_t seed = 7;
    // 300 rounds. Round r keeps the first 8 + r % (size - 8) bytes, then overwrites every (1 + r %
    // 5)th byte from index 8 with bits 16 to 23 of seed = seed * 1103515245 + 12345. Round 0 keeps
    // 8 bytes and changes none. Round 3 keeps 11 bytes and changes only index 8. Only the absence
    // of a crash is checked.
    for(int round = 0; round < 300; ++round)
    {
        std::string bytes = good.substr(0, 8 + round % int(good.size() - 8));
        for(size_t i = 8; i < bytes.size(); i += 1 + round % 5)
        {
            seed = seed * 1103515245u + 12345u;
            bytes[i] = char(seed >> 16);
        }
        ktHttpRequest* request = new ktHttpRequest("x");
        request->set_result_string(bytes);
        (void)replay_load_from_request(scene_, request);
        request->release();
    }
    // A scene without a level keeps no replay.
    ktScene* bare = new ktScene(22, 25, "", nullptr);
    ktHttpRequest* request = new ktHttpRequest("x");
    request->set_result_string(good);
    // The same good reply that loads on scene_ gives 0 on a scene with an empty level name.
    EXPECT_EQ(replay_load_from_request(bare, request), 0u);
    request->release();
    bare->release();
}

TEST_F(LevelExchange, HostileNamesNeverLeaveTheLevelsFolder)
{
    // Level names carried in replies: each has a path separator, a control character, ".." as its
    // title or id, or an empty title or id around the hyphen.
    const std::string hostile[] = {
        "../../escape-1", "sub/dir-2", "back\\slash-3", "ctl\nname-4", "..-5", "title-..", "-6", "title-",
    };
    for(const std::string& name : hostile)
    {
        SCOPED_TRACE(name);
        reset_level_exchange();
        serve(replay_reply(name), kLevelBytes);
        ASSERT_TRUE(start_replay_download("1"));
        ASSERT_TRUE(drain());
        // None of these replays reaches ready, and no level download is requested for any of them.
        EXPECT_NE(level_request_status(), 2u);
    }
    EXPECT_TRUE(requests_to("/gi/downloader.php").empty());
    // Names from links go the same way.
    for(const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
            {"1", "../up"}, {"..", "x"}, {"1/2", "x"}, {"1", ""}, {"", "x"}, {"1", "a\\b"}, {"1", "tab\there"}})
        EXPECT_FALSE(start_level_download(id, title, kt_download_install));
    // Link ids and titles containing separators, "..", tabs or empty parts are refused by
    // start_level_download, so nothing is queued.
    EXPECT_EQ(pending_level_downloads(), 0u);
    // Nothing appears where the ../.. name would lead, and the levels folder stays empty.
    EXPECT_FALSE(fs::exists(folder_.path() + "/escape-1"));
    EXPECT_FALSE(fs::exists(folder_.path() + "/user_root/escape-1"));
    EXPECT_EQ(std::distance(fs::directory_iterator(levels()), fs::directory_iterator()), 0);
}

TEST_F(LevelExchange, UploadSendsTheSourceAndKeepsTheStoredCopy)
{
    const std::string source = folder_.path() + "/user_root/user/level_src/mine.mwlevel";
    // The source sits in level_src. The reply "0_My Level-41" makes upload_level store a copy
    // named "My Level-41" in the levels folder.
    write_file(source, kLevelBytes);
    server_.set_handler([](const RecordedRequest& r) {
        return r.path == "/gi/uploaderBackend.php" ? std::string("0_My Level-41") : std::string();
    });
    // upload_level blocks until it has an answer, so no pumping is needed, and it returns 0 on
    // success.
    EXPECT_EQ(upload_level("mine.mwlevel", "My Level", 3, false), 0);
    EXPECT_EQ(read_file(levels() + "My Level-41"), kLevelBytes);
    EXPECT_EQ(upload_level("mine.mwlevel", "My Level", 3, false), 0);

    const auto seen = requests_to("/gi/uploaderBackend.php");
    ASSERT_EQ(seen.size(), 2u);
    // Four parts, in this order: data, name, token and type. The token has 16 alphanumeric
    // characters and differs between the two uploads.
    ASSERT_EQ(seen[0].parts.size(), 4u);
    EXPECT_EQ(seen[0].parts[0].name, "data");
    EXPECT_EQ(seen[0].parts[0].data, kLevelBytes);
    EXPECT_EQ(seen[0].parts[1].name, "name");
    EXPECT_EQ(seen[0].parts[1].data, "My Level");
    EXPECT_EQ(seen[0].parts[2].name, "token");
    EXPECT_EQ(seen[0].parts[3].name, "type");
    EXPECT_EQ(seen[0].parts[3].data, "3");
    const std::string token = seen[0].parts[2].data;
    ASSERT_EQ(token.size(), 16u);
    for(char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
    EXPECT_NE(seen[1].parts[2].data, token);
}

TEST_F(LevelExchange, UploadFailures)
{
    write_file(folder_.path() + "/user_root/user/level_src/mine.mwlevel", kLevelBytes);
    // A missing source never reaches the service, nor does a name that climbs out.
    EXPECT_EQ(upload_level("missing.mwlevel", "x", 1, false), 1);
    EXPECT_EQ(upload_level("../level_src/mine.mwlevel", "x", 1, false), 1);
    EXPECT_TRUE(server_.requests().empty());

    server_.set_handler([](const RecordedRequest&) { return std::string("3_That is not a level file."); });
    // A "3_" reply makes the upload return 1, and the reply's text goes to the log.
    EXPECT_EQ(upload_level("mine.mwlevel", "x", 1, false), 1);
    EXPECT_NE(log().find("3_That is not a level file.\n"), std::string::npos);

    // The service's name for the copy must stay a file name in the folder.
    for(const char* reply : {"0_../../outside", "0_a/b", "0_", "0_.."})
    {
        // The upload still returns 0 when the name the service gives for the copy is refused. The
        // refusal only logs "Error copying file to downloads", and no file is written.
        SCOPED_TRACE(reply);
        server_.set_handler([reply](const RecordedRequest&) { return std::string(reply); });
        EXPECT_EQ(upload_level("mine.mwlevel", "x", 1, false), 0);
    }
    EXPECT_NE(log().find("Error copying file to downloads\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder_.path() + "/outside"));
    EXPECT_FALSE(fs::exists(folder_.path() + "/user_root/outside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(levels()), fs::directory_iterator()), 0);

    // A service that never answers gives up after the time limit.
    RawTestSocket hanging(false);
    // RawTestSocket(false) never accepts, so the connection waits in the backlog. With a 0.3 s
    // limit, the blocking upload gives up, returns 1 and leaves no transfer in the manager.
    set_online_sharing_url(hanging.base_url());
    set_level_upload_time_limit(0.3);
    EXPECT_EQ(upload_level("mine.mwlevel", "x", 1, false), 1);
    EXPECT_NE(log().find("Level upload: no answer from the service in time\n"), std::string::npos);
    EXPECT_EQ(manager_.active_count(), 0u);
}

// A stand-in xdg-open first on PATH that writes its arguments, one a line.
class Browser : public LevelExchange {
protected:
    void SetUp() override
    {
        LevelExchange::SetUp();
        const std::string bin = folder_.path() + "/bin";
        fs::create_directories(bin);
        record_ = folder_.path() + "/opened.txt";
        // The script appends each argument as its own line to a ".part" file and then renames that
        // file onto record_. opened therefore never reads a half-written list.
        write_file(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record_ +
                                          ".part'\nmv '" + record_ + ".part' '" + record_ + "'\n");
        chmod((bin + "/xdg-open").c_str(), 0755);
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        // Puts bin first on PATH, so this xdg-open is the one found. TearDown restores the old
        // PATH.
        setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        LevelExchange::TearDown();
    }

    // The arguments of the next run of the stand-in.
    std::string opened()
    {
        // Waits up to about 5 s for the rename, then removes the record so the next call waits for
        // a new run.
        for(int i = 0; i < 5000 && !fs::exists(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string text = read_file(record_);
        fs::remove(record_);
        return text;
    }

    std::string record_;
    std::string old_path_;
};

TEST_F(Browser, PagesOpenWithTheUrlAsOneArgument)
{
    const std::string base = server_.base_url();
    // The URL is base/id/title/, split at the last hyphen. "NoHyphen" gets id 0. "$(touch pwned)"
    // must arrive as literal text in one argument, and the check that no "pwned" file exists shows
    // the shell never ran it.
    struct Case {
        std::string name;
        std::string url;
    } cases[] = {
        {"Some Level-123", base + "/123/Some Level/"},
        {"NoHyphen", base + "/0/NoHyphen/"},
        {"a-b-7", base + "/7/a-b/"},
        {"$(touch pwned)-1", base + "/1/$(touch pwned)/"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map_page_url(c.name), c.url);
        EXPECT_TRUE(open_browser_map_page(c.name));
        EXPECT_EQ(opened(), c.url + "\n");
    }
    EXPECT_TRUE(open_browser_vellum());
    EXPECT_EQ(opened(), base + "/\n");
    EXPECT_FALSE(fs::exists("pwned"));

    // A file: sharing URL is refused, and no browser is opened.
    set_online_sharing_url("file:///etc");
    EXPECT_FALSE(open_browser_vellum());
}

TEST_F(Browser, UploadOpensTheClaimPageWithItsToken)
{
    write_file(folder_.path() + "/user_root/user/level_src/mine.mwlevel", kLevelBytes);
    server_.set_handler([](const RecordedRequest&) { return std::string("0_Mine-2"); });
    EXPECT_EQ(upload_level("mine.mwlevel", "Mine", 1, true), 0);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].parts.size(), 4u);
    // The claim page is opened with the same token that the upload sent as its third part.
    EXPECT_EQ(opened(), server_.base_url() + "/gi/uploader.php?token=" + seen[0].parts[2].data + "\n");
}

} // namespace
