// Uniform reporting of script failures: the exception with its call stack,
// and the fatal stop when the main engine's scripts fail.
#include "script/script_host.h"

#include "core/abort.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Section names are shortened to what follows "script_src".
const char* short_section(const char* section)
{
    if(!section) return "";
    const char* at = std::strstr(section, "script_src");
    return at ? at + std::strlen("script_src") : section;
}

} // namespace

int report_execution(ktScriptHost* host, asIScriptContext* ctx, int r, bool nested)
{
    if(r == asEXECUTION_FINISHED) return r;

    if(r == asEXECUTION_ABORTED)
    {
        std::printf(" The script was aborted before it could finish. Probably ittimed out.\n");
        std::fflush(stdout);
    }
    if(r != asEXECUTION_EXCEPTION)
    {
        host->error_line("The script ended for some unforeseen reason");
    }
    else if(!nested)
    {
        host->error_line(std::string("exception: ") + (ctx->GetExceptionString() ? ctx->GetExceptionString() : ""));
        // A runaway recursion is thousands of frames deep; the innermost
        // ones say enough, and the log stays small.
        const asUINT frames = ctx->GetCallstackSize();
        const asUINT shown = frames < 64 ? frames : 64;
        for(asUINT level = 0; level < shown; ++level)
        {
            asIScriptFunction* fn = ctx->GetFunction(level);
            const char* section = nullptr;
            const int line = ctx->GetLineNumber(level, nullptr, &section);
            std::string text = "  ";
            text += fn ? fn->GetDeclaration(true, false, false) : "?";
            text += " ";
            text += short_section(section);
            text += ":";
            text += std::to_string(line + 1);
            host->error_line(text);
        }
        if(shown < frames) host->error_line("  ... " + std::to_string(frames - shown) + " more");
    }

    if(ctx->GetEngine() == host->engine())
    {
        host->forget_engine();
        ktAbort("Script Error!");
    }
    return r;
}

void print_context_stack(asIScriptContext* ctx)
{
    if(!ctx) return;
    for(asUINT level = 0; level < ctx->GetCallstackSize(); ++level)
    {
        asIScriptFunction* fn = ctx->GetFunction(level);
        const char* section = nullptr;
        int column = 0;
        const int line = ctx->GetLineNumber(level, &column, &section);
        std::printf("%s:%s:%d,%d\n", section ? section : "", fn ? fn->GetDeclaration() : "", line, column);
    }
    std::fflush(stdout);
}
