#pragma once
// In-memory abuse limits of one server process: events counted per key (a
// client address, an account) in a sliding window, and the lock-out of
// accounts and addresses after repeated failed logins. Memory is bounded by
// a cap on the number of keys; the oldest keys go first when it is reached.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class ktRateLimiter {
public:
    // At most `limit` events per key within `window_ms`; limit 0: no limit.
    ktRateLimiter(size_t limit, int64_t window_ms, size_t keys_max = 100000);

    // Counts an event for the key unless it already had `limit` within the
    // window; false (nothing counted) then.
    bool take(const std::string& key, int64_t now_ms);
    // Counts an event whatever the count; true when the key has now reached
    // its limit within the window.
    bool record(const std::string& key, int64_t now_ms);
    size_t count(const std::string& key, int64_t now_ms);
    void forget(const std::string& key);

private:
    void drop_old(std::deque<int64_t>& times, int64_t now_ms) const;
    std::deque<int64_t>& slot(const std::string& key, int64_t now_ms);

    size_t m_limit;
    int64_t m_window_ms;
    size_t m_keys_max;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<int64_t>> m_events;
};

// Failed logins: after `failures` failures of one key within the window, the
// key is locked for the lock-out time, whatever is tried meanwhile.
class ktLoginThrottle {
public:
    ktLoginThrottle(size_t failures, int64_t window_ms, int64_t lockout_ms, size_t keys_max = 100000);

    bool locked(const std::string& key, int64_t now_ms);
    void failed(const std::string& key, int64_t now_ms);
    void succeeded(const std::string& key);

private:
    ktRateLimiter m_failures;
    int64_t m_lockout_ms;
    size_t m_keys_max;
    std::mutex m_mutex;
    std::unordered_map<std::string, int64_t> m_locked_until;
};
