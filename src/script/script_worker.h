#pragma once
// One of the four script workers: runs "void thread_work(uint)" with its
// index each time the main thread signals it.

#include "core/thread.h"

#include <angelscript.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ktScriptHost;

class ktScriptWorker : public ktThread {
public:
    // Runs one prepared work item; the host reports failures (fatal for the
    // main engine's scripts) its own way.
    using Execute = std::function<void(asIScriptContext*)>;

    ktScriptWorker(asIScriptContext* context, asIScriptFunction* function, unsigned index, Execute execute);
    ~ktScriptWorker() override;

    void run() override;

    // Shut-down: the loop ends at its next wake-up, after running work.
    void stop_and_join();

    asIScriptContext* context() const { return context_; }
    unsigned index() const { return index_; }

    bool busy = false;
    ktSemaphore start_semaphore;
    ktSemaphore done_semaphore;

private:
    asIScriptContext* context_;
    asIScriptFunction* function_;
    unsigned index_;
    Execute execute_;
    // Written by the owner while the worker may be reading it (a wake-up
    // for queued work can see it set).
    std::atomic<bool> stop_{false};
};

using ktScriptWorkers = std::vector<std::unique_ptr<ktScriptWorker>>;

// The signalling protocol over a set of workers and their pending count
// (changed on the main thread only). The host's functions below apply it to
// its own workers; it stands alone so the threading can be checked alone.
void signal_worker(ktScriptWorkers& workers, int32_t& pending, unsigned index, bool busy);
void wait_worker(ktScriptWorkers& workers, int32_t& pending, unsigned index);
bool try_wait_worker(ktScriptWorkers& workers, int32_t& pending, unsigned index);
// Waits for busy workers and takes worker 0's unclaimed completion. Returns
// the pending count afterwards.
int join_workers(ktScriptWorkers& workers, int32_t& pending);

// Script-facing operations on the host's workers; indices must be 0 to 3.
void thread_signal_work(unsigned index, bool busy);
void thread_wait(unsigned index);
bool thread_try_wait(unsigned index);
void print_worker_stack_trace(unsigned index);

// The end-of-frame join of the game step.
int join_frame_workers(ktScriptHost& host);
