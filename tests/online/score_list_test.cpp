// Score boards: parsing a score list into a request, the getters and their
// offsets, every refusal with its error string and log lines, and the
// script declarations.

#include "http_test_server.h"

#include "core/log.h"
#include "online/backend_messages.h"
#include "online/http_manager.h"
#include "online/http_request.h"
#include "online/online_settings.h"
#include "online/score_list.h"
#include "script/script_api.h"
#include "support/log_capture.h"
#include "support/script_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Every field is derived from rank so that entries differ. For example, rank 2 gives user_uid 20,
// replay_uid 200, score_uid 2000, score1 2, score2 253 and character_id 60002.
ktScoreEntry entry(const std::string& name, uint32_t rank, uint32_t time)
{
    ktScoreEntry e;
    e.user_name = name;
    e.rank = rank;
    e.time = time;
    e.user_uid = rank * 10;
    e.replay_uid = rank * 100;
    e.score_uid = rank * 1000;
    e.score1 = uint8_t(rank);
    e.score2 = uint8_t(255 - rank);
    e.character_id = uint16_t(60000 + rank);
    return e;
}

// The four lists hold 2, 1, 3 and 0 entries, with ranks 7 and 12 and a total of 345. Each list
// therefore starts at a different offset, and one list is empty.
ktScoreList sample_list()
{
    ktScoreList list;
    list.lists[kScoreListSS] = {entry("alpha", 1, 1000), entry("beta", 2, 1100)};
    list.lists[kScoreListSSUser] = {entry("me", 7, 2000)};
    list.lists[kScoreListSpeed] = {entry("speedy", 1, 900), entry("zoom", 2, 950), entry("std::32", 3, 990)};
    list.lists[kScoreListSpeedUser] = {};
    list.rank_ss = 7;
    list.rank_speed = 12;
    list.total = 345;
    return list;
}

void expect_score(const ktHttpScore& s, const ktScoreEntry& e)
{
    EXPECT_EQ(s.user_name, e.user_name);
    EXPECT_EQ(s.rank, e.rank);
    EXPECT_EQ(s.time, e.time);
    EXPECT_EQ(s.user_uid, e.user_uid);
    EXPECT_EQ(s.replay_uid, e.replay_uid);
    EXPECT_EQ(s.score_uid, e.score_uid);
    EXPECT_EQ(s.score1, e.score1);
    EXPECT_EQ(s.score2, e.score2);
    EXPECT_EQ(s.character_id, e.character_id);
}

void expect_empty(const ktHttpScore& s)
{
    EXPECT_EQ(s.user_name, "");
    // ORs every numeric field together so any nonzero value fails the single check.
    EXPECT_EQ(s.rank | s.time | s.user_uid | s.replay_uid | s.score_uid | s.score1 | s.score2 | s.character_id, 0u);
}

TEST(ScoreList, GettersFindEachListBehindTheOnesBefore)
{
    const ktScoreList list = sample_list();
    ktHttpRequest request("unused");
    request.set_result_string(write_score_list(list));
    // parse_score_list returns 1 on success and 0 on refusal, and fills the request's score index
    // with the counts, ranks and total.
    ASSERT_EQ(parse_score_list(request), 1u);
    const ktScoreListIndex& index = request.score_index();
    EXPECT_EQ(index.counts[kScoreListSS], 2u);
    EXPECT_EQ(index.counts[kScoreListSSUser], 1u);
    EXPECT_EQ(index.counts[kScoreListSpeed], 3u);
    EXPECT_EQ(index.counts[kScoreListSpeedUser], 0u);
    EXPECT_EQ(index.rank_ss, 7u);
    EXPECT_EQ(index.rank_speed, 12u);
    EXPECT_EQ(index.total, 345u);
    // For each kind, every stored entry must come back. Both the index equal to the count and
    // UINT32_MAX must give an empty score rather than an entry from a neighbouring list.
    for(int kind = 0; kind < 4; ++kind)
    {
        for(uint32_t i = 0; i < list.lists[kind].size(); ++i)
            expect_score(score_at(request, ktScoreListKind(kind), i), list.lists[kind][i]);
        expect_empty(score_at(request, ktScoreListKind(kind), uint32_t(list.lists[kind].size())));
        expect_empty(score_at(request, ktScoreListKind(kind), UINT32_MAX));
    }
    // Speed 0 is the entry after the SS and SS-user entries.
    EXPECT_EQ(score_at(request, kScoreListSpeed, 0).user_name, "speedy");
    // The response gone: nothing to decode.
    request.set_result_string("");
    // With the result string cleared, the getters have no bytes to read and return an empty score.
    expect_empty(score_at(request, kScoreListSS, 0));
}

TEST(ScoreList, AllCountsZeroParsesWithEmptyScores)
{
    ktScoreList list;
    // Only total is set, so all four lists are empty. Parsing still succeeds and keeps the total.
    list.total = 3;
    ktHttpRequest request("unused");
    request.set_result_string(write_score_list(list));
    EXPECT_EQ(parse_score_list(request), 1u);
    EXPECT_EQ(request.score_index().total, 3u);
    for(int kind = 0; kind < 4; ++kind) expect_empty(score_at(request, ktScoreListKind(kind), 0));
}

TEST(ScoreList, NamesUpToThirtyTwoBytes)
{
    for(size_t length : {0u, 1u, 31u, 32u, 33u, 200u})
    {
        ktScoreList list;
        list.lists[kScoreListSS] = {entry(std::string(length, 'n'), 1, 5)};
        std::string bytes = write_score_list(list);
        // The writer cuts long names; patch the length field to what we want
        // and give the name its bytes.
        if(length > 32)
        {
            // The header sums to 31 bytes. After it, the entry's 16-bit name length sits at
            // offsets 4 and 5, low byte first, followed by 32 name bytes. For a length of 33 the
            // length bytes become 33 and 0, and one more 'n' goes after the 32 written ones; for
            // 200, 168 more are added.
            const size_t header = 6 + 1 + 4 + 8 + 12;
            bytes[header + 4] = char(length & 0xff);
            bytes[header + 5] = char(length >> 8);
            bytes.insert(header + 6 + 32, std::string(length - 32, 'n'));
        }
        LogCapture log;
        ktHttpRequest request("unused");
        request.set_result_string(bytes);
        const uint32_t ok = parse_score_list(request);
        // Names of up to 32 bytes parse and log nothing; a longer name refuses the whole list.
        EXPECT_EQ(ok, length <= 32 ? 1u : 0u) << length;
        if(ok)
        {
            EXPECT_EQ(score_at(request, kScoreListSS, 0).user_name, std::string(length, 'n'));
            EXPECT_EQ(log.text(), "");
        }
        else
        {
            // A refusal sets one error text, logs it with a newline and leaves the index cleared,
            // total included.
            EXPECT_EQ(request.get_error_string(), "Error parsing scores.");
            EXPECT_EQ(log.text(), "Error parsing scores.\n");
            expect_empty(score_at(request, kScoreListSS, 0));
            EXPECT_EQ(request.score_index().total, 0u);
        }
    }
}

TEST(ScoreList, RefusalsSetTheirErrorAndLogLines)
{
    std::string v3 = write_score_list(sample_list());
    // Byte 7 is set to 3, and the expected log line shows that value right after the version
    // message.
    v3[7] = 3;
    // Each reply is checked for the error text left on the request and the exact log output.
    // "previous" marks the case that leaves the error string untouched. An empty reply logs
    // nothing, and replies that are not a score list are logged as received.
    const struct {
        std::string reply;
        std::string error;
        std::string log;
    } cases[] = {
        {"", "Error loading score list.", ""},
        {"MW_GS", "Invalid score data.", "MW_GS\n"},
        {"<html>oops</html>", "Invalid score data.", "<html>oops</html>\n"},
        {"MW_GSC", "Database error retrieving scores.", "MW_GSC\n"},
        {write_score_list_failure(), "Database error retrieving scores.", "MW_GSC0\n"},
        {v3, "previous", "Version doesn't match server.3\n"},
    };
    for(const auto& c : cases)
    {
        LogCapture log;
        ktHttpRequest request("unused");
        request.set_error_string("previous");
        request.set_result_string(c.reply);
        EXPECT_EQ(parse_score_list(request), 0u) << c.reply;
        EXPECT_EQ(request.get_error_string(), c.error) << c.reply;
        EXPECT_EQ(log.text(), c.log) << c.reply;
        // Every refusal leaves all four counts at zero.
        for(int kind = 0; kind < 4; ++kind) EXPECT_EQ(request.score_index().counts[kind], 0u);
    }
}

// A failed second parse must not keep the counts from the first one.
TEST(ScoreList, ParsingAgainResetsTheCounters)
{
    ktHttpRequest request("unused");
    request.set_result_string(write_score_list(sample_list()));
    ASSERT_EQ(parse_score_list(request), 1u);
    request.set_result_string("garbage");
    EXPECT_EQ(parse_score_list(request), 0u);
    EXPECT_EQ(request.score_index().counts[kScoreListSS], 0u);
    expect_empty(score_at(request, kScoreListSS, 0));
}

// Feeds every prefix of a valid list, from empty up to one byte short, and reads four entries of
// each kind. No values are checked, only that parsing and reading finish on short data.
TEST(ScoreList, TruncatedListsKeepWhatIsWhole)
{
    const std::string bytes = write_score_list(sample_list());
    for(size_t cut = 0; cut < bytes.size(); ++cut)
    {
        ktHttpRequest request("unused");
        request.set_result_string(bytes.substr(0, cut));
        parse_score_list(request);
        for(int kind = 0; kind < 4; ++kind)
            for(uint32_t i = 0; i < 4; ++i) (void)score_at(request, ktScoreListKind(kind), i);
    }
}

// The script needs both groups: kt_http_request with its score methods, and the login and password
// functions checked below.
void register_online(asIScriptEngine* engine)
{
    register_http_api(engine);
    register_account_api(engine);
}

TEST(ScoreListScript, DeclarationsAndABoardFromAServer)
{
    HttpTestServer server;
    ktHttpManager manager;
    const std::string list = write_score_list(sample_list());
    // The server answers every request with the same sample list bytes.
    server.set_handler([&](const RecordedRequest&) { return list; });
    // Requests built from endpoint names now go to the test server.
    set_online_backend_url(server.base_url());

    ScriptHarness harness(register_online);
    asITypeInfo* request = harness.engine()->GetTypeInfoByName("kt_http_request");
    ASSERT_NE(request, nullptr);
    // Each score method must be registered on kt_http_request with exactly this declaration.
    for(const char* decl :
        {"uint parse_vellum_login()", "uint parse_vellum_register()", "uint parse_score_list()",
         "uint get_score_count_ss()", "uint get_score_count_ss_user()", "uint get_score_count_speed()",
         "uint get_score_count_speed_user()", "uint get_score_count_total()", "uint get_rank_ss()",
         "uint get_rank_speed()", "http_score get_score_at_ss(uint)", "http_score get_score_at_ss_user(uint)",
         "http_score get_score_at_speed(uint)", "http_score get_score_at_speed_user(uint)"})
        EXPECT_NE(request->GetMethodByDecl(decl), nullptr) << decl;
    for(const char* decl :
        {"void initialise_register_request(kt_http_request@+, const string &in, const string &in, const string &in)",
         "void initialise_login_request(kt_http_request@+, const string &in, const string &in)",
         "void complete_vellum_login()", "void guest_login()", "string encrypt_password(const string &in)",
         "string decrypt_password(const string &in)"})
        EXPECT_NE(harness.engine()->GetGlobalFunctionByDecl(decl), nullptr) << decl;

    // The script sets backend index 2, submits, and polls update until the state leaves 0, giving
    // up after 20000000 rounds. A request made from "x" and never sent has nothing to parse.
    ASSERT_NE(harness.build(R"(
        string run()
        {
            set_backend_index(2);
            kt_http_request@ r = kt_http_request("get_scores");
            r.add_var("level", "downhill");
            r.submit();
            for(uint i = 0; i < 20000000 && r.get_state() == 0; ++i)
                r.update();
            test_expect(r.parse_score_list() == 1, "parsed");
            string text = r.get_score_count_ss() + "," + r.get_score_count_ss_user() + "," +
                         r.get_score_count_speed() + "," + r.get_score_count_speed_user() + "," +
                         r.get_score_count_total() + "," + r.get_rank_ss() + "," + r.get_rank_speed();
            http_score s = r.get_score_at_speed(1);
            text += "|" + s.user_name + "," + s.rank + "," + s.time + "," + s.score1 + "," + s.character_id;
            text += "|" + r.get_score_at_ss_user(0).user_name + "|" + r.get_score_at_speed_user(0).user_name;
            kt_http_request@ empty = kt_http_request("x");
            test_expect(empty.parse_score_list() == 0, "empty");
            text += "|" + empty.get_error_string();
            return text;
        }
    )"),
              nullptr);
    // Traced from sample_list: counts 2,1,3,0, total 345, ranks 7 and 12. Speed entry 1 is zoom
    // with rank 2, time 950, score1 2 and character 60002, and ss_user 0 is me. The empty
    // speed-user list gives an empty name, and the unsent request reports "Error loading score
    // list.".
    EXPECT_EQ(harness.call_string("string run()"), "2,1,3,0,345,7,12|zoom,2,950,2,60002|me||Error loading score list.");
    // This is reached only if the ASSERTs above passed. It puts the backend URL and base back for
    // later tests.
    set_online_backend_url("");
    reset_backend_base();
}

} // namespace
