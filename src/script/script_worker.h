#pragma once
// One of the four script workers: runs "void thread_work(uint)" with its
// index each time the main thread signals it.

#include "core/thread.h"

#include <angelscript.h>

class ktScriptHost;

class ktScriptWorker : public ktThread {
public:
    ktScriptWorker(ktScriptHost* host, asIScriptContext* context, asIScriptFunction* function, unsigned index);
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
    ktScriptHost* host_;
    asIScriptContext* context_;
    asIScriptFunction* function_;
    unsigned index_;
    bool stop_ = false;
};

// Script-facing operations on the host's workers; indices must be 0 to 3.
void thread_signal_work(unsigned index, bool busy);
void thread_wait(unsigned index);
bool thread_try_wait(unsigned index);
void print_worker_stack_trace(unsigned index);

// The end-of-frame join of the game step: waits for busy workers and takes
// worker 0's unclaimed completion. Returns the pending count afterwards.
int join_frame_workers(ktScriptHost& host);
