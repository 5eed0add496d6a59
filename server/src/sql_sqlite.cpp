/*
 * Runs the SQL layer's statements on SQLite, and also holds the dialect-neutral helpers that read
 * a scalar and pick which database to open. Each connection keeps one prepared statement per
 * distinct SQL text for its lifetime; a call binds parameters by their $n names, steps through
 * every row, then resets the statement for the next call. Every column is read as bytes, so
 * numbers come back as decimal text. The connection is opened without SQLite's own mutex, so one
 * thread at a time may use it.
 */
#include "sql.h"

#include <sqlite3.h>

#include <charconv>
#include <string>
#include <unordered_map>

namespace {

class SqliteConnection final : public ktSqlConnection {
public:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}
    ~SqliteConnection() override
    {
        for(auto& [sql, statement] : m_statements) sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    ktSqlDialect dialect() const override { return ktSqlDialect::sqlite; }

    bool begin() override { return run("BEGIN IMMEDIATE", {}).ok(); }

    ktSqlResult run(std::string_view sql, const std::vector<ktSqlValue>& params) override
    {
        ktSqlResult result;
        if(!texts_are_clean(params, result)) return result;
        sqlite3_stmt* statement = prepare(sql, result);
        if(!statement) return result;
        for(size_t i = 0; i < params.size(); ++i)
        {
            // Binding by name lets a statement skip or repeat numbers; a parameter the text never
            // names gets index 0 and is ignored.
            const std::string name = "$" + std::to_string(i + 1);
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if(index == 0) continue;
            const ktSqlValue& value = params[i];
            switch(value.kind)
            {
            case ktSqlValue::Kind::null: sqlite3_bind_null(statement, index); break;
            case ktSqlValue::Kind::integer: sqlite3_bind_int64(statement, index, value.integer); break;
            case ktSqlValue::Kind::text:
                sqlite3_bind_text64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT,
                                    SQLITE_UTF8);
                break;
            case ktSqlValue::Kind::blob:
                sqlite3_bind_blob64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
                break;
            }
        }
        while(true)
        {
            const int step = sqlite3_step(statement);
            if(step == SQLITE_ROW)
            {
                const int columns = sqlite3_column_count(statement);
                ktSqlRow row(columns);
                for(int c = 0; c < columns; ++c)
                {
                    if(sqlite3_column_type(statement, c) == SQLITE_NULL) continue;
                    // Asking for a blob turns integers and reals into their text form; a
                    // zero-length value may give a null pointer, read as an empty string.
                    const void* bytes = sqlite3_column_blob(statement, c);
                    const int size = sqlite3_column_bytes(statement, c);
                    row[c] = bytes ? std::string(static_cast<const char*>(bytes), size_t(size)) : std::string();
                }
                result.rows.push_back(std::move(row));
                continue;
            }
            if(step != SQLITE_DONE)
            {
                // Masking the low byte maps extended codes, such as a unique-key failure, onto
                // SQLITE_CONSTRAINT.
                result.status = (step & 0xff) == SQLITE_CONSTRAINT ? ktSqlStatus::constraint : ktSqlStatus::error;
                result.error = sqlite3_errmsg(m_db);
            }
            break;
        }
        // Resetting lets the cached statement run again, and clearing the bindings returns every
        // parameter to NULL so values from this call never carry into the next.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return result;
    }

private:
    sqlite3_stmt* prepare(std::string_view sql, ktSqlResult& result)
    {
        auto found = m_statements.find(std::string(sql));
        if(found != m_statements.end()) return found->second;
        sqlite3_stmt* statement = nullptr;
        // The persistent flag tells SQLite the statement will be kept and reused many times.
        if(sqlite3_prepare_v3(m_db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
           SQLITE_OK)
        {
            result.status = ktSqlStatus::error;
            result.error = sqlite3_errmsg(m_db);
            return nullptr;
        }
        m_statements.emplace(std::string(sql), statement);
        return statement;
    }

    sqlite3* m_db;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

} // namespace

std::unique_ptr<ktSqlConnection> open_sqlite(const std::string& path, std::string& error)
{
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if(sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
    {
        // SQLite may hand back a handle even when opening fails, which holds the message and must
        // still be closed; no handle at all means it could not allocate one.
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    // Several processes may share the file: wait for their locks instead of
    // failing, and let readers run beside one writer.
    sqlite3_busy_timeout(db, 10000);
    auto connection = std::make_unique<SqliteConnection>(db);
    // WAL lets readers run beside one writer, NORMAL syncs less often in that mode, and foreign
    // keys stay off in SQLite unless each connection turns them on. On failure the unique_ptr
    // closes the database.
    for(const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"})
    {
        ktSqlResult result = connection->run(pragma, {});
        if(!result.ok())
        {
            error = result.error;
            return nullptr;
        }
    }
    return connection;
}

int64_t ktSqlResult::scalar() const
{
    // Parsing stops at the first non-digit and leaves 0 when nothing parses: "42" gives 42, "3.5"
    // gives 3, "abc" gives 0.
    if(rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
    int64_t value = 0;
    const std::string& text = *rows[0][0];
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool is_postgres_target(std::string_view database)
{
    // Any '=' counts as a key=value string, so an SQLite path containing '=' is sent to
    // PostgreSQL.
    return database.starts_with("postgresql://") || database.starts_with("postgres://") ||
           database.find('=') != std::string_view::npos;
}

std::unique_ptr<ktSqlConnection> open_database(const std::string& database, std::string& error)
{
    if(is_postgres_target(database)) return open_postgres(database, error);
    return open_sqlite(database, error);
}
