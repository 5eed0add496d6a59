// Transfers that would cost without end: servers that send too much (with a
// declared length or streamed), trickle, never finish, or cut their answer
// short. Each request fails cleanly with a reason and no bytes; the limits
// are small here so every case ends within moments.

#include "http_test_server.h"

#include "levels/level_file.h"
#include "online/backend_messages.h"
#include "online/http_manager.h"
#include "online/http_request.h"
#include "online/online_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Answer = HostileHttpServer::Answer;

// 64 KiB at most; slower than 2000 bytes a second for a second, or longer
// than two seconds in all, fails.
ktHttpLimits small_limits()
{
    ktHttpLimits limits;
    limits.max_bytes = 64 * 1024;
    limits.low_speed_bytes = 2000;
    limits.low_speed_seconds = 1;
    limits.total_ms = 2000;
    return limits;
}

class HttpLimits : public ::testing::Test {
protected:
    void TearDown() override
    {
        reset_http_default_limits();
        reset_backend_base();
        set_online_backend_url("");
    }

    // Runs one request to `url` with the small limits; returns it finished.
    ktHttpRequest* run(const std::string& url, const ktHttpLimits& limits = small_limits())
    {
        ktHttpRequest* request = new ktHttpRequest(url);
        request->set_limits(limits);
        request->submit();
        EXPECT_TRUE(pump_until_done(manager, *request)) << url;
        return request;
    }

    ktHttpManager manager;
};

TEST_F(HttpLimits, EveryHostileAnswerFailsWithAReasonAndNoBytes)
{
    const size_t max = small_limits().max_bytes;
    const struct Case {
        const char* name;
        Answer answer;
        size_t size;
        int pause_ms;
        const char* reason; // a piece of the error string
    } cases[] = {
        {"declared one byte too long", Answer::declared, max + 1, 0, "larger than the limit of 65536 bytes"},
        {"declared a gigabyte", Answer::declared, size_t(1) << 30, 0, "larger than the limit"},
        {"chunked one byte too long", Answer::chunked, max + 1, 0, "larger than the limit"},
        {"chunked without end in sight", Answer::chunked, size_t(1) << 30, 0, "larger than the limit"},
        {"no length, until closed", Answer::until_closed, size_t(1) << 30, 0, "larger than the limit"},
        {"trickle below the low speed", Answer::trickle, 1000, 50, "too slow"},
        {"never ends, fast enough", Answer::forever, 100, 20, "timed out"},
        {"cut short", Answer::cut, 1000, 0, "HTTP request failed"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HostileHttpServer server(c.answer, c.size, c.pause_ms);
        ktHttpRequest* request = run(server.base_url() + "/x.php");
        EXPECT_EQ(request->get_state(), 1);
        EXPECT_EQ(request->response_code(), 0);
        EXPECT_TRUE(request->response().empty());
        EXPECT_NE(request->get_error_string().find(c.reason), std::string::npos) << request->get_error_string();
        EXPECT_EQ(manager.active_count(), 0u);
        request->release();
    }
}

TEST_F(HttpLimits, AnswersUpToTheLimitArriveWhole)
{
    const size_t max = small_limits().max_bytes;
    for(Answer answer : {Answer::chunked, Answer::until_closed})
    {
        HostileHttpServer server(answer, max);
        ktHttpRequest* request = run(server.base_url() + "/x.php");
        EXPECT_EQ(request->response_code(), 200);
        EXPECT_EQ(request->response().size(), max);
        EXPECT_EQ(request->get_error_string(), "");
        request->release();
    }
    HttpTestServer server;
    server.set_handler([max](const RecordedRequest&) { return std::string(max, 'y'); });
    ktHttpRequest* request = run(server.base_url() + "/x.php");
    EXPECT_EQ(request->response_code(), 200);
    EXPECT_EQ(request->response().size(), max);
    request->release();
}

TEST_F(HttpLimits, ResubmitAfterAFailureStartsClean)
{
    HttpTestServer server;
    std::string reply(100, 'a');
    server.set_handler([&reply](const RecordedRequest&) { return reply; });
    ktHttpLimits limits = small_limits();
    limits.max_bytes = 50;
    ktHttpRequest* request = run(server.base_url() + "/x.php", limits);
    EXPECT_NE(request->get_error_string(), "");
    EXPECT_TRUE(request->response().empty());

    reply = "short";
    request->submit();
    ASSERT_TRUE(pump_until_done(manager, *request));
    EXPECT_EQ(request->get_error_string(), "");
    EXPECT_EQ(request->get_result_string(), "short");
    request->release();
}

TEST_F(HttpLimits, EachKindStartsWithItsOwnLimits)
{
    // Replies to the replay endpoint may be as large as a replay; every
    // other endpoint's reply, and a script's, is a small service reply.
    set_http_default_limits(ktHttpKind::service, {10, 1, 1, 1000});
    set_http_default_limits(ktHttpKind::replay, {20, 1, 1, 1000});
    set_http_default_limits(ktHttpKind::level, {30, 1, 1, 1000});
    const struct {
        ktHttpRequest* request;
        uint64_t max;
    } cases[] = {
        {ktHttpRequest::for_endpoint(std::string(kt_backend::replay)), 20},
        {ktHttpRequest::for_endpoint(std::string(kt_backend::score_list)), 10},
        {ktHttpRequest::for_endpoint("anything_a_script_asks_for"), 10},
        {new ktHttpRequest("https://example.org/a"), 10},
        {new ktHttpRequest("https://example.org/a", ktHttpKind::level), 30},
    };
    for(const auto& c : cases)
    {
        EXPECT_EQ(c.request->limits().max_bytes, c.max) << c.request->url();
        c.request->release();
    }
    reset_http_default_limits();
    ktHttpRequest* level = new ktHttpRequest("https://example.org/a", ktHttpKind::level);
    EXPECT_EQ(level->limits().max_bytes, kLevelFileMax);
    EXPECT_GT(level->limits().total_ms, 0u);
    EXPECT_GT(level->limits().low_speed_bytes, 0u);
    level->release();
}

} // namespace
