#pragma once
// What every route handler shares, and the small helpers they use to read
// forms and write replies.

#include "rate_limit.h"
#include "server_config.h"
#include "store.h"

#include <semaphore>

#include "http_server.h"

#include <optional>
#include <string>

// The abuse limits' counters, shared by every route.
struct ktServerGuards {
    explicit ktServerGuards(const ktServerConfig& config);

    ktLoginThrottle account_logins;
    ktLoginThrottle address_logins;
    ktRateLimiter registrations;
    ktRateLimiter uploads;
    ktRateLimiter crash_reports;
    std::counting_semaphore<64> hashing;
};

struct ktServerContext {
    const ktServerConfig& config;
    ktServerStore& store;
    std::string dummy_password_hash; // verified for unknown names, so they cost the same time
    std::unique_ptr<ktServerGuards> guards = std::make_unique<ktServerGuards>(config);

    int64_t now() const;
    // A steady clock for the limits.
    int64_t now_ms() const;
};

// The reply of a throttled login.
inline constexpr const char* kTooManyAttempts = "Too many attempts, try again later";

// Argon2id hashing and checking, at most `hashing_at_once` at a time.
bool hash_password(ktServerContext& context, const std::string& password, std::string& hash);
bool verify_password(ktServerContext& context, const std::string& hash, const std::string& password);

enum class ktLoginCheck {
    ok,
    wrong,
    throttled
};
// A name and password checked under the failed-login throttle of the account
// and of the client's address; `user` is set when they belong together.
// Unknown names cost the same time as known ones.
ktLoginCheck check_login(ktServerContext& context, const ktServerRequest& request, const std::string& name,
                         const std::string& password, std::optional<ktUserRecord>& user);

// Refuses a request on its head when the address has used up the limiter
// (HTTP 429 with `reply`).
ktHttpAdmit admit_per_address(ktServerContext& context, ktRateLimiter& limiter, std::string reply);

// The address limits are counted against.
const std::string& client_address(const ktServerRequest& request);

// A form field from a multipart body (binary-safe), a URL-encoded body or the
// query string. Nothing when missing or longer than `max` bytes.
std::optional<std::string> form_field(const ktServerRequest& request, const std::string& name, size_t max);

void reply_text(ktServerResponse& response, int status, const std::string& text);
void reply_bytes(ktServerResponse& response, int status, const std::string& bytes);
void reply_html(ktServerResponse& response, int status, const std::string& title, const std::string& body);

// A fresh secret from the system's cryptographic source: `length` ASCII
// letters and digits.
std::string random_token(size_t length);
// SHA-256 hex of a secret: what the store keeps instead of the secret.
std::string secret_digest(const std::string& secret);

// The session token a request carries: the form field "session", else the
// session cookie. Empty when none.
std::string session_token(const ktServerRequest& request);
// The session cookie's name, and a Set-Cookie value for a session (max_age
// < 0: a cookie without Max-Age; 0 removes it).
const char* session_cookie_name(const ktServerRequest& request);
std::string session_cookie(const ktServerRequest& request, const std::string& session, int64_t max_age = -1);
// The player a session token belongs to.
std::optional<ktUserRecord> session_player(ktServerContext& context, const ktServerRequest& request);

// Binds a handler to the shared context.
using ktRouteHandler = void (*)(ktServerContext&, const ktServerRequest&, ktServerResponse&);
ktHttpHandler bind_route(ktServerContext& context, ktRouteHandler handler);
// "/backend<1 to 9 digits>/<name>.php", the backend's endpoints.
ktHttpMatch backend_path(std::string_view name);
// The body limit of routes that take only a few short fields.
inline constexpr size_t kSmallFormMax = 16 * 1024;

void add_account_routes(ktHttpServer& server, ktServerContext& context);
void add_level_routes(ktHttpServer& server, ktServerContext& context);
void add_score_routes(ktHttpServer& server, ktServerContext& context);
void add_crash_routes(ktHttpServer& server, ktServerContext& context);
