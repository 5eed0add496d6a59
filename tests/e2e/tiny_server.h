/*
 * Serves canned HTTP replies on a loopback port the kernel picks. The constructor binds and
 * listens, then, unless silent, starts a thread that handles one connection at a time: it reads
 * the headers plus the body announced by Content-Length, stores that raw text under the mutex for
 * request(), and sends the fixed reply with Connection: close. The destructor raises the stop flag
 * and shuts the socket down so a blocked accept returns, joins the thread, and only then closes
 * the socket.
 */
#pragma once
// A small HTTP server for end-to-end tests, shared by the test files.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// A one-connection-at-a-time HTTP server on 127.0.0.1 answering every
// request with `reply`; with `silent` it never accepts (a hanging server).
class TinyServer {
public:
    TinyServer(std::string reply, bool silent = false) : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Port zero lets bind take any free port; getsockname then reads the chosen one back into
        // addr.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 16);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // A silent server still listens, so clients connect into the backlog but never get an
        // answer.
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
                // 16 is the length of "Content-Length: ", and only a header before the blank line
                // counts; with end at 40 and length 10 the loop stops once 54 bytes are held.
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
