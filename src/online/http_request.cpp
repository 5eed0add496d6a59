#include "online/http_request.h"

#include "core/log.h"
#include "core/run_mode.h"
#include "online/http_manager.h"
#include "levels/level_file.h"
#include "levels/replay_file.h"
#include "online/backend_messages.h"
#include "online/online_settings.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex base_mutex;
std::string backend_base;

// The replay reply wraps the replay file: magic, status and the player's
// name (16-bit length) come first.
constexpr uint64_t kReplayReplyMax = kReplayFileMax + 6 + 1 + 2 + 0xFFFF;

// Built-in limits. A peer that stops sending, or trickles, or never ends
// gives up its request instead of holding it (and the memory of its bytes)
// for good. Replies of the services are small; downloads may be as large as
// their file formats allow.
ktHttpLimits builtin_limits(ktHttpKind kind)
{
    switch(kind)
    {
    case ktHttpKind::level: return {kLevelFileMax, 100, 30, 600'000};
    case ktHttpKind::replay: return {kReplayReplyMax, 100, 30, 300'000};
    case ktHttpKind::service: break;
    }
    return {1u << 20, 100, 30, 60'000};
}

std::mutex limits_mutex;
ktHttpLimits default_limits[3] = {builtin_limits(ktHttpKind::service), builtin_limits(ktHttpKind::replay),
                                  builtin_limits(ktHttpKind::level)};

// The URL without its query, for the log: queries may carry tokens.
std::string loggable(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

} // namespace

ktHttpLimits http_default_limits(ktHttpKind kind)
{
    std::lock_guard<std::mutex> lock(limits_mutex);
    return default_limits[int(kind)];
}

void set_http_default_limits(ktHttpKind kind, const ktHttpLimits& limits)
{
    std::lock_guard<std::mutex> lock(limits_mutex);
    default_limits[int(kind)] = limits;
}

void reset_http_default_limits()
{
    for(ktHttpKind kind : {ktHttpKind::service, ktHttpKind::replay, ktHttpKind::level})
        set_http_default_limits(kind, builtin_limits(kind));
}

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
    const ktHttpKind kind = endpoint == kt_backend::replay ? ktHttpKind::replay : ktHttpKind::service;
    return new ktHttpRequest(backend_base_url() + endpoint + ".php", kind);
}

ktHttpRequest::ktHttpRequest(std::string url, ktHttpKind kind)
    : m_url(std::move(url)), m_limits(http_default_limits(kind))
{}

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
    m_over_limit = false;
    m_curl_error[0] = 0;
    m_error.clear();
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
    static_assert(sizeof m_curl_error >= CURL_ERROR_SIZE, "libcurl's error text must fit");
    curl_easy_setopt(handle, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(handle, CURLOPT_PRIVATE, this);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &ktHttpRequest::write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, m_curl_error);
    // A declared length past the limit ends the transfer before any byte;
    // a body without one is cut off by the write callback.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_limits.max_bytes));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, long(m_limits.low_speed_bytes));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(m_limits.low_speed_seconds));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(m_limits.total_ms));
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
    if(bytes >
       request->m_limits.max_bytes - std::min<uint64_t>(request->m_response.size(), request->m_limits.max_bytes))
    {
        // Anything but `bytes` makes libcurl end the transfer.
        request->m_over_limit = true;
        return 0;
    }
    request->m_response.insert(request->m_response.end(), data, data + bytes);
    return bytes;
}

void ktHttpRequest::finish_locked(int curl_result)
{
    m_state = 1;
    const auto result = CURLcode(curl_result);
    if(result == CURLE_OK)
    {
        if(m_handle) curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &m_response_code);
        return;
    }
    m_response_code = 0;
    if(m_over_limit || result == CURLE_FILESIZE_EXCEEDED)
        m_error = "HTTP request failed: the response is larger than the limit of " +
                  std::to_string(m_limits.max_bytes) + " bytes";
    else
        m_error = std::string("HTTP request failed: ") + (m_curl_error[0] ? m_curl_error : curl_easy_strerror(result));
    // What came before the failure is cut short: nobody may take it for the
    // whole answer, nor keep its memory.
    std::vector<uint8_t>().swap(m_response);
    kt_log << m_error << " (" << loggable(m_url) << ")\n";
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
