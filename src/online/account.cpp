/*
 * Keeps one process-wide account record under a mutex and drives a two-stage login. The service
 * pages remember the name and password, and a successful page login also stores the session it
 * hands out, tagged with the user it belongs to. The backend login sends the name, a proof built
 * from it, and that session only while it still belongs to the current name. poll_pending_login
 * checks the caller's pending request each step and reads a finished reply once per transfer. It
 * stores the user id on success and counts down to a re-send on failure; the login key of a good
 * reply stays here for account_login_key.
 */
#include "online/account.h"

#include "core/log.h"
#include "online/backend_messages.h"
#include "online/http_request.h"
#include "online/online_settings.h"
#include "online/service_text.h"

#include <mutex>

namespace {

struct Account {
    std::string user_name = "guest";
    std::string password;
    // Set together with session_user, so a session is only sent later if the remembered name has
    // not changed since.
    std::string session; // of the last successful page login, for `session_user`
    std::string session_user;
    std::string login_key;
    // The pending login whose finished transfer was already read, and how.
    const ktHttpRequest* read_request = nullptr;
    bool read_ok = false;
};

std::mutex account_mutex;
Account account;

void remember(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(account_mutex);
    account.user_name = user;
    account.password = password;
}

uint32_t parse_service_page(ktHttpRequest* request, bool keep_session)
{
    // A null request gives result code 1 and leaves the account untouched.
    if(!request) return 1;
    const std::string reply = request->get_result_string();
    std::string error;
    const uint32_t result = parse_service_reply(reply, error);
    request->set_error_string(error);
    // Only the login page (keep_session) with result 0 stores a session; registration never does.
    if(keep_session && result == 0)
    {
        std::lock_guard<std::mutex> lock(account_mutex);
        account.session = service_success_detail(reply);
        account.session_user = account.user_name;
    }
    return result;
}

void start_backend_login(ktRefCounted*& pending, int32_t& countdown)
{
    std::string name;
    std::string session;
    {
        std::lock_guard<std::mutex> lock(account_mutex);
        name = account.user_name;
        if(account.session_user == name) session = account.session;
    }
    ktHttpRequest* request = ktHttpRequest::for_endpoint(std::string(kt_backend::login));
    request->add_var("name", name);
    request->add_var("v0", url_encode(login_proof(name)));
    request->add_var("urlenc", "true");
    // The proof is the same for everyone who knows the name: the session of
    // the page login is what shows the player is who the name says.
    if(!session.empty()) request->add_var("session", session);
    request->submit();
    {
        std::lock_guard<std::mutex> lock(account_mutex);
        // Cleared so an outcome cached for an earlier transfer is not taken for this one, even if
        // the new request has the same address.
        account.read_request = nullptr;
    }
    // The slot holds one reference: the replaced request is released and the new one takes its
    // place.
    if(pending) pending->release();
    pending = request;
    countdown = kLoginRetryFrames;
}

} // namespace

void initialise_register_request(ktHttpRequest* request, const std::string& user, const std::string& password,
                                 const std::string& email)
{
    remember(user, password);
    if(!request) return;
    request->set_url(online_sharing_url() + "/gi/register.php");
    request->add_var("username", user);
    request->add_var("password", password);
    request->add_var("email", email);
}

void initialise_login_request(ktHttpRequest* request, const std::string& user, const std::string& password)
{
    remember(user, password);
    if(!request) return;
    request->set_url(online_sharing_url() + "/gi/login.php");
    request->add_var("username", user);
    request->add_var("password", password);
}

uint32_t parse_vellum_register(ktHttpRequest* request) { return parse_service_page(request, false); }

uint32_t parse_vellum_login(ktHttpRequest* request) { return parse_service_page(request, true); }

void complete_vellum_login(ktRefCounted*& pending, int32_t& countdown) { start_backend_login(pending, countdown); }

void guest_login(ktRefCounted*& pending, int32_t& countdown)
{
    {
        std::lock_guard<std::mutex> lock(account_mutex);
        account.user_name = "guest";
        account.password.clear();
        account.session.clear();
        account.session_user.clear();
    }
    start_backend_login(pending, countdown);
}

bool read_backend_login(ktHttpRequest& request)
{
    const std::string response = request.get_result_string();
    ktLoginReply reply;
    const ktLoginReplyStatus status = read_login_reply(response, reply);
    switch(status)
    {
    case ktLoginReplyStatus::invalid: kt_log << login_reply_message(status, reply) << response << "\n"; return false;
    case ktLoginReplyStatus::error:
        // Only magic and status: whatever follows may be a token.
        kt_log << login_reply_message(status, reply) << response.substr(0, 7) << "\n";
        return false;
    case ktLoginReplyStatus::bad_version: kt_log << login_reply_message(status, reply); return false;
    case ktLoginReplyStatus::ok: break;
    }
    request.set_user_id(reply.user_id);
    request.set_error_string(reply.token);
    std::lock_guard<std::mutex> lock(account_mutex);
    account.login_key = reply.login_key;
    return true;
}

namespace {

// The outcome of the pending login's finished transfer, read at most once.
bool login_outcome(ktHttpRequest* request)
{
    {
        std::lock_guard<std::mutex> lock(account_mutex);
        // A request already read returns its cached result, so a failed reply is neither parsed
        // nor logged again.
        if(account.read_request == request) return account.read_ok;
    }
    const bool ok = read_backend_login(*request);
    std::lock_guard<std::mutex> lock(account_mutex);
    account.read_request = request;
    account.read_ok = ok;
    return ok;
}

void forget_outcome()
{
    std::lock_guard<std::mutex> lock(account_mutex);
    account.read_request = nullptr;
}

} // namespace

void poll_pending_login(ktRefCounted*& pending, int32_t& countdown, uint32_t& user_uid)
{
    if(!pending) return;
    auto* request = static_cast<ktHttpRequest*>(pending);
    // A state of zero or below counts as not finished; nothing happens this step.
    if(request->get_state() <= 0) return;
    if(login_outcome(request))
    {
        user_uid = request->user_id();
        kt_log << "LOGGED IN WITH USER ID " << user_uid << "\n";
        // Forgotten before the release, so the cached pointer cannot match a later request at the
        // same address.
        forget_outcome();
        pending = nullptr;
        request->release();
        return;
    }
    // Post-decrement: starting from 300, the re-send happens on the poll that sees 0, which is the
    // 301st failed poll. The countdown then restarts at kLoginRetryFrames.
    const int32_t before = countdown--;
    if(before < 1)
    {
        countdown = kLoginRetryFrames;
        forget_outcome();
        // The same request is re-sent, and its outcome was forgotten just before so the new reply
        // gets read.
        request->submit();
    }
}

std::string account_user_name()
{
    std::lock_guard<std::mutex> lock(account_mutex);
    return account.user_name;
}

std::string account_password()
{
    std::lock_guard<std::mutex> lock(account_mutex);
    return account.password;
}

std::string account_login_key()
{
    std::lock_guard<std::mutex> lock(account_mutex);
    return account.login_key;
}

void reset_account()
{
    std::lock_guard<std::mutex> lock(account_mutex);
    // Also drops the cached outcome pointer and the session, not only the name and key.
    account = Account();
}
