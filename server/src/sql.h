#pragma once
// A small SQL layer with one face over SQLite and PostgreSQL. Statements are
// written once with numbered parameters ($1, $2, ...) and always bound, never
// pasted into the text. Results come back as text (numbers in decimal) or raw
// bytes (blobs), NULL as an empty optional.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ktSqlValue {
    enum class Kind {
        null,
        integer,
        text,
        blob
    };
    Kind kind = Kind::null;
    int64_t integer = 0;
    std::string bytes;

    ktSqlValue() = default;
    ktSqlValue(int64_t v) : kind(Kind::integer), integer(v) {}
    ktSqlValue(int v) : kind(Kind::integer), integer(v) {}
    ktSqlValue(uint32_t v) : kind(Kind::integer), integer(v) {}
    ktSqlValue(std::string_view v) : kind(Kind::text), bytes(v) {}
    ktSqlValue(const std::string& v) : kind(Kind::text), bytes(v) {}
    ktSqlValue(const char* v) : kind(Kind::text), bytes(v) {}
    static ktSqlValue blob(std::string_view v)
    {
        ktSqlValue value;
        value.kind = Kind::blob;
        value.bytes = v;
        return value;
    }
};

using ktSqlRow = std::vector<std::optional<std::string>>;

enum class ktSqlStatus {
    ok,
    constraint,
    error
};

struct ktSqlResult {
    ktSqlStatus status = ktSqlStatus::ok;
    std::vector<ktSqlRow> rows;
    std::string error;

    bool ok() const { return status == ktSqlStatus::ok; }
    // The first column of the first row as a number (0 when missing).
    int64_t scalar() const;
};

enum class ktSqlDialect {
    sqlite,
    postgres
};

class ktSqlConnection {
public:
    virtual ~ktSqlConnection() = default;
    virtual ktSqlDialect dialect() const = 0;
    virtual ktSqlResult run(std::string_view sql, const std::vector<ktSqlValue>& params) = 0;
    ktSqlResult run(std::string_view sql) { return run(sql, {}); }
    // Starts a transaction that takes the write lock at once where the
    // database has one (SQLite), so two writers never deadlock on upgrade.
    virtual bool begin() = 0;
    bool commit() { return run("COMMIT", {}).ok(); }
    void rollback() { run("ROLLBACK", {}); }
};

// "postgresql://...", "postgres://..." or a "key=value" connection string
// opens PostgreSQL; anything else is the path of an SQLite file.
bool is_postgres_target(std::string_view database);

std::unique_ptr<ktSqlConnection> open_sqlite(const std::string& path, std::string& error);
std::unique_ptr<ktSqlConnection> open_postgres(const std::string& conninfo, std::string& error);
std::unique_ptr<ktSqlConnection> open_database(const std::string& database, std::string& error);

// Text parameters must not hold zero bytes (PostgreSQL cannot take them);
// both databases refuse them alike. False with an error result otherwise.
inline bool texts_are_clean(const std::vector<ktSqlValue>& params, ktSqlResult& result)
{
    for(const ktSqlValue& value : params)
    {
        if(value.kind == ktSqlValue::Kind::text && value.bytes.find('\0') != std::string::npos)
        {
            result.status = ktSqlStatus::error;
            result.error = "text parameter holds a zero byte";
            return false;
        }
    }
    return true;
}
