/*
 * Runs every HTTP transfer of the process through one libcurl multi handle and reuses easy handles
 * kept in an idle pool. attach takes a reference on a request, then either adds its configured
 * handle to the multi handle (m_active) or queues the request in m_refused; refuse queues it
 * directly. update finishes refused requests, performs whatever work is ready, marks ended
 * transfers finished and hands their handles back to the pool. One mutex guards the tables and
 * each request's state, handle and manager fields, and table references are released only after
 * that mutex is let go.
 */
#include "online/http_manager.h"

#include "core/log.h"
#include "online/http_request.h"

#include <curl/curl.h>

ktHttpManager* kt_http_manager = nullptr;

ktHttpManager::ktHttpManager()
{
    // curl_global_init comes before any other libcurl use. If the multi handle cannot be made, the
    // manager still becomes the global one, and attach then refuses every request.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = curl_multi_init();
    if(!m_multi) kt_log << "Could not create the HTTP transfer multiplexer\n";
    kt_http_manager = this;
}

ktHttpManager::~ktHttpManager()
{
    // The global is cleared first and each released request's m_manager is nulled, so a request
    // destroyed by the releases below finds no manager to lock in its detach.
    if(kt_http_manager == this) kt_http_manager = nullptr;
    std::vector<ktHttpRequest*> released;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for(auto& [handle, request] : m_active)
        {
            curl_multi_remove_handle(m_multi, handle);
            curl_easy_cleanup(handle);
            request->m_handle = nullptr;
            request->m_manager = nullptr;
            request->m_state = 1;
            released.push_back(request);
        }
        m_active.clear();
        for(ktHttpRequest* request : m_refused)
        {
            request->m_manager = nullptr;
            request->m_state = 1;
            released.push_back(request);
        }
        m_refused.clear();
        for(CURL* handle : m_idle) curl_easy_cleanup(handle);
        m_idle.clear();
    }
    for(ktHttpRequest* request : released) request->release();
    if(m_multi) curl_multi_cleanup(m_multi);
    curl_global_cleanup();
}

std::size_t ktHttpManager::active_count()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_active.size();
}

std::size_t ktHttpManager::idle_count()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_idle.size();
}

void ktHttpManager::attach(ktHttpRequest* request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    CURL* handle = nullptr;
    if(!m_idle.empty())
    {
        handle = m_idle.back();
        m_idle.pop_back();
        // A pooled handle is reset to drop the last request's options, private pointer and form,
        // while its connections stay for reuse.
        curl_easy_reset(handle);
    }
    else
        handle = curl_easy_init();
    request->m_manager = this;
    // The reference is taken before the outcome is known. m_refused holds it just as m_active
    // does, and update releases it either way.
    request->add_ref();
    if(!handle || !m_multi)
    {
        if(handle) m_idle.push_back(handle);
        kt_log << "Could not start an HTTP transfer\n";
        m_refused.push_back(request);
        return;
    }
    request->configure(handle);
    if(curl_multi_add_handle(m_multi, handle) != CURLM_OK)
    {
        kt_log << "Could not start an HTTP transfer\n";
        // configure pointed the error buffer at this request, so the pooled handle drops it and
        // never writes into a request that may be gone.
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
        m_idle.push_back(handle);
        m_refused.push_back(request);
        return;
    }
    request->m_handle = handle;
    m_active[handle] = request;
}

void ktHttpManager::refuse(ktHttpRequest* request)
{
    std::lock_guard<std::mutex> guard(m_lock);
    request->m_manager = this;
    request->add_ref();
    m_refused.push_back(request);
}

// Gives back the request only when a table held it. A handle missing from m_active still returns
// to the pool, and null is returned.
ktHttpRequest* ktHttpManager::detach_locked(ktHttpRequest* request)
{
    // Out of every table, the request no longer needs this manager, which
    // may go before it does.
    request->m_manager = nullptr;
    for(auto it = m_refused.begin(); it != m_refused.end(); ++it)
    {
        if(*it != request) continue;
        m_refused.erase(it);
        return request;
    }
    CURL* handle = request->m_handle;
    if(!handle) return nullptr;
    request->m_handle = nullptr;
    curl_multi_remove_handle(m_multi, handle);
    // The pooled handle must not write into a request that may go.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    m_idle.push_back(handle);
    auto it = m_active.find(handle);
    if(it == m_active.end()) return nullptr;
    m_active.erase(it);
    return request;
}

void ktHttpManager::update()
{
    std::vector<ktHttpRequest*> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for(ktHttpRequest* request : m_refused)
        {
            request->m_state = 1;
            request->m_manager = nullptr;
            finished.push_back(request);
        }
        m_refused.clear();
        if(m_multi && !m_active.empty())
        {
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int queued = 0;
            while(CURLMsg* message = curl_multi_info_read(m_multi, &queued))
            {
                // Only completion messages carry a result, and a handle that no request claims is
                // skipped.
                if(message->msg != CURLMSG_DONE) continue;
                auto it = m_active.find(message->easy_handle);
                if(it == m_active.end()) continue;
                ktHttpRequest* request = it->second;
                // finish_locked runs before detach_locked because it reads the response code
                // through m_handle, which detaching clears.
                request->finish_locked(message->data.result);
                // A finished transfer hands its handle back at once, so a
                // request nobody holds any more is freed and the handle and
                // its connection serve the next request.
                if(ktHttpRequest* detached = detach_locked(request)) finished.push_back(detached);
            }
        }
    }
    // Released after the lock is let go: a last reference destroys the request, and its
    // destructor's detach takes this same mutex.
    for(ktHttpRequest* request : finished) request->release();
}
