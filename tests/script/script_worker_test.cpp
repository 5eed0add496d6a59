// The worker protocol on real threads running real script code of one
// engine: busy work joined at the end of the frame, work claimed by wait or
// try-wait, worker 0's completion taken by the join, queued work, and
// shut-down with work in flight. (Also built under
// ThreadSanitizer, tests/tsan/.)
#include "script/script_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

const char* const kModule = R"(
int done0 = 0;
int done1 = 0;
int done2 = 0;
int done3 = 0;
int checksum = 0;
int work(int n)
{
    int s = 0;
    for(int i = 0; i < n; ++i) s = (s * 31 + i) % 1000003;
    return s;
}
void thread_work(uint i)
{
    int s = work(20000);
    if(s < 0) return;
    if(i == 0) done0 += 1;
    else if(i == 1) done1 += 1;
    else if(i == 2) done2 += 1;
    else done3 += 1;
}
)";

class ScriptWorkers : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_ = asCreateScriptEngine();
        ASSERT_NE(engine_, nullptr);
        module_ = engine_->GetModule("main", asGM_ALWAYS_CREATE);
        ASSERT_GE(module_->AddScriptSection("workers", kModule), 0);
        ASSERT_GE(module_->Build(), 0);
        asIScriptFunction* work = module_->GetFunctionByDecl("void thread_work(uint)");
        ASSERT_NE(work, nullptr);
        for(unsigned i = 0; i < 4; ++i)
            workers_.push_back(
                std::make_unique<ktScriptWorker>(engine_->CreateContext(), work, i, [this](asIScriptContext* ctx) {
                    if(ctx->Execute() != asEXECUTION_FINISHED) failures_.fetch_add(1);
                }));
        for(unsigned i = 0; i < 4; ++i)
        {
            const std::string name = "script_worker_" + std::to_string(i);
            ASSERT_TRUE(workers_[i]->start(name.c_str()));
        }
    }

    void TearDown() override
    {
        for(auto& w : workers_) w->stop_and_join();
        workers_.clear();
        if(engine_) engine_->ShutDownAndRelease();
        EXPECT_EQ(failures_.load(), 0);
    }

    // Read on the main thread only after a completion was claimed.
    int done(unsigned i)
    {
        const std::string name = "done" + std::to_string(i);
        const int index = module_->GetGlobalVarIndexByName(name.c_str());
        return *static_cast<int*>(module_->GetAddressOfGlobalVar(asUINT(index)));
    }

    // Keeps trying `try_wait_worker` (for a completion that is on its way).
    bool claim_soon(unsigned index)
    {
        for(int i = 0; i < 5000; ++i)
        {
            if(try_wait_worker(workers_, pending_, index)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    asIScriptEngine* engine_ = nullptr;
    asIScriptModule* module_ = nullptr;
    ktScriptWorkers workers_;
    int32_t pending_ = 0;
    std::atomic<int> failures_{0};
};

TEST_F(ScriptWorkers, BusyWorkIsCompleteAtTheJoin)
{
    for(int round = 1; round <= 20; ++round)
    {
        for(unsigned i = 0; i < 4; ++i) signal_worker(workers_, pending_, i, true);
        EXPECT_EQ(pending_, 4);
        EXPECT_EQ(join_workers(workers_, pending_), 0);
        for(unsigned i = 0; i < 4; ++i)
        {
            EXPECT_FALSE(workers_[i]->busy);
            EXPECT_EQ(done(i), round) << "worker " << i;
        }
    }
}

TEST_F(ScriptWorkers, WorkNotMarkedBusyStaysPendingUntilClaimed)
{
    struct Case {
        unsigned worker;
        bool by_wait; // else by try-wait
    };
    const Case cases[] = {{1, true}, {2, false}, {3, true}, {1, false}};
    int runs[4] = {};
    for(const Case& c : cases)
    {
        signal_worker(workers_, pending_, c.worker, false);
        // The join neither waits for it nor takes its completion.
        EXPECT_EQ(join_workers(workers_, pending_), 1);
        if(c.by_wait)
            wait_worker(workers_, pending_, c.worker);
        else
            ASSERT_TRUE(claim_soon(c.worker));
        EXPECT_EQ(pending_, 0);
        EXPECT_EQ(done(c.worker), ++runs[c.worker]);
    }
}

TEST_F(ScriptWorkers, JoinTakesWorkerZerosUnclaimedCompletion)
{
    signal_worker(workers_, pending_, 0, false);
    int joins = 0;
    while(join_workers(workers_, pending_) != 0 && joins < 5000)
    {
        ++joins;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pending_, 0);
    EXPECT_EQ(done(0), 1);
}

TEST_F(ScriptWorkers, TryWaitOnAnIdleWorkerIsFalse)
{
    for(unsigned i = 0; i < 4; ++i) EXPECT_FALSE(try_wait_worker(workers_, pending_, i));
    EXPECT_EQ(pending_, 0);
}

TEST_F(ScriptWorkers, SignalTwiceQueuesASecondRun)
{
    signal_worker(workers_, pending_, 3, true);
    signal_worker(workers_, pending_, 3, true);
    EXPECT_EQ(pending_, 2);
    // The join waits for one completion of a busy worker.
    EXPECT_EQ(join_workers(workers_, pending_), 1);
    wait_worker(workers_, pending_, 3);
    EXPECT_EQ(pending_, 0);
    EXPECT_EQ(done(3), 2);
}

TEST_F(ScriptWorkers, ShutDownWithWorkInFlightEndsEveryWorker)
{
    // Work already running finishes; work still queued may be dropped.
    for(unsigned i = 0; i < 4; ++i) signal_worker(workers_, pending_, i, false);
    for(auto& w : workers_) w->stop_and_join();
    for(unsigned i = 0; i < 4; ++i)
    {
        EXPECT_GE(done(i), 0) << "worker " << i;
        EXPECT_LE(done(i), 1) << "worker " << i;
    }
    workers_.clear();
}

} // namespace
