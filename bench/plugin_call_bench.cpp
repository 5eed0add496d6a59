// A call from module "main" into plug-in code through a linked function
// (invoke_method_i2) against a direct call of the same function in "main".
// Both run 1,000 calls from a script loop; the time is per call.

#include <benchmark/benchmark.h>

#include "core/paths.h"
#include "script/plugin_engine.h"
#include "script/script_host.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// SetItemsProcessed multiplies by this, so the reported rate is per call, not per script run.
constexpr int kCalls = 1000;

// Builds a temporary tree holding a plug-in script and a main script, builds the host, and runs
// the main script's load() once.
struct BenchHost {
    BenchHost()
    {
        char templ[] = "/tmp/mw-bench-XXXXXX";
        root = mkdtemp(templ);
        // All relative paths below, and the host's file lookups, resolve inside the temporary
        // root.
        fs::current_path(root);
        set_user_directory(root + "/user/");
        fs::create_directories("content/scripts");
        fs::create_directories("content_src/scripts/source");
        fs::create_directories("user/user/script_src");
        // load() in the main script loads this adder class through api.load_script and takes its
        // add method as the linked function.
        std::ofstream("user/user/script_src/add.as") << "class adder { int add(int a, int b) { return a + b; } }\n";
        // remote_loop and direct_loop both add (i, 1) n times, so they return equal sums; only the
        // call path differs.
        std::ofstream("content_src/scripts/source/main.cpp")
            << "void initialise() {} void main() {} void draw() {} void shutdown() {}\n"
               "void thread_work(uint i) {}\n"
               "class owner : linked_script_object {}\n"
               "owner the_owner; kt_script_api@ api; kt_remote_script_object@ o; kt_linked_function@ f;\n"
               "bool load() { @api = kt_script_api(the_owner); if(!api.load_script(\"add.as\", true)) return false;\n"
               "  kt_remote_script_type@ t = api.find_remote_type(\"adder\"); @o = t.instantiate();\n"
               "  @f = t.find_method(\"add\"); return true; }\n"
               "int add(int a, int b) { return a + b; }\n"
               "int remote_loop(int n) { int s = 0; for(int i = 0; i < n; ++i) s += o.invoke_method_i2(f, i, 1); "
               "return s; }\n"
               "int direct_loop(int n) { int s = 0; for(int i = 0; i < n; ++i) s += add(i, 1); return s; }\n";
        // The host is set up step by step in this order, with build() last, compiling the main
        // script.
        host = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host->set_message_callback();
        host->create_main_context();
        host->register_interface();
        host->build();
        ctx = host->engine()->CreateContext();
        ctx->Prepare(host->module()->GetFunctionByDecl("bool load()"));
        ctx->Execute();
        // load() returns a bool, read here as a byte; a false result makes every benchmark skip.
        loaded = ctx->GetReturnByte() != 0;
    }
    // The context is released before the host that created it, and the process leaves the root
    // before the root is removed.
    ~BenchHost()
    {
        ctx->Release();
        host.reset();
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(root, ec);
    }
    std::string root;
    std::unique_ptr<ktScriptHost> host;
    asIScriptContext* ctx = nullptr;
    bool loaded = false;
};

BenchHost& bench_host()
{
    static BenchHost h;
    return h;
}

void run_loop(benchmark::State& state, const char* decl)
{
    BenchHost& h = bench_host();
    if(!h.loaded)
    {
        state.SkipWithError("plug-in did not load");
        return;
    }
    asIScriptFunction* fn = h.host->module()->GetFunctionByDecl(decl);
    for(auto _ : state)
    {
        // The single context is prepared again each iteration, because Execute completes the
        // previous call; argument 0 is n.
        h.ctx->Prepare(fn);
        h.ctx->SetArgDWord(0, kCalls);
        h.ctx->Execute();
        benchmark::DoNotOptimize(h.ctx->GetReturnDWord());
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_LinkedFunctionCall(benchmark::State& state) { run_loop(state, "int remote_loop(int)"); }
void BM_DirectScriptCall(benchmark::State& state) { run_loop(state, "int direct_loop(int)"); }

} // namespace

BENCHMARK(BM_DirectScriptCall);
BENCHMARK(BM_LinkedFunctionCall);
BENCHMARK_MAIN();
