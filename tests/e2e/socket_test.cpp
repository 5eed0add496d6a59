// kt_socket in the real executable: module "main" talks to a peer in the
// test process over loopback TCP and UDP.
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A listening TCP socket and a UDP socket on loopback; returns their ports.
int bound(int type, int& port)
{
    const int fd = socket(AF_INET, type, 0);
    // A broken engine fails the test instead of hanging it.
    const timeval limit{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // `sin_port` is zero after value-initialisation, so `bind` picks a free port; `getsockname`
    // then reads that port back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

TEST(EngineSockets, ScriptsTalkToALoopbackPeer)
{
    int tcp_port = 0, udp_port = 0;
    const int listener = bound(SOCK_STREAM, tcp_port);
    // The listener must be listening before the engine starts, because the script connects during
    // `initialise`.
    ASSERT_EQ(listen(listener, 1), 0);
    const int udp = bound(SOCK_DGRAM, udp_port);

    EngineFolder folder;
    // The script expects `listen` on the UDP socket to print false, and `write_to` to report 8,
    // the length of 'datagram'. Frame 2000 ends the run if no answer arrives.
    folder.write_script(
        "kt_socket@ tcp;\n"
        "kt_socket@ udp;\n"
        "uint frame = 0;\n"
        "void initialise() { set_fullscreen(false);\n"
        "  @tcp = kt_socket(false);\n"
        "  _puts('connect ' + tcp.connect('127.0.0.1', " +
        std::to_string(tcp_port) +
        "));\n"
        "  @udp = kt_socket(true);\n"
        "  _puts('bind ' + udp.bind('127.0.0.1', 0));\n"
        "  _puts('listen ' + udp.listen());\n"
        "  _puts('sent ' + udp.write_to('datagram', '127.0.0.1', " +
        std::to_string(udp_port) +
        "));\n"
        "}\n"
        "void main() { frame++;\n"
        "  if(tcp.state() == 3 && tcp.wait(10000)) {\n"
        "    string got = tcp.read();\n"
        "    _puts('tcp got ' + got);\n"
        "    tcp.write('pong');\n"
        "  }\n"
        "  if(udp.wait(0)) { _puts('udp got ' + udp.read() + ' from ' + udp.remote_ip()); exit_game(); }\n"
        "  if(frame == 2000) exit_game();\n"
        "}\n"
        "void draw() {}\n"
        "void shutdown() {}\n"
        "void thread_work(uint i) {}\n"
        "class entity : entity_base { void on_load() {} }\n");
    const int pid = folder.start();
    // The engine connects during `initialise`, so `accept` returns its TCP peer; a timeout is then
    // set on that socket as well.
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const timeval limit{20, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The engine reads "ping" in `main` and writes "pong" back, which this read must receive in
    // full.
    ASSERT_EQ(write(peer, "ping", 4), 4);
    char reply[8] = {};
    ASSERT_EQ(read(peer, reply, 4), 4);
    EXPECT_STREQ(reply, "pong");

    // The engine's datagram arrived; answer it so the script can end.
    char datagram[32] = {};
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // `from` records the address the engine's UDP socket sent from, so the answer goes back to the
    // port `bind` chose.
    const ssize_t n = recvfrom(udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &size);
    EXPECT_EQ(std::string(datagram, size_t(n > 0 ? n : 0)), "datagram");
    sendto(udp, "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), size);

    // The script exits after logging the answer, so `waitpid` returns once that line is in the
    // log.
    ASSERT_TRUE(wait_for_log(folder, "udp got answer from 127.0.0.1\n"));
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string log = folder.read("output.log");
    EXPECT_NE(log.find("connect true\nbind true\nlisten false\nsent 8\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tcp got ping\n"), std::string::npos) << log;
    close(peer);
    close(listener);
    close(udp);
}
