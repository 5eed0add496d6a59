/*
 * Owns the main AngelScript engine and its module "main". The constructor creates the engine and
 * publishes the host. The interface must then be registered before build compiles against it, and
 * the main context must exist before call runs anything. build compiles the sources, or falls back
 * to the bytecode cache. It records the "persist" property annotations and maps them to property
 * indices per class, then starts four worker threads on thread_work. call finds functions through
 * a small pointer-keyed ring in front of a string-keyed map and runs them in the main context. A
 * missing module, function or context switches scripting off and releases the context, the
 * workers, the plugin engine and the engine.
 */
#include "script/script_host.h"

#include "core/abort.h"
#include "core/log.h"
#include "core/ref_counted.h"
#include "app/game.h"
#include "core/file_list.h"
#include "core/paths.h"
#include "core/run_mode.h"
#include "platform/message_box.h"
#include "script/bytecode_cache.h"
#include "script/compile_report.h"
#include "script/plugin_engine.h"
#include "script/script_api.h"
#include "script/script_worker.h"

#include <scriptbuilder/scriptbuilder.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

// Set only once the engine exists; the destructor clears it only if it still points at this host.
ktScriptHost* kt_script_host = nullptr;

namespace {

void message_callback(const asSMessageInfo* msg, void*) { report_compiler_message(msg); }

// The text of a section the builder read from a file, read again by its
// name; a name the builder does not know is never opened.
bool builder_section_text(const CScriptBuilder& builder, const std::string& section, std::string& text)
{
    bool known = false;
    // The builder's section names are the paths it read, so only a name among them is reopened
    // from disk.
    for(unsigned i = 0; i < builder.GetSectionCount() && !known; ++i) known = builder.GetSectionName(i) == section;
    if(!known) return false;
    // Binary mode keeps line endings unchanged in the text handed to the report.
    std::ifstream file(section, std::ios::binary);
    if(!file) return false;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    text = bytes.str();
    return true;
}

void publish_subsystems(const ktScriptHost::Subsystems& s)
{
    // Only the game record exists so far; the other subsystems publish
    // themselves here as they arrive.
    kt_game = s.game;
}

std::string working_folder()
{
    // The error_code overload returns an empty string on failure instead of throwing.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

} // namespace

ktScriptHost::ktScriptHost(const Subsystems& subsystems)
{
    file_lists_ = std::make_unique<ktFileLists>();
    publish_subsystems(subsystems);
    login_retry_countdown = 300;

    kt_log << "\ncwd: " << working_folder() << "\n";
    create_well_known_folders();

    // If this fails the constructor returns early: kt_script_host stays null, and every method
    // that checks engine_ does nothing.
    engine_ = asCreateScriptEngine();
    if(!engine_)
    {
        kt_log << "Failed to create script engine.\n";
        return;
    }
    // Collection happens once per frame at a point the game step chooses.
    engine_->SetEngineProperty(asEP_AUTO_GARBAGE_COLLECT, 0);
    // A list initialiser with an empty element, such as {1,,2}, fails to compile.
    engine_->SetEngineProperty(asEP_DISALLOW_EMPTY_LIST_ELEMENTS, 1);

    kt_script_host = this;
    pending_login = nullptr;
    gc_aggressive = false;
}

ktScriptHost::~ktScriptHost()
{
    // shutdown() runs first, while the context, workers and engine still exist; with no engine,
    // call returns at once.
    call("void shutdown()");
    if(context_)
    {
        context_->Release();
        context_ = nullptr;
    }
    // Worker threads are joined before the collection and engine shutdown, so no worker context
    // runs while the engine goes away.
    stop_workers();
    if(pending_login)
    {
        pending_login->release();
        pending_login = nullptr;
    }
    if(engine_)
    {
        // A full cycle frees the collectable script objects before the plugin engine and the
        // engine are shut down.
        engine_->GarbageCollect(asGC_FULL_CYCLE);
        shut_down_plugin_engine();
        engine_->ShutDownAndRelease();
        engine_ = nullptr;
    }
    // The cached functions belonged to the released engine, so their entries are dropped.
    forget_calls();
    class_table_.clear();
    persist_table_.clear();
    file_lists_.reset();
    if(kt_script_host == this) kt_script_host = nullptr;
    // Publishing an empty record sets kt_game back to null.
    publish_subsystems(Subsystems{});
}

unsigned ktScriptHost::file_list_key() const { return file_lists_->key(); }

void ktScriptHost::set_message_callback()
{
    if(engine_) engine_->SetMessageCallback(asFUNCTION(message_callback), nullptr, asCALL_CDECL);
}

void ktScriptHost::create_main_context()
{
    // Without an engine, context_ stays null, and call then logs a prepare failure and switches
    // scripting off.
    if(engine_) context_ = engine_->CreateContext();
}

void ktScriptHost::register_interface()
{
    if(!engine_) return;
    register_script_api(engine_);
    // Registered types are cached here, right after registration, because they belong to the
    // engine rather than to the module.
    cache_registered_types();
}

void ktScriptHost::cache_registered_types()
{
    static const char* const names[cached_type_count] = {"kt_audio_scene",          "kt_scene",
                                                         "kt_collision_shape",      "kt_particle_engine",
                                                         "kt_particle_emitter",     "kt_global_emitter",
                                                         "kt_script_api",           "kt_linked_object",
                                                         "kt_linked_function",      "kt_remote_script_type",
                                                         "kt_remote_script_object", "kt_generic_value",
                                                         "kt_generic_struct",       "kt_generic_array"};
    entity_type_id_ = engine_->GetTypeIdByDecl("kt_entity");
    // A type id of zero or below means kt_entity is not registered, and entity_type_ is then null.
    entity_type_ = entity_type_id_ > 0 ? engine_->GetTypeInfoById(entity_type_id_) : nullptr;
    // The names must stay in the order of the CachedType enum; a name that is not registered
    // leaves its slot null.
    for(int i = 0; i < cached_type_count; ++i) cached_types_[i] = engine_->GetTypeInfoByName(names[i]);
}

void ktScriptHost::build()
{
    if(!engine_) return;

    CScriptBuilder builder;
    // Scripts can test EDITOR and GAMELINK with #if.
    builder.DefineWord("EDITOR");
    builder.DefineWord("GAMELINK");
    // The report reads a section's text only when it needs it, through the builder's list of
    // sections.
    ktCompileReport report([&builder](const std::string& section, std::string& text) {
        return builder_section_text(builder, section, text);
    });
    bool build_failed = false;
    bool cache_loaded = false;

    if(builder.StartNewModule(engine_, kModuleName) < 0)
    {
        kt_log << "Failed to start new module: " << kModuleName << "\n";
    }
    else
    {
        const std::string entry = std::string(kScriptSourceFolder) + kScriptEntryFile;
        bool have_sources = false;
        // The sources count as present only if the entry file can be opened.
        if(FILE* f = std::fopen(entry.c_str(), "rb"))
        {
            std::fclose(f);
            have_sources = true;
        }

        if(!have_sources)
        {
            // Without sources, build_failed stays false: if the cache does not load, no
            // thread_work is found and the plain abort below fires.
            load_bytecode_cache(*this);
        }
        else if(builder.AddSectionFromFile(entry.c_str()) < 0)
        {
            // An include that cannot be read fails here, before the build.
            build_failed = true;
            cache_loaded = load_bytecode_cache(*this);
        }
        else
        {
            const int r = builder.BuildModule();
            // The annotations are read whether or not the build succeeded.
            read_persist_metadata(builder);
            if(r < 0)
            {
                build_failed = true;
                cache_loaded = load_bytecode_cache(*this);
            }
            else
            {
                built_from_sources_ = true;
                // Only a cache that was really written is announced. A
                // headless run leaves the game's folder alone.
                if(!kt_headless() && save_bytecode_cache(*this))
                {
                    std::printf("ByteCode Saved\n");
                    std::fflush(stdout);
                }
            }
        }
    }

    // This is the module built from sources or loaded from the cache, or null when neither
    // happened.
    module_ = engine_->GetModule(kModuleName, asGM_ONLY_IF_EXISTS);
    look_up_primitive_types();
    // This needs persist_table_, filled above from the annotations.
    fill_class_table();

    // Without a last good build to fall back on, the compiler errors are
    // the reason the game cannot start; with one, they still tell the
    // author why the edit has no effect.
    const std::string errors = report.summary();
    asIScriptFunction* work = module_ ? module_->GetFunctionByDecl("void thread_work(uint)") : nullptr;
    // A failed build with no loadable cache, or a cache without thread_work, aborts with the
    // compiler errors; a failed build with a usable cache shows them and carries on.
    if(build_failed && (!cache_loaded || !work))
        ktAbort("failed to find thread work function: the scripts did not build\n\n" + errors);
    if(build_failed)
        show_message("Script build failed", (errors + "\nThe game runs the scripts of its last good build.").c_str());
    if(!work) ktAbort("failed to find thread work function");
    // The count is reset before any worker runs.
    pending_count = 0;
    start_workers();

    entity_load_method_ = nullptr;
    if(module_)
    {
        if(asITypeInfo* entity = module_->GetTypeInfoByName("entity"))
            entity_load_method_ = entity->GetMethodByName("on_load", true);
    }
    // The plugin engine is prepared last, once the module is final.
    prepare_plugin_engine(engine_, module_);
}

void ktScriptHost::read_persist_metadata(CScriptBuilder& builder)
{
    // Cleared first, so a later build keeps no entries from an earlier one.
    persist_table_.clear();
    asIScriptModule* mod = builder.GetModule();
    if(!mod) return;
    for(asUINT t = 0; t < mod->GetObjectTypeCount(); ++t)
    {
        asITypeInfo* type = mod->GetObjectTypeByIndex(t);
        for(asUINT p = 0; p < type->GetPropertyCount(); ++p)
        {
            // For example, a property hp annotated [persist] in class foo adds "hp" to
            // persist_table_["foo"]; any other non-empty annotation is printed and ignored.
            for(const std::string& meta : builder.GetMetadataForTypeProperty(type->GetTypeId(), int(p)))
            {
                if(meta == "persist")
                {
                    const char* name = nullptr;
                    type->GetProperty(p, &name);
                    persist_table_[type->GetName()].push_back(name ? name : "");
                }
                else if(!meta.empty())
                {
                    std::printf("Unexpected annotation '%s'\n", meta.c_str());
                    std::fflush(stdout);
                }
            }
        }
    }
}

void ktScriptHost::look_up_primitive_types()
{
    // The order must match the PrimitiveType enum.
    static const char* const decls[primitive_type_count] = {
        "bool",        "int",        "uint",        "float",        "string",        "vec2",
        "array<bool>", "array<int>", "array<uint>", "array<float>", "array<string>", "array<vec2>"};
    for(int i = 0; i < primitive_type_count; ++i)
        primitive_type_ids_[i] = module_ ? module_->GetTypeIdByDecl(decls[i]) : engine_->GetTypeIdByDecl(decls[i]);
}

void ktScriptHost::fill_class_table()
{
    // Rebuilt from scratch on every build.
    class_table_.clear();
    if(!module_) return;
    for(asUINT t = 0; t < module_->GetObjectTypeCount(); ++t)
    {
        asITypeInfo* type = module_->GetObjectTypeByIndex(t);
        auto& entry = class_table_[type->GetName()];
        std::map<std::string, int> by_name;
        for(asUINT p = 0; p < type->GetPropertyCount(); ++p)
        {
            const char* name = nullptr;
            type->GetProperty(p, &name);
            if(name) by_name.emplace(name, int(p));
        }
        // Walks the type, then its base types, so a name listed under a base class is also mapped
        // for the derived class if the derived type has a property of that name. emplace keeps the
        // first match, and names with no property are skipped.
        for(asITypeInfo* c = type; c; c = c->GetBaseType())
        {
            auto listed = persist_table_.find(c->GetName());
            if(listed == persist_table_.end()) continue;
            for(const std::string& prop : listed->second)
            {
                auto found = by_name.find(prop);
                if(found != by_name.end()) entry.emplace(prop, found->second);
            }
        }
    }
}

void ktScriptHost::start_workers()
{
    asIScriptFunction* work = module_->GetFunctionByDecl("void thread_work(uint)");
    // Four workers, each with its own context from the main engine and its index, all running
    // thread_work; their failures are reported as non-nested runs.
    for(unsigned i = 0; i < 4; ++i)
        workers_.push_back(
            std::make_unique<ktScriptWorker>(engine_->CreateContext(), work, i,
                                             [this](asIScriptContext* ctx) { execute_with_report(this, ctx, false); }));
    char name[32];
    // Every worker is created before any starts, so workers_ is fully sized before the first
    // thread runs.
    for(unsigned i = 0; i < 4; ++i)
    {
        // Threads are named "script_worker_0" to "script_worker_3".
        std::snprintf(name, sizeof name, "script_worker_%d", int(i));
        workers_[i]->start(name);
    }
}

void ktScriptHost::stop_workers()
{
    // Each thread is joined before its worker is destroyed.
    for(auto& w : workers_) w->stop_and_join();
    workers_.clear();
}

void ktScriptHost::set_editor_globals()
{
    if(!module_) return;
    for(asUINT i = 0; i < module_->GetGlobalVarCount(); ++i)
    {
        const char* name = nullptr;
        module_->GetGlobalVar(i, &name);
        if(name && std::strcmp(name, "editor") == 0)
            if(auto* p = static_cast<unsigned char*>(module_->GetAddressOfGlobalVar(i))) *p = 1;
    }
}

// The same teardown as the destructor, without calling shutdown() and without a final collection;
// afterwards scripting_on() is false and call returns at once.
void ktScriptHost::switch_scripting_off()
{
    if(context_)
    {
        context_->Release();
        context_ = nullptr;
    }
    stop_workers();
    shut_down_plugin_engine();
    if(engine_)
    {
        engine_->ShutDownAndRelease();
        engine_ = nullptr;
    }
    // The module went away with the engine, so the field is cleared too.
    module_ = nullptr;
    forget_calls();
}

void ktScriptHost::forget_calls()
{
    call_cache_.clear();
    // Every ring slot is emptied, so no stale pointer can match.
    for(RecentCall& r : recent_calls_) r = RecentCall{};
    recent_next_ = 0;
}

void ktScriptHost::call(const char* declaration)
{
    if(!engine_) return;

    // The lookup is done once per declaration; the logged behaviour of a
    // missing module or function is the same as looking it up every time.
    asIScriptFunction* fn = nullptr;
    // The pointer is compared first and then the text, so a caller's buffer reused for another
    // declaration misses here and falls through to the map.
    for(const RecentCall& r : recent_calls_)
        if(r.pointer == declaration && std::strcmp(r.text->c_str(), declaration) == 0)
        {
            fn = r.function;
            break;
        }
    // A failed lookup has already logged the problem and switched scripting off.
    if(!fn && !(fn = look_up_call(declaration))) return;

    if(!context_ || context_->Prepare(fn) < 0) [[unlikely]]
    {
        kt_log << "Failed to prepare the context.\n";
        switch_scripting_off();
        return;
    }
    execute_with_report(this, context_, false);
}

asIScriptFunction* ktScriptHost::look_up_call(const char* declaration)
{
    // The transparent hash lets the map be searched by string_view without building a std::string.
    auto cached = call_cache_.find(std::string_view(declaration));
    if(cached != call_cache_.end())
    {
        // Only a map hit enters the ring. The first call of a declaration fills the map, the
        // second puts it in the ring, and later calls hit the ring. The ring keeps the eight most
        // recent entries, so a ninth overwrites the oldest slot. The stored key pointer stays
        // valid because map nodes do not move on rehash.
        recent_calls_[recent_next_] = {declaration, &cached->first, cached->second};
        recent_next_ = (recent_next_ + 1) % kRecentCalls;
        return cached->second;
    }
    // On a miss the module is found again by name rather than through module_.
    asIScriptModule* mod = engine_->GetModule(kModuleName, asGM_ONLY_IF_EXISTS);
    if(!mod)
    {
        kt_log << "Module does not exist: " << kModuleName << "\n";
        switch_scripting_off();
        return nullptr;
    }
    asIScriptFunction* fn = mod->GetFunctionByDecl(declaration);
    if(!fn)
    {
        kt_log << "The function '" << declaration << "' was not found.\n";
        switch_scripting_off();
        return nullptr;
    }
    // The declaration's text is copied into the map key, so the caller's buffer need not outlive
    // the call.
    call_cache_.emplace(declaration, fn);
    return fn;
}

void ktScriptHost::error_line(const std::string& line)
{
    // Also into the log file, so the record of a crash names its cause.
    kt_log << line.c_str() << "\n";

    if(!engine_) return;
    asIScriptModule* mod = engine_->GetModule(kModuleName, asGM_ONLY_IF_EXISTS);
    asIScriptFunction* puts = mod ? mod->GetFunctionByDecl("void api_engine_puts(string &in)") : nullptr;
    if(!puts) return;
    // A fresh context is used each time, so this works even while the main context is executing;
    // the run is marked nested.
    asIScriptContext* ctx = engine_->CreateContext();
    if(!ctx) return;
    if(ctx->Prepare(puts) >= 0)
    {
        // The line is copied to a local string that stays alive for the whole run, so the
        // argument's address remains valid while the function executes.
        std::string arg = line;
        ctx->SetArgAddress(0, &arg);
        execute_with_report(this, ctx, true);
    }
    // Released whether or not preparing succeeded.
    ctx->Release();
}
