/*
 * Handles crash reports left by earlier runs. It trims the crash folder to the newest
 * kCrashReportsKept reports and writes each report's symbolised .txt. When sending is allowed and
 * an endpoint is set, it posts the report as a multipart form and marks it with a .sent file.
 * Marker and text files go through a temp file and a rename, so the target is never seen half
 * written. crash_endpoint_base vets the configured URL, crash_upload_allowed decides consent from
 * the environment and a send_reports file, and the stop flag is checked between reports and during
 * each transfer.
 */
#include "platform/crash_upload.h"

#include "platform/crash_report.h"
#include "platform/loopback_host.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string lower(std::string s)
{
    for(char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while(a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while(b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool read_file(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if(!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Written to a temp file, synced, then renamed over the target.
bool write_file_atomic(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp";
    // Mode 0600 gives the temp file, and so the renamed target, owner-only access.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if(fd < 0) return false;
    bool ok = true;
    for(size_t done = 0; ok && done < text.size();)
    {
        // write may store fewer bytes than asked, so the loop resumes at done. A zero or negative
        // return ends it as a failure.
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        ok = w > 0;
        if(ok) done += size_t(w);
    }
    // fsync runs even after a failed write so the descriptor is closed either way. On any failure
    // the temp file is removed and the target is left as it was.
    ok = fsync(fd) == 0 && ok;
    ::close(fd);
    if(ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    std::remove(temp.c_str());
    return false;
}

bool negative(const std::string& value)
{
    // Trimmed and lowercased, so " Off\n" counts as negative; words in neither set are neither
    // positive nor negative.
    const std::string v = lower(trimmed(value));
    return v == "no" || v == "off" || v == "false" || v == "0";
}

bool positive(const std::string& value)
{
    const std::string v = lower(trimmed(value));
    return v == "yes" || v == "on" || v == "true" || v == "1";
}

// Report ids ("crash-<time>-<pid>") in the folder, oldest first.
std::vector<std::string> report_ids(const std::string& folder)
{
    std::vector<std::string> ids;
    DIR* dir = opendir(folder.c_str());
    if(!dir) return ids;
    const std::string prefix = kCrashFilePrefix;
    const std::string suffix = kCrashReportSuffix;
    while(dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        // The name must be longer than prefix plus suffix, which skips a bare "crash-.report". The
        // id is the name without ".report".
        if(name.size() > prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            ids.push_back(name.substr(0, name.size() - suffix.size()));
    }
    closedir(dir);
    // Names carry the time in seconds; compare as numbers, not text.
    auto key = [](const std::string& id) {
        // strtoull reads the digits after "crash-" up to the next '-', so "crash-99-7" sorts
        // before "crash-100-3" though it is larger as text. Equal times fall back to comparing
        // whole ids.
        return std::make_pair(std::strtoull(id.c_str() + std::char_traits<char>::length(kCrashFilePrefix), nullptr, 10),
                              id);
    };
    std::sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return ids;
}

void remove_report(const std::string& folder, const std::string& id)
{
    // Removes all four files of a report; a file that does not exist makes remove fail, which is
    // ignored.
    for(const char* suffix : {kCrashReportSuffix, kCrashLogSuffix, kCrashSymbolisedSuffix, kCrashSentSuffix})
        std::remove((folder + id + suffix).c_str());
}

// The response body is thrown away; returning the full size tells libcurl it was consumed.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

int check_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return aborts the transfer, so setting the flag cancels an upload in progress.
    // With a null flag the transfer runs until it ends or times out.
    return stop && static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

} // namespace

void curl_global_init_once()
{
    // The function-local static runs curl_global_init once, on the first call, even with
    // concurrent callers.
    static const bool done = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    (void)done;
}

long crash_http_post(const std::string& url, const std::vector<ktCrashFormPart>& parts, const std::atomic<bool>* stop)
{
    CURL* curl = curl_easy_init();
    // 0 stands for no HTTP status: init failure, transport error or a stop.
    if(!curl) return 0;
    curl_mime* mime = curl_mime_init(curl);
    for(const ktCrashFormPart& p : parts)
    {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, p.name.c_str());
        // A part with a file_path streams that file. Otherwise value is sent inline, labelled as a
        // file only when file_name is set.
        if(!p.file_path.empty())
        {
            // A missing file still sends its (empty) part.
            if(curl_mime_filedata(part, p.file_path.c_str()) != CURLE_OK) curl_mime_data(part, "", 0);
            curl_mime_filename(part, p.file_name.c_str());
        }
        else
        {
            curl_mime_data(part, p.value.data(), p.value.size());
            if(!p.file_name.empty()) curl_mime_filename(part, p.file_name.c_str());
        }
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    // Limits the transfer to http and https. NOSIGNAL keeps libcurl from using signals for its
    // timeouts, and the 10 s connect and 60 s total limits bound each post.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    // The progress callback runs only with NOPROGRESS off, and it is how the stop flag reaches the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_stop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    long status = 0;
    // The response code is read only after a completed transfer, so an aborted or failed one
    // returns 0.
    if(curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    return status;
}

std::string crash_endpoint_base(const std::string& url, std::string* why)
{
    auto refuse = [why](const char* reason) {
        if(why) *why = reason;
        return std::string();
    };
    // Returns the URL without trailing slashes, or an empty string with the reason in why.
    std::string base = trimmed(url);
    if(base.empty()) return refuse("no crash endpoint is configured");
    const size_t scheme_end = base.find("://");
    if(scheme_end == std::string::npos) return refuse("the crash endpoint is not a URL");
    const std::string scheme = lower(base.substr(0, scheme_end));
    const size_t host_start = scheme_end + 3;
    size_t host_end = base.find_first_of("/?#", host_start);
    if(host_end == std::string::npos) host_end = base.size();
    std::string authority = base.substr(host_start, host_end - host_start);
    // Any '@' in the authority, meaning user info, is refused.
    if(authority.find('@') != std::string::npos) return refuse("the crash endpoint must not carry a login");
    std::string host = authority;
    if(!host.empty() && host[0] == '[')
        host = host.substr(0, host.find(']') == std::string::npos ? host.size() : host.find(']') + 1);
    else
        host = host.substr(0, host.find(':'));
    if(host.empty()) return refuse("the crash endpoint has no host");
    // The host as libcurl will read it decides, not this split.
    switch(url_transport(base))
    {
    case ktUrlTransport::https:
    case ktUrlTransport::http_loopback: break;
    case ktUrlTransport::http_remote: return refuse("plain http is only used for a local crash endpoint");
    case ktUrlTransport::unusable:
        return refuse(scheme == "http" || scheme == "https" ? "the crash endpoint is not a URL"
                                                            : "the crash endpoint must use https");
    }
    // A query or fragment is refused because "/report_crash" is appended to the base.
    if(base.find_first_of("?#", host_start) != std::string::npos) return refuse("the crash endpoint has a query");
    while(!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool crash_upload_allowed(const std::string& folder, const char* environment_value)
{
    // A non-empty environment value that reads as yes or no decides; any other value falls through
    // to the file.
    if(environment_value && *environment_value)
    {
        if(negative(environment_value)) return false;
        if(positive(environment_value)) return true;
    }
    const std::string path = folder + "send_reports";
    std::string value;
    // With no readable send_reports file, one saying yes is created and sending is on. An existing
    // file turns sending off only for no, off, false or 0, so an unknown word keeps it on.
    if(!read_file(path, value))
    {
        write_file_atomic(path, "yes\n");
        return true;
    }
    return !negative(value);
}

std::vector<ktCrashFormPart> crash_report_form(const std::string& symbolised_path, const std::string& log_path,
                                               const std::string& product, const std::string& script_stacks)
{
    const size_t slash = symbolised_path.rfind('/');
    ktCrashFormPart log{"output.log", "", log_path, "output.log"};
    struct stat info {};
    // A log longer than kCrashLogSent is sent inline as its last kCrashLogSent bytes; a shorter
    // one is streamed from the file. With a 10-byte limit, a 25-byte log sends bytes 15 to 24.
    if(stat(log_path.c_str(), &info) == 0 && size_t(info.st_size) > kCrashLogSent)
    {
        // Only the end of a long log: it holds what led to the crash.
        std::ifstream in(log_path, std::ios::binary);
        in.seekg(std::streamoff(size_t(info.st_size) - kCrashLogSent));
        log.value.resize(kCrashLogSent);
        in.read(log.value.data(), std::streamsize(kCrashLogSent));
        // gcount shrinks the buffer when fewer bytes were read, for example if the file shrank or
        // did not open.
        log.value.resize(size_t(in.gcount()));
        // With file_path empty, crash_http_post sends value inline instead of reading the file.
        log.file_path.clear();
    }
    // The symbolised .txt goes as the upload_file_minidump part under its base name, followed by
    // product, a fixed version, the script stacks and the log.
    return {
        {"upload_file_minidump", "", symbolised_path,
         slash == std::string::npos ? symbolised_path : symbolised_path.substr(slash + 1)},
        {"prod", product, "", ""},
        {"ver", "0.1", "", ""},
        {"angelstacks", script_stacks, "", ""},
        log,
    };
}

int process_crash_reports(const ktCrashSendSettings& settings, const std::atomic<bool>* stop)
{
    auto note = [&settings](const std::string& line) {
        if(settings.log) settings.log(line);
    };
    std::vector<std::string> ids = report_ids(settings.folder);
    // Ids are sorted oldest first, so the oldest reports beyond kCrashReportsKept lose all their
    // files before anything is sent.
    while(ids.size() > kCrashReportsKept)
    {
        remove_report(settings.folder, ids.front());
        ids.erase(ids.begin());
    }
    int sent = 0;
    for(const std::string& id : ids)
    {
        if(stop && stop->load()) break;
        const std::string base = settings.folder + id;
        // A .sent marker means the endpoint accepted the report earlier; it stays on disk until
        // trimmed.
        if(exists(base + kCrashSentSuffix)) continue;

        std::string text;
        ktCrashReport report;
        std::string why;
        // An unreadable or unparsable report is left in place and retried on each run. why stays
        // empty when the read itself failed.
        if(!read_file(base + kCrashReportSuffix, text) || !parse_crash_report(text, report, &why))
        {
            note("crash report " + id + " unreadable: " + why + "\n");
            continue;
        }
        const std::string symbolised = base + kCrashSymbolisedSuffix;
        // The symbolised text is written once and reused, and it is written even when sending is
        // off or no endpoint is set.
        if(!exists(symbolised) && !write_file_atomic(symbolised, symbolised_crash_report(report)))
        {
            note("crash report " + id + ": cannot write " + symbolised + "\n");
            continue;
        }
        if(!settings.allowed)
        {
            note("crash report " + id + " kept: sending is off\n");
            continue;
        }
        if(settings.base_url.empty())
        {
            note("crash report " + id + " kept: no crash endpoint\n");
            continue;
        }
        const auto form = crash_report_form(symbolised, base + kCrashLogSuffix, settings.product, report.script_stacks);
        // Any 2xx status counts as accepted and writes the .sent marker. Anything else, including
        // 0 for no response, leaves the report for the next run.
        const long status = settings.post(settings.base_url + "/report_crash", form, stop);
        if(status >= 200 && status < 300)
        {
            write_file_atomic(base + kCrashSentSuffix, "HTTP " + std::to_string(status) + "\n");
            note("crash report " + id + " sent\n");
            ++sent;
        }
        else
        {
            note("crash report " + id + " not sent (HTTP " + std::to_string(status) + ")\n");
        }
    }
    // The count of reports the endpoint accepted in this run.
    return sent;
}
