// Score submissions and board reads through the real server on 127.0.0.1,
// with 100,000 stored scores (10 levels of 10,000 players), on SQLite and on
// PostgreSQL (a throwaway cluster, when the server is installed). Each run is
// a fixed number of requests; latency percentiles are reported as counters
// (microseconds).

#include "server_fixture.h"

#include "levels/level_file.h"
#include "online/score_digest.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

namespace {

// Ten levels of ten thousand players give the 100,000 stored scores; each score also gets two
// board rows, so 200,000 board rows in all.
constexpr int kLevels = 10;
constexpr int kPlayers = 10000;
// Only these many players get login keys and can submit; the rest exist only as stored scores.
constexpr int kSubmitters = 64;

// One Setup per database kind, built once and shared by every case of that kind; a null server
// with `why` set means the build failed and each case skips with that text.
struct Setup {
    std::unique_ptr<TestServer> server;
    std::vector<std::string> levels;                          // level names
    std::string level_key;                                    // all levels share one file
    std::vector<std::pair<uint32_t, std::string>> submitters; // user id, login key
    std::string why;
};

// Runs `sql_head` followed by `rows` value tuples of `width` numbered
// parameters each, in statements of up to kBatch rows: the fixture is
// loaded in a few hundred statements rather than hundreds of thousands.
constexpr int kBatch = 250;

// `params` must hold whole tuples: rows is params.size() / width, so a partial tuple at the end is
// dropped from the statement. The vector is cleared whether or not the statement succeeds, so the
// caller's next batch starts empty.
bool insert_rows(ktSqlConnection& db, const std::string& sql_head, const std::string& tuple_tail, int width,
                 std::vector<ktSqlValue>& params, std::string& why)
{
    const int rows = int(params.size()) / width;
    std::string sql = sql_head;
    for(int r = 0; r < rows; ++r)
    {
        sql += r ? ", (" : " VALUES (";
        // Placeholders are numbered across the whole statement: with width 4, tuple_tail ", 0" and
        // two rows this builds " VALUES ($1, $2, $3, $4, 0), ($5, $6, $7, $8, 0)".
        for(int c = 0; c < width; ++c) sql += (c ? ", $" : "$") + std::to_string(r * width + c + 1);
        sql += tuple_tail + ")";
    }
    // Runs inside the transaction load_scores opened, so nothing is committed until every batch
    // and board insert has succeeded.
    const ktSqlResult result = db.run(sql, params);
    params.clear();
    if(!result.ok()) why = result.error;
    return result.ok();
}

// Any failure returns at once with setup.why set and never reaches commit; setup_for then sees a
// non-empty why and starts no server.
void load_scores(const std::string& database, Setup& setup)
{
    std::string error;
    auto db = open_database(database, error);
    if(!db)
    {
        setup.why = error;
        return;
    }
    db->begin();
    std::vector<ktSqlValue> params;
    const std::string users = "INSERT INTO users (name, name_key, email, password_hash, created)";
    for(int p = 1; p <= kPlayers; ++p)
    {
        const std::string name = "player" + std::to_string(p);
        params.insert(params.end(), {name, name, "p@example.org", "x"});
        // Flushes every kBatch players and at the last one; 10,000 is a multiple of 250, so the
        // second test only matters if the constants change.
        if((p % kBatch == 0 || p == kPlayers) && !insert_rows(*db, users, ", 0", 4, params, setup.why)) return;
    }
    // A fixed seed makes the stored scores the same on every run and on both databases, so their
    // timings compare like for like.
    std::mt19937 random(1);
    const std::string replay = sample_replay("bench");
    const std::string scores =
        "INSERT INTO scores (level_name, user_id, character_id, score1, score2, run_time, replay, created)";
    // Per level the scores go in first, then both boards are derived from them: kind 0 keys on the
    // negated total score then run_time, kind 1 on run_time then the negated total, so a higher
    // total gives a smaller key1 on kind 0.
    for(const std::string& level : setup.levels)
    {
        for(int p = 1; p <= kPlayers; ++p)
        {
            // Scores fall in 0..5 and run times in 20000..119999, the same ranges BM_Submit sends.
            const int score1 = int(random() % 6), score2 = int(random() % 6);
            const int time = 20000 + int(random() % 100000);
            params.insert(params.end(), {level, p, 0, score1, score2, time, ktSqlValue::blob(replay), 0});
            if((p % kBatch == 0 || p == kPlayers) && !insert_rows(*db, scores, "", 8, params, setup.why)) return;
        }
        // Both boards of the level from its scores, as the server keeps them.
        const ktSqlResult boards = db->run(
            "INSERT INTO boards (level_name, kind, user_id, score_id, key1, key2)"
            " SELECT level_name, 0, user_id, id, -(score1 + score2), run_time FROM scores WHERE level_name = $1"
            " UNION ALL"
            " SELECT level_name, 1, user_id, id, run_time, -(score1 + score2) FROM scores WHERE level_name = $1",
            {level});
        if(!boards.ok())
        {
            setup.why = boards.error;
            return;
        }
    }
    db->commit();
    // PostgreSQL refuses VACUUM inside a transaction block, so it runs after commit; it refreshes
    // the planner's statistics for the freshly loaded tables. A failure is only printed.
    if(db->dialect() == ktSqlDialect::postgres)
    {
        const ktSqlResult vacuumed = db->run("VACUUM ANALYZE");
        if(!vacuumed.ok()) std::fprintf(stderr, "VACUUM: %s\n", vacuumed.error.c_str());
    }
}

// The static map and mutex make the first caller for a kind build everything while later callers,
// including other threads of a multi-threaded case, wait and then get the same entry; std::map
// keeps the returned reference valid as other kinds are added. A failed entry is cached too, so it
// is never retried.
Setup& setup_for(const std::string& kind)
{
    static std::map<std::string, Setup> setups;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto found = setups.find(kind);
    if(found != setups.end()) return found->second;
    Setup& setup = setups[kind];
    const std::string database = fresh_database(kind, setup.why);
    // An empty path leaves `why` as fresh_database set it, and every case of this kind skips.
    if(database.empty()) return setup;
    {
        std::string error;
        if(!ktServerStore::open(database, error))
        {
            setup.why = error;
            return setup;
        }
    }
    // Every level name is registered with this one hash, and BM_Submit scrambles each digest with
    // it.
    const std::string level = sample_level(9);
    setup.level_key = level_hash_hex(level_content_hash(reinterpret_cast<const uint8_t*>(level.data()), level.size()));
    for(int i = 0; i < kLevels; ++i) setup.levels.push_back("bench_level_" + std::to_string(i));
    load_scores(database, setup);
    if(!setup.why.empty()) return setup;
    ktServerConfig config = TestServer::test_config();
    config.threads = 8;
    setup.server = std::make_unique<TestServer>(database, config);
    ktServerStore& store = setup.server->store();
    for(const std::string& name : setup.levels) store.set_known_level(name, setup.level_key);
    for(int i = 0; i < kSubmitters; ++i)
    {
        // i * 97 % kPlayers + 1 spreads the 64 ids out: i = 1 gives 98, i = 63 gives 6112, and all
        // 64 are distinct.
        const uint32_t id = uint32_t(i * 97 % kPlayers + 1);
        const std::string key = random_token(16);
        // The store keeps only the digest of the key; the plain key stays in submitters to be sent
        // as "v1".
        store.add_login_key(secret_digest(key), id, INT64_MAX / 2);
        setup.submitters.emplace_back(id, key);
    }
    return setup;
}

// Nearest-rank percentiles from the sorted samples: index floor(q * n) clamped to n - 1; with 300
// samples p90 is index 270 and p99 index 297.
void report_latencies(benchmark::State& state, std::vector<double>& micros)
{
    if(micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, size_t(q * double(micros.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p90_us"] = at(0.90);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
}

void BM_BoardRead(benchmark::State& state, const std::string& kind)
{
    Setup& setup = setup_for(kind);
    if(!setup.server)
    {
        state.SkipWithError(setup.why.c_str());
        return;
    }
    httplib::Client client = setup.server->client();
    client.set_keep_alive(true);
    // Seeding from the thread index gives each thread its own fixed sequence of levels and users,
    // repeated on every run; BM_Submit offsets by 23 instead.
    std::mt19937 random(uint32_t(state.thread_index()) + 11);
    std::vector<double> micros;
    for(auto _ : state)
    {
        const std::string& level = setup.levels[random() % setup.levels.size()];
        const std::string user = std::to_string(random() % kPlayers + 1);
        // Only the request's round trip is timed, not choosing its level and user.
        const auto start = std::chrono::steady_clock::now();
        auto result = post_form(client, "/backend1/get_scores.php", {{"level", level}, {"user", user}});
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // The first failed request marks the whole case as errored and ends its loop.
        if(!result || result->status != 200)
        {
            state.SkipWithError("board read failed");
            break;
        }
        benchmark::DoNotOptimize(result->body.data());
    }
    state.SetItemsProcessed(state.iterations());
    report_latencies(state, micros);
}

void BM_Submit(benchmark::State& state, const std::string& kind)
{
    Setup& setup = setup_for(kind);
    if(!setup.server)
    {
        state.SkipWithError(setup.why.c_str());
        return;
    }
    httplib::Client client = setup.server->client();
    client.set_keep_alive(true);
    std::mt19937 random(uint32_t(state.thread_index()) + 23);
    std::vector<double> micros;
    for(auto _ : state)
    {
        // The user field must be the id the chosen key was registered for in setup_for.
        const auto& [user, key] = setup.submitters[random() % setup.submitters.size()];
        const std::string& level = setup.levels[random() % setup.levels.size()];
        ktScoreFields fields{std::to_string(user),
                             "1",
                             level,
                             std::to_string(random() % 6),
                             std::to_string(random() % 6),
                             std::to_string(20000 + random() % 100000)};
        // The digest text covers the fields sent; "v0" then carries it scrambled with the login
        // key and the level hash, and "v1" the key itself.
        const std::string text = score_digest_text(fields, {uint32_t(random()), 1, 2, 3, 4, 5});
        const Form form = {{"user", fields.user},
                           {"character", fields.character},
                           {"level", fields.level},
                           {"score1", fields.score1},
                           {"score2", fields.score2},
                           {"time", fields.time},
                           {"replay", sample_replay(level)},
                           {"v0", scramble_score_digest(text, key, setup.level_key)},
                           {"v1", key}};
        const auto start = std::chrono::steady_clock::now();
        auto result = post_form(client, "/backend1/submit_score.php", form);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if(!result || result->status != 200)
        {
            state.SkipWithError("submission failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    report_latencies(state, micros);
}

} // namespace

// Fixed request counts, small enough that `make bench` (five repetitions of
// every case on both databases) stays within a minute or two, large enough
// for the latency percentiles to mean something (p99 over 200 or more).
BENCHMARK_CAPTURE(BM_BoardRead, sqlite, std::string("sqlite"))->Iterations(300)->UseRealTime();
// Same name as the line above, told apart by Threads(4): four threads of 75 requests each make the
// same 300 as the single-threaded case.
BENCHMARK_CAPTURE(BM_BoardRead, sqlite, std::string("sqlite"))->Iterations(75)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_Submit, sqlite, std::string("sqlite"))->Iterations(300)->UseRealTime();
BENCHMARK_CAPTURE(BM_Submit, sqlite, std::string("sqlite"))->Iterations(75)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardRead, postgres, std::string("postgres"))->Iterations(300)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoardRead, postgres, std::string("postgres"))->Iterations(75)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_Submit, postgres, std::string("postgres"))->Iterations(300)->UseRealTime();
BENCHMARK_CAPTURE(BM_Submit, postgres, std::string("postgres"))->Iterations(75)->Threads(4)->UseRealTime();

// Supplies main, which parses the benchmark flags and runs every registered case.
BENCHMARK_MAIN();
