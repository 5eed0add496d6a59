#pragma once
// Everything the server can be told on its command line.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct ktServerConfig {
    std::string address = "127.0.0.1";
    int port = 8047;         // 0: any free port
    std::string data_folder; // holds the SQLite file unless `database` names one
    std::string database;    // SQLite path or PostgreSQL connection string
    std::string tls_cert;    // both set: serve HTTPS
    std::string tls_key;
    std::string levels_folder; // the game's own levels, accepted for scores
    int threads = 8;
    int database_connections = 8; // PostgreSQL; SQLite uses one

    // Limits on what one request may carry.
    size_t request_max = 24u << 20;
    size_t level_max = 8u << 20;
    size_t replay_max = 4u << 20;
    size_t minidump_max = 16u << 20;
    size_t crash_log_max = 4u << 20;

    // Password hashing cost (libsodium's interactive limits by default).
    unsigned long long pwhash_ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    size_t pwhash_memory = crypto_pwhash_MEMLIMIT_INTERACTIVE;

    int64_t session_seconds = 30 * 24 * 3600;
    int64_t login_key_seconds = 7 * 24 * 3600;
    int64_t pending_upload_seconds = 24 * 3600;

    // Score list lengths: the top of each board, and the entries on either
    // side of the player's own.
    int board_top = 20;
    int board_top_max = 100;
    int board_around = 5;

    bool quiet = false; // no request log lines
};
