/*
 * Paces the script collector and keeps batches of new objects away from it. collect_some_garbage
 * turns the collector's object count into a step size with gc_step_iterations, steps the main
 * engine, then steps the plug-in engine by the same amount. A tracker holds a reference to each
 * object that the engine's new-object filter passes to it on the thread where the tracker is
 * installed. Later, purge_heap breaks those objects and drops them, or move_heap_to_gc hands them
 * to the collector. The thread's tracker sits in a thread slot that holds no reference, so whoever
 * installs it must keep it alive while it is installed.
 */
#include "script/heap_control.h"

#include "core/thread_slots.h"
#include "script/plugin_engine.h"
#include "script/script_host.h"

namespace {

// The key is taken once, on first use, and each thread stores its own tracker under it.
unsigned tracker_key()
{
    // No destroy function: the slot holds no reference.
    static const unsigned key = take_key();
    return key;
}

bool tracking_filter(void* object, asITypeInfo* type, void*)
{
    // With no tracker on this thread the filter returns false and leaves the object to the engine.
    // Otherwise the tracker keeps it and the filter returns true.
    ktHeapTracker* tracker = get_thread_heap_tracker();
    if(!tracker) return false;
    tracker->track(object, type);
    return true;
}

// Hands tracked objects to the collector without this thread's tracker
// catching them again.
struct TrackerPause {
    // Members initialise before the constructor body runs, so the tracker is saved before the slot
    // is cleared.
    ktHeapTracker* saved = get_thread_heap_tracker();
    TrackerPause() { set_thread_heap_tracker(nullptr); }
    ~TrackerPause() { set_thread_heap_tracker(saved); }
};

} // namespace

unsigned gc_step_iterations(unsigned objects, bool aggressive)
{
    // One iteration per 60 known objects, and ten times as many when aggressive. For example, 600
    // objects give 10 iterations, or 100 when aggressive, and 59 objects give 0.
    const unsigned n = objects / 60;
    return aggressive ? n * 10 : n;
}

void collect_some_garbage(ktScriptHost& host)
{
    asIScriptEngine* engine = host.engine();
    if(!engine) return;
    asUINT size = 0;
    engine->GetGCStatistics(&size, nullptr, nullptr, nullptr, nullptr);
    // The plug-in engine is later stepped by this count from the main engine, not by its own.
    const unsigned iterations = gc_step_iterations(size, host.gc_aggressive);
    if(iterations == 0) return;
    engine->GarbageCollect(asGC_ONE_STEP, iterations);
    if(asIScriptEngine* plugins = kt_plugin_engine_instance()) plugins->GarbageCollect(asGC_ONE_STEP, iterations);
}

void collect_all_garbage(ktScriptHost& host)
{
    if(asIScriptEngine* engine = host.engine()) engine->GarbageCollect(asGC_FULL_CYCLE);
    if(asIScriptEngine* plugins = kt_plugin_engine_instance()) plugins->GarbageCollect(asGC_FULL_CYCLE);
}

std::string memory_stats_string(asIScriptEngine* engine)
{
    asUINT size = 0, destroyed = 0, detected = 0, fresh = 0, fresh_destroyed = 0;
    // A null engine leaves every count at 0, so the text still prints, with zeros.
    if(engine) engine->GetGCStatistics(&size, &destroyed, &detected, &fresh, &fresh_destroyed);
    std::string s;
    s += "Script objects: " + std::to_string(size) + "\n";
    s += "     destroyed: " + std::to_string(destroyed) + "\n";
    s += "      detected: " + std::to_string(detected) + "\n";
    s += "           new: " + std::to_string(fresh) + "\n";
    s += " new destroyed: " + std::to_string(fresh_destroyed) + "\n\n";
    return s;
}

ktHeapTracker::~ktHeapTracker()
{
    // Objects still tracked would otherwise never be freed: give them to the
    // collector, which frees them when they are unreachable.
    if(!objects_.empty()) move_heap_to_gc();
}

void ktHeapTracker::track(void* object, asITypeInfo* type)
{
    // The reference taken here is the one that purge_heap or move_heap_to_gc releases later.
    type->GetEngine()->AddRefScriptObject(object, type);
    objects_.emplace_back(object, type);
}

void ktHeapTracker::purge_heap()
{
    // Moving the list out first leaves objects_ empty during the loop. Objects tracked by code
    // that the releases run are then kept for a later call instead of changing the list being
    // walked.
    auto objects = std::move(objects_);
    objects_.clear();
    for(auto& [object, type] : objects)
    {
        // Objects of the plug-in engine belong to it, not to the main one.
        asIScriptEngine* owner = type->GetEngine();
        // Dropping the object's own handles first breaks cycles among tracked objects, so
        // releasing the tracker's reference can then free them.
        owner->ReleaseAllReferencesOfObject(object, type);
        owner->ReleaseScriptObject(object, type);
    }
}

void ktHeapTracker::move_heap_to_gc()
{
    auto objects = std::move(objects_);
    objects_.clear();
    TrackerPause pause;
    for(auto& [object, type] : objects)
    {
        asIScriptEngine* owner = type->GetEngine();
        // After the collector is told, the tracker's own reference is dropped, which leaves the
        // object to the collector alone.
        owner->NotifyGarbageCollectorOfNewObject(object, type);
        owner->ReleaseScriptObject(object, type);
    }
}

void set_thread_heap_tracker(ktHeapTracker* tracker) { set_thread_slot(tracker_key(), tracker); }

ktHeapTracker* get_thread_heap_tracker() { return static_cast<ktHeapTracker*>(get_thread_slot(tracker_key())); }

// Passing false clears the filter. A null engine is ignored, so callers may pass the plug-in
// engine before it exists.
void install_heap_filter(asIScriptEngine* engine, bool install)
{
    if(engine) engine->SetNewObjectFilter(install ? tracking_filter : nullptr, nullptr);
}
