#pragma once
// One running game per user. The first launch becomes the primary: it owns a
// local stream socket and listens on it. A later launch that carries an
// argument (a level link, a file) forwards it there and ends, so the argument
// opens in the game that is already running.
//
// Who is primary is decided by an flock on "<socket path>.lock", held for the
// primary's whole life. The kernel drops it when the process ends, however it
// ends, so a crashed instance never blocks the next start, and two launches at
// the same moment cannot both win. A socket file left behind is removed by the
// next winner.
//
// Wire format: the argument's bytes and a terminating NUL, at most 64 KiB in
// all; the primary answers one byte once it has taken the text.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

class ktSingleInstance {
public:
    // Longest forwarded text in bytes, without its NUL.
    static constexpr std::size_t max_text = 64 * 1024 - 1;
    // How long either side waits for the other before giving up, per step.
    static constexpr int timeout_ms = 2000;

    // An empty path means there is no safe place: the instance then always
    // counts as primary, without a channel.
    explicit ktSingleInstance(std::string socket_path);
    // Stops the listener and removes the socket file if this instance made it.
    ~ktSingleInstance();
    ktSingleInstance(const ktSingleInstance&) = delete;
    ktSingleInstance& operator=(const ktSingleInstance&) = delete;

    // "$XDG_RUNTIME_DIR/Mopwright-2.0" when that variable names an absolute,
    // real directory of this user with no group/other access; otherwise
    // "/tmp/mopwright-<uid>/Mopwright-2.0", creating that directory with mode
    // 0700. An existing one must be a real directory (not a symlink) owned by
    // this user with mode exactly 0700. Empty when neither place is safe; then
    // `why` (when given) receives a log line saying so.
    static std::string default_socket_path(std::string* why = nullptr);
    // The same rule on given values (null XDG value meaning unset).
    static std::string default_socket_path_from(const char* xdg_runtime_dir, uid_t uid, const std::string& tmp_base,
                                                std::string* why = nullptr);

    // False when another live instance is primary. True otherwise, also when
    // no channel could be set up (see has_channel() and problem()): a game
    // that cannot coordinate still starts.
    bool become_primary();

    // Sends `text` up to its first NUL (as the C string an argument is) to the
    // primary. True once the primary has acknowledged it. Every step is
    // bounded by timeout_ms, so a hung primary cannot hang this launch.
    bool forward(const std::string& text) const;

    // Primary only (a no-op otherwise, or when called twice): accepts senders
    // on a background thread. Both callbacks run on that thread and must not
    // throw. `on_text` gets each accepted text without its NUL; `on_report`
    // gets complete log lines about rejected senders and failures (never the
    // forwarded text itself) and may be empty.
    void start_listening(std::function<void(std::string)> on_text, std::function<void(const std::string&)> on_report);

    // Primary with a listening socket.
    bool has_channel() const { return listen_fd_ >= 0; }
    // Log line saying why a primary has no channel; empty when it has one.
    const std::string& problem() const { return problem_; }
    const std::string& socket_path() const { return path_; }

private:
    void listen_loop();
    void serve(int connection);
    void report(const std::string& line) const;

    std::string path_;
    std::string problem_;
    bool primary_ = false;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    // Identity of the socket file we bound, so we never unlink a successor's.
    bool owns_socket_ = false;
    dev_t socket_dev_ = 0;
    ino_t socket_ino_ = 0;
    std::function<void(std::string)> on_text_;
    std::function<void(const std::string&)> on_report_;
    std::thread listener_;
};
