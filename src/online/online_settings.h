#pragma once
// Where the online services live and how far plain HTTP is trusted. Each
// address starts at the public service and can be moved by a setting or by
// the environment (MOPWRIGHT_BACKEND_URL, MOPWRIGHT_SHARING_URL: full base
// URLs without a trailing slash). The environment wins over the setting.

#include <string>

// The public services used when nothing else is configured.
extern const char* const kt_default_backend_url;
extern const char* const kt_default_sharing_url;

// The backend proxy's base address (no trailing slash).
std::string online_backend_url();
// The level-sharing service's base address (no trailing slash).
std::string online_sharing_url();
// Settings; an empty text returns to the default. A trailing slash is dropped.
void set_online_backend_url(const std::string& url);
void set_online_sharing_url(const std::string& url);

// Plain HTTP is allowed to loopback hosts always; to other hosts only when
// this setting is on (or MOPWRIGHT_ALLOW_PLAIN_HTTP is "1").
bool online_plain_http_allowed();
void set_online_plain_http_allowed(bool allowed);

// True when a transfer to `url` may start: https to any host, http only to a
// loopback host (is_loopback_host in platform/loopback_host.h) unless plain
// HTTP is allowed. Anything else (other schemes, no scheme, unparsable) is
// refused.
bool online_url_permitted(const std::string& url);

// Every byte but - . 0-9 A-Z a-z _ becomes "%" and two upper-case hex digits.
std::string url_encode(const std::string& text);
