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

#include <atomic>
#include <chrono>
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
