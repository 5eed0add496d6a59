/*
 * Runs an HTTP server on libmicrohttpd, with ktHttpGlue turning the library's callbacks into calls
 * on ktHttpServer. Each request gets an Exchange that moves from head to body to working to ready.
 * begin() checks the head and picks the first matching route, the post processor streams the body
 * into form fields, and dispatch() suspends the connection and queues the handler for a worker
 * thread. The worker stores the response and resumes the connection, and reply() sends it. A
 * watchdog thread cuts connections whose current request takes too long to arrive, and stop()
 * waits for jobs in hand before stopping the library and joining every thread.
 */
#include "http_server.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

// Equality with ASCII case folded, used for header names and the coding values. Strings of
// different lengths are unequal at once, and bytes above 127 must match exactly.
bool same_name(std::string_view a, std::string_view b)
{
    if(a.size() != b.size()) return false;
    for(size_t i = 0; i < a.size(); ++i)
    {
        unsigned char x = a[i], y = b[i];
        if(x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
        if(y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
        if(x != y) return false;
    }
    return true;
}

// Strips only spaces and tabs from both ends. Other whitespace is kept and makes a coding value
// fail its compare.
std::string_view trimmed(std::string_view text)
{
    while(!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while(!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int hex_digit(char c)
{
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Query-string decoding: "+" is a space, a broken "%" escape stays as sent.
std::string decode_query_part(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for(size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if(c == '+')
            out += ' ';
        else if(c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0)
        {
            // Two valid hex digits are decoded, so "%2C" gives 2*16+12 = 44, a comma. "a+b%2Cc"
            // decodes to "a b,c", while "%zz" and a "%4" at the end are copied unchanged.
            out += char(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        }
        else
            out += c;
    }
    return out;
}

// Decodes the text after the first '?', split on '&'. Empty pairs are skipped, a pair without '='
// gets an empty value, and repeated names are all kept in order: "?a=1&&b" gives (a,1) and (b,"").
void parse_query(std::string_view raw_uri, std::vector<std::pair<std::string, std::string>>& out)
{
    const size_t mark = raw_uri.find('?');
    if(mark == std::string_view::npos) return;
    std::string_view query = raw_uri.substr(mark + 1);
    while(!query.empty())
    {
        const size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        if(!pair.empty())
        {
            const size_t equals = pair.find('=');
            out.emplace_back(decode_query_part(pair.substr(0, equals)),
                             equals == std::string_view::npos ? std::string()
                                                              : decode_query_part(pair.substr(equals + 1)));
        }
        if(end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
}

std::string address_text(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = "";
    if(!address) return "";
    if(address->sa_family == AF_INET)
    {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    }
    else if(address->sa_family == AF_INET6)
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if(IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    return text;
}

MHD_Result collect_header(void* out, MHD_ValueKind, const char* key, const char* value)
{
    // Every header is kept in arrival order, repeated names included, and a null key or value
    // becomes empty.
    static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(key ? key : "",
                                                                                      value ? value : "");
    return MHD_YES;
}

} // namespace

// Returns the first field with exactly this name, or null. Body fields are stored before the query
// pairs that dispatch() appends, so a body field wins over a query field of the same name.
const std::string* ktServerRequest::field(std::string_view name) const
{
    for(const auto& [key, value] : fields)
        if(key == name) return &value;
    return nullptr;
}

// Looks up the first header whose name matches without regard to case. An absent header and an
// empty one both give "", and has_header tells them apart.
std::string ktServerRequest::get_header_value(std::string_view name) const
{
    for(const auto& [key, value] : headers)
        if(same_name(key, name)) return value;
    return "";
}

bool ktServerRequest::has_header(std::string_view name) const
{
    for(const auto& header : headers)
        if(same_name(header.first, name)) return true;
    return false;
}

// Replaces the value of the first header whose name matches case-blind, keeping its position.
// Otherwise the header is appended.
void ktServerResponse::set_header(const std::string& name, const std::string& value)
{
    for(auto& header : headers)
    {
        if(same_name(header.first, name))
        {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

void ktServerResponse::set_content(std::string content, const std::string& content_type)
{
    body = std::move(content);
    set_header("Content-Type", content_type);
}

ktHttpMatch exact_path(std::string path)
{
    // The whole path must match exactly, and no captures are added.
    return
        [path = std::move(path)](std::string_view candidate, std::vector<std::string>&) { return candidate == path; };
}

std::string log_safe(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for(unsigned char c : text)
    {
        // Escapes control bytes, DEL and the backslash itself, so newline (10) becomes "\x0a" and
        // a literal backslash becomes "\x5c". The backslash is escaped so that an escape sent in
        // the input cannot be told apart from one added here. Bytes from 128 up pass through.
        if(c < 32 || c == 127 || c == '\\')
        {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        else
            out += char(c);
    }
    return out;
}

// One open connection, watched for the deadline of the request it is reading.
struct ktHttpServer::Connection {
    // The socket descriptor, or -1 when the library gave none; the watchdog skips -1.
    int fd = -1;
    std::atomic<int64_t> started{0};   // when the request being read began
    std::atomic<bool> receiving{true}; // false while a request is handled or answered
    // Set by the watchdog once it has shut the socket down, so each connection is cut at most
    // once. It is read and written only under m_connections_mutex.
    bool cut = false;
};

// One request, from its request line to its last reply byte.
struct ktHttpServer::Exchange {
    // head lasts until begin() has run, body while upload data arrives, working while a worker
    // runs the handler, and ready once the response is final and can be queued.
    enum class Phase {
        head,
        body,
        working,
        ready
    };
    // The full URI as the library first saw it, query included. parse_query and the request-line
    // length check both use it.
    std::string raw_uri;
    Phase phase = Phase::head;
    ktServerRequest request;
    // The decoded query pairs, held apart until dispatch() appends them after the body fields.
    std::vector<std::pair<std::string, std::string>> query;
    // The matched entry of the server's route list. Null until begin() finds one, and it stays
    // null on a 404.
    const Route* route = nullptr;
    // The running total of body bytes received, checked against the route's body_max after every
    // chunk.
    size_t body_bytes = 0;
    // Owned by the exchange. It is destroyed in the destructor when the body never finished.
    MHD_PostProcessor* post = nullptr;
    // Once set, later chunks skip the post processor but are still counted against the limit.
    bool malformed = false;
    ktServerResponse response;

    ~Exchange()
    {
        if(post) MHD_destroy_post_processor(post);
    }
};

// The library's callbacks, forwarding to the server.
struct ktHttpGlue {
    // Creates the Exchange at the earliest callback, so raw_uri keeps the URI as received, query
    // included.
    static void* on_uri(void*, const char* uri, MHD_Connection*)
    {
        auto* exchange = new ktHttpServer::Exchange;
        exchange->raw_uri = uri ? uri : "";
        return exchange;
    }

    static void on_completed(void*, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        // Frees the exchange and resets the connection's clock. A keep-alive connection therefore
        // gets a fresh deadline for each request.
        delete static_cast<ktHttpServer::Exchange*>(*context);
        *context = nullptr;
        // The next request on this connection starts its own clock.
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if(info && info->socket_context)
        {
            auto* watched = static_cast<ktHttpServer::Connection*>(info->socket_context);
            watched->started = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            watched->receiving = true;
        }
    }

    // STARTED registers a Connection for the watchdog and stores it as the socket context. Any
    // later notification with a context unregisters and frees it under the same mutex.
    static void on_connection(void* self, MHD_Connection* connection, void** context,
                              MHD_ConnectionNotificationCode what)
    {
        auto& server = *static_cast<ktHttpServer*>(self);
        if(what == MHD_CONNECTION_NOTIFY_STARTED)
        {
            auto* watched = new ktHttpServer::Connection;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            watched->fd = info ? info->connect_fd : -1;
            watched->started = server.now_ms();
            std::lock_guard lock(server.m_connections_mutex);
            server.m_connections.insert(watched);
            *context = watched;
        }
        else if(*context)
        {
            // Called before the library closes the socket, so the watchdog
            // never touches a descriptor that has been reused.
            auto* watched = static_cast<ktHttpServer::Connection*>(*context);
            {
                std::lock_guard lock(server.m_connections_mutex);
                server.m_connections.erase(watched);
            }
            delete watched;
            *context = nullptr;
        }
    }

    // The library calls this again and again for one request. Returning MHD_NO closes the
    // connection, and that happens when begin() fails, the body is too large, or a reply cannot be
    // queued.
    static MHD_Result on_request(void* self, MHD_Connection* connection, const char* url, const char* method,
                                 const char*, const char* upload_data, size_t* upload_data_size, void** context)
    {
        auto& server = *static_cast<ktHttpServer*>(self);
        auto* exchange = static_cast<ktHttpServer::Exchange*>(*context);
        if(!exchange)
        {
            exchange = new ktHttpServer::Exchange;
            exchange->raw_uri = url ? url : "";
            *context = exchange;
        }
        using Phase = ktHttpServer::Exchange::Phase;
        switch(exchange->phase)
        {
        case Phase::head:
            if(!server.begin(connection, url, method, *exchange)) return MHD_NO;
            // Refused requests (bad head, no route, too large, not admitted) already have a
            // response, so they are answered without reading the body.
            if(exchange->phase == Phase::ready) return server.reply(connection, *exchange) ? MHD_YES : MHD_NO;
            exchange->phase = Phase::body;
            return MHD_YES;
        case Phase::body:
            // A nonzero size is a chunk of the body; zero means the body is complete.
            if(*upload_data_size != 0)
            {
                exchange->body_bytes += *upload_data_size;
                // Past the route's limit (a chunked body, or more than was
                // declared): no reply can go out while the request is still
                // arriving, so the connection is closed.
                if(exchange->body_bytes > exchange->route->body_max) return MHD_NO;
                // A failed parse marks the form malformed. The remaining chunks are still taken
                // and counted, so the 400 can be sent once the body has been read.
                if(exchange->post && !exchange->malformed &&
                   MHD_post_process(exchange->post, upload_data, *upload_data_size) != MHD_YES)
                    exchange->malformed = true;
                *upload_data_size = 0;
                return MHD_YES;
            }
            if(exchange->post)
            {
                // Destroying the processor can report a form that ended incomplete, for example a
                // multipart body without its closing boundary.
                if(MHD_destroy_post_processor(exchange->post) != MHD_YES) exchange->malformed = true;
                exchange->post = nullptr;
            }
            if(exchange->malformed)
            {
                server.refuse(*exchange, 400, "The form is malformed.");
                return server.reply(connection, *exchange) ? MHD_YES : MHD_NO;
            }
            // dispatch() either sets ready with a 503 during shutdown, or suspends the connection
            // with a job queued; in that case nothing is sent yet.
            server.dispatch(connection, *exchange);
            if(exchange->phase == Phase::ready) return server.reply(connection, *exchange) ? MHD_YES : MHD_NO;
            return MHD_YES;
        // The connection is suspended while a worker holds the job, so this only keeps the request
        // alive.
        case Phase::working: return MHD_YES;
        case Phase::ready: return server.reply(connection, *exchange) ? MHD_YES : MHD_NO;
        }
        return MHD_NO;
    }

    // A large value arrives in pieces with growing offsets. Offset 0 opens a new field and each
    // later piece is appended to the last field. If fields is empty, a field is opened even at a
    // nonzero offset.
    static MHD_Result on_field(void* context, MHD_ValueKind, const char* key, const char*, const char*, const char*,
                               const char* data, uint64_t offset, size_t size)
    {
        auto& fields = static_cast<ktHttpServer::Exchange*>(context)->request.fields;
        if(offset == 0 || fields.empty()) fields.emplace_back(key ? key : "", std::string());
        if(size != 0) fields.back().second.append(data, size);
        return MHD_YES;
    }
};

ktHttpServer::ktHttpServer(ktHttpOptions options) : m_options(std::move(options)) {}

ktHttpServer::~ktHttpServer() { stop(); }

// Routes are tried in the order they were added, and the first one whose method and match both fit
// handles the request.
void ktHttpServer::route(std::initializer_list<const char*> methods, ktHttpMatch match, size_t body_max,
                         ktHttpHandler handler, ktHttpAdmit admit)
{
    Route route;
    for(const char* method : methods) route.methods.emplace_back(method);
    route.match = std::move(match);
    route.body_max = body_max;
    route.handler = std::move(handler);
    route.admit = std::move(admit);
    m_routes.push_back(std::move(route));
}

void ktHttpServer::set_logger(std::function<void(const ktServerRequest&, const ktServerResponse&)> logger)
{
    m_logger = std::move(logger);
}

int64_t ktHttpServer::now_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Discards any response built so far and sets only a status and, when text is given, a plain-text
// body. It then marks the exchange ready and logs it, so every refusal is logged exactly once.
void ktHttpServer::refuse(Exchange& exchange, int status, const std::string& text)
{
    exchange.response = ktServerResponse();
    exchange.response.status = status;
    if(!text.empty()) exchange.response.set_content(text, "text/plain; charset=utf-8");
    exchange.phase = Exchange::Phase::ready;
    if(m_logger) m_logger(exchange.request, exchange.response);
}

bool ktHttpServer::begin(MHD_Connection* connection, const char* url, const char* method, Exchange& exchange)
{
    const ktServerLimits& limits = m_options.limits;
    ktServerRequest& request = exchange.request;
    request.method = method ? method : "";
    // HEAD is routed as GET, so every GET route answers it too. request.method then reads "GET" in
    // handlers and in the log.
    if(request.method == "HEAD") request.method = "GET";
    request.path = url ? url : "";
    request.tls = tls();
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.remote_addr = address_text(peer ? peer->client_addr : nullptr);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &request.headers);

    // The head's bounds. Heads beyond the library's buffer never get here:
    // it answers 414 or 431 by itself.
    const size_t line = request.method.size() + exchange.raw_uri.size() + 10;
    if(line > limits.line_max)
    {
        refuse(exchange, 414, "The request line is too long.");
        return true;
    }
    size_t head = line;
    for(const auto& [key, value] : request.headers)
    {
        const size_t header_line = key.size() + value.size() + 4;
        head += header_line;
        if(header_line > limits.line_max)
        {
            refuse(exchange, 431, "A header line is too long.");
            return true;
        }
    }
    // Checks both the count of header lines and the summed size of the head against their separate
    // limits.
    if(request.headers.size() > limits.header_lines_max || head > limits.head_max)
    {
        refuse(exchange, 431, "The request head is too large.");
        return true;
    }

    // Bodies are taken as sent: nothing is inflated.
    if(request.has_header("Content-Encoding") &&
       !same_name(trimmed(request.get_header_value("Content-Encoding")), "identity"))
    {
        refuse(exchange, 415, "Compressed requests are not accepted.");
        return true;
    }
    // A missing Transfer-Encoding is accepted. A present one must be exactly chunked, ignoring
    // case and surrounding blanks.
    if(request.has_header("Transfer-Encoding") &&
       !same_name(trimmed(request.get_header_value("Transfer-Encoding")), "chunked"))
    {
        refuse(exchange, 501, "Only chunked transfer coding is accepted.");
        return true;
    }

    std::vector<std::string> captures;
    for(const Route& candidate : m_routes)
    {
        bool method_fits = false;
        for(const std::string& allowed : candidate.methods) method_fits |= allowed == request.method;
        captures.clear();
        if(method_fits && candidate.match(request.path, captures))
        {
            exchange.route = &candidate;
            break;
        }
    }
    if(!exchange.route)
    {
        refuse(exchange, 404, "");
        return true;
    }
    // matches[0] is always the whole path, and the route's captures follow from matches[1].
    request.matches.push_back(request.path);
    for(std::string& capture : captures) request.matches.push_back(std::move(capture));

    if(request.has_header("Content-Length"))
    {
        const std::string declared(trimmed(request.get_header_value("Content-Length")));
        uint64_t length = 0;
        // At most 19 digits, so the value cannot overflow uint64_t: 19 nines is below 2^64. An
        // empty or non-numeric Content-Length is refused with 413 like an oversized one.
        bool digits = !declared.empty() && declared.size() <= 19;
        for(char c : declared)
        {
            digits &= c >= '0' && c <= '9';
            if(digits) length = length * 10 + uint64_t(c - '0');
        }
        if(!digits || length > exchange.route->body_max)
        {
            refuse(exchange, 413, "The request is too large.");
            return true;
        }
    }

    parse_query(exchange.raw_uri, exchange.query);
    // A route that turns the request away writes its own response through admit. The exchange goes
    // straight to ready and is logged here, since refuse() is not used.
    if(exchange.route->admit && !exchange.route->admit(request, exchange.response))
    {
        exchange.phase = Exchange::Phase::ready;
        if(m_logger) m_logger(exchange.request, exchange.response);
        return true;
    }
    // Multipart and URL-encoded bodies are read as they stream in; any other
    // body is counted and dropped.
    if(request.method == "POST")
        exchange.post = MHD_create_post_processor(connection, 16 * 1024, &ktHttpGlue::on_field, &exchange);
    return true;
}

void ktHttpServer::dispatch(MHD_Connection* connection, Exchange& exchange)
{
    // Query pairs go after the body fields, so ktServerRequest::field prefers the body's value.
    for(auto& field : exchange.query) exchange.request.fields.push_back(std::move(field));
    exchange.query.clear();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    // From here on the watchdog ignores this connection, so a slow handler or reply is never cut.
    if(info && info->socket_context) static_cast<Connection*>(info->socket_context)->receiving = false;
    {
        std::lock_guard lock(m_jobs_mutex);
        // m_stopping is checked and m_in_hand is raised under one lock. Once stop() has set the
        // flag, no new job can be counted that it would not wait for.
        if(m_stopping)
        {
            refuse(exchange, 503, "The server is shutting down.");
            return;
        }
        ++m_in_hand;
    }
    exchange.phase = Exchange::Phase::working;
    // Suspended before the job is queued, so a worker's resume always comes after the suspend.
    MHD_suspend_connection(connection);
    Exchange* job = &exchange;
    {
        std::lock_guard lock(m_jobs_mutex);
        m_jobs.push_back([this, connection, job] {
            try
            {
                // An exception from a handler becomes a 500 with the body "9_Internal error.",
                // replacing whatever the handler had set.
                job->route->handler(job->request, job->response);
            }
            catch(...)
            {
                job->response = ktServerResponse();
                job->response.status = 500;
                job->response.set_content("9_Internal error.", "text/plain");
            }
            if(m_logger) m_logger(job->request, job->response);
            job->phase = Exchange::Phase::ready;
            // The connection is resumed before m_in_hand is lowered, so stop() sees zero only
            // after every suspended connection has been resumed.
            MHD_resume_connection(connection);
            std::lock_guard lock(m_jobs_mutex);
            --m_in_hand;
            m_jobs_done.notify_all();
        });
    }
    m_jobs_wake.notify_one();
}

// The body is copied into the library's response. A Content-Type is added when the handler set
// none, and HSTS is added only over TLS. Our handle is released once the response has been queued.
bool ktHttpServer::reply(MHD_Connection* connection, Exchange& exchange)
{
    ktServerResponse& response = exchange.response;
    MHD_Response* reply =
        MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
    if(!reply) return false;
    bool typed = false;
    for(const auto& [name, value] : response.headers)
    {
        typed |= same_name(name, "Content-Type");
        MHD_add_response_header(reply, name.c_str(), value.c_str());
    }
    if(!typed) MHD_add_response_header(reply, "Content-Type", "text/plain; charset=utf-8");
    MHD_add_response_header(reply, "X-Content-Type-Options", "nosniff");
    if(tls()) MHD_add_response_header(reply, "Strict-Transport-Security", "max-age=31536000");
    const MHD_Result queued = MHD_queue_response(connection, unsigned(response.status), reply);
    MHD_destroy_response(reply);
    return queued == MHD_YES;
}

void ktHttpServer::work()
{
    std::unique_lock lock(m_jobs_mutex);
    while(true)
    {
        m_jobs_wake.wait(lock, [&] { return m_workers_quit || !m_jobs.empty(); });
        // A worker returns only when quit is set and the queue is empty, so jobs already queued
        // still run during stop().
        if(m_jobs.empty()) return;
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

// Wakes every 250 ms or when stopped, so a request can outlive its deadline by up to a quarter
// second. With request_seconds of 30 the deadline is 30000 ms, counted from when the current
// request began.
void ktHttpServer::watch()
{
    const int64_t deadline = int64_t(m_options.limits.request_seconds) * 1000;
    std::unique_lock wait_lock(m_watch_mutex);
    while(!m_watch_quit)
    {
        m_watch_wake.wait_for(wait_lock, std::chrono::milliseconds(250));
        const int64_t now = now_ms();
        std::lock_guard lock(m_connections_mutex);
        for(Connection* connection : m_connections)
        {
            if(connection->cut || !connection->receiving || connection->fd < 0) continue;
            if(now - connection->started.load() <= deadline) continue;
            // The library sees the end of the stream and closes it.
            shutdown(connection->fd, SHUT_RDWR);
            connection->cut = true;
        }
    }
}

bool ktHttpServer::start(std::string& error)
{
    const ktServerLimits& limits = m_options.limits;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port_text = std::to_string(m_options.port);
    // AI_PASSIVE and the numeric port let an address or host name be resolved for listening. Every
    // returned address is tried in turn, and the first one that binds and listens is kept.
    if(getaddrinfo(m_options.address.c_str(), port_text.c_str(), &hints, &found) != 0 || !found)
    {
        error = "cannot listen on " + m_options.address + " port " + port_text;
        return false;
    }
    for(addrinfo* at = found; at && m_listen_fd < 0; at = at->ai_next)
    {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if(fd < 0) continue;
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if(bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, 256) == 0)
            m_listen_fd = fd;
        else
            close(fd);
    }
    freeaddrinfo(found);
    if(m_listen_fd < 0)
    {
        error = "cannot listen on " + m_options.address + " port " + port_text;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&bound), &length);
    // Reads back the port actually bound, so a configured port 0 reports the free port the system
    // chose.
    m_port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    m_stopping = false;
    m_workers_quit = false;
    m_watch_quit = false;
    // Workers and the watchdog start before the daemon. If the daemon fails, stop() below joins
    // them.
    for(int i = 0; i < std::max(1, limits.workers); ++i) m_workers.emplace_back([this] { work(); });
    m_watchdog = std::thread([this] { watch(); });

    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, intptr_t(m_listen_fd), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(limits.connections_max), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, intptr_t(limits.per_address_connections), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(limits.connection_memory), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(limits.idle_seconds), nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&ktHttpGlue::on_uri), this},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&ktHttpGlue::on_completed), this},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&ktHttpGlue::on_connection), this},
    };
    // A thread pool is requested only for more than one I/O thread. Otherwise the single internal
    // polling thread serves every connection.
    if(limits.io_threads > 1) options.push_back({MHD_OPTION_THREAD_POOL_SIZE, intptr_t(limits.io_threads), nullptr});
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if(tls())
    {
        flags |= MHD_USE_TLS;
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(m_options.tls_cert_pem.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m_options.tls_key_pem.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &ktHttpGlue::on_request, this, MHD_OPTION_ARRAY,
                                options.data(), MHD_OPTION_END);
    if(!m_daemon)
    {
        // The listening socket is closed here because the daemon never took it. With m_daemon
        // null, stop() only ends and joins the threads.
        close(m_listen_fd);
        m_listen_fd = -1;
        stop();
        error = tls() ? "cannot load the TLS certificate or key" : "cannot start the HTTP server";
        return false;
    }
    return true;
}

// The order matters. New jobs are refused with 503, the library stops accepting and the listening
// socket closes, and every job in hand finishes and resumes its connection. Only then does the
// library stop, followed by the workers and the watchdog. A second call finds no daemon, no
// workers and no joinable watchdog.
void ktHttpServer::stop()
{
    if(m_daemon)
    {
        {
            std::lock_guard lock(m_jobs_mutex);
            m_stopping = true;
        }
        const MHD_socket listening = MHD_quiesce_daemon(m_daemon);
        if(listening != MHD_INVALID_SOCKET) close(listening);
        {
            // Every suspended connection is resumed before the library stops.
            std::unique_lock lock(m_jobs_mutex);
            m_jobs_done.wait(lock, [&] { return m_in_hand == 0; });
        }
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
        m_listen_fd = -1;
    }
    {
        std::lock_guard lock(m_jobs_mutex);
        m_workers_quit = true;
    }
    m_jobs_wake.notify_all();
    for(std::thread& worker : m_workers) worker.join();
    m_workers.clear();
    {
        std::lock_guard lock(m_watch_mutex);
        m_watch_quit = true;
    }
    m_watch_wake.notify_all();
    if(m_watchdog.joinable()) m_watchdog.join();
}
