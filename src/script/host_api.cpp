// Script bindings of the host itself: stack traces, entity type names, the
// workers and their per-thread game, and collector control.
#include "core/thread_slots.h"
#include "script/heap_control.h"
#include "script/ref_counted_api.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/plugin_engine.h"
#include "script/script_host.h"
#include "script/script_worker.h"

#include <string>

namespace {

void print_stack_trace()
{
    // Prints the main context's stack. With no host it does nothing.
    if(kt_script_host) print_context_stack(kt_script_host->main_context());
}

std::string get_entity_type_name(asIScriptObject* object)
{
    // Returns an empty string for a null handle, and otherwise the name of the object's script
    // class.
    return object ? object->GetObjectType()->GetName() : std::string();
}

unsigned thread_game_key()
{
    // Taken once on first use. Each thread stores its own game under this key.
    static const unsigned key = take_key();
    return key;
}

// The slot holds no reference: scripts keep the game object alive.
void set_thread_game(asIScriptObject* game) { set_thread_slot(thread_game_key(), game); }

asIScriptObject* get_thread_game()
{
    // The script declaration returns a handle without auto-handle, so the engine expects the
    // reference to be added already; this AddRef supplies it. An empty slot returns null.
    auto* game = static_cast<asIScriptObject*>(get_thread_slot(thread_game_key()));
    if(game) game->AddRef();
    return game;
}

// Worker indices come from scripts: an index without a worker is a script
// exception rather than a stray memory access.
bool valid_worker(unsigned index)
{
    if(kt_script_host && index < kt_script_host->workers().size()) return true;
    script_index_error("Worker index out of range");
    return false;
}

void signal_work(unsigned index, bool busy)
{
    // For a bad index these forwards do nothing beyond the script exception that valid_worker
    // raised.
    if(valid_worker(index)) thread_signal_work(index, busy);
}
void wait_work(unsigned index)
{
    if(valid_worker(index)) thread_wait(index);
}
// The && short-circuits, so a bad index yields false without waiting.
bool try_wait_work(unsigned index) { return valid_worker(index) && thread_try_wait(index); }
void worker_stack_trace(unsigned index)
{
    if(valid_worker(index)) print_worker_stack_trace(index);
}

void collect_some()
{
    // Without a host, script calls to the collector do nothing.
    if(kt_script_host) collect_some_garbage(*kt_script_host);
}
void collect_all()
{
    if(kt_script_host) collect_all_garbage(*kt_script_host);
}
void set_aggressive(bool on)
{
    // collect_some_garbage reads this flag, which multiplies the step size by ten.
    if(kt_script_host) kt_script_host->gc_aggressive = on;
}
// With no host the engine is null, and the text shows zeros.
std::string stats_string() { return memory_stats_string(kt_script_host ? kt_script_host->engine() : nullptr); }
// Every statistics call except get_memory_stats_string is bound to this function and returns an
// empty string.
std::string empty_stats() { return std::string(); }
void install_filter(bool on)
{
    if(kt_script_host) install_heap_filter(kt_script_host->engine(), on);
    // The plug-in engine gets the same setting even without a host. A plug-in engine that has not
    // been made yet comes back null and is skipped.
    install_heap_filter(kt_plugin_engine_instance(), on);
}

ktHeapTracker* heap_tracker_factory()
{
    // With no host, the engine comes from the running context instead.
    return new ktHeapTracker(kt_script_host ? kt_script_host->engine() : asGetActiveContext()->GetEngine());
}

} // namespace

void register_host_api(asIScriptEngine* engine)
{
    register_global(engine, "void print_stack_trace()", asFUNCTION(print_stack_trace));
    register_global(engine, "string get_entity_type_name(entity_base@+)", asFUNCTION(get_entity_type_name));
    register_global(engine, "void set_thread_game(serializable@+)", asFUNCTION(set_thread_game));
    register_global(engine, "serializable@ get_thread_game()", asFUNCTION(get_thread_game));
    register_global(engine, "void thread_signal_work(uint, bool)", asFUNCTION(signal_work));
    register_global(engine, "void thread_wait(uint)", asFUNCTION(wait_work));
    register_global(engine, "bool thread_try_wait(uint)", asFUNCTION(try_wait_work));
    register_global(engine, "void print_worker_stack_trace(uint)", asFUNCTION(worker_stack_trace));
    register_global(engine, "string get_memory_stats_string()", asFUNCTION(stats_string));
    register_global(engine, "string get_memory_stats_size()", asFUNCTION(empty_stats));
    register_global(engine, "string get_memory_stats_total()", asFUNCTION(empty_stats));
    register_global(engine, "string get_memory_stats_total_size()", asFUNCTION(empty_stats));
    register_global(engine, "string get_memory_stats_blocks_free()", asFUNCTION(empty_stats));
    register_global(engine, "string get_memory_stats_blocks_used()", asFUNCTION(empty_stats));
    register_global(engine, "string get_memory_stats_new_used()", asFUNCTION(empty_stats));
    register_global(engine, "string get_memory_stats_new_returned()", asFUNCTION(empty_stats));
    register_global(engine, "void install_heap_filter(bool)", asFUNCTION(install_filter));
    register_global(engine, "void gc_set_aggressive(bool)", asFUNCTION(set_aggressive));
    register_global(engine, "void collect_some_garbage()", asFUNCTION(collect_some));
    register_global(engine, "void collect_all_garbage()", asFUNCTION(collect_all));

    // The tracker is a counted reference type built by the factory above. purge_heap and
    // move_heap_to_gc are bound directly to ktHeapTracker's methods.
    register_ref_type(engine, "kt_heap_tracker", false);
    MW_CHECK(engine->RegisterObjectBehaviour("kt_heap_tracker", asBEHAVE_FACTORY, "kt_heap_tracker@ f()",
                                             asFUNCTION(heap_tracker_factory), asCALL_CDECL),
             "kt_heap_tracker factory");
    MW_CHECK(engine->RegisterObjectMethod("kt_heap_tracker", "void purge_heap()", asMETHOD(ktHeapTracker, purge_heap),
                                          asCALL_THISCALL),
             "purge_heap");
    MW_CHECK(engine->RegisterObjectMethod("kt_heap_tracker", "void move_heap_to_gc()",
                                          asMETHOD(ktHeapTracker, move_heap_to_gc), asCALL_THISCALL),
             "move_heap_to_gc");
    // The auto-handle makes the engine release its reference after the call, and the slot takes
    // none. The script must therefore keep the tracker in a variable for as long as it stays
    // installed.
    register_global(engine, "void set_thread_heap_tracker(kt_heap_tracker@+)", asFUNCTION(set_thread_heap_tracker));
}
