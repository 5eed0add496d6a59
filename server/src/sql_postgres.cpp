/*
 * Runs the SQL layer's statements on PostgreSQL through libpq. Each connection prepares a
 * statement once per distinct SQL text, remembers its server-side name in a map, and later calls
 * only execute that name with bound parameters. Results are read in text form, with bytea columns
 * unescaped into raw bytes and SQLSTATE class 23 reported as a constraint status. A dropped
 * connection is reset on the next call.
 */
#include "sql.h"

#include <libpq-fe.h>

#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// Type code of bytea columns; their text-form values arrive escaped and must be unescaped to give
// back the raw bytes callers stored.
constexpr Oid kByteaOid = 17;

class PostgresConnection final : public ktSqlConnection {
public:
    explicit PostgresConnection(PGconn* connection) : m_connection(connection) {}
    ~PostgresConnection() override { PQfinish(m_connection); }

    ktSqlDialect dialect() const override { return ktSqlDialect::postgres; }

    bool begin() override { return run("BEGIN", {}).ok(); }

    ktSqlResult run(std::string_view sql, const std::vector<ktSqlValue>& params) override
    {
        ktSqlResult result;
        if(PQstatus(m_connection) != CONNECTION_OK)
        {
            // A dropped connection (server restart) is retried once here.
            PQreset(m_connection);
            // Prepared statements belong to the server session, so after a reset the cached names
            // no longer exist and each SQL text must be prepared again.
            m_prepared.clear();
            if(PQstatus(m_connection) != CONNECTION_OK)
            {
                result.status = ktSqlStatus::error;
                result.error = PQerrorMessage(m_connection);
                return result;
            }
        }
        if(!texts_are_clean(params, result)) return result;
        const std::string* name = prepare(sql, result);
        if(!name) return result;

        // texts keeps the decimal form of integers alive until the call below reads it; a null
        // entry in values sends SQL NULL; format 0 is text with its length ignored, format 1 is
        // binary with an explicit length, which blobs need because they may hold zero bytes.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<int> lengths(params.size(), 0);
        std::vector<int> formats(params.size(), 0);
        for(size_t i = 0; i < params.size(); ++i)
        {
            const ktSqlValue& value = params[i];
            switch(value.kind)
            {
            case ktSqlValue::Kind::null: break;
            case ktSqlValue::Kind::integer:
                texts[i] = std::to_string(value.integer);
                values[i] = texts[i].c_str();
                break;
            case ktSqlValue::Kind::text:
                // Text parameters end at their first zero byte in this
                // protocol: callers reject such texts before they get here.
                values[i] = value.bytes.c_str();
                break;
            case ktSqlValue::Kind::blob:
                values[i] = value.bytes.data();
                lengths[i] = int(value.bytes.size());
                formats[i] = 1;
                break;
            }
        }
        // The final 0 asks for every result column in text format, so integers come back as
        // decimal strings.
        PGresult* pg = PQexecPrepared(m_connection, name->c_str(), int(params.size()), values.data(), lengths.data(),
                                      formats.data(), 0);
        const ExecStatusType status = PQresultStatus(pg);
        if(status == PGRES_TUPLES_OK)
        {
            const int rows = PQntuples(pg);
            const int columns = PQnfields(pg);
            result.rows.reserve(size_t(rows));
            for(int r = 0; r < rows; ++r)
            {
                // Columns start as empty optionals, so a NULL is simply left as it is.
                ktSqlRow row(columns);
                for(int c = 0; c < columns; ++c)
                {
                    if(PQgetisnull(pg, r, c)) continue;
                    const char* text = PQgetvalue(pg, r, c);
                    if(PQftype(pg, c) == kByteaOid)
                    {
                        size_t size = 0;
                        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
                        row[c] = std::string(reinterpret_cast<const char*>(bytes), size);
                        PQfreemem(bytes);
                    }
                    else
                    {
                        row[c] = std::string(text, size_t(PQgetlength(pg, r, c)));
                    }
                }
                result.rows.push_back(std::move(row));
            }
        }
        else if(status != PGRES_COMMAND_OK)
        {
            const char* state = PQresultErrorField(pg, PG_DIAG_SQLSTATE);
            // SQLSTATE class 23 covers integrity violations such as a duplicate unique key, which
            // callers tell apart from other errors.
            result.status = state && std::strncmp(state, "23", 2) == 0 ? ktSqlStatus::constraint : ktSqlStatus::error;
            result.error = PQresultErrorMessage(pg);
        }
        PQclear(pg);
        return result;
    }

private:
    const std::string* prepare(std::string_view sql, ktSqlResult& result)
    {
        const std::string key(sql);
        auto found = m_prepared.find(key);
        if(found != m_prepared.end()) return &found->second;
        // Names run s1, s2, ... by cache size; a failed prepare adds nothing, so its number is
        // reused by the next prepare.
        std::string name = "s" + std::to_string(m_prepared.size() + 1);
        PGresult* pg = PQprepare(m_connection, name.c_str(), key.c_str(), 0, nullptr);
        const bool ok = PQresultStatus(pg) == PGRES_COMMAND_OK;
        if(!ok)
        {
            result.status = ktSqlStatus::error;
            result.error = PQresultErrorMessage(pg);
        }
        PQclear(pg);
        if(!ok) return nullptr;
        return &m_prepared.emplace(key, std::move(name)).first->second;
    }

    PGconn* m_connection;
    std::unordered_map<std::string, std::string> m_prepared;
};

// Notice processor that discards every server notice.
void ignore_notice(void*, const char*) {}

} // namespace

std::unique_ptr<ktSqlConnection> open_postgres(const std::string& conninfo, std::string& error)
{
    // libpq returns a connection object even on failure; it must still be finished after its
    // message is copied.
    PGconn* connection = PQconnectdb(conninfo.c_str());
    if(PQstatus(connection) != CONNECTION_OK)
    {
        error = PQerrorMessage(connection);
        PQfinish(connection);
        return nullptr;
    }
    // "relation already exists, skipping" and friends are not worth a line.
    PQsetNoticeProcessor(connection, ignore_notice, nullptr);
    return std::make_unique<PostgresConnection>(connection);
}
