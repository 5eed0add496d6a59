// The HTTP manager used across threads: the main thread drives every
// transfer with update() while other threads (script workers) submit, poll,
// resubmit and drop their own requests. Everything a worker shares with the
// update goes through the manager's lock. (Also built under
// ThreadSanitizer, tests/tsan/.)
#include "http_test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class HttpThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.set_handler([](const RecordedRequest& r) { return "echo:" + r.path; });
    }

    HttpTestServer server;
    ktHttpManager manager;
};

TEST_F(HttpThreads, WorkersSubmitAndPollWhileTheMainThreadUpdates)
{
    constexpr int kThreads = 3, kRequests = 8;
    std::atomic<int> running{kThreads};
    std::atomic<int> answered{0};
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for(int i = 0; i < kRequests; ++i)
            {
                const std::string path = "/t" + std::to_string(t) + "/r" + std::to_string(i);
                auto* request = new ktHttpRequest(server.base_url() + path);
                request->add_var("n", std::to_string(i));
                request->submit();
                // Every few requests: start over while in flight.
                if(i % 3 == 1) request->submit();
                bool done = false;
                for(int wait = 0; wait < 20000 && !done; ++wait)
                {
                    done = request->get_state() == 1;
                    if(!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if(!done)
                    errors[size_t(t)] = path + " never finished";
                else if(request->get_result_string() != "echo:" + path)
                    errors[size_t(t)] = path + " answered '" + request->get_result_string() + "'";
                else
                    answered.fetch_add(1);
                request->release();
            }
            running.fetch_sub(1);
        });
    }
    while(running.load() > 0)
    {
        manager.update();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for(auto& thread : threads) thread.join();
    for(const std::string& error : errors) EXPECT_EQ(error, "");
    EXPECT_EQ(answered.load(), kThreads * kRequests);
    EXPECT_EQ(manager.active_count(), 0u);
}

TEST_F(HttpThreads, WorkersDropRequestsInFlight)
{
    // Released before the transfer ends: the manager's table keeps the
    // request until the update sees the end (or the request is freed at once
    // when its transfer is detached), whichever thread gets there first.
    constexpr int kThreads = 3, kRequests = 10;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for(int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            for(int i = 0; i < kRequests; ++i)
            {
                auto* request = new ktHttpRequest(server.base_url() + "/drop/" + std::to_string(t * 100 + i));
                request->submit();
                if(i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                request->release();
            }
            running.fetch_sub(1);
        });
    }
    while(running.load() > 0) manager.update();
    for(auto& thread : threads) thread.join();
    for(int i = 0; i < 20000 && manager.active_count() > 0; ++i)
    {
        manager.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(manager.active_count(), 0u);
}

} // namespace
