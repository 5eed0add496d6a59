/*
 * Checks and cleans the texts clients send: fixed-alphabet names, tokens and e-mail addresses,
 * UTF-8 validity, bounded decimal numbers, titles fit for file names, and HTML escaping. Both
 * UTF-8 functions walk the text with one decoder step that measures the well-formed sequence at
 * its front.
 */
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
    return password.size() >= 8 && password.size() <= 256 && password.find('\0') == std::string_view::npos;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when
// there is none.
size_t utf8_sequence(std::string_view text)
{
    // The caller must pass a non-empty text, since byte 0 is read unchecked.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    if(first < 0x80) return 1;
    size_t length;
    // Second-byte bounds are narrowed for E0 and F0 to refuse overlong forms, for ED to refuse
    // surrogates, and for F4 to stop at U+10FFFF. Lead bytes 80 to C1 and F5 to FF start no
    // sequence. "\xC3\xA9" gives 2.
    unsigned char low = 0x80, high = 0xbf;
    if(first >= 0xc2 && first <= 0xdf)
        length = 2;
    else if(first >= 0xe0 && first <= 0xef)
    {
        length = 3;
        if(first == 0xe0) low = 0xa0;
        if(first == 0xed) high = 0x9f;
    }
    else if(first >= 0xf0 && first <= 0xf4)
    {
        length = 4;
        if(first == 0xf0) low = 0x90;
        if(first == 0xf4) high = 0x8f;
    }
    else
        return 0;
    if(text.size() < length) return 0;
    if(byte(1) < low || byte(1) > high) return 0;
    for(size_t i = 2; i < length; ++i)
        if(byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    return length;
}

} // namespace

bool valid_utf8(std::string_view text)
{
    while(!text.empty())
    {
        const size_t length = utf8_sequence(text);
        if(length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string printable_utf8(std::string_view text)
{
    std::string out;
    while(!text.empty())
    {
        const size_t length = utf8_sequence(text);
        const unsigned char c = static_cast<unsigned char>(text[0]);
        const bool control = length == 1 && (c < 32 || c == 127) && c != '\t' && c != '\n' && c != '\r';
        if(length == 0 || control)
        {
            out += '?';
            text.remove_prefix(1);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

bool valid_level_name(std::string_view name)
{
    if(name.empty() || name.size() > 128 || !valid_utf8(name)) return false;
    // Bytes of a multi-byte sequence are all 0x80 or above, so this check only rejects ASCII
    // controls.
    for(unsigned char c : name)
        if(c < 32 || c == 127) return false;
    return true;
}

std::optional<uint64_t> parse_decimal(std::string_view text, uint64_t max)
{
    // 20 digits is the length of the largest uint64_t; leading zeros are accepted.
    if(text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for(unsigned char c : text)
    {
        if(c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = c - '0';
        // Rejecting digit > max first keeps max - digit from wrapping. value*10 + digit stays
        // within max exactly when value <= (max - digit) / 10. With max 255, "255" passes (25 <=
        // 25) but "256" fails (25 > 24).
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
        // The size is checked before appending, so the result never exceeds 64 bytes; each byte of
        // a multi-byte character becomes its own '_'. "..my level?." gives "my level_".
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
        // Escaping both quote kinds lets the result stand inside single- or double-quoted
        // attributes as well as in element text.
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
