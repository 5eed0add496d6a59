// HTTP requests through the script interface: the declarations as
// registered, and a script that talks to a local server.

#include "http_test_server.h"

#include "online/online_settings.h"
#include "script/script_api.h"
#include "support/script_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Passed to each ScriptHarness so its engine registers the HTTP script API.
void register_http(asIScriptEngine* engine) { register_http_api(engine); }

TEST(HttpScript, RegistersEveryDeclaration)
{
    ScriptHarness harness(register_http);
    // Any registration error shows up as a harness message and fails the test.
    for(const std::string& m : harness.messages()) EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
    asIScriptEngine* e = harness.engine();

    asITypeInfo* request = e->GetTypeInfoByName("kt_http_request");
    ASSERT_NE(request, nullptr);
    // A reference type with a single factory taking a string. Scripts hold it by handle.
    EXPECT_TRUE(request->GetFlags() & asOBJ_REF);
    ASSERT_EQ(request->GetFactoryCount(), 1u);
    EXPECT_STREQ(request->GetFactoryByIndex(0)->GetDeclaration(false),
                 "kt_http_request@ kt_http_request(const string&in)");
    for(const char* decl :
        {"int submit()", "void add_var(const string &in, const string &in)", "int get_state()", "void update()",
         "void set_result_string(const string& in)", "string get_result_string()", "string get_error_string()"})
        EXPECT_NE(request->GetMethodByDecl(decl), nullptr) << decl;
    for(const char* decl : {"void set_backend_index(uint)", "void set_tracking_version(uint)"})
        EXPECT_NE(e->GetGlobalFunctionByDecl(decl), nullptr) << decl;

    asITypeInfo* score = e->GetTypeInfoByName("http_score");
    ASSERT_NE(score, nullptr);
    // A value type, so assigning one http_score to another copies its fields, as the script below
    // checks.
    EXPECT_TRUE(score->GetFlags() & asOBJ_VALUE);
    const char* fields[] = {"string user_name", "uint user_uid", "uint replay_uid", "uint time",        "uint rank",
                            "uint8 score1",     "uint8 score2",  "uint score_uid",  "uint character_id"};
    // Both the number of properties and their order are checked.
    ASSERT_EQ(score->GetPropertyCount(), std::size(fields));
    for(asUINT i = 0; i < score->GetPropertyCount(); ++i) EXPECT_STREQ(score->GetPropertyDeclaration(i), fields[i]);
}

TEST(HttpScript, ScriptSendsAFormAndReadsTheReply)
{
    HttpTestServer server;
    ktHttpManager manager;
    server.set_handler([](const RecordedRequest& r) { return "got " + r.method + " " + r.path; });
    set_online_backend_url(server.base_url());

    ScriptHarness harness(register_http);
    // In the script, r.update() is the only thing that moves a transfer, so the loop bound caps
    // the wait. Setting backend index 5 puts both paths under /backend5. The request with
    // variables is sent as POST; "ping", with none, is sent as GET. Handle g is dropped
    // mid-transfer and must not disturb h.
    ASSERT_NE(harness.build(R"(
        string wait(kt_http_request@ r)
        {
            for(uint i = 0; i < 20000000 && r.get_state() == 0; ++i)
                r.update();
            test_expect(r.get_state() == 1, "finished");
            return r.get_result_string();
        }
        string run()
        {
            set_tracking_version(12);
            set_backend_index(5);
            kt_http_request@ r = kt_http_request("get_scores");
            test_expect(r.get_state() == 0, "fresh");
            r.add_var("level", "a b&x");
            r.add_var("hash", "0");
            test_expect(r.submit() == 1, "submit");
            string first = wait(r);
            kt_http_request@ g = kt_http_request("ping");
            g.submit();
            @g = null;  // dropped mid-transfer
            kt_http_request@ h = kt_http_request("ping");
            h.submit();
            string second = wait(h);
            h.set_result_string("MW_LGN");
            test_expect(h.get_result_string() == "MW_LGN", "set result");
            test_expect(h.get_error_string() == "", "no error");
            http_score s;
            s.user_name = "mop";
            s.score1 = 255;
            http_score t = s;
            test_expect(t.user_name == "mop" && t.score1 == 255, "score copy");
            return first + "|" + second;
        }
    )"),
              nullptr);
    EXPECT_EQ(harness.call_string("string run()"), "got POST /backend5/get_scores.php|got GET /backend5/ping.php");

    const auto seen = server.requests();
    // At least two, because the dropped request g may or may not reach the server first.
    ASSERT_GE(seen.size(), 2u);
    const auto& parts = seen[0].parts;
    ASSERT_EQ(parts.size(), 2u);
    // Parts are sorted by name, so "hash" comes before "level". The space and ampersand arrive
    // unchanged.
    EXPECT_EQ(parts[0].name, "hash");
    EXPECT_EQ(parts[1].name, "level");
    EXPECT_EQ(parts[1].data, "a b&x");
    set_online_backend_url("");
    reset_backend_base();
}

TEST(HttpScript, AReplyPastTheLimitFailsWithItsReason)
{
    HttpTestServer server;
    ktHttpManager manager;
    server.set_handler([](const RecordedRequest&) { return std::string(100, 'z'); });
    set_online_backend_url(server.base_url());
    // Service replies are capped at 64 bytes here, so the 100-byte reply fails with that limit in
    // its error string.
    set_http_default_limits(ktHttpKind::service, {64, 1, 5, 10000});

    ScriptHarness harness(register_http);
    ASSERT_NE(harness.build(R"(
        string run()
        {
            set_backend_index(2);
            kt_http_request@ r = kt_http_request("get_scores");
            r.submit();
            for(uint i = 0; i < 20000000 && r.get_state() == 0; ++i)
                r.update();
            test_expect(r.get_state() == 1, "finished");
            test_expect(r.get_result_string() == "", "no bytes");
            return r.get_error_string();
        }
    )"),
              nullptr);
    EXPECT_NE(harness.call_string("string run()").find("larger than the limit of 64 bytes"), std::string::npos);
    // The limits and backend settings are global, so they are reset for later tests.
    reset_http_default_limits();
    set_online_backend_url("");
    reset_backend_base();
}

} // namespace
