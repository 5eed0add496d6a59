#pragma once
// What every route handler shares, and the small helpers they use to read
// forms and write replies.

#include "server_config.h"
#include "store.h"

#include <httplib.h>

#include <optional>
#include <string>

struct ktServerContext {
    const ktServerConfig& config;
    ktServerStore& store;
    std::string dummy_password_hash; // verified for unknown names, so they cost the same time

    int64_t now() const;
};

// A form field from a multipart body (binary-safe), a URL-encoded body or the
// query string. Nothing when missing or longer than `max` bytes.
std::optional<std::string> form_field(const httplib::Request& request, const std::string& name, size_t max);

void reply_text(httplib::Response& response, int status, const std::string& text);
void reply_bytes(httplib::Response& response, int status, const std::string& bytes);
void reply_html(httplib::Response& response, int status, const std::string& title, const std::string& body);

// A fresh secret from the system's cryptographic source: `length` ASCII
// letters and digits.
std::string random_token(size_t length);
// SHA-256 hex of a secret: what the store keeps instead of the secret.
std::string secret_digest(const std::string& secret);

// The player a session token (form field "session" or the "mw_session"
// cookie) belongs to.
std::optional<ktUserRecord> session_player(ktServerContext& context, const httplib::Request& request);

void add_account_routes(httplib::Server& server, ktServerContext& context);
void add_level_routes(httplib::Server& server, ktServerContext& context);
void add_score_routes(httplib::Server& server, ktServerContext& context);
void add_crash_routes(httplib::Server& server, ktServerContext& context);
