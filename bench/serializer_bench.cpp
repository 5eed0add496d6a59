// The object serializer on a 100,000-object graph (script objects with
// handles to each other, a string and numbers each): writing, reading back
// and copying in memory, each against a plain memcpy of the written bytes.
// Bytes per second are reported for all of them, so the rows compare
// directly.

#include <benchmark/benchmark.h>

#include "persist/object_serializer.h"
#include "script/script_api.h"

#include <angelscript.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Script source for the "main" module. Its build function returns the root that every benchmark
// below serializes, reads back or forks. Each item links to the next one in a ring through next
// and across the list through link. A walk of the graph therefore reaches most items more than
// once and goes round in cycles.
const char* kModule = R"(
class item : serializable
{
    item@ next;
    item@ link;
    string name;
    int count;
    float weight;
    vec2 at;
}
class graph : serializable { array<item@> items; }

// Every item points at the next and at one a fixed stride back: shared
// references and a long chain, no two objects alike.
graph@ build(int n)
{
    graph g;
    g.items.resize(n);
    for(int i = 0; i < n; ++i)
    {
        item it;
        it.name = "item" + i;
        it.count = i;
        it.weight = i * 0.5;
        it.at = vec2(i, -i);
        @g.items[i] = it;
    }
    for(int i = 0; i < n; ++i)
    {
        @g.items[i].next = g.items[(i + 1) % n];
        @g.items[i].link = g.items[(i * 7919) % n];
    }
    return g;
}
)";

// Prints compiler messages to stderr, so a module that fails to build shows why before the abort
// in the constructor.
void message(const asSMessageInfo* info, void*)
{
    std::fprintf(stderr, "%s (%d): %s\n", info->section, info->row, info->message);
}

// Built once through bench_graph and shared by every benchmark in the program. The engine, module,
// root and reference bytes all come from this constructor and are never rebuilt.
struct BenchGraph {
    static constexpr int kObjects = 100000;

    BenchGraph()
    {
        engine = asCreateScriptEngine();
        engine->SetMessageCallback(asFUNCTION(message), nullptr, asCALL_CDECL);
        // The registrations come before Build because the script names types such as serializable,
        // string, array and vec2 that it does not declare itself.
        register_script_addons(engine, false);
        register_script_interfaces(engine);
        register_value_types(engine);
        module = engine->GetModule("main", asGM_ALWAYS_CREATE);
        module->AddScriptSection("bench", kModule);
        if(module->Build() < 0) std::abort();
        asIScriptContext* ctx = engine->CreateContext();
        ctx->Prepare(module->GetFunctionByDecl("graph@ build(int)"));
        // The graph plus one item per entry: one more than kObjects in all.
        ctx->SetArgDWord(0, kObjects - 2);
        if(ctx->Execute() != asEXECUTION_FINISHED) std::abort();
        // GetReturnObject does not hand a reference to the caller. AddRef keeps the root alive
        // after the context that returned it is released.
        root = static_cast<asIScriptObject*>(ctx->GetReturnObject());
        root->AddRef();
        ctx->Release();
        std::string error;
        // These bytes give the size used in every row's rate and are the input BM_Deserialize
        // reads. A failure here aborts the program rather than leave the rows with no size to
        // compare.
        if(!serialize_object_graph(engine, module, root, bytes, error)) std::abort();
    }

    asIScriptEngine* engine = nullptr;
    asIScriptModule* module = nullptr;
    asIScriptObject* root = nullptr;
    std::vector<uint8_t> bytes;
};

BenchGraph& bench_graph()
{
    static BenchGraph g;
    return g;
}

// out is reused across iterations. The rate counts the size written in setup, not the size of out.
void BM_Serialize(benchmark::State& state)
{
    BenchGraph& g = bench_graph();
    std::vector<uint8_t> out;
    std::string error;
    for(auto _ : state)
    {
        serialize_object_graph(g.engine, g.module, g.root, out, error);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes.size()));
    state.counters["bytes"] = double(g.bytes.size());
}

void BM_Deserialize(benchmark::State& state)
{
    BenchGraph& g = bench_graph();
    std::string error;
    for(auto _ : state)
    {
        asIScriptObject* back = deserialize_object_graph(g.engine, g.module, g.bytes.data(), g.bytes.size(), error);
        // A failed read marks the run with the reader's error text, and the loop carries on.
        if(!back) state.SkipWithError(error.c_str());
        state.PauseTiming();
        // The garbage of a graph full of cycles is the collector's work,
        // not the reader's.
        if(back) back->Release();
        g.engine->GarbageCollect();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes.size()));
}

// Times one write and one read in the same iteration. The rate still counts the reference size
// once, so this row's bytes per second cover both halves.
void BM_SerializeAndReadBack(benchmark::State& state)
{
    BenchGraph& g = bench_graph();
    std::vector<uint8_t> out;
    std::string error;
    for(auto _ : state)
    {
        serialize_object_graph(g.engine, g.module, g.root, out, error);
        asIScriptObject* back = deserialize_object_graph(g.engine, g.module, out.data(), out.size(), error);
        state.PauseTiming();
        if(back) back->Release();
        g.engine->GarbageCollect();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes.size()));
}

// Copies the graph in memory and writes no bytes. The rate uses the serialized size anyway, so
// this row lines up with the others.
void BM_Fork(benchmark::State& state)
{
    BenchGraph& g = bench_graph();
    std::string error;
    for(auto _ : state)
    {
        asIScriptObject* copy = fork_object_graph(g.engine, g.root, error);
        state.PauseTiming();
        if(copy) copy->Release();
        g.engine->GarbageCollect();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes.size()));
}

// The floor for the other rows: a memcpy of the serialized bytes. ClobberMemory stops the compiler
// from treating the copy as dead.
void BM_MemcpyOfTheBytes(benchmark::State& state)
{
    BenchGraph& g = bench_graph();
    std::vector<uint8_t> copy(g.bytes.size());
    for(auto _ : state)
    {
        std::memcpy(copy.data(), g.bytes.data(), g.bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g.bytes.size()));
}

} // namespace

// The memcpy row is reported in microseconds, while the graph rows use milliseconds.
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deserialize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeAndReadBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyOfTheBytes)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
