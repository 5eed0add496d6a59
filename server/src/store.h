#pragma once
// The server's storage: accounts, sessions, login keys, shared levels, score
// boards with their replays and crash reports, over SQLite or PostgreSQL
// (sql.h). The schema is created and migrated when the store opens.
//
// Boards: each player has at most one entry per level and board kind, the
// best run by that kind's order; runs that are nobody's best are dropped
// together with their replays. Ranks follow the order with earlier runs first
// on ties, so every rank is distinct.
//
// Secrets are never stored in the clear: passwords arrive here as libsodium
// hashes, sessions, login keys and upload tokens as SHA-256 hex digests.

#include "sql.h"

#include "online/backend_messages.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct ktUserRecord {
    int64_t id = 0;
    std::string name;
    std::string password_hash;
};

struct ktLevelRecord {
    int64_t id = 0;
    int64_t owner = 0; // 0 while the upload waits to be claimed
    std::string owner_name;
    std::string title;
    uint32_t type = 0;
    std::string hash; // content hash, 16 hex digits
    std::string data;
    int64_t created = 0;

    // The name players see and download under: title + "-" + id.
    std::string file_name() const { return title + "-" + std::to_string(id); }
};

struct ktScoreSubmission {
    std::string level;
    int64_t user_id = 0;
    uint32_t character = 0;
    uint32_t score1 = 0;
    uint32_t score2 = 0;
    uint32_t time = 0;
    std::string replay; // the replay bytes as the engine wrote them
    int64_t created = 0;
};

struct ktReplayRecord {
    std::string user_name;
    std::string level;
    std::string replay;
};

struct ktCrashReport {
    std::string product;
    std::string version;
    std::string stacks;
    std::string minidump;
    std::string log;
    int64_t created = 0;
};

struct ktPendingUse {
    int64_t count = 0;
    int64_t bytes = 0;
};

enum class ktBoardKind {
    score = 0, // the SS list: best combined score, then fastest
    speed = 1, // fastest, then best combined score
};

enum class ktCreateUser {
    ok,
    taken,
    error
};

class ktServerStore {
public:
    // Opens (creating and migrating) the database; pool_size connections are
    // used at most at once (SQLite always uses one: it has one writer).
    static std::unique_ptr<ktServerStore> open(const std::string& database, std::string& error, int pool_size = 8);
    ~ktServerStore();

    ktSqlDialect dialect() const { return m_dialect; }
    static constexpr int kSchemaVersion = 2;
    int schema_version();

    // --- accounts
    ktCreateUser create_user(const std::string& name, const std::string& email, const std::string& password_hash,
                             int64_t now, int64_t* id = nullptr);
    // By name, ignoring ASCII case.
    std::optional<ktUserRecord> find_user(const std::string& name);
    bool add_session(const std::string& token_hash, int64_t user_id, int64_t expires);
    std::optional<ktUserRecord> session_user(const std::string& token_hash, int64_t now);
    // A login key made from a session; only the session's `keep` newest keys
    // (by `issued`) stay valid, 0 keeps all.
    bool add_login_key(const std::string& key_hash, int64_t user_id, int64_t expires,
                       const std::string& session_hash = {}, int64_t issued = 0, int keep = 0);
    // Ends a session and every login key made from it.
    bool end_session(const std::string& token_hash);
    std::optional<ktUserRecord> login_key_user(const std::string& key_hash, int64_t now);
    // Drops expired sessions and login keys, unclaimed uploads older than
    // `pending_before` and crash reports older than `crashes_before`.
    bool purge(int64_t now, int64_t pending_before, int64_t crashes_before = 0);

    // --- levels
    // owner 0 keeps the level pending until claim_level() with its token.
    std::optional<int64_t> add_level(int64_t owner, const std::string& title, uint32_t type, const std::string& hash,
                                     const std::string& data, const std::string& token_hash, int64_t now,
                                     const std::string& source = {});
    // The newest upload under a token, pending or not (without its data).
    std::optional<ktLevelRecord> token_level(const std::string& token_hash);
    // Uploads from one address that still wait for their uploader.
    ktPendingUse pending_uploads(const std::string& source);
    // Gives the newest pending upload under the token to a player (or finds
    // the player's own, already published); the level's id, or nothing.
    std::optional<int64_t> claim_level(const std::string& token_hash, int64_t user_id);
    // Published levels only unless `pending` is set.
    std::optional<ktLevelRecord> level(int64_t id, bool with_data = true, bool pending = false);
    std::vector<ktLevelRecord> list_levels(int64_t offset, int64_t limit);
    // Levels whose content hash a submission can be checked against: the
    // server's own (shipped) levels by file name, then published uploads by
    // their "title-id" name.
    bool set_known_level(const std::string& name, const std::string& hash);
    std::optional<std::string> level_hash(const std::string& name);

    // --- scores
    std::optional<int64_t> submit_score(const ktScoreSubmission& score);
    // The four lists of a board read: the top `top` of each kind and up to
    // `around` entries on either side of `user_id`'s entry.
    std::optional<ktScoreList> score_list(const std::string& level, int64_t user_id, int64_t top, int64_t around);
    std::optional<ktReplayRecord> replay(int64_t score_id);
    int64_t score_count();

    // --- crash reports
    // Stores a report; with total_max > 0, the oldest reports are dropped
    // until all of them take at most that many bytes.
    std::optional<int64_t> add_crash(const ktCrashReport& report, int64_t total_max = 0);
    std::optional<ktCrashReport> crash(int64_t id);

private:
    class Lease;
    ktServerStore() = default;
    std::unique_ptr<ktSqlConnection> acquire();
    void release(std::unique_ptr<ktSqlConnection> connection);
    bool migrate(ktSqlConnection& db, std::string& error);
    // Runs `work` on a pooled connection; `transaction` wraps it in one and
    // commits when it returns true.
    bool with_connection(const std::function<bool(ktSqlConnection&)>& work, bool transaction = false);
    bool read_entries(ktSqlConnection& db, const std::string& level, ktBoardKind kind, int64_t offset, int64_t limit,
                      std::vector<ktScoreEntry>& out);

    std::string m_database;
    ktSqlDialect m_dialect = ktSqlDialect::sqlite;
    int m_pool_size = 1;
    int m_open = 0;
    std::vector<std::unique_ptr<ktSqlConnection>> m_idle;
    std::mutex m_mutex;
    std::condition_variable m_available;
};
