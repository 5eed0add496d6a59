#pragma once
// The HTTP manager: one libcurl multi handle that carries every request's
// transfer, a pool of easy handles kept for reuse (with their connections),
// and the table of transfers in flight. Transfers advance only when update()
// is called (the game step, or a script's request.update()); no thread of
// its own is started and update() never waits on the network.

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

class ktHttpRequest;
typedef void CURL;
typedef void CURLM;

class ktHttpManager {
public:
    ktHttpManager();
    ~ktHttpManager();
    ktHttpManager(const ktHttpManager&) = delete;
    ktHttpManager& operator=(const ktHttpManager&) = delete;

    // Performs whatever work is ready without waiting, then marks every
    // request whose transfer has ended as finished (state 1).
    void update();

    // Guards the multiplexer, the pool, the tables and every request's state.
    std::mutex& lock() { return m_lock; }

    // Transfers in flight (attached and not yet seen finished).
    std::size_t active_count();
    std::size_t idle_count();

private:
    friend class ktHttpRequest;
    // Starts `request`'s transfer on a pooled handle; the table takes a
    // reference.
    void attach(ktHttpRequest* request);
    // A request that may not be sent finishes (state 1) at the next update.
    void refuse(ktHttpRequest* request);
    // Takes the request out of the tables and its handle back into the pool.
    // Returns the request whose table reference the caller must release
    // (outside the lock), or null.
    ktHttpRequest* detach_locked(ktHttpRequest* request);

    std::mutex m_lock;
    CURLM* m_multi = nullptr;
    std::map<CURL*, ktHttpRequest*> m_active;
    std::vector<CURL*> m_idle;
    std::vector<ktHttpRequest*> m_refused;
};

// The process-wide manager, set while one exists.
extern ktHttpManager* kt_http_manager;
