// The cost of one replay step while recording (four players, all eleven
// channels, two entity tracks) against holding still and changing input
// every step, and of a playback step. A frame at 60 Hz has 16.7 ms: a step
// must be negligible next to it.

#include <benchmark/benchmark.h>

#include "levels/replay.h"

#include <cstdint>

namespace {

constexpr uint32_t kPlayers = 4;
// Steps per recording before it starts again, so the streams stay the
// size of a long run (about 28 minutes at 60 Hz).
constexpr uint32_t kStepsPerRun = 100000;

replay_state input_at(uint32_t step, uint32_t player, bool changing)
{
    replay_state s{};
    const uint32_t k = changing ? step : step / 40;
    s.x_intent = int32_t((k + player) % 3) - 1;
    s.jump_intent = int32_t(k % 2);
    s.light_intent = int32_t(k % 5);
    s.mouse_x = int32_t(k * 7 % 1000);
    s.mouse_y = int32_t(k * 3 % 600);
    s.mouse_state = int32_t(k % 3);
    return s;
}

void BM_RecordStep(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    ktReplay r;
    uint32_t step = 0;
    uint32_t tracks[2] = {};
    for(auto _ : state)
    {
        if(step % kStepsPerRun == 0)
        {
            r.start_recording(kPlayers, "bench", 2);
            tracks[0] = r.get_uid(100);
            tracks[1] = r.get_uid(200);
        }
        for(uint32_t p = 0; p < kPlayers; ++p) r.set_state(p, input_at(step, p, changing));
        r.add_frame(tracks[0], {0, int32_t(step), 0, 3, 0, 0});
        r.add_frame(tracks[1], {0, 5, int32_t(step / 100), 0, 0, 0});
        r.next_frame();
        ++step;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RecordStep)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

void BM_PlaybackStep(benchmark::State& state)
{
    ktReplay r;
    r.start_recording(kPlayers, "bench", 2);
    for(uint32_t step = 0; step < kStepsPerRun; ++step)
    {
        for(uint32_t p = 0; p < kPlayers; ++p) r.set_state(p, input_at(step, p, true));
        r.next_frame();
    }
    r.finish_recording();
    uint32_t step = 0;
    for(auto _ : state)
    {
        if(step++ % kStepsPerRun == 0) r.start_playback();
        r.next_frame();
        benchmark::DoNotOptimize(r.get_state(0));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PlaybackStep)->Unit(benchmark::kNanosecond);

void BM_ReplayBytes(benchmark::State& state)
{
    ktReplay r;
    r.start_recording(kPlayers, "bench", 2);
    for(uint32_t step = 0; step < 36000; ++step) // ten minutes
    {
        for(uint32_t p = 0; p < kPlayers; ++p) r.set_state(p, input_at(step, p, false));
        r.next_frame();
    }
    r.finish_recording();
    size_t size = 0;
    for(auto _ : state)
    {
        const std::vector<uint8_t> bytes = r.bytes();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["replay_KiB"] = double(size) / 1024.0;
}
BENCHMARK(BM_ReplayBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
