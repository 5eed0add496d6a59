// The level-sharing service's account pages and the backend login.

#include "server_context.h"
#include "validation.h"

#include "online/backend_messages.h"
#include "online/service_text.h"

#include <chrono>

namespace {

constexpr size_t kSessionBytes = 43; // about 256 bits of letters and digits

// Lowers ASCII A to Z only; every other byte, including non-ASCII, is left as is. Name comparisons
// that use it are therefore case-blind for ASCII letters alone.
std::string lower(std::string text)
{
    for(char& c : text)
        if(c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Checks run in a fixed order: all fields present, name shape, the reserved name, password, then
// e-mail. The first failure decides the status and the failure code. The costly password hash is
// computed only after every check has passed.
void handle_register(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const auto name = form_field(request, "username", 64);
    const auto password = form_field(request, "password", 1024);
    const auto email = form_field(request, "email", 512);
    if(!name || !password || !email)
        return reply_text(response, 400, service_failure(1, "Please fill in every field."));
    if(!valid_user_name(*name))
        return reply_text(response, 400,
                          service_failure(2, "User names are 3 to 32 letters, digits, hyphens or underscores."));
    // Compared after lowering, so "GuEsT" is refused too. The name is reserved because
    // handle_backend_login gives a sessionless "guest" an anonymous key, and it gets the same 409
    // and code 5 as a name that is already taken.
    if(lower(*name) == "guest") return reply_text(response, 409, service_failure(5, "That user name is taken."));
    if(!valid_password(*password))
        return reply_text(response, 400, service_failure(3, "Passwords are 8 to 256 characters long."));
    if(!valid_email(*email))
        return reply_text(response, 400, service_failure(4, "That e-mail address does not look right."));

    std::string hash;
    if(!hash_password(context, *password, hash))
        return reply_text(response, 500, service_failure(9, "The server is busy, please try again."));
    // Uniqueness of the name is left to the store. Its taken answer produces the same reply as the
    // reserved name, and error falls out of the switch to the 500 below.
    switch(context.store.create_user(*name, *email, hash, context.now()))
    {
    case ktCreateUser::ok: return reply_text(response, 200, service_success());
    case ktCreateUser::taken: return reply_text(response, 409, service_failure(5, "That user name is taken."));
    case ktCreateUser::error: break;
    }
    reply_text(response, 500, service_failure(9, "The server is busy, please try again."));
}

void handle_login(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const auto name = form_field(request, "username", 64);
    const auto password = form_field(request, "password", 1024);
    if(!name || !password) return reply_text(response, 400, service_failure(1, "Please fill in every field."));
    std::optional<ktUserRecord> user;
    // check_login sets user only on ok. The throttled and wrong cases return before user is
    // dereferenced on the lines below.
    switch(check_login(context, request, *name, *password, user))
    {
    case ktLoginCheck::ok: break;
    case ktLoginCheck::throttled: return reply_text(response, 429, service_failure(3, kTooManyAttempts));
    case ktLoginCheck::wrong: return reply_text(response, 403, service_failure(2, "Wrong user name or password."));
    }
    // The plain token is sent back both as a cookie and in the success text. Only its digest
    // reaches the store, so the stored value alone cannot be replayed as a session.
    const std::string session = random_token(kSessionBytes);
    // The expiry is the current store time plus session_seconds. When the store refuses the
    // session, the reply is 500 and no cookie is set.
    if(!context.store.add_session(secret_digest(session), user->id, context.now() + context.config.session_seconds))
        return reply_text(response, 500, service_failure(9, "The server is busy, please try again."));
    response.set_header("Set-Cookie", session_cookie(request, session));
    reply_text(response, 200, service_success(session));
}

// Ends the session (field or cookie) and every login key made from it.
void handle_logout(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const std::string session = session_token(request);
    // An empty token skips the store entirely, so logging out without any session still succeeds
    // and clears the cookie. Only a store failure on a real token gives 500.
    if(!session.empty() && !context.store.end_session(secret_digest(session)))
        return reply_text(response, 500, service_failure(9, "The server is busy, please try again."));
    // Overwrites the cookie with an empty value whether or not a session was found.
    response.set_header("Set-Cookie", session_cookie(request, "", 0));
    reply_text(response, 200, service_success());
}

// The engine's backend login: the user name, its scrambled proof and the
// session of the service login. The proof alone is the same for everyone who
// knows the name, so the session is what actually logs the player in.
void handle_backend_login(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const auto name = form_field(request, "name", 64);
    const auto proof_field = form_field(request, "v0", 512);
    const auto urlenc = form_field(request, "urlenc", 8);
    if(!name || !proof_field) return reply_bytes(response, 400, write_login_failure());
    std::string proof = *proof_field;
    // Any urlenc value other than exactly "true" leaves the proof as sent. A broken encoding is
    // answered 400, the same empty failure reply as a missing field.
    if(urlenc && *urlenc == "true" && !url_decode(*proof_field, proof))
        return reply_bytes(response, 400, write_login_failure());
    // The proof is checked against the name before any session lookup. A wrong proof costs no
    // store access and gets 403.
    if(!login_proof_matches(proof, *name)) return reply_bytes(response, 403, write_login_failure());

    const auto user = session_player(context, request);
    if(!user)
    {
        // A guest may read boards with a key that belongs to nobody.
        if(*name == "guest" && !form_field(request, "session", 128))
            return reply_bytes(response, 200, write_login_reply(0, random_token(kLoginKeyBytes)));
        // A non-guest name without a valid session is refused here. So is "guest" when a session
        // field was sent but did not resolve to a user.
        return reply_bytes(response, 403, write_login_failure());
    }
    // A name of "Alice" passes for an account stored as "alice", but the name of a different
    // account is refused, even when the proof for that name matched.
    if(lower(user->name) != lower(*name)) return reply_bytes(response, 403, write_login_failure());
    const std::string key = random_token(kLoginKeyBytes);
    // Wall-clock microseconds recorded with the key, separate from context.now(), which gives the
    // expiry.
    const int64_t issued =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Only digests of the new key and of the session are stored. The session digest ties each key
    // to its session, and login_keys_per_session comes from the config.
    if(!context.store.add_login_key(secret_digest(key), user->id, context.now() + context.config.login_key_seconds,
                                    secret_digest(session_token(request)), issued,
                                    context.config.login_keys_per_session))
        return reply_bytes(response, 500, write_login_failure());
    // The account id is narrowed to uint32_t for the reply. The guest path above sends 0 instead.
    reply_bytes(response, 200, write_login_reply(uint32_t(user->id), key));
}

} // namespace

void add_account_routes(ktHttpServer& server, ktServerContext& context)
{
    // Only registration has a per-address admission guard. All four routes take POST alone, with
    // bodies up to kSmallFormMax.
    server.route({"POST"}, exact_path("/gi/register.php"), kSmallFormMax, bind_route(context, handle_register),
                 admit_per_address(context, context.guards->registrations,
                                   service_failure(6, "Too many registrations from this address, try again later.")));
    server.route({"POST"}, exact_path("/gi/login.php"), kSmallFormMax, bind_route(context, handle_login));
    server.route({"POST"}, exact_path("/gi/logout.php"), kSmallFormMax, bind_route(context, handle_logout));
    server.route({"POST"}, backend_path(kt_backend::login), kSmallFormMax, bind_route(context, handle_backend_login));
}
