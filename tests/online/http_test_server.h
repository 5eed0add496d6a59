#pragma once
// A small HTTP server on 127.0.0.1 for the online tests: every request is
// recorded raw (method, path, content type, body bytes) and answered by a
// replaceable handler. Also a raw socket that answers garbage, and a pump
// that drives the HTTP manager until a request finishes.

#include "online/http_manager.h"
#include "online/http_request.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One part of a multipart form, in the order sent.
struct FormPart {
    std::string name;
    std::string content_type;
    std::string filename;
    std::string data;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string content_type;
    std::string body;
    std::vector<FormPart> parts;
};

class HttpTestServer {
public:
    // Answers (recorded request) -> response body.
    using Handler = std::function<std::string(const RecordedRequest&)>;

    HttpTestServer()
    {
        auto serve = [this](const httplib::Request& req, httplib::Response& res, std::string body,
                            std::vector<FormPart> parts) {
            RecordedRequest r{req.method, req.path, req.get_header_value("Content-Type"), std::move(body),
                              std::move(parts)};
            Handler handler;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(r);
                handler = m_handler;
            }
            res.set_content(handler ? handler(r) : std::string(), "application/octet-stream");
        };
        m_server.Get(".*",
                     [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, req.body, {}); });
        m_server.Post(
            ".*", [serve](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                std::string body;
                std::vector<FormPart> parts;
                if(req.is_multipart_form_data())
                    reader(
                        [&parts](const httplib::MultipartFormData& file) {
                            parts.push_back({file.name, file.content_type, file.filename, {}});
                            return true;
                        },
                        [&parts](const char* data, size_t n) {
                            parts.back().data.append(data, n);
                            return true;
                        });
                else
                    reader([&body](const char* data, size_t n) {
                        body.append(data, n);
                        return true;
                    });
                serve(req, res, body, std::move(parts));
            });
        m_server.set_keep_alive_timeout(1);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while(!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~HttpTestServer()
    {
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void set_handler(Handler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }

    std::vector<RecordedRequest> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    Handler m_handler;
    std::vector<RecordedRequest> m_requests;
};

// A listening socket on 127.0.0.1; with `garbage` every connection is
// answered by `reply` and closed, otherwise connections are never accepted
// (they wait in the backlog forever, like a server that hangs).
class RawTestSocket {
public:
    explicit RawTestSocket(bool garbage, std::string reply = {}) : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 128);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if(garbage)
            m_thread = std::thread([this] {
                while(!m_stop)
                {
                    const int client = ::accept(m_fd, nullptr, nullptr);
                    if(client < 0) break;
                    char buffer[4096];
                    (void)::recv(client, buffer, sizeof buffer, 0);
                    (void)::send(client, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
                    ::close(client);
                }
            });
    }

    ~RawTestSocket()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if(m_thread.joinable()) m_thread.join();
        ::close(m_fd);
    }

    int port() const { return m_port; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
    std::string m_reply;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A raw HTTP server on 127.0.0.1 that answers every request by a scripted
// misbehaviour: a body longer than it should be (declared or streamed), one
// that trickles, one that never ends, or one cut short. Each answer stops by
// itself when the client hangs up or after `kMaxSeconds`, so no test can
// hang on it.
class HostileHttpServer {
public:
    enum class Answer {
        declared,     // declares `size` bytes, sends a few and waits
        chunked,      // `size` bytes in chunks, then the end chunk
        until_closed, // HTTP/1.0, no length: `size` bytes, then closes
        trickle,      // declares `size` bytes, one every `pause_ms`
        forever,      // chunks of `size` bytes every `pause_ms`, never ending
        cut,          // declares `size` bytes, sends half of them, closes
    };
    static constexpr int kMaxSeconds = 20;

    HostileHttpServer(Answer answer, size_t size, int pause_ms = 0)
        : m_answer(answer), m_size(size), m_pause_ms(pause_ms)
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
        m_thread = std::thread([this] {
            while(!m_stop)
            {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if(client < 0) break;
                serve(client);
                ::close(client);
            }
        });
    }

    ~HostileHttpServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Requests answered so far.
    int served() const { return m_served; }

private:
    // False once the client is gone.
    static bool send_all(int fd, const std::string& bytes)
    {
        for(size_t done = 0; done < bytes.size();)
        {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if(n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // Reads the request head and as much body as it declares.
    static void read_request(int fd)
    {
        std::string head;
        char buffer[4096];
        while(head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 20))
        {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if(n <= 0) return;
            head.append(buffer, size_t(n));
        }
        const size_t end = head.find("\r\n\r\n") + 4;
        size_t body = 0;
        std::string lower = head.substr(0, end);
        for(char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = lower.find("\r\ncontent-length:");
        if(at != std::string::npos) body = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        size_t have = head.size() - end;
        while(have < body)
        {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if(n <= 0) return;
            have += size_t(n);
        }
    }

    void serve(int fd)
    {
        read_request(fd);
        ++m_served;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxSeconds);
        auto going = [&] { return !m_stop && std::chrono::steady_clock::now() < deadline; };
        auto pause = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(m_pause_ms)); };
        const std::string declared = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_size) + "\r\n\r\n";
        const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        switch(m_answer)
        {
        case Answer::declared:
            if(!send_all(fd, declared + "MW_LVL")) return;
            // Then nothing until the client hangs up.
            while(going())
            {
                char byte;
                const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
                if(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return;
        case Answer::chunked: {
            if(!send_all(fd, chunked)) return;
            const std::string piece(4096, 'x');
            char size_line[32];
            for(size_t sent = 0; sent < m_size && going();)
            {
                const size_t n = std::min(piece.size(), m_size - sent);
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
                if(!send_all(fd, size_line + piece.substr(0, n) + "\r\n")) return;
                sent += n;
            }
            send_all(fd, "0\r\n\r\n");
            return;
        }
        case Answer::until_closed: {
            if(!send_all(fd, "HTTP/1.0 200 OK\r\n\r\n")) return;
            const std::string piece(4096, 'x');
            for(size_t sent = 0; sent < m_size && going(); sent += piece.size())
                if(!send_all(fd, piece.substr(0, std::min(piece.size(), m_size - sent)))) return;
            return;
        }
        case Answer::trickle:
            if(!send_all(fd, declared)) return;
            for(size_t sent = 0; sent < m_size && going(); ++sent)
            {
                if(!send_all(fd, "x")) return;
                pause();
            }
            return;
        case Answer::forever: {
            if(!send_all(fd, chunked)) return;
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", m_size);
            const std::string piece = size_line + std::string(m_size, 'x') + "\r\n";
            while(going() && send_all(fd, piece)) pause();
            return;
        }
        case Answer::cut: send_all(fd, declared + std::string(m_size / 2, 'x')); return;
        }
    }

    Answer m_answer;
    size_t m_size;
    int m_pause_ms;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    std::thread m_thread;
};

// Drives the manager until `request` finishes; false if it has not after a
// generous while (a hang, not a speed check).
inline bool pump_until_done(ktHttpManager& manager, ktHttpRequest& request, int max_ms = 20000)
{
    for(int waited = 0; waited < max_ms; waited += 2)
    {
        manager.update();
        if(request.get_state() == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
