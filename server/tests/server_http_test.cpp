// The server over real sockets on 127.0.0.1: every endpoint's request and
// reply bytes, built and read with the engine's own message code.

#include "server_fixture.h"

#include "levels/level_file.h"
#include "online/backend_messages.h"
#include "online/score_digest.h"
#include "online/service_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Path prefix of the game's backend routes; the number after "backend" is the backend index in the
// path.
const std::string kBackend = "/backend1/";

// The hex content hash of the level bytes, which the score digest is bound to in submission().
std::string level_key(const std::string& level)
{
    return level_hash_hex(level_content_hash(reinterpret_cast<const uint8_t*>(level.data()), level.size()));
}

// A registered player: `session` comes from the service login, while `id` and `login_key` come
// from the backend login that uses that session.
struct Player {
    std::string name;
    std::string session;
    uint32_t id = 0;
    std::string login_key;
};

// One run to submit. `level` is the stored level name. The defaults are the baseline that the
// score tests change field by field.
struct Attempt {
    std::string level;
    std::string key; // the level's content hash as hex
    uint32_t score1 = 5;
    uint32_t score2 = 5;
    uint32_t time = 60000;
    uint32_t character = 1;
};

// Parameterised by database kind, so each test runs once on SQLite and once on PostgreSQL.
class ServerTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        std::string why;
        const std::string database = fresh_database(GetParam(), why);
        // GTEST_SKIP in SetUp skips the test body, so tests without PostgreSQL are reported as
        // skipped rather than failed.
        if(database.empty()) GTEST_SKIP() << why;
        m_server = std::make_unique<TestServer>(database);
        // A fatal assertion in SetUp stops the test before its body runs.
        ASSERT_TRUE(m_server->ok());
    }

    httplib::Client client() { return m_server->client(); }

    // Reply body and status of a multipart POST.
    std::pair<int, std::string> post(const std::string& path, const Form& form)
    {
        auto http = client();
        auto result = post_form(http, path, form);
        // Status 0 with an empty body stands for "no HTTP reply", for example a connection the
        // server cut. The oversized-upload check accepts that.
        if(!result) return {0, ""};
        return {result->status, result->body};
    }

    // The default password is the one the uploader claim tests log in with. A reply of "0" means
    // the registration succeeded.
    std::string reg(const std::string& name, const std::string& password = "secret-pw",
                    const std::string& email = "someone@example.org")
    {
        return post("/gi/register.php", {{"username", name}, {"password", password}, {"email", email}}).second;
    }

    std::string login(const std::string& name, const std::string& password = "secret-pw")
    {
        return post("/gi/login.php", {{"username", name}, {"password", password}}).second;
    }

    std::pair<int, std::string> backend_login(const std::string& name, const std::string& session,
                                              bool send_session = true)
    {
        // The proof goes URL-encoded with urlenc=true. With send_session false the session field
        // is left out entirely, which differs from sending it empty.
        Form form = {{"name", name}, {"v0", url_encode(login_proof(name))}, {"urlenc", "true"}};
        if(send_session) form.push_back({"session", session});
        return post(kBackend + "login_vellum_debug.php", form);
    }

    // Registers, logs in to the service and logs in to the backend. EXPECT rather than ASSERT, so
    // a failure still returns a Player, with empty fields.
    Player player(const std::string& name)
    {
        Player p;
        p.name = name;
        EXPECT_EQ(reg(name), "0");
        p.session = service_success_detail(login(name));
        EXPECT_FALSE(p.session.empty());
        ktLoginReply reply;
        EXPECT_EQ(read_login_reply(backend_login(name, p.session).second, reply), ktLoginReplyStatus::ok);
        p.id = reply.user_id;
        p.login_key = reply.login_key;
        return p;
    }

    // Uploads and publishes a level; its stored name.
    std::string publish(const Player& owner, const std::string& title, const std::string& data)
    {
        // Type 1 together with a session publishes at once. The token counts up per test, so the
        // first publish in a test uses Tok1.
        auto [status, body] = post("/gi/uploaderBackend.php", {{"name", title},
                                                               {"token", "Tok" + std::to_string(++m_tokens)},
                                                               {"type", "1"},
                                                               {"data", data},
                                                               {"session", owner.session}});
        EXPECT_EQ(status, 200) << body;
        // The success detail of the reply is the level's stored name, which ends in "-<id>".
        return service_success_detail(body);
    }

    Form submission(const Player& p, const Attempt& run, const std::string& replay)
    {
        // The signed fields as text. The same strings are sent as form fields, so a field edited
        // later no longer matches the digest.
        ktScoreFields fields{std::to_string(p.id),       std::to_string(run.character), run.level,
                             std::to_string(run.score1), std::to_string(run.score2),    std::to_string(run.time)};
        // v0 is the digest scrambled with the player's login key and the level's content hash, and
        // v1 carries the login key itself. Changing either one, or the hash used, gets the
        // submission refused in SubmissionsAreChecked.
        const std::string text = score_digest_text(fields, {0x1234u, 0xdeadbeefu, 7, 8, 9, 10});
        return {{"user", fields.user},     {"character", fields.character},
                {"level", fields.level},   {"score1", fields.score1},
                {"score2", fields.score2}, {"time", fields.time},
                {"replay", replay},        {"v0", scramble_score_digest(text, p.login_key, run.key)},
                {"v1", p.login_key}};
    }

    std::pair<int, std::string> submit(const Player& p, const Attempt& run)
    {
        // The replay is built for run.level, so it names the level being scored.
        return post(kBackend + "submit_score.php", submission(p, run, sample_replay(run.level)));
    }

    ktScoreList scores(const std::string& level, uint32_t user = 0)
    {
        // User 0 asks for the board without a player, which returns no ranks and no lists around a
        // player.
        auto [status, body] = post(kBackend + "get_scores.php", {{"level", level}, {"user", std::to_string(user)}});
        EXPECT_EQ(status, 200);
        ktScoreList list;
        ktScoreListStatus parsed;
        // On a parse failure the parse status is printed as a number.
        EXPECT_TRUE(read_score_list(body, list, &parsed)) << int(parsed);
        return list;
    }

    // Replaces the value of every field with this name; it cannot add a field that is absent.
    static void set(Form& form, const std::string& name, const std::string& value)
    {
        for(auto& field : form)
            if(field.first == name) field.second = value;
    }

    std::unique_ptr<TestServer> m_server;
    // Per fixture instance, so it restarts at 0 in every test.
    int m_tokens = 0;
};

} // namespace

TEST_P(ServerTest, RegistrationAndServiceLogin)
{
    EXPECT_EQ(reg("alice"), "0");
    struct Case {
        std::string name, password, email;
        char code;
    };
    const Case refused[] = {
        {"alice", "secret-pw", "a@b.cd", '5'}, // taken
        {"ALICE", "secret-pw", "a@b.cd", '5'}, // taken, ignoring case
        {"guest", "secret-pw", "a@b.cd", '5'}, // reserved
        {"al", "secret-pw", "a@b.cd", '2'},    // too short
        {std::string(33, 'a'), "secret-pw", "a@b.cd", '2'},
        {"x' OR '1'='1", "secret-pw", "a@b.cd", '2'},
        {"bob'); DROP TABLE users;--", "secret-pw", "a@b.cd", '2'},
        {"bob", "short", "a@b.cd", '3'},
        {"bob", "secret-pw", "not-an-address", '4'},
        {"bob", "secret-pw", "a@b.cd\"><script>", '4'},
    };
    for(const Case& c : refused)
    {
        // The reply starts with a one-digit code. The check below ensures parse_service_reply
        // reads that same code and a real message, not the client's connection-failure text.
        const std::string reply = reg(c.name, c.password, c.email);
        ASSERT_GE(reply.size(), 2u) << c.name;
        EXPECT_EQ(reply[0], c.code) << c.name << ": " << reply;
        std::string message;
        EXPECT_EQ(parse_service_reply(reply, message), uint32_t(c.code - '0'));
        EXPECT_NE(message, "Error connecting to server.");
    }
    // Missing password and email fields give code 1.
    EXPECT_EQ(post("/gi/register.php", {{"username", "bob"}}).second[0], '1');

    // Login: the same answer for a wrong password and an unknown name.
    const std::string session = service_success_detail(login("alice"));
    // A new session token from a successful login.
    EXPECT_EQ(session.size(), 43u);
    std::string message;
    EXPECT_EQ(parse_service_reply(login("alice"), message), 0u);
    EXPECT_EQ(message, "Success!");
    EXPECT_EQ(login("alice", "wrong-pw"), "2_Wrong user name or password.");
    EXPECT_EQ(login("nobody", "secret-pw"), "2_Wrong user name or password.");
    EXPECT_EQ(login("alice' --", "x"), "2_Wrong user name or password.");
    // A second login returns a session different from the first one.
    EXPECT_NE(service_success_detail(login("ALICE")), session);
    // Passwords are kept only as slow salted hashes.
    const auto stored = m_server->store().find_user("alice");
    ASSERT_TRUE(stored);
    // rfind with position 0 tests for a prefix: the stored hash must begin with "$argon2id$".
    EXPECT_EQ(stored->password_hash.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(stored->password_hash.find("secret-pw"), std::string::npos);
}

TEST_P(ServerTest, BackendLoginNeedsTheServiceSession)
{
    EXPECT_EQ(reg("alice"), "0");
    EXPECT_EQ(reg("bobby"), "0");
    const std::string alice = service_success_detail(login("alice"));
    const std::string bobby = service_success_detail(login("bobby"));

    auto [status, body] = backend_login("alice", alice);
    EXPECT_EQ(status, 200);
    ktLoginReply reply;
    ASSERT_EQ(read_login_reply(body, reply), ktLoginReplyStatus::ok);
    // The backend reply's user id must match the stored row for the same name.
    EXPECT_EQ(reply.user_id, uint32_t(m_server->store().find_user("alice")->id));
    EXPECT_EQ(reply.login_key.size(), kLoginKeyBytes);
    // A fresh key every time.
    ktLoginReply second;
    ASSERT_EQ(read_login_reply(backend_login("alice", alice).second, second), ktLoginReplyStatus::ok);
    EXPECT_NE(second.login_key, reply.login_key);

    // Refused: no session, a forged one, someone else's, a proof for another
    // name, a broken URL encoding.
    const std::pair<std::string, std::string> refused[] = {{"alice", ""},
                                                           {"alice", "forged-session-000000000000000000000000000"},
                                                           {"alice", bobby},
                                                           {"alice", "' OR 1=1 --"}};
    for(const auto& [name, session] : refused)
    {
        auto [code, bytes] = backend_login(name, session);
        // Every refused session gets 403 and a body that the engine's reader classifies as an
        // error.
        EXPECT_EQ(code, 403) << session;
        EXPECT_EQ(read_login_reply(bytes, reply), ktLoginReplyStatus::error) << session;
    }
    // The session field left out entirely is refused as well.
    EXPECT_EQ(backend_login("alice", "", false).first, 403);
    auto wrong_proof =
        post(kBackend + "login_vellum_debug.php",
             {{"name", "alice"}, {"v0", url_encode(login_proof("bobby"))}, {"urlenc", "true"}, {"session", alice}});
    // A valid session for alice with a proof computed for bobby is refused.
    EXPECT_EQ(wrong_proof.first, 403);
    auto bad_encoding = post(kBackend + "login_vellum_debug.php",
                             {{"name", "alice"}, {"v0", "%zz"}, {"urlenc", "true"}, {"session", alice}});
    // A malformed percent escape is a bad request (400), not an authentication failure (403).
    EXPECT_EQ(bad_encoding.first, 400);
    // Unencoded proofs work too.
    auto raw = post(kBackend + "login_vellum_debug.php",
                    {{"name", "alice"}, {"v0", login_proof("alice")}, {"session", alice}});
    // Without urlenc the proof is taken as sent.
    EXPECT_EQ(read_login_reply(raw.second, reply), ktLoginReplyStatus::ok);

    // A guest gets a key that belongs to nobody.
    ASSERT_EQ(read_login_reply(backend_login("guest", "", false).second, reply), ktLoginReplyStatus::ok);
    EXPECT_EQ(reply.user_id, 0u);
    // The guest name is accepted only without a session; with a made-up one it is refused.
    EXPECT_EQ(backend_login("guest", "made-up").first, 403);
}

TEST_P(ServerTest, ScoresBoardsAndReplays)
{
    const Player ann = player("ann");
    const Player ben = player("ben");
    const std::string data = sample_level(1);
    const std::string level = publish(ann, "Dusty Hall", data);
    ASSERT_FALSE(level.empty());
    Attempt run{level, level_key(data)};

    // Three runs: ann at 5/5 in 60000, ann at 5/4 in 50000, and ben at 5/5 in 55000.
    auto [status, body] = submit(ann, run);
    ASSERT_EQ(status, 200) << body;
    const std::string first_id = service_success_detail(body);
    run.time = 50000;
    run.score2 = 4;
    ASSERT_EQ(submit(ann, run).first, 200);
    run.time = 55000;
    run.score2 = 5;
    ASSERT_EQ(submit(ben, run).first, 200);

    const ktScoreList list = scores(level, ann.id);
    // total counts players rather than runs: ann's two runs plus ben's one give 2.
    EXPECT_EQ(list.total, 2u);
    ASSERT_EQ(list.lists[kScoreListSS].size(), 2u);
    EXPECT_EQ(list.lists[kScoreListSS][0].user_name, "ben");
    EXPECT_EQ(list.lists[kScoreListSS][1].user_name, "ann");
    // Ann's entry on this board is her first run, the 5/5 in 60000, not her faster 5/4 run. Ben's
    // 5/5 in 55000 ranks above it.
    EXPECT_EQ(std::to_string(list.lists[kScoreListSS][1].score_uid), first_id);
    ASSERT_EQ(list.lists[kScoreListSpeed].size(), 2u);
    EXPECT_EQ(list.lists[kScoreListSpeed][0].user_name, "ann");
    // The speed board keeps ann's faster second run, which puts her first and ben second.
    EXPECT_EQ(list.lists[kScoreListSpeed][0].time, 50000u);
    EXPECT_EQ(list.lists[kScoreListSpeed][0].score2, 4);
    EXPECT_EQ(list.lists[kScoreListSpeed][0].user_uid, ann.id);
    // Ranks are ann's positions on each board, asked for with user = ann.id.
    EXPECT_EQ(list.rank_ss, 2u);
    EXPECT_EQ(list.rank_speed, 1u);
    EXPECT_EQ(list.lists[kScoreListSSUser].size(), 2u);
    EXPECT_EQ(list.lists[kScoreListSpeedUser].size(), 2u);
    // Without a user: no ranks, no lists around anyone.
    const ktScoreList anonymous = scores(level);
    EXPECT_EQ(anonymous.rank_ss, 0u);
    EXPECT_TRUE(anonymous.lists[kScoreListSSUser].empty());
    // An unknown level has an empty board.
    EXPECT_EQ(scores("never played").total, 0u);

    // Every entry's replay downloads, wrapped with its player's name.
    for(const ktScoreEntry& entry : list.lists[kScoreListSS])
    {
        auto [code, bytes] = post(kBackend + "get_replay.php", {{"replay", std::to_string(entry.replay_uid)}});
        EXPECT_EQ(code, 200);
        EXPECT_EQ(check_replay_reply(bytes), ktReplayReplyStatus::ok);
        // The downloaded bytes equal the engine's replay reply built from the entry's name and the
        // very replay that was submitted, so the stored replay comes back unchanged.
        EXPECT_EQ(bytes, write_replay_reply(entry.user_name, sample_replay(level)));
    }
    // Unknown, non-numeric, negative, injected and empty ids all get 404 with an error reply.
    for(const std::string id : {"999999", "abc", "-1", "1 OR 1=1", ""})
    {
        auto [code, bytes] = post(kBackend + "get_replay.php", {{"replay", id}});
        EXPECT_EQ(code, 404) << id;
        EXPECT_EQ(check_replay_reply(bytes), ktReplayReplyStatus::error) << id;
    }
    // Plain GET with a query works for replay links.
    auto http = client();
    // A different backend index (3) serves the same replays, and a query string replaces the form
    // body.
    auto get = http.Get(("/backend3/get_replay.php?replay=" + first_id).c_str());
    ASSERT_TRUE(get);
    EXPECT_EQ(check_replay_reply(get->body), ktReplayReplyStatus::ok);
    // Broken score-list requests get the failure reply.
    auto broken = post(kBackend + "get_scores.php", {{"level", "x"}, {"user", "12abc"}});
    EXPECT_EQ(broken.first, 400);
    ktScoreListIndex index;
    // A user value that is not a number gets 400, and the engine's indexer reports database_error
    // for that reply.
    EXPECT_EQ(index_score_list(broken.second, index), ktScoreListStatus::database_error);
}

TEST_P(ServerTest, SubmissionsAreChecked)
{
    const Player ann = player("ann");
    const Player ben = player("ben");
    const std::string data = sample_level(2);
    const std::string level = publish(ann, "Checked", data);
    // Every case below starts from this correctly signed run.
    const Attempt run{level, level_key(data)};
    const std::string replay = sample_replay(level);

    struct Case {
        const char* what;
        std::function<void(Form&)> tamper;
        int status;
    };
    const Case cases[] = {
        {"no login key", [](Form& f) { set(f, "v1", ""); }, 403},
        {"forged login key", [](Form& f) { set(f, "v1", "AAAAAAAAAAAAAAAA"); }, 403},
        {"someone else's user id", [&](Form& f) { set(f, "user", std::to_string(ben.id)); }, 403},
        {"score changed after signing", [](Form& f) { set(f, "score1", "6"); }, 403},
        {"time changed after signing", [](Form& f) { set(f, "time", "1"); }, 403},
        // A single flipped bit may land in one of the digest's random numbers,
        // which nothing can check; a cut digest unscrambles into noise.
        {"digest cut short",
         [](Form& f) {
             for(auto& x : f)
                 if(x.first == "v0") x.second.pop_back();
         },
         403},
        {"digest missing", [](Form& f) { std::erase_if(f, [](auto& x) { return x.first == "v0"; }); }, 400},
        {"unknown level", [](Form& f) { set(f, "level", "Unknown-99"); }, 404},
        {"score out of range", [](Form& f) { set(f, "score2", "256"); }, 400},
        {"negative time", [](Form& f) { set(f, "time", "-5"); }, 400},
        {"injected level", [](Form& f) { set(f, "level", "x'; DELETE FROM scores; --"); }, 404},
        {"control characters in level", [](Form& f) { set(f, "level", "a\nb"); }, 400},
        {"replay missing", [](Form& f) { std::erase_if(f, [](auto& x) { return x.first == "replay"; }); }, 413},
        {"replay not a replay", [](Form& f) { set(f, "replay", "hello"); }, 400},
        {"replay of another level", [](Form& f) { set(f, "replay", sample_replay("Other-1")); }, 400},
        {"replay truncated", [&](Form& f) { set(f, "replay", replay.substr(0, replay.size() - 3)); }, 400},
        {"replay too large", [](Form& f) { set(f, "replay", std::string(70 * 1024, 'x')); }, 413},
    };
    for(const Case& c : cases)
    {
        // A fresh signed form for each case, so a change made by one case never carries into the
        // next.
        Form form = submission(ann, run, replay);
        c.tamper(form);
        auto [status, body] = post(kBackend + "submit_score.php", form);
        EXPECT_EQ(status, c.status) << c.what << ": " << body;
        // A reply starting with "0" would be success; no tampered form may get one.
        EXPECT_NE(body.substr(0, 1), "0") << c.what;
    }
    // A login key signs only its own player's runs: ben's key with ann's id.
    Form borrowed = submission(ann, run, replay);
    set(borrowed, "v1", ben.login_key);
    // ben's valid key with ann's user id is refused.
    EXPECT_EQ(post(kBackend + "submit_score.php", borrowed).first, 403);
    // The digest is bound to the level's content hash.
    Attempt wrong_key = run;
    wrong_key.key = "0123456789abcdef";
    // Only the hash used to scramble the digest differs; all the form fields stay correct.
    EXPECT_EQ(post(kBackend + "submit_score.php", submission(ann, wrong_key, replay)).first, 403);
    // None of the refused submissions above left a score behind.
    EXPECT_EQ(scores(level).total, 0u);
    // And the untouched run goes through.
    EXPECT_EQ(post(kBackend + "submit_score.php", submission(ann, run, replay)).first, 200);
    EXPECT_EQ(scores(level).total, 1u);
}

TEST_P(ServerTest, GameLevelsFromTheLevelsFolderTakeScores)
{
    const Player ann = player("ann");
    const std::string data = sample_level(3);
    // Registers a level name with a content hash without any upload; submissions against that name
    // are then checked against this hash.
    ASSERT_TRUE(m_server->store().set_known_level("shipped_level", level_key(data)));
    EXPECT_EQ(submit(ann, Attempt{"shipped_level", level_key(data)}).first, 200);
    EXPECT_EQ(scores("shipped_level").total, 1u);
}

TEST_P(ServerTest, LevelUploadAndDownload)
{
    const Player ann = player("ann");
    const std::string data = sample_level(4);
    // A hostile title: the stored name must keep no slash and no angle bracket.
    const std::string name = publish(ann, "../../etc/passwd <b>Bob's", data);
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(name.find('<'), std::string::npos);
    // The level id is the part after the last '-' of the stored name.
    const std::string id = name.substr(name.rfind('-') + 1);
    auto [status, body] = post("/gi/downloader.php", {{"id", id}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, data);
    // An unknown id gets 404 with an empty body.
    EXPECT_EQ(post("/gi/downloader.php", {{"id", "424242"}}), std::make_pair(404, std::string()));
    EXPECT_EQ(post("/gi/downloader.php", {{"id", "1; DROP TABLE levels"}}).first, 404);

    auto http = client();
    auto listing = http.Get("/gi/levels.php");
    ASSERT_TRUE(listing);
    // One listing line per level, tab-separated: id, name, owner and a final field.
    EXPECT_EQ(listing->body, id + "\t" + name + "\tann\t1\n");
    // The upload page the engine opens afterwards shows the published level.
    auto uploaded = http.Get("/gi/uploader.php?token=Tok1", httplib::Headers{{"Cookie", "mw_session=" + ann.session}});
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(uploaded->status, 200);
    EXPECT_NE(uploaded->body.find("is online"), std::string::npos);
    auto page = http.Get(("/" + id + "/x/").c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The level page escapes the title: no raw "<b>", and the apostrophe appears as &#39;.
    EXPECT_EQ(page->body.find("<b>"), std::string::npos);
    EXPECT_NE(page->body.find("Bob&#39;s"), std::string::npos);
}

namespace {

// The level bomb: sixteen region offsets at one block whose one segment
// block inflates to 64 MiB, in a file of about 65 KiB.
std::string level_bomb()
{
    // kRegionDataMax zero bytes whose first four bytes hold that same size, little-endian; deflate
    // shrinks the run of zeros to a tiny stream.
    std::vector<uint8_t> raw(kRegionDataMax, 0);
    for(int i = 0; i < 4; ++i) raw[size_t(i)] = uint8_t(kRegionDataMax >> (8 * i));
    std::vector<uint8_t> packed;
    deflate_default(raw.data(), raw.size(), packed);
    std::vector<uint8_t> bytes = write_level_file(false, 0, ktLevelMetadata{}, {});
    // Writes a little-endian 32-bit value at `at`, first growing the file if needed, so writing at
    // bytes.size() appends.
    auto put_u32 = [&](size_t at, uint32_t v) {
        if(at + 4 > bytes.size()) bytes.resize(at + 4);
        for(int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // Offset 12 holds the region count, the same field the "lying region count" case corrupts.
    put_u32(12, 16);
    // Sixteen 32-bit zeros appended after the header.
    for(int i = 0; i < 16; ++i) put_u32(bytes.size(), 0);
    const size_t block = bytes.size();
    // Block header: total size, header plus compressed bytes; then the size the block claims when
    // inflated.
    put_u32(block, uint32_t(kRegionHeaderBytes + packed.size()));
    put_u32(block + 4, kRegionDataMax);
    put_u32(block + 8, 0);
    put_u32(block + 12, kRegionFormat | 1u << 16); // format, one segment block
    bytes.push_back(0);                            // no backdrop
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST_P(ServerTest, HostileUploadsAreRefused)
{
    const Player ann = player("ann");
    std::string data = sample_level(5);
    std::string diff = data;
    // The first six bytes are replaced to make a diff file, which the upload refuses.
    diff.replace(0, 6, "MW_LDF");
    std::string old = data;
    // Byte 6 is changed to give a version the server does not accept.
    old[6] = 42;
    std::string lying = data;
    lying[12] = char(0xff); // region count far beyond the bytes
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"empty", "", 400},
        {"text", "hello, level", 400},
        {"truncated", data.substr(0, data.size() / 2), 400},
        {"diff", diff, 400},
        {"old version", old, 400},
        {"lying region count", lying, 400},
        {"level bomb", level_bomb(), 400},
        {"too large", std::string(300 * 1024, 'M'), 413},
    };
    for(const Case& c : cases)
    {
        auto [status, body] =
            post("/gi/uploaderBackend.php",
                 {{"name", "x"}, {"token", "T1"}, {"type", "1"}, {"data", c.bytes}, {"session", ann.session}});
        EXPECT_EQ(status, c.status) << c.what << ": " << body;
    }
    // Fields the upload needs.
    EXPECT_EQ(post("/gi/uploaderBackend.php", {{"name", "x"}, {"token", "T1"}, {"data", data}}).first, 400);
    // A token with path characters gives 400.
    EXPECT_EQ(post("/gi/uploaderBackend.php", {{"name", "x"}, {"token", "../x"}, {"type", "1"}, {"data", data}}).first,
              400);
    // A non-numeric type gives 400.
    EXPECT_EQ(post("/gi/uploaderBackend.php", {{"name", "x"}, {"token", "T1"}, {"type", "one"}, {"data", data}}).first,
              400);
    // A body declared beyond the route's limit is refused on its head, before
    // it is read; a client still sending may see its connection cut instead.
    const int cut = post("/gi/uploaderBackend.php", {{"data", std::string(1100 * 1024, 'x')}}).first;
    // 1100 KiB is far above the route's limit. The server answers 413 from the headers, or the
    // client sees no reply at all, which post() reports as 0.
    EXPECT_TRUE(cut == 413 || cut == 0) << cut;
    // None of the refused uploads stored a level.
    EXPECT_TRUE(m_server->store().list_levels(0, 10).empty());
}

TEST_P(ServerTest, UploadsWithoutSessionWaitForTheirUploader)
{
    EXPECT_EQ(reg("ann"), "0");
    const std::string data = sample_level(6);
    // Type 2 without a session stores the level unpublished, bound to its token.
    auto [status, body] = post("/gi/uploaderBackend.php",
                               {{"name", "Later"}, {"token", "AbB509zdm9AlX591"}, {"type", "2"}, {"data", data}});
    ASSERT_EQ(status, 200);
    const std::string name = service_success_detail(body);
    const std::string id = name.substr(name.rfind('-') + 1);
    // The level cannot be downloaded until someone claims it.
    EXPECT_EQ(post("/gi/downloader.php", {{"id", id}}).first, 404);

    auto http = client();
    // Without a session cookie the uploader page asks for a login.
    auto form = http.Get("/gi/uploader.php?token=AbB509zdm9AlX591");
    ASSERT_TRUE(form);
    EXPECT_NE(form->body.find("name=\"password\""), std::string::npos);
    // A wrong password leaves the level unclaimed, with 403.
    EXPECT_EQ(
        post("/gi/uploader.php", {{"token", "AbB509zdm9AlX591"}, {"username", "ann"}, {"password", "wrong-pw"}}).first,
        403);
    auto claimed =
        post("/gi/uploader.php", {{"token", "AbB509zdm9AlX591"}, {"username", "ann"}, {"password", "secret-pw"}});
    // The right credentials claim and publish the level, which can then be downloaded.
    EXPECT_EQ(claimed.first, 200);
    EXPECT_EQ(post("/gi/downloader.php", {{"id", id}}).second, data);
    // Claimed: another player cannot take it, its uploader sees it again.
    EXPECT_EQ(reg("bob"), "0");
    // Once claimed, another user gets 404 for the token.
    EXPECT_EQ(
        post("/gi/uploader.php", {{"token", "AbB509zdm9AlX591"}, {"username", "bob"}, {"password", "secret-pw"}}).first,
        404);
    EXPECT_EQ(
        post("/gi/uploader.php", {{"token", "AbB509zdm9AlX591"}, {"username", "ann"}, {"password", "secret-pw"}}).first,
        200);
    // A logged-in browser gets the level's title and a form with its
    // session's token; the form's POST publishes.
    post("/gi/uploaderBackend.php", {{"name", "Cookie"}, {"token", "Zz9"}, {"type", "2"}, {"data", data}});
    const std::string session = service_success_detail(login("ann"));
    // mw_session is the second cookie in the header, so it must be found among several.
    httplib::Headers cookie = {{"Cookie", "theme=dark; mw_session=" + session}};
    auto page = http.Get("/gi/uploader.php?token=Zz9", cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Cookie"), std::string::npos);
    // The page shows the title but no "is online" yet: the level is not published until the form
    // is posted.
    EXPECT_EQ(page->body.find("is online"), std::string::npos);
    // Only the claimed "Later" level is listed so far.
    EXPECT_EQ(m_server->store().list_levels(0, 10).size(), 1u);
    const std::string mark = "name=\"csrf\" value=\"";
    const size_t at = page->body.find(mark);
    ASSERT_NE(at, std::string::npos);
    // The CSRF value runs from the end of the mark to the next double quote.
    const std::string csrf =
        page->body.substr(at + mark.size(), page->body.find('"', at + mark.size()) - at - mark.size());
    // Sent as a URL-encoded form, not multipart, with the same session cookie.
    auto published = http.Post("/gi/uploader.php", cookie, httplib::Params{{"token", "Zz9"}, {"csrf", csrf}});
    ASSERT_TRUE(published);
    EXPECT_EQ(published->status, 200);
    EXPECT_NE(published->body.find("is online"), std::string::npos);
    // After posting, the "Cookie" level is published too, making two.
    EXPECT_EQ(m_server->store().list_levels(0, 10).size(), 2u);
}

TEST_P(ServerTest, CrashReports)
{
    auto http = client();
    httplib::MultipartFormDataItems items = {
        {"upload_file_minidump", std::string("MDMP\0\x01\x02", 7), "abc.dmp", "application/octet-stream"},
        {"prod", "linux", "", ""},
        {"ver", "0.1", "", ""},
        {"angelstacks", "main stack\nWORKER 0\nworker stack", "", ""},
        {"output.log", "log text\n", "output.log", "application/octet-stream"},
    };
    // Fields with a file name go as file parts, the way a crash reporter sends them.
    auto result = http.Post("/report_crash", items);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const std::string id = service_success_detail(result->body);
    // The success detail is the report's numeric id in the store.
    auto report = m_server->store().crash(std::stoll(id));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->minidump, std::string("MDMP\0\x01\x02", 7));
    EXPECT_EQ(report->log, "log text\n");
    EXPECT_EQ(report->stacks, "main stack\nWORKER 0\nworker stack");
    EXPECT_EQ(report->version, "0.1");
    // A report without a minidump is refused with 400.
    EXPECT_EQ(post("/report_crash", {{"prod", "linux"}}).first, 400);
    // 200 KiB exceeds the 128 KiB minidump limit.
    EXPECT_EQ(post("/report_crash", {{"upload_file_minidump", std::string(200 * 1024, 'd')}}).first, 400);
}

TEST_P(ServerTest, ConcurrentSubmissions)
{
    std::vector<Player> players;
    // Four players; thread t submits as player t % 4, so each player is used by two threads, t and
    // t + 4.
    for(int i = 0; i < 4; ++i) players.push_back(player("runner" + std::to_string(i)));
    const std::string data = sample_level(7);
    const std::string level = publish(players[0], "Crowded", data);
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    // Eight threads with six runs each, 48 submissions that all must be accepted.
    for(int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for(int i = 0; i < 6; ++i)
            {
                Attempt run{level, level_key(data)};
                // Times vary from 30000 to 34900 in steps of 100. For example t = 2, i = 4 gives
                // (26 + 28) % 50 = 4, so 30400.
                run.time = 30000 + uint32_t((t * 13 + i * 7) % 50) * 100;
                // Each submit opens its own client, so the requests run on separate connections.
                if(submit(players[size_t(t % 4)], run).first == 200) ++accepted;
            }
        });
    }
    for(auto& thread : threads) thread.join();
    EXPECT_EQ(accepted.load(), 48);
    const ktScoreList list = scores(level);
    // One board entry per player, however many runs each made.
    EXPECT_EQ(list.total, 4u);
    ASSERT_EQ(list.lists[kScoreListSpeed].size(), 4u);
    // The speed board is ordered by ascending time.
    for(size_t i = 1; i < 4; ++i)
        EXPECT_LE(list.lists[kScoreListSpeed][i - 1].time, list.lists[kScoreListSpeed][i].time);
    for(const ktScoreEntry& entry : list.lists[kScoreListSpeed])
    {
        // The entry's player index, which is also the first of the two threads that played as that
        // player.
        const int t0 =
            int(std::find_if(players.begin(), players.end(), [&](const Player& p) { return p.id == entry.user_uid; }) -
                players.begin());
        uint32_t best = UINT32_MAX;
        // Recomputes this player's best time over both of its threads. runner2's best is 30400:
        // its threads 2 and 6 reach offsets 4 and 6 at best.
        for(int t = t0; t < 8; t += 4)
            for(int i = 0; i < 6; ++i) best = std::min(best, 30000 + uint32_t((t * 13 + i * 7) % 50) * 100);
        // Under concurrent writes the board must keep exactly each player's fastest run.
        EXPECT_EQ(entry.time, best);
    }
}

TEST_P(ServerTest, UnknownPathsAndMethods)
{
    auto http = client();
    auto missing = http.Get("/backend1/no_such_thing.php");
    ASSERT_TRUE(missing);
    // An unknown script under a valid backend prefix gets 404.
    EXPECT_EQ(missing->status, 404);
    // An index that is not a number does not match the backend routes.
    auto wrong_index = http.Post("/backendx/get_scores.php", "", "text/plain");
    ASSERT_TRUE(wrong_index);
    EXPECT_EQ(wrong_index->status, 404);
    // Other backend indices reach the same boards.
    auto other = post_form(http, "/backend42/get_scores.php", {{"level", "a"}});
    ASSERT_TRUE(other);
    ktScoreList list;
    // A level that was never played still gives a reply the engine's reader accepts.
    EXPECT_TRUE(read_score_list(other->body, list));
}

// The name generator makes the parameter the suffix of each test name, so a test's two runs are
// named .../sqlite and .../postgres.
INSTANTIATE_TEST_SUITE_P(Databases, ServerTest, testing::Values("sqlite", "postgres"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
