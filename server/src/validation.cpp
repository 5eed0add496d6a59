#include "validation.h"

namespace {

bool ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

bool valid_user_name(std::string_view name)
{
    if(name.size() < 3 || name.size() > 32) return false;
    for(unsigned char c : name)
        if(!ascii_alnum(c) && c != '-' && c != '_') return false;
    return true;
}

bool valid_email(std::string_view email)
{
    if(email.size() < 5 || email.size() > 254) return false;
    for(unsigned char c : email)
        if(c <= ' ' || c >= 127 || c == '<' || c == '>' || c == '"' || c == '\'') return false;
    const size_t at = email.find('@');
    if(at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
    const size_t dot = email.rfind('.');
    return dot != std::string_view::npos && dot > at + 1 && dot + 1 < email.size();
}

bool valid_password(std::string_view password)
{
    return password.size() >= 6 && password.size() <= 256 && password.find('\0') == std::string_view::npos;
}

bool valid_level_name(std::string_view name)
{
    if(name.empty() || name.size() > 128) return false;
    for(unsigned char c : name)
        if(c < 32 || c == 127) return false;
    return true;
}

std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max)
{
    if(text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for(unsigned char c : text)
    {
        if(c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = c - '0';
        if(digit > max) return std::nullopt;
        if(value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string safe_title(std::string_view name)
{
    std::string out;
    for(unsigned char c : name)
    {
        if(out.size() >= 64) break;
        const bool keep = ascii_alnum(c) || c == ' ' || c == '_' || c == '-' || c == '.' || c == '\'';
        if(out.empty() && (c == '.' || c == ' ')) continue;
        out += keep ? char(c) : '_';
    }
    while(!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? "level" : out;
}

bool valid_upload_token(std::string_view token)
{
    if(token.empty() || token.size() > 64) return false;
    for(unsigned char c : token)
        if(!ascii_alnum(c)) return false;
    return true;
}

std::string html_escape(std::string_view text)
{
    std::string out;
    for(char c : text)
    {
        switch(c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}
