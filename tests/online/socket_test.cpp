// kt_socket's engine side on loopback: TCP pairs (closed port, peer close and
// reset, partial writes, wait timeouts) and UDP datagrams.
#include "online/socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

// A Socket is given up through release() rather than delete, so resetting one closes that end,
// which the peer-close tests rely on.
struct Release {
    void operator()(ktNetworkConnection* c) const
    {
        if(c) c->release();
    }
};
using Socket = std::unique_ptr<ktNetworkConnection, Release>;

Socket make(bool datagram) { return Socket(new ktNetworkConnection(datagram)); }

// Polls state() until it leaves "connecting"; the loopback answers quickly.
int settle(ktNetworkConnection& s)
{
    // At most 2000 polls of 1 ms, about two seconds.
    for(int i = 0; i < 2000 && s.state() == ktNetworkConnection::state_connecting; ++i) usleep(1000);
    return s.state();
}

// Members initialise in declaration order, so listener and client exist before the constructor
// body runs. Failures use EXPECT, so the pair still constructs and each test checks `server`
// before using it.
struct TcpPair {
    Socket listener = make(false);
    Socket client = make(false);
    Socket server;

    TcpPair()
    {
        EXPECT_TRUE(listener->bind("127.0.0.1", 0));
        EXPECT_TRUE(listener->listen());
        EXPECT_TRUE(client->connect("127.0.0.1", listener->local_port()));
        EXPECT_EQ(settle(*client), ktNetworkConnection::state_connected);
        // accept returns null while nothing is pending, so it is retried every millisecond, up to
        // 2000 times.
        for(int i = 0; i < 2000 && !server; ++i)
        {
            server.reset(listener->accept());
            if(!server) usleep(1000);
        }
        EXPECT_TRUE(server);
    }
};

// Reads until `size` bytes arrived or nothing comes for a while.
std::string read_all(ktNetworkConnection& s, size_t size)
{
    std::string got;
    while(got.size() < size && s.wait(2000000)) got += s.read();
    return got;
}

} // namespace

TEST(Socket, NewObjectsHoldTheDocumentedValues)
{
    // Before bind or connect, every I/O call fails quietly with an empty string, zero, false or
    // null.
    Socket s = make(false);
    EXPECT_EQ(s->state(), ktNetworkConnection::state_new);
    EXPECT_EQ(s->remote_port(), -1);
    EXPECT_EQ(s->socket_handle(), -1);
    EXPECT_EQ(s->read(), "");
    EXPECT_EQ(s->write("x"), 0);
    EXPECT_FALSE(s->wait(1000));
    EXPECT_FALSE(s->listen());
    EXPECT_EQ(s->accept(), nullptr);
}

TEST(Socket, TcpPairConnectsAndCarriesBytesBothWays)
{
    TcpPair p;
    ASSERT_TRUE(p.server);
    EXPECT_EQ(p.listener->state(), ktNetworkConnection::state_listening);
    EXPECT_EQ(p.listener->local_ip(), "127.0.0.1");
    EXPECT_GT(p.listener->local_port(), 0);
    EXPECT_EQ(p.listener->remote_port(), -1);

    // Each side knows the other's address.
    EXPECT_EQ(p.server->state(), ktNetworkConnection::state_connected);
    EXPECT_EQ(p.server->remote_ip(), "127.0.0.1");
    EXPECT_EQ(p.server->remote_port(), p.client->local_port());
    EXPECT_EQ(p.server->local_port(), p.listener->local_port());
    EXPECT_EQ(p.client->remote_port(), p.listener->local_port());
    EXPECT_EQ(p.client->remote_ip(), "127.0.0.1");

    EXPECT_EQ(p.client->write("hello"), 5);
    EXPECT_EQ(read_all(*p.server, 5), "hello");
    // The explicit length keeps the embedded NUL and the 0xff byte, four bytes in all.
    std::string binary("a\0b\xff", 4);
    EXPECT_EQ(p.server->write(binary), 4);
    EXPECT_EQ(read_all(*p.client, 4), binary);
    // The peer's address survives reads on a stream.
    EXPECT_EQ(p.server->remote_port(), p.client->local_port());
    // Nothing more waiting: the listener stays listening and gives null.
    EXPECT_EQ(p.listener->accept(), nullptr);
    EXPECT_EQ(p.listener->state(), ktNetworkConnection::state_listening);
}

TEST(Socket, ReadGivesAtMost2048BytesPerCall)
{
    TcpPair p;
    ASSERT_TRUE(p.server);
    const std::string big(5000, 'q');
    ASSERT_EQ(p.client->write(big), 5000);
    ASSERT_TRUE(p.server->wait(2000000));
    // The extra 20 ms lets more of the 5000 bytes arrive, so the 2048-byte cap, not the amount
    // available, is what limits the read.
    usleep(20000);
    EXPECT_EQ(p.server->read().size(), 2048u);
}

TEST(Socket, ConnectToAClosedPortEndsFailed)
{
    // Find a port nobody listens on: bind, note the port, close.
    int port = 0;
    {
        Socket probe = make(false);
        ASSERT_TRUE(probe->bind("127.0.0.1", 0));
        // The probe is released at the end of this block. It was bound but never listened, so a
        // connect to that port is refused.
        port = probe->local_port();
    }
    Socket s = make(false);
    const bool started = s->connect("127.0.0.1", port);
    // connect may fail at once or start and fail later. Both paths must end in state_closed.
    if(started)
        EXPECT_EQ(settle(*s), ktNetworkConnection::state_closed);
    else
        EXPECT_EQ(s->state(), ktNetworkConnection::state_closed);
    EXPECT_EQ(s->write("x"), 0);
    EXPECT_EQ(s->read(), "");
}

TEST(Socket, BadAddressesAreRefused)
{
    Socket s = make(false);
    // A failed name lookup is reported on stderr with a "getaddrinfo: " prefix.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s->connect("no.such.host.invalid", 80));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("getaddrinfo: "), std::string::npos);
    // 70000 is above the largest port, -1 is negative and 300 is not an octet. Each call is
    // refused and leaves the state at state_new.
    EXPECT_FALSE(s->connect("127.0.0.1", 70000));
    EXPECT_FALSE(s->bind("127.0.0.1", -1));
    EXPECT_FALSE(s->bind("300.1.2.3", 0));
    EXPECT_EQ(s->state(), ktNetworkConnection::state_new);
}

TEST(Socket, PeerCloseEndsTheConnection)
{
    TcpPair p;
    ASSERT_TRUE(p.server);
    // Dropping the server end makes the client readable. It then reads empty, reports closed, and
    // a closed socket's wait returns false at once.
    p.server.reset();
    ASSERT_TRUE(p.client->wait(2000000));
    EXPECT_EQ(p.client->read(), "");
    EXPECT_EQ(p.client->state(), ktNetworkConnection::state_closed);
    EXPECT_FALSE(p.client->wait(0));
}

TEST(Socket, PeerResetIsAStateNotASignal)
{
    TcpPair p;
    ASSERT_TRUE(p.server);
    // Closing with a zero linger time sends a reset.
    const linger hard{1, 0};
    ASSERT_EQ(setsockopt(p.server->socket_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    p.server.reset();
    ASSERT_TRUE(p.client->wait(2000000));
    // Captured because the read after a reset may print to stderr; the text is not checked here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.client->read(), "");
    EXPECT_EQ(p.client->state(), ktNetworkConnection::state_closed);
    // Writing afterwards is refused without raising SIGPIPE.
    EXPECT_EQ(p.client->write("after reset"), 0);
    testing::internal::GetCapturedStderr();
}

TEST(Socket, WritesToAResetPeerReportSendto)
{
    TcpPair p;
    ASSERT_TRUE(p.server);
    const linger hard{1, 0};
    ASSERT_EQ(setsockopt(p.server->socket_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    p.server.reset();
    // Gives the reset 20 ms to reach the client before it writes.
    usleep(20000);
    testing::internal::CaptureStderr();
    int sent = 0;
    // The loop stops as soon as a write closes the socket, at most ten writes. A sum of 0 means no
    // write after the reset counted as sent.
    for(int i = 0; i < 10 && p.client->state() == ktNetworkConnection::state_connected; ++i)
        sent += p.client->write("ping");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.client->state(), ktNetworkConnection::state_closed);
    EXPECT_NE(err.find("sendto"), std::string::npos) << err;
    EXPECT_EQ(sent, 0);
}

TEST(Socket, PartialWritesReportTheBytesTakenAndWouldBlockChangesNothing)
{
    TcpPair p;
    ASSERT_TRUE(p.server);
    int small = 4096;
    // A small send buffer keeps the 1 MiB write from leaving at once, so write reports a partial
    // count.
    setsockopt(p.client->socket_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    std::string payload(1 << 20, '\0');
    // Each byte depends on its position: i = 1 gives 31 and i = 2048 gives 1, so a misplaced or
    // repeated chunk changes what is received.
    for(size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 31 + (i >> 11));
    const int first = p.client->write(payload);
    EXPECT_GT(first, 0);
    EXPECT_LT(first, int(payload.size()));
    // Keep writing until the buffers are full: then a write takes nothing
    // and the state stays.
    size_t sent = size_t(first);
    int taken = 1;
    // Stops once a write takes 0 bytes or after 1000 writes. Connected state afterwards shows that
    // 0 means the buffers are full, not a failure.
    for(int i = 0; i < 1000 && taken > 0; ++i)
    {
        taken = p.client->write(payload.substr(sent));
        sent += size_t(taken);
    }
    EXPECT_EQ(taken, 0);
    EXPECT_LT(sent, payload.size());
    EXPECT_EQ(p.client->state(), ktNetworkConnection::state_connected);

    // The rest goes out as the reader drains it.
    std::string got;
    while(got.size() < payload.size())
    {
        // Up to 64 KiB goes out per pass, and anything waiting within 1 ms is read, so writer and
        // reader alternate until every byte has arrived.
        if(sent < payload.size()) sent += size_t(p.client->write(payload.substr(sent, 65536)));
        if(p.server->wait(1000)) got += p.server->read();
        ASSERT_EQ(p.server->state(), ktNetworkConnection::state_connected);
    }
    EXPECT_TRUE(got == payload);
}

TEST(Socket, WaitTimesOutWithoutData)
{
    TcpPair p;
    ASSERT_TRUE(p.server);
    // Zero, 1 µs, 15 ms and negative timeouts all return false when nothing is pending.
    for(int micro : {0, 1, 15000, -5}) EXPECT_FALSE(p.server->wait(micro)) << micro;
    p.client->write("x");
    EXPECT_TRUE(p.server->wait(2000000));
    // Only a connected stream waits.
    EXPECT_FALSE(p.listener->wait(1000));
}

TEST(Socket, UdpDatagramsNameTheirSender)
{
    Socket a = make(true);
    Socket b = make(true);
    ASSERT_TRUE(a->bind("127.0.0.1", 0));
    // An empty address binds every interface, reported as 0.0.0.0.
    ASSERT_TRUE(b->bind("", 0));
    EXPECT_EQ(b->local_ip(), "0.0.0.0");
    // listen is for streams only and leaves the state.
    EXPECT_FALSE(a->listen());
    EXPECT_EQ(a->state(), ktNetworkConnection::state_new);

    EXPECT_EQ(a->read(), "");
    EXPECT_EQ(a->write_to("ping", "127.0.0.1", b->local_port()), 4);
    ASSERT_TRUE(b->wait(2000000));
    EXPECT_EQ(b->read(), "ping");
    EXPECT_EQ(b->remote_ip(), "127.0.0.1");
    EXPECT_EQ(b->remote_port(), a->local_port());

    // An unbound datagram socket can send; the system picks its port.
    Socket c = make(true);
    EXPECT_EQ(c->write_to("pong", "127.0.0.1", a->local_port()), 4);
    EXPECT_GT(c->local_port(), 0);
    ASSERT_TRUE(a->wait(2000000));
    EXPECT_EQ(a->read(), "pong");
    // The remote address follows the latest sender, now c rather than b.
    EXPECT_EQ(a->remote_port(), c->local_port());
}

TEST(Socket, UdpConnectThenWrite)
{
    Socket a = make(true);
    Socket b = make(true);
    ASSERT_TRUE(a->bind("127.0.0.1", 0));
    ASSERT_TRUE(b->connect("127.0.0.1", a->local_port()));
    // A datagram connect only sets the default peer, so it is connected at once, with no
    // connecting step, and write goes there.
    EXPECT_EQ(b->state(), ktNetworkConnection::state_connected);
    EXPECT_EQ(b->write("hi"), 2);
    ASSERT_TRUE(a->wait(2000000));
    EXPECT_EQ(a->read(), "hi");
}

TEST(Socket, WriteToRejectsBadAddresses)
{
    Socket a = make(true);
    ASSERT_TRUE(a->bind("127.0.0.1", 0));
    for(const char* bad : {"", "1.2.3", "localhost", "256.0.0.1", "::1"})
    {
        testing::internal::CaptureStderr();
        EXPECT_EQ(a->write_to("x", bad, 9), 0) << bad;
        // Each case gives 0 and exactly this line on stderr. "localhost" and "::1" are refused
        // too, so only dotted IPv4 literals are taken.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad ip address\n") << bad;
    }
    // 65536 is one past the largest port.
    EXPECT_EQ(a->write_to("x", "127.0.0.1", 65536), 0);
    // A stream that is not connected sends nothing.
    Socket t = make(false);
    EXPECT_EQ(t->write_to("x", "127.0.0.1", 9), 0);
}

TEST(Socket, WanIpGivesADottedAddress)
{
    Socket s = make(false);
    ASSERT_TRUE(s->bind("127.0.0.1", 0));
    const std::string ip = s->wan_ip();
    in_addr parsed{};
    // Only the form is checked: the text must parse as an IPv4 address. The address itself is not
    // compared.
    EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
}
