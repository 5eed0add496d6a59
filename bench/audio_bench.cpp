// Audio costs, on a loopback device (nothing reaches a sound card):
//
// BM_MixSounds/256      the per-frame fake-stereo mix of 256 sounds that
//                       hold device sources (the pools let 64 play at once;
//                       the mix does the same work whether they play or not)
// BM_UpdateSoundsFullPool  a scene's whole update_sounds with the pool full:
//                       64 playing sounds and 16 playing streams
// BM_StreamFill         what the streaming thread does for one buffer of one
//                       stream (decode 24576 bytes, upload); the counter
//                       "realtime_share" is the CPU time over the 0.139 s of
//                       sound the buffer holds: one stream's share of a core
//                       (printed like a time: "935us" is 0.000935, 0.09 %)
// BM_StreamingThread/16 the streaming thread's own CPU time while 16 looping
//                       streams play (one iteration: one second of sound,
//                       rendered as fast as the thread keeps up); the
//                       counter "cpu_share_per_stream" is its CPU seconds per
//                       second of sound per stream
// BM_DecodeWhole        decoding a whole Ogg file as load_sound does, and
// BM_Oggdec             oggdec on the same file, for comparison (process
//                       start included; skipped without oggdec)

#include <benchmark/benchmark.h>

#include "audio/audio_scene.h"
#include "audio/audio_source.h"
#include "audio/audio_stream.h"
#include "audio/audio_system.h"
#include "audio/sound_decode.h"
#include "audio/sound_encode.h"
#include "core/immutable_ref_buffer.h"

#include <AL/al.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

ktPcm music_pcm(double seconds)
{
    const size_t frames = size_t(seconds * 44100);
    ktPcm pcm;
    pcm.sample_rate = 44100;
    pcm.channels = 2;
    pcm.samples.resize(frames * 2);
    for(size_t i = 0; i < frames; ++i)
    {
        const double t = double(i) / 44100;
        const double note = 220.0 * std::pow(2.0, double(int(t * 4) % 12) / 12.0);
        pcm.samples[2 * i] = int16_t(9000 * std::sin(2 * M_PI * note * t) + 2000 * std::sin(2 * M_PI * 3 * note * t));
        pcm.samples[2 * i + 1] = int16_t(9000 * std::sin(2 * M_PI * note * 1.5 * t));
    }
    return pcm;
}

const std::string& music_ogg()
{
    static const std::string ogg = encode_ogg(music_pcm(20.0), 0.3f);
    return ogg;
}

ktAudioSystem& loopback()
{
    static ktAudioSystem* audio = [] {
        auto* a = new ktAudioSystem();
        a->start_loopback(44100);
        const ktPcm flat = music_pcm(1.0);
        a->store_sound("tone", &flat);
        a->load_script_stream(music_ogg(), "music", 0);
        return a;
    }();
    return *audio;
}

void BM_MixSounds(benchmark::State& state)
{
    ktAudioSystem& audio = loopback();
    const int count = int(state.range(0));
    // 64 pairs of sources (the whole pool); four sounds share each pair,
    // which gives the device the same work per mix as a pair each.
    std::vector<std::unique_ptr<ktAudioSource>> holders;
    while(audio.free_sound_source_count() >= 2)
    {
        holders.push_back(std::make_unique<ktAudioSource>(&audio));
        audio.take_sound_sources(*holders.back());
    }
    std::vector<std::unique_ptr<ktAudioSource>> sounds;
    for(int i = 0; i < count; ++i)
    {
        auto s = std::make_unique<ktAudioSource>(&audio);
        const ktAudioSource& pair = *holders[size_t(i) % holders.size()];
        s->left_source = pair.left_source;
        s->right_source = pair.right_source;
        s->has_sources = true;
        s->x = float(i * 37 % 2000) - 1000;
        s->y = float(i * 53 % 1000) - 500;
        sounds.push_back(std::move(s));
    }
    float lx = 0;
    for(auto _ : state)
    {
        for(auto& s : sounds) s->mix(1.0f, lx, 0.0f, -20.0f);
        lx += 1.0f;
    }
    for(auto& s : sounds) s->has_sources = false;
    for(auto& h : holders) h->stop();
    state.counters["sounds"] = double(count);
}
BENCHMARK(BM_MixSounds)->Arg(64)->Arg(256);

void BM_UpdateSoundsFullPool(benchmark::State& state)
{
    ktAudioSystem& audio = loopback();
    auto* scene = new ktAudioScene(&audio);
    for(int i = 0; i < 64; ++i)
        if(ktAudioSource* s = scene->play_sound("tone", float(i * 30 - 900), 0, true, 1.0f, true)) s->release();
    for(int i = 0; i < 16; ++i)
        if(ktAudioSource* s = scene->play_script_stream("music", 1, 0, 0, true, 1.0f)) s->release();
    std::vector<float> out(2 * 735);
    float lx = 0;
    for(auto _ : state)
    {
        scene->update_sounds(1, 1, 1, vec3{lx, 0, -20}, vec3{0, 0, 0});
        state.PauseTiming();
        audio.render(out.data(), 735); // one 60 Hz frame of sound
        lx += 1;
        state.ResumeTiming();
    }
    state.counters["sounds"] = double(scene->sounds().size());
    scene->release();
}
BENCHMARK(BM_UpdateSoundsFullPool);

void BM_StreamFill(benchmark::State& state)
{
    ktAudioSystem& audio = loopback();
    const std::string& ogg = music_ogg();
    ktOggMemory memory{reinterpret_cast<const uint8_t*>(ogg.data()), uint32_t(ogg.size()), 0};
    OggVorbis_File decoder;
    if(open_ogg_memory(&decoder, &memory) != 0)
    {
        state.SkipWithError("cannot open the Ogg data");
        return;
    }
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    std::vector<char> pcm(ktAudioSystem::kDecodeBufferSize);
    for(auto _ : state)
    {
        uint32_t filled = 0;
        while(filled < pcm.size())
        {
            int section = 0;
            const long n = ov_read(&decoder, pcm.data() + filled, int(pcm.size() - filled), 0, 2, 1, &section);
            if(n > 0)
                filled += uint32_t(n);
            else
                ov_pcm_seek(&decoder, 0); // loop, as a looping stream does
        }
        alBufferData(buffer, AL_FORMAT_STEREO16, pcm.data(), ALsizei(filled), 44100);
    }
    alDeleteBuffers(1, &buffer);
    ov_clear(&decoder);
    (void)audio;
    const double sound_seconds = double(ktAudioSystem::kDecodeBufferSize) / 4.0 / 44100.0;
    state.counters["realtime_share"] = benchmark::Counter(double(state.iterations()) * sound_seconds,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(state.iterations()) * ktAudioSystem::kDecodeBufferSize);
}
BENCHMARK(BM_StreamFill);

void BM_StreamingThread(benchmark::State& state)
{
    ktAudioSystem& audio = loopback();
    const int streams = int(state.range(0));
    auto* scene = new ktAudioScene(&audio);
    for(int i = 0; i < streams; ++i)
        if(ktAudioSource* s = scene->play_script_stream("music", 1, 0, 0, true, 1.0f)) s->release();
    auto settle = [&audio] {
        while(!audio.stream_thread()->idle()) std::this_thread::yield();
    };
    settle();
    std::vector<float> out(2 * 735);
    const double cpu_before = audio.stream_thread()->cpu_seconds();
    for(auto _ : state)
        for(int frame = 0; frame < 60; ++frame) // one second in 60 Hz frames
        {
            audio.render(out.data(), 735);
            scene->update_sounds(1, 1, 1, vec3{0, 0, 0}, vec3{0, 0, 0});
            settle();
        }
    const double cpu = audio.stream_thread()->cpu_seconds() - cpu_before;
    state.counters["cpu_share_per_stream"] = cpu / (double(state.iterations()) * double(streams));
    state.counters["streams"] = double(scene->sounds().size());
    scene->release();
}
BENCHMARK(BM_StreamingThread)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_DecodeWhole(benchmark::State& state)
{
    const std::string& ogg = music_ogg();
    size_t bytes = 0;
    for(auto _ : state)
    {
        ktPcm pcm;
        decode_ogg(reinterpret_cast<const uint8_t*>(ogg.data()), ogg.size(), pcm);
        bytes = pcm.samples.size() * 2;
        benchmark::DoNotOptimize(pcm.samples.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_DecodeWhole)->Unit(benchmark::kMillisecond);

void BM_Oggdec(benchmark::State& state)
{
    if(std::system("command -v oggdec > /dev/null 2>&1") != 0)
    {
        state.SkipWithError("oggdec is not installed (Debian package vorbis-tools)");
        return;
    }
    const std::string path = "/tmp/mw_audio_bench_" + std::to_string(::getpid()) + ".ogg";
    std::ofstream(path, std::ios::binary) << music_ogg();
    const std::string command = "oggdec -Q -o /dev/null '" + path + "'";
    for(auto _ : state)
        if(std::system(command.c_str()) != 0) state.SkipWithError("oggdec failed");
    std::remove(path.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(20.0 * 44100) * 4);
}
BENCHMARK(BM_Oggdec)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
