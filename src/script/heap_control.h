#pragma once
// Driving the script collector: the paced per-frame step, full cycles, the
// statistics text, and heap trackers that keep batches of new objects away
// from the collector (for scripts that simulate on worker threads).

#include "core/ref_counted.h"

#include <angelscript.h>

#include <string>
#include <utility>
#include <vector>

class ktScriptHost;

// Iterations of the per-frame step for this many objects known to the collector.
unsigned gc_step_iterations(unsigned objects, bool aggressive);

// The per-frame incremental step on the main engine (and the plug-in engine
// once it exists). Runs nothing when fewer than 60 objects are known.
void collect_some_garbage(ktScriptHost& host);
// A full cycle on the main engine, then the plug-in engine.
void collect_all_garbage(ktScriptHost& host);

std::string memory_stats_string(asIScriptEngine* engine);

class ktHeapTracker : public ktRefCounted {
public:
    explicit ktHeapTracker(asIScriptEngine* engine) : engine_(engine) {}
    ~ktHeapTracker() override;

    // Each tracked object lets go of what it holds, then the tracker's
    // reference goes.
    void purge_heap();
    // Each tracked object is handed to the collector as a new object.
    void move_heap_to_gc();

    void track(void* object, asITypeInfo* type);
    std::size_t size() const { return objects_.size(); }

private:
    asIScriptEngine* engine_;
    std::vector<std::pair<void*, asITypeInfo*>> objects_;
};

// The calling thread's tracker (no reference held), or null.
void set_thread_heap_tracker(ktHeapTracker* tracker);
ktHeapTracker* get_thread_heap_tracker();

// Installs or removes the tracking filter on the main engine.
void install_heap_filter(asIScriptEngine* engine, bool install);
