/*
 * Wraps SDL threads and semaphores. start() passes the object itself to entry(), which runs the
 * process-wide start hook, then run(), then the end hook on the new thread. The semaphore methods
 * return false whenever creation failed.
 */
#include "core/thread.h"

#include <SDL.h>

ktThread::~ktThread()
{
    // Owners join first; if one forgot, let SDL free the record when the
    // thread ends rather than leak it.
    if(m_thread) SDL_DetachThread(m_thread);
}

namespace {
// Null means no hook. Each thread reads the hooks when it starts and again when it ends, so
// set_thread_hooks() affects threads that are already running.
std::atomic<ktThreadHook> g_on_start{nullptr};
std::atomic<ktThreadHook> g_on_end{nullptr};
} // namespace

void set_thread_hooks(ktThreadHook on_start, ktThreadHook on_end)
{
    g_on_start.store(on_start);
    g_on_end.store(on_end);
}

int ktThread::entry(void* self)
{
    if(ktThreadHook start = g_on_start.load()) start();
    static_cast<ktThread*>(self)->run();
    // The end hook is loaded after run() returns, so a hook set while the thread ran is still
    // called.
    if(ktThreadHook end = g_on_end.load()) end();
    return 0;
}

bool ktThread::start(const char* name)
{
    if(m_thread) return false;
    // The flag is raised before the thread exists, so run() sees it true on its first check. It is
    // lowered again if creation fails.
    m_running.store(true, std::memory_order_release);
    m_thread = SDL_CreateThread(&ktThread::entry, name ? name : "Unnamed", this);
    if(!m_thread)
    {
        m_running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

const char* ktThread::name() const { return m_thread ? SDL_GetThreadName(m_thread) : nullptr; }

void ktThread::join()
{
    if(!m_thread) return;
    SDL_WaitThread(m_thread, nullptr);
    // Clearing the handle makes name() return null and keeps the destructor from detaching a
    // thread that has already been joined.
    m_thread = nullptr;
}

ktSemaphore::ktSemaphore() : m_sem(SDL_CreateSemaphore(0)) {}

ktSemaphore::~ktSemaphore()
{
    if(m_sem) SDL_DestroySemaphore(m_sem);
}

// A semaphore that SDL failed to create makes post, wait and try_wait all return false.
bool ktSemaphore::post() { return m_sem && SDL_SemPost(m_sem) == 0; }

bool ktSemaphore::wait() { return m_sem && SDL_SemWait(m_sem) == 0; }

bool ktSemaphore::try_wait() { return m_sem && SDL_SemTryWait(m_sem) == 0; }
