#include "online/http_request.h"

#include "core/log.h"
#include "core/run_mode.h"
#include "online/http_manager.h"
#include "online/online_settings.h"

#include <curl/curl.h>

#include <mutex>

namespace {

std::mutex base_mutex;
std::string backend_base;

// The URL without its query, for the log: queries may carry tokens.
std::string loggable(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

} // namespace

void set_backend_index(uint32_t index)
{
    const std::string base = online_backend_url() + "/backend" + std::to_string(index) + "/";
    std::lock_guard<std::mutex> lock(base_mutex);
    backend_base = base;
}

std::string backend_base_url()
{
    std::lock_guard<std::mutex> lock(base_mutex);
    return backend_base;
}

void reset_backend_base()
{
    std::lock_guard<std::mutex> lock(base_mutex);
    backend_base.clear();
}

ktHttpRequest* ktHttpRequest::for_endpoint(const std::string& endpoint)
{
    return new ktHttpRequest(backend_base_url() + endpoint + ".php");
}

ktHttpRequest::ktHttpRequest(std::string url) : m_url(std::move(url)) {}

ktHttpRequest::~ktHttpRequest()
{
    detach();
    curl_mime_free(m_form);
}

void ktHttpRequest::detach()
{
    // The update clears m_manager under the manager's lock when a transfer
    // ends, possibly while this request's owner (a script worker) resubmits
    // or drops it: read it under the process-wide manager's lock. A request
    // of another manager (only tests keep two) is detached under that one's.
    ktHttpManager* manager = kt_http_manager;
    ktHttpManager* other = nullptr;
    ktHttpRequest* released = nullptr;
    if(manager)
    {
        std::lock_guard<std::mutex> guard(manager->m_lock);
        if(m_manager == manager)
            released = manager->detach_locked(this);
        else
            other = m_manager;
    }
    else
        other = m_manager;
    if(other)
    {
        std::lock_guard<std::mutex> guard(other->m_lock);
        released = other->detach_locked(this);
    }
    // Only reached with a live reference (submit, or the destructor of a
    // request the table no longer holds), so this never frees `this`.
    if(released) released->release();
}

void ktHttpRequest::add_var(const std::string& name, const std::string& value) { m_variables[name] = value; }

int ktHttpRequest::submit()
{
    // Keeps this request alive while an old transfer lets go of it.
    add_ref();
    detach();
    {
        ktHttpManager* manager = kt_http_manager;
        std::unique_lock<std::mutex> guard;
        if(manager) guard = std::unique_lock<std::mutex>(manager->m_lock);
        m_state = 0;
        m_response_code = 0;
    }
    m_response.clear();
    curl_mime_free(m_form);
    m_form = nullptr;

    ktHttpManager* manager = kt_http_manager;
    if(!manager)
    {
        kt_log << "No HTTP manager for " << loggable(m_url) << "\n";
        m_state = 1;
    }
    else if(kt_headless())
    {
        // A headless run talks to no server: the request finishes unsent,
        // as one that found no network.
        kt_log << "HTTP request not sent (headless run): " << loggable(m_url) << "\n";
        m_error = "No network in a headless run";
        manager->refuse(this);
    }
    else if(!online_url_permitted(m_url))
    {
        kt_log << "HTTP request refused (plain HTTP to a remote host, or no valid URL): " << loggable(m_url) << "\n";
        manager->refuse(this);
    }
    else
        manager->attach(this);
    release();
    return 1;
}

void ktHttpRequest::configure(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(handle, CURLOPT_PRIVATE, this);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &ktHttpRequest::write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    if(!m_variables.empty())
    {
        m_form = curl_mime_init(handle);
        for(const auto& [name, value] : m_variables)
        {
            curl_mimepart* part = curl_mime_addpart(m_form);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, m_form);
    }
}

size_t ktHttpRequest::write_callback(char* data, size_t size, size_t count, void* self)
{
    auto* request = static_cast<ktHttpRequest*>(self);
    const size_t bytes = size * count;
    request->m_response.insert(request->m_response.end(), data, data + bytes);
    return bytes;
}

void ktHttpRequest::cancel()
{
    // Keeps this request alive while the transfer table lets go of it.
    add_ref();
    detach();
    {
        ktHttpManager* manager = kt_http_manager;
        std::unique_lock<std::mutex> guard;
        if(manager) guard = std::unique_lock<std::mutex>(manager->m_lock);
        m_state = 1;
        m_response_code = 0;
    }
    release();
}

int ktHttpRequest::get_state()
{
    ktHttpManager* manager = kt_http_manager;
    if(!manager) return m_state;
    std::lock_guard<std::mutex> guard(manager->m_lock);
    return m_state;
}

void ktHttpRequest::update()
{
    if(kt_http_manager) kt_http_manager->update();
}

void ktHttpRequest::set_result_string(const std::string& bytes) { m_response.assign(bytes.begin(), bytes.end()); }

std::string ktHttpRequest::get_result_string() const { return std::string(m_response.begin(), m_response.end()); }
