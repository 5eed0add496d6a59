// The level-sharing service's level pages: upload from the engine, claiming an
// upload in the browser, download by id, listings.

#include "server_context.h"
#include "validation.h"

#include "levels/level_file.h"
#include "online/service_text.h"

#include <sodium.h>

namespace {

// The client makes its upload token from a plain pseudo-random generator, so
// tokens may repeat between players: a pending upload is bound to the token
// and the address it came from, which is the browser's too.
std::string upload_key(const std::string& token, const httplib::Request& request)
{
    return secret_digest(token + "\n" + request.remote_addr);
}

// A level is stored only when the engine's own reader takes all of it.
bool readable_level(const std::string& data)
{
    ktLevelFile level;
    const ktLevelReadReport report = read_level_file(reinterpret_cast<const uint8_t*>(data.data()), data.size(), level);
    return report.status == ktLevelStatus::ok && !level.diff && report.metadata_read && report.regions_skipped == 0 &&
           report.warnings.empty();
}

void handle_upload(ktServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    const auto name = form_field(request, "name", 1024);
    const auto token = form_field(request, "token", 64);
    const auto type = form_field(request, "type", 16);
    if(!name || !token || !type) return reply_text(response, 400, service_failure(1, "The upload is missing a field."));
    const auto data = form_field(request, "data", context.config.level_max);
    if(!data) return reply_text(response, 413, service_failure(2, "The level is missing or too large."));
    const auto level_type = parse_decimal(*type, UINT32_MAX);
    if(!level_type || !valid_upload_token(*token))
        return reply_text(response, 400, service_failure(1, "The upload has a malformed field."));
    if(!readable_level(*data)) return reply_text(response, 400, service_failure(3, "That is not a level file."));

    const auto player = session_player(context, request);
    const std::string title = safe_title(*name);
    const std::string hash =
        level_hash_hex(level_content_hash(reinterpret_cast<const uint8_t*>(data->data()), data->size()));
    const auto id = context.store.add_level(player ? player->id : 0, title, uint32_t(*level_type), hash, *data,
                                            upload_key(*token, request), context.now());
    if(!id) return reply_text(response, 500, service_failure(9, "The server is busy, please try again."));
    reply_text(response, 200, service_success(title + "-" + std::to_string(*id)));
}

void handle_download(ktServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    const auto field = form_field(request, "id", 32);
    const auto id = field ? parse_decimal(*field, INT64_MAX) : std::nullopt;
    const auto level = id ? context.store.level(int64_t(*id)) : std::nullopt;
    if(!level) return reply_bytes(response, 404, "");
    response.set_header("Content-Disposition", "attachment; filename=\"" + level->file_name() + "\"");
    reply_bytes(response, 200, level->data);
}

std::string level_link(const ktLevelRecord& level)
{
    return "<a href=\"/" + std::to_string(level.id) + "/" + html_escape(level.title) + "/\">" +
           html_escape(level.title) + "</a>";
}

// The page the engine opens after an upload. A logged-in player (session
// cookie or field) claims the upload; anyone else gets a login form.
void handle_uploader(ktServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    const auto token = form_field(request, "token", 64);
    if(!token || !valid_upload_token(*token))
        return reply_html(response, 400, "Upload", "<p>This upload link is not valid.</p>\n");
    auto player = session_player(context, request);
    if(!player && request.method == "POST")
    {
        const auto name = form_field(request, "username", 64);
        const auto password = form_field(request, "password", 1024);
        if(name && password && valid_user_name(*name))
        {
            auto user = context.store.find_user(*name);
            const std::string& hash = user ? user->password_hash : context.dummy_password_hash;
            if(crypto_pwhash_str_verify(hash.c_str(), password->data(), password->size()) == 0 && user) player = user;
        }
        else if(name || password)
        {
            (void)!crypto_pwhash_str_verify(context.dummy_password_hash.c_str(), "", 0);
        }
        if(!player) return reply_html(response, 403, "Upload", "<p>Wrong user name or password.</p>\n");
    }
    if(!player)
    {
        const std::string form = "<form method=\"post\" action=\"/gi/uploader.php\">\n"
                                 "<input type=\"hidden\" name=\"token\" value=\"" +
                                 html_escape(*token) +
                                 "\">\n"
                                 "<p>User name <input name=\"username\"></p>\n"
                                 "<p>Password <input type=\"password\" name=\"password\"></p>\n"
                                 "<p><button>Publish my level</button></p>\n</form>\n";
        return reply_html(response, 200, "Publish your level", form);
    }
    const auto id = context.store.claim_level(upload_key(*token, request), player->id);
    if(!id) return reply_html(response, 404, "Upload", "<p>This upload was already published or has expired.</p>\n");
    const auto level = context.store.level(*id, false);
    reply_html(response, 200, "Level published",
               "<p>Thank you, " + html_escape(player->name) + ": " + (level ? level_link(*level) : "your level") +
                   " is online.</p>\n");
}

// Plain text: id, file name, uploader and type, tab-separated, newest first.
void handle_list(ktServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    const auto offset_field = form_field(request, "offset", 20);
    const auto count_field = form_field(request, "count", 20);
    const auto offset = offset_field ? parse_decimal(*offset_field, INT32_MAX) : std::optional<uint64_t>(0);
    const auto count = count_field ? parse_decimal(*count_field, 500) : std::optional<uint64_t>(100);
    if(!offset || !count) return reply_text(response, 400, service_failure(1, "Bad listing range."));
    std::string out;
    for(const ktLevelRecord& level : context.store.list_levels(int64_t(*offset), int64_t(*count)))
        out += std::to_string(level.id) + "\t" + level.file_name() + "\t" + level.owner_name + "\t" +
               std::to_string(level.type) + "\n";
    reply_text(response, 200, out);
}

void handle_home(ktServerContext& context, const httplib::Request&, httplib::Response& response)
{
    std::string body = "<ul>\n";
    for(const ktLevelRecord& level : context.store.list_levels(0, 50))
        body += "<li>" + level_link(level) + " by " + html_escape(level.owner_name) + "</li>\n";
    body += "</ul>\n";
    reply_html(response, 200, "Mopwright levels", body);
}

void handle_level_page(ktServerContext& context, const httplib::Request& request, httplib::Response& response)
{
    const auto id = parse_decimal(request.matches[1].str(), INT64_MAX);
    const auto level = id ? context.store.level(int64_t(*id), false) : std::nullopt;
    if(!level) return reply_html(response, 404, "Level", "<p>No such level.</p>\n");
    reply_html(response, 200, html_escape(level->title),
               "<p>By " + html_escape(level->owner_name) + ".</p>\n<p><a href=\"mopwright://install/" +
                   std::to_string(level->id) + "/" + html_escape(level->title) + "\">Install</a> &middot; " +
                   "<a href=\"/gi/downloader.php?id=" + std::to_string(level->id) + "\">Download</a></p>\n");
}

} // namespace

void add_level_routes(httplib::Server& server, ktServerContext& context)
{
    auto bind = [&context](void (*handler)(ktServerContext&, const httplib::Request&, httplib::Response&)) {
        return [&context, handler](const httplib::Request& request, httplib::Response& response) {
            handler(context, request, response);
        };
    };
    server.Post("/gi/uploaderBackend.php", bind(handle_upload));
    server.Post("/gi/downloader.php", bind(handle_download));
    server.Get("/gi/downloader.php", bind(handle_download));
    server.Get("/gi/uploader.php", bind(handle_uploader));
    server.Post("/gi/uploader.php", bind(handle_uploader));
    server.Get("/gi/levels.php", bind(handle_list));
    server.Post("/gi/levels.php", bind(handle_list));
    server.Get("/", bind(handle_home));
    server.Get("/([0-9]{1,18})/[^/]*/?", bind(handle_level_page));
}
