/*
 * Exercises the thread wrapper and the counting semaphore. A thread runs under the name passed to
 * start, or "Unnamed" without one, and reports no name after join. A thread starts only once, and
 * a service loop ends when its running flag is cleared and it is woken. Semaphores count posts and
 * pass work back and forth between two threads.
 */
#include "core/thread.h"

#include "core/test_threads.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

namespace {

// Records the system's name for the thread it runs on.
class NameProbe : public ktThread {
public:
    // Written by the worker in run and read by the test only after join, so join orders the write
    // before the read.
    std::string seen_name;
    void run() override
    {
        // Zeroed so the buffer holds a terminated string even if the lookup fails;
        // "script_worker_2" has 15 characters, just inside the 15 plus terminator that Linux
        // allows for a thread name.
        char name[64] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen_name = name;
    }
};

// A service loop in the style of the engine's workers: runs until its owner
// clears the running flag and wakes it.
class Loop : public ktThread {
public:
    // Posted once per round by the owner and once more by stop to wake the loop for its exit.
    ktSemaphore wake;
    ktSemaphore done;
    int rounds = 0;
    // Stops a loop that is still running so its thread is joined before the semaphores it waits on
    // are destroyed.
    ~Loop() override
    {
        if(is_running()) stop();
    }
    void run() override
    {
        for(;;)
        {
            wake.wait();
            // The flag is checked after each wake, so the post from stop ends the loop without
            // counting another round.
            if(!is_running()) return;
            ++rounds;
            done.post();
        }
    }
    // The flag must be cleared before the post; woken with the flag still set, the loop would
    // count a round and block again, and join would never return.
    void stop()
    {
        clear_running();
        wake.post();
        join();
    }
};

TEST(Thread, RunsUnderItsGivenNameAndJoins)
{
    NameProbe probe;
    ASSERT_TRUE(probe.start("script_worker_2"));
    EXPECT_TRUE(probe.is_running());
    EXPECT_STREQ(probe.name(), "script_worker_2");
    probe.join();
    EXPECT_EQ(probe.seen_name, "script_worker_2");
    // After join, name() gives nullptr rather than the old name.
    EXPECT_EQ(probe.name(), nullptr);
}

TEST(Thread, WithoutANameIsCalledUnnamed)
{
    NameProbe probe;
    ASSERT_TRUE(probe.start());
    EXPECT_STREQ(probe.name(), "Unnamed");
    probe.join();
    EXPECT_EQ(probe.seen_name, "Unnamed");
}

TEST(Thread, StartsOnlyOnceAndJoinWithoutStartDoesNothing)
{
    NameProbe idle;
    EXPECT_FALSE(idle.is_running());
    // Joining a thread that was never started returns at once.
    idle.join();

    Loop loop;
    ASSERT_TRUE(loop.start("loop"));
    // A second start is refused while the first thread still runs.
    EXPECT_FALSE(loop.start("again"));
    loop.stop();
}

TEST(Thread, ClearingTheRunningFlagEndsAServiceLoop)
{
    Loop loop;
    ASSERT_TRUE(loop.start("loop"));
    for(int i = 0; i < 3; ++i)
    {
        loop.wake.post();
        // Waiting for done after each post keeps the test and the loop in lockstep, so three posts
        // give exactly three rounds.
        ASSERT_TRUE(loop.done.wait());
    }
    loop.stop();
    EXPECT_FALSE(loop.is_running());
    // Reading rounds is only safe here because stop has already joined the thread.
    EXPECT_EQ(loop.rounds, 3);
}

TEST(Semaphore, StartsAtZeroAndCountsPosts)
{
    ktSemaphore semaphore;
    // The count starts at 0, so try_wait fails; two posts raise it to 2, wait takes it to 1, one
    // try_wait succeeds and the next fails.
    EXPECT_FALSE(semaphore.try_wait());
    EXPECT_TRUE(semaphore.post());
    EXPECT_TRUE(semaphore.post());
    EXPECT_TRUE(semaphore.wait());
    EXPECT_TRUE(semaphore.try_wait());
    EXPECT_FALSE(semaphore.try_wait());
}

TEST(Semaphore, HandsWorkToAnotherThreadAndBack)
{
    ktSemaphore start;
    ktSemaphore done;
    int value = 0;
    // Captures by reference; value changes only between start.wait and done.post, so after each
    // done.wait the test sees 10, then 20.
    FunctionThread worker([&] {
        for(int i = 0; i < 2; ++i)
        {
            start.wait();
            value += 10;
            done.post();
        }
    });
    ASSERT_TRUE(worker.start("worker"));
    for(int i = 1; i <= 2; ++i)
    {
        start.post();
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(value, 10 * i);
    }
    // The worker returns by itself after two rounds, so join does not block, and no stray post is
    // left on done.
    worker.join();
    EXPECT_FALSE(done.try_wait());
}

} // namespace
