/*
 * Writes the scripts' call stacks into a crash report through ktCrashWriter.
 * write_script_crash_stacks reads the process-wide host, prints its main context, then a header
 * and the context of each worker slot. write_context_crash_stack formats each level, and
 * short_section trims the section path.
 */
#include "script/script_crash_stacks.h"

#include "platform/crash_writer.h"
#include "script/script_host.h"
#include "script/script_worker.h"

#include <cstring>

namespace {

const char* short_section(const char* section)
{
    if(!section) return "";
    // Everything up to and including "script_src" is dropped, so "a/script_src/x.as" prints as
    // "/x.as"; a path without it prints whole.
    const char* at = std::strstr(section, "script_src");
    return at ? at + std::strlen("script_src") : section;
}

} // namespace

void write_context_crash_stack(ktCrashWriter& out, asIScriptContext* ctx)
{
    if(!ctx) return;
    const asEContextState state = ctx->GetState();
    // Any other state, such as prepared, finished or aborted, prints nothing.
    if(state != asEXECUTION_ACTIVE && state != asEXECUTION_EXCEPTION && state != asEXECUTION_SUSPENDED) return;
    for(asUINT level = 0; level < ctx->GetCallstackSize(); ++level)
    {
        asIScriptFunction* fn = ctx->GetFunction(level);
        const char* section = nullptr;
        const int line = ctx->GetLineNumber(level, nullptr, &section);
        out.text("  ").text(fn ? fn->GetDeclaration(true, false, false) : "?").ch(' ');
        out.text(short_section(section)).ch(':').dec(line + 1).ch('\n');
    }
}

void write_script_crash_stacks(ktCrashWriter& out)
{
    ktScriptHost* host = kt_script_host;
    if(!host) return;
    write_context_crash_stack(out, host->main_context());
    auto& workers = host->workers();
    for(size_t i = 0; i < workers.size(); ++i)
    {
        out.text("\nWORKER ").dec(int64_t(i)).ch('\n');
        // An empty worker slot still gets its header line, so the indices stay in step with the
        // slots.
        if(workers[i]) write_context_crash_stack(out, workers[i]->context());
    }
}
