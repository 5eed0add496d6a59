#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

constexpr const char* socket_name = "Mopwright-2.0";
constexpr char acknowledgement = 'k';

std::string error_text(int error) { return std::generic_category().message(error); }

// sun_path holds 108 bytes including the NUL; longer paths cannot be bound.
bool fits_socket_address(const std::string& path)
{
    return !path.empty() && path.size() < sizeof(sockaddr_un{}.sun_path);
}

sockaddr_un socket_address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

void close_fd(int& fd)
{
    if(fd >= 0) ::close(fd);
    fd = -1;
}

std::string without_trailing_slashes(std::string path)
{
    while(!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// A real directory (lstat: a symlink does not count) owned by `uid`, closed to
// group and others; `exactly_0700` also rules out odd bits such as 0500.
bool private_directory(const std::string& path, uid_t uid, bool exactly_0700)
{
    struct stat info {};
    if(lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) return false;
    mode_t mode = info.st_mode & 07777;
    return exactly_0700 ? mode == 0700 : (mode & 077) == 0;
}

bool send_all(int fd, const char* data, std::size_t size)
{
    while(size > 0)
    {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if(sent < 0 && errno == EINTR) continue;
        if(sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

ktSingleInstance::ktSingleInstance(std::string socket_path) : path_(std::move(socket_path)) {}

ktSingleInstance::~ktSingleInstance()
{
    if(listener_.joinable())
    {
        std::uint64_t one = 1;
        if(write(wake_fd_, &one, sizeof one) < 0)
        {
            // An eventfd write only fails on overflow, which leaves it readable anyway.
        }
        listener_.join();
    }
    close_fd(wake_fd_);
    close_fd(listen_fd_);
    // Unlink before dropping the lock, so the next primary's fresh socket is safe.
    struct stat info {};
    if(owns_socket_ && lstat(path_.c_str(), &info) == 0 && info.st_dev == socket_dev_ && info.st_ino == socket_ino_)
        unlink(path_.c_str());
    // The lock file stays: unlinking it while others may hold it open would
    // let two launches lock two different files.
    close_fd(lock_fd_);
}

std::string ktSingleInstance::default_socket_path(std::string* why)
{
    return default_socket_path_from(std::getenv("XDG_RUNTIME_DIR"), geteuid(), "/tmp", why);
}

std::string ktSingleInstance::default_socket_path_from(const char* xdg_runtime_dir, uid_t uid,
                                                       const std::string& tmp_base, std::string* why)
{
    const std::string leaf = std::string("/") + socket_name;
    if(xdg_runtime_dir && xdg_runtime_dir[0] == '/')
    {
        std::string dir = without_trailing_slashes(xdg_runtime_dir);
        if(!dir.empty() && private_directory(dir, uid, false) && fits_socket_address(dir + leaf)) return dir + leaf;
    }

    auto refuse = [&](const std::string& reason) {
        if(why) *why = "No single-instance channel: " + reason + "\n";
        return std::string();
    };
    std::string dir = without_trailing_slashes(tmp_base) + "/mopwright-" + std::to_string(uid);
    if(!fits_socket_address(dir + leaf)) return refuse(dir + leaf + " is too long for a socket address");
    if(mkdir(dir.c_str(), 0700) == 0)
    {
        // The umask may have taken bits away; the check below wants exactly 0700.
        chmod(dir.c_str(), 0700);
    }
    else if(errno != EEXIST)
    {
        return refuse("cannot create " + dir + ": " + error_text(errno));
    }
    if(!private_directory(dir, uid, true))
        return refuse(dir + " is not a real directory owned by uid " + std::to_string(uid) + " with mode 0700");
    return dir + leaf;
}

bool ktSingleInstance::become_primary()
{
    if(primary_) return true;
    auto alone = [this](const std::string& reason) {
        problem_ = "No single-instance channel: " + reason + "\n";
        primary_ = true;
        return true;
    };
    if(path_.empty()) return alone("no private folder for its socket");
    if(!fits_socket_address(path_)) return alone("socket path is too long: " + path_);

    const std::string lock_path = path_ + ".lock";
    lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if(lock_fd_ < 0) return alone("cannot open " + lock_path + ": " + error_text(errno));
    if(flock(lock_fd_, LOCK_EX | LOCK_NB) != 0)
    {
        int error = errno;
        close_fd(lock_fd_);
        if(error == EWOULDBLOCK) return false; // a live instance holds it
        return alone("cannot lock " + lock_path + ": " + error_text(error));
    }

    // The lock is ours, so whatever sits at the path was left by an instance
    // that has ended (a stale socket, or any other file).
    struct stat old {};
    if(lstat(path_.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) unlink(path_.c_str());

    // Non-blocking, so a sender that gives up between poll and accept cannot stall the listener.
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address = socket_address(path_);
    if(listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
       listen(listen_fd_, 16) != 0)
    {
        int error = errno;
        close_fd(listen_fd_);
        return alone("cannot listen on " + path_ + ": " + error_text(error));
    }
    struct stat mine {};
    if(lstat(path_.c_str(), &mine) == 0)
    {
        owns_socket_ = true;
        socket_dev_ = mine.st_dev;
        socket_ino_ = mine.st_ino;
    }
    primary_ = true;
    return true;
}

bool ktSingleInstance::forward(const std::string& text) const
{
    if(!fits_socket_address(path_)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return false;
    // The send timeout also bounds connect() while the primary's backlog is full.
    timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    sockaddr_un address = socket_address(path_);
    char reply = 0;
    bool delivered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     send_all(fd, text.c_str(), std::strlen(text.c_str()) + 1) && recv(fd, &reply, 1, 0) == 1 &&
                     reply == acknowledgement;
    ::close(fd);
    return delivered;
}

void ktSingleInstance::start_listening(std::function<void(std::string)> on_text,
                                       std::function<void(const std::string&)> on_report)
{
    if(listen_fd_ < 0 || listener_.joinable() || !on_text) return;
    on_text_ = std::move(on_text);
    on_report_ = std::move(on_report);
    // Written by the destructor to wake the thread out of poll().
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(wake_fd_ < 0)
    {
        report("Cannot listen for forwarded arguments: " + error_text(errno) + "\n");
        return;
    }
    listener_ = std::thread([this] { listen_loop(); });
}

void ktSingleInstance::report(const std::string& line) const
{
    if(on_report_) on_report_(line);
}

void ktSingleInstance::listen_loop()
{
    for(;;)
    {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        if(poll(fds, 2, -1) < 0)
        {
            if(errno == EINTR) continue;
            report("Stopped listening for forwarded arguments: " + error_text(errno) + "\n");
            return;
        }
        if(fds[0].revents != 0) return;
        int connection = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if(connection < 0) continue;
        serve(connection);
        ::close(connection);
    }
}

// One sender at a time; each gets timeout_ms in all, so a silent one only
// delays the next.
void ktSingleInstance::serve(int connection)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if(getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    {
        report("Rejected forwarded argument: sender unknown\n");
        return;
    }
    if(peer.uid != geteuid())
    {
        report("Rejected forwarded argument from uid " + std::to_string(peer.uid) + "\n");
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string text;
    char chunk[4096];
    for(;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0)
        {
            report("Rejected forwarded argument: timed out\n");
            return;
        }
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {connection, POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if(ready < 0 && errno != EINTR)
        {
            report("Rejected forwarded argument: " + error_text(errno) + "\n");
            return;
        }
        if(fds[0].revents != 0) return; // shutting down
        if(ready <= 0) continue;
        ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if(got < 0)
        {
            if(errno == EAGAIN || errno == EINTR) continue;
            report("Rejected forwarded argument: " + error_text(errno) + "\n");
            return;
        }
        // Without its NUL a text cannot be told from one cut short by a dying sender.
        if(got == 0)
        {
            report("Rejected forwarded argument: it ended before its NUL\n");
            return;
        }
        auto* end = static_cast<const char*>(std::memchr(chunk, 0, static_cast<std::size_t>(got)));
        text.append(chunk, end ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(got));
        if(text.size() > max_text)
        {
            report("Rejected forwarded argument: longer than " + std::to_string(max_text) + " bytes\n");
            return;
        }
        if(end) break; // anything after the NUL is ignored
    }
    send(connection, &acknowledgement, 1, MSG_NOSIGNAL);
    on_text_(std::move(text));
}
