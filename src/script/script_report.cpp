// Uniform reporting of script failures: the exception with its call stack,
// and the fatal stop when the main engine's scripts fail.
#include "script/script_host.h"

#include "core/abort.h"
#include "script/compile_report.h"

#include <cstdio>
#include <string>

int report_execution(ktScriptHost* host, asIScriptContext* ctx, int r, bool nested)
{
    if(r == asEXECUTION_FINISHED) return r;

    // The same lines go into the fatal message box, so the person who sees
    // only the box still learns where the script failed.
    std::string shown;
    auto send = [&](const std::string& line) {
        shown += line + "\n";
        host->error_line(line);
    };
    if(r == asEXECUTION_ABORTED)
    {
        std::printf(" The script was aborted before it could finish. Probably ittimed out.\n");
        std::fflush(stdout);
    }
    if(r != asEXECUTION_EXCEPTION)
    {
        send("The script ended for some unforeseen reason");
    }
    else if(!nested)
    {
        send(std::string("exception: ") + (ctx->GetExceptionString() ? ctx->GetExceptionString() : ""));
        // A runaway recursion is thousands of frames deep; the innermost
        // ones say enough, and the log stays small.
        const asUINT frames = ctx->GetCallstackSize();
        const asUINT shown_frames = frames < 64 ? frames : 64;
        for(asUINT level = 0; level < shown_frames; ++level) send("  " + format_stack_frame(ctx, level));
        if(shown_frames < frames) send("  ... " + std::to_string(frames - shown_frames) + " more");
    }

    if(ctx->GetEngine() == host->engine())
    {
        host->forget_engine();
        ktAbort("Script Error!\n\n" + shown);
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
