/*
 * Shared helpers for the route handlers: abuse guards sized from the config, two clocks, password
 * hashing limited by a counting semaphore, login checks with lock-outs, route binding and path
 * matching, response writers, and session tokens. check_login ties several together: it asks both
 * login throttles first, verifies the password against a stored or dummy hash while holding a
 * hashing slot, then records the success or failure. session_player reads the token from a form
 * field or cookie and looks up its digest rather than the raw token.
 */
#include "server_context.h"

#include "validation.h"

#include "core/sha256.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>

// Negative counts clamp to 0, which ktRateLimiter treats as no limit and ktLoginThrottle as never
// locking. Seconds become milliseconds. hashing is clamped to 1..64 to fit the semaphore's maximum
// of 64.
ktServerGuards::ktServerGuards(const ktServerConfig& config)
    : account_logins(size_t(std::max(0, config.login_failures_per_account)), config.login_window_seconds * 1000,
                     config.login_lockout_seconds * 1000),
      address_logins(size_t(std::max(0, config.login_failures_per_address)), config.login_window_seconds * 1000,
                     config.login_lockout_seconds * 1000),
      registrations(size_t(std::max(0, config.registrations_per_hour)), config.rate_window_seconds * 1000),
      uploads(size_t(std::max(0, config.uploads_per_hour)), config.rate_window_seconds * 1000),
      crash_reports(size_t(std::max(0, config.crash_reports_per_hour)), config.rate_window_seconds * 1000),
      hashing(std::clamp(config.hashing_at_once, 1, 64))
{}

// Milliseconds on the steady clock, which wall-clock changes don't move. Its epoch is arbitrary,
// so the values only compare with each other, as the guards do.
int64_t ktServerContext::now_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Holds one of the hashing slots.
class HashingSlot {
public:
    // Blocks until a slot is free. The destructor releases it on every exit, including a failed
    // hash, and copying is deleted so each slot is released once.
    explicit HashingSlot(ktServerContext& context) : m_semaphore(context.guards->hashing) { m_semaphore.acquire(); }
    ~HashingSlot() { m_semaphore.release(); }
    HashingSlot(const HashingSlot&) = delete;
    HashingSlot& operator=(const HashingSlot&) = delete;

private:
    std::counting_semaphore<64>& m_semaphore;
};

// Only ASCII letters fold, so names differing only in ASCII case share one failure counter.
std::string lower_name(std::string text)
{
    for(char& c : text)
        if(c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

} // namespace

bool hash_password(ktServerContext& context, const std::string& password, std::string& hash)
{
    char out[crypto_pwhash_STRBYTES];
    // The slot is held for the whole Argon2 run and is released on return.
    HashingSlot slot(context);
    if(crypto_pwhash_str(out, password.data(), password.size(), context.config.pwhash_ops,
                         context.config.pwhash_memory) != 0)
        return false;
    hash = out;
    return true;
}

bool verify_password(ktServerContext& context, const std::string& hash, const std::string& password)
{
    HashingSlot slot(context);
    // The cost parameters come from the hash string itself, not from the current config.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

ktLoginCheck check_login(ktServerContext& context, const ktServerRequest& request, const std::string& name,
                         const std::string& password, std::optional<ktUserRecord>& user)
{
    // Cleared first, so a failed or throttled check never leaves a stale user behind.
    user.reset();
    ktServerGuards& guards = *context.guards;
    const int64_t now = context.now_ms();
    const std::string& address = client_address(request);
    const std::string account = lower_name(name);
    // Locks are checked before any hashing, so a locked key costs no Argon2 run.
    if(guards.account_logins.locked(account, now) || guards.address_logins.locked(address, now))
        return ktLoginCheck::throttled;
    std::optional<ktUserRecord> found;
    // An invalid or unknown name still verifies against the dummy hash, so it pays the same
    // hashing cost as a real account.
    if(valid_user_name(name)) found = context.store.find_user(name);
    const bool matches = verify_password(context, found ? found->password_hash : context.dummy_password_hash, password);
    if(found && matches)
    {
        // Success clears only the account's failures; the address keeps its count.
        guards.account_logins.succeeded(account);
        user = std::move(found);
        return ktLoginCheck::ok;
    }
    // Every wrong attempt, even one for an unknown name, counts against both the account and the
    // address.
    guards.account_logins.failed(account, now);
    guards.address_logins.failed(address, now);
    return ktLoginCheck::wrong;
}

const std::string& client_address(const ktServerRequest& request) { return request.remote_addr; }

ktHttpAdmit admit_per_address(ktServerContext& context, ktRateLimiter& limiter, std::string reply)
{
    // context and limiter are captured by reference and must outlive the route. Each admitted
    // request uses up one event of the address's allowance.
    return [&context, &limiter, reply = std::move(reply)](const ktServerRequest& request, ktServerResponse& response) {
        if(limiter.take(client_address(request), context.now_ms())) return true;
        response.status = 429;
        response.set_content(reply, "text/plain; charset=utf-8");
        return false;
    };
}

int64_t ktServerContext::now() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string> form_field(const ktServerRequest& request, const std::string& name, size_t max)
{
    const std::string* value = request.field(name);
    // An absent field and one longer than max both give nullopt.
    if(!value || value->size() > max) return std::nullopt;
    return *value;
}

ktHttpHandler bind_route(ktServerContext& context, ktRouteHandler handler)
{
    // context is captured by reference, so it must outlive the server.
    return [&context, handler](const ktServerRequest& request, ktServerResponse& response) {
        handler(context, request, response);
    };
}

ktHttpMatch backend_path(std::string_view name)
{
    // For the name x, "/backend7/x.php" matches, while "/backend/x.php" and a run of ten digits do
    // not.
    return [tail = "/" + std::string(name) + ".php"](std::string_view path, std::vector<std::string>&) {
        constexpr std::string_view head = "/backend";
        if(path.substr(0, head.size()) != head) return false;
        size_t digits = 0;
        // The bound keeps the digit scan inside the path.
        while(head.size() + digits < path.size() && path[head.size() + digits] >= '0' &&
              path[head.size() + digits] <= '9')
            ++digits;
        return digits >= 1 && digits <= 9 && path.substr(head.size() + digits) == tail;
    };
}

void reply_text(ktServerResponse& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

void reply_bytes(ktServerResponse& response, int status, const std::string& bytes)
{
    response.status = status;
    response.set_content(bytes, "application/octet-stream");
}

// title and body go into the page as given, so callers pass text that is already safe as markup.
// The policy loads nothing but inline styles and sends forms only to this origin.
void reply_html(ktServerResponse& response, int status, const std::string& title, const std::string& body)
{
    response.status = status;
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
    response.set_header("X-Frame-Options", "DENY");
    response.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                             "</title></head>\n<body>\n<h1>" + title + "</h1>\n" + body + "</body></html>\n",
                         "text/html; charset=utf-8");
}

std::string random_token(size_t length)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string token(length, '0');
    // randombytes_uniform(62) picks evenly among the 62 characters. A length of 0 gives an empty
    // token.
    for(char& c : token) c = alphabet[randombytes_uniform(62)];
    return token;
}

std::string secret_digest(const std::string& secret) { return sha256_hex(secret); }

std::string session_token(const ktServerRequest& request)
{
    // A non-empty form field takes precedence over the cookie.
    std::optional<std::string> session = form_field(request, "session", 128);
    if(session && !session->empty()) return *session;
    // Under TLS the cookie carries the "__Host-" prefix (Secure, this host
    // only); plain HTTP keeps the plain name.
    const std::string key = std::string(session_cookie_name(request)) + "=";
    const std::string cookies = request.get_header_value("Cookie");
    size_t at = cookies.find(key);
    // A match counts only at the start or after a space or semicolon, so "xmw_session=" is
    // skipped. For example, "a=1; mw_session=abc; b=2" yields "abc".
    while(at != std::string::npos && at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';')
        at = cookies.find(key, at + 1);
    if(at == std::string::npos) return {};
    const size_t start = at + key.size();
    const size_t end = cookies.find(';', start);
    std::string value = cookies.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A value over 128 characters is dropped, matching the form field's limit.
    return value.size() > 128 ? std::string() : value;
}

const char* session_cookie_name(const ktServerRequest& request)
{
    return request.tls ? "__Host-mw_session" : "mw_session";
}

std::string session_cookie(const ktServerRequest& request, const std::string& session, int64_t max_age)
{
    std::string cookie = std::string(session_cookie_name(request)) + "=" + session + "; Path=/; HttpOnly; SameSite=Lax";
    // A negative max_age leaves out Max-Age, giving a cookie that lasts for the browser session.
    if(max_age >= 0) cookie += "; Max-Age=" + std::to_string(max_age);
    // Under TLS, Secure together with Path=/ and no Domain meets what the "__Host-" prefix
    // requires.
    if(request.tls) cookie += "; Secure";
    return cookie;
}

std::optional<ktUserRecord> session_player(ktServerContext& context, const ktServerRequest& request)
{
    const std::string session = session_token(request);
    // An empty token returns at once, without a store lookup.
    if(session.empty()) return std::nullopt;
    return context.store.session_user(secret_digest(session), context.now());
}
