#pragma once
// The scripts' call stacks for a crash report: the main context's stack,
// then "\nWORKER <i>\n" and the stack of each worker in index order, each
// level as a script error prints it ("  <declaration> <section>:<line + 1>").
// Runs inside the crashed process: no locks, contexts read as they are.

class ktCrashWriter;
class asIScriptContext;

void write_script_crash_stacks(ktCrashWriter& out);

// One context's levels, innermost first; nothing for a context that is not
// running, suspended or stopped by an exception.
void write_context_crash_stack(ktCrashWriter& out, asIScriptContext* ctx);
