/*
 * Keeps the state of level and replay downloads from the sharing service in one mutex-guarded
 * singleton that the script getters read. start_level_download and start_replay_download submit a
 * request and add it to the pending list. check_level_requests, called once per frame, takes the
 * ended requests out under the lock, then finishes them without the lock: a level is saved to the
 * user levels folder once it reads as a whole level, and a replay is loaded into the scene and may
 * start the download of its level. Each request is released after it is finished. The file also
 * holds the blocking upload and opening the service's pages in the browser.
 */
#include "online/level_exchange.h"

#include "core/log.h"
#include "core/paths.h"
#include "levels/level_file.h"
#include "levels/level_paths.h"
#include "levels/replay.h"
#include "online/http_manager.h"
#include "online/http_request.h"
#include "online/online_settings.h"
#include "online/replay_download.h"
#include "world/scene.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// The process environment, handed to the spawned browser program so that it gets this process's
// variables.
extern char** environ;

namespace {

// Copies of one entry share a single counted reference, which is released once, after the download
// is finished or dropped; `kind` decides whether check_level_requests takes the level path or the
// replay path.
struct PendingDownload {
    ktHttpRequest* request = nullptr; // one counted reference
    int kind = 0;
    std::string first;  // level id, or the replay id
    std::string second; // level title
};

// Every field is read and written only under `lock`; status, name, type, replay_level, title and
// id are what the scripts see, and upload_limit is in seconds.
struct ExchangeState {
    std::mutex lock;
    std::vector<PendingDownload> pending;
    int type = 0;
    uint32_t status = kt_download_none;
    std::string name;
    std::string replay_level;
    std::string title;
    std::string id;
    double upload_limit = 60.0;
};

// A function-local static is built on first use, so no call depends on the order in which other
// files initialize their statics.
ExchangeState& state()
{
    static ExchangeState instance;
    return instance;
}

bool has_control_bytes(const std::string& text)
{
    // Bytes 0x80 and above pass, so UTF-8 names are accepted; DEL counts as a control byte.
    for(unsigned char c : text)
        if(c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string downloads_folder() { return get_user_directory() + "user/levels/"; }

bool file_exists(const std::string& path)
{
    std::error_code ec;
    // The error_code form returns false instead of throwing for a missing or unreadable path, and
    // it is also false for a directory.
    return std::filesystem::is_regular_file(path, ec);
}

void add_pending(ktHttpRequest* request, int kind, const std::string& first, const std::string& second)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().pending.push_back({request, kind, first, second});
}

// True when `bytes` are one whole level that the level reader takes without
// skipping anything; otherwise `problem` says what it met.
bool whole_level(const std::vector<uint8_t>& bytes, std::string& problem)
{
    ktLevelFile level;
    const ktLevelReadReport report = read_level_file(bytes, level);
    // The reader's own text is preferred, with the status name used when that text is empty; a
    // read that is ok but has warnings still fails with its first warning.
    if(report.status != ktLevelStatus::ok)
        problem = report.problem.empty() ? level_status_name(report.status) : report.problem;
    else if(!report.warnings.empty())
        problem = report.warnings.front();
    return problem.empty();
}

// Saves a finished level download. A failed transfer, an error status, an
// empty answer or bytes that are not a whole level keep whatever file was
// there: the level is read before it is written.
void finish_level_download(const PendingDownload& download)
{
    ktHttpRequest& request = *download.request;
    // The file is named "title-id", the form that resolve_replay_level and map_page_url split at
    // the last '-'; title "Cave" and id "42" give "Cave-42".
    const std::string file_name = download.second + "-" + download.first;
    const long code = request.response_code();
    // Only a 2xx answer with a body goes on; code 0 means no HTTP answer came at all, so the
    // transfer's error text is logged instead of a status.
    if(request.response().empty() || code < 200 || code > 299)
    {
        kt_log << "Error downloading map " << download.second << " (";
        if(code == 0)
            kt_log << (request.get_error_string().empty() ? std::string("no answer") : request.get_error_string());
        else
            kt_log << "status " << int32_t(code) << ", " << uint32_t(request.response().size()) << " bytes";
        kt_log << ")\n";
        return;
    }
    std::string problem;
    if(!whole_level(request.response(), problem))
    {
        kt_log << "Error downloading map " << download.second << " (not a whole level: " << problem << ")\n";
        return;
    }
    std::error_code ec;
    // The error is ignored here because a folder that could not be made makes the write below fail
    // and log.
    std::filesystem::create_directories(downloads_folder(), ec);
    if(!is_plain_level_file_name(file_name) ||
       !write_level_bytes_atomic(downloads_folder() + file_name, request.response()))
    {
        kt_log << "Error saving downloaded map\n";
        return;
    }
    std::lock_guard<std::mutex> guard(state().lock);
    state().name = file_name;
    // Only install_play makes the level ready to play; a plain install only reports it saved.
    state().status = download.kind == kt_download_install_play ? kt_download_ready : kt_download_saved;
    kt_log << "Downloaded map " << download.second << "\n";
}

void finish_replay_download(const PendingDownload& download, ktScene* scene)
{
    // Success needs a load result of 1 and a replay left on the scene.
    if(!scene || replay_load_from_request(scene, download.request) != 1 || !scene->replay)
    {
        kt_log << "Error loading replay\n";
        return;
    }
    const std::string level = scene->replay->level_name();
    std::string title, id;
    const int resolved = resolve_replay_level(level, title, id);
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().replay_level = level;
        state().name = level;
        state().type = resolved;
        state().title = title;
        state().id = id;
        if(resolved == 0 || resolved == 2) state().status = kt_download_ready;
        // Not ready until its level is here: an older download's status must
        // not send the scripts to a level that is still missing.
        if(resolved == 1) state().status = kt_download_none;
    }
    // Only a community level (1) has to be fetched.
    if(resolved != 1) return;
    // Title and id come from the replay's data, so they are checked before they become part of a
    // path.
    if(!is_plain_level_file_name(level) || !is_plain_level_file_name(title) || !is_plain_level_file_name(id))
    {
        kt_log << "Refused the replay's level name " << level << "\n";
        return;
    }
    // If an earlier download already saved "title-id", the level is ready without fetching it
    // again.
    if(file_exists(downloads_folder() + level))
    {
        std::lock_guard<std::mutex> guard(state().lock);
        state().status = kt_download_ready;
        return;
    }
    // This adds to pending under the lock, which check_level_requests has already let go while it
    // finishes downloads.
    start_level_download(id, title, kt_download_install_play);
}

} // namespace

bool is_plain_level_file_name(const std::string& name)
{
    // "." and ".." would name the folder itself or its parent.
    if(name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    if(has_control_bytes(name)) return false;
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

bool start_level_download(const std::string& id, const std::string& title, int kind)
{
    // The joined name is checked too because it is the file name: two parts of 200 bytes each fit
    // alone, but joined they pass 255.
    if(!is_plain_level_file_name(id) || !is_plain_level_file_name(title) || !is_plain_level_file_name(title + "-" + id))
    {
        kt_log << "Refused a level download: the level's name cannot be a file name\n";
        return false;
    }
    // The new reference is held by the pending entry until check_level_requests or
    // reset_level_exchange releases it.
    auto* request = new ktHttpRequest(online_sharing_url() + "/gi/downloader.php", ktHttpKind::level);
    request->add_var("id", id);
    request->submit();
    add_pending(request, kind, id, title);
    return true;
}

bool start_replay_download(const std::string& replay_id)
{
    // The id never becomes a file name, so only emptiness and control bytes are refused.
    if(replay_id.empty() || has_control_bytes(replay_id))
    {
        kt_log << "Refused a replay download: bad replay id\n";
        return false;
    }
    ktHttpRequest* request = make_replay_download_request(replay_id);
    request->submit();
    add_pending(request, kt_download_replay, replay_id, std::string());
    return true;
}

uint32_t check_level_requests(ktScene* scene)
{
    // Taken out of the list while they are finished: finishing a replay may
    // start the download of its level.
    std::vector<PendingDownload> ended;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        std::vector<PendingDownload> still;
        for(PendingDownload& download : state().pending)
        {
            // The request's own read takes the manager lock, never this one.
            (download.request->get_state() == 1 ? ended : still).push_back(download);
        }
        state().pending.swap(still);
    }
    for(PendingDownload& download : ended)
    {
        if(download.kind == kt_download_replay)
            finish_replay_download(download, scene);
        else
            finish_level_download(download);
        // The release comes after finishing because both finish paths read the request's response.
        download.request->release();
    }
    std::lock_guard<std::mutex> guard(state().lock);
    // The count includes any level download that finishing a replay started in this call.
    return uint32_t(state().pending.size());
}

std::size_t pending_level_downloads()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().pending.size();
}

int resolve_replay_level(const std::string& name, std::string& title, std::string& id)
{
    title.clear();
    id.clear();
    if(name == kDisguisedLoadName) return 0;
    // Only plain names are looked up in the content folders.
    if(level_name_safe(name))
    {
        // levels2 is checked first, so a name present in both folders gives 0.
        if(file_exists("content/levels2/" + name)) return 0;
        if(file_exists("content/levels3/" + name)) return 2;
    }
    // The last '-' is used so that a title keeps its own dashes: "My-Cave-42" gives title
    // "My-Cave" and id "42"; "Cave-" gives an empty id, which the plain-name check in
    // finish_replay_download then refuses.
    const std::size_t dash = name.rfind('-');
    if(dash == std::string::npos) return -1;
    title = name.substr(0, dash);
    id = name.substr(dash + 1);
    return 1;
}

uint32_t level_request_status()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().status;
}

std::string level_request_name()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().name;
}

bool level_request_is_replay()
{
    std::lock_guard<std::mutex> guard(state().lock);
    // Counts as a replay from a replay finish until clear_replay_level_name or
    // reset_level_exchange empties the name.
    return !state().replay_level.empty();
}

int level_request_type()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().type;
}

void set_level_request_type(int type)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().type = type;
}

// Status, name and type stay as they are.
void clear_replay_level_name()
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().replay_level.clear();
    state().title.clear();
    state().id.clear();
}

void reset_level_exchange()
{
    std::vector<PendingDownload> dropped;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        dropped.swap(state().pending);
        state().type = 0;
        state().status = kt_download_none;
        state().name.clear();
        state().replay_level.clear();
        state().title.clear();
        state().id.clear();
    }
    // Releasing after the lock is let go keeps request code from running under it.
    for(PendingDownload& download : dropped) download.request->release();
}

std::string make_upload_token()
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // libsodium must be initialized before randombytes is used; an empty token makes upload_level
    // give up.
    if(sodium_init() < 0) return std::string();
    std::string token(16, '0');
    // randombytes_uniform gives an unbiased index below 62, the count of characters in the
    // alphabet.
    for(char& c : token) c = alphabet[randombytes_uniform(62)];
    return token;
}

void set_level_upload_time_limit(double seconds)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().upload_limit = seconds;
}

int upload_level(const std::string& file, const std::string& level_name, uint32_t type, bool open_browser)
{
    const std::string token = make_upload_token();
    if(token.size() != 16)
    {
        kt_log << "Level upload: no random source\n";
        return 1;
    }
    std::vector<uint8_t> bytes;
    // A read failure returns 1 before anything is sent; kLevelFileMax caps the size read.
    if(!read_level_bytes(level_path(file, 2), bytes, kLevelFileMax)) return 1;

    double limit = 60.0;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        limit = state().upload_limit;
    }
    ktHttpRequest* request = new ktHttpRequest(online_sharing_url() + "/gi/uploaderBackend.php");
    // The wait below gives up first; the transfer's own limit only keeps a
    // longer wait from being cut short.
    ktHttpLimits limits = request->limits();
    // The limit plus one second, in milliseconds, clamped into what uint32_t holds: 60 s gives
    // 61000 ms, and zero or a negative limit gives 1 ms.
    limits.total_ms = uint32_t(std::clamp(limit * 1000.0 + 1000.0, 1.0, 4.0e9));
    request->set_limits(limits);
    request->add_var("name", level_name);
    request->add_var("token", token);
    request->add_var("type", std::to_string(type));
    request->add_var("data", std::string(bytes.begin(), bytes.end()));
    request->submit();
    // Blocks the caller, but a service that never answers cannot hold it for
    // longer than the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while(request->get_state() == 0)
    {
        if(std::chrono::steady_clock::now() >= deadline)
        {
            request->cancel();
            request->release();
            kt_log << "Level upload: no answer from the service in time\n";
            return 1;
        }
        request->update();
        // Sleeping only while the request still runs avoids a wasted pause after the last update.
        if(request->get_state() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string reply = request->get_result_string();
    request->release();
    // A reply starting with "0_" is success and the rest is the stored file name; any other reply,
    // including an empty one, is logged whole as the error.
    if(reply.compare(0, 2, "0_") != 0)
    {
        kt_log << reply << "\n";
        return 1;
    }
    const std::string stored = reply.substr(2);
    std::error_code ec;
    std::filesystem::create_directories(downloads_folder(), ec);
    // A failed local copy is only logged: the upload already succeeded, so 0 is still returned.
    if(!is_plain_level_file_name(stored) || !write_level_bytes_atomic(downloads_folder() + stored, bytes))
        kt_log << "Error copying file to downloads\n";
    if(open_browser) open_browser_url(online_sharing_url() + "/gi/uploader.php" + "?token=" + token);
    return 0;
}

bool open_browser_url(const std::string& url)
{
    if(url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)
    {
        kt_log << "Not opening a page that is not on the web\n";
        return false;
    }
    if(has_control_bytes(url)) return false;
    // An argument vector, never a shell: nothing in the URL is interpreted.
    char program[] = "xdg-open";
    // The argument vector needs non-const char*, so the URL is copied into a local buffer that
    // lives until the spawn returns.
    std::string argument = url;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    if(posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
    {
        kt_log << "Could not start xdg-open\n";
        return false;
    }
    // Reaped aside so the game never waits for the browser.
    std::thread([pid] {
        int status = 0;
        // Waiting again after EINTR makes sure the child is reaped and does not linger as a
        // zombie.
        while(waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {}
    }).detach();
    return true;
}

bool open_browser_vellum() { return open_browser_url(online_sharing_url() + "/"); }

std::string map_page_url(const std::string& file_name)
{
    std::string title = file_name;
    std::string id = "0";
    const std::size_t dash = file_name.rfind('-');
    if(dash != std::string::npos)
    {
        title = file_name.substr(0, dash);
        id = file_name.substr(dash + 1);
    }
    // "Cave-42" gives base + "/42/Cave/" and "Cave" gives "/0/Cave/"; title and id go into the URL
    // as they are, not encoded.
    return online_sharing_url() + "/" + id + "/" + title + "/";
}

bool open_browser_map_page(const std::string& file_name) { return open_browser_url(map_page_url(file_name)); }
