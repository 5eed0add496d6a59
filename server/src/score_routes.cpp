// The backend's score boards: reading a level's lists, submitting a run with
// its replay, downloading a replay.

#include "replay_check.h"
#include "server_context.h"
#include "validation.h"

#include "online/backend_messages.h"
#include "online/score_digest.h"
#include "online/service_text.h"

namespace {

// An empty user or count field counts as absent. A missing user leaves user_id 0 for score_list.
void handle_score_list(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const auto level = form_field(request, "level", 256);
    if(!level || !valid_level_name(*level)) return reply_bytes(response, 400, write_score_list_failure());
    int64_t user_id = 0;
    if(const auto user = form_field(request, "user", 32); user && !user->empty())
    {
        const auto parsed = parse_decimal(*user, UINT32_MAX);
        if(!parsed) return reply_bytes(response, 400, write_score_list_failure());
        user_id = int64_t(*parsed);
    }
    int64_t top = context.config.board_top;
    if(const auto count = form_field(request, "count", 32); count && !count->empty())
    {
        // A count that parse_decimal rejects against board_top_max gets the same 400 as a
        // malformed one.
        const auto parsed = parse_decimal(*count, uint64_t(context.config.board_top_max));
        if(!parsed) return reply_bytes(response, 400, write_score_list_failure());
        top = int64_t(*parsed);
    }
    const auto list = context.store.score_list(*level, user_id, top, context.config.board_around);
    // A store failure is a 500 with the same failure body as a bad request.
    if(!list) return reply_bytes(response, 500, write_score_list_failure());
    reply_bytes(response, 200, write_score_list(*list));
}

void handle_submit(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    // Every refusal is plain text carrying a code: 1 for login, 2 for fields, 3 for level, 4 for
    // verification, 5 for replay and 9 for the store.
    auto refuse = [&](int status, uint32_t code, const char* message) {
        reply_text(response, status, service_failure(code, message));
    };
    const auto login_key = form_field(request, "v1", 64);
    if(!login_key || login_key->empty()) return refuse(403, 1, "Please log in first.");
    // The key is looked up by its secret_digest, not by the raw form value, and checked against
    // the current wall-clock time.
    const auto player = context.store.login_key_user(secret_digest(*login_key), context.now());
    if(!player) return refuse(403, 1, "Please log in first.");

    ktScoreFields fields;
    // Six text fields of up to 256 characters each. A missing one refuses the whole run.
    const std::pair<const char*, std::string*> texts[] = {{"user", &fields.user},     {"character", &fields.character},
                                                          {"level", &fields.level},   {"score1", &fields.score1},
                                                          {"score2", &fields.score2}, {"time", &fields.time}};
    for(const auto& [name, value] : texts)
    {
        const auto field = form_field(request, name, 256);
        if(!field) return refuse(400, 2, "The run is missing a field.");
        *value = *field;
    }
    // Ranges: the user and time are 32-bit, the character 16-bit and each score 8-bit.
    const auto user = parse_decimal(fields.user, UINT32_MAX);
    const auto character = parse_decimal(fields.character, UINT16_MAX);
    const auto score1 = parse_decimal(fields.score1, UINT8_MAX);
    const auto score2 = parse_decimal(fields.score2, UINT8_MAX);
    const auto time = parse_decimal(fields.time, UINT32_MAX);
    if(!user || !character || !score1 || !score2 || !time || !valid_level_name(fields.level))
        return refuse(400, 2, "The run has a malformed field.");
    // The form's user must be the key's own account, so one login key cannot submit for another
    // player.
    if(int64_t(*user) != player->id) return refuse(403, 1, "Please log in first.");

    // The level must be known to the store, and its hash, together with the login key, unscrambles
    // the v0 digest.
    const auto level_key = context.store.level_hash(fields.level);
    if(!level_key) return refuse(404, 3, "This server does not know that level.");
    const auto digest = form_field(request, "v0", 1024);
    if(!digest) return refuse(400, 4, "The run could not be verified.");
    const auto signed_fields = parse_score_digest(unscramble_score_digest(*digest, *login_key, *level_key));
    // The signed fields must equal the six form fields exactly, so changing any one of them fails
    // verification.
    if(!signed_fields || !(*signed_fields == fields)) return refuse(403, 4, "The run could not be verified.");

    // An absent replay and one longer than replay_max both get 413.
    const auto replay = form_field(request, "replay", context.config.replay_max);
    if(!replay) return refuse(413, 5, "The replay is missing or too large.");
    const ktReplayCheck check = check_replay(*replay);
    // The replay must also name the same level as the run.
    if(!check.ok || check.level_name != fields.level) return refuse(400, 5, "The replay is damaged.");

    ktScoreSubmission score;
    score.level = fields.level;
    score.user_id = player->id;
    score.character = uint32_t(*character);
    score.score1 = uint32_t(*score1);
    score.score2 = uint32_t(*score2);
    score.time = uint32_t(*time);
    // The upload's own bytes are stored, not the inflated data.
    score.replay = *replay;
    // The creation time is wall-clock seconds from now(), not the steady milliseconds the guards
    // use.
    score.created = context.now();
    const auto id = context.store.submit_score(score);
    if(!id) return refuse(500, 9, "The server is busy, please try again.");
    // The success text is the new score's id.
    reply_text(response, 200, service_success(std::to_string(*id)));
}

// A missing field, one over 32 characters, a non-number or an unknown id all give the same 404.
void handle_replay(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const auto field = form_field(request, "replay", 32);
    const auto id = field ? parse_decimal(*field, INT64_MAX) : std::nullopt;
    const auto replay = id ? context.store.replay(int64_t(*id)) : std::nullopt;
    if(!replay) return reply_bytes(response, 404, write_replay_failure());
    reply_bytes(response, 200, write_replay_reply(replay->user_name, replay->replay));
}

} // namespace

// The score list and replay bodies are bounded by kSmallFormMax. The replay route also answers
// GET.
void add_score_routes(ktHttpServer& server, ktServerContext& context)
{
    server.route({"POST"}, backend_path(kt_backend::score_list), kSmallFormMax, bind_route(context, handle_score_list));
    // The replay plus the run's few fields.
    server.route({"POST"}, backend_path(kt_backend::submit_score), context.config.replay_max + kSmallFormMax,
                 bind_route(context, handle_submit));
    server.route({"GET", "POST"}, backend_path(kt_backend::replay), kSmallFormMax, bind_route(context, handle_replay));
}
