#include "backend_server.h"

#include "core/log.h"
#include "levels/level_file.h"

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>

ktBackendServer::ktBackendServer(const ktServerConfig& config, ktServerStore& store) : m_config(config), m_store(store)
{}

ktBackendServer::~ktBackendServer() { stop(); }

bool ktBackendServer::bind(std::string& error)
{
    if(sodium_init() < 0)
    {
        error = "libsodium cannot start";
        return false;
    }
    char dummy[crypto_pwhash_STRBYTES];
    const char filler[] = "not a password of anyone";
    if(crypto_pwhash_str(dummy, filler, sizeof filler - 1, m_config.pwhash_ops, m_config.pwhash_memory) != 0)
    {
        error = "not enough memory for password hashing";
        return false;
    }
    m_context.reset(new ktServerContext{m_config, m_store, dummy});

    if(!m_config.tls_cert.empty() || !m_config.tls_key.empty())
    {
        auto server = std::make_unique<httplib::SSLServer>(m_config.tls_cert.c_str(), m_config.tls_key.c_str());
        if(!server->is_valid())
        {
            error = "cannot load the TLS certificate or key";
            return false;
        }
        m_server = std::move(server);
        m_tls = true;
    }
    else
    {
        m_server = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *m_server;
    const int threads = std::max(1, m_config.threads);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    server.set_payload_max_length(m_config.request_max);
    server.set_tcp_nodelay(true);
    server.set_read_timeout(15, 0);
    server.set_write_timeout(15, 0);
    server.set_logger(
        [this](const httplib::Request& request, const httplib::Response& response) { log_request(request, response); });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content("9_Internal error.", "text/plain");
    });
    add_account_routes(server, *m_context);
    add_score_routes(server, *m_context);
    add_level_routes(server, *m_context);
    add_crash_routes(server, *m_context);

    if(m_config.port == 0)
    {
        m_port = server.bind_to_any_port(m_config.address);
    }
    else
    {
        m_port = server.bind_to_port(m_config.address, m_config.port) ? m_config.port : -1;
    }
    if(m_port <= 0)
    {
        error = "cannot listen on " + m_config.address + " port " + std::to_string(m_config.port);
        return false;
    }
    return true;
}

bool ktBackendServer::run() { return m_server && m_server->listen_after_bind(); }

void ktBackendServer::stop()
{
    if(m_server) m_server->stop();
}

// Method, path (never the query, which may carry an upload token), status and
// peer; never a form field.
void ktBackendServer::log_request(const httplib::Request& request, const httplib::Response& response)
{
    if(m_config.quiet) return;
    kt_log << request.method << " " << request.path << " " << int32_t(response.status) << " " << request.remote_addr
           << "\n";
}

int register_known_levels(ktServerStore& store, const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    int count = 0;
    for(const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    {
        if(!entry.is_regular_file(error) || entry.file_size(error) > kLevelFileMax) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if(bytes.size() < 6 || bytes.compare(0, 6, "MW_LVL") != 0) continue;
        const uint64_t hash = level_content_hash(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if(store.set_known_level(entry.path().filename().string(), level_hash_hex(hash))) ++count;
    }
    return count;
}
