/*
 * Decides whether a host stays on this machine and sorts URLs by scheme and host. libcurl's URL
 * parser supplies the host, so the check sees the same host the transfer would connect to.
 * Comparisons are case-insensitive through an ASCII-only lowercase copy.
 */
#include "platform/loopback_host.h"

#include <curl/curl.h>

namespace {

std::string lower(const std::string& text)
{
    std::string out = text;
    for(char& c : out)
        if(c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Four dotted decimal parts, the first 127. Leading zeros are refused: some
// readers take them as octal, others fail and ask a resolver.
bool is_loopback_ipv4(const std::string& host)
{
    int parts = 0;
    size_t start = 0;
    // Each pass takes one dot-separated part; the `<=` lets an empty last part be seen, so
    // "127.0.0.1." fails on its zero length instead of passing.
    while(start <= host.size())
    {
        size_t end = host.find('.', start);
        if(end == std::string::npos) end = host.size();
        const size_t length = end - start;
        if(length == 0 || length > 3) return false;
        int value = 0;
        for(size_t i = start; i < end; ++i)
        {
            const char c = host[i];
            if(c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if(length > 1 && host[start] == '0') return false;
        if(value > 255) return false;
        if(parts == 0 && value != 127) return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

} // namespace

bool is_loopback_host(const std::string& host_in)
{
    const std::string host = lower(host_in);
    if(host == "localhost" || host == "::1" || host == "[::1]") return true;
    return is_loopback_ipv4(host);
}

ktUrlTransport url_transport(const std::string& url)
{
    CURLU* parsed = curl_url();
    if(!parsed) return ktUrlTransport::unusable;
    ktUrlTransport transport = ktUrlTransport::unusable;
    char* scheme = nullptr;
    char* host = nullptr;
    // A URL with no host, or an empty one, stays unusable, as does any scheme other than http and
    // https.
    if(curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
       curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
    {
        const std::string s = lower(scheme);
        if(s == "https")
            transport = ktUrlTransport::https;
        else if(s == "http")
            transport = is_loopback_host(host) ? ktUrlTransport::http_loopback : ktUrlTransport::http_remote;
    }
    // curl_free accepts a null pointer, so the same cleanup runs whether parsing stopped early or
    // not.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return transport;
}
