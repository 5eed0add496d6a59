/*
 * Sliding-window event counters per key, kept as deques of event times, plus a lock-out map built
 * on them. take and record both go through slot, which finds or creates a key's deque while
 * bounding the number of keys, and then drop_old trims times that have left the window.
 * ktLoginThrottle counts failures in a ktRateLimiter. When record reports the limit reached, it
 * forgets those failures and stores an unlock time under its own separate mutex. slot and drop_old
 * expect the caller to hold m_mutex.
 */
#include "rate_limit.h"

#include <algorithm>
#include <iterator>

ktRateLimiter::ktRateLimiter(size_t limit, int64_t window_ms, size_t keys_max)
    : m_limit(limit), m_window_ms(window_ms), m_keys_max(std::max<size_t>(1, keys_max))
{}

// Trimming stops at the first time still inside the window, so the front must be the oldest. An
// event exactly window_ms old is already out: with window 1000, an event at 5000 is dropped at now
// 6000.
void ktRateLimiter::drop_old(std::deque<int64_t>& times, int64_t now_ms) const
{
    while(!times.empty() && now_ms - times.front() >= m_window_ms) times.pop_front();
}

// An existing key returns at once, untrimmed. Eviction runs only when a new key would exceed
// m_keys_max.
std::deque<int64_t>& ktRateLimiter::slot(const std::string& key, int64_t now_ms)
{
    auto found = m_events.find(key);
    if(found != m_events.end()) return found->second;
    if(m_events.size() >= m_keys_max)
    {
        // Keys with nothing left in the window go first, then the key whose
        // newest event is oldest.
        for(auto at = m_events.begin(); at != m_events.end();)
        {
            drop_old(at->second, now_ms);
            at = at->second.empty() ? m_events.erase(at) : std::next(at);
        }
        // Every deque left here is non-empty, so back() is valid. The key whose latest event is
        // earliest loses its slot, one per new key.
        if(m_events.size() >= m_keys_max)
        {
            auto oldest = std::min_element(m_events.begin(), m_events.end(), [](const auto& a, const auto& b) {
                return a.second.back() < b.second.back();
            });
            m_events.erase(oldest);
        }
    }
    // operator[] inserts an empty deque, keeping the map at most m_keys_max keys.
    return m_events[key];
}

bool ktRateLimiter::take(const std::string& key, int64_t now_ms)
{
    // Limit 0 admits everything and touches no state, so it needs no lock.
    if(m_limit == 0) return true;
    std::lock_guard lock(m_mutex);
    std::deque<int64_t>& times = slot(key, now_ms);
    drop_old(times, now_ms);
    // With limit 3, window 1000 and times 100, 200, 300: a take at 900 is refused, and a take at
    // 1100 drops 100 and is counted.
    if(times.size() >= m_limit) return false;
    times.push_back(now_ms);
    return true;
}

bool ktRateLimiter::record(const std::string& key, int64_t now_ms)
{
    // Limit 0 never reports the limit reached, so a throttle built with 0 failures never locks.
    if(m_limit == 0) return false;
    std::lock_guard lock(m_mutex);
    std::deque<int64_t>& times = slot(key, now_ms);
    drop_old(times, now_ms);
    times.push_back(now_ms);
    while(times.size() > m_limit) times.pop_front();
    return times.size() >= m_limit;
}

// Unlike slot, an unknown key is not inserted. A trimmed deque may stay in the map empty.
size_t ktRateLimiter::count(const std::string& key, int64_t now_ms)
{
    std::lock_guard lock(m_mutex);
    auto found = m_events.find(key);
    if(found == m_events.end()) return 0;
    drop_old(found->second, now_ms);
    return found->second.size();
}

void ktRateLimiter::forget(const std::string& key)
{
    std::lock_guard lock(m_mutex);
    m_events.erase(key);
}

ktLoginThrottle::ktLoginThrottle(size_t failures, int64_t window_ms, int64_t lockout_ms, size_t keys_max)
    : m_failures(failures, window_ms, keys_max), m_lockout_ms(lockout_ms), m_keys_max(std::max<size_t>(1, keys_max))
{}

bool ktLoginThrottle::locked(const std::string& key, int64_t now_ms)
{
    std::lock_guard lock(m_mutex);
    auto found = m_locked_until.find(key);
    if(found == m_locked_until.end()) return false;
    // An entry is still locked strictly before its unlock time; at or after it, the entry is
    // erased here.
    if(now_ms < found->second) return true;
    m_locked_until.erase(found);
    return false;
}

void ktLoginThrottle::failed(const std::string& key, int64_t now_ms)
{
    // The failure count restarts from zero once a lock begins. It is recorded under m_failures'
    // own lock, not m_mutex.
    if(!m_failures.record(key, now_ms)) return;
    m_failures.forget(key);
    std::lock_guard lock(m_mutex);
    // Expired locks are pruned only when full. If the map is still full, begin() of an unordered
    // map drops an unspecified key.
    if(m_locked_until.size() >= m_keys_max)
        std::erase_if(m_locked_until, [&](const auto& entry) { return entry.second <= now_ms; });
    if(m_locked_until.size() >= m_keys_max) m_locked_until.erase(m_locked_until.begin());
    // A repeated lock replaces the earlier unlock time.
    m_locked_until[key] = now_ms + m_lockout_ms;
}

void ktLoginThrottle::succeeded(const std::string& key) { m_failures.forget(key); }
