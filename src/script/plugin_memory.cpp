/*
 * Counts what plug-in code holds against per-plug-in budgets and refuses growth past the shared
 * limit. A thread-local pointer, set and restored by ktPluginMemoryScope, says whose budget the
 * running code spends; with none set, one process-wide shared budget is used. plugin_memory_allows
 * is the gate before growth and refuses only inside an active context of an engine marked by
 * mark_plugin_memory_engine. String heap blocks go in a global map from block address to the
 * budget that paid, each entry holding one reference on that budget, so whoever frees the block
 * pays it back to the right owner.
 */
#include "script/plugin_memory.h"

#include "core/log.h"

#include <mutex>
#include <unordered_map>

namespace {

// Engine user data that marks an engine running plug-in code (the add-ons
// keep 1000-1999 for theirs).
constexpr asPWORD kPluginEngineMark = 0x4d57504d;

// The limit each budget is checked against; set_plugin_memory_budget clamps it to at least 1.
std::atomic<int64_t> g_budget{kPluginMemoryBudget};

thread_local ktPluginMemory* t_memory = nullptr;
thread_local bool t_reported = false;

ktPluginMemory* shared_memory()
{
    // Never released: strings may pay back to it until the process ends.
    static ktPluginMemory* shared = ktPluginMemory::create();
    return shared;
}

struct TrackedBlock {
    ktPluginMemory* owner;
    int64_t bytes;
};

std::mutex g_blocks_mutex;
std::unordered_map<const void*, TrackedBlock>& blocks()
{
    // Allocated and never deleted, so the map stays usable for strings let go during process exit.
    static auto* map = new std::unordered_map<const void*, TrackedBlock>;
    return *map;
}

bool kept_inline(const std::string& text)
{
    const char* data = text.data();
    const char* self = reinterpret_cast<const char*>(&text);
    // A string whose characters lie inside its own object uses the short-string buffer and owns no
    // heap block.
    return data >= self && data < self + sizeof(std::string);
}

} // namespace

void set_plugin_memory_budget(int64_t bytes) { g_budget = bytes > 0 ? bytes : 1; }
int64_t plugin_memory_budget() { return g_budget.load(std::memory_order_relaxed); }

ktPluginMemory* current_plugin_memory() { return t_memory ? t_memory : shared_memory(); }

ktPluginMemoryScope::ktPluginMemoryScope(ktPluginMemory* memory) : previous_(t_memory)
{
    t_memory = memory;
    // Only the outermost scope resets the flag, so nested calls share one log line.
    if(!previous_) t_reported = false;
}

ktPluginMemoryScope::~ktPluginMemoryScope() { t_memory = previous_; }

void mark_plugin_memory_engine(asIScriptEngine* engine)
{
    static int mark = 0;
    engine->SetUserData(&mark, kPluginEngineMark);
}

bool plugin_memory_allows(ktPluginMemory* memory, int64_t more)
{
    // A zero or negative `more` never needs room.
    if(more <= 0) return true;
    asIScriptContext* ctx = asGetActiveContext();
    if(!ctx || !ctx->GetEngine()->GetUserData(kPluginEngineMark)) return true;
    if(!memory) memory = current_plugin_memory();
    const int64_t budget = plugin_memory_budget();
    // Written as used <= budget - more so a huge `more` cannot overflow: with a budget of
    // 67108864, 67108000 used and 1000 more, 67108000 > 67107864 and the call is refused.
    if(memory->used() <= budget - more) return true;
    if(!t_reported)
    {
        // Once per call: plug-in code that catches the exception and asks
        // again must not fill the log.
        t_reported = true;
        kt_log << "Plugin code stopped: out of memory (its budget is " << std::to_string(budget) << " bytes)\n";
    }
    ctx->SetException("Out of memory");
    return false;
}

// One more than the capacity for the terminator: capacity 31 costs 32 bytes.
int64_t plugin_string_bytes(const std::string& text) { return kept_inline(text) ? 0 : int64_t(text.capacity()) + 1; }

void plugin_string_track(const std::string& text)
{
    const int64_t bytes = plugin_string_bytes(text);
    if(bytes == 0) return;
    ktPluginMemory* owner = current_plugin_memory();
    // Each listed block holds one reference on its budget, dropped when the block is paid back.
    owner->add_ref();
    owner->charge(bytes);
    ktPluginMemory* stale = nullptr;
    int64_t stale_bytes = 0;
    {
        std::lock_guard<std::mutex> lock(g_blocks_mutex);
        // Keyed by block address, so one block is listed at most once.
        auto [it, inserted] = blocks().try_emplace(text.data(), TrackedBlock{owner, bytes});
        if(!inserted)
        {
            // The block listed here was let go without being paid back (by
            // code outside the plug-in engine); its address is in use again.
            stale = it->second.owner;
            stale_bytes = it->second.bytes;
            it->second = TrackedBlock{owner, bytes};
        }
    }
    if(stale)
    {
        stale->charge(-stale_bytes);
        stale->release();
    }
}

namespace {

void untrack_block(const void* data)
{
    TrackedBlock block{nullptr, 0};
    {
        std::lock_guard<std::mutex> lock(g_blocks_mutex);
        auto it = blocks().find(data);
        if(it == blocks().end()) return;
        block = it->second;
        blocks().erase(it);
    }
    block.owner->charge(-block.bytes);
    block.owner->release();
}

} // namespace

void plugin_string_untrack(const std::string& text)
{
    if(!kept_inline(text)) untrack_block(text.data());
}

void plugin_string_changed(const char* old_data, const std::string& text)
{
    if(old_data == text.data()) return;
    const char* self = reinterpret_cast<const char*>(&text);
    // An old pointer inside the string object was its inline buffer and was never charged.
    if(!(old_data >= self && old_data < self + sizeof(std::string))) untrack_block(old_data);
    plugin_string_track(text);
}
