/*
 * Supplies throwaway databases and a live server for the HTTP tests. fresh_database returns either
 * a new SQLite file path inside one temporary folder per program, or a new database in a
 * PostgreSQL cluster that PostgresCluster::instance starts on first use and stops and deletes at
 * program exit. When a kind cannot be had, it returns an empty target and puts the reason in
 * `why`. TestServer opens a store on such a target, binds a ktBackendServer, runs it on its own
 * thread and polls until a request gets an answer. Its destructor stops the server before joining
 * that thread. sample_level and sample_replay build upload bytes, and the replay names the level
 * it was recorded on.
 */
#include "server_fixture.h"

#include "levels/level_file.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <zlib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <glob.h>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Creates a uniquely named folder under the system temp directory, such as "<tmp>/mw_pg_" followed
// by six random characters.
std::string make_temp_folder(const char* name)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
    // mkdtemp overwrites the XXXXXX inside `pattern` in place, so on success the buffer already
    // holds the created path; on failure an empty string is returned.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Asks the kernel for an unused loopback TCP port by binding to port 0 and reading back the port
// it assigned, then releases it. Returns 0 when bind or getsockname fails.
int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // The socket is closed before the port is handed to PostgreSQL, so the port is free again by
    // the time the server binds it.
    close(fd);
    return port;
}

// One cluster per test program, listening only on a Unix socket in its own
// temporary folder, removed when the program ends.
class PostgresCluster {
public:
    // Function-local static: built on the first call, after which every later call shares it, and
    // destroyed at program exit, which runs the cleanup in the destructor.
    static PostgresCluster& instance()
    {
        static PostgresCluster cluster;
        return cluster;
    }

    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }

    // Creates the databases t1, t2 and so on in the cluster and returns a libpq connection string
    // for the new one, or "" when connecting or CREATE DATABASE fails.
    std::string new_database()
    {
        // The lock serialises the counter and the admin connection, so concurrent callers get
        // distinct names.
        std::lock_guard lock(m_mutex);
        const std::string name = "t" + std::to_string(++m_databases);
        // CREATE DATABASE needs a connection to an existing database, so the maintenance database
        // "postgres" is used.
        PGconn* admin = PQconnectdb(conninfo("postgres").c_str());
        bool ok = PQstatus(admin) == CONNECTION_OK;
        if(ok)
        {
            PGresult* result = PQexec(admin, ("CREATE DATABASE " + name).c_str());
            ok = PQresultStatus(result) == PGRES_COMMAND_OK;
            PQclear(result);
        }
        // PQfinish is called on every path, including a failed connection, because PQconnectdb
        // still returns an object that must be freed.
        PQfinish(admin);
        return ok ? conninfo(name) : std::string();
    }

    ~PostgresCluster()
    {
        // Stops the server only if it was started. Immediate mode skips a clean shutdown, since
        // the data is thrown away right after.
        if(m_started) run(m_bin + "/pg_ctl -D " + m_folder + "/data -m immediate -w stop >/dev/null 2>&1");
        if(!m_folder.empty())
        {
            std::error_code ignored;
            // Errors are ignored: a leftover temp folder must not fail the test program at exit.
            fs::remove_all(m_folder, ignored);
        }
    }

private:
    PostgresCluster()
    {
        glob_t found{};
        // glob sorts its matches, so with several installed versions the last path in sorted order
        // is taken, for example ".../16/bin/initdb" over ".../14/bin/initdb".
        if(glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) != 0 || found.gl_pathc == 0)
        {
            m_why = "PostgreSQL server not installed";
            globfree(&found);
            return;
        }
        // m_bin becomes the bin folder holding initdb and pg_ctl.
        m_bin = fs::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
        globfree(&found);
        m_folder = make_temp_folder("mw_pg");
        // With listen_addresses empty there is no TCP listener; the port only names the Unix
        // socket file inside m_folder.
        m_port = free_port();
        // The server refuses to run as root: use its own account then.
        if(geteuid() == 0)
        {
            const passwd* postgres = getpwnam("postgres");
            if(!postgres)
            {
                m_why = "running as root without a postgres account";
                return;
            }
            // The data folder is created inside m_folder by initdb, which runs as postgres from
            // here on, so that account must own the parent.
            if(chown(m_folder.c_str(), postgres->pw_uid, postgres->pw_gid) != 0)
            {
                m_why = "cannot hand the cluster folder to postgres";
                return;
            }
            // Prefix put in front of every command by run(), so initdb, pg_ctl start and the stop
            // in the destructor all run as postgres.
            m_as = "runuser -u postgres -- ";
        }
        // Creates a cluster whose superuser is mw with trust authentication, so the connection
        // strings need no password. --no-sync skips flushing to disk.
        if(run(m_bin + "/initdb -D " + m_folder + "/data -U mw -A trust -E UTF8 --no-sync >" + m_folder +
               "/initdb.log 2>&1") != 0)
        {
            m_why = "initdb failed";
            return;
        }
        // -k puts the socket in the private folder. fsync and synchronous_commit are off for
        // speed, since the data does not need to survive a crash.
        const std::string options = "-p " + std::to_string(m_port) + " -k " + m_folder +
                                    " -c listen_addresses='' -c fsync=off -c synchronous_commit=off";
        // -w makes pg_ctl wait until the server accepts connections, so new_database can connect
        // as soon as m_ready is set.
        if(run(m_bin + "/pg_ctl -D " + m_folder + "/data -o \"" + options + "\" -l " + m_folder +
               "/server.log -w start >/dev/null 2>&1") != 0)
        {
            m_why = "pg_ctl start failed";
            return;
        }
        // Set only after a successful start. Any earlier return leaves m_ready false with m_why
        // saying which step failed.
        m_started = true;
        m_ready = true;
    }

    // std::system returns the shell's status, and any nonzero value is treated as failure by the
    // callers.
    int run(const std::string& command) const { return std::system((m_as + command).c_str()); }

    std::string conninfo(const std::string& database) const
    {
        // libpq treats a host value beginning with a slash as a socket directory, so this connects
        // through the Unix socket in m_folder at m_port.
        return "host=" + m_folder + " port=" + std::to_string(m_port) + " user=mw dbname=" + database;
    }

    std::mutex m_mutex;
    std::string m_bin;
    std::string m_folder;
    std::string m_as;
    std::string m_why;
    int m_port = 0;
    // Count of databases created so far; the source of the next database name.
    int m_databases = 0;
    bool m_started = false;
    bool m_ready = false;
};

// SQLite files of this program live in one folder, removed at exit.
struct SqliteFolder {
    // The folder is created during static initialisation of the object, on the first SQLite
    // request.
    std::string path = make_temp_folder("mw_sqlite");
    // Atomic so tests asking for files from several threads still get distinct numbers:
    // db1.sqlite3, db2.sqlite3 and so on.
    std::atomic<int> count{0};
    ~SqliteFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// A server that refuses a body on its head closes the connection while the
// client may still be sending: the test clients take that as an error reply.
[[maybe_unused]] const bool g_sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

} // namespace

std::string fresh_database(const std::string& kind, std::string& why)
{
    if(kind == "sqlite")
    {
        static SqliteFolder folder;
        // Only a path is produced; nothing here creates the file.
        return folder.path + "/db" + std::to_string(++folder.count) + ".sqlite3";
    }
    // Any kind other than "sqlite" is served by the PostgreSQL cluster.
    PostgresCluster& cluster = PostgresCluster::instance();
    if(!cluster.ready())
    {
        why = cluster.why();
        return {};
    }
    // An empty result here means the cluster runs but CREATE DATABASE or the connection failed.
    std::string database = cluster.new_database();
    if(database.empty()) why = "cannot create a database";
    return database;
}

// Settings for a fast, quiet test server.
ktServerConfig TestServer::test_config()
{
    ktServerConfig config;
    config.port = 0;
    config.quiet = true;
    config.threads = 8;
    // The libsodium minimum password-hashing cost keeps register and login fast in tests.
    config.pwhash_ops = crypto_pwhash_OPSLIMIT_MIN;
    config.pwhash_memory = crypto_pwhash_MEMLIMIT_MIN;
    // The size limits are chosen relative to the tests' hostile inputs: a 300 KiB level exceeds
    // 256 KiB, a 70 KiB replay exceeds 64 KiB, and a 200 KiB minidump exceeds 128 KiB.
    config.level_max = 256 * 1024;
    config.replay_max = 64 * 1024;
    config.minidump_max = 128 * 1024;
    // Tests from one address make more accounts and uploads than a player;
    // the tests of these limits turn them on.
    config.registrations_per_hour = 0;
    config.uploads_per_hour = 0;
    config.crash_reports_per_hour = 0;
    return config;
}

TestServer::TestServer(const std::string& database, ktServerConfig config)
{
    std::string error;
    // ADD_FAILURE records a non-fatal failure. Each early return leaves m_ok false, which the test
    // then asserts on.
    m_store = ktServerStore::open(database, error, 4);
    if(!m_store)
    {
        ADD_FAILURE() << "store: " << error;
        return;
    }
    // The server keeps a reference to *m_store, so m_store must outlive m_server; it is declared
    // first and so destroyed last.
    m_server = std::make_unique<ktBackendServer>(config, *m_store);
    // Binding before the thread starts means port() is valid for the probe loop below.
    if(!m_server->bind(error))
    {
        ADD_FAILURE() << "bind: " << error;
        return;
    }
    // The thread reads m_server through `this`; the destructor must stop the server and join the
    // thread before the members go away.
    m_thread = std::thread([this] { m_server->run(); });
    // Ready once a request gets through.
    for(int i = 0; i < 200; ++i)
    {
        // A new client on each try, polled up to 200 times at 10 ms intervals, which is about two
        // seconds. Any HTTP answer counts as ready.
        httplib::Client probe("127.0.0.1", port());
        if(probe.Get("/gi/levels.php"))
        {
            m_ok = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TestServer::~TestServer()
{
    // stop() makes run() return on the server thread, so the join below cannot block forever.
    if(m_server) m_server->stop();
    if(m_thread.joinable()) m_thread.join();
}

httplib::Client TestServer::client() const
{
    httplib::Client client("127.0.0.1", port());
    // The 30 s read timeout covers slow requests such as password hashing under concurrent load.
    client.set_read_timeout(30, 0);
    client.set_tcp_nodelay(true);
    return client;
}

httplib::Result post_form(httplib::Client& client, const std::string& path, const Form& form)
{
    httplib::MultipartFormDataItems items;
    // Each pair becomes a plain multipart field with no file name and no content type.
    for(const auto& [name, value] : form) items.push_back({name, value, "", ""});
    return client.Post(path.c_str(), items);
}

std::string sample_level(uint32_t seed)
{
    ktLevelMetadata metadata;
    // Different seeds give different bytes and so a different content hash: seed 1 writes 12, seed
    // 7 writes 18.
    metadata.next_entity_uid = 11 + seed;
    const std::vector<uint8_t> bytes = write_level_file(false, 0, metadata, {});
    return std::string(bytes.begin(), bytes.end());
}

std::string sample_replay(const std::string& level, uint32_t frames, int players)
{
    // Appends a value in little-endian order: 0x0102 becomes the bytes 02 01 00 00.
    auto u32 = [](std::string& out, uint32_t value) {
        for(int i = 0; i < 4; ++i) out += char((value >> (8 * i)) & 0xff);
    };
    // Format 0: seven channels per player, each only the end mark (a run
    // length of 255 in place of the first run: the value stays 0).
    std::string channels;
    // Each channel is five bytes, a 32-bit 1 followed by 255, so one player gives 7 × 5 = 35
    // bytes.
    for(int i = 0; i < players * 7; ++i)
    {
        u32(channels, 1);
        channels += char(255);
    }
    std::string data;
    // The channel block is prefixed by its length. For one player the uncompressed data is 4 + 35
    // + 16 + 40 = 95 bytes.
    u32(data, uint32_t(channels.size()));
    data += channels;
    u32(data, 1); // one track with two frames
    u32(data, 77);
    u32(data, 1);
    u32(data, 2);
    // Ten 32-bit values 0, 8, 16 … 72 complete the track.
    for(int i = 0; i < 10; ++i) u32(data, uint32_t(i * 8));

    // compressBound is zlib's worst-case output size for this input. The buffer starts that big
    // and is shrunk to the real size after compress2.
    uLongf packed_size = compressBound(uLong(data.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(data.data()),
              uLong(data.size()), 9);
    packed.resize(packed_size);

    std::string out = "MW_RPL1";
    // Player count as 16 bits, low byte first.
    out += char(players & 0xff);
    out += char(players >> 8);
    // The uncompressed data size goes in the header, ahead of the compressed stream.
    u32(out, uint32_t(data.size()));
    u32(out, frames);
    // One byte per player, holding the indices 0, 1, ….
    for(int i = 0; i < players; ++i) out += char(i);
    // The level name length is stored as a single byte, with the name right after it and then the
    // zlib stream.
    out += char(level.size());
    out += level;
    out += packed;
    return out;
}
