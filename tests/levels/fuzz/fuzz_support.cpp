// What the reader's sources need from the rest of the engine when they are
// built alone for fuzzing: the bit stream's fatal error (it fires only when
// memory runs out while a stream grows).

#include "core/abort.h"

#include <cstdio>
#include <cstdlib>

void ktAbort(const char* text)
{
    std::fprintf(stderr, "ktAbort: %s\n", text ? text : "");
    std::abort();
}

void ktAbort(const std::string& text) { ktAbort(text.c_str()); }
