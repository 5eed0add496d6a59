/*
 * Converts bytes to and from the percent encoding used for form values, and reads or writes the
 * services' short text replies. Replies lead with a one-digit result code: 0 is success, and other
 * codes carry a message after an underscore.
 */
#include "online/service_text.h"

namespace {

bool unreserved(unsigned char c)
{
    return c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

int hex_value(char c)
{
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string url_encode(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Each escaped byte takes three characters, hence the reserve; a space becomes "%20".
    out.reserve(bytes.size() * 3);
    for(unsigned char c : bytes)
    {
        if(unreserved(c))
        {
            out += char(c);
        }
        else
        {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

bool url_decode(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for(size_t i = 0; i < text.size(); ++i)
    {
        if(text[i] != '%')
        {
            out += text[i];
            continue;
        }
        // A '%' needs two more characters: "%4" at the end fails, while "%41" decodes to 'A'. On
        // failure out keeps what was decoded so far.
        if(i + 2 >= text.size()) return false;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if(high < 0 || low < 0) return false;
        out += char(high * 16 + low);
        i += 2;
    }
    return true;
}

uint32_t parse_service_reply(std::string_view reply, std::string& error)
{
    error = "Error connecting to server.";
    if(reply.empty()) return 1;
    // Any reply starting with '0' counts as success, whatever follows.
    if(reply[0] == '0')
    {
        error = "Success!";
        return 0;
    }
    // E.g. "2_Name taken" gives 2 and "Name taken", while "2_" gives 2 and keeps the connection
    // message.
    if(reply.size() >= 2 && reply[1] == '_' && reply[0] >= '0' && reply[0] <= '9')
    {
        if(reply.size() > 2) error = std::string(reply.substr(2));
        return uint32_t(reply[0] - '0');
    }
    return 1;
}

std::string service_failure(uint32_t code, std::string_view message)
{
    // Only the last decimal digit of the code is written, so code 12 writes "2_".
    std::string out(1, char('0' + (code % 10)));
    out += '_';
    out += message;
    return out;
}

std::string service_success_detail(std::string_view reply)
{
    // The length check makes a bare "0_" give an empty detail.
    if(reply.size() > 2 && reply[0] == '0' && reply[1] == '_') return std::string(reply.substr(2));
    return {};
}
