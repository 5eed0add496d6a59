#pragma once
// The player's account for this process: the user name and password last
// given to the service pages, the service session of a successful page login,
// and the login key of the backend login, which signs score submissions.
// The backend login request is held in a slot the caller owns (the script
// host's pending login) and polled once per step until it succeeds.

#include <cstdint>
#include <string>

class ktHttpRequest;
class ktRefCounted;

inline constexpr int32_t kLoginRetryFrames = 300;

// Registration and login pages of the level-sharing service: remembers the
// name and password, points the request at the page and sets its form.
void initialise_register_request(ktHttpRequest* request, const std::string& user, const std::string& password,
                                 const std::string& email);
void initialise_login_request(ktHttpRequest* request, const std::string& user, const std::string& password);

// Result code of a service page's reply; the request's error string gets the
// text for the player. A successful page login also keeps the session it
// hands out, which the backend login then presents.
uint32_t parse_vellum_register(ktHttpRequest* request);
uint32_t parse_vellum_login(ktHttpRequest* request);

// Starts the backend login for the stored user name, replacing the request
// in `pending` (whose reference the slot owns) and restarting `countdown`.
void complete_vellum_login(ktRefCounted*& pending, int32_t& countdown);
// The same as "guest", with the password and session forgotten.
void guest_login(ktRefCounted*& pending, int32_t& countdown);

// Reads a finished backend login reply: on success the request carries the
// user id, its error string the token, and the process the login key.
// Failures are log lines (never with the token or key).
bool read_backend_login(ktHttpRequest& request);

// Once per step: when the pending login has finished, a good reply stores
// the user id in `user_uid`, logs it and empties the slot; a bad one counts
// `countdown` down and re-sends when it has run out. A reply is read once
// per transfer, so a failure is logged once, not every frame.
void poll_pending_login(ktRefCounted*& pending, int32_t& countdown, uint32_t& user_uid);

std::string account_user_name();
std::string account_password();
std::string account_login_key();
// Back to a fresh process: "guest", nothing else (tests).
void reset_account();
