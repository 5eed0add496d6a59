#pragma once
// The script host: the main script engine, module "main" and the one way the
// engine calls into scripts (by declaration, in the main context).

#include <angelscript.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/file_list.h"

class ktGame;
class ktScriptWorker;
class ktRefCounted;

class ktScriptHost {
public:
    // Subsystems the script functions reach through process-wide pointers.
    // The ones not built yet are null.
    struct Subsystems {
        ktGame* game = nullptr;
        void* renderer = nullptr;
        void* sprite_manager = nullptr;
        void* font_system = nullptr;
        void* audio = nullptr;
        void* http = nullptr;
    };

    explicit ktScriptHost(const Subsystems& subsystems);
    ~ktScriptHost();

    ktScriptHost(const ktScriptHost&) = delete;
    ktScriptHost& operator=(const ktScriptHost&) = delete;

    // Set the compiler message callback and create the main context.
    void set_message_callback();
    void create_main_context();
    // Register the whole script interface on the main engine.
    void register_interface();
    // Build module "main" from sources or load it from the bytecode cache,
    // then start the workers.
    void build();

    // Calls a function of module "main" by declaration in the main context.
    // A missing module or function switches scripting off.
    void call(const char* declaration);

    // Force every global named "editor" to true (the editor switch).
    void set_editor_globals();

    // Prints one script error line and forwards it to api_engine_puts.
    void error_line(const std::string& line);

    asIScriptEngine* engine() const { return engine_; }
    asIScriptContext* main_context() const { return context_; }
    asIScriptModule* module() const { return module_; }
    bool scripting_on() const { return engine_ != nullptr; }

    // Empties the main engine field (before a fatal abort).
    void forget_engine() { engine_ = nullptr; }

    using PersistTable = std::map<std::string, std::vector<std::string>>;
    using ClassTable = std::map<std::string, std::map<std::string, int>>;
    PersistTable& persist_table() { return persist_table_; }
    const ClassTable& class_table() const { return class_table_; }

    // Type ids of bool, int, uint, float, string, vec2 and the arrays of
    // bool, int, uint, float, string and vec2, in this order.
    enum PrimitiveType {
        type_bool,
        type_int,
        type_uint,
        type_float,
        type_string,
        type_vec2,
        type_array_bool,
        type_array_int,
        type_array_uint,
        type_array_float,
        type_array_string,
        type_array_vec2,
        primitive_type_count
    };
    int primitive_type_id(PrimitiveType t) const { return primitive_type_ids_[t]; }

    // Garbage collected engine types, cached after registration so engine
    // code can hand new objects to the collector.
    enum CachedType {
        cached_audio_scene,
        cached_scene,
        cached_collision_shape,
        cached_particle_engine,
        cached_particle_emitter,
        cached_global_emitter,
        cached_script_api,
        cached_linked_object,
        cached_linked_function,
        cached_remote_script_type,
        cached_remote_script_object,
        cached_generic_value,
        cached_generic_struct,
        cached_generic_array,
        cached_type_count
    };
    asITypeInfo* cached_type(CachedType t) const { return cached_types_[t]; }
    int entity_type_id() const { return entity_type_id_; }
    asITypeInfo* entity_type() const { return entity_type_; }
    asIScriptFunction* entity_load_method() const { return entity_load_method_; }
    void cache_registered_types();

    // Workers.
    std::vector<std::unique_ptr<ktScriptWorker>>& workers() { return workers_; }
    int32_t pending_count = 0;

    bool gc_aggressive = false;
    std::recursive_mutex host_mutex;

    // The backend login request the game step polls (one reference).
    ktRefCounted* pending_login = nullptr;
    int32_t login_retry_countdown = 300;

    unsigned file_list_key() const;

    // Whether the module's sources were found and built this start.
    bool built_from_sources() const { return built_from_sources_; }

private:
    void switch_scripting_off();
    void read_persist_metadata(class CScriptBuilder& builder);
    void fill_class_table();
    void look_up_primitive_types();
    void start_workers();
    void stop_workers();

    asIScriptEngine* engine_ = nullptr;
    asIScriptContext* context_ = nullptr;
    asIScriptModule* module_ = nullptr;
    std::vector<std::unique_ptr<ktScriptWorker>> workers_;

    int entity_type_id_ = 0;
    asITypeInfo* entity_type_ = nullptr;
    asITypeInfo* cached_types_[cached_type_count] = {};
    asIScriptFunction* entity_load_method_ = nullptr;
    int primitive_type_ids_[primitive_type_count] = {};

    std::unique_ptr<ktFileLists> file_lists_;
    ClassTable class_table_;
    PersistTable persist_table_;
    bool built_from_sources_ = false;

    // Entry functions looked up once; the engine calls them every frame.
    // Looked up by the caller's text without building a string each frame.
    struct DeclarationHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, asIScriptFunction*, DeclarationHash, std::equal_to<>> call_cache_;
    // In front of it: the few entries the frame calls, found by the caller's
    // pointer (its text compared too, so a reused buffer cannot mislead).
    struct RecentCall {
        const char* pointer = nullptr;
        const std::string* text = nullptr; // key in call_cache_
        asIScriptFunction* function = nullptr;
    };
    static constexpr size_t kRecentCalls = 8;
    RecentCall recent_calls_[kRecentCalls];
    size_t recent_next_ = 0;
    void forget_calls();
    // The cache behind the recent calls, then the module; logs and switches
    // scripting off when the function is missing.
    asIScriptFunction* look_up_call(const char* declaration);
};

// The process-wide host, set while one exists.
extern ktScriptHost* kt_script_host;

// The reporting half of execute_with_report, for callers that ran Execute
// themselves and got `result` other than asEXECUTION_FINISHED.
int report_execution(ktScriptHost* host, asIScriptContext* ctx, int result, bool nested);
// Runs a prepared context and reports failures. A failure in a context of the
// main engine is fatal. Returns the context's result code. Inline: the frame
// calls it for every entry function, and a finished run is the usual case.
inline int execute_with_report(ktScriptHost* host, asIScriptContext* ctx, bool nested)
{
    const int r = ctx->Execute();
    return r == asEXECUTION_FINISHED ? r : report_execution(host, ctx, r, nested);
}

// Prints a context's call stack to standard output, one
// "file:line:column declaration" line per level, innermost first.
void print_context_stack(asIScriptContext* ctx);

// Where the script sources and the bytecode cache are, relative to the
// working folder.
inline constexpr const char* kScriptSourceFolder = "content_src/scripts/source/";
inline constexpr const char* kScriptEntryFile = "main.cpp";
inline constexpr const char* kModuleName = "main";
