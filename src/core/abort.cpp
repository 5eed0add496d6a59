#include "core/abort.h"

#include <cstdlib>

#include "core/log.h"
#include "platform/message_box.h"

void ktAbort(const char* text)
{
    text = text ? text : "";
    // The log line is the only record a headless run keeps of why it died.
    kt_log << "ktAbort: " << text << "\n";
    show_message("ktAbort", text);
    std::abort();
}

void ktAbort(const std::string& text) { ktAbort(text.c_str()); }
