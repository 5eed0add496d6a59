/*
 * Tests ktScriptLock as a recursive lock tied to its owning thread. Each lock needs a matching
 * unlock, a blocked thread gets the lock once it is fully released, an unlock from a thread that
 * does not own it has no effect, and nested use serialises writers. other_thread_can_take probes
 * from a separate thread, because a try_lock from the owner succeeds by nesting.
 */
#include "core/script_lock.h"

#include "core/test_threads.h"

#include <gtest/gtest.h>

namespace {

// Asks another thread whether it could take the lock right now.
bool other_thread_can_take(ktScriptLock& lock)
{
    bool taken = false;
    FunctionThread other([&] {
        // Unlocking at once leaves the lock as the probe found it.
        taken = lock.try_lock();
        if(taken) lock.unlock();
    });
    other.start("probe");
    other.join();
    return taken;
}

TEST(ScriptLock, EachNestedLockNeedsItsUnlock)
{
    // The lock is ended with release() rather than delete.
    auto* lock = new ktScriptLock;
    lock->lock();
    lock->lock();
    EXPECT_TRUE(lock->try_lock()); // a third level, from the owner
    lock->unlock();
    lock->unlock();
    // Two of the three levels are undone; the remaining one still keeps other threads out.
    EXPECT_FALSE(other_thread_can_take(*lock));
    lock->unlock();
    EXPECT_TRUE(other_thread_can_take(*lock));
    lock->release();
}

TEST(ScriptLock, ABlockedThreadGetsTheLockWhenItIsReleased)
{
    ktScriptLock lock;
    ktSemaphore trying;
    bool acquired = false;
    lock.lock();
    lock.lock();
    FunctionThread waiter([&] {
        // Posting before lock() lets the main thread start unlocking only once the waiter is about
        // to take the lock.
        trying.post();
        lock.lock();
        acquired = true;
        lock.unlock();
    });
    ASSERT_TRUE(waiter.start("waiter"));
    trying.wait();
    // After the first unlock one level is still held, so the waiter stays blocked until the
    // second.
    lock.unlock();
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(ScriptLock, UnlockByANonOwnerIsIgnored)
{
    ktScriptLock lock;
    lock.unlock(); // nobody holds it: no effect
    lock.lock();
    FunctionThread intruder([&] { lock.unlock(); });
    intruder.start("intruder");
    intruder.join();
    EXPECT_FALSE(other_thread_can_take(lock));
    lock.unlock();
    EXPECT_TRUE(other_thread_can_take(lock));
}

TEST(ScriptLock, SerialisesWritersOnSeveralThreads)
{
    ktScriptLock lock;
    int counter = 0; // deliberately plain: the lock is what protects it
    auto body = [&] {
        for(int i = 0; i < 5000; ++i)
        {
            lock.lock();
            lock.lock();
            ++counter;
            lock.unlock();
            lock.unlock();
        }
    };
    FunctionThread a(body);
    FunctionThread b(body);
    ASSERT_TRUE(a.start("a"));
    ASSERT_TRUE(b.start("b"));
    body();
    a.join();
    b.join();
    // Three bodies run (threads a and b plus this one), each adding 5000, for 15000.
    EXPECT_EQ(counter, 15000);
}

} // namespace
