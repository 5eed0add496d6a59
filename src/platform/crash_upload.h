#pragma once
// Reports left by an earlier crash: symbolised and sent to the crash
// endpoint ("/report_crash") on the next start, then marked as sent.
//
// The player's choice lives in the crash folder as the file "send_reports":
// "no" (or "off", "false", "0") keeps reports on this machine, anything else
// sends them; the file is created with "yes" on first start. The environment
// variable MOPWRIGHT_CRASH_UPLOAD ("0"/"1", "no"/"yes") overrides it. The
// endpoint is MOPWRIGHT_CRASH_URL, else the one built in (CMake
// MW_CRASH_URL); plain HTTP is accepted only for loopback hosts.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// The newest bytes of a report's log that travel with it: the server takes
// reports of a couple of MiB at most, and a long session's log would
// otherwise keep its report from ever being sent.
inline constexpr size_t kCrashLogSent = size_t(1) << 20;

struct ktCrashFormPart {
    std::string name;
    std::string value;     // the contents of a plain part, or of a file part without a path
    std::string file_path; // a file part when not empty
    std::string file_name; // the file name the part carries
};

// Posts a multipart form; the HTTP status, or 0 when no answer came. A set
// `stop` cancels the transfer. The engine's HTTP layer can replace this.
using ktCrashPost = long (*)(const std::string& url, const std::vector<ktCrashFormPart>& parts,
                             const std::atomic<bool>* stop);
// libcurl's global set-up, once per process, before any thread posts.
void curl_global_init_once();
long crash_http_post(const std::string& url, const std::vector<ktCrashFormPart>& parts, const std::atomic<bool>* stop);

// The checked base URL: https anywhere, http only to a loopback host (the
// rule of platform/loopback_host.h that online requests share). Empty (with
// the reason) when unusable.
std::string crash_endpoint_base(const std::string& url, std::string* why = nullptr);

// The player's setting as described above; creates the file when missing.
bool crash_upload_allowed(const std::string& folder, const char* environment_value);

struct ktCrashSendSettings {
    std::string folder;   // the crash folder, ending in "/"
    std::string base_url; // checked, without "/report_crash"; empty: keep reports
    std::string product;  // the "prod" field: the script function platform()'s text
    bool allowed = true;
    ktCrashPost post = crash_http_post;
    std::function<void(const std::string&)> log; // one line with its "\n"
};

// The form of one report, in the order the receiver expects.
std::vector<ktCrashFormPart> crash_report_form(const std::string& symbolised_path, const std::string& log_path,
                                               const std::string& product, const std::string& script_stacks);

// Every unsent report in the folder, oldest first: writes "<id>.txt", sends
// it when allowed and marks it with "<id>.sent" once the endpoint answered
// 2xx. Returns the number sent. Keeps only the newest reports on disk.
int process_crash_reports(const ktCrashSendSettings& settings, const std::atomic<bool>* stop = nullptr);

// How many reports (with their files) the folder keeps.
inline constexpr size_t kCrashReportsKept = 16;
