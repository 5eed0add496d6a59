#pragma once
// Levels shared through the level-sharing service: downloads that links ask
// for (finished by the scripts' check_level_requests once per frame), the
// level a downloaded replay needs, the blocking upload of a level source,
// and the service's pages opened in the browser.
//
// Every name that arrives from outside (a link's title and id, the service's
// stored name after an upload, a replay's level name) becomes a file name in
// "user/levels/" only when it is one plain file name; a download replaces a
// file there only when it ended well with some bytes.

#include <cstddef>
#include <cstdint>
#include <string>

class ktScene;

enum ktLevelDownloadKind : int {
    kt_download_install = 1,
    kt_download_install_play = 2,
    kt_download_replay = 4,
};

// Download status as the scripts read it.
enum ktLevelDownloadStatus : uint32_t {
    kt_download_none = 0,
    kt_download_saved = 1,
    kt_download_ready = 2,
};

// Download type: 1 a level, -1 a replay; after a replay has loaded, the
// result of resolving its level (resolve_replay_level).
inline constexpr int kt_download_type_level = 1;
inline constexpr int kt_download_type_replay = -1;

// True when `name` can be one file name inside a level folder: not empty,
// at most 255 bytes, no '/', '\\' or control bytes, not "." or "..".
bool is_plain_level_file_name(const std::string& name);

// Starts a download of level `id` titled `title` (kind 1 or 2) from the
// service's "/gi/downloader.php". False, with a log line, when the names
// cannot make a file name.
bool start_level_download(const std::string& id, const std::string& title, int kind);
// Starts a download of replay `replay_id` from the backend's "get_replay".
bool start_replay_download(const std::string& replay_id);

// Finishes every ended download in start order; returns how many are left.
uint32_t check_level_requests(ktScene* scene);
std::size_t pending_level_downloads();

// Where a replay's level comes from: 0 the disguised level or a level in
// "content/levels2/", 2 one in "content/levels3/", 1 a community level
// "title-id" (split at the last '-'), -1 a name without '-'.
int resolve_replay_level(const std::string& name, std::string& title, std::string& id);

// The download state.
uint32_t level_request_status();
std::string level_request_name();
bool level_request_is_replay();
int level_request_type();
void set_level_request_type(int type);
void clear_replay_level_name();
// Drops every pending download and resets the state (tests, shutdown).
void reset_level_exchange();

// Sixteen characters of 0-9, A-Z, a-z from the system's random source.
std::string make_upload_token();

// Uploads user folder + "user/level_src/" + `file` under `level_name`;
// waits for the answer (at most the upload time limit). 0 on success, 1 on
// failure.
int upload_level(const std::string& file, const std::string& level_name, uint32_t type, bool open_browser);
// How long the blocking upload waits for the service (60 s by default).
void set_level_upload_time_limit(double seconds);

// Opens a web page with xdg-open (no shell involved). False when the URL is
// not http(s) or the program cannot be started.
bool open_browser_url(const std::string& url);
// The service's home page, and the page of a level "title-id" (a name
// without '-' is the title with id 0).
bool open_browser_vellum();
bool open_browser_map_page(const std::string& file_name);
// The page URL of open_browser_map_page (for tests).
std::string map_page_url(const std::string& file_name);
