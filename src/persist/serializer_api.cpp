// Script bindings of the object serializer: serialize_object,
// deserialize_object and fork_object.

#include "core/log.h"
#include "persist/object_serializer.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/script_host.h"

#include <memory>
#include <mutex>
#include <string>

namespace {

// The engine of the script context running now comes first, so a call uses its own caller's
// engine. Without an active context it falls back to the host's engine, or null when there is no
// host.
asIScriptEngine* calling_engine()
{
    if(asIScriptContext* ctx = asGetActiveContext()) return ctx->GetEngine();
    return kt_script_host ? kt_script_host->engine() : nullptr;
}

// Script types are looked up in module "main", or in the caller's module
// when there is no such module (tools and tests).
asIScriptModule* calling_module(asIScriptEngine* engine)
{
    if(!engine) return nullptr;
    if(asIScriptModule* m = engine->GetModule(kModuleName, asGM_ONLY_IF_EXISTS)) return m;
    if(asIScriptContext* ctx = asGetActiveContext())
        if(asIScriptFunction* f = ctx->GetFunction(0)) return f->GetModule();
    return nullptr;
}

// The host's tables are shared with the workers.
std::unique_lock<std::recursive_mutex> host_lock()
{
    // Without a host the returned lock owns no mutex, and the calls below run unlocked. The mutex
    // is recursive, so a thread already holding it can take it again.
    if(kt_script_host) return std::unique_lock<std::recursive_mutex>(kt_script_host->host_mutex);
    return {};
}

// An empty string stands for both a null root and a failed write. The reason goes to the log, not
// to the script.
std::string serialize_object(asIScriptObject* root)
{
    if(!root) return std::string();
    auto lock = host_lock();
    asIScriptEngine* engine = calling_engine();
    std::vector<uint8_t> bytes;
    std::string error;
    if(!serialize_object_graph(engine, calling_module(engine), root, bytes, error))
    {
        kt_log << "serialize_object: " << error << "\n";
        return std::string();
    }
    // The bytes are copied unchanged into a std::string, which may hold zero bytes, so the script
    // string carries the binary graph as it is.
    return std::string(bytes.begin(), bytes.end());
}

asIScriptObject* deserialize_object(const std::string& bytes)
{
    // The lock is taken before the engine and module are resolved, so the host's tables stay
    // stable for the whole read. On any fault the result is null and the reason is logged.
    auto lock = host_lock();
    asIScriptEngine* engine = calling_engine();
    std::string error;
    asIScriptObject* root = deserialize_object_graph(
        engine, calling_module(engine), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
    if(!root) kt_log << "deserialize_object: " << error << "\n";
    return root;
}

asIScriptObject* fork_object(asIScriptObject* root)
{
    if(!root) return nullptr;
    auto lock = host_lock();
    std::string error;
    // Unlike the other two calls, this takes the engine from the root itself, so the copy is made
    // in the same engine as its source. The module is not needed here.
    asIScriptObject* copy = fork_object_graph(root->GetEngine(), root, error);
    if(!copy) kt_log << "fork_object: " << error << "\n";
    return copy;
}

} // namespace

void register_serializer_api(asIScriptEngine* engine)
{
    register_global(engine, "serializable@ fork_object(serializable@+)", asFUNCTION(fork_object));
    register_global(engine, "string serialize_object(serializable@+)", asFUNCTION(serialize_object));
    register_global(engine, "serializable@ deserialize_object(const string& in)", asFUNCTION(deserialize_object));
}
