// The executable's step drives HTTP transfers: a script submits a request
// to the backend named by MOPWRIGHT_BACKEND_URL and only polls its state.

#include "engine_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A one-connection-at-a-time HTTP server on 127.0.0.1 answering every
// request with `reply`; with `silent` it never accepts (a hanging server).
class TinyServer {
public:
    TinyServer(std::string reply, bool silent = false) : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if(!silent) m_thread = std::thread([this] { serve(); });
    }
    ~TinyServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if(m_thread.joinable()) m_thread.join();
        ::close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string request()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_request;
    }

private:
    void serve()
    {
        while(!m_stop)
        {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if(client < 0) return;
            std::string text;
            char buffer[4096];
            // Headers, then as many body bytes as announced.
            for(;;)
            {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if(n <= 0) break;
                text.append(buffer, size_t(n));
                const size_t end = text.find("\r\n\r\n");
                if(end == std::string::npos) continue;
                size_t length = 0;
                const size_t cl = text.find("Content-Length: ");
                if(cl != std::string::npos && cl < end) length = std::stoul(text.substr(cl + 16));
                if(text.size() >= end + 4 + length) break;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_request = text;
            }
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_reply.size()) +
                                         "\r\nConnection: close\r\n\r\n" + m_reply;
            (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::string m_reply;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_request;
};

std::string module(const std::string& stop_frame)
{
    return "kt_http_request@ r;\n"
           "uint frame = 0;\n"
           "void initialise() { set_fullscreen(false); set_backend_index(9); }\n"
           "void main()\n"
           "{\n"
           "    frame++;\n"
           "    if(frame == 1) { @r = kt_http_request('ping'); r.add_var('who', 'e2e'); r.submit(); }\n"
           "    else if(r.get_state() == 1) { _puts('reply [' + r.get_result_string() + ']'); exit_game(); }\n"
           "    else if(frame == " +
           stop_frame +
           ") { _puts('still running'); exit_game(); }\n"
           "}\n"
           "void draw() {}\n"
           "void shutdown() {}\n"
           "void thread_work(uint i) {}\n"
           "class entity : entity_base { void on_load() {} }\n";
}

} // namespace

TEST(EngineHttp, StepCompletesARequestToTheConfiguredBackend)
{
    TinyServer server("pong");
    EngineFolder folder;
    folder.write_script(module("100000"));
    const EngineResult r = folder.run({}, {"MOPWRIGHT_BACKEND_URL=" + server.url()});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.log.find("reply [pong]\n"), std::string::npos) << r.log;
    const std::string request = server.request();
    EXPECT_EQ(request.rfind("POST /backend9/ping.php HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("name=\"who\"\r\n\r\ne2e\r\n"), std::string::npos) << request;
}

TEST(EngineHttp, HangingServerNeitherBlocksFramesNorTheExit)
{
    TinyServer server("", true);
    EngineFolder folder;
    folder.write_script(module("60"));
    const EngineResult r = folder.run({}, {"MOPWRIGHT_BACKEND_URL=" + server.url()});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.log.find("still running\n"), std::string::npos) << r.log;
}
