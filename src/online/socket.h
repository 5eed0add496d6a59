#pragma once
// Raw non-blocking IPv4 sockets for scripts (TCP or UDP). Every call tries
// its operation once and reports progress through state(); only wait() and
// wan_ip() may sleep.

#include "core/ref_counted.h"

#include <cstdint>
#include <string>

class ktNetworkConnection : public ktRefCounted {
public:
    enum State : int32_t {
        state_new = 0,
        state_listening = 1,
        state_connecting = 2,
        state_connected = 3,
        state_closed = 4, // failed or closed
    };

    explicit ktNetworkConnection(bool datagram);
    ~ktNetworkConnection() override;

    bool connect(const std::string& host, int port);
    bool bind(const std::string& host, int port);
    bool listen();
    // One pending connection as a new object (the caller owns the reference),
    // or null.
    ktNetworkConnection* accept();
    // The state, after checking a pending connect without waiting.
    int state();
    // Waits up to the given microseconds until data can be read.
    bool wait(int microseconds);
    std::string read();
    int write(const std::string& bytes);
    int write_to(const std::string& bytes, const std::string& address, int port);

    const std::string& local_ip() const { return local_ip_; }
    const std::string& remote_ip() const { return remote_ip_; }
    int local_port() const { return local_port_; }
    int remote_port() const { return remote_port_; }
    // The local address of the interface that reaches the internet.
    std::string wan_ip();

    bool datagram() const { return datagram_; }
    int socket_handle() const { return socket_; }

    // The public address wan_ip() aims at (no data is sent).
    static constexpr const char* kWanProbeAddress = "8.8.8.8";

private:
    ktNetworkConnection(bool datagram, int socket, int state);
    void close_socket();
    void read_local_address();
    int send_checked(const char* data, size_t size, const void* to, unsigned to_size);

    int socket_ = -1;
    int32_t state_ = state_new;
    bool datagram_ = false;
    std::string local_ip_;
    std::string remote_ip_;
    int32_t local_port_ = 0;
    int32_t remote_port_ = -1;
};
