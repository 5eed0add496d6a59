/*
 * Ties the store, the config and the HTTP server together. bind() starts libsodium, computes one
 * password hash at the configured cost, builds the shared request context, loads the TLS files
 * when either is configured, registers the four route groups and starts listening. run() then
 * blocks on a self-pipe until stop() writes a byte into it, and stops the HTTP server after that.
 * register_known_levels fills the store from a folder of level files and does not depend on the
 * server.
 */
#include "backend_server.h"

#include "core/log.h"
#include "levels/level_file.h"

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <unistd.h>

namespace {

// A PEM file, read whole (they are small).
bool read_pem(const std::string& path, std::string& out)
{
    std::ifstream file(path, std::ios::binary);
    if(!file) return false;
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Rejects an empty file and any file of 1 MiB or more, so a wrong path to a large file fails
    // bind instead of being handed to TLS.
    return !out.empty() && out.size() < (1u << 20);
}

} // namespace

ktBackendServer::ktBackendServer(const ktServerConfig& config, ktServerStore& store) : m_config(config), m_store(store)
{
    // When the pipe cannot be made, both ends stay -1. run() then returns false at once instead of
    // waiting on a descriptor that will never become readable.
    if(pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
}

ktBackendServer::~ktBackendServer()
{
    // m_server is null when bind() failed before creating it. Stopping it first means no worker
    // still uses m_context or the store when members are destroyed.
    if(m_server) m_server->stop();
    for(int fd : m_wake)
        if(fd >= 0) close(fd);
}

bool ktBackendServer::bind(std::string& error)
{
    if(sodium_init() < 0)
    {
        error = "libsodium cannot start";
        return false;
    }
    // The hash string made here from a fixed filler is handed to the context. If the configured
    // ops or memory cannot be met, bind fails now, before any route exists.
    char dummy[crypto_pwhash_STRBYTES];
    const char filler[] = "not a password of anyone";
    if(crypto_pwhash_str(dummy, filler, sizeof filler - 1, m_config.pwhash_ops, m_config.pwhash_memory) != 0)
    {
        error = "not enough memory for password hashing";
        return false;
    }
    m_context.reset(new ktServerContext{m_config, m_store, dummy});

    ktHttpOptions options;
    options.address = m_config.address;
    options.port = m_config.port;
    options.limits = m_config.http;
    // At least one worker, even when threads is configured as 0 or a negative number.
    options.limits.workers = std::max(1, m_config.threads);
    // Setting either path turns TLS on, and both files must then load. Setting only a certificate
    // fails instead of quietly serving plain HTTP.
    if(!m_config.tls_cert.empty() || !m_config.tls_key.empty())
    {
        if(!read_pem(m_config.tls_cert, options.tls_cert_pem) || !read_pem(m_config.tls_key, options.tls_key_pem))
        {
            error = "cannot load the TLS certificate or key";
            return false;
        }
        m_tls = true;
    }
    m_server = std::make_unique<ktHttpServer>(options);
    ktHttpServer& server = *m_server;
    server.set_logger(
        [this](const ktServerRequest& request, const ktServerResponse& response) { log_request(request, response); });
    add_account_routes(server, *m_context);
    add_score_routes(server, *m_context);
    add_level_routes(server, *m_context);
    add_crash_routes(server, *m_context);
    if(!server.start(error)) return false;
    m_port = server.port();
    return true;
}

bool ktBackendServer::run()
{
    if(!m_server || m_wake[0] < 0) return false;
    pollfd wait{m_wake[0], POLLIN, 0};
    // Restarts the wait only when a signal interrupted it. Readability (stop() was called) or any
    // other poll error both go on to stop the server.
    while(poll(&wait, 1, -1) < 0 && errno == EINTR)
    {}
    m_server->stop();
    return true;
}

void ktBackendServer::stop()
{
    const char byte = 1;
    // A single write() is the only work done here, which is why stop() can run inside a signal
    // handler. The result is discarded because the pipe only has to become readable; if it is
    // already full, run() is woken anyway.
    if(m_wake[1] >= 0) (void)!write(m_wake[1], &byte, 1);
}

// Method, path (never the query, which may carry an upload token), status and
// peer; never a form field. Control bytes are escaped so that no request can
// forge a line.
void ktBackendServer::log_request(const ktServerRequest& request, const ktServerResponse& response)
{
    if(m_config.quiet) return;
    kt_log << log_safe(request.method) << " " << log_safe(request.path) << " " << int32_t(response.status) << " "
           << request.remote_addr << "\n";
}

int register_known_levels(ktServerStore& store, const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    int count = 0;
    for(const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    {
        // The error_code overloads never throw. A size that cannot be read comes back as the
        // largest uintmax_t value, which exceeds kLevelFileMax, so that entry is skipped like an
        // oversized file.
        if(!entry.is_regular_file(error) || entry.file_size(error) > kLevelFileMax) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Only files that begin with the six bytes MW_LVL are hashed and registered. Shorter files
        // are skipped before the compare.
        if(bytes.size() < 6 || bytes.compare(0, 6, "MW_LVL") != 0) continue;
        const uint64_t hash = level_content_hash(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // Only entries that the store accepts are counted, so a store error lowers the returned
        // number without stopping the scan.
        if(store.set_known_level(entry.path().filename().string(), level_hash_hex(hash))) ++count;
    }
    return count;
}
