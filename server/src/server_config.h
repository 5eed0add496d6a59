#pragma once
// Everything the server can be told on its command line.

#include "http_server.h"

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
    std::string levels_folder;    // the game's own levels, accepted for scores
    int threads = 8;              // request workers
    int database_connections = 8; // PostgreSQL; SQLite uses one

    // Limits on what one request may carry: each route's body is bounded by
    // what it takes plus a little for its other fields.
    size_t level_max = 8u << 20;
    size_t replay_max = 4u << 20;
    size_t crash_report_max = 2u << 20; // a whole crash report
    size_t minidump_max = 2u << 20;
    size_t crash_log_max = 1u << 20;
    // Heads, deadlines and connections (the worker count comes from
    // `threads`).
    ktServerLimits http;

    // Password hashing cost (libsodium's interactive limits by default).
    unsigned long long pwhash_ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    size_t pwhash_memory = crypto_pwhash_MEMLIMIT_INTERACTIVE;

    // Abuse limits, each per server process (see the README).
    int login_failures_per_account = 10; // then every attempt is refused for
    int login_failures_per_address = 50; // the lock-out time
    int64_t login_window_seconds = 15 * 60;
    int64_t login_lockout_seconds = 15 * 60;
    int registrations_per_hour = 10; // per address; 0: no limit
    int uploads_per_hour = 30;
    int crash_reports_per_hour = 10;
    int64_t rate_window_seconds = 3600;
    int hashing_at_once = 2;              // Argon2 runs at a time; the rest wait
    int pending_uploads_per_address = 10; // uploads waiting for their uploader
    size_t pending_bytes_per_address = 32u << 20;
    int64_t crash_total_max = int64_t(1) << 30; // oldest reports dropped beyond it
    int64_t crash_retention_seconds = 30 * 24 * 3600;
    int login_keys_per_session = 4; // the newest stay valid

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
