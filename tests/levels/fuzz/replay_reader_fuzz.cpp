// libFuzzer target for the replay reader: tools/run-replay-fuzz.sh builds it
// with clang (-fsanitize=fuzzer,address,undefined) from the replay sources
// and runs it for a bounded time on seeds written from generated replays.
//
// Built with MW_REPLAY_FUZZ_SEEDS instead, it is a small program that writes
// those seeds into the folder given as its argument.

#include "levels/replay.h"
#include "levels/replay_file.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// A recording of `steps` steps: players, format, a few tracks.
std::vector<uint8_t> sample_replay(uint32_t players, int32_t format, uint32_t steps, bool outer)
{
    ktReplay r;
    r.start_recording(players, "sample_level", format);
    for(uint32_t p = 0; p < players; ++p) r.set_character(p, p + 1);
    const uint32_t a = r.get_uid(100), b = r.get_uid(7);
    for(uint32_t i = 0; i < steps; ++i)
    {
        for(uint32_t p = 0; p < players; ++p)
        {
            replay_state s{};
            s.x_intent = int32_t((i / 30 + p) % 3) - 1;
            s.jump_intent = (i / 7) % 2;
            s.light_intent = int32_t(i % 5);
            s.mouse_x = int32_t(i * 13) - 400;
            s.mouse_state = int32_t(i / 50);
            r.set_state(p, s);
        }
        r.add_frame(a, {0, int32_t(i), 5, 1, 0, 0});
        r.add_frame(b, {0, 3, -int32_t(i / 16), 0, -1, 0});
        r.next_frame();
    }
    r.finish_recording();
    std::vector<uint8_t> bytes = outer ? replay_outer_header("seed_user") : std::vector<uint8_t>{};
    const std::vector<uint8_t> inner = r.bytes();
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    return bytes;
}

} // namespace

#ifdef MW_REPLAY_FUZZ_SEEDS
int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const struct {
        uint32_t players;
        int32_t format;
        uint32_t steps;
        bool outer;
    } seeds[] = {{1, 0, 40, true}, {1, 1, 300, true}, {2, 2, 120, true}, {3, 2, 20, false}, {1, 2, 600, true}};
    int n = 0;
    for(const auto& s : seeds)
    {
        const std::vector<uint8_t> bytes = sample_replay(s.players, s.format, s.steps, s.outer);
        const std::string path = std::string(argv[1]) + "/seed_replay_" + std::to_string(n++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for(const bool outer : {true, false})
    {
        ktReplayData d;
        const bool ok = read_replay_bytes(data, size, outer, d).ok();
        validate_replay_bytes(data, size, outer);
        if(ok)
        {
            // What was read writes out again and reads back the same way.
            const std::vector<uint8_t> again = write_replay_bytes(d);
            ktReplayData d2;
            if(!again.empty() && !read_replay_bytes(again.data(), again.size(), false, d2).ok()) __builtin_trap();
        }
    }
    ktReplay r;
    if(r.load(data, size))
    {
        r.start_playback();
        const uint32_t steps = std::min<uint32_t>(r.recorded_frames(), 4096) + 2;
        for(uint32_t i = 0; i < steps; ++i)
        {
            for(uint32_t p = 0; p < r.num_players() && p < 8; ++p) (void)r.get_state(p);
            for(uint32_t t = 0; t < r.track_count() && t < 8; ++t) (void)r.get_frame(t);
            r.next_frame();
        }
    }
    return 0;
}
#endif
