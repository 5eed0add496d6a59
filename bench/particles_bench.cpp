// CPU cost of one game update and one draw of 20,000 live particles (the
// engine's update, then queuing every particle into a render scene), beside
// the floor a plain loop sets: integrate 20,000 positions and queue 20,000
// quads. BM_ParticlesVersusPlainLoop reports the ratio of the two (target
// at most 3). One step of the scene's default wind grid is timed as well.

#include <benchmark/benchmark.h>

#include "fx/fluid.h"
#include "fx/particle_engine.h"
#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render/screen_size.h"

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

// Also sets the emitter's burst density, the count checked before timing and the items reported
// per iteration.
constexpr uint32_t kParticles = 20000;
constexpr float kStep = 1.0f; // the game's time per update

// Only a position and a velocity: the floor loop's whole state.
struct PlainParticle {
    float x, y, vx, vy;
};

struct Setup {
    // The fixed seed 14 makes the plain particles and the fluid impulses the same on every run.
    Setup() : frame(), scene(new ktRenderScene(21, 20)), fluid(new ktFluid(48, 32, false))
    {
        set_window_size(kt_screen, 1280, 720);
        frame.add_scene(scene);
        engine = make_engine(nullptr);
        // Built like engine but reading the fluid, so the two particle benchmarks differ only by
        // the wind grid.
        windy = make_engine(fluid);
        std::mt19937 rng(14);
        std::uniform_real_distribution<float> x(-600.0f, 600.0f), y(-340.0f, 340.0f), v(-2.0f, 2.0f);
        plain.resize(kParticles);
        for(PlainParticle& p : plain) p = {x(rng), y(rng), v(rng), v(rng)};
        // 200 impulses at random points: rng() % 4800 / 100 gives x in [0, 48) and y likewise in
        // [0, 32), matching the 48 x 32 grid; v in (-2, 2) times 0.005 keeps each velocity within
        // ±0.01.
        for(int i = 0; i < 200; ++i)
            fluid->add_velocity(float(rng() % 4800) / 100.0f, float(rng() % 3200) / 100.0f,
                                vec2{v(rng) * 0.005f, v(rng) * 0.005f}, 0.5f);
    }
    // The engines are released before the fluid and the scene they were given.
    ~Setup()
    {
        engine->release();
        windy->release();
        fluid->release();
        scene->release();
    }

    // 20,000 dust motes that live for good: looping, with a life far beyond
    // the benchmark, gravity, friction and a slow animation.
    ktParticleEngine* make_engine(ktFluid* f)
    {
        auto* e = new ktParticleEngine(scene, nullptr, f, "particles");
        ktParticleType* t = e->make_type(1);
        t->add_sprite("particle_dust");
        t->add_sprite("particle_leaf");
        t->data.loop_animation = true;
        // With a life of 1e9 no mote dies during the run, so the count stays at kParticles.
        t->data.life = 1e9f;
        t->data.frame_speed = 0.2f;
        t->data.rotation_speed_add = 4.0f;
        t->data.scale = 1.0f;
        t->data.gravity = 0.01f;
        t->data.x_friction = t->data.y_friction = 0.001f;
        t->data.wind_scale = 0.5f;
        ktParticleEmitterPrototype* p = e->make_prototype("motes", 1);
        p->burst = true;
        p->add_entry(t);
        // BM_ParticlesUpdateAndDraw skips with an error if the engine does not end up holding
        // exactly this many.
        p->entries[0].density = float(kParticles);
        p->entries[0].density_add = 0.0f;
        p->entries[0].speed = 0.0f;
        p->entries[0].speed_add = 2.0f;
        p->entries[0].direction_add = 360.0f;
        // 1200 by 680 matches the span of the plain particles' x range (±600) and y range (±340).
        e->make_emitter(0.0f, 0.0f, 1200.0f, 680.0f, 10, 0, 1);
        e->update(kStep, vec2{0, 0}, 1e7f, false);
        // 111 updates in all run before any timing begins.
        for(int i = 0; i < 110; ++i) e->update(kStep, vec2{0, 0}, 1e7f, false); // the emitter lingers out
        return e;
    }

    ktRenderFrame frame;
    ktRenderScene* scene;
    ktFluid* fluid;
    ktParticleEngine* engine = nullptr;
    ktParticleEngine* windy = nullptr;
    std::vector<PlainParticle> plain;
};

// A function-local static, built by whichever benchmark runs first and shared after that. Particle
// positions and the fluid state carry over from one benchmark to the next.
Setup& setup()
{
    static Setup s;
    return s;
}

// Both step functions end with release_quads on the frame, so the engine and the floor do the same
// frame bookkeeping.
void particles_step(Setup& s, ktParticleEngine* e)
{
    e->update(kStep, vec2{0, 0}, 1e7f, false);
    e->draw(0.5f);
    s.frame.release_quads();
}

void plain_step(Setup& s)
{
    // Velocities are scaled by this per-step factor, not by kStep alone.
    const float step = kStep * 0.033333335f;
    for(PlainParticle& p : s.plain)
    {
        p.x += step * p.vx;
        p.y += step * p.vy;
        ktQuad q = make_rotated_quad(p.x, p.y, 6.0f, 6.0f, 0.0f);
        q.key = make_state_key(0, kCodeFlatColour, kQuadTinted | kQuadTranslucent, 0);
        s.scene->queue(10, 0, q);
    }
    s.frame.release_quads();
}

void BM_ParticlesUpdateAndDraw(benchmark::State& state)
{
    Setup& s = setup();
    // After SkipWithError the benchmark loop does not run, so no time is reported for a wrong
    // particle count.
    if(s.engine->particle_count() != kParticles) state.SkipWithError("particles missing");
    for(auto _ : state) particles_step(s, s.engine);
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_ParticlesUpdateAndDraw)->Unit(benchmark::kMicrosecond);

void BM_ParticlesWithWindUpdateAndDraw(benchmark::State& state)
{
    Setup& s = setup();
    for(auto _ : state) particles_step(s, s.windy);
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_ParticlesWithWindUpdateAndDraw)->Unit(benchmark::kMicrosecond);

void BM_PlainIntegrateAndQueue(benchmark::State& state)
{
    Setup& s = setup();
    for(auto _ : state) plain_step(s);
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_PlainIntegrateAndQueue)->Unit(benchmark::kMicrosecond);

// Both, interleaved, so the ratio is measured under the same conditions.
void BM_ParticlesVersusPlainLoop(benchmark::State& state)
{
    Setup& s = setup();
    using clock = std::chrono::steady_clock;
    double engine_s = 0.0, plain_s = 0.0;
    for(auto _ : state)
    {
        const auto t0 = clock::now();
        particles_step(s, s.engine);
        const auto t1 = clock::now();
        plain_step(s);
        const auto t2 = clock::now();
        engine_s += std::chrono::duration<double>(t1 - t0).count();
        plain_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["engine_us"] = engine_s * 1e6 / double(state.iterations());
    state.counters["plain_us"] = plain_s * 1e6 / double(state.iterations());
    // The ratio is engine time over plain time: 900 us against 300 us gives 3, the target bound.
    // It falls back to 0 when the plain time is zero.
    state.counters["ratio"] = plain_s > 0.0 ? engine_s / plain_s : 0.0;
}
BENCHMARK(BM_ParticlesVersusPlainLoop)->Unit(benchmark::kMicrosecond);

void BM_FluidStepDefaultGrid(benchmark::State& state)
{
    Setup& s = setup();
    for(auto _ : state)
    {
        // This is the same fluid the windy engine reads, so stepping it here also changes the wind
        // later benchmarks see.
        s.fluid->update(1.0f / 60.0f);
        benchmark::DoNotOptimize(s.fluid->velocity_x(0, 0));
    }
    // Items are grid cells: 48 × 32 = 1536 per step.
    state.SetItemsProcessed(state.iterations() * 48 * 32);
}
BENCHMARK(BM_FluidStepDefaultGrid)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
