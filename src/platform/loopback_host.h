#pragma once
// The one answer to "may this URL go out as plain HTTP?": https goes
// anywhere, http only to a host that never leaves this machine. Every
// caller that sends (online requests, the crash uploader) asks here, so a
// host name one of them would hand to a resolver is refused by all.

#include <string>

// True for "localhost", "::1" (bare or in brackets) and 127.0.0.0/8 written
// as four decimal numbers 0-255 without leading zeros; upper case is
// accepted. Anything else is false, in particular names a resolver would
// look up ("127.999.1.1", "127.0.0.1.example.com", "127.0.0.08").
bool is_loopback_host(const std::string& host);

enum class ktUrlTransport {
    unusable,      // no URL libcurl can read, no host, or another scheme
    https,         // https to any host
    http_loopback, // plain http to a loopback host
    http_remote,   // plain http to any other host
};

// Reads `url` with libcurl's own URL parser (so the host is the one the
// transfer would connect to, numeric forms such as "127.1" already written
// out) and sorts it as above.
ktUrlTransport url_transport(const std::string& url);
