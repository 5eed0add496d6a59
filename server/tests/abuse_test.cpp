// Abuse limits, publishing on purpose, sessions and text checks, over real
// sockets on 127.0.0.1 and on both databases.

#include "server_fixture.h"

#include "online/backend_messages.h"
#include "online/service_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Fixture for tests that each run against one database, named by the test parameter. Tests call
// start() themselves, so they can change the config first. Calling start() again replaces m_server
// with a new server on a new database.
class AbuseTest : public testing::TestWithParam<std::string> {
protected:
    void start(ktServerConfig config = TestServer::test_config())
    {
        // fresh_database returns an empty name when no database of that kind can be made, and puts
        // the reason in why; the test is then reported as skipped with that reason.
        std::string why;
        const std::string database = fresh_database(GetParam(), why);
        if(database.empty()) GTEST_SKIP() << why;
        m_server = std::make_unique<TestServer>(database, config);
        ASSERT_TRUE(m_server->ok());
    }

    // Each call opens a new client from the server. A request that gets no reply at all comes back
    // as status 0 with an empty body, so tests can compare the pair directly without checking for
    // a missing result.
    std::pair<int, std::string> post(const std::string& path, const Form& form)
    {
        auto http = m_server->client();
        auto result = post_form(http, path, form);
        if(!result) return {0, ""};
        return {result->status, result->body};
    }

    // The default password "secret-pw" has 9 characters, which is over the 8-character minimum
    // that NewPasswordsHaveEightCharacters checks. A body of "0" means the registration succeeded.
    std::pair<int, std::string> reg(const std::string& name, const std::string& password = "secret-pw")
    {
        return post("/gi/register.php", {{"username", name}, {"password", password}, {"email", "a@b.cd"}});
    }

    std::pair<int, std::string> login(const std::string& name, const std::string& password = "secret-pw")
    {
        return post("/gi/login.php", {{"username", name}, {"password", password}});
    }

    // Registers the name and logs it in, then returns the detail part of the login reply, which is
    // the session token. Calling it twice with one name fails the EXPECT, because the second
    // registration does not answer "0".
    std::string session(const std::string& name)
    {
        EXPECT_EQ(reg(name).second, "0");
        return service_success_detail(login(name).second);
    }

    // Asks the debug backend login for a login key. The proof is URL-encoded, with urlenc=true,
    // and the page session token is passed as a field. When the reply is not ok, the key comes
    // back empty but the HTTP status is kept, so a test can still check for 403.
    std::pair<int, std::string> key(const std::string& name, const std::string& session_token)
    {
        auto [status, body] = post(
            "/backend1/login_vellum_debug.php",
            {{"name", name}, {"v0", url_encode(login_proof(name))}, {"urlenc", "true"}, {"session", session_token}});
        ktLoginReply reply;
        if(read_login_reply(body, reply) != ktLoginReplyStatus::ok) return {status, ""};
        return {status, reply.login_key};
    }

    // The store is searched with secret_digest of the key, not the key itself, and with the
    // current time. A key counts as valid only if that lookup finds a user.
    bool key_valid(const std::string& login_key)
    {
        return m_server->store().login_key_user(secret_digest(login_key), std::time(nullptr)).has_value();
    }

    // With no session token the upload is left pending under its token until someone publishes it.
    // With a token it is sent logged in. The seed picks the sample level's contents, and the
    // per-hour test passes a different seed for each of its uploads.
    std::pair<int, std::string> upload(const std::string& token, const std::string& session_token = "",
                                       uint32_t seed = 1)
    {
        Form form = {{"name", "Level " + token}, {"token", token}, {"type", "1"}, {"data", sample_level(seed)}};
        if(!session_token.empty()) form.push_back({"session", session_token});
        return post("/gi/uploaderBackend.php", form);
    }

    std::unique_ptr<TestServer> m_server;
};

// Returns the text between the csrf field's value=" and the next quote. A page without the field
// gives an empty string, and tests assert it is not empty.
std::string csrf_of(const std::string& page)
{
    const std::string mark = "name=\"csrf\" value=\"";
    const size_t at = page.find(mark);
    if(at == std::string::npos) return "";
    return page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
}

} // namespace

TEST_P(AbuseTest, FailedLoginsLockTheAccountForTheWindow)
{
    ktServerConfig config = TestServer::test_config();
    // Both the window and the lockout are 2 seconds, so the 2.2-second sleep below outlasts them
    // and the right password is accepted again.
    config.login_window_seconds = config.login_lockout_seconds = 2;
    start(config);
    ASSERT_EQ(reg("ann").second, "0");
    ASSERT_EQ(reg("ben").second, "0");
    // All ten wrong passwords get 403; the lock begins only with the eleventh attempt.
    for(int i = 0; i < 10; ++i) EXPECT_EQ(login("ann", "wrong-pw" + std::to_string(i)).first, 403) << i;
    // The 11th attempt is refused whatever the password, on the uploader
    // page too; other accounts are not touched.
    const std::pair<int, std::string> throttled = {429, "3_Too many attempts, try again later"};
    EXPECT_EQ(login("ann", "wrong-pw"), throttled);
    EXPECT_EQ(login("ann", "secret-pw"), throttled);
    // Upper case "ANN" is throttled as well, so the lock follows the account name whatever its
    // case.
    EXPECT_EQ(login("ANN", "secret-pw"), throttled);
    // A pending upload is needed here so that uploader.php can be reached with a user name and
    // password; that path is throttled too.
    ASSERT_EQ(upload("PendingTok").first, 200);
    EXPECT_EQ(post("/gi/uploader.php", {{"token", "PendingTok"}, {"username", "ann"}, {"password", "secret-pw"}}).first,
              429);
    // ben is never locked, which shows the lock is per account and not shared.
    EXPECT_EQ(login("ben").first, 200);
    // When the window has passed, the right password works again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(login("ann").first, 200);
}

TEST_P(AbuseTest, FailedLoginsFromOneAddressLockIt)
{
    ktServerConfig config = TestServer::test_config();
    config.login_failures_per_address = 5;
    start(config);
    ASSERT_EQ(reg("ann").second, "0");
    for(int i = 0; i < 5; ++i) EXPECT_EQ(login("nobody" + std::to_string(i), "wrong-pw").first, 403);
    EXPECT_EQ(login("ann").first, 429);
}

TEST_P(AbuseTest, PerAddressLimitsPerHour)
{
    ktServerConfig config = TestServer::test_config();
    config.registrations_per_hour = 3;
    config.uploads_per_hour = 4;
    config.crash_reports_per_hour = 2;
    start(config);
    // With a limit of 3, registrations 1 to 3 get 200 and the fourth gets 429 with a "6_" body.
    for(int i = 0; i < 3; ++i) EXPECT_EQ(reg("user" + std::to_string(i)).first, 200);
    auto refused = reg("user9");
    EXPECT_EQ(refused.first, 429);
    EXPECT_EQ(refused.second.substr(0, 2), "6_");

    // Uploads are sent logged in, so they are counted by the hourly upload limit: the first four
    // get 200 and the fifth gets 429.
    const std::string owner = service_success_detail(login("user0").second);
    for(int i = 0; i < 4; ++i) EXPECT_EQ(upload("T" + std::to_string(i), owner, uint32_t(i)).first, 200);
    EXPECT_EQ(upload("T9", owner).first, 429);

    // The same small report is posted three times. The limit of 2 lets two through and refuses the
    // third.
    const Form report = {{"upload_file_minidump", "MDMP"}, {"prod", "linux"}, {"ver", "0.1"}};
    EXPECT_EQ(post("/report_crash", report).first, 200);
    EXPECT_EQ(post("/report_crash", report).first, 200);
    EXPECT_EQ(post("/report_crash", report).first, 429);
}

TEST_P(AbuseTest, PendingUploadsAreCappedPerAddress)
{
    ktServerConfig config = TestServer::test_config();
    config.pending_uploads_per_address = 2;
    start(config);
    // With a cap of 2, Wait3 is the third pending upload from this address and is refused.
    EXPECT_EQ(upload("Wait1").first, 200);
    EXPECT_EQ(upload("Wait2").first, 200);
    auto refused = upload("Wait3");
    EXPECT_EQ(refused.first, 429);
    EXPECT_EQ(refused.second.substr(0, 2), "6_");
    // Logged-in uploads are published at once and not capped so.
    EXPECT_EQ(upload("Own1", session("ann")).first, 200);
    // Publishing one makes room.
    EXPECT_EQ(post("/gi/uploader.php", {{"token", "Wait1"}, {"username", "ann"}, {"password", "secret-pw"}}).first,
              200);
    EXPECT_EQ(upload("Wait3").first, 200);

    // Second round on a new server and database. The byte budget is exactly two default uploads
    // (sample_level(1)), so B1 and B2 fill it and B3 goes over.
    ktServerConfig bytes = TestServer::test_config();
    bytes.pending_bytes_per_address = sample_level(1).size() * 2;
    start(bytes);
    EXPECT_EQ(upload("B1").first, 200);
    EXPECT_EQ(upload("B2").first, 200);
    EXPECT_EQ(upload("B3").first, 429);
}

TEST_P(AbuseTest, CrashReportsAreBoundedInSizeAndTotal)
{
    ktServerConfig config = TestServer::test_config();
    // Per report, 70 KiB is over the 64 KiB cap and gets 413. In total, each 1000-byte report
    // counts toward 2500: two take 2000, while a third would make 3000, so only the last two of
    // five are kept, the ones at i >= 3. A crash_reports_per_hour of 0 lets all six posts here
    // through.
    config.crash_report_max = 64 * 1024;
    config.crash_total_max = 2500;
    config.crash_reports_per_hour = 0;
    start(config);
    EXPECT_EQ(post("/report_crash", {{"upload_file_minidump", std::string(70 * 1024, 'd')}}).first, 413);
    std::vector<int64_t> ids;
    for(int i = 0; i < 5; ++i)
    {
        auto [status, body] = post("/report_crash", {{"upload_file_minidump", std::string(1000, char('a' + i))}});
        ASSERT_EQ(status, 200);
        ids.push_back(std::stoll(service_success_detail(body)));
    }
    // The newest two fit under the total; the older ones went first.
    for(size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(m_server->store().crash(ids[i]).has_value(), i >= 3) << i;
    // Retention: everything older than the cut goes.
    ASSERT_TRUE(m_server->store().purge(0, 0, std::time(nullptr) + 10));
    EXPECT_FALSE(m_server->store().crash(ids.back()));
}

TEST_P(AbuseTest, NewPasswordsHaveEightCharacters)
{
    start();
    // "seven77" has 7 characters and is refused with the shown message; "eight888" has 8 and is
    // accepted.
    EXPECT_EQ(reg("ann", "seven77").second, "3_Passwords are 8 to 256 characters long.");
    EXPECT_EQ(reg("ann", "eight888").second, "0");
}

TEST_P(AbuseTest, HashingWaitsForAFreeSlot)
{
    ktServerConfig config = TestServer::test_config();
    // Only one hash may run at a time. All six registrations running in parallel still have to
    // succeed, which shows that extra requests wait for the slot instead of failing. ok is atomic
    // because every thread adds to it.
    config.hashing_at_once = 1;
    start(config);
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for(int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] { ok += reg("racer" + std::to_string(i)).second == "0" ? 1 : 0; });
    for(auto& thread : threads) thread.join();
    EXPECT_EQ(ok.load(), 6);
}

TEST_P(AbuseTest, OnlyTheNewestLoginKeysOfASessionStayValid)
{
    ktServerConfig config = TestServer::test_config();
    // With two keys allowed per session, the four keys taken on session ann leave only keys[2] and
    // keys[3] valid. The key taken on ann's other session stays valid, so the limit counts keys
    // per session, not per user.
    config.login_keys_per_session = 2;
    start(config);
    const std::string ann = session("ann");
    const std::string other = service_success_detail(login("ann").second);
    std::vector<std::string> keys;
    for(int i = 0; i < 4; ++i) keys.push_back(key("ann", ann).second);
    const std::string elsewhere = key("ann", other).second;
    EXPECT_FALSE(key_valid(keys[0]));
    EXPECT_FALSE(key_valid(keys[1]));
    EXPECT_TRUE(key_valid(keys[2]));
    EXPECT_TRUE(key_valid(keys[3]));
    EXPECT_TRUE(key_valid(elsewhere));
}

TEST_P(AbuseTest, LogoutEndsTheSessionAndItsKeys)
{
    start();
    const std::string ann = session("ann");
    const std::string other = service_success_detail(login("ann").second);
    const std::string ann_key = key("ann", ann).second;
    const std::string other_key = key("ann", other).second;
    ASSERT_TRUE(key_valid(ann_key));
    auto http = m_server->client();
    // The session goes in the mw_session cookie. A reply of "0" together with Set-Cookie Max-Age=0
    // means the session was ended and the browser is told to drop the cookie.
    auto out = http.Post("/gi/logout.php", httplib::Headers{{"Cookie", "mw_session=" + ann}}, "", "text/plain");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->body, "0");
    EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
    EXPECT_FALSE(key_valid(ann_key));
    // The ended session can no longer get keys: the backend login answers 403.
    EXPECT_EQ(key("ann", ann).first, 403);
    // The other session is untouched.
    EXPECT_TRUE(key_valid(other_key));
    EXPECT_EQ(key("ann", other).first, 200);
}

TEST_P(AbuseTest, PublishingTakesAPostWithTheSessionsFormToken)
{
    start();
    const std::string ann = session("ann");
    const std::string ben = session("ben");
    // Both uploads are anonymous and stay pending. BensToken uses seed 2 so its level differs from
    // ann's.
    ASSERT_EQ(upload("AnnsToken").first, 200);
    ASSERT_EQ(upload("BensToken", "", 2).first, 200);
    auto http = m_server->client();
    const httplib::Headers ann_cookie = {{"Cookie", "mw_session=" + ann}};
    const httplib::Headers ben_cookie = {{"Cookie", "mw_session=" + ben}};

    // The page shows the title and a form; opening it publishes nothing.
    auto page = http.Get("/gi/uploader.php?token=AnnsToken", ann_cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Level AnnsToken"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
    const std::string csrf = csrf_of(page->body);
    ASSERT_FALSE(csrf.empty());
    // The store still lists no levels after the GET, which shows that viewing the page does not
    // publish.
    EXPECT_TRUE(m_server->store().list_levels(0, 10).empty());
    auto bens_page = http.Get("/gi/uploader.php?token=BensToken", ben_cookie);
    ASSERT_TRUE(bens_page);
    const std::string bens_csrf = csrf_of(bens_page->body);

    struct Case {
        const char* what;
        httplib::Headers cookie;
        httplib::Params fields;
    };
    // Every case gets 403. Together they show a form token is accepted only with the session that
    // its page was served to, and that a session without a token is also refused.
    const Case refused[] = {
        {"no form token", ann_cookie, {{"token", "AnnsToken"}}},
        {"another session's form token", ann_cookie, {{"token", "AnnsToken"}, {"csrf", bens_csrf}}},
        {"a form token without its session", {}, {{"token", "AnnsToken"}, {"csrf", csrf}}},
        {"the form token with another session", ben_cookie, {{"token", "AnnsToken"}, {"csrf", csrf}}},
    };
    for(const Case& c : refused)
    {
        auto result = http.Post("/gi/uploader.php", c.cookie, c.fields);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, 403) << c.what;
    }
    EXPECT_TRUE(m_server->store().list_levels(0, 10).empty());
    // Another uploader (same address, own token) cannot reach this upload.
    EXPECT_EQ(post("/gi/uploader.php", {{"token", "NotBens"}, {"username", "ben"}, {"password", "secret-pw"}}).first,
              404);

    // Ann's cookie together with the token from her own page publishes the level, and the level is
    // stored with ann as owner.
    auto published = http.Post("/gi/uploader.php", ann_cookie, httplib::Params{{"token", "AnnsToken"}, {"csrf", csrf}});
    ASSERT_TRUE(published);
    EXPECT_EQ(published->status, 200);
    EXPECT_NE(published->body.find("is online"), std::string::npos);
    const auto levels = m_server->store().list_levels(0, 10);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].owner_name, "ann");
    // Taken: ben's own form cannot take it over.
    auto taken =
        http.Post("/gi/uploader.php", ben_cookie, httplib::Params{{"token", "AnnsToken"}, {"csrf", bens_csrf}});
    ASSERT_TRUE(taken);
    // Once the upload is taken its token no longer finds a pending upload, so ben's valid form
    // gets 404 and not 403.
    EXPECT_EQ(taken->status, 404);
}

TEST_P(AbuseTest, ConcurrentClaimsOfOneUploadHaveOneWinner)
{
    start();
    std::vector<int64_t> players;
    for(int i = 0; i < 4; ++i)
    {
        int64_t id = 0;
        // The users are created straight in the store, so the password "x" never goes through the
        // HTTP password check.
        ASSERT_EQ(m_server->store().create_user("claimer" + std::to_string(i), "a@b.cd", "x", 1, &id),
                  ktCreateUser::ok);
        players.push_back(id);
    }
    for(int round = 0; round < 10; ++round)
    {
        // Every round uses a new token, so each of the ten rounds races a new pending level.
        const std::string token = secret_digest("race" + std::to_string(round));
        ASSERT_TRUE(m_server->store().add_level(0, "Race", 1, "0123456789abcdef", sample_level(), token, 1));
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for(int64_t player : players)
            threads.emplace_back([&, player] { winners += m_server->store().claim_level(token, player) ? 1 : 0; });
        for(auto& thread : threads) thread.join();
        EXPECT_EQ(winners.load(), 1) << round;
    }
}

TEST_P(AbuseTest, TextIsCheckedAsUtf8AtTheEdge)
{
    start();
    // The level name holds bytes that are not well-formed UTF-8, and get_scores refuses it with
    // 400 before any lookup.
    const std::string bad = "Lev\xff\xfe"
                            "el";
    auto scores = post("/backend1/get_scores.php", {{"level", bad}});
    EXPECT_EQ(scores.first, 400);
    // Crash stacks are kept as the bytes that came; names are made valid.
    auto [status, body] =
        post("/report_crash", {{"upload_file_minidump", "MDMP"}, {"prod", "lin\xc0ux"}, {"angelstacks", bad}});
    ASSERT_EQ(status, 200) << body;
    const auto report = m_server->store().crash(std::stoll(service_success_detail(body)));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->stacks, bad);
    // The stacks come back byte for byte. The product's bad byte is stored as '?', which is the
    // same replacement printable_utf8 makes.
    EXPECT_EQ(report->product, "lin?ux");
}

// Every test runs once with sqlite and once with postgres. The name generator adds the parameter
// to each test's name, and a database that cannot be made is skipped in start().
INSTANTIATE_TEST_SUITE_P(Databases, AbuseTest, testing::Values("sqlite", "postgres"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
