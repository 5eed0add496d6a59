// Loopback TCP throughput: a script pumping bytes through a kt_socket pair
// against a plain C++ loop over non-blocking sockets with the same pattern
// (64 KiB writes, reads of at most 2048 bytes), and with 64 KiB reads.

#include <benchmark/benchmark.h>

#include "script/script_api.h"

#include <angelscript.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes moved per timed iteration by both throughput benchmarks: 4 << 20, that is 4 MiB.
constexpr unsigned kBytesPerRound = 4u << 20;

// In setup, the listener binds port 0 so the system picks a free port. The client connects to that
// port and accept is polled up to 100000 times. pump writes 64 KiB chunks, cutting the last one to
// the remainder, and adds whatever the server reads until total bytes have arrived. chunk is
// resized once in setup and reused by every pump.
const char* kPumpScript = R"(
    kt_socket@ listener;
    kt_socket@ client;
    kt_socket@ server;
    string chunk;

    bool setup()
    {
        @listener = kt_socket(false);
        if(!listener.bind('127.0.0.1', 0) || !listener.listen()) return false;
        @client = kt_socket(false);
        if(!client.connect('127.0.0.1', listener.local_port())) return false;
        for(int i = 0; i < 100000 && server is null; i++) @server = listener.accept();
        for(int i = 0; i < 100000 && client.state() == 2; i++) {}
        chunk.resize(65536);
        return server !is null && client.state() == 3;
    }

    uint pump(uint total)
    {
        uint sent = 0;
        uint got = 0;
        while(got < total)
        {
            if(sent < total) sent += client.write(total - sent >= chunk.length() ? chunk : chunk.substr(0, total - sent));
            got += server.read().length();
        }
        return got;
    }
)";

// Prints compiler messages with row and column, so a script that fails to build shows why.
void message_callback(const asSMessageInfo* msg, void*)
{
    std::fprintf(stderr, "%s (%d, %d): %s\n", msg->section, msg->row, msg->col, msg->message);
}

// Engine, script build and the loopback setup all run before the timed loop. Each iteration is a
// single pump call for one round, and its returned count goes through DoNotOptimize.
void BM_ScriptSocketThroughput(benchmark::State& state)
{
    asIScriptEngine* engine = asCreateScriptEngine();
    engine->SetMessageCallback(asFUNCTION(message_callback), nullptr, asCALL_CDECL);
    register_script_addons(engine, false);
    register_socket_api(engine);
    asIScriptModule* module = engine->GetModule("bench", asGM_ALWAYS_CREATE);
    module->AddScriptSection("bench", kPumpScript);
    if(module->Build() < 0)
    {
        state.SkipWithError("script does not build");
        engine->ShutDownAndRelease();
        return;
    }
    asIScriptContext* ctx = engine->CreateContext();
    ctx->Prepare(module->GetFunctionByDecl("bool setup()"));
    // GetReturnByte reads setup's bool result. If setup fails, the run is skipped, but the context
    // and engine are still released below.
    if(ctx->Execute() != asEXECUTION_FINISHED || !ctx->GetReturnByte())
    {
        state.SkipWithError("no loopback pair");
    }
    else
    {
        asIScriptFunction* pump = module->GetFunctionByDecl("uint pump(uint)");
        for(auto _ : state)
        {
            ctx->Prepare(pump);
            ctx->SetArgDWord(0, kBytesPerRound);
            ctx->Execute();
            benchmark::DoNotOptimize(ctx->GetReturnDWord());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * kBytesPerRound);
    }
    ctx->Release();
    engine->ShutDownAndRelease();
}
BENCHMARK(BM_ScriptSocketThroughput)->Unit(benchmark::kMillisecond);

// A connected non-blocking loopback pair.
bool plain_pair(int& client, int& server)
{
    // Binding to port 0 lets the system choose a port. getsockname then reads the chosen port back
    // into address, so connect reaches this listener.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
       getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    client = socket(AF_INET, SOCK_STREAM, 0);
    // The sockets are still blocking at this point, so connect and accept each return only once
    // the connection exists.
    if(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    server = accept(listener, nullptr, nullptr);
    // Only the connected pair is needed after this, so the listener is closed as soon as accept
    // returns.
    close(listener);
    // The ends become non-blocking only after the pair is connected. In the loop, a full send
    // buffer or an empty receive buffer then returns -1 instead of stalling the single thread.
    fcntl(client, F_SETFL, O_NONBLOCK);
    fcntl(server, F_SETFL, O_NONBLOCK);
    return server >= 0;
}

void BM_PlainSocketThroughput(benchmark::State& state)
{
    // The benchmark argument sets the read buffer size: 2048 for the script's pattern, 65536 for
    // large reads.
    const size_t read_size = size_t(state.range(0));
    int client = -1, server = -1;
    if(!plain_pair(client, server))
    {
        state.SkipWithError("no loopback pair");
        return;
    }
    const std::vector<char> chunk(65536);
    std::vector<char> buffer(read_size);
    for(auto _ : state)
    {
        size_t sent = 0, got = 0;
        // Sends and receives alternate in one thread. A send is tried only while bytes remain, and
        // non-positive returns from either call are ignored. The loop therefore spins until the
        // reader has the whole round.
        while(got < kBytesPerRound)
        {
            if(sent < kBytesPerRound)
            {
                const ssize_t n =
                    send(client, chunk.data(), std::min(chunk.size(), kBytesPerRound - sent), MSG_NOSIGNAL);
                if(n > 0) sent += size_t(n);
            }
            const ssize_t n = recv(server, buffer.data(), buffer.size(), 0);
            if(n > 0) got += size_t(n);
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytesPerRound);
    close(client);
    close(server);
}
BENCHMARK(BM_PlainSocketThroughput)->Arg(2048)->Arg(65536)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
