// Script bindings of accounts and score boards: the service pages, the
// backend login, remembered passwords, the score-list methods of
// kt_http_request, and the score submission of kt_scene.

#include "script/script_api.h"

#include "online/account.h"
#include "online/http_request.h"
#include "online/password_store.h"
#include "online/score_list.h"
#include "online/score_submit.h"
#include "script/script_binding.h"
#include "script/script_host.h"
#include "world/scene.h"

#include <angelscript.h>

#include <string>

namespace {

// The pending login lives in the script host; without one (tools, tests) a
// slot of our own stands in.
struct LoginSlot {
    ktRefCounted* pending = nullptr;
    int32_t countdown = kLoginRetryFrames;
};
// One process-wide slot, used by every binding whenever kt_script_host is null.
LoginSlot fallback_slot;

// Checked at each call, so the host's slot is used as soon as a host exists. The fallback slot
// keeps any request it already holds.
ktRefCounted*& pending_slot() { return kt_script_host ? kt_script_host->pending_login : fallback_slot.pending; }
int32_t& countdown_slot() { return kt_script_host ? kt_script_host->login_retry_countdown : fallback_slot.countdown; }

// Starting a login releases whatever request the chosen slot held and restarts its countdown.
void script_complete_vellum_login() { complete_vellum_login(pending_slot(), countdown_slot()); }
void script_guest_login() { guest_login(pending_slot(), countdown_slot()); }

std::string script_encrypt_password(const std::string& password) { return encrypt_password(password); }
std::string script_decrypt_password(const std::string& stored) { return decrypt_password(stored); }

uint32_t script_parse_score_list(ktHttpRequest* self) { return parse_score_list(*self); }
// Each count is read from the request's score index by list kind; the values are whatever index
// the request currently holds.
uint32_t count_ss(ktHttpRequest* self) { return self->score_index().counts[kScoreListSS]; }
uint32_t count_ss_user(ktHttpRequest* self) { return self->score_index().counts[kScoreListSSUser]; }
uint32_t count_speed(ktHttpRequest* self) { return self->score_index().counts[kScoreListSpeed]; }
uint32_t count_speed_user(ktHttpRequest* self) { return self->score_index().counts[kScoreListSpeedUser]; }
uint32_t count_total(ktHttpRequest* self) { return self->score_index().total; }
uint32_t rank_ss(ktHttpRequest* self) { return self->score_index().rank_ss; }
uint32_t rank_speed(ktHttpRequest* self) { return self->score_index().rank_speed; }
// The index comes first and the request last because these are registered with
// asCALL_CDECL_OBJLAST, which passes the object pointer as the final argument.
ktHttpScore score_ss(uint32_t i, ktHttpRequest* self) { return score_at(*self, kScoreListSS, i); }
ktHttpScore score_ss_user(uint32_t i, ktHttpRequest* self) { return score_at(*self, kScoreListSSUser, i); }
ktHttpScore score_speed(uint32_t i, ktHttpRequest* self) { return score_at(*self, kScoreListSpeed, i); }
ktHttpScore score_speed_user(uint32_t i, ktHttpRequest* self) { return score_at(*self, kScoreListSpeedUser, i); }

// The scene comes first to match asCALL_CDECL_OBJFIRST; a null request handle does nothing.
void scene_replay_initialise_request(ktScene* scene, ktHttpRequest* request)
{
    if(request) replay_initialise_request(*scene, *request);
}

} // namespace

void register_account_api(asIScriptEngine* engine)
{
    // With an @+ auto handle, AngelScript manages the reference around the call, so the C++
    // function gets a plain pointer it neither keeps nor releases. A null handle reaches the
    // function as null, and it still remembers the name and password.
    register_global(engine,
                    "void initialise_register_request(kt_http_request@+, const string &in, const string &in, const "
                    "string &in)",
                    asFUNCTION(initialise_register_request));
    register_global(engine, "void initialise_login_request(kt_http_request@+, const string &in, const string &in)",
                    asFUNCTION(initialise_login_request));
    register_global(engine, "void complete_vellum_login()", asFUNCTION(script_complete_vellum_login));
    register_global(engine, "void guest_login()", asFUNCTION(script_guest_login));
    register_global(engine, "string encrypt_password(const string &in)", asFUNCTION(script_encrypt_password));
    register_global(engine, "string decrypt_password(const string &in)", asFUNCTION(script_decrypt_password));

    // These methods attach to the kt_http_request type, which must already be registered with the
    // engine.
    const char* t = "kt_http_request";
    const struct {
        const char* decl;
        asSFuncPtr fn;
        asDWORD convention;
    } methods[] = {
        {"uint parse_vellum_register()", asFUNCTION(parse_vellum_register), asCALL_CDECL_OBJLAST},
        {"uint parse_vellum_login()", asFUNCTION(parse_vellum_login), asCALL_CDECL_OBJLAST},
        {"uint parse_score_list()", asFUNCTION(script_parse_score_list), asCALL_CDECL_OBJLAST},
        {"uint get_score_count_ss()", asFUNCTION(count_ss), asCALL_CDECL_OBJLAST},
        {"uint get_score_count_ss_user()", asFUNCTION(count_ss_user), asCALL_CDECL_OBJLAST},
        {"uint get_score_count_speed()", asFUNCTION(count_speed), asCALL_CDECL_OBJLAST},
        {"uint get_score_count_speed_user()", asFUNCTION(count_speed_user), asCALL_CDECL_OBJLAST},
        {"uint get_score_count_total()", asFUNCTION(count_total), asCALL_CDECL_OBJLAST},
        {"uint get_rank_ss()", asFUNCTION(rank_ss), asCALL_CDECL_OBJLAST},
        {"uint get_rank_speed()", asFUNCTION(rank_speed), asCALL_CDECL_OBJLAST},
        {"http_score get_score_at_ss(uint)", asFUNCTION(score_ss), asCALL_CDECL_OBJLAST},
        {"http_score get_score_at_ss_user(uint)", asFUNCTION(score_ss_user), asCALL_CDECL_OBJLAST},
        {"http_score get_score_at_speed(uint)", asFUNCTION(score_speed), asCALL_CDECL_OBJLAST},
        {"http_score get_score_at_speed_user(uint)", asFUNCTION(score_speed_user), asCALL_CDECL_OBJLAST},
    };
    // Each registration's return code is checked, with the declaration passed along so a failure
    // can be identified.
    for(const auto& m : methods) MW_CHECK(engine->RegisterObjectMethod(t, m.decl, m.fn, m.convention), m.decl);
}

void register_score_submit_api(asIScriptEngine* engine)
{
    // Declares the method on kt_scene; the request handle may be null.
    MW_CHECK(engine->RegisterObjectMethod("kt_scene", "void replay_initialise_request(kt_http_request@+)",
                                          asFUNCTION(scene_replay_initialise_request), asCALL_CDECL_OBJFIRST),
             "kt_scene::replay_initialise_request");
}
