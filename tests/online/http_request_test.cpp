// Requests against a local server: the shapes the server sees, states
// through a request's life, response bytes, resending, requests dropped
// mid-transfer, and servers that are down, hang or answer garbage.

#include "http_test_server.h"

#include "online/http_manager.h"
#include "online/http_request.h"
#include "online/online_settings.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <string>

namespace {

// Each test gets its own local server and manager. A transfer moves only when manager.update()
// runs.
class HttpRequests : public ::testing::Test {
protected:
    // Tests that point requests at the test server change the backend base, so it is reset here
    // for the next test.
    void TearDown() override { reset_backend_base(); }

    // A request to the test server's path.
    ktHttpRequest* request_to(const std::string& path) { return new ktHttpRequest(server.base_url() + path); }

    // The manager goes first so its kept-alive connections close before the
    // server stops.
    HttpTestServer server;
    ktHttpManager manager;
};

TEST_F(HttpRequests, FormIsMultipartInNameOrderWithExactBytes)
{
    server.set_handler([](const RecordedRequest&) { return std::string("ok"); });
    ktHttpRequest* request = request_to("/backend3/submit_score.php");
    // Nine bytes, given an explicit length so the NUL is kept. They also hold 0xff, CRLF and text
    // shaped like a boundary line, all of which must pass through unchanged.
    const std::string binary("a\0b\xff\r\n--x", 9);
    request->add_var("zeta", "last");
    request->add_var("Alpha", "upper case sorts first");
    request->add_var("alpha", "first value");
    request->add_var("beta", binary);
    // Adding a name a second time replaces its value instead of sending a second part.
    request->add_var("alpha", "replaced");
    request->add_var("empty", "");
    // Submitting only queues the transfer. The manager's updates do the sending.
    EXPECT_EQ(request->submit(), 1);
    ASSERT_TRUE(pump_until_done(manager, *request));
    EXPECT_EQ(request->get_result_string(), "ok");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/backend3/submit_score.php");
    // rfind at position 0 returning 0 is a prefix check.
    EXPECT_EQ(seen[0].content_type.rfind("multipart/form-data; boundary=", 0), 0u) << seen[0].content_type;
    const auto& parts = seen[0].parts;
    // Parts arrive sorted by name in byte order, so "Alpha" comes before "alpha". The empty value
    // is still sent.
    const struct {
        std::string name, data;
    } expected[] = {
        {"Alpha", "upper case sorts first"}, {"alpha", "replaced"}, {"beta", binary}, {"empty", ""}, {"zeta", "last"}};
    ASSERT_EQ(parts.size(), std::size(expected));
    for(size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_EQ(parts[i].name, expected[i].name);
        EXPECT_EQ(parts[i].data, expected[i].data) << parts[i].name;
        // Each variable is a plain form field, with no content type or file name.
        EXPECT_EQ(parts[i].content_type, "") << parts[i].name;
        EXPECT_EQ(parts[i].filename, "") << parts[i].name;
    }
    request->release();
}

TEST_F(HttpRequests, NoVariablesIsAGetAndResponseBytesAreExact)
{
    // The explicit length keeps the NUL and the bytes after it, so this checks that the response
    // is copied byte for byte.
    const std::string reply("MW_GSC\0\x01\x02\xfe\xff tail", 17);
    server.set_handler([&reply](const RecordedRequest&) { return reply; });
    ktHttpRequest* request = request_to("/backend1/get_replay.php");
    request->submit();
    ASSERT_TRUE(pump_until_done(manager, *request));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/backend1/get_replay.php");
    EXPECT_EQ(request->get_result_string(), reply);
    EXPECT_EQ(request->response().size(), reply.size());
    request->release();
}

TEST_F(HttpRequests, EndpointRequestsUseTheConfiguredBackend)
{
    set_online_backend_url(server.base_url());
    // for_endpoint joins the backend URL, "/backend" plus the index, and the name plus ".php".
    // With index 2 and "get_scores" that gives "/backend2/get_scores.php", which the handler
    // echoes back.
    set_backend_index(2);
    server.set_handler([](const RecordedRequest& r) { return r.path; });
    ktHttpRequest* request = ktHttpRequest::for_endpoint("get_scores");
    request->add_var("level", "downhill");
    request->submit();
    ASSERT_TRUE(pump_until_done(manager, *request));
    EXPECT_EQ(request->get_result_string(), "/backend2/get_scores.php");
    request->release();
    // Cleared so later tests do not inherit the test server's URL.
    set_online_backend_url("");
}

TEST_F(HttpRequests, StateStaysZeroUntilAnUpdateSeesTheEnd)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    server.set_handler([&](const RecordedRequest&) {
        std::lock_guard<std::mutex> lock(mutex);
        answered = true;
        cv.notify_all();
        return std::string("done");
    });
    ktHttpRequest* request = request_to("/x.php");
    EXPECT_EQ(request->get_state(), 0);
    request->submit();
    EXPECT_EQ(request->get_state(), 0);
    // Nothing moves without an update: the server never even hears of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(request->get_state(), 0);
    // Drive until the server has answered, then wait without updating.
    for(int i = 0; i < 5000; ++i)
    {
        manager.update();
        std::unique_lock<std::mutex> lock(mutex);
        if(cv.wait_for(lock, std::chrono::milliseconds(2), [&] { return answered; })) break;
    }
    ASSERT_TRUE(answered);
    // The server has answered, but no update runs during this wait. The request only finishes in
    // the following pump.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(pump_until_done(manager, *request));
    EXPECT_EQ(request->get_result_string(), "done");
    // The finished transfer gave its handle back to the pool.
    EXPECT_EQ(manager.active_count(), 0u);
    // The handle goes back to the pool when its transfer ends, so the next request can reuse it.
    EXPECT_EQ(manager.idle_count(), 1u);
    request->release();
}

TEST_F(HttpRequests, SubmitTwiceResendsTheSameVariablesAndReplacesTheResponse)
{
    int count = 0;
    server.set_handler([&count](const RecordedRequest&) { return "reply " + std::to_string(++count); });
    ktHttpRequest* request = request_to("/again.php");
    request->add_var("k", "v");
    request->submit();
    ASSERT_TRUE(pump_until_done(manager, *request));
    EXPECT_EQ(request->get_result_string(), "reply 1");
    // A second submit clears the state and the old response at once, then sends the same variables
    // again.
    request->submit();
    EXPECT_EQ(request->get_state(), 0);
    EXPECT_EQ(request->get_result_string(), "");
    ASSERT_TRUE(pump_until_done(manager, *request));
    EXPECT_EQ(request->get_result_string(), "reply 2");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for(const auto& r : seen)
    {
        ASSERT_EQ(r.parts.size(), 1u);
        EXPECT_EQ(r.parts[0].name, "k");
        EXPECT_EQ(r.parts[0].data, "v");
    }
    // One handle served both transfers.
    EXPECT_EQ(manager.idle_count(), 1u);
    request->release();
}

// The socket accepts but never answers, so the first transfer is still running when submit is
// called again.
TEST_F(HttpRequests, ResubmitWhileRunningStartsOver)
{
    RawTestSocket hang(false);
    ktHttpRequest* request = new ktHttpRequest(hang.base_url() + "/slow.php");
    request->submit();
    for(int i = 0; i < 20; ++i) manager.update();
    EXPECT_EQ(manager.active_count(), 1u);
    request->submit();
    EXPECT_EQ(manager.active_count(), 1u);
    // Two references: the caller's and the manager's, which holds the request while it runs.
    // Resubmitting does not add a second one.
    EXPECT_EQ(request->ref_count(), 2);
    // The manager's reference keeps the request alive until the fixture's manager is destroyed.
    request->release();
}

TEST_F(HttpRequests, DroppedRequestLivesUntilItsTransferEnds)
{
    server.set_handler([](const RecordedRequest&) { return std::string("late"); });
    ktHttpRequest* request = request_to("/dropped.php");
    request->add_var("a", "b");
    request->submit();
    // Two references: the caller's and the manager's. The manager keeps the request alive after
    // the caller releases it.
    EXPECT_EQ(request->ref_count(), 2);
    request->release(); // the script lets go
    EXPECT_EQ(manager.active_count(), 1u);
    // Pumps for up to about 10 seconds, until the manager lets go of the finished transfer.
    for(int i = 0; i < 10000 && manager.active_count() > 0; ++i)
    {
        manager.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(manager.active_count(), 0u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpRequests, ServerDownEndsInStateOneWithNoBytes)
{
    // The socket is opened only to get a port, then closed, so nothing is listening on that port
    // when the request connects.
    int port = 0;
    {
        RawTestSocket closed(false);
        port = closed.port();
    }
    ktHttpRequest* request = new ktHttpRequest("http://127.0.0.1:" + std::to_string(port) + "/x.php");
    request->add_var("a", "b");
    request->submit();
    ASSERT_TRUE(pump_until_done(manager, *request));
    EXPECT_EQ(request->get_result_string(), "");
    request->release();
}

// Each update must return even though the server never answers, and the request stays active.
TEST_F(HttpRequests, HangingServerNeverBlocksTheUpdate)
{
    RawTestSocket hang(false);
    ktHttpRequest* request = new ktHttpRequest(hang.base_url() + "/slow.php");
    request->submit();
    // Every update returns although the server never answers.
    for(int i = 0; i < 200; ++i)
    {
        manager.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(request->get_state(), 0);
    EXPECT_EQ(manager.active_count(), 1u);
    request->release(); // the manager still holds it until it goes
}

// The handler blocks the server thread until release_reply is set. Meanwhile the updates keep
// returning and the state stays 0.
TEST_F(HttpRequests, SlowServerAnswersWhileUpdatesKeepReturning)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool release_reply = false;
    server.set_handler([&](const RecordedRequest&) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return release_reply; });
        return std::string("slow reply");
    });
    ktHttpRequest* request = request_to("/slow.php");
    request->submit();
    for(int i = 0; i < 100; ++i)
    {
        manager.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(request->get_state(), 0);
    {
        // The flag is set under the lock so the waiting handler cannot miss it.
        std::lock_guard<std::mutex> lock(mutex);
        release_reply = true;
    }
    cv.notify_all();
    ASSERT_TRUE(pump_until_done(manager, *request));
    EXPECT_EQ(request->get_result_string(), "slow reply");
    request->release();
}

TEST_F(HttpRequests, GarbageAnswersEndInStateOne)
{
    // Binary junk, a body shorter than its Content-Length, an unknown status code, and an empty
    // reply. Each one must still end the request.
    const std::string replies[] = {
        std::string("\x00\x01\x02 not http at all\r\n\r\n", 24),
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
        "HTTP/1.1 999\r\n\r\n",
        "",
    };
    for(const std::string& reply : replies)
    {
        RawTestSocket garbage(true, reply);
        ktHttpRequest* request = new ktHttpRequest(garbage.base_url() + "/x.php");
        request->add_var("a", "b");
        request->submit();
        EXPECT_TRUE(pump_until_done(manager, *request));
        request->release();
    }
}

TEST_F(HttpRequests, RefusedAndHostlessRequestsFinishAtTheNextUpdate)
{
    // A URL with no scheme or host, a host under .invalid, and an ftp URL. Each ends at the very
    // next update with state 1, and none reaches the server.
    const char* urls[] = {"get_scores.php", "http://example.invalid/backend1/x.php", "ftp://127.0.0.1/x"};
    for(const char* url : urls)
    {
        ktHttpRequest* request = new ktHttpRequest(url);
        request->add_var("a", "b");
        request->submit();
        EXPECT_EQ(request->get_state(), 0) << url;
        manager.update();
        EXPECT_EQ(request->get_state(), 1) << url;
        EXPECT_EQ(request->get_result_string(), "") << url;
        request->release();
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpRequests, SetResultStringReplacesTheResponse)
{
    ktHttpRequest* request = request_to("/x.php");
    // The replacement keeps the embedded NUL and leaves the error string empty.
    request->set_result_string(std::string("MW_RPL2\0z", 9));
    EXPECT_EQ(request->get_result_string(), std::string("MW_RPL2\0z", 9));
    request->set_result_string("");
    EXPECT_EQ(request->get_result_string(), "");
    EXPECT_EQ(request->get_error_string(), "");
    request->release();
}

// The manager is destroyed while two transfers are still running, one of them already released by
// its caller.
TEST(HttpManagerLife, DestroyedWithTransfersInFlight)
{
    RawTestSocket hang(false);
    ktHttpRequest* kept = new ktHttpRequest(hang.base_url() + "/a.php");
    {
        ktHttpManager manager;
        kept->submit();
        ktHttpRequest* dropped = new ktHttpRequest(hang.base_url() + "/b.php");
        dropped->submit();
        dropped->release();
        for(int i = 0; i < 10; ++i) manager.update();
        EXPECT_EQ(manager.active_count(), 2u);
    }
    // The manager's destruction ends the kept request and drops its reference, leaving only the
    // caller's.
    EXPECT_EQ(kept->get_state(), 1);
    EXPECT_EQ(kept->ref_count(), 1);
    // Without a manager a submit finishes at once.
    kept->submit();
    EXPECT_EQ(kept->get_state(), 1);
    kept->release();
}

// The request outlives the manager that ran it. A new manager can run it again, so the server sees
// it twice.
TEST(HttpManagerLife, FinishedRequestOutlivesItsManager)
{
    HttpTestServer server;
    server.set_handler([](const RecordedRequest&) { return std::string("bye"); });
    ktHttpRequest* request = new ktHttpRequest(server.base_url() + "/a.php");
    {
        ktHttpManager manager;
        request->submit();
        ASSERT_TRUE(pump_until_done(manager, *request));
    }
    EXPECT_EQ(request->get_result_string(), "bye");
    {
        // A new manager serves the same request again.
        ktHttpManager manager;
        request->submit();
        ASSERT_TRUE(pump_until_done(manager, *request));
        EXPECT_EQ(request->get_result_string(), "bye");
    }
    request->release();
    EXPECT_EQ(server.requests().size(), 2u);
}

} // namespace
