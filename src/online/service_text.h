#pragma once
// Small text forms of the online services: the URL encoding of form values and
// the level-sharing service's text replies ("0", "0_<text>", "<digit>_<message>").

#include <cstdint>
#include <string>
#include <string_view>

// Hyphen, full stop, digits, ASCII letters and underscore stay; every other
// byte becomes "%" and two upper-case hex digits.
std::string url_encode(std::string_view bytes);
// The reverse for "%XX" sequences (either case); false for a broken escape.
// "+" is kept as it is: url_encode never writes one.
bool url_decode(std::string_view text, std::string& out);

// Result code of a service reply and the text for the player: "0..." is
// 0 and "Success!"; "<d>_<message>" is d and the message (kept when the
// reply is just "<d>_"); anything else 1 and "Error connecting to server.".
uint32_t parse_service_reply(std::string_view reply, std::string& error);

// The service's replies as it writes them.
inline std::string service_success(std::string_view detail = {})
{
    return detail.empty() ? std::string("0") : "0_" + std::string(detail);
}
std::string service_failure(uint32_t code, std::string_view message);

// The text after "0_" of a successful reply (the session of a login, the
// stored name of an upload); empty for any other reply.
std::string service_success_detail(std::string_view reply);
