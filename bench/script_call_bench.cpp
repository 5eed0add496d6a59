// What an engine-initiated script call costs each frame: the host's call by
// declaration (lookup cached after the first call) against a bare prepared
// context call of the same function.

#include <benchmark/benchmark.h>

#include "core/paths.h"
#include "script/script_host.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// One host in a scratch folder for the whole program.
struct BenchHost {
    BenchHost()
    {
        char templ[] = "/tmp/mw-bench-XXXXXX";
        root = mkdtemp(templ);
        fs::current_path(root);
        set_user_directory(root + "/user/");
        fs::create_directories("content/scripts");
        fs::create_directories("content_src/scripts/source");
        std::ofstream("content_src/scripts/source/main.cpp")
            << "uint frames = 0;\n"
               "void initialise() {} void main() { frames++; } void draw() {} void shutdown() {}\n"
               "void thread_work(uint i) {}\n";
        host = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host->set_message_callback();
        host->create_main_context();
        host->register_interface();
        host->build();
    }
    ~BenchHost()
    {
        host.reset();
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(root, ec);
    }
    std::string root;
    std::unique_ptr<ktScriptHost> host;
};

BenchHost& bench_host()
{
    static BenchHost h;
    return h;
}

void BM_CallByDeclaration(benchmark::State& state)
{
    ktScriptHost& host = *bench_host().host;
    for(auto _ : state) host.call("void main()");
}
BENCHMARK(BM_CallByDeclaration);

void BM_PreparedContextCall(benchmark::State& state)
{
    ktScriptHost& host = *bench_host().host;
    asIScriptFunction* fn = host.module()->GetFunctionByDecl("void main()");
    asIScriptContext* ctx = host.main_context();
    for(auto _ : state)
    {
        ctx->Prepare(fn);
        ctx->Execute();
    }
}
BENCHMARK(BM_PreparedContextCall);

} // namespace

BENCHMARK_MAIN();
