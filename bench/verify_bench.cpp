// Verifying a replay as the whole process does it: start, level load, the
// demo's recorded route (89.5 s of play) played back headless, exit. Timed as
// the child's CPU time (user and system), so the figure is the work done,
// not the machine's other load; the counter play_per_cpu_second is the
// speed against real time. The floor is the same process with a replay of
// no steps: start, scripts, level load and exit alone.
#include "levels/replay.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kRoutePlaySeconds = 5371.0 / 60.0;

const std::string& scratch()
{
    static const std::string folder = [] {
        char templ[] = "/tmp/mw-verify-bench-XXXXXX";
        const char* made = mkdtemp(templ);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// Runs the game headless on a replay; the child's CPU seconds, or -1.
double verify_cpu_seconds(const std::string& replay)
{
    const std::string level = std::string(MW_SOURCE_ROOT) + "/content/levels2/demo.mwlevel";
    const pid_t pid = fork();
    if(pid == 0)
    {
        setenv("XDG_DATA_HOME", scratch().c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(MW_GAME, MW_GAME, "--headless", "--", "verify", replay.c_str(), level.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if(pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void run(benchmark::State& state, const std::string& replay, double play_seconds)
{
    double total = 0;
    for(auto _ : state)
    {
        const double cpu = verify_cpu_seconds(replay);
        if(cpu < 0)
        {
            state.SkipWithError("the game did not verify the replay");
            return;
        }
        state.SetIterationTime(cpu);
        total += cpu;
    }
    if(total > 0 && play_seconds > 0)
        state.counters["play_per_cpu_second"] = play_seconds * double(state.iterations()) / total;
}

void BM_VerifyReplay(benchmark::State& state)
{
    run(state, std::string(MW_SOURCE_ROOT) + "/tests/e2e/routes/demo_full.mwreplay", kRoutePlaySeconds);
}
BENCHMARK(BM_VerifyReplay)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VerifyEmptyReplay(benchmark::State& state)
{
    const std::string path = scratch() + "/empty.mwreplay";
    ktReplay empty;
    empty.start_recording(1, "demo.mwlevel", 2);
    empty.finish_recording();
    if(!empty.save_to_file(path))
    {
        state.SkipWithError("could not write the empty replay");
        return;
    }
    run(state, path, 0);
}
BENCHMARK(BM_VerifyEmptyReplay)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
