/*
 * Wraps one non-blocking IPv4 socket, stream or datagram, behind a small state number. bind and
 * connect build the new socket completely before closing the old one, so a failed call leaves the
 * object as it was. connect usually ends in the connecting state, which state() advances by
 * polling. read, write and write_to turn hard errors and a stream's end into the closed state
 * rather than reporting them. accept hands out a fresh object for each incoming stream.
 */
#include "online/socket.h"

#include "core/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kListenBacklog = 16;
// Each read returns at most this many bytes. The rest of a stream stays queued for the next read,
// but a longer datagram is cut short.
constexpr size_t kReadSize = 2048;

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool make_non_blocking(int fd)
{
    // The current flags are read first so that only O_NONBLOCK is added.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Port 0 passes, letting the system choose the port on bind.
bool valid_port(int port) { return port >= 0 && port <= 65535; }

// IPv4 addresses for host and port of the socket's kind; null on failure
// after printing the lookup's message.
addrinfo* look_up(const std::string& host, int port, bool datagram, bool passive)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = datagram ? SOCK_DGRAM : SOCK_STREAM;
    if(passive) hints.ai_flags = AI_PASSIVE;
    const std::string service = std::to_string(port);
    addrinfo* found = nullptr;
    // An empty host becomes a null name: any local address for a passive lookup, the loopback
    // address otherwise.
    const int r = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if(r != 0)
    {
        std::fprintf(stderr, "getaddrinfo: %s\n", gai_strerror(r));
        return nullptr;
    }
    return found;
}

// Writability without waiting; a socket whose connect failed reports an
// error here as well.
bool poll_once(int fd, short events, int timeout_ms, short* revents)
{
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, timeout_ms);
    *revents = r > 0 ? p.revents : 0;
    return r > 0;
}

} // namespace

ktNetworkConnection::ktNetworkConnection(bool datagram) : datagram_(datagram) {}

ktNetworkConnection::ktNetworkConnection(bool datagram, int socket, int state)
    : socket_(socket), state_(state), datagram_(datagram)
{}

ktNetworkConnection::~ktNetworkConnection() { close_socket(); }

void ktNetworkConnection::close_socket()
{
    // Resetting to -1 lets the destructor and later replacements call this again without closing
    // twice.
    if(socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

void ktNetworkConnection::read_local_address()
{
    sockaddr_in own{};
    socklen_t size = sizeof own;
    // On failure or a non-IPv4 answer, the previous local address and port stay.
    if(socket_ >= 0 && getsockname(socket_, reinterpret_cast<sockaddr*>(&own), &size) == 0 && own.sin_family == AF_INET)
    {
        local_ip_ = dotted(own.sin_addr);
        local_port_ = ntohs(own.sin_port);
    }
}

bool ktNetworkConnection::bind(const std::string& host, int port)
{
    if(!valid_port(port)) return false;
    addrinfo* found = look_up(host, port, datagram_, true);
    if(!found) return false;
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    bool ok = fd >= 0;
    if(ok && !make_non_blocking(fd))
    {
        std::perror("ioctl");
        ok = false;
    }
    if(ok && !datagram_)
    {
        // A listening game restarted at once must get its port back.
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    ok = ok && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    if(!ok)
    {
        if(fd >= 0) ::close(fd);
        return false;
    }
    // The old socket is closed only once the new one is bound, and the state number is left
    // unchanged.
    close_socket();
    socket_ = fd;
    read_local_address();
    // A freshly bound socket has no peer until read records a datagram sender or connect sets one.
    remote_ip_.clear();
    remote_port_ = -1;
    return true;
}

bool ktNetworkConnection::connect(const std::string& host, int port)
{
    if(!valid_port(port)) return false;
    addrinfo* found = look_up(host, port, datagram_, false);
    if(!found) return false;
    int fd = -1;
    int new_state = state_new;
    std::string peer;
    bool attempted = false;
    // The fd < 0 test ends the loop at the first address that connects or starts connecting.
    for(addrinfo* a = found; a && fd < 0; a = a->ai_next)
    {
        const int candidate = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if(candidate < 0) continue;
        if(!make_non_blocking(candidate))
        {
            ::close(candidate);
            continue;
        }
        attempted = true;
        // A non-blocking stream connect usually returns EINPROGRESS, leaving the object connecting
        // for state() to settle.
        if(::connect(candidate, a->ai_addr, a->ai_addrlen) == 0)
            new_state = state_connected;
        else if(errno == EINPROGRESS || would_block(errno))
            new_state = state_connecting;
        else
        {
            ::close(candidate);
            continue;
        }
        fd = candidate;
        // The hints ask for IPv4 only, so each address is a sockaddr_in.
        peer = dotted(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
    }
    freeaddrinfo(found);
    if(fd < 0)
    {
        // Refused at once: an object with nothing else going on is failed.
        if(attempted && socket_ < 0) state_ = state_closed;
        return false;
    }
    close_socket();
    socket_ = fd;
    state_ = new_state;
    read_local_address();
    remote_ip_ = peer;
    remote_port_ = port;
    return true;
}

bool ktNetworkConnection::listen()
{
    if(datagram_ || socket_ < 0) return false;
    if(::listen(socket_, kListenBacklog) != 0) return false;
    state_ = state_listening;
    return true;
}

ktNetworkConnection* ktNetworkConnection::accept()
{
    if(state_ != state_listening || socket_ < 0) return nullptr;
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // accept4 makes the new socket non-blocking and close-on-exec in the same call.
    const int fd = accept4(socket_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if(fd < 0)
    {
        const int e = errno;
        // A connection reset before it was taken, or a full descriptor table,
        // must not end the listener.
        const bool transient = would_block(e) || e == EINTR || e == ECONNABORTED || e == EPROTO || e == EMFILE ||
                               e == ENFILE || e == ENOBUFS || e == ENOMEM;
        if(!transient) state_ = state_closed;
        return nullptr;
    }
    if(peer.ss_family != AF_INET)
    {
        ::close(fd);
        return nullptr;
    }
    const sockaddr_in& from = reinterpret_cast<const sockaddr_in&>(peer);
    // The connection is allocated with new and returned to the caller, who owns it; it starts
    // connected.
    auto* connection = new ktNetworkConnection(false, fd, state_connected);
    connection->remote_ip_ = dotted(from.sin_addr);
    connection->remote_port_ = ntohs(from.sin_port);
    connection->read_local_address();
    return connection;
}

int ktNetworkConnection::state()
{
    // Only a pending connect needs work, and the poll does not wait.
    if(state_ == state_connecting && socket_ >= 0)
    {
        short revents = 0;
        if(poll_once(socket_, POLLOUT, 0, &revents))
        {
            // Writable also means "the connect failed": the pending error tells.
            int error = 0;
            socklen_t size = sizeof error;
            if(getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            if(error == 0 && !(revents & (POLLERR | POLLHUP)))
            {
                state_ = state_connected;
                read_local_address();
            }
            else if(error != 0 || (revents & POLLERR))
            {
                state_ = state_closed;
            }
        }
    }
    return state_;
}

bool ktNetworkConnection::wait(int microseconds)
{
    if(socket_ < 0) return false;
    if(!datagram_ && state_ != state_connected) return false;
    if(microseconds < 0) microseconds = 0;
    // E.g. 1500000 microseconds becomes 1 second and 500000000 nanoseconds; a negative wait
    // becomes 0, a plain check.
    const timespec timeout{microseconds / 1000000, long(microseconds % 1000000) * 1000};
    pollfd p{socket_, POLLIN, 0};
    // A hang-up or error also counts as ready, so the read that follows sees the close.
    return ppoll(&p, 1, &timeout, nullptr) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

std::string ktNetworkConnection::read()
{
    if(socket_ < 0) return std::string();
    if(!datagram_ && state_ != state_connected) return std::string();
    char buffer[kReadSize];
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if(n < 0)
    {
        if(!would_block(errno) && errno != EINTR) state_ = state_closed;
        return std::string();
    }
    // An empty stream read means the peer closed. An empty datagram is returned as "" and keeps
    // the object open.
    if(n == 0 && !datagram_)
    {
        state_ = state_closed;
        return std::string();
    }
    // A stream reports no sender; its peer stays the one it connected to.
    if(size > 0)
    {
        // For a datagram socket the peer becomes the last sender, so write_to can answer it.
        if(from.ss_family == AF_INET)
        {
            const sockaddr_in& sender = reinterpret_cast<const sockaddr_in&>(from);
            remote_ip_ = dotted(sender.sin_addr);
            remote_port_ = ntohs(sender.sin_port);
        }
        else
        {
            remote_ip_.clear();
            remote_port_ = 0;
        }
    }
    return std::string(buffer, size_t(n));
}

// Returns the bytes the system took, which can be fewer than size. 0 means nothing was sent,
// either for now (would block, interrupted) or because the object is now closed.
int ktNetworkConnection::send_checked(const char* data, size_t size, const void* to, unsigned to_size)
{
    if(size == 0) return 0;
    // MSG_NOSIGNAL: a peer that went away is a state, not a SIGPIPE.
    const ssize_t n = ::sendto(socket_, data, size, MSG_NOSIGNAL, static_cast<const sockaddr*>(to), to_size);
    if(n > 0) return int(n);
    if(n < 0)
    {
        if(would_block(errno) || errno == EINTR) return 0;
        std::perror("sendto");
        state_ = state_closed;
        return 0;
    }
    // sendto returning 0 for a non-empty stream write is taken as the connection ending.
    if(!datagram_) state_ = state_closed;
    return 0;
}

int ktNetworkConnection::write(const std::string& bytes)
{
    // Calling state() lets a pending connect finish before the send.
    if(!datagram_ && state() != state_connected) return 0;
    if(socket_ < 0) return 0;
    return send_checked(bytes.data(), bytes.size(), nullptr, 0);
}

int ktNetworkConnection::write_to(const std::string& bytes, const std::string& address, int port)
{
    if(!datagram_ && state() != state_connected) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Only dotted IPv4 text is accepted; no name lookup is done here.
    if(inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
    {
        std::fprintf(stderr, "bad ip address\n");
        return 0;
    }
    if(!valid_port(port)) return 0;
    to.sin_port = htons(uint16_t(port));
    if(socket_ < 0 && datagram_)
    {
        // A datagram socket may send before it was bound: the system picks
        // the local port, as it would for a bind to port 0.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if(fd < 0) return 0;
        if(!make_non_blocking(fd))
        {
            ::close(fd);
            return 0;
        }
        socket_ = fd;
    }
    if(socket_ < 0) return 0;
    const int sent = send_checked(bytes.data(), bytes.size(), &to, sizeof to);
    // After a first send on an unbound socket the system has bound it, so the local address can be
    // read now.
    if(local_port_ == 0) read_local_address();
    return sent;
}

// Starts a TCP connect to kWanProbeAddress on port 80 only to learn which local address the system
// picks for that route. Nothing is sent, and the socket is closed before returning. Any failure
// falls back to local_ip_.
std::string ktNetworkConnection::wan_ip()
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if(getaddrinfo(kWanProbeAddress, "80", &hints, &found) != 0 || !found) return local_ip_;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0 || !make_non_blocking(fd))
    {
        if(fd >= 0) ::close(fd);
        freeaddrinfo(found);
        return local_ip_;
    }
    const int r = ::connect(fd, found->ai_addr, found->ai_addrlen);
    const bool started = r == 0 || errno == EINPROGRESS;
    freeaddrinfo(found);

    auto own_address = [fd](sockaddr_in& own) {
        socklen_t size = sizeof own;
        return getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) == 0 && own.sin_family == AF_INET;
    };
    sockaddr_in own{};
    if(!started || !own_address(own))
    {
        kt_log << "getsockname failed, using localip\n";
        ::close(fd);
        return local_ip_;
    }
    // If the address still reads as INADDR_ANY, this waits up to four seconds for the connect to
    // become writable, then reads the address again. The result is used whatever the wait gave.
    if(own.sin_addr.s_addr == htonl(INADDR_ANY))
    {
        short revents = 0;
        poll_once(fd, POLLOUT, 4000, &revents);
        own_address(own);
    }
    ::close(fd);
    const std::string found_ip = dotted(own.sin_addr);
    kt_log << "found ip " << found_ip << "\n";
    return found_ip;
}
