#include "online/online_settings.h"

#include <curl/curl.h>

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
    if(env && env[0] == '1' && env[1] == 0) return true;
    std::lock_guard<std::mutex> lock(settings_mutex);
    return plain_http_setting;
}

void set_online_plain_http_allowed(bool allowed)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    plain_http_setting = allowed;
}

bool online_host_is_loopback(const std::string& host_in)
{
    std::string host;
    for(char c : host_in) host += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if(host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted decimal, four parts.
    if(host.rfind("127.", 0) != 0) return false;
    int parts = 0;
    int value = -1;
    for(char c : host + ".")
    {
        if(c == '.')
        {
            if(value < 0 || value > 255) return false;
            ++parts;
            value = -1;
        }
        else if(c >= '0' && c <= '9')
        {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
            if(value > 255) return false;
        }
        else
            return false;
    }
    return parts == 4;
}

bool online_url_permitted(const std::string& url)
{
    CURLU* parsed = curl_url();
    if(!parsed) return false;
    bool permitted = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if(curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
       curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK)
    {
        const std::string s = scheme;
        if(s == "https")
            permitted = true;
        else if(s == "http")
            permitted = online_host_is_loopback(host) || online_plain_http_allowed();
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return permitted;
}

std::string url_encode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for(unsigned char c : text)
    {
        const bool plain = c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                           (c >= 'a' && c <= 'z');
        if(plain)
            out += char(c);
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
