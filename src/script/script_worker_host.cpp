// The script-facing worker operations, applied to the process-wide host.
#include "script/script_host.h"
#include "script/script_worker.h"

void thread_signal_work(unsigned index, bool busy)
{
    // kt_script_host is dereferenced without a check, so these functions may only be called while
    // the host and its workers exist.
    ktScriptHost* host = kt_script_host;
    signal_worker(host->workers(), host->pending_count, index, busy);
}

void thread_wait(unsigned index)
{
    ktScriptHost* host = kt_script_host;
    wait_worker(host->workers(), host->pending_count, index);
}

bool thread_try_wait(unsigned index)
{
    ktScriptHost* host = kt_script_host;
    return try_wait_worker(host->workers(), host->pending_count, index);
}

void print_worker_stack_trace(unsigned index) { print_context_stack(kt_script_host->workers()[index]->context()); }

// A nonzero result counts signals whose completions were not claimed by the end of the frame.
int join_frame_workers(ktScriptHost& host) { return join_workers(host.workers(), host.pending_count); }
