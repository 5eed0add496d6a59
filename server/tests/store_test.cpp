// The same storage tests on SQLite and on PostgreSQL.

#include "server_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs one set of storage tests against each database named by the test parameter, "sqlite" or
// "postgres". Each test makes a fresh database with MW_FRESH_DATABASE, opens a ktServerStore on it
// and creates users through user(). It then drives the store's public calls: schema setup,
// case-insensitive user names, session and login-key expiry, pending level uploads and their
// claims, score boards that keep each player's best runs, concurrent submissions and crash
// reports. The helpers use EXPECT, not ASSERT, so that they can return a value, and callers then
// ASSERT on what comes back.
class StoreTest : public testing::TestWithParam<std::string> {
protected:
    // Records a non-fatal failure carrying the store's error text when open returns null. The
    // caller must still ASSERT on the result, since gtest's ASSERT cannot return from a function
    // that returns a value.
    std::unique_ptr<ktServerStore> open_store(const std::string& database)
    {
        std::string error;
        auto store = ktServerStore::open(database, error, 4);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // The new user's email is the name at example.org and its password hash is the fixed "hash",
    // which later checks compare against. The id starts at 0, and the id that create_user writes
    // is what comes back.
    int64_t user(ktServerStore& store, const std::string& name)
    {
        int64_t id = 0;
        EXPECT_EQ(store.create_user(name, name + "@example.org", "hash", 1, &id), ktCreateUser::ok);
        return id;
    }

    // Every run uses character 2. The replay names the user and time, then holds a zero byte and
    // "x", so replay comparisons cover bytes past a NUL. For example, user 3 at time 7000 gives
    // "replay of 3 7000", a zero byte, then "x".
    static ktScoreSubmission run(const std::string& level, int64_t user, uint32_t score1, uint32_t score2,
                                 uint32_t time)
    {
        ktScoreSubmission score;
        score.level = level;
        score.user_id = user;
        score.character = 2;
        score.score1 = score1;
        score.score2 = score2;
        score.time = time;
        score.replay = "replay of " + std::to_string(user) + " " + std::to_string(time) + std::string(1, '\0') + "x";
        return score;
    }
};

} // namespace

TEST_P(StoreTest, CreatesAndMigratesOnce)
{
    MW_FRESH_DATABASE(GetParam(), database);
    {
        // The inner block closes the first store before the second open, so that open meets an
        // existing schema rather than creating one.
        auto store = open_store(database);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->schema_version(), ktServerStore::kSchemaVersion);
        user(*store, "alice");
    }
    // A second start (or a second server) finds the schema and keeps the data.
    auto again = open_store(database);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->schema_version(), ktServerStore::kSchemaVersion);
    EXPECT_TRUE(again->find_user("alice"));
}

TEST_P(StoreTest, UserNamesAreUniqueIgnoringCase)
{
    MW_FRESH_DATABASE(GetParam(), database);
    auto store = open_store(database);
    ASSERT_TRUE(store);
    const int64_t id = user(*store, "Alice");
    // The name match ignores case, yet the stored name keeps its first spelling: "ALICE" finds the
    // row and returns "Alice".
    EXPECT_EQ(store->create_user("aLICE", "x@y.zz", "h", 1), ktCreateUser::taken);
    auto found = store->find_user("ALICE");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->name, "Alice");
    EXPECT_EQ(found->password_hash, "hash");
    EXPECT_FALSE(store->find_user("bob"));
    // Texts travel as bound values: quotes and SQL are only characters.
    const std::string hostile = "x'); DROP TABLE users; --";
    EXPECT_EQ(store->create_user(hostile, "e@e.ee", "h", 1), ktCreateUser::ok);
    EXPECT_TRUE(store->find_user(hostile));
    EXPECT_TRUE(store->find_user("alice"));
    // Zero bytes in texts are refused alike on both databases.
    EXPECT_EQ(store->create_user(std::string("ze\0ro", 5), "e@e.ee", "h", 1), ktCreateUser::error);
}

TEST_P(StoreTest, SessionsAndLoginKeysExpire)
{
    MW_FRESH_DATABASE(GetParam(), database);
    auto store = open_store(database);
    ASSERT_TRUE(store);
    const int64_t id = user(*store, "alice");
    ASSERT_TRUE(store->add_session("s-hash", id, 1000));
    ASSERT_TRUE(store->add_login_key("k-hash", id, 2000));
    // Expiry is exclusive: a session expiring at 1000 is valid at 999 and gone at 1000, and the
    // login key at 2000 behaves the same at 1999 and 2000.
    EXPECT_EQ(store->session_user("s-hash", 999)->id, id);
    EXPECT_FALSE(store->session_user("s-hash", 1000));
    EXPECT_FALSE(store->session_user("other", 10));
    EXPECT_EQ(store->login_key_user("k-hash", 1999)->name, "alice");
    EXPECT_FALSE(store->login_key_user("k-hash", 2000));
    // A first argument of 1500 removes the session that expired at 1000 but keeps the key expiring
    // at 2000. The later lookups at time 10 show that rows were deleted, not merely out of date.
    ASSERT_TRUE(store->purge(1500, 0));
    EXPECT_FALSE(store->session_user("s-hash", 10));
    EXPECT_TRUE(store->login_key_user("k-hash", 10));
}

TEST_P(StoreTest, LevelsArePendingUntilClaimed)
{
    MW_FRESH_DATABASE(GetParam(), database);
    auto store = open_store(database);
    ASSERT_TRUE(store);
    const int64_t alice = user(*store, "alice");
    // The explicit length of 9 keeps the zero byte: 6 letters plus \0, \x01 and \x02.
    const std::string data("MW_LVL\0\x01\x02", 9);
    auto pending = store->add_level(0, "Dusty Hall", 1, "0011223344556677", data, "token-hash", 100);
    ASSERT_TRUE(pending);
    // The plain lookup hides a pending upload, while the call with both flags set still finds it.
    EXPECT_FALSE(store->level(*pending));
    EXPECT_TRUE(store->level(*pending, true, true));
    // level_hash finds levels by file name, which is the level name, a dash and its id.
    EXPECT_FALSE(store->level_hash("Dusty Hall-" + std::to_string(*pending)));
    EXPECT_TRUE(store->list_levels(0, 10).empty());
    EXPECT_FALSE(store->claim_level("wrong", alice));
    // Claiming matches the stored token hash and returns the level id, so the same owner can claim
    // again, while bob is refused.
    EXPECT_EQ(store->claim_level("token-hash", alice), pending);
    // Again by its owner: found again; by anyone else: not theirs.
    EXPECT_EQ(store->claim_level("token-hash", alice), pending);
    const int64_t bob = user(*store, "bob");
    EXPECT_FALSE(store->claim_level("token-hash", bob));
    auto level = store->level(*pending);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->data, data);
    EXPECT_EQ(level->owner_name, "alice");
    EXPECT_EQ(level->file_name(), "Dusty Hall-" + std::to_string(*pending));
    EXPECT_EQ(store->level_hash(level->file_name()), "0011223344556677");
    EXPECT_FALSE(store->level_hash("Other-" + std::to_string(*pending)));
    EXPECT_FALSE(store->level_hash("Dusty Hall-x"));
    const auto listed = store->list_levels(0, 10);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].owner_name, "alice");
    // list_levels leaves the level bytes empty. Only level() returns them.
    EXPECT_TRUE(listed[0].data.empty());

    ASSERT_TRUE(store->set_known_level("shipped", "aaaaaaaaaaaaaaaa"));
    // A second set_known_level for the same name overwrites the hash rather than failing.
    ASSERT_TRUE(store->set_known_level("shipped", "bbbbbbbbbbbbbbbb"));
    EXPECT_EQ(store->level_hash("shipped"), "bbbbbbbbbbbbbbbb");

    // Unclaimed uploads older than the cut go.
    auto stale = store->add_level(0, "Stale", 1, "h", data, "t2", 50);
    // The stale upload at time 50 falls before the cut of 60 and is removed. The claimed level,
    // added at 100, stays.
    ASSERT_TRUE(store->purge(0, 60));
    EXPECT_FALSE(store->level(*stale, false, true));
    EXPECT_TRUE(store->level(*pending));
}

TEST_P(StoreTest, BoardsKeepEachPlayersBestAndRankThem)
{
    MW_FRESH_DATABASE(GetParam(), database);
    auto store = open_store(database);
    ASSERT_TRUE(store);
    const int64_t a = user(*store, "ann");
    const int64_t b = user(*store, "ben");
    const int64_t c = user(*store, "cat");
    const std::string level = "Level-1";
    // Ann's runs are traced here. First comes 5+5 at 9000. The next run, 3+4 at 7000, is faster
    // but scores lower, so it is kept beside the first. Then 1+1 at 9999 is beaten on both counts
    // and is deleted.
    auto first = store->submit_score(run(level, a, 5, 5, 9000));
    ASSERT_TRUE(first);
    // Faster but lower score: a new speed entry, the score entry stays.
    auto faster = store->submit_score(run(level, a, 3, 4, 7000));
    ASSERT_TRUE(faster);
    // Worse in both: dropped at once.
    auto worse = store->submit_score(run(level, a, 1, 1, 9999));
    ASSERT_TRUE(worse);
    EXPECT_FALSE(store->replay(*worse));
    ASSERT_TRUE(store->submit_score(run(level, b, 5, 5, 8000)));
    ASSERT_TRUE(store->submit_score(run(level, c, 5, 4, 6000)));
    ASSERT_TRUE(store->submit_score(run("Other-2", c, 5, 5, 1)));
    // That makes 5 rows: ann's two entries, ben's, cat's on Level-1 and cat's on Other-2.
    EXPECT_EQ(store->score_count(), 5);

    // The last argument of 1 asks for one neighbour on each side of ann's entry, which gives the
    // three-entry list checked below.
    auto list = store->score_list(level, a, 10, 1);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->total, 3u);
    const auto& ss = list->lists[kScoreListSS];
    ASSERT_EQ(ss.size(), 3u);
    EXPECT_EQ(ss[0].user_name, "ben"); // 10 points in 8000 beats 10 in 9000
    EXPECT_EQ(ss[1].user_name, "ann");
    EXPECT_EQ(ss[1].score_uid, *first);
    EXPECT_EQ(ss[1].replay_uid, *first);
    EXPECT_EQ(ss[2].user_name, "cat");
    // Ranks are 1-based positions in the list.
    for(uint32_t i = 0; i < ss.size(); ++i) EXPECT_EQ(ss[i].rank, i + 1);
    const auto& speed = list->lists[kScoreListSpeed];
    ASSERT_EQ(speed.size(), 3u);
    // The speed board orders by time: cat 6000, ann 7000 (her faster entry, not her first), ben
    // 8000.
    EXPECT_EQ(speed[0].user_name, "cat");
    EXPECT_EQ(speed[1].user_name, "ann");
    EXPECT_EQ(speed[1].score_uid, *faster);
    EXPECT_EQ(speed[1].time, 7000u);
    EXPECT_EQ(speed[1].score1, 3);
    EXPECT_EQ(speed[1].score2, 4);
    EXPECT_EQ(speed[1].character_id, 2);
    EXPECT_EQ(speed[1].user_uid, uint32_t(a));
    EXPECT_EQ(list->rank_ss, 2u);
    EXPECT_EQ(list->rank_speed, 2u);
    // One on either side of ann's entry.
    ASSERT_EQ(list->lists[kScoreListSSUser].size(), 3u);
    EXPECT_EQ(list->lists[kScoreListSSUser][1].user_name, "ann");
    EXPECT_EQ(list->lists[kScoreListSSUser][1].rank, 2u);

    // Someone without an entry has no rank and no lists around them.
    auto none = store->score_list(level, 999, 10, 5);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->rank_ss, 0u);
    EXPECT_TRUE(none->lists[kScoreListSSUser].empty());
    EXPECT_TRUE(store->score_list("nobody played this", 0, 10, 5)->lists[kScoreListSS].empty());

    auto replay = store->replay(*faster);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->user_name, "ann");
    EXPECT_EQ(replay->level, level);
    EXPECT_EQ(replay->replay, run(level, a, 3, 4, 7000).replay);

    // A better run replaces the old one and its replay goes.
    auto best = store->submit_score(run(level, a, 6, 6, 5000));
    ASSERT_TRUE(best);
    EXPECT_FALSE(store->replay(*first));
    EXPECT_FALSE(store->replay(*faster));
    list = store->score_list(level, a, 1, 0);
    EXPECT_EQ(list->lists[kScoreListSS].size(), 1u);
    EXPECT_EQ(list->lists[kScoreListSS][0].score_uid, *best);
    EXPECT_EQ(list->rank_speed, 1u);
    EXPECT_EQ(store->score_count(), 4);
}

TEST_P(StoreTest, ConcurrentSubmissionsKeepTheBest)
{
    MW_FRESH_DATABASE(GetParam(), database);
    auto store = open_store(database);
    ASSERT_TRUE(store);
    std::vector<int64_t> players;
    for(int i = 0; i < 4; ++i) players.push_back(user(*store, "player" + std::to_string(i)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // 8 threads each submit 15 runs, 120 in all. The runs are shared among 4 players by (t + i) %
    // 4, all with score 3+3 and differing times.
    for(int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for(int i = 0; i < 15; ++i)
            {
                const int64_t player = players[(t + i) % 4];
                // Times fall between 10000 and 10960. For example, t=1, i=2 gives (37+22)%97=59,
                // so 10590.
                const uint32_t time = 10000 + uint32_t((t * 37 + i * 11) % 97) * 10;
                if(!store->submit_score(run("Busy-1", player, 3, 3, time))) ++failures;
            }
        });
    }
    for(auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    auto list = store->score_list("Busy-1", 0, 10, 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->total, 4u);
    ASSERT_EQ(list->lists[kScoreListSpeed].size(), 4u);
    // Every player's best time is the smallest one that player submitted.
    for(const ktScoreEntry& entry : list->lists[kScoreListSpeed])
    {
        // This recomputes each player's minimum with the same formula the threads used.
        uint32_t best = UINT32_MAX;
        for(int t = 0; t < 8; ++t)
            for(int i = 0; i < 15; ++i)
                if(players[(t + i) % 4] == int64_t(entry.user_uid))
                    best = std::min(best, 10000 + uint32_t((t * 37 + i * 11) % 97) * 10);
        EXPECT_EQ(entry.time, best) << entry.user_name;
    }
    // Only runs still on a board keep their rows.
    EXPECT_LE(store->score_count(), 8);
}

TEST_P(StoreTest, CrashReportsKeepTheirBytes)
{
    MW_FRESH_DATABASE(GetParam(), database);
    auto store = open_store(database);
    ASSERT_TRUE(store);
    // The minidump holds a zero byte and 0xff, so the round trip checks raw bytes rather than
    // text.
    ktCrashReport report{"linux", "0.1", "stack\nWORKER 0\n", std::string("MDMP\0\xff", 6), "log\n", 5};
    auto id = store->add_crash(report);
    ASSERT_TRUE(id);
    auto back = store->crash(*id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->minidump, report.minidump);
    EXPECT_EQ(back->stacks, report.stacks);
    EXPECT_EQ(back->product, "linux");
}

// Each test runs once per database, and the name function makes the test names end in /sqlite or
// /postgres.
INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, testing::Values("sqlite", "postgres"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
