#include "script/script_worker.h"

#include "script/script_host.h"

ktScriptWorker::ktScriptWorker(ktScriptHost* host, asIScriptContext* context, asIScriptFunction* function,
                               unsigned index)
    : host_(host), context_(context), function_(function), index_(index)
{}

ktScriptWorker::~ktScriptWorker()
{
    if(context_) context_->Release();
}

void ktScriptWorker::run()
{
    for(;;)
    {
        start_semaphore.wait();
        if(stop_) break;
        if(context_ && context_->Prepare(function_) >= 0)
        {
            context_->SetArgDWord(0, index_);
            execute_with_report(host_, context_, false);
        }
        done_semaphore.post();
    }
    // The library keeps per-thread state for every thread that ran scripts.
    asThreadCleanup();
}

void ktScriptWorker::stop_and_join()
{
    stop_ = true;
    start_semaphore.post();
    join();
}

void thread_signal_work(unsigned index, bool busy)
{
    ktScriptHost* host = kt_script_host;
    auto& w = *host->workers()[index];
    host->pending_count += 1;
    w.busy = busy;
    w.start_semaphore.post();
}

void thread_wait(unsigned index)
{
    ktScriptHost* host = kt_script_host;
    host->pending_count -= 1;
    host->workers()[index]->done_semaphore.wait();
}

bool thread_try_wait(unsigned index)
{
    ktScriptHost* host = kt_script_host;
    if(!host->workers()[index]->done_semaphore.try_wait()) return false;
    host->pending_count -= 1;
    return true;
}

void print_worker_stack_trace(unsigned index) { print_context_stack(kt_script_host->workers()[index]->context()); }

int join_frame_workers(ktScriptHost& host)
{
    auto& workers = host.workers();
    for(auto& w : workers)
    {
        if(!w->busy) continue;
        w->done_semaphore.wait();
        w->busy = false;
        host.pending_count -= 1;
    }
    if(!workers.empty() && workers[0]->done_semaphore.try_wait()) host.pending_count -= 1;
    return host.pending_count;
}
