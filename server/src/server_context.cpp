#include "server_context.h"

#include "core/sha256.h"

#include <sodium.h>

#include <chrono>

int64_t ktServerContext::now() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string> form_field(const httplib::Request& request, const std::string& name, size_t max)
{
    std::optional<std::string> value;
    if(request.has_file(name))
        value = request.get_file_value(name).content;
    else if(request.has_param(name))
        value = request.get_param_value(name);
    if(value && value->size() > max) return std::nullopt;
    return value;
}

void reply_text(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text, "text/plain; charset=utf-8");
}

void reply_bytes(httplib::Response& response, int status, const std::string& bytes)
{
    response.status = status;
    response.set_content(bytes, "application/octet-stream");
}

void reply_html(httplib::Response& response, int status, const std::string& title, const std::string& body)
{
    response.status = status;
    response.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                             "</title></head>\n<body>\n<h1>" + title + "</h1>\n" + body + "</body></html>\n",
                         "text/html; charset=utf-8");
}

std::string random_token(size_t length)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string token(length, '0');
    for(char& c : token) c = alphabet[randombytes_uniform(62)];
    return token;
}

std::string secret_digest(const std::string& secret) { return sha256_hex(secret); }

std::optional<ktUserRecord> session_player(ktServerContext& context, const httplib::Request& request)
{
    std::optional<std::string> session = form_field(request, "session", 128);
    if(!session || session->empty())
    {
        const std::string cookies = request.get_header_value("Cookie");
        const std::string key = "mw_session=";
        size_t at = cookies.find(key);
        while(at != std::string::npos && at != 0 && cookies[at - 1] != ' ' && cookies[at - 1] != ';')
            at = cookies.find(key, at + 1);
        if(at == std::string::npos) return std::nullopt;
        const size_t start = at + key.size();
        const size_t end = cookies.find(';', start);
        session = cookies.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if(session->size() > 128) return std::nullopt;
    }
    if(session->empty()) return std::nullopt;
    return context.store.session_user(secret_digest(*session), context.now());
}
