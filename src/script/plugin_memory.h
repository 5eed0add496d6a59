#pragma once
// The memory plug-in code may hold. Strings, arrays and dictionaries made by
// a plug-in count against its own budget, so neither one native call (a
// resize to four gigabytes, an array of a billion elements) nor a loop that
// grows without end can take the game's memory: the call that would pass the
// budget raises a script exception in the plug-in instead.

#include <angelscript.h>

#include <atomic>
#include <cstdint>
#include <string>

// What one plug-in holds; counted by every object charged to it, so it
// outlives a plug-in whose strings or arrays are still around.
class ktPluginMemory {
public:
    // A new budget with one reference.
    static ktPluginMemory* create() { return new ktPluginMemory; }
    void add_ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        if(refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    int64_t used() const { return used_.load(std::memory_order_relaxed); }
    // Adds (or, negative, takes back) bytes already spent.
    void charge(int64_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }

private:
    ktPluginMemory() = default;
    std::atomic<int> refs_{1};
    std::atomic<int64_t> used_{0};
};

// Most memory one plug-in's strings, arrays and dictionaries may hold.
inline constexpr int64_t kPluginMemoryBudget = int64_t(64) << 20;
// Sets it (tests use small budgets).
void set_plugin_memory_budget(int64_t bytes);
int64_t plugin_memory_budget();

// The budget plug-in code on the calling thread spends: the running
// plug-in's, or one shared by code that runs for no plug-in in particular.
ktPluginMemory* current_plugin_memory();

// Sets the calling thread's budget for one call into plug-in code and puts
// the earlier one back at the end.
class ktPluginMemoryScope {
public:
    explicit ktPluginMemoryScope(ktPluginMemory* memory);
    ~ktPluginMemoryScope();
    ktPluginMemoryScope(const ktPluginMemoryScope&) = delete;
    ktPluginMemoryScope& operator=(const ktPluginMemoryScope&) = delete;

private:
    ktPluginMemory* previous_;
};

// Marks `engine` as one whose code spends plug-in budgets.
void mark_plugin_memory_engine(asIScriptEngine* engine);

// Whether plug-in code may make `memory` hold `more` bytes more. When that
// would pass the budget: a script exception in the running plug-in code, one
// log line per call, and false. Work asked for by module "main" or by the
// engine itself (no plug-in context running) is never refused.
bool plugin_memory_allows(ktPluginMemory* memory, int64_t more);

// Strings are values and have no owner of their own: their heap blocks are
// listed with the budget that paid for them, so the block is paid back to
// that budget whoever lets it go. `track` after a string got its current
// block (charging the current budget), `untrack` before the block goes.
void plugin_string_track(const std::string& text);
void plugin_string_untrack(const std::string& text);
// After `text` changed: when its block moved from `old_data`, the old block
// is paid back and the new one charged.
void plugin_string_changed(const char* old_data, const std::string& text);
// What a string's heap block costs (0 for short strings kept inline).
int64_t plugin_string_bytes(const std::string& text);
