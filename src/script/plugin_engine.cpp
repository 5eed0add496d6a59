#include "script/plugin_engine.h"

#include "core/abort.h"
#include "core/log.h"
#include "script/compile_report.h"
#include "script/generic_values.h"
#include "script/plugin_addons.h"
#include "script/plugin_api.h"
#include "script/plugin_exports.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/script_host.h"
#include "script/utility_functions.h"

#include <atomic>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::unique_ptr<ktPluginEngine> g_plugin_engine;
std::atomic<unsigned> g_module_counter{0};
std::atomic<int64_t> g_budget_ms{kPluginCallBudget.count()};

// Contexts are reused: making one costs more than a whole short call.
std::mutex g_context_pool_mutex;
std::vector<asIScriptContext*> g_context_pool;

thread_local ktScriptApi* t_current_api = nullptr;
// Coarse milliseconds; 0 while the current call has not read the clock yet.
thread_local int64_t t_deadline = 0;
thread_local bool t_deadline_active = false;
thread_local bool t_budget_reported = false;
thread_local unsigned t_statements = 0;

// A millisecond clock that is cheap to read: the budget needs no more.
int64_t coarse_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Every plug-in context checks the calling thread's deadline at each
// statement and stops the code once it has run too long.
void budget_line_callback(asIScriptContext* ctx, void*)
{
    // The clock is read every 64th statement; that is still well under a
    // millisecond of plug-in code between looks. A call starts its clock at
    // the first look, so short calls never read it at all.
    if((++t_statements & 63) != 0 || !t_deadline_active) return;
    const int64_t now = coarse_now_ms();
    if(t_deadline == 0)
    {
        t_deadline = now + g_budget_ms.load(std::memory_order_relaxed);
        return;
    }
    if(now < t_deadline) return;
    if(!t_budget_reported)
    {
        t_budget_reported = true;
        kt_log << "Plugin code stopped: it ran for longer than " << int(g_budget_ms.load()) << " ms\n";
    }
    ctx->Abort();
}

// One spare context per thread serves the common case without a lock;
// nested calls fall back to the shared pool.
struct ThreadContextSlot {
    asIScriptContext* ctx = nullptr;
    // Without the budget callback, for calls that end on their own.
    asIScriptContext* unbudgeted = nullptr;
    bool unbudgeted_in_use = false;
    bool registered = false;
    ~ThreadContextSlot();
};
std::set<ThreadContextSlot*> g_thread_slots; // under g_context_pool_mutex
thread_local ThreadContextSlot t_context_slot;

ThreadContextSlot::~ThreadContextSlot()
{
    std::lock_guard<std::mutex> lock(g_context_pool_mutex);
    g_thread_slots.erase(this);
    if(ctx) ctx->Release();
    if(unbudgeted) unbudgeted->Release();
    ctx = nullptr;
    unbudgeted = nullptr;
}

// Lists this thread's slot for release_context_pool; the pool's lock held.
void register_thread_slot_locked()
{
    if(t_context_slot.registered) return;
    g_thread_slots.insert(&t_context_slot);
    t_context_slot.registered = true;
}

void register_thread_slot()
{
    if(t_context_slot.registered) return;
    std::lock_guard<std::mutex> lock(g_context_pool_mutex);
    register_thread_slot_locked();
}

asIScriptContext* request_context(asIScriptEngine* engine, void*)
{
    if(asIScriptContext* ctx = t_context_slot.ctx)
    {
        t_context_slot.ctx = nullptr;
        return ctx;
    }
    {
        std::lock_guard<std::mutex> lock(g_context_pool_mutex);
        if(!g_context_pool.empty())
        {
            asIScriptContext* ctx = g_context_pool.back();
            g_context_pool.pop_back();
            return ctx;
        }
    }
    asIScriptContext* ctx = engine->CreateContext();
    if(ctx) ctx->SetLineCallback(asFUNCTION(budget_line_callback), nullptr, asCALL_CDECL);
    return ctx;
}

void return_context(asIScriptEngine*, asIScriptContext* ctx, void*)
{
    if(!ctx) return;
    // A call stopped by an exception or the time budget still holds what its
    // stack held; let go of it now, not when the context is next used.
    const asEContextState state = ctx->GetState();
    if(state == asEXECUTION_EXCEPTION || state == asEXECUTION_ABORTED || state == asEXECUTION_SUSPENDED)
        ctx->Unprepare();
    if(!t_context_slot.ctx && t_context_slot.registered)
    {
        t_context_slot.ctx = ctx;
        return;
    }
    std::lock_guard<std::mutex> lock(g_context_pool_mutex);
    if(!t_context_slot.ctx)
    {
        register_thread_slot_locked();
        t_context_slot.ctx = ctx;
    }
    else if(g_context_pool.size() < 16)
        g_context_pool.push_back(ctx);
    else
        ctx->Release();
}

void release_context_pool()
{
    std::vector<asIScriptContext*> pool;
    {
        std::lock_guard<std::mutex> lock(g_context_pool_mutex);
        pool.swap(g_context_pool);
        for(ThreadContextSlot* slot : g_thread_slots)
        {
            if(slot->ctx) pool.push_back(slot->ctx);
            if(slot->unbudgeted) pool.push_back(slot->unbudgeted);
            slot->ctx = nullptr;
            slot->unbudgeted = nullptr;
        }
    }
    for(asIScriptContext* ctx : pool) ctx->Release();
}

// Compiler messages of plug-ins go to the log like the main engine's, and to
// module "main" so the editor can show them.
void plugin_message_callback(const asSMessageInfo* msg, void* param)
{
    report_compiler_message(msg);

    auto* plugins = static_cast<asIScriptEngine*>(param);
    ktPluginEngine* owner = kt_plugin_engine();
    asIScriptModule* main = owner && owner->engine() == plugins ? owner->main_module() : nullptr;
    if(!main && kt_script_host) main = kt_script_host->module();
    if(!main) return;
    const char* decl = "void api_engine_callback(int, string &in, string &in, int, int)";
    asIScriptFunction* fn = main->GetFunctionByDecl(decl);
    if(!fn)
    {
        kt_log << "Could not find " << decl << "\n";
        return;
    }
    asIScriptContext* ctx = main->GetEngine()->RequestContext();
    if(!ctx) return;
    std::string text = msg->message ? msg->message : "";
    std::string section = msg->section ? msg->section : "";
    int type = int(msg->type);
    int row = msg->row, col = msg->col;
    if(ctx->Prepare(fn) >= 0)
    {
        ctx->SetArgDWord(0, asDWORD(type));
        ctx->SetArgAddress(1, &text);
        ctx->SetArgAddress(2, &section);
        ctx->SetArgDWord(3, asDWORD(row));
        ctx->SetArgDWord(4, asDWORD(col));
        if(kt_script_host && kt_script_host->engine() == main->GetEngine())
            execute_with_report(kt_script_host, ctx, false);
        else
            ctx->Execute();
    }
    main->GetEngine()->ReturnContext(ctx);
}

} // namespace

// --- Calls into plug-in code ------------------------------------------------------

ktPluginCallScope::ktPluginCallScope(ktScriptApi* api)
    : previous_api_(t_current_api), previous_deadline_(t_deadline), previous_active_(t_deadline_active),
      memory_(api ? api->memory() : nullptr)
{
    // An outer call whose clock has not started yet starts it now, so the
    // time spent in this nested call counts against it too.
    if(previous_active_ && previous_deadline_ == 0)
        previous_deadline_ = coarse_now_ms() + g_budget_ms.load(std::memory_order_relaxed);
    t_current_api = api;
    t_deadline = 0;
    t_deadline_active = true;
    if(!previous_active_) t_budget_reported = false;
}

ktPluginCallScope::~ktPluginCallScope()
{
    t_current_api = previous_api_;
    t_deadline = previous_deadline_;
    t_deadline_active = previous_active_;
}

asIScriptContext* take_unbudgeted_context(asIScriptEngine* engine)
{
    ThreadContextSlot& slot = t_context_slot;
    if(slot.unbudgeted_in_use) return nullptr;
    if(!slot.unbudgeted)
    {
        register_thread_slot();
        slot.unbudgeted = engine->CreateContext();
        if(!slot.unbudgeted) return nullptr;
    }
    else if(slot.unbudgeted->GetEngine() != engine)
        return nullptr;
    slot.unbudgeted_in_use = true;
    return slot.unbudgeted;
}

void return_unbudgeted_context(asIScriptContext* ctx)
{
    if(ctx && ctx == t_context_slot.unbudgeted) t_context_slot.unbudgeted_in_use = false;
}

void set_plugin_call_budget(std::chrono::milliseconds budget) { g_budget_ms = budget.count() > 0 ? budget.count() : 1; }

ktScriptApi* current_script_api() { return t_current_api; }
void set_current_script_api(ktScriptApi* api) { t_current_api = api; }

int execute_plugin_context(asIScriptContext* ctx, ktScriptApi* api)
{
    ktPluginCallScope scope(api);
    const int r = ctx->Execute();
    if(r == asEXECUTION_FINISHED) return r;
    if(kt_script_host && kt_script_host->engine() && ctx->GetEngine() != kt_script_host->engine())
        return report_execution(kt_script_host, ctx, r, false);
    if(r == asEXECUTION_EXCEPTION)
    {
        std::printf("exception: %s\n", ctx->GetExceptionString() ? ctx->GetExceptionString() : "");
        std::fflush(stdout);
    }
    return r;
}

// --- The engine ---------------------------------------------------------------------

ktPluginEngine::ktPluginEngine(asIScriptEngine* main_engine, asIScriptModule* main_module)
    : main_engine_(main_engine), main_module_(main_module)
{
    engine_ = asCreateScriptEngine();
    if(!engine_)
    {
        kt_log << "Failed to create the plugin script engine.\n";
        return;
    }
    engine_->SetEngineProperty(asEP_AUTO_GARBAGE_COLLECT, 0);
    engine_->SetEngineProperty(asEP_DISALLOW_EMPTY_LIST_ELEMENTS, 1);
    // Suspension points only in loops (and the budget's look at each
    // function entry): what the time budget needs, without a callback per
    // statement.
    engine_->SetEngineProperty(asEP_BUILD_WITHOUT_LINE_CUES, 1);
    engine_->SetEngineProperty(asEP_MAX_STACK_SIZE, kPluginStackBytes);
    engine_->SetEngineProperty(asEP_MAX_CALL_STACK_SIZE, kPluginCallDepth);
    engine_->SetMessageCallback(asFUNCTION(plugin_message_callback), engine_, asCALL_CDECL);
    engine_->SetContextCallbacks(request_context, return_context, nullptr);
    register_interface();
}

ktPluginEngine::~ktPluginEngine()
{
    std::vector<ktScriptApi*> live;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        live.assign(apis_.begin(), apis_.end());
    }
    for(ktScriptApi* api : live)
    {
        api->add_ref();
        api->unload_remote_objects();
        api->release_module();
        api->release();
    }
    unload_plugin_views();
    forwards_.clear();
    if(engine_)
    {
        release_context_pool();
        engine_->GarbageCollect(asGC_FULL_CYCLE);
        engine_->ShutDownAndRelease();
        engine_ = nullptr;
    }
}

void ktPluginEngine::register_interface()
{
    // Its own string, array and dictionary: they grow only within the
    // running plug-in's memory budget.
    register_plugin_addons(engine_);
    register_global(engine_, "float round(float)", asFUNCTION(round_half_away));
    register_global(engine_, "float min(float, float)", asFUNCTION(float_min));
    register_global(engine_, "float max(float, float)", asFUNCTION(float_max));
    for(const char* name : {"trigger_base", "enemy_base", "callback_base", "script_base"})
        MW_CHECK(engine_->RegisterInterface(name), name);
    export_main_module();
}

void ktPluginEngine::export_main_module()
{
    if(!main_module_) return;
    for(const ktPluginExport& e : plan_plugin_exports(main_module_))
    {
        if(e.type_only)
        {
            register_linked_plugin_type(engine_, e.plugin_type.c_str());
            continue;
        }
        const int id = e.plugin_type.empty()
                           ? engine_->RegisterGlobalFunction(e.declaration.c_str(), asFUNCTION(forward_plugin_call),
                                                             asCALL_GENERIC)
                           : engine_->RegisterObjectMethod(e.plugin_type.c_str(), e.declaration.c_str(),
                                                           asFUNCTION(forward_plugin_call), asCALL_GENERIC);
        if(id < 0)
        {
            std::printf("Failed to register\n");
            std::fflush(stdout);
            kt_log << "Failed to register plugin export '" << e.declaration << "'\n";
            continue;
        }
        if(asIScriptFunction* fn = engine_->GetFunctionById(id)) forwards_[fn] = e.main_method;
    }
}

asIScriptFunction* ktPluginEngine::forward_target(asIScriptFunction* plugin_function) const
{
    auto it = forwards_.find(plugin_function);
    return it == forwards_.end() ? nullptr : it->second;
}

std::string ktPluginEngine::next_module_name()
{
    char name[32];
    std::snprintf(name, sizeof name, "m%u", g_module_counter.fetch_add(1));
    return name;
}

void ktPluginEngine::add_api(ktScriptApi* api)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    apis_.insert(api);
}

void ktPluginEngine::remove_api(ktScriptApi* api)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    apis_.erase(api);
}

ktScriptApi* ktPluginEngine::find_api(const std::string& module_name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for(ktScriptApi* api : apis_)
    {
        asIScriptModule* module = api->unloaded() ? nullptr : api->module();
        if(module && module_name == module->GetName()) return api;
    }
    return nullptr;
}

ktPluginEngine* kt_plugin_engine() { return g_plugin_engine.get(); }

asIScriptEngine* kt_plugin_engine_instance() { return g_plugin_engine ? g_plugin_engine->engine() : nullptr; }

void prepare_plugin_engine(asIScriptEngine* main_engine, asIScriptModule* main_module)
{
    if(g_plugin_engine || !main_engine) return;
    g_plugin_engine = std::make_unique<ktPluginEngine>(main_engine, main_module);
}

void shut_down_plugin_engine()
{
    // Forgotten first, so nothing reaches it while it goes.
    std::unique_ptr<ktPluginEngine> gone = std::move(g_plugin_engine);
    gone.reset();
}
