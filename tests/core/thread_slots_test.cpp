/*
 * Tests per-thread slots. take_key hands out a key, optionally with a destroy function.
 * get_thread_slot and set_thread_slot hold a separate pointer per thread, starting at null.
 * free_key makes the key reusable, most recently freed first, and destroys each thread's value
 * under it. A thread's values are destroyed, and its storage dropped, when the thread ends.
 * count_destroy tallies destructions in g_destroyed, which the fixture resets before each test.
 */
#include "core/thread_slots.h"

#include "core/test_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Destroy functions get no context, so the tests count through globals.
std::atomic<int> g_destroyed{0};
void count_destroy(void* value)
{
    ++g_destroyed;
    // The tests store only values made with new int under keys that have this destroy function.
    delete static_cast<int*>(value);
}

class ThreadSlots : public ::testing::Test {
protected:
    void SetUp() override { g_destroyed = 0; }
};

TEST_F(ThreadSlots, StartNullAndKeepWhatIsStored)
{
    const unsigned key = take_key();
    EXPECT_EQ(get_thread_slot(key), nullptr);
    int value = 7;
    EXPECT_TRUE(set_thread_slot(key, &value));
    EXPECT_EQ(get_thread_slot(key), &value);
    free_key(key);
}

TEST_F(ThreadSlots, EachThreadHasItsOwnSlot)
{
    const unsigned key = take_key();
    int mine = 1;
    int theirs = 2;
    set_thread_slot(key, &mine);

    // Starting non-null proves that the worker really read null rather than leaving the variable
    // untouched.
    void* seen_first = &mine;
    void* seen_after = nullptr;
    FunctionThread other([&] {
        seen_first = get_thread_slot(key);
        set_thread_slot(key, &theirs);
        seen_after = get_thread_slot(key);
    });
    ASSERT_TRUE(other.start("slots"));
    other.join();

    EXPECT_EQ(seen_first, nullptr);
    EXPECT_EQ(seen_after, &theirs);
    // The other thread's set did not change the main thread's value.
    EXPECT_EQ(get_thread_slot(key), &mine);
    free_key(key);
}

TEST_F(ThreadSlots, FreedKeysComeBackMostRecentFirst)
{
    const unsigned a = take_key();
    const unsigned b = take_key();
    EXPECT_NE(a, b);
    free_key(b);
    free_key(a);
    // b was freed first and a last, so a comes back first.
    EXPECT_EQ(take_key(), a);
    EXPECT_EQ(take_key(), b);

    // A second free of the same key must not hand it out twice.
    free_key(a);
    free_key(a);
    EXPECT_EQ(take_key(), a);
    // The repeated free of a did not put a on the free list twice.
    EXPECT_NE(take_key(), a);
}

TEST_F(ThreadSlots, AReusedKeyStartsNullAgain)
{
    const unsigned key = take_key(&count_destroy);
    set_thread_slot(key, new int(1));
    free_key(key);
    // free_key destroys the value right away, and the same key taken again reads null.
    EXPECT_EQ(g_destroyed, 1);
    const unsigned again = take_key();
    ASSERT_EQ(again, key);
    EXPECT_EQ(get_thread_slot(again), nullptr);
    free_key(again);
}

TEST_F(ThreadSlots, FreeingAKeyDestroysItsValueInEveryThread)
{
    const unsigned key = take_key(&count_destroy);
    set_thread_slot(key, new int(1));

    ktSemaphore stored;
    ktSemaphore freed;
    // Starting at a non-null address proves the read after free_key really returned null.
    void* after_free = &g_destroyed;
    FunctionThread other([&] {
        set_thread_slot(key, new int(2));
        stored.post();
        freed.wait();
        after_free = get_thread_slot(key);
    });
    ASSERT_TRUE(other.start("slots"));
    stored.wait();
    free_key(key);
    // Both threads' values are destroyed by free_key, the other's while that thread is still
    // running.
    EXPECT_EQ(g_destroyed, 2);
    EXPECT_EQ(get_thread_slot(key), nullptr);
    freed.post();
    other.join();
    EXPECT_EQ(after_free, nullptr);
    // The thread's exit destroys nothing more, because its value went with the key.
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(ThreadSlots, AThreadsValuesAreDestroyedWhenItEnds)
{
    const unsigned key = take_key(&count_destroy);
    const unsigned plain = take_key();
    int mine = 1;
    set_thread_slot(key, &mine);
    // The other thread adds one storage when it first sets a slot, and the count drops back once
    // that thread ends.
    const std::size_t storages = thread_slot_storage_count();

    ktSemaphore stored;
    ktSemaphore finish;
    int unowned = 3;
    FunctionThread other([&] {
        set_thread_slot(key, new int(2));
        // &unowned is a stack address; without a destroy function it is never deleted.
        set_thread_slot(plain, &unowned); // no destroy function: left alone
        stored.post();
        finish.wait();
    });
    ASSERT_TRUE(other.start("slots"));
    stored.wait();
    EXPECT_EQ(thread_slot_storage_count(), storages + 1);
    finish.post();
    other.join();

    // Only the ended thread's int(2) was destroyed; the main thread's &mine stays in place.
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(thread_slot_storage_count(), storages);
    EXPECT_EQ(get_thread_slot(key), &mine);
    // Clearing the slot first keeps free_key from passing the stack address of `mine` to
    // count_destroy.
    set_thread_slot(key, nullptr);
    free_key(key);
    free_key(plain);
    EXPECT_EQ(g_destroyed, 1);
}

// Threads end while their key is being freed: every value must be destroyed
// exactly once, by whichever side gets there first.
TEST_F(ThreadSlots, FreeingRacesThreadExitWithoutLosingOrDoublingValues)
{
    for(int round = 0; round < 20; ++round)
    {
        g_destroyed = 0;
        const unsigned key = take_key(&count_destroy);
        ktSemaphore stored;
        std::vector<std::unique_ptr<FunctionThread>> threads;
        for(int t = 0; t < 6; ++t)
        {
            threads.push_back(std::make_unique<FunctionThread>([&, t] {
                set_thread_slot(key, new int(t));
                stored.post();
            }));
            ASSERT_TRUE(threads.back()->start("racer"));
        }
        // All six values are stored, but the threads may still be exiting when free_key runs,
        // which is the race under test.
        for(int t = 0; t < 6; ++t) stored.wait();
        free_key(key);
        for(auto& thread : threads) thread->join();
        // Every round must destroy exactly six values, never five or seven.
        ASSERT_EQ(g_destroyed, 6) << "round " << round;
    }
}

} // namespace
