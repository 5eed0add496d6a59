#pragma once

#include <atomic>

struct SDL_Thread;
struct SDL_semaphore;

// Called at the start and end of every engine thread's body (the crash
// reporter gives each thread a signal stack of its own this way).
using ktThreadHook = void (*)();
void set_thread_hooks(ktThreadHook on_start, ktThreadHook on_end);

// A long-lived engine thread (script workers, audio streaming). Created idle,
// started once and joined by its owner before destruction: the wrapper never
// joins by itself, because only the owner knows how to make run() return.
class ktThread {
public:
    ktThread() = default;
    ktThread(const ktThread&) = delete;
    ktThread& operator=(const ktThread&) = delete;
    virtual ~ktThread();

    // The thread's body.
    virtual void run() = 0;

    // Sets the running flag and starts run() on a new SDL thread named `name`
    // ("Unnamed" when null). False when the thread could not be created or
    // was already started.
    bool start(const char* name = nullptr);
    // Blocks until run() has returned. Does nothing when not started.
    void join();
    // The SDL thread's name, or null before start() and after join().
    const char* name() const;
    // Set by start(); derived classes clear it to ask their loop to end.
    bool is_running() const { return m_running.load(std::memory_order_acquire); }

protected:
    void clear_running() { m_running.store(false, std::memory_order_release); }

private:
    static int entry(void* self);

    std::atomic<bool> m_running{false};
    SDL_Thread* m_thread = nullptr;
};

// Counting semaphore, starting at 0.
class ktSemaphore {
public:
    ktSemaphore();
    ktSemaphore(const ktSemaphore&) = delete;
    ktSemaphore& operator=(const ktSemaphore&) = delete;
    virtual ~ktSemaphore();

    bool post();
    bool wait();
    // Takes the semaphore only if that would not block.
    bool try_wait();

private:
    SDL_semaphore* m_sem;
};
