// The HTTP layer's limits over raw sockets on 127.0.0.1: heads, bodies
// (declared, chunked, compressed), deadlines, slow clients and the cap on
// connections per address.

#include "server_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// One TCP connection to the server, written and read by hand.
class RawClient {
public:
    explicit RawClient(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if(connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if(m_fd >= 0) close(m_fd);
    }
    bool connected() const { return m_fd >= 0; }

    // False once the server has closed the connection.
    bool send(std::string_view bytes)
    {
        while(!bytes.empty())
        {
            const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if(sent <= 0) return false;
            bytes.remove_prefix(size_t(sent));
        }
        return true;
    }

    // Everything the server sends until it closes the connection or the time
    // runs out; `closed` tells which.
    std::string read_until_closed(double seconds, bool* closed = nullptr)
    {
        std::string out;
        const auto end = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        if(closed) *closed = false;
        while(Clock::now() < end)
        {
            pollfd wait{m_fd, POLLIN, 0};
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if(poll(&wait, 1, std::max(1, left)) <= 0) continue;
            char buffer[16384];
            const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
            if(got <= 0)
            {
                if(closed) *closed = true;
                break;
            }
            out.append(buffer, size_t(got));
        }
        return out;
    }

private:
    int m_fd = -1;
};

int status_of(const std::string& reply)
{
    if(reply.compare(0, 9, "HTTP/1.1 ") != 0 && reply.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
    return std::atoi(reply.c_str() + 9);
}

std::string body_of(const std::string& reply)
{
    const size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// One request on a fresh connection; the whole reply.
std::string exchange(int port, const std::string& request, double seconds = 10)
{
    RawClient client(port);
    if(!client.connected() || !client.send(request)) return "";
    return client.read_until_closed(seconds);
}

std::string login_body() { return "username=someone&password=whatever1"; }

class HttpLimits : public testing::Test {
protected:
    void start(ktServerConfig config = TestServer::test_config())
    {
        std::string why;
        const std::string database = fresh_database("sqlite", why);
        m_server = std::make_unique<TestServer>(database, config);
        ASSERT_TRUE(m_server->ok());
    }

    int port() const { return m_server->port(); }

    // The home page answers.
    bool serves()
    {
        return status_of(exchange(port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) == 200;
    }

    std::unique_ptr<TestServer> m_server;
};

} // namespace

TEST_F(HttpLimits, HeadsAreBounded)
{
    start();
    const std::string tail = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    std::string many;
    for(int i = 0; i < 101; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
    std::string huge;
    for(int i = 0; i < 20000; ++i) huge += "X-" + std::to_string(i) + ": v\r\n";
    std::string hundred;
    for(int i = 0; i < 98; ++i) hundred += "X-H" + std::to_string(i) + ": v\r\n";
    const Case cases[] = {
        {"request line of 12 KiB", "GET /?q=" + std::string(12 * 1024, 'a') + tail, 414},
        {"request line of 1 MiB", "GET /?q=" + std::string(1 << 20, 'a') + tail, 414},
        {"header line of 10 KiB",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10 * 1024, 'b') + "\r\nConnection: close\r\n\r\n", 431},
        {"101 header lines", "GET / HTTP/1.1\r\nHost: x\r\n" + many + "Connection: close\r\n\r\n", 431},
        {"20000 header lines", "GET / HTTP/1.1\r\nHost: x\r\n" + huge + "Connection: close\r\n\r\n", 431},
        {"100 header lines", "GET / HTTP/1.1\r\nHost: x\r\n" + hundred + "Connection: close\r\n\r\n", 200},
        {"head of 20 KiB in lines of 4 KiB",
         "GET / HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(4000, 'a') + "\r\nX-B: " + std::string(4000, 'b') +
             "\r\nX-C: " + std::string(4000, 'c') + "\r\nX-D: " + std::string(4000, 'd') +
             "\r\nX-E: " + std::string(4000, 'e') + "\r\nConnection: close\r\n\r\n",
         431},
    };
    for(const Case& c : cases)
    {
        RawClient client(port());
        ASSERT_TRUE(client.connected());
        client.send(c.request); // the server may stop reading early
        bool closed = false;
        const std::string reply = client.read_until_closed(10, &closed);
        // Some refusals reach the client only as a reset before the reply
        // is read; never as a success.
        if(c.status == 200 || !reply.empty())
        {
            EXPECT_EQ(status_of(reply), c.status) << c.what;
        }
        EXPECT_TRUE(closed) << c.what;
    }
    EXPECT_TRUE(serves());
}

TEST_F(HttpLimits, DeclaredAndChunkedBodiesAreBoundedPerRoute)
{
    start();
    // Declared beyond the login page's limit: refused before the body.
    const std::string declared = exchange(port(), "POST /gi/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                                  "application/x-www-form-urlencoded\r\nContent-Length: 104857600\r\n"
                                                  "Connection: close\r\n\r\n");
    EXPECT_EQ(status_of(declared), 413);

    // Chunked: the same limit holds however the body is framed. The server
    // stops reading and closes long before 64 MiB are through.
    RawClient client(port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("POST /gi/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    size_t sent = 0;
    while(sent < (64u << 20) && client.send(chunk)) sent += 0x10000;
    EXPECT_LT(sent, 64u << 20);
    bool closed = false;
    const std::string reply = client.read_until_closed(10, &closed);
    EXPECT_NE(status_of(reply), 200);
    EXPECT_TRUE(closed);

    // A small chunked form still works.
    const std::string body = login_body();
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    const std::string small =
        exchange(port(), "POST /gi/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                             std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n");
    EXPECT_EQ(status_of(small), 403);
    EXPECT_EQ(body_of(small), "2_Wrong user name or password.");
    EXPECT_TRUE(serves());
}

TEST_F(HttpLimits, CompressedBodiesAreRefused)
{
    start();
    // A few bytes of gzip that would inflate to far more.
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x4c\x1c\x05\xa3\x60\x14\x0c\x77\x00\x00"
                           "\x2c\x88\x5b\x8e\x00\x00\x10\x00",
                           29);
    for(const char* coding : {"gzip", "deflate", "br", "GZIP", "identity, gzip"})
    {
        const std::string reply =
            exchange(port(), "POST /gi/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\nContent-Encoding: " +
                                 std::string(coding) + "\r\nContent-Length: " + std::to_string(gzip.size()) +
                                 "\r\nConnection: close\r\n\r\n" + gzip);
        EXPECT_EQ(status_of(reply), 415) << coding;
    }
    // "identity" is no compression.
    const std::string plain =
        exchange(port(), "POST /gi/login.php HTTP/1.1\r\nHost: x\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Encoding: identity\r\n"
                         "Content-Length: " +
                             std::to_string(login_body().size()) + "\r\nConnection: close\r\n\r\n" + login_body());
    EXPECT_EQ(status_of(plain), 403);
}

TEST_F(HttpLimits, SlowClientsNeitherStallOthersNorStayPastTheDeadline)
{
    ktServerConfig config = TestServer::test_config();
    config.http.request_seconds = 3;
    config.http.io_threads = 1;
    config.threads = 1;
    start(config);
    // Eight clients dribbling a head, one byte at a time.
    std::vector<std::unique_ptr<RawClient>> slow;
    for(int i = 0; i < 8; ++i)
    {
        slow.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(slow.back()->connected());
        ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nX-Slow: "));
    }
    // A normal request beside them is answered at once.
    auto http = m_server->client();
    http.set_read_timeout(5, 0);
    for(int round = 0; round < 4; ++round)
    {
        for(auto& client : slow) client->send("a");
        auto home = http.Get("/");
        ASSERT_TRUE(home) << "round " << round;
        EXPECT_EQ(home->status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Still dribbling, they are cut when the whole request's time is up,
    // although no gap between their bytes reaches the idle timeout.
    const auto begun = Clock::now();
    int cut = 0;
    while(cut < 8 && Clock::now() - begun < std::chrono::seconds(15))
    {
        cut = 0;
        for(auto& client : slow) cut += client->send("a") ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(cut, 8);
    EXPECT_TRUE(serves());
}

TEST_F(HttpLimits, ConnectionsPerAddressAreCapped)
{
    ktServerConfig config = TestServer::test_config();
    config.http.per_address_connections = 4;
    start(config);
    std::vector<std::unique_ptr<RawClient>> idle;
    for(int i = 0; i < 4; ++i)
    {
        idle.push_back(std::make_unique<RawClient>(port()));
        ASSERT_TRUE(idle.back()->connected());
        idle.back()->send("GET / HTTP/1.1\r\n");
    }
    // The fifth from the same address is closed unanswered.
    RawClient fifth(port());
    fifth.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    bool closed = false;
    EXPECT_EQ(fifth.read_until_closed(10, &closed), "");
    EXPECT_TRUE(closed);
    idle.clear();
    // Once they are gone, the address is served again.
    bool served = false;
    for(int i = 0; i < 50 && !served; ++i)
    {
        served = serves();
        if(!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
}

TEST_F(HttpLimits, LoggedPathsCannotForgeLines)
{
    EXPECT_EQ(log_safe("/a\r\nGET /admin 200"), "/a\\x0d\\x0aGET /admin 200");
    EXPECT_EQ(log_safe("back\\slash\x7f"), "back\\x5cslash\\x7f");
    EXPECT_EQ(log_safe("plain /path ok"), "plain /path ok");
}
