#pragma once
// The one fatal-error routine: tells the user, then ends the process.

#include <string>

// Logs "ktAbort: <text>", shows a box captioned "ktAbort" with the text, then
// calls std::abort() so the crash reporter sees SIGABRT. Any thread may call it;
// that thread blocks in the box until the user closes it.
[[noreturn]] void ktAbort(const char* text);
[[noreturn]] void ktAbort(const std::string& text);
