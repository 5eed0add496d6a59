#pragma once
// The plug-in engine: a second script engine in which plug-in scripts are
// compiled. It sees a narrow interface: math helpers, four marker
// interfaces, and the classes and methods module "main" exports by naming
// them "api_…". One per process, made after module "main" is built.

#include "script/plugin_memory.h"

#include <angelscript.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

class ktScriptApi;

class ktPluginEngine {
public:
    // Creates the engine, registers its interface and exports the "api_"
    // classes of `main_module` (which belongs to `main_engine`).
    ktPluginEngine(asIScriptEngine* main_engine, asIScriptModule* main_module);
    // Unloads every live API, then releases the engine.
    ~ktPluginEngine();

    ktPluginEngine(const ktPluginEngine&) = delete;
    ktPluginEngine& operator=(const ktPluginEngine&) = delete;

    asIScriptEngine* engine() const { return engine_; }
    asIScriptEngine* main_engine() const { return main_engine_; }
    asIScriptModule* main_module() const { return main_module_; }

    // The main-module method a forwarding plug-in function calls, or null.
    asIScriptFunction* forward_target(asIScriptFunction* plugin_function) const;

    // "m%u" with a process-wide counter.
    std::string next_module_name();

    // The live APIs, guarded by the plug-in mutex.
    std::recursive_mutex& mutex() { return mutex_; }
    void add_api(ktScriptApi* api);
    void remove_api(ktScriptApi* api);
    // The live, loaded API whose module has that name, or null.
    ktScriptApi* find_api(const std::string& module_name);

private:
    void register_interface();
    void export_main_module();

    asIScriptEngine* engine_ = nullptr;
    asIScriptEngine* main_engine_ = nullptr;
    asIScriptModule* main_module_ = nullptr;
    std::recursive_mutex mutex_;
    std::set<ktScriptApi*> apis_;
    std::map<asIScriptFunction*, asIScriptFunction*> forwards_;
};

// The process-wide plug-in engine, while one exists.
ktPluginEngine* kt_plugin_engine();
asIScriptEngine* kt_plugin_engine_instance();

// Creates the process-wide plug-in engine if there is none yet.
void prepare_plugin_engine(asIScriptEngine* main_engine, asIScriptModule* main_module);
// Forgets and destroys it.
void shut_down_plugin_engine();

// The API whose plug-in code the calling thread runs.
ktScriptApi* current_script_api();
void set_current_script_api(ktScriptApi* api);

// Runs prepared plug-in code with a time budget, so a plug-in stuck in a
// loop cannot hang the game: the calling thread's current API is set for
// the call and restored afterwards; failures are reported, never fatal.
int execute_plugin_context(asIScriptContext* ctx, ktScriptApi* api);

// The calling thread's context of the plug-in engine that runs without the
// time budget, for a call shown to run only its own straight-line code (no
// loops, no calls, no objects made or released); null while it is in use or
// for another engine. Hand it back with return_unbudgeted_context.
asIScriptContext* take_unbudgeted_context(asIScriptEngine* engine);
void return_unbudgeted_context(asIScriptContext* ctx);

// The script stack and call depth of plug-in code: recursion without end
// raises a script exception instead of taking the game's memory.
inline constexpr int kPluginStackBytes = 1 << 20;
inline constexpr int kPluginCallDepth = 10000;

// Longest a call into plug-in code may run.
inline constexpr std::chrono::milliseconds kPluginCallBudget{1000};

// Sets how long calls into plug-in code may run (tests use short budgets).
void set_plugin_call_budget(std::chrono::milliseconds budget);

// Keeps the calling thread's plug-in deadline and memory budget for one call
// into plug-in code; nested calls get their own and restore the outer one.
class ktPluginCallScope {
public:
    explicit ktPluginCallScope(ktScriptApi* api);
    ~ktPluginCallScope();
    ktPluginCallScope(const ktPluginCallScope&) = delete;
    ktPluginCallScope& operator=(const ktPluginCallScope&) = delete;

private:
    ktScriptApi* previous_api_;
    int64_t previous_deadline_;
    bool previous_active_;
    ktPluginMemoryScope memory_;
};
