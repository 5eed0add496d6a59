// mopwright-server: the game's backend, level-sharing service and crash-report
// receiver. Listens on loopback by default; see --help.

#include "backend_server.h"

#include "core/log.h"
#include "platform/user_folder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

// Printed on --help and after each argument error.
const char kUsage[] =
    "usage: mopwright-server [options]\n"
    "  --address ADDR     listen address (default 127.0.0.1)\n"
    "  --port N           listen port (default 8047, 0 for any free port)\n"
    "  --data DIR         data folder (default: Mopwright/server/ in the XDG data folder)\n"
    "  --database DB      SQLite file, or a PostgreSQL connection string\n"
    "                     (\"postgresql://...\" or \"host=... dbname=...\"); default DIR/server.sqlite3\n"
    "  --cert FILE        TLS certificate (PEM); with --key, serve HTTPS\n"
    "  --key FILE         TLS private key (PEM)\n"
    "  --levels DIR       the game's own levels, so runs on them can be verified\n"
    "  --threads N        request workers (default 8)\n"
    "  --quiet            no request log lines\n"
    "HTTP limits:\n"
    "  --io-threads N               event loops reading requests (default 2)\n"
    "  --request-seconds N          a whole request must arrive within this (default 30)\n"
    "  --idle-seconds N             a connection silent this long is closed (default 15)\n"
    "  --connections-per-address N  open connections per client address (default 32, 0: no cap)\n"
    "  --connections N              open connections in all (default 1024)\n"
    "Abuse limits (per server process; 0 turns a per-hour limit off):\n"
    "  --login-failures N           failed logins of one account before its lock-out (default 10)\n"
    "  --login-failures-per-address N  the same for one client address (default 50)\n"
    "  --login-window-seconds N     failures count within this, the lock-out lasts as long (default 900)\n"
    "  --registrations-per-hour N   per address (default 10)\n"
    "  --uploads-per-hour N         per address (default 30)\n"
    "  --crash-reports-per-hour N   per address (default 10)\n"
    "  --hashing-at-once N          password hashes computed at once (default 2)\n"
    "  --pending-uploads N          unpublished uploads kept per address (default 10)\n"
    "  --pending-mib N              their bytes per address (default 32)\n"
    "  --crash-total-mib N          all crash reports together; the oldest go first (default 1024)\n"
    "  --crash-retention-days N     crash reports are kept this long (default 30)\n"
    "  --login-keys-per-session N   backend login keys valid per session, the newest (default 4)\n";

// The signal handler reads this atomically. main sets it only once the server is bound, and clears
// it before the server is destroyed.
std::atomic<ktBackendServer*> g_server{nullptr};
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int)
{
    // g_stop is set first, so a signal before g_server is published still ends start-up at the
    // check after bind.
    g_stop = 1;
    if(ktBackendServer* server = g_server.load()) server->stop();
}

// The numeric limits; false for an unknown option.
bool numeric_option(const std::string& option, long long value, ktServerConfig& config)
{
    ktServerLimits& http = config.http;
    // Mebibytes are computed once for the size options. Capping the value at 2^30 before the shift
    // by 20 keeps the product within long long; for example, 32 becomes 33554432.
    const long long mib = std::min(value, 1ll << 30) << 20;
    // Options clamped up to 1 cannot be switched off. Those given only an upper bound accept 0,
    // which turns that per-hour limit or the per-address cap off.
    if(option == "--io-threads")
        http.io_threads = int(std::clamp(value, 1ll, 64ll));
    else if(option == "--request-seconds")
        http.request_seconds = unsigned(std::clamp(value, 1ll, 3600ll));
    else if(option == "--idle-seconds")
        http.idle_seconds = unsigned(std::clamp(value, 1ll, 3600ll));
    else if(option == "--connections-per-address")
        http.per_address_connections = unsigned(std::min(value, 100000ll));
    else if(option == "--connections")
        http.connections_max = unsigned(std::clamp(value, 1ll, 100000ll));
    else if(option == "--login-failures")
        config.login_failures_per_account = int(std::min(value, 1000000ll));
    else if(option == "--login-failures-per-address")
        config.login_failures_per_address = int(std::min(value, 1000000ll));
    else if(option == "--login-window-seconds")
        config.login_window_seconds = config.login_lockout_seconds = std::clamp(value, 1ll, 86400ll);
    else if(option == "--registrations-per-hour")
        config.registrations_per_hour = int(std::min(value, 1000000ll));
    else if(option == "--uploads-per-hour")
        config.uploads_per_hour = int(std::min(value, 1000000ll));
    else if(option == "--crash-reports-per-hour")
        config.crash_reports_per_hour = int(std::min(value, 1000000ll));
    else if(option == "--hashing-at-once")
        config.hashing_at_once = int(std::clamp(value, 1ll, 64ll));
    else if(option == "--pending-uploads")
        config.pending_uploads_per_address = int(std::min(value, 1000000ll));
    else if(option == "--pending-mib")
        config.pending_bytes_per_address = size_t(std::min(mib, 1ll << 40));
    else if(option == "--crash-total-mib")
        config.crash_total_max = std::min(mib, 1ll << 50);
    else if(option == "--crash-retention-days")
        config.crash_retention_seconds = std::min(value, 100000ll) * 86400;
    else if(option == "--login-keys-per-session")
        config.login_keys_per_session = int(std::clamp(value, 1ll, 1000ll));
    else
        return false;
    // The option was known; parse_arguments takes an unknown one as an error.
    return true;
}

// Only --help, -h and --quiet stand alone; every other option takes the next argument as its
// value, and a missing value is an error. Numeric limits get negative or non-numeric input as 0
// through the max with atoll.
bool parse_arguments(int argc, char** argv, ktServerConfig& config)
{
    for(int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if(option == "--help" || option == "-h")
        {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if(option == "--quiet")
        {
            config.quiet = true;
            continue;
        }
        if(i + 1 >= argc)
        {
            std::fprintf(stderr, "mopwright-server: %s needs a value\n%s", option.c_str(), kUsage);
            return false;
        }
        const std::string value = argv[++i];
        if(option == "--address")
            config.address = value;
        else if(option == "--port")
            config.port = std::atoi(value.c_str());
        else if(option == "--data")
            config.data_folder = value;
        else if(option == "--database")
            config.database = value;
        else if(option == "--cert")
            config.tls_cert = value;
        else if(option == "--key")
            config.tls_key = value;
        else if(option == "--levels")
            config.levels_folder = value;
        else if(option == "--threads")
            config.threads = std::max(1, std::atoi(value.c_str()));
        else if(!numeric_option(option, std::max(0ll, std::atoll(value.c_str())), config))
        {
            std::fprintf(stderr, "mopwright-server: unknown option %s\n%s", option.c_str(), kUsage);
            return false;
        }
    }
    // The port is range-checked once after all arguments; for example, 70000 or -1 fails here.
    if(config.port < 0 || config.port > 65535)
    {
        std::fprintf(stderr, "mopwright-server: bad port\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Installed first: a stop asked for during start-up (hashing the dummy
    // password takes a moment) ends the server before it serves.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Ignoring SIGPIPE makes a write to a client that has gone fail with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    ktServerConfig config;
    // Exit code 2 is for bad arguments; failures after parsing return 1.
    if(!parse_arguments(argc, argv, config)) return 2;
    if(config.data_folder.empty()) config.data_folder = user_data_folder() + "server";
    std::error_code error;
    std::filesystem::create_directories(config.data_folder, error);
    // Errors from creating the folder or narrowing it to owner-only access are not checked here. A
    // folder that cannot be made shows up when the log or database fails to open.
    std::filesystem::permissions(config.data_folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    log_open((config.data_folder + "/server.log").c_str());
    // The default database lives in the data folder, so --data alone moves everything.
    if(config.database.empty()) config.database = config.data_folder + "/server.sqlite3";

    std::string problem;
    auto store = ktServerStore::open(config.database, problem, config.database_connections);
    if(!store)
    {
        // The connection string may hold a password: name only the kind.
        kt_log << "cannot open the " << (is_postgres_target(config.database) ? "PostgreSQL database" : config.database)
               << ": " << problem << "\n";
        return 1;
    }
    if(!config.levels_folder.empty())
        kt_log << "known levels: " << int32_t(register_known_levels(*store, config.levels_folder)) << "\n";

    ktBackendServer server(config, *store);
    // Binding fails when the address is taken or the TLS files do not load, and that reason is
    // logged.
    if(!server.bind(problem))
    {
        kt_log << "mopwright-server: " << problem << "\n";
        return 1;
    }
    g_server = &server;
    // A stop asked for during start-up, before g_server was set, ends here without serving.
    if(g_stop) return 0;

    // Expired sessions, keys, unclaimed uploads and old crash reports go once
    // an hour.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    // The janitor purges once at start and then hourly. The cutoffs are now for sessions and keys,
    // now minus the pending-upload age, and now minus the crash retention; for example, 30 days is
    // 2592000 seconds. The predicate wait wakes it early on shutdown.
    std::thread janitor([&] {
        std::unique_lock lock(mutex);
        while(!stopping)
        {
            const int64_t now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            store->purge(now, now - config.pending_upload_seconds, now - config.crash_retention_seconds);
            wake.wait_for(lock, std::chrono::hours(1), [&] { return stopping; });
        }
    });

    kt_log << "mopwright-server: " << (server.tls() ? "https" : "http") << "://" << config.address << ":"
           << int32_t(server.port()) << "/, data in " << config.data_folder << "\n";
    // run is skipped when a stop already arrived. Otherwise its result becomes the exit status.
    const bool ok = g_stop || server.run();
    {
        std::lock_guard lock(mutex);
        // stopping is set under the mutex, so the janitor cannot test it and then wait through the
        // notification.
        stopping = true;
    }
    wake.notify_all();
    janitor.join();
    // Cleared before server goes out of scope, so a late signal finds no server to stop.
    g_server = nullptr;
    return ok ? 0 : 1;
}
