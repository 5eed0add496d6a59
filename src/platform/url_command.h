#pragma once
// Turns a launch argument (a "mopwright://" link or a file path) into a level
// request, and keeps the last request where scripts can read it.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

enum class ktLevelRequestKind : int {
    none = 0,
    install = 1,
    install_play = 2,
    replay = 4,
    tidyrig = 5,
    local_file = 6,
};

struct ktLevelRequest {
    ktLevelRequestKind kind = ktLevelRequestKind::none;
    std::string var0;
    std::string var1;
};

// Longest argument taken at all; anything longer is refused whole.
constexpr std::size_t max_url_command_length = 4096;

// Parses one argument. Link texts are percent-decoded; a text that could act
// as a path (separators, "..", control bytes) or a bad escape refuses the
// whole link (kind none). File paths are opened and their first six bytes kept.
ktLevelRequest parse_url_command(const std::string& argument);

// True when `name` can be used as one file name inside a level folder.
bool is_safe_level_name(const std::string& name);

// The request lock: scripts may hold it across calls, so it is re-entrant on
// the holding thread and a release by a thread that does not hold it is ignored.
class ktLevelRequestLock {
public:
    void lock();
    // False when the calling thread did not hold it.
    bool unlock();

private:
    std::mutex mutex_;
    std::condition_variable free_;
    std::thread::id owner_;
    int depth_ = 0;
};

struct ktLevelRequestGuard {
    explicit ktLevelRequestGuard(ktLevelRequestLock& lock) : lock_(lock) { lock_.lock(); }
    ~ktLevelRequestGuard() { lock_.unlock(); }
    ktLevelRequestGuard(const ktLevelRequestGuard&) = delete;
    ktLevelRequestGuard& operator=(const ktLevelRequestGuard&) = delete;
    ktLevelRequestLock& lock_;
};

// The process-wide last request, its auto-process flag and their lock.
ktLevelRequestLock& level_request_lock();
// Copy of the last request (takes the lock).
ktLevelRequest last_level_request();
void set_last_level_request(const ktLevelRequest& request);
bool level_request_auto_process();
void set_level_request_auto_process(bool on);

// Main thread: parses a launch or forwarded argument and stores it as the last
// request. With auto-processing on, links to levels and replays start their
// downloads (finished by check_level_requests); true when one was started.
bool handle_url_command(const std::string& argument);
