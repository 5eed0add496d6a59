/*
 * Gives the base addresses of the two services and the plain-HTTP policy. The environment is read
 * on every call and wins over the settings, which share one mutex. An empty setting falls back to
 * the public default. url_encode percent-encodes text for request fields.
 */
#include "online/online_settings.h"

#include "platform/loopback_host.h"

#include <cstdlib>
#include <mutex>

const char* const kt_default_backend_url = "https://backend.mopwright.net";
const char* const kt_default_sharing_url = "https://levels.mopwright.net";

namespace {

std::mutex settings_mutex;
std::string backend_setting;
std::string sharing_setting;
bool plain_http_setting = false;

std::string without_trailing_slash(std::string url)
{
    while(!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string configured(const char* env_name, const std::string& setting, const char* fallback)
{
    const char* env = std::getenv(env_name);
    // A variable that is set but empty counts as unset.
    if(env && *env) return without_trailing_slash(env);
    std::lock_guard<std::mutex> lock(settings_mutex);
    return setting.empty() ? std::string(fallback) : setting;
}

} // namespace

std::string online_backend_url()
{
    return configured("MOPWRIGHT_BACKEND_URL", backend_setting, kt_default_backend_url);
}

std::string online_sharing_url()
{
    return configured("MOPWRIGHT_SHARING_URL", sharing_setting, kt_default_sharing_url);
}

void set_online_backend_url(const std::string& url)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    backend_setting = without_trailing_slash(url);
}

void set_online_sharing_url(const std::string& url)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    sharing_setting = without_trailing_slash(url);
}

bool online_plain_http_allowed()
{
    const char* env = std::getenv("MOPWRIGHT_ALLOW_PLAIN_HTTP");
    // Only exactly "1" counts; "10" or "true" do not.
    if(env && env[0] == '1' && env[1] == 0) return true;
    std::lock_guard<std::mutex> lock(settings_mutex);
    return plain_http_setting;
}

void set_online_plain_http_allowed(bool allowed)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    plain_http_setting = allowed;
}

bool online_url_permitted(const std::string& url)
{
    switch(url_transport(url))
    {
    case ktUrlTransport::https:
    case ktUrlTransport::http_loopback: return true;
    case ktUrlTransport::http_remote: return online_plain_http_allowed();
    case ktUrlTransport::unusable: return false;
    }
    // Reached only for a value outside the enum's cases.
    return false;
}

std::string url_encode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for(unsigned char c : text)
    {
        // '~' is not in this set, so it is encoded too.
        const bool plain = c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z');
        if(plain)
            out += char(c);
        else
        {
            out += '%';
            // A space (0x20) becomes "%20".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
