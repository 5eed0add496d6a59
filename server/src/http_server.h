#pragma once
// The server's HTTP layer, over libmicrohttpd. A few I/O threads run epoll
// loops that read every request's head and body without blocking; a request
// that has arrived whole is handed to a pool of workers (its connection
// suspended meanwhile), so slow or idle clients never hold a thread that
// serves others, and a slow route (password hashing, the database) never
// stalls the reading of other requests.
//
// Limits that hold whatever the framing: the request line and each header
// line, the number of header lines and the whole head; every route's body,
// declared or chunked (an over-long chunked body has its connection closed);
// a request Content-Encoding is refused, never inflated; a whole request must
// arrive within a deadline; connections per client address are capped.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

struct ktServerRequest {
    std::string method; // "HEAD" is served as "GET"
    std::string path;   // percent-decoded, without the query
    std::string remote_addr;
    bool tls = false;
    // matches[0] is the path, then what the route's matcher captured.
    std::vector<std::string> matches;
    std::vector<std::pair<std::string, std::string>> headers;
    // Form fields in order: the body's (multipart or URL-encoded), then the
    // query string's.
    std::vector<std::pair<std::string, std::string>> fields;

    // The first field of that name, or null.
    const std::string* field(std::string_view name) const;
    // The first header of that name (any case), "" when missing.
    std::string get_header_value(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct ktServerResponse {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    void set_header(const std::string& name, const std::string& value);
    void set_content(std::string content, const std::string& content_type);
};

using ktHttpHandler = std::function<void(const ktServerRequest&, ktServerResponse&)>;
// Looks at a request's head before its body is read, on an I/O thread (so
// quick, in-memory work only): false refuses it with the response as filled.
using ktHttpAdmit = std::function<bool(const ktServerRequest&, ktServerResponse&)>;
// True when the path is the route's; may append captures.
using ktHttpMatch = std::function<bool(std::string_view path, std::vector<std::string>& captures)>;

ktHttpMatch exact_path(std::string path);

struct ktServerLimits {
    size_t line_max = 8 * 1024; // the request line, and each header line
    size_t header_lines_max = 100;
    size_t head_max = 16 * 1024;
    size_t connection_memory = 32 * 1024;  // the library's buffer per connection
    unsigned idle_seconds = 15;            // no byte in either direction
    unsigned request_seconds = 30;         // from a request's first byte to its last
    unsigned per_address_connections = 32; // 0: no cap
    unsigned connections_max = 1024;
    int io_threads = 2;
    int workers = 8;
};

struct ktHttpOptions {
    std::string address = "127.0.0.1";
    int port = 0; // 0: any free port
    std::string tls_cert_pem;
    std::string tls_key_pem; // both set: HTTPS
    ktServerLimits limits;
};

class ktHttpServer {
public:
    explicit ktHttpServer(ktHttpOptions options);
    ~ktHttpServer();
    ktHttpServer(const ktHttpServer&) = delete;
    ktHttpServer& operator=(const ktHttpServer&) = delete;

    // Methods: "GET" (also serves HEAD), "POST". body_max bounds the body.
    void route(std::initializer_list<const char*> methods, ktHttpMatch match, size_t body_max, ktHttpHandler handler,
               ktHttpAdmit admit = {});
    // Called once per answered request (not for the library's own refusals
    // of broken heads), from any thread.
    void set_logger(std::function<void(const ktServerRequest&, const ktServerResponse&)> logger);

    // Listens and serves on background threads. False, with the reason, when
    // the address cannot be had or the TLS files do not load.
    bool start(std::string& error);
    int port() const { return m_port; }
    bool tls() const { return !m_options.tls_cert_pem.empty(); }
    // Stops listening, finishes the requests in hand, closes everything.
    void stop();

private:
    struct Route {
        std::vector<std::string> methods;
        ktHttpMatch match;
        size_t body_max = 0;
        ktHttpHandler handler;
        ktHttpAdmit admit;
    };
    struct Connection;
    struct Exchange;

    friend struct ktHttpGlue;

    bool begin(MHD_Connection* connection, const char* url, const char* method, Exchange& exchange);
    bool reply(MHD_Connection* connection, Exchange& exchange);
    void refuse(Exchange& exchange, int status, const std::string& text);
    void dispatch(MHD_Connection* connection, Exchange& exchange);
    void work();
    void watch();
    int64_t now_ms() const;

    ktHttpOptions m_options;
    std::vector<Route> m_routes;
    std::function<void(const ktServerRequest&, const ktServerResponse&)> m_logger;
    MHD_Daemon* m_daemon = nullptr;
    int m_listen_fd = -1;
    int m_port = 0;

    // Workers.
    std::mutex m_jobs_mutex;
    std::condition_variable m_jobs_wake;
    std::condition_variable m_jobs_done;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    int m_in_hand = 0;       // suspended connections whose job has not resumed them yet
    bool m_stopping = false; // no new job is taken in
    bool m_workers_quit = false;

    // Open connections, for the deadline of requests still arriving.
    std::mutex m_connections_mutex;
    std::unordered_set<Connection*> m_connections;
    std::thread m_watchdog;
    std::mutex m_watch_mutex;
    std::condition_variable m_watch_wake;
    bool m_watch_quit = false;
};

// A text made safe for one log line: control bytes and backslashes escaped.
std::string log_safe(std::string_view text);
