#pragma once

#include "core/ref_counted.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// A recursive lock scripts share between the main thread and the workers.
// The owner may lock again; each lock needs its unlock. Kept as owner plus
// depth (rather than std::recursive_mutex) so a script that unlocks a lock it
// does not hold is ignored instead of corrupting the mutex.
class ktScriptLock : public ktRefCounted {
public:
    // Blocks until the calling thread owns the lock.
    void lock();
    // Takes the lock only if that would not block.
    bool try_lock();
    // Releases one level of the caller's ownership.
    void unlock();

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};
