// mopwright-server: the game's backend, level-sharing service and crash-report
// receiver. Listens on loopback by default; see --help.

#include "backend_server.h"

#include "core/log.h"
#include "platform/user_folder.h"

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
    "  --threads N        request threads (default 8)\n"
    "  --quiet            no request log lines\n";

std::atomic<ktBackendServer*> g_server{nullptr};
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
    if(ktBackendServer* server = g_server.load()) server->stop();
}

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
        else
        {
            std::fprintf(stderr, "mopwright-server: unknown option %s\n%s", option.c_str(), kUsage);
            return false;
        }
    }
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
    std::signal(SIGPIPE, SIG_IGN);
    ktServerConfig config;
    if(!parse_arguments(argc, argv, config)) return 2;
    if(config.data_folder.empty()) config.data_folder = user_data_folder() + "server";
    std::error_code error;
    std::filesystem::create_directories(config.data_folder, error);
    std::filesystem::permissions(config.data_folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
    log_open((config.data_folder + "/server.log").c_str());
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
    if(!server.bind(problem))
    {
        kt_log << "mopwright-server: " << problem << "\n";
        return 1;
    }
    g_server = &server;
    if(g_stop) return 0;

    // Expired sessions, keys and unclaimed uploads go once an hour.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread janitor([&] {
        std::unique_lock lock(mutex);
        while(!stopping)
        {
            const int64_t now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            store->purge(now, now - config.pending_upload_seconds);
            wake.wait_for(lock, std::chrono::hours(1), [&] { return stopping; });
        }
    });

    kt_log << "mopwright-server: " << (server.tls() ? "https" : "http") << "://" << config.address << ":"
           << int32_t(server.port()) << "/, data in " << config.data_folder << "\n";
    const bool ok = g_stop || server.run();
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    janitor.join();
    g_server = nullptr;
    return ok ? 0 : 1;
}
