#pragma once
// One request to the online services: an endpoint URL, form variables sent
// as a multipart POST in name order (a plain GET when there are none), and
// the raw response bytes. State 0 from submit until the HTTP manager's
// update sees the transfer end, then 1 (success or failure alike: the
// response bytes tell them apart).

#include "core/ref_counted.h"
#include "online/backend_messages.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ktHttpManager;
struct curl_mime;
typedef void CURL;

// Sets the process-wide backend base to the configured backend address
// followed by "/backend", the decimal index and "/".
void set_backend_index(uint32_t index);
// The current backend base; empty until set_backend_index.
std::string backend_base_url();
// Forgets the backend base (tests).
void reset_backend_base();

// What a request fetches, which sets what its transfer may cost.
enum class ktHttpKind {
    service, // the services' own replies (logins, score lists, upload answers)
    replay,  // a replay download: the replay reply
    level,   // a level download: one level file
};

// Bounds of one transfer. A transfer that passes one ends as a failed
// request (state 1, no response code, the reason in the error string). A
// time or speed of 0 is no limit.
struct ktHttpLimits {
    uint64_t max_bytes = 0;         // response body at most
    uint32_t low_speed_bytes = 0;   // slower than this many bytes a second ...
    uint32_t low_speed_seconds = 0; // ... for this many seconds in a row
    uint32_t total_ms = 0;          // the whole transfer, connecting included
};

// The limits a new request of `kind` starts with.
ktHttpLimits http_default_limits(ktHttpKind kind);
// Changes them for requests made afterwards (tests, settings).
void set_http_default_limits(ktHttpKind kind, const ktHttpLimits& limits);
// Back to the built-in limits.
void reset_http_default_limits();

class ktHttpRequest : public ktRefCounted {
public:
    // A request to the backend endpoint `endpoint`: base + endpoint + ".php".
    // The replay endpoint gets the replay limits, every other the service's.
    static ktHttpRequest* for_endpoint(const std::string& endpoint);
    // A request to a full URL (level-sharing service pages, uploads).
    explicit ktHttpRequest(std::string url, ktHttpKind kind = ktHttpKind::service);
    ~ktHttpRequest() override;

    // Starts (or restarts) the transfer; clears the response. Returns 1.
    int submit();
    void add_var(const std::string& name, const std::string& value);
    // Read under the manager's lock.
    int get_state();
    // Drives every transfer of the process once.
    void update();

    void set_result_string(const std::string& bytes);
    std::string get_result_string() const;
    const std::vector<uint8_t>& response() const { return m_response; }
    const std::string& url() const { return m_url; }
    // Points the request elsewhere (service pages); takes effect at submit.
    void set_url(std::string url) { m_url = std::move(url); }
    const std::map<std::string, std::string>& variables() const { return m_variables; }

    // HTTP status of the ended transfer; 0 while running, after a failed
    // connection, or when nothing was sent.
    long response_code() const { return m_response_code; }
    // Gives up a running transfer: state 1, no response code.
    void cancel();

    // Bounds of the next transfer; taken at submit.
    const ktHttpLimits& limits() const { return m_limits; }
    void set_limits(const ktHttpLimits& limits) { m_limits = limits; }

    // Set by the parsers, and by a transfer that failed (cleared at submit).
    const std::string& get_error_string() const { return m_error; }
    void set_error_string(std::string error) { m_error = std::move(error); }

    // The user id of a read backend login reply.
    uint32_t user_id() const { return m_user_id; }
    void set_user_id(uint32_t id) { m_user_id = id; }
    // Counters and entry offsets of a parsed score list.
    ktScoreListIndex& score_index() { return m_scores; }

private:
    friend class ktHttpManager;
    static size_t write_callback(char* data, size_t size, size_t count, void* self);
    // Sets URL, form and write callback on a freshly reset handle.
    void configure(CURL* handle);
    void detach();
    // A finished transfer's outcome, under the manager's lock.
    void finish_locked(int curl_result);

    int m_state = 0;
    long m_response_code = 0;
    CURL* m_handle = nullptr;
    ktHttpManager* m_manager = nullptr;
    curl_mime* m_form = nullptr;
    std::string m_url;
    // std::map keeps names in byte-wise order, the order of the form parts.
    std::map<std::string, std::string> m_variables;
    std::vector<uint8_t> m_response;
    ktHttpLimits m_limits;
    // Set when the write callback refused bytes past the size limit.
    bool m_over_limit = false;
    // libcurl's text for a failed transfer (CURL_ERROR_SIZE bytes).
    char m_curl_error[256] = {};
    std::string m_error;
    uint32_t m_user_id = 0;
    ktScoreListIndex m_scores;
};
