// CPU cost of a frame of 60,000 sprite-sized quads spread over 3 render
// scenes of 20 layers: queuing them (transform, cull, store) and building the
// frame (collection in depth order, batch cuts, vertex staging into the
// stream buffers). Beside it, the memory-bound floor: memcpy of the same
// vertex bytes.

#include <benchmark/benchmark.h>

#include "render/batch_builder.h"
#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render/screen_size.h"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kQuads = 60000;
constexpr int kScenes = 3;
constexpr int kLayers = 20;
constexpr int kSubLayers = 5;
// Vertex bytes of a frame: every quad and the final copy, 4 vertices of 48 bytes.
constexpr size_t kFrameBytes = size_t(kQuads + 1) * 4 * 48;

// Stands in for the GPU stream buffers: blocks are written in place as into
// the renderer's mapped buffers, or copied there (`copying`) as a sink
// without mapping does.
class HostStreams : public ktVertexSink {
public:
    explicit HostStreams(bool copying = false) : copying_(copying)
    {
        for(auto& s : streams_) s = std::make_unique<float[]>(size_t(kVertexCapacity) * 4);
    }
    bool open_block(uint32_t block, float* out[3]) override
    {
        if(copying_) return false;
        const size_t at = size_t(block) * kStagingVertices * 4;
        for(int i = 0; i < 3; ++i) out[i] = streams_[i].get() + at;
        return true;
    }
    void write_block(uint32_t block, uint32_t count, const float* p, const float* u, const float* c) override
    {
        const size_t at = size_t(block) * kStagingVertices * 4;
        std::memcpy(streams_[0].get() + at, p, size_t(count) * 16);
        std::memcpy(streams_[1].get() + at, u, size_t(count) * 16);
        std::memcpy(streams_[2].get() + at, c, size_t(count) * 16);
    }
    const float* data() const { return streams_[0].get(); }

private:
    bool copying_;
    std::unique_ptr<float[]> streams_[3];
};

struct Sprite {
    uint32_t scene, layer, sub_layer;
    ktQuad quad;
};

// Sprite-sized quads (48 x 48 world units) on screen, one texture per layer
// as tiles and props would use; the queue order mixes scenes and layers.
std::vector<Sprite> make_sprites()
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(-620.0f, 620.0f), y(-340.0f, 340.0f);
    std::vector<Sprite> sprites;
    sprites.reserve(kQuads);
    for(int i = 0; i < kQuads; ++i)
    {
        Sprite s;
        s.scene = uint32_t(i % kScenes);
        s.layer = uint32_t((i / kScenes) % kLayers);
        s.sub_layer = uint32_t((i / (kScenes * kLayers)) % kSubLayers);
        s.quad = make_rotated_quad(x(rng), y(rng), 48.0f, 48.0f, 0.0f);
        for(int k = 0; k < 4; ++k) s.quad.uv[k] = {s.quad.uv[k].x * 48.0f, s.quad.uv[k].y * 48.0f, 0.0f, 0.0f};
        s.quad.key = make_state_key(uint16_t(4 + s.layer % 4), kCodeMain, 0, 0);
        sprites.push_back(s);
    }
    return sprites;
}

struct Setup {
    Setup()
    {
        set_window_size(kt_screen, 1280, 720);
        for(auto& s : scenes)
        {
            s = std::make_unique<ktRenderScene>(kLayers, kSubLayers);
            frame.add_scene(s.get());
        }
        sprites = make_sprites();
    }
    ktRenderFrame frame;
    std::unique_ptr<ktRenderScene> scenes[kScenes];
    std::vector<Sprite> sprites;
    HostStreams streams;
    HostStreams copying_streams{true};
};

Setup& setup()
{
    static Setup s;
    return s;
}

enum class Queue {
    whole,
    open
};

// One frame: queue every sprite (whole, or through the form that hands the
// stored quad back), collect, add the final copy and build into `sink`.
void queue_and_build(Setup& s, Queue form, HostStreams& sink)
{
    s.frame.clear_draw_list();
    for(const Sprite& sp : s.sprites)
    {
        if(form == Queue::whole)
            s.scenes[sp.scene]->queue_quad(sp.layer, sp.sub_layer, sp.quad);
        else
            s.scenes[sp.scene]->queue(sp.layer, sp.sub_layer, sp.quad);
    }
    s.frame.collect_scenes();
    s.frame.append_final_copy(3, kt_screen);
    s.frame.build_batches(sink);
}

void BM_QueueAndBuildFrame(benchmark::State& state)
{
    Setup& s = setup();
    uint32_t batches = 0;
    for(auto _ : state)
    {
        queue_and_build(s, Queue::whole, s.streams);
        batches = s.frame.builder().batch_count();
        if(s.frame.builder().quad_count() != kQuads + 1) state.SkipWithError("quads were dropped");
        s.frame.release_quads();
        benchmark::DoNotOptimize(s.streams.data());
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
    state.counters["batches"] = batches;
}
BENCHMARK(BM_QueueAndBuildFrame)->Unit(benchmark::kMillisecond);

// The same into a sink that cannot be written in place: staged blocks are
// copied into it.
void BM_QueueAndBuildFrameCopied(benchmark::State& state)
{
    Setup& s = setup();
    for(auto _ : state)
    {
        queue_and_build(s, Queue::whole, s.copying_streams);
        s.frame.release_quads();
        benchmark::DoNotOptimize(s.copying_streams.data());
    }
}
BENCHMARK(BM_QueueAndBuildFrameCopied)->Unit(benchmark::kMillisecond);

// The same through the queue form that hands the stored quad back for the
// caller to finish (it is kept whole until the cell's next quad).
void BM_QueueOpenAndBuildFrame(benchmark::State& state)
{
    Setup& s = setup();
    for(auto _ : state)
    {
        queue_and_build(s, Queue::open, s.streams);
        s.frame.release_quads();
        benchmark::DoNotOptimize(s.streams.data());
    }
}
BENCHMARK(BM_QueueOpenAndBuildFrame)->Unit(benchmark::kMillisecond);

// The build alone, for a frame already queued (queuing once per iteration
// is then left out of the timing).
void BM_BuildFrameOnly(benchmark::State& state)
{
    Setup& s = setup();
    for(auto _ : state)
    {
        state.PauseTiming();
        s.frame.clear_draw_list();
        for(const Sprite& sp : s.sprites) s.scenes[sp.scene]->queue_quad(sp.layer, sp.sub_layer, sp.quad);
        state.ResumeTiming();
        s.frame.collect_scenes();
        s.frame.append_final_copy(3, kt_screen);
        s.frame.build_batches(s.streams);
        state.PauseTiming();
        s.frame.release_quads();
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.streams.data());
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_BuildFrameOnly)->Unit(benchmark::kMillisecond);

// The floor: copying the frame's vertex bytes once.
void BM_MemcpyVertexBytes(benchmark::State& state)
{
    std::vector<char> from(kFrameBytes, 1), to(kFrameBytes);
    for(auto _ : state)
    {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_MemcpyVertexBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
