#pragma once
// Test support for the server: throwaway databases (an SQLite file, or a
// database in a private PostgreSQL cluster started once per test program when
// the PostgreSQL server is installed), a running server on 127.0.0.1 and
// builders of valid levels and replays.

#include "backend_server.h"
#include "store.h"

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

// A new empty database of the given kind ("sqlite" or "postgres"); the
// target string for ktServerStore::open, or "" when the kind is unavailable
// (PostgreSQL not installed) with the reason in `why`.
std::string fresh_database(const std::string& kind, std::string& why);

// Skips the current test when the database kind cannot be had.
#define MW_FRESH_DATABASE(kind, out)                                                                                   \
    std::string out;                                                                                                   \
    {                                                                                                                  \
        std::string why_;                                                                                              \
        out = fresh_database(kind, why_);                                                                              \
        if(out.empty()) GTEST_SKIP() << why_;                                                                          \
    }

// A server on 127.0.0.1 and a free port, serving one store in a thread.
class TestServer {
public:
    explicit TestServer(const std::string& database, ktServerConfig config = test_config());
    ~TestServer();
    static ktServerConfig test_config();

    bool ok() const { return m_ok; }
    int port() const { return m_server ? m_server->port() : 0; }
    ktServerStore& store() { return *m_store; }
    httplib::Client client() const;

private:
    bool m_ok = false;
    std::unique_ptr<ktServerStore> m_store;
    std::unique_ptr<ktBackendServer> m_server;
    std::thread m_thread;
};

// Multipart form fields, as the engine sends them.
using Form = std::vector<std::pair<std::string, std::string>>;
httplib::Result post_form(httplib::Client& client, const std::string& path, const Form& form);

// A level file with no regions, readable by the engine's level reader; the
// seed varies its bytes (and so its content hash).
std::string sample_level(uint32_t seed = 0);
// Replay bytes as the engine writes them for a run on `level`.
std::string sample_replay(const std::string& level, uint32_t frames = 600, int players = 1);
