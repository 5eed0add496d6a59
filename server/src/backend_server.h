#pragma once
// The reference server: the game's backend, the level-sharing service and the
// crash-report receiver in one HTTP(S) server over one store.

#include "http_server.h"
#include "server_config.h"
#include "server_context.h"
#include "store.h"

#include <memory>
#include <string>

class ktBackendServer {
public:
    ktBackendServer(const ktServerConfig& config, ktServerStore& store);
    ~ktBackendServer();

    // Listens on the address and port (port 0: any free one) and starts
    // serving. False, with the reason, when the TLS files cannot be loaded or
    // the port cannot be had.
    bool bind(std::string& error);
    int port() const { return m_port; }
    bool tls() const { return m_tls; }
    // Blocks until stop(), then finishes the requests in hand and closes.
    bool run();
    // Safe from a signal handler.
    void stop();

private:
    void log_request(const ktServerRequest& request, const ktServerResponse& response);

    ktServerConfig m_config;
    ktServerStore& m_store;
    std::unique_ptr<ktServerContext> m_context;
    std::unique_ptr<ktHttpServer> m_server;
    int m_wake[2] = {-1, -1}; // stop() writes, run() waits
    int m_port = 0;
    bool m_tls = false;
};

// Loads the game's own levels from a folder into the store (by file name), so
// that runs on them can be verified. Returns how many were taken.
int register_known_levels(ktServerStore& store, const std::string& folder);
