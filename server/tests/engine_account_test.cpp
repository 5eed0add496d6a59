// The engine's own account and score requests against the server in this
// process: the requests the engine builds must be exactly what the server
// takes, and what the server answers must read back in the engine.

#include "server_fixture.h"

#include "levels/level_file.h"
#include "levels/replay.h"
#include "online/account.h"
#include "online/http_manager.h"
#include "online/http_request.h"
#include "online/online_settings.h"
#include "online/score_list.h"
#include "online/score_submit.h"
#include "world/scene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

bool pump(ktHttpManager& manager, ktHttpRequest& request)
{
    // Each pass calls update and then sleeps 2 ms. waited counts milliseconds up to 20000, so the
    // wait gives up after about 20 seconds of sleeps. A state of 1 is the point where the result
    // can be read.
    for(int waited = 0; waited < 20000; waited += 2)
    {
        manager.update();
        if(request.get_state() == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Always uses sqlite. SetUp points the engine's backend and sharing URLs at this server and resets
// the account, so no login state carries over between tests.
class EngineRequests : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        const std::string database = fresh_database("sqlite", why);
        if(database.empty()) GTEST_SKIP() << why;
        m_server = std::make_unique<TestServer>(database);
        ASSERT_TRUE(m_server->ok());
        const std::string url = "http://127.0.0.1:" + std::to_string(m_server->port());
        set_online_backend_url(url);
        set_online_sharing_url(url);
        set_backend_index(1);
        reset_account();
    }
    void TearDown() override
    {
        // A test can end with a backend login still pending; its reference is released here before
        // the URLs are cleared.
        if(m_pending) m_pending->release();
        set_online_backend_url("");
        set_online_sharing_url("");
        reset_backend_base();
        reset_account();
    }

    // Submits a prepared request and waits for its reply.
    std::string send(ktHttpRequest* request)
    {
        request->submit();
        EXPECT_TRUE(pump(m_manager, *request));
        return request->get_result_string();
    }

    // Polls the pending backend login until it has been read.
    void finish_login()
    {
        ASSERT_NE(m_pending, nullptr);
        // The pending login is cast to a request so that pump can drive it; poll_pending_login
        // then reads the reply into m_countdown and m_uid.
        ASSERT_TRUE(pump(m_manager, *static_cast<ktHttpRequest*>(m_pending)));
        poll_pending_login(m_pending, m_countdown, m_uid);
    }

    std::unique_ptr<TestServer> m_server;
    ktHttpManager m_manager;
    // Set by complete_vellum_login or guest_login. After a successful finish_login the tests
    // expect it to be null again.
    ktRefCounted* m_pending = nullptr;
    int32_t m_countdown = kLoginRetryFrames;
    uint32_t m_uid = 0;
};

TEST_F(EngineRequests, RegisterLogInSubmitAndReadTheBoard)
{
    const std::string level_name = "mine.mwlevel";
    const std::string level = sample_level(3);
    const uint64_t hash = level_content_hash(reinterpret_cast<const uint8_t*>(level.data()), level.size());
    // The server is given the content hash of the sample level, and the scene below reports the
    // same hash for its level.
    ASSERT_TRUE(m_server->store().set_known_level(level_name, level_hash_hex(hash)));

    ktHttpRequest* page = new ktHttpRequest("unused");
    initialise_register_request(page, "Sweeper", "long enough", "sweeper@example.org");
    send(page);
    EXPECT_EQ(parse_vellum_register(page), 0u) << page->get_result_string();
    // The same request object is sent a second time with the same name; it parses to 5 with the
    // "taken" message.
    initialise_register_request(page, "Sweeper", "long enough", "sweeper@example.org");
    send(page);
    EXPECT_EQ(parse_vellum_register(page), 5u);
    EXPECT_EQ(page->get_error_string(), "That user name is taken.");
    page->release();

    // A backend login without the page login's session is refused.
    complete_vellum_login(m_pending, m_countdown);
    finish_login();
    EXPECT_EQ(m_uid, 0u);
    ASSERT_NE(m_pending, nullptr);

    page = new ktHttpRequest("unused");
    initialise_login_request(page, "Sweeper", "long enough");
    send(page);
    EXPECT_EQ(parse_vellum_login(page), 0u);
    EXPECT_EQ(page->get_error_string(), "Success!");
    page->release();
    // The page login above gave the account a session, so this backend login succeeds: it sets a
    // uid, clears the pending request and leaves a 16-character key.
    complete_vellum_login(m_pending, m_countdown);
    finish_login();
    EXPECT_NE(m_uid, 0u);
    EXPECT_EQ(m_pending, nullptr);
    EXPECT_EQ(account_login_key().size(), 16u);

    ktScene* scene = new ktScene(22, 20, level_name, nullptr);
    scene->segment_store()->level_store().last_loaded_hash = hash;
    scene->replay = std::make_shared<ktReplay>();
    // Records 90 frames in which player 0 holds x_intent 1. The replay is attached to the request
    // by replay_initialise_request.
    scene->replay->start_recording(1, level_name, 2);
    for(int i = 0; i < 90; ++i)
    {
        replay_state state{};
        state.x_intent = 1;
        scene->replay->set_state(0, state);
        scene->replay->next_frame();
    }
    scene->replay->finish_recording();

    ktHttpRequest* run = ktHttpRequest::for_endpoint("submit_score");
    run->add_var("user", std::to_string(m_uid));
    run->add_var("character", "2");
    run->add_var("level", level_name);
    run->add_var("score1", "5");
    run->add_var("score2", "3");
    run->add_var("time", "45678");
    replay_initialise_request(*scene, *run);
    const std::string taken = send(run);
    // Success is tested by the reply starting with "0_".
    EXPECT_EQ(taken.rfind("0_", 0), 0u) << taken;
    // A changed field no longer matches its digest.
    run->add_var("time", "100");
    EXPECT_EQ(send(run).rfind("4_", 0), 0u);
    run->release();
    scene->release();

    ktHttpRequest* board = ktHttpRequest::for_endpoint("get_scores");
    board->add_var("level", level_name);
    board->add_var("user", std::to_string(m_uid));
    send(board);
    // There is one entry on the board. The speed list's first entry must carry back every field
    // that was submitted, and rank 1.
    ASSERT_EQ(parse_score_list(*board), 1u);
    EXPECT_EQ(board->score_index().total, 1u);
    const ktHttpScore best = score_at(*board, kScoreListSpeed, 0);
    EXPECT_EQ(best.user_name, "Sweeper");
    EXPECT_EQ(best.user_uid, m_uid);
    EXPECT_EQ(best.time, 45678u);
    EXPECT_EQ(best.score1, 5);
    EXPECT_EQ(best.score2, 3);
    EXPECT_EQ(best.character_id, 2u);
    EXPECT_EQ(best.rank, 1u);
    board->release();
}

TEST_F(EngineRequests, GuestGetsAKeyButNoBoardEntry)
{
    // A guest login finishes with no pending request and a 16-character key, but m_uid stays 0.
    guest_login(m_pending, m_countdown);
    finish_login();
    EXPECT_EQ(m_pending, nullptr);
    EXPECT_EQ(m_uid, 0u);
    EXPECT_EQ(account_login_key().size(), 16u);
}

} // namespace
