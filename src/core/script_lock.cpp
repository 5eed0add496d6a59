/*
 * Implements the owner-plus-depth recursive lock, where m_mutex guards m_owner and m_depth and
 * m_released wakes one waiter once the depth falls to zero.
 */
#include "core/script_lock.h"

void ktScriptLock::lock()
{
    const auto me = std::this_thread::get_id();
    std::unique_lock guard(m_mutex);
    if(m_depth > 0 && m_owner == me)
    {
        ++m_depth;
        return;
    }
    // The predicate is checked again after every wakeup, including spurious ones.
    m_released.wait(guard, [this] { return m_depth == 0; });
    m_owner = me;
    m_depth = 1;
}

bool ktScriptLock::try_lock()
{
    const auto me = std::this_thread::get_id();
    std::lock_guard guard(m_mutex);
    if(m_depth > 0 && m_owner != me) return false;
    m_owner = me;
    ++m_depth;
    return true;
}

void ktScriptLock::unlock()
{
    std::lock_guard guard(m_mutex);
    // Unlocking from a thread that is not the owner, or while free, changes nothing.
    if(m_depth == 0 || m_owner != std::this_thread::get_id()) return;
    if(--m_depth == 0)
    {
        m_owner = {};
        m_released.notify_one();
    }
}
