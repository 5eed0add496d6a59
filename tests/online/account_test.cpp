// Accounts: the service pages' requests and replies, the backend login with
// its reply and log lines, and the step's poll with its retries.

#include "http_test_server.h"

#include "core/log.h"
#include "online/account.h"
#include "online/backend_messages.h"
#include "online/http_manager.h"
#include "online/http_request.h"
#include "online/online_settings.h"
#include "online/service_text.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// SetUp points both the backend and the sharing URLs at the local test server and picks backend
// index 3, which shows up as "/backend3/" in the request paths; TearDown undoes both and resets
// the account.
class Account : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_account();
        set_online_backend_url(m_server.base_url());
        set_online_sharing_url(m_server.base_url());
        set_backend_index(3);
    }
    void TearDown() override
    {
        // Drops the fixture's reference to any login a test left pending.
        if(m_pending) m_pending->release();
        set_online_backend_url("");
        set_online_sharing_url("");
        reset_backend_base();
        reset_account();
    }
    // Steps the poll until the pending login has finished once.
    void pump_pending()
    {
        ASSERT_NE(m_pending, nullptr);
        // The pending login is held as ktRefCounted and cast back to a request so it can be
        // pumped.
        ASSERT_TRUE(pump_until_done(m_manager, *static_cast<ktHttpRequest*>(m_pending)));
    }

    HttpTestServer m_server;
    ktHttpManager m_manager;
    // The slot that the login functions fill and replace; when a poll finishes the login it sets
    // it back to null.
    ktRefCounted* m_pending = nullptr;
    // Frames left before a failed login is sent again.
    int32_t m_countdown = kLoginRetryFrames;
    // Receives the user id of a successful login; a failure leaves it as it was.
    uint32_t m_uid = 0;
};

TEST(ServicePages, RepliesGiveCodesAndTexts)
{
    const struct {
        std::string reply;
        uint32_t code;
        std::string error;
    } cases[] = {
        {"0", 0, "Success!"},
        {"0_session-token", 0, "Success!"},
        {"0junk", 0, "Success!"},
        {"3_That name is taken.", 3, "That name is taken."},
        {"7_", 7, "Error connecting to server."},
        {"", 1, "Error connecting to server."},
        {"x_oops", 1, "Error connecting to server."},
        {"<html>502</html>", 1, "Error connecting to server."},
        {"5", 1, "Error connecting to server."},
    };
    // The same table is run against both the register and the login parsers: a leading 0 is
    // success whatever follows, a nonzero code needs "_" and its text, and an empty text after "_"
    // falls back to the generic message.
    for(const auto& c : cases)
    {
        for(bool login : {false, true})
        {
            ktHttpRequest request("http://127.0.0.1:1/x");
            request.set_result_string(c.reply);
            EXPECT_EQ(login ? parse_vellum_login(&request) : parse_vellum_register(&request), c.code) << c.reply;
            EXPECT_EQ(request.get_error_string(), c.error) << c.reply;
        }
    }
    // A null request counts as code 1.
    EXPECT_EQ(parse_vellum_login(nullptr), 1u);
}

TEST_F(Account, PagesAreAskedWithTheirFormsAndRememberTheName)
{
    ktHttpRequest* reg = new ktHttpRequest("unused");
    // Initialising the request replaces its URL and also stores the name and password as the
    // account's.
    initialise_register_request(reg, "mopper", "s3cret pw&", "mop@example.org");
    EXPECT_EQ(reg->url(), m_server.base_url() + "/gi/register.php");
    EXPECT_EQ(account_user_name(), "mopper");
    EXPECT_EQ(account_password(), "s3cret pw&");
    reg->submit();
    ASSERT_TRUE(pump_until_done(m_manager, *reg));
    reg->release();

    ktHttpRequest* login = new ktHttpRequest("unused");
    initialise_login_request(login, "mopper2", "pw");
    EXPECT_EQ(login->url(), m_server.base_url() + "/gi/login.php");
    login->submit();
    ASSERT_TRUE(pump_until_done(m_manager, *login));
    login->release();
    EXPECT_EQ(account_user_name(), "mopper2");

    const auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/gi/register.php");
    // The form parts arrive as email, password, username for register and password, username for
    // login.
    ASSERT_EQ(seen[0].parts.size(), 3u);
    EXPECT_EQ(seen[0].parts[0].name, "email");
    EXPECT_EQ(seen[0].parts[0].data, "mop@example.org");
    EXPECT_EQ(seen[0].parts[1].name, "password");
    EXPECT_EQ(seen[0].parts[1].data, "s3cret pw&"); // as typed, not encoded
    EXPECT_EQ(seen[0].parts[2].name, "username");
    EXPECT_EQ(seen[1].path, "/gi/login.php");
    ASSERT_EQ(seen[1].parts.size(), 2u);
    EXPECT_EQ(seen[1].parts[0].name, "password");
    EXPECT_EQ(seen[1].parts[1].data, "mopper2");
}

TEST_F(Account, BackendLoginSendsProofAndSessionOfThePageLogin)
{
    ktHttpRequest page("unused");
    // A parsed "0_the-session" reply keeps the session token, which complete_vellum_login then
    // sends.
    initialise_login_request(&page, "mopper", "pw");
    page.set_result_string("0_the-session");
    ASSERT_EQ(parse_vellum_login(&page), 0u);
    complete_vellum_login(m_pending, m_countdown);
    pump_pending();
    guest_login(m_pending, m_countdown);
    pump_pending();
    EXPECT_EQ(account_user_name(), "guest");
    EXPECT_EQ(account_password(), "");

    const auto seen = m_server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/backend3/login_vellum_debug.php");
    ASSERT_EQ(seen[0].parts.size(), 4u);
    EXPECT_EQ(seen[0].parts[0].name, "name");
    EXPECT_EQ(seen[0].parts[0].data, "mopper");
    EXPECT_EQ(seen[0].parts[1].name, "session");
    EXPECT_EQ(seen[0].parts[1].data, "the-session");
    EXPECT_EQ(seen[0].parts[2].name, "urlenc");
    EXPECT_EQ(seen[0].parts[2].data, "true");
    EXPECT_EQ(seen[0].parts[3].name, "v0");
    std::string proof;
    ASSERT_TRUE(url_decode(seen[0].parts[3].data, proof));
    // The proof has to survive decoding and re-encoding unchanged, and it matches only the name
    // that it was made for.
    EXPECT_EQ(url_encode(proof), seen[0].parts[3].data);
    EXPECT_TRUE(login_proof_matches(proof, "mopper"));
    EXPECT_FALSE(login_proof_matches(proof, "guest"));
    // The guest has no session to show.
    ASSERT_EQ(seen[1].parts.size(), 3u);
    EXPECT_EQ(seen[1].parts[0].data, "guest");
    EXPECT_EQ(seen[1].parts[1].name, "urlenc");
}

TEST_F(Account, LoginRepliesAreReadOrRefusedWithTheirLogLines)
{
    const std::string key = "0123456789abcdef";
    const std::string good = write_login_reply(77, key);
    std::string v3 = good;
    // Byte 7 of the reply is the version, so this makes a reply with version 3.
    v3[7] = 3;
    const struct {
        std::string reply;
        bool ok;
        std::string log;
    } cases[] = {
        {good, true, ""},
        {"", false, "Invalid login data!\n\n"},
        {"MW_LG", false, "Invalid login data!\nMW_LG\n"},
        {"<html>", false, "Invalid login data!\n<html>\n"},
        {"MW_LGN", false, "Error logging user in!\nMW_LGN\n"},
        {write_login_failure(), false, "Error logging user in!\nMW_LGN0\n"},
        {"MW_LGN2" + good.substr(7), false, "Error logging user in!\nMW_LGN2\n"},
        {"MW_LGN1", false, "Login data version does not match!\n0\n"},
        {v3, false, "Login data version does not match!\n3\n"},
    };
    for(const auto& c : cases)
    {
        reset_account();
        LogCapture log;
        ktHttpRequest request("unused");
        request.set_result_string(c.reply);
        EXPECT_EQ(read_backend_login(request), c.ok);
        EXPECT_EQ(log.text(), c.log);
        // A refused reply leaves the key empty and the user id at 0.
        EXPECT_EQ(account_login_key(), c.ok ? key : "");
        EXPECT_EQ(request.user_id(), c.ok ? 77u : 0u);
        if(c.ok)
        {
            // On success the request's error string holds the token derived from the key.
            EXPECT_EQ(request.get_error_string(), login_token_from_key(key));
        }
    }
}

TEST_F(Account, NoTokenOrKeyReachesTheLog)
{
    // A failure status with a token behind it: only magic and status are shown.
    const std::string key = "KEYKEYKEYKEYKEY!";
    std::string reply = write_login_reply(5, key);
    // Byte 6 is the status; setting it to '0' turns an otherwise valid reply into a failure.
    reply[6] = '0';
    LogCapture log;
    ktHttpRequest request("unused");
    request.set_result_string(reply);
    EXPECT_FALSE(read_backend_login(request));
    request.set_result_string(write_login_reply(5, key));
    EXPECT_TRUE(read_backend_login(request));
    const std::string text = log.text();
    EXPECT_EQ(text.find(key), std::string::npos);
    EXPECT_EQ(text.find(login_token_from_key(key)), std::string::npos);
}

TEST_F(Account, PollStoresTheUserIdAndLetsGo)
{
    m_server.set_handler([](const RecordedRequest&) { return write_login_reply(4242, "fedcba9876543210"); });
    LogCapture log;
    complete_vellum_login(m_pending, m_countdown);
    ktHttpRequest* request = static_cast<ktHttpRequest*>(m_pending);
    // The extra reference lets the test see the request after the poll has let go of it.
    request->add_ref();
    pump_pending();
    poll_pending_login(m_pending, m_countdown, m_uid);
    EXPECT_EQ(m_pending, nullptr);
    EXPECT_EQ(m_uid, 4242u);
    // The poll has dropped the slot's reference, so only the test's own remains.
    EXPECT_EQ(request->ref_count(), 1); // ours alone
    request->release();
    EXPECT_EQ(account_login_key(), "fedcba9876543210");
    EXPECT_EQ(log.text(), "LOGGED IN WITH USER ID 4242\n");
}

TEST_F(Account, FailedLoginIsResentAfterItsCountdownAndLoggedOncePerReply)
{
    m_server.set_handler([](const RecordedRequest&) { return std::string("garbage"); });
    LogCapture log;
    m_uid = 9;
    guest_login(m_pending, m_countdown);
    pump_pending();
    // Frames 1..300 count down; the 301st re-sends.
    for(int frame = 1; frame <= 300; ++frame)
    {
        poll_pending_login(m_pending, m_countdown, m_uid);
        ASSERT_EQ(static_cast<ktHttpRequest*>(m_pending)->get_state(), 1) << frame;
    }
    EXPECT_EQ(m_countdown, 0);
    // The failed reply was logged once, even though it was polled 300 times.
    EXPECT_EQ(m_server.requests().size(), 1u);
    poll_pending_login(m_pending, m_countdown, m_uid);
    EXPECT_EQ(m_countdown, kLoginRetryFrames);
    EXPECT_EQ(static_cast<ktHttpRequest*>(m_pending)->get_state(), 0);
    pump_pending();
    EXPECT_EQ(m_server.requests().size(), 2u);
    EXPECT_EQ(m_uid, 9u); // a failure leaves the id alone

    // The second reply succeeds.
    m_server.set_handler([](const RecordedRequest&) { return write_login_reply(0, "guest-key-123456"); });
    // The second request already got garbage before the handler changed, so this poll logs it and
    // counts down to kLoginRetryFrames - 1.
    poll_pending_login(m_pending, m_countdown, m_uid);
    EXPECT_EQ(m_countdown, kLoginRetryFrames - 1);
    // With 299 frames left, the 300th of these polls sends again, and the third request gets the
    // success reply.
    for(int i = 0; i < 300; ++i) poll_pending_login(m_pending, m_countdown, m_uid);
    pump_pending();
    poll_pending_login(m_pending, m_countdown, m_uid);
    EXPECT_EQ(m_pending, nullptr);
    EXPECT_EQ(m_uid, 0u);
    const std::string text = log.text();
    EXPECT_EQ(text, "Invalid login data!\ngarbage\nInvalid login data!\ngarbage\nLOGGED IN WITH USER ID 0\n");
}

TEST_F(Account, DownServerNeverBlocksAndANewLoginReplacesThePending)
{
    // Port 1 on the loopback address is not expected to answer, so each request fails.
    set_online_backend_url("http://127.0.0.1:1");
    set_backend_index(0);
    LogCapture log;
    complete_vellum_login(m_pending, m_countdown);
    ktRefCounted* first = m_pending;
    first->add_ref();
    pump_pending();
    guest_login(m_pending, m_countdown);
    EXPECT_NE(m_pending, first);
    // guest_login released the old request before putting a new one in the slot.
    EXPECT_EQ(first->ref_count(), 1); // the slot let go of it
    first->release();
    pump_pending();
    poll_pending_login(m_pending, m_countdown, m_uid);
    // A failed login stays pending so that it can be sent again.
    EXPECT_NE(m_pending, nullptr);
    EXPECT_EQ(m_uid, 0u);
    EXPECT_NE(log.text().find("Invalid login data!\n"), std::string::npos);
}

} // namespace
