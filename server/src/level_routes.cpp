// The level-sharing service's level pages: upload from the engine, claiming an
// upload in the browser, download by id, listings.

#include "server_context.h"
#include "validation.h"

#include "levels/level_file.h"
#include "online/service_text.h"

#include <sodium.h>

namespace {

// A pending upload is bound to its token alone: a secret only the uploading
// game holds (never to an address, which a load balancer or a shared network
// makes everyone's).
std::string upload_key(const std::string& token) { return secret_digest(token); }

// The token a publishing form carries, tied to the browser's session.
std::string csrf_token(const std::string& session) { return secret_digest("publish\n" + session); }

// A level is stored only when the engine's own reader takes all of it.
bool readable_level(const std::string& data)
{
    ktLevelFile level;
    // The level is read into a scratch object that is then dropped. It is kept only when every
    // check passes: status ok, not a diff, metadata read, no region skipped and no warning. Any
    // one failing refuses the upload.
    const ktLevelReadReport report = read_level_file(reinterpret_cast<const uint8_t*>(data.data()), data.size(), level);
    return report.status == ktLevelStatus::ok && !level.diff && report.metadata_read && report.regions_skipped == 0 &&
           report.warnings.empty();
}

// Checks run in a fixed order, so the cheapest refusals come first: the three small fields, then
// the data, then the field formats, and only then the full level parse. Each refusal carries its
// own service code: 1 for a missing or bad field, 2 for the data, 3 for a file the reader rejects.
void handle_upload(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const auto name = form_field(request, "name", 1024);
    const auto token = form_field(request, "token", 64);
    const auto type = form_field(request, "type", 16);
    if(!name || !token || !type) return reply_text(response, 400, service_failure(1, "The upload is missing a field."));
    const auto data = form_field(request, "data", context.config.level_max);
    if(!data) return reply_text(response, 413, service_failure(2, "The level is missing or too large."));
    // The bound is UINT32_MAX, so the uint32_t cast passed to add_level below cannot truncate.
    const auto level_type = parse_decimal(*type, UINT32_MAX);
    if(!level_type || !valid_upload_token(*token))
        return reply_text(response, 400, service_failure(1, "The upload has a malformed field."));
    if(!readable_level(*data)) return reply_text(response, 400, service_failure(3, "That is not a level file."));

    // With a session the upload is stored as the player's at once and skips the pending caps.
    // Without one it waits to be claimed through the uploader page.
    const auto player = session_player(context, request);
    const std::string& address = client_address(request);
    if(!player)
    {
        // Uploads that wait for their uploader are capped per address.
        const ktPendingUse pending = context.store.pending_uploads(address);
        // Both caps count uploads already waiting plus this one. For example, with a 32 MiB byte
        // cap, 30 MiB pending and a 3 MiB upload, 30 + 3 > 32 and the reply is 429.
        if(pending.count >= context.config.pending_uploads_per_address ||
           size_t(pending.bytes) + data->size() > context.config.pending_bytes_per_address)
            return reply_text(response, 429,
                              service_failure(6, "Too many levels from this address wait to be published, try again "
                                                 "later."));
    }
    const std::string title = safe_title(*name);
    // The hash is taken over the raw uploaded bytes, not the cleaned title.
    const std::string hash =
        level_hash_hex(level_content_hash(reinterpret_cast<const uint8_t*>(data->data()), data->size()));
    // The owner is 0 and the client address is recorded only for anonymous uploads, which is what
    // pending_uploads counts against. The token is stored only as its digest.
    const auto id = context.store.add_level(player ? player->id : 0, title, uint32_t(*level_type), hash, *data,
                                            upload_key(*token), context.now(), player ? std::string() : address);
    if(!id) return reply_text(response, 500, service_failure(9, "The server is busy, please try again."));
    // The success text is the stored title, a dash and the new id, for example "Bridge-42".
    reply_text(response, 200, service_success(title + "-" + std::to_string(*id)));
}

void handle_download(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const auto field = form_field(request, "id", 32);
    // A missing field, a non-number or a value past INT64_MAX all fall through to the same empty
    // 404 as an unknown id.
    const auto id = field ? parse_decimal(*field, INT64_MAX) : std::nullopt;
    const auto level = id ? context.store.level(int64_t(*id)) : std::nullopt;
    if(!level) return reply_bytes(response, 404, "");
    // The stored record's file name becomes the name the browser saves the download under.
    response.set_header("Content-Disposition", "attachment; filename=\"" + level->file_name() + "\"");
    reply_bytes(response, 200, level->data);
}

std::string level_link(const ktLevelRecord& level)
{
    // The href has the "/<id>/<title>/" shape that level_page_path matches. The title is escaped
    // both in the link and in its text.
    return "<a href=\"/" + std::to_string(level.id) + "/" + html_escape(level.title) + "/\">" +
           html_escape(level.title) + "</a>";
}

std::string published_page(const ktUserRecord& player, const std::optional<ktLevelRecord>& level)
{
    // When the level cannot be read back, the page says "your level" instead of linking to it.
    return "<p>Thank you, " + html_escape(player.name) + ": " + (level ? level_link(*level) : "your level") +
           " is online.</p>\n";
}

// The page the engine opens after an upload: the level's title and a form.
// Publishing is always a POST: with the uploader's name and password, or from
// a logged-in browser with the form's token tied to its session. A GET never
// changes anything.
void handle_uploader(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    // The token is checked before any store lookup. It is then looked up only through its digest,
    // the same key handle_upload stored.
    const auto token = form_field(request, "token", 64);
    if(!token || !valid_upload_token(*token))
        return reply_html(response, 400, "Upload", "<p>This upload link is not valid.</p>\n");
    const std::string gone = "<p>This upload was already published or has expired.</p>\n";
    const auto upload = context.store.token_level(upload_key(*token));
    if(!upload) return reply_html(response, 404, "Upload", gone);
    // Session and player are read once for both methods: a POST may be published by the session's
    // player, and a GET chooses which form to show.
    const std::string session = session_token(request);
    auto player = session_player(context, request);

    if(request.method == "POST")
    {
        const auto name = form_field(request, "username", 64);
        const auto password = form_field(request, "password", 1024);
        // Sending either name or password chooses the login path; otherwise the request must carry
        // the session-bound form token.
        if(name || password)
        {
            // value_or("") sends a form that has only one of the two fields through check_login
            // with an empty other, rather than through the session path.
            switch(check_login(context, request, name.value_or(""), password.value_or(""), player))
            {
            case ktLoginCheck::ok: break;
            case ktLoginCheck::throttled:
                return reply_html(response, 429, "Upload", "<p>" + std::string(kTooManyAttempts) + ".</p>\n");
            case ktLoginCheck::wrong:
                return reply_html(response, 403, "Upload", "<p>Wrong user name or password.</p>\n");
            }
        }
        else
        {
            const auto sent = form_field(request, "csrf", 128);
            // With no session, the expected token is empty, and the player check still refuses the
            // request. The token is compared with sodium_memcmp only after the lengths agree,
            // since it reads expected.size() bytes from both.
            const std::string expected = session.empty() ? std::string() : csrf_token(session);
            if(!player || !sent || sent->size() != expected.size() ||
               sodium_memcmp(sent->data(), expected.data(), expected.size()) != 0)
                return reply_html(response, 403, "Upload",
                                  "<p>This form has expired: please open the upload page again.</p>\n");
        }
        // Claiming by the token digest fails when no claimable upload is left, for example after a
        // second POST of the same form, and that gives the same "gone" page.
        const auto id = context.store.claim_level(upload_key(*token), player->id);
        if(!id) return reply_html(response, 404, "Upload", gone);
        return reply_html(response, 200, "Level published", published_page(*player, context.store.level(*id, false)));
    }

    // On GET, a claimed upload is shown as published only to its owner. To anyone else the link
    // looks expired.
    if(upload->owner != 0)
    {
        if(player && player->id == upload->owner)
            return reply_html(response, 200, "Level published", published_page(*player, upload));
        return reply_html(response, 404, "Upload", gone);
    }
    const std::string title = "<p>Your level <b>" + html_escape(upload->title) + "</b> waits to be published.</p>\n";
    // The token goes back into the form escaped, so the POST carries the same value this GET
    // received.
    const std::string hidden = "<input type=\"hidden\" name=\"token\" value=\"" + html_escape(*token) + "\">\n";
    // A logged-in browser gets a one-button form with the session-derived CSRF token. Any other
    // visitor gets the name and password form. Both post back to this same path.
    if(player && !session.empty())
        return reply_html(response, 200, "Publish your level",
                          title + "<form method=\"post\" action=\"/gi/uploader.php\">\n" + hidden +
                              "<input type=\"hidden\" name=\"csrf\" value=\"" + csrf_token(session) +
                              "\">\n<p>Logged in as " + html_escape(player->name) +
                              ".</p>\n<p><button>Publish my level</button></p>\n</form>\n");
    reply_html(response, 200, "Publish your level",
               title + "<form method=\"post\" action=\"/gi/uploader.php\">\n" + hidden +
                   "<p>User name <input name=\"username\"></p>\n"
                   "<p>Password <input type=\"password\" name=\"password\"></p>\n"
                   "<p><button>Publish my level</button></p>\n</form>\n");
}

// Plain text: id, file name, uploader and type, tab-separated, newest first.
void handle_list(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    const auto offset_field = form_field(request, "offset", 20);
    const auto count_field = form_field(request, "count", 20);
    // Without offset and count, the listing uses 0 and 100. Any value parse_decimal rejects, with
    // bounds INT32_MAX and 500, gives a 400.
    const auto offset = offset_field ? parse_decimal(*offset_field, INT32_MAX) : std::optional<uint64_t>(0);
    const auto count = count_field ? parse_decimal(*count_field, 500) : std::optional<uint64_t>(100);
    if(!offset || !count) return reply_text(response, 400, service_failure(1, "Bad listing range."));
    std::string out;
    // Each line reads "id, TAB, file name, TAB, owner name, TAB, type, newline". The order is
    // whatever list_levels returns.
    for(const ktLevelRecord& level : context.store.list_levels(int64_t(*offset), int64_t(*count)))
        out += std::to_string(level.id) + "\t" + level.file_name() + "\t" + level.owner_name + "\t" +
               std::to_string(level.type) + "\n";
    reply_text(response, 200, out);
}

void handle_home(ktServerContext& context, const ktServerRequest&, ktServerResponse& response)
{
    std::string body = "<ul>\n";
    // The home page shows the first 50 entries of the same listing.
    for(const ktLevelRecord& level : context.store.list_levels(0, 50))
        body += "<li>" + level_link(level) + " by " + html_escape(level.owner_name) + "</li>\n";
    body += "</ul>\n";
    reply_html(response, 200, "Mopwright levels", body);
}

void handle_level_page(ktServerContext& context, const ktServerRequest& request, ktServerResponse& response)
{
    // matches[1] is the run of digits captured by level_page_path. The title part of the path is
    // ignored, so any title reaches the same level.
    const auto id = parse_decimal(request.matches[1], INT64_MAX);
    const auto level = id ? context.store.level(int64_t(*id), false) : std::nullopt;
    if(!level) return reply_html(response, 404, "Level", "<p>No such level.</p>\n");
    reply_html(response, 200, html_escape(level->title),
               "<p>By " + html_escape(level->owner_name) + ".</p>\n<p><a href=\"mopwright://install/" +
                   std::to_string(level->id) + "/" + html_escape(level->title) + "\">Install</a> &middot; " +
                   "<a href=\"/gi/downloader.php?id=" + std::to_string(level->id) + "\">Download</a></p>\n");
}

} // namespace

namespace {

// "/<id>/<title>/": a level's page.
bool level_page_path(std::string_view path, std::vector<std::string>& captures)
{
    // The path must be "/" followed by 1 to 18 digits, then "/", then a title with no further
    // slash, allowing one trailing slash. For example, "/42/Bridge/" and "/42/" capture "42",
    // while "/42", "/x/" and "/42/a/b" fail. Eighteen digits always stay below INT64_MAX, which
    // has 19.
    if(path.empty() || path[0] != '/') return false;
    size_t digits = 0;
    while(1 + digits < path.size() && path[1 + digits] >= '0' && path[1 + digits] <= '9') ++digits;
    if(digits < 1 || digits > 18 || 1 + digits >= path.size() || path[1 + digits] != '/') return false;
    std::string_view title = path.substr(2 + digits);
    if(!title.empty() && title.back() == '/') title.remove_suffix(1);
    if(title.find('/') != std::string_view::npos) return false;
    captures.emplace_back(path.substr(1, digits));
    return true;
}

} // namespace

// The upload body may reach level_max plus a small form's size. Its admit check runs on the head
// before the body is read, refusing with code 6 when the address's upload guard says so.
void add_level_routes(ktHttpServer& server, ktServerContext& context)
{
    // The level file plus the upload's few fields.
    server.route({"POST"}, exact_path("/gi/uploaderBackend.php"), context.config.level_max + kSmallFormMax,
                 bind_route(context, handle_upload),
                 admit_per_address(context, context.guards->uploads,
                                   service_failure(6, "Too many uploads from this address, try again later.")));
    // Download, uploader and listing take GET and POST alike, so their fields may come from the
    // query or the body.
    server.route({"GET", "POST"}, exact_path("/gi/downloader.php"), kSmallFormMax,
                 bind_route(context, handle_download));
    server.route({"GET", "POST"}, exact_path("/gi/uploader.php"), kSmallFormMax, bind_route(context, handle_uploader));
    server.route({"GET", "POST"}, exact_path("/gi/levels.php"), kSmallFormMax, bind_route(context, handle_list));
    server.route({"GET"}, exact_path("/"), kSmallFormMax, bind_route(context, handle_home));
    server.route({"GET"}, level_page_path, kSmallFormMax, bind_route(context, handle_level_page));
}
