/*
 * Runs script work on worker threads. Each wake-up on the start semaphore prepares the function,
 * passes the worker's index as argument 0, hands the context to the host's callback and posts the
 * done semaphore. The free functions add one to pending for each signal and subtract one when its
 * completion is claimed.
 */
#include "script/script_worker.h"

ktScriptWorker::ktScriptWorker(asIScriptContext* context, asIScriptFunction* function, unsigned index, Execute execute)
    : context_(context), function_(function), index_(index), execute_(std::move(execute))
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
        if(stop_.load(std::memory_order_acquire)) break;
        if(context_ && context_->Prepare(function_) >= 0)
        {
            context_->SetArgDWord(0, index_);
            execute_(context_);
        }
        // Posted even when there is no context or Prepare fails, so a thread waiting on
        // done_semaphore is never left blocked.
        done_semaphore.post();
    }
    // The library keeps per-thread state for every thread that ran scripts.
    asThreadCleanup();
}

void ktScriptWorker::stop_and_join()
{
    stop_.store(true, std::memory_order_release);
    // The post wakes the loop. An earlier signal still queued also sees stop set, so the loop ends
    // without running that work and without posting done.
    start_semaphore.post();
    join();
}

void signal_worker(ktScriptWorkers& workers, int32_t& pending, unsigned index, bool busy)
{
    // The index goes into the vector unchecked, so it must name an existing worker.
    ktScriptWorker& w = *workers[index];
    // Every signal counts, busy or not; busy only decides whether join_workers blocks on this
    // worker.
    pending += 1;
    w.busy = busy;
    w.start_semaphore.post();
}

void wait_worker(ktScriptWorkers& workers, int32_t& pending, unsigned index)
{
    pending -= 1;
    workers[index]->done_semaphore.wait();
}

bool try_wait_worker(ktScriptWorkers& workers, int32_t& pending, unsigned index)
{
    if(!workers[index]->done_semaphore.try_wait()) return false;
    pending -= 1;
    return true;
}

int join_workers(ktScriptWorkers& workers, int32_t& pending)
{
    for(auto& w : workers)
    {
        if(!w->busy) continue;
        w->done_semaphore.wait();
        w->busy = false;
        pending -= 1;
    }
    // A worker 0 signalled as not busy is claimed only if it has already finished; otherwise it
    // stays in the returned count.
    if(!workers.empty() && workers[0]->done_semaphore.try_wait()) pending -= 1;
    return pending;
}
