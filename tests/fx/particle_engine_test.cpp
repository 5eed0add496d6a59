// The particle engine: generator, spawning by recipe, motion, animation,
// death, wind, drawing between updates and determinism.

#include "fx_fixture.h"
#include "render/render_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The centre passed to update in most tests. With radii of 1000 every particle near the origin
// stays in range.
constexpr vec2 kOrigin{0.0f, 0.0f};

TEST(ParticleRandom, SequenceDrawsAndSigns)
{
    ktParticleRandom r;
    EXPECT_EQ(r.seed, 0xBEEFBEEFu);
    // Reproduces two generator steps by hand. Each step is seed times 1103515245 plus 12345,
    // wrapping at 32 bits.
    uint32_t seed = 0xBEEFBEEFu;
    seed = seed * 1103515245u + 12345u;
    const uint32_t a = seed;
    seed = seed * 1103515245u + 12345u;
    const uint32_t b = seed;
    // draw30 builds a 30-bit value from two steps. Bits 16 to 30 of the second step form the high
    // 15 bits, and bits 16 to 30 of the first form the low 15.
    const uint32_t v = (((b >> 16) & 0x7FFF) << 15) | ((a >> 16) & 0x7FFF);
    // The copy keeps the state before the draw, so random() can be checked against the same value
    // v.
    ktParticleRandom copy = r;
    EXPECT_EQ(r.draw30(), v);
    EXPECT_EQ(r.seed, b);
    // random(n) scales the 30-bit draw by 2^30 down to a fraction in [0, 1), then by n. The loop
    // below relies on the result staying below n.
    EXPECT_FLOAT_EQ(copy.random(10.0f), float(v) / 1073741824.0f * 10.0f);
    ktParticleRandom s;
    // sign tests bit 16 of only the first step. It still advances the seed twice, to b, just as
    // draw30 does.
    EXPECT_EQ(s.sign(), (a & 0x10000) ? 1.0f : -1.0f);
    EXPECT_EQ(s.seed, b);
    for(int i = 0; i < 1000; ++i)
    {
        const float x = r.random(3.0f);
        ASSERT_GE(x, 0.0f);
        ASSERT_LT(x, 3.0f);
    }
}

TEST(ParticleEngine, NewEngineHasTypeZero)
{
    // A new engine already holds type 0. Both the type and the recipe ids handed out next start at
    // 1.
    TestEngine t;
    EXPECT_EQ(t->get_type_count(), 1u);
    EXPECT_NE(t->types().count(0), 0u);
    EXPECT_EQ(t->next_type_id(), 1u);
    EXPECT_EQ(t->next_prototype_id(), 1u);
    EXPECT_EQ(t->particle_count(), 0u);
}

TEST(ParticleEngine, BurstSpawnsItsDensityOnceThenLingers)
{
    TestEngine t;
    ktParticleEmitterPrototype* p = t.recipe("puff", t.type(), 3.0f, true);
    // The make_emitter arguments are x, y, width, height, layer, sub_layer and recipe id. A burst
    // spawns its density, here 3, in its first update regardless of its area.
    t->make_emitter(0, 0, 10, 10, 1, 2, int32_t(p->id));
    t->update(1.0f, kOrigin, 1000.0f, false);
    EXPECT_EQ(t->particle_count(), 3u);
    ASSERT_EQ(t->get_emitter_count(), 1u);
    EXPECT_TRUE(t->emitters()[0]->finished);
    int updates = 0;
    // The bound of 1000 makes an emitter that never leaves fail the test instead of hanging it.
    // With t = 1 a finished burst lingers about 100 updates.
    while(t->get_emitter_count() > 0 && updates < 1000)
    {
        t->update(1.0f, kOrigin, 1000.0f, false);
        ++updates;
    }
    EXPECT_GE(updates, 99);
    EXPECT_LE(updates, 101);
    EXPECT_EQ(t->particle_count(), 3u) << "no more spawns while lingering";
    for(uint32_t i = 0; i < 3; ++i)
    {
        // Spawned particles carry the burst mark and the emitter's layer 1 and sub_layer 2.
        EXPECT_TRUE(t->particle(i).burst);
        EXPECT_EQ(t->particle(i).layer, 1u);
        EXPECT_EQ(t->particle(i).sub_layer, 2u);
    }
}

TEST(ParticleEngine, ContinuousSpawnCountFollowsDensityAreaAndTime)
{
    TestEngine t;
    ktParticleEmitterPrototype* p = t.recipe("steady", t.type(), 10.0f);
    // The accumulator starts at -random(1), the engine's first draw.
    ktParticleRandom r;
    // A fresh generator has the default seed, so its first random(1) equals the engine's first
    // draw.
    float acc = -r.random(1.0f);
    t->make_emitter(0, 0, 100, 30, 0, 0, int32_t(p->id));
    int expected = 0;
    for(int i = 0; i < 10; ++i)
    {
        // The accumulator gains density × area × t × 0.000033333334. Here that is 10 × (100 × 30)
        // × 1 × 0.000033333334 ≈ 1. Starting in (-1, 0], it therefore yields one spawn per update,
        // 10 in all up to rounding.
        acc += 10.0f * 3000.0f * 1.0f * 0.000033333334f;
        while(acc > 0.0f)
        {
            ++expected;
            acc -= 1.0f;
        }
        t->update(1.0f, kOrigin, 1000.0f, false);
    }
    EXPECT_EQ(int(t->particle_count()), expected);
    EXPECT_GE(expected, 9);
    // A set_dead emitter goes at the next update; its particles stay.
    t->emitters()[0]->set_dead(true);
    // The dead emitter is removed at this update, and its particles stay.
    t->update(1.0f, kOrigin, 1000.0f, false);
    EXPECT_EQ(t->get_emitter_count(), 0u);
    EXPECT_EQ(int(t->particle_count()), expected);
}

TEST(ParticleEngine, EntriesWithoutSpritesAndFarEmittersSpawnNothing)
{
    TestEngine t;
    // Type 5 has no sprites, so its density of 1000 spawns nothing. The emitter at x = 500 lies
    // beyond the radius of 100 from the origin, so it spawns nothing either.
    ktParticleType* bare = t->make_type(5);
    ktParticleEmitterPrototype* p = t.recipe("bare", bare, 1000.0f, true);
    t->make_emitter(0, 0, 10, 10, 0, 0, int32_t(p->id));
    ktParticleEmitterPrototype* q = t.recipe("far", t.type(), 1000.0f, true);
    t->make_emitter(500, 0, 10, 10, 0, 0, int32_t(q->id));
    t->update(1.0f, kOrigin, 100.0f, false);
    EXPECT_EQ(t->particle_count(), 0u);
}

TEST(ParticleEngine, NonLoopingParticleDiesWhenItsAnimationEnds)
{
    TestEngine t;
    ktParticleType* type = t.type("four");
    type->data.frame_speed = 1.0f;
    ktParticleEmitterPrototype* p = t.recipe("once", type, 1.0f, true);
    t->make_emitter(0, 0, 0, 0, 0, 0, int32_t(p->id));
    for(int i = 1; i <= 3; ++i)
    {
        // t = 30 gives s = 30 × 0.033333335 = 1, so a frame_speed of 1 advances one frame per
        // update. A non-looping particle survives while its frame is below 4, the frame count of
        // "four".
        t->update(30.0f, kOrigin, 1000.0f, false);
        ASSERT_EQ(t->particle_count(), 1u) << "update " << i;
    }
    t->update(30.0f, kOrigin, 1000.0f, false);
    EXPECT_EQ(t->particle_count(), 0u) << "gone after 4 updates";
}

TEST(ParticleEngine, LoopingParticleLivesByItsLife)
{
    TestEngine t;
    ktParticleType* type = t.type("four");
    type->data.loop_animation = true;
    type->data.frame_speed = 1.0f;
    type->data.life = 25.0f; // 10 per time unit: 2.5 updates of t = 30
    ktParticleEmitterPrototype* p = t.recipe("loop", type, 1.0f, true);
    t->make_emitter(0, 0, 0, 0, 0, 0, int32_t(p->id));
    t->update(30.0f, kOrigin, 1000.0f, false);
    t->update(30.0f, kOrigin, 1000.0f, false);
    ASSERT_EQ(t->particle_count(), 1u);
    // Life drops 10 per s. Two updates take 25 down to 5, and the third takes it below zero, which
    // removes the particle.
    EXPECT_NEAR(t->particle(0).life, 5.0f, 1e-4);
    EXPECT_NEAR(t->particle(0).frame, 2.0f, 1e-4) << "frames run past the animation";
    t->update(30.0f, kOrigin, 1000.0f, false);
    EXPECT_EQ(t->particle_count(), 0u);
}

TEST(ParticleEngine, ParticleOutsideTheRadiusIsRemoved)
{
    for(const float outside : {0.0f, 1.0f})
    {
        TestEngine t;
        ktParticleEmitterPrototype* p = t.recipe("one", t.type(), 1.0f, true);
        t->make_emitter(0, 0, 0, 0, 0, 0, int32_t(p->id));
        t->update(1.0f, kOrigin, 100.0f, false);
        ASSERT_EQ(t->particle_count(), 1u);
        // The particle sits at the origin. A centre at distance exactly 100 keeps it, while a
        // distance of 101 removes it, so the radius bound is inclusive.
        t->update(1.0f, vec2{-(100.0f + outside), 0.0f}, 100.0f, false);
        EXPECT_EQ(t->particle_count(), outside > 0 ? 0u : 1u) << outside;
    }
}

TEST(ParticleEngine, BurstOnlyUpdateDropsContinuousParticles)
{
    TestEngine t;
    ktParticleEmitterPrototype* steady = t.recipe("steady", t.type(), 50.0f);
    ktParticleEmitterPrototype* puff = t.recipe("puff", t.type(), 5.0f, true);
    ktParticleEmitter* e = t->make_emitter(0, 0, 100, 100, 0, 0, int32_t(steady->id));
    t->make_emitter(0, 0, 10, 10, 0, 0, int32_t(puff->id));
    t->update(1.0f, kOrigin, 1000.0f, false);
    ASSERT_GT(t->particle_count(), 10u);
    // The steady emitter is killed first so it cannot respawn. The burst-only update (last
    // argument true) then drops every non-burst particle and leaves the puff's 5.
    e->set_dead(true);
    t->update(1.0f, kOrigin, 1000.0f, true);
    EXPECT_EQ(t->particle_count(), 5u);
    for(uint32_t i = 0; i < t->particle_count(); ++i) EXPECT_TRUE(t->particle(i).burst);
}

// Gravity along +x, friction on x only, launched straight down at speed 3;
// s = 30 x 0.033333335 = 1 (to float precision).
TEST(ParticleEngine, MotionMatchesHandComputedSteps)
{
    TestEngine t;
    ktParticleType* type = t.type();
    // Direction 90 points gravity along +x. Per update the x step is (previous step + 2) × 0.9:
    // 1.8, 3.42 and 4.878, which accumulate to the xs table. y, which has no friction, gains the
    // launch speed of 3 each update.
    type->data.gravity = 2.0f;
    type->data.gravity_direction = 90.0f;
    type->data.x_friction = 0.01f;
    type->data.rotation = 10.0f;
    type->data.rotation_speed = 4.0f;
    ktParticleEmitterPrototype* p = t.recipe("fall", type, 1.0f, true);
    p->entries[0].speed = 3.0f;
    p->entries[0].direction = 180.0f;
    t->make_emitter(0, 0, 0, 0, 0, 0, int32_t(p->id));
    const float xs[] = {1.8f, 5.22f, 10.098f};
    const float ys[] = {3.0f, 6.0f, 9.0f};
    const float rs[] = {14.0f, 18.0f, 22.0f};
    float prev_x = 0.0f, prev_y = 0.0f;
    for(int i = 0; i < 3; ++i)
    {
        t->update(30.0f, kOrigin, 1000.0f, false);
        ASSERT_EQ(t->particle_count(), 1u);
        const ktParticle& q = t->particle(0);
        EXPECT_NEAR(q.x, xs[i], 1e-4) << i;
        EXPECT_NEAR(q.y, ys[i], 1e-4) << i;
        // Rotation starts at 10 and gains rotation_speed × s = 4 per update.
        EXPECT_NEAR(q.rotation, rs[i], 1e-4) << i;
        // prev_x and prev_y hold the position before each update. For the first update that is the
        // spawn point (0, 0).
        EXPECT_NEAR(q.prev_x, prev_x, 1e-4) << i;
        EXPECT_NEAR(q.prev_y, prev_y, 1e-4) << i;
        prev_x = q.x;
        prev_y = q.y;
    }
}

TEST(ParticleEngine, SpawnPlacementRotationAndFlip)
{
    TestEngine t;
    ktParticleEmitterPrototype* p = t.recipe("line", t.type(), 200.0f, true);
    p->entries[0].speed = 5.0f;
    // Width 40 around (100, 50), turned by 90 degrees, spreads spawns over y in [30, 70) at x =
    // 100. With 200 spawns both ends are approached within 5.
    ktParticleEmitter* e = t->make_emitter(100, 50, 40, 0, 0, 0, int32_t(p->id));
    e->rotation = 90.0f;
    e->flip = true;
    t->update(1.0f, kOrigin, 1000.0f, false);
    ASSERT_EQ(t->particle_count(), 200u);
    float lo = 1e9f, hi = -1e9f;
    for(uint32_t i = 0; i < t->particle_count(); ++i)
    {
        const ktParticle& q = t->particle(i);
        // Width runs along the rotated x axis: down the y axis here.
        EXPECT_NEAR(q.prev_x, 100.0f, 1e-3);
        lo = std::min(lo, q.prev_y);
        hi = std::max(hi, q.prev_y);
        // Direction 0 turned by 90: along +x; the flip negates vy only.
        EXPECT_NEAR(q.vx, 5.0f, 1e-4);
        EXPECT_NEAR(q.vy, 0.0f, 1e-4);
    }
    EXPECT_GE(lo, 30.0f);
    EXPECT_LT(hi, 70.0f);
    EXPECT_LT(lo, 35.0f);
    EXPECT_GT(hi, 65.0f);

    TestEngine f;
    ktParticleEmitterPrototype* up = f.recipe("up", f.type(), 1.0f, true);
    up->entries[0].speed = 5.0f;
    f->make_emitter(0, 0, 0, 0, 0, 0, int32_t(up->id))->flip = true;
    f->update(1.0f, kOrigin, 1000.0f, false);
    ASSERT_EQ(f->particle_count(), 1u);
    // Unrotated direction 0 is up, vy = -5, and the flip turns it to +5. One update of t = 1 moves
    // y by 5 × 0.033333335.
    EXPECT_NEAR(f->particle(0).vy, 5.0f, 1e-4) << "up becomes down";
    EXPECT_NEAR(f->particle(0).y, 5.0f * 0.033333335f, 1e-4);
}

TEST(ParticleEngine, SpawnsBeyondTheLimitAreDropped)
{
    TestEngine t;
    ktParticleEmitterPrototype* p = t.recipe("flood", t.type(), 40000.0f, true);
    t->make_emitter(0, 0, 0, 0, 0, 0, int32_t(p->id));
    t->update(1.0f, kOrigin, 1000.0f, false);
    // A burst density of 40000 is cut to kSpawnLimit particles in one update.
    EXPECT_EQ(t->particle_count(), ktParticleEngine::kSpawnLimit);
}

// kt_particle_sound_hook takes a plain function, so the played names go into static storage. The
// test clears it before use.
struct Sounds {
    static std::vector<std::string> played;
    static void hook(ktRefCounted*, const std::string& name, float, float) { played.push_back(name); }
};
std::vector<std::string> Sounds::played;

// Sparks: every spawn takes two generator steps for the sound, and a third
// and fourth when the cooldown lets the sound play.
TEST(ParticleEngine, SparkSoundConsumesDrawsEvenWhenBlocked)
{
    Sounds::played.clear();
    kt_particle_sound_hook = Sounds::hook;
    // The audio object outlives the engine's scope and is released after the engine is destroyed.
    ktRefCounted* audio = new ktRefCounted;
    {
        TestEngine t(nullptr, nullptr, audio);
        ktParticleEmitterPrototype* p = t.recipe("sparks_ground", t.type(), 2.0f, true);
        p->spark = true;
        p->sound_name = "sfx_sparks";
        t->make_emitter(0, 0, 0, 0, 0, 0, int32_t(p->id));
        // A copy of the generator before the update, used to replay every step the spawns consume.
        ktParticleRandom r = t->random();
        t->update(1.0f, kOrigin, 1000.0f, false);
        // Each spawn: speed, direction, two offsets, sprite, then nine type
        // draws; the first spark plays (2 discarded + 1 draw), the second is
        // blocked by the cooldown (2 discarded).
        for(int i = 0; i < 14 * 2; ++i) r.step();
        r.step();
        r.step();
        const uint32_t v = r.draw30();
        for(int i = 0; i < 14 * 2; ++i) r.step();
        r.step();
        r.step();
        // Matching seeds show that the blocked second spark still consumed its two steps.
        EXPECT_EQ(t->random().seed, r.seed);
        ASSERT_EQ(Sounds::played.size(), 1u);
        // The suffix comes from the draw taken for the playing spark, from v % 5 + 1, for example
        // v % 5 = 3 gives "sfx_sparks_4".
        EXPECT_EQ(Sounds::played[0], "sfx_sparks_" + std::to_string((v % 5 + 1) % 12));
        // Playing sets the cooldown to 0.05, and this update of t = 1 then takes half of s =
        // 0.033333335 off it.
        EXPECT_NEAR(t->spark_cooldown(), 0.05f - 0.033333335f * 0.5f, 1e-6);
        t->update(30.0f, kOrigin, 1000.0f, false);
        // At t = 30, half of s is 0.5, which exceeds the remaining cooldown. The cooldown stops at
        // 0 rather than going negative.
        EXPECT_NEAR(t->spark_cooldown(), 0.0f, 1e-6) << "cooldown drops by half the step";
    }
    audio->release();
    kt_particle_sound_hook = nullptr;
}

// Two engines with the same start and inputs stay identical.
TEST(ParticleEngine, SameStartAndInputsGiveTheSameParticles)
{
    // Every random extra is set so that many generator draws occur. The scenario also uses rotated
    // and flipped emitters, spark bursts added every 7 updates, varying t, a moving centre, a
    // burst-only update at i = 40, and a stirred fluid.
    auto run = [](TestEngine& t) {
        ktParticleType* a = t.type("four");
        a->data.loop_animation = true;
        a->data.life = 20.0f;
        a->data.life_add = 30.0f;
        a->data.frame_speed_add = 0.5f;
        a->data.rotation_add = 360.0f;
        a->data.rotation_speed_add = 5.0f;
        a->data.scale_add = 0.5f;
        a->data.flip_x = true;
        a->data.flip_y = true;
        a->data.gravity = 0.3f;
        a->data.x_friction = 0.02f;
        a->data.wind_scale_add = 1.0f;
        ktParticleType* b = t.type("eight");
        b->data.frame_speed = 0.7f;
        b->data.frame_add = 3.0f;
        ktParticleEmitterPrototype* p = t.recipe("mix", a, 20.0f);
        p->add_entry(b);
        p->entries[0].density_add = 30.0f;
        p->entries[0].speed_add = 4.0f;
        p->entries[0].direction_add = 90.0f;
        ktParticleEmitterPrototype* puff = t.recipe("puff", b, 6.0f, true);
        puff->spark = true;
        puff->sound_name = "s";
        t->make_emitter(10, 20, 48, 16, 3, 0, int32_t(p->id))->rotation = 30.0f;
        t->make_emitter(-50, 0, 16, 48, 3, 1, int32_t(p->id))->flip = true;
        for(int i = 0; i < 60; ++i)
        {
            if(i % 7 == 0) t->make_emitter(float(i), 0, 24, 24, 2, 0, int32_t(puff->id));
            t->update(1.0f + 0.1f * float(i % 3), vec2{float(i), 0.0f}, 400.0f, i == 40);
            t->fluid()->add_velocity(3.5f, 2.5f, vec2{0.01f, -0.005f}, 0.5f);
            t->fluid()->update(1.0f);
        }
    };
    // Each engine gets its own fluid of the same size, and run stirs both alike, so the wind input
    // matches.
    Ref<ktFluid> f1(new ktFluid(8, 6, false)), f2(new ktFluid(8, 6, false));
    TestEngine one(nullptr, f1.get()), two(nullptr, f2.get());
    run(one);
    run(two);
    ASSERT_GT(one->particle_count(), 20u);
    ASSERT_EQ(one->particle_count(), two->particle_count());
    EXPECT_EQ(one->random().seed, two->random().seed);
    EXPECT_EQ(std::memcmp(one->particles(), two->particles(), sizeof(ktParticle) * one->particle_count()), 0);
    // The seed has moved from its default, so the generator was actually exercised.
    EXPECT_NE(one->random().seed, 0xBEEFBEEFu);
}

TEST(ParticleEngine, WindBlendsFluidVelocityIntoParticles)
{
    Ref<ktFluid> fluid(new ktFluid(4, 4, false));
    for(int y = 0; y < 4; ++y)
        for(int x = 0; x < 4; ++x) fluid->set_velocity(x, y, 0.002f, 0.0f);
    TestEngine t(nullptr, fluid.get());
    ktParticleType* type = t.type();
    type->data.wind_scale = 0.5f;
    ktParticleEmitterPrototype* p = t.recipe("leaf", type, 1.0f, true);
    t->make_emitter(72, 72, 0, 0, 0, 0, int32_t(p->id));
    t->update(30.0f, vec2{72, 72}, 1000.0f, false);
    ASSERT_EQ(t->particle_count(), 1u);
    // |w| x 100 = 0.2; k = 0.2 x 0.5 x s x 1 (open).
    const float s = 30.0f * 0.033333335f;
    const float k = 0.2f * 0.5f * s;
    // With s = 1, k = 0.2 × 0.5 × 1 = 0.1, so vx = 0.1 × 0.002 × 2880 = 0.576.
    EXPECT_NEAR(t->particle(0).vx, k * 0.002f * 2880.0f, 1e-5);
    EXPECT_NEAR(t->particle(0).vy, 0.0f, 1e-6);

    // Solid all round: the wind is scaled by the openness (0) and k uses 0.2.
    fluid->set_solid(0, 0, true);
    fluid->set_solid(1, 0, true);
    fluid->set_solid(0, 1, true);
    fluid->set_solid(1, 1, true);
    // Wind is switched off and purge clears the particles, so the next spawn starts with no
    // velocity.
    t->enable_wind(false);
    t->purge();
    t->make_emitter(72, 72, 0, 0, 0, 0, int32_t(p->id));
    t->update(30.0f, vec2{72, 72}, 1000.0f, false);
    ASSERT_EQ(t->particle_count(), 1u);
    EXPECT_EQ(t->particle(0).vx, 0.0f) << "wind disabled";
    t->enable_wind(true);
    t->update(30.0f, vec2{72, 72}, 1000.0f, false);
    // Re-enabling the wind after the cells were made solid still leaves vx at 0.
    EXPECT_EQ(t->particle(0).vx, 0.0f) << "inside solid cells the wind is gone";
}

TEST(ParticleEngine, DrawInterpolatesBetweenTheLastTwoUpdates)
{
    // draw needs a render scene to pass to the sprites, so this engine gets one.
    Ref<ktRenderScene> scene(new ktRenderScene(20, 20));
    TestEngine t(scene.get());
    ktParticleType* type = t.type("eight");
    type->data.frame = 2.5f;
    type->data.rotation = 10.0f;
    type->data.rotation_speed = 8.0f;
    type->data.scale = 1.0f;
    type->data.x_scale = 0.5f;
    ktParticleType* looped = t.type("four");
    looped->data.loop_animation = true;
    looped->data.life = 3.0f;
    looped->data.frame = 6.0f;
    ktParticleEmitterPrototype* p = t.recipe("move", type, 1.0f, true);
    p->entries[0].speed = 60.0f;
    p->entries[0].direction = 90.0f;
    t->make_emitter(0, 0, 0, 0, 4, 5, int32_t(p->id));
    ktParticleEmitterPrototype* q = t.recipe("fade", looped, 1.0f, true);
    t->make_emitter(0, 0, 0, 0, 4, 6, int32_t(q->id));
    t->update(1.0f, kOrigin, 1000.0f, false);
    t->update(1.0f, kOrigin, 1000.0f, false);
    ASSERT_EQ(t->particle_count(), 2u);
    // At 0.25 the drawn x, y and rotation are prev × 0.75 + current × 0.25.
    t->draw(0.25f);
    ASSERT_EQ(t.sprites->drawn.size(), 2u);
    for(const TestSprites::Drawn& d : t.sprites->drawn)
    {
        // The particle order follows emitter creation, so sub_layer 5 identifies particle 0.
        const ktParticle& k = t->particle(d.sub_layer == 5 ? 0 : 1);
        EXPECT_FLOAT_EQ(d.x, k.prev_x * 0.75f + k.x * 0.25f);
        EXPECT_FLOAT_EQ(d.y, k.prev_y * 0.75f + k.y * 0.25f);
        EXPECT_FLOAT_EQ(d.rotation, k.prev_rotation * 0.75f + k.rotation * 0.25f);
        EXPECT_EQ(d.layer, 4u);
        if(d.sub_layer == 5)
        {
            EXPECT_EQ(d.sprite, 9u);
            // Frame 2.5 of "eight" (id 9) is drawn as frame 2. scale_x is scale 1 plus x_scale
            // 0.5.
            EXPECT_EQ(d.frame, 2u);
            EXPECT_EQ(d.colour, 0xFFFFFFFFu);
            EXPECT_FLOAT_EQ(d.scale_x, 1.5f);
            EXPECT_FLOAT_EQ(d.scale_y, 1.0f);
            EXPECT_GT(k.x, k.prev_x);
        }
        else
        {
            // The looping type keeps frame 6, since its frame_speed is 0, and wraps it by the 4
            // frames of "four" to 2.
            EXPECT_EQ(d.frame, 2u) << "frame 6 of 4 wraps";
            const float life = 3.0f - 2.0f * 0.33333335f;
            // Life loses 10 × s = 0.33333335 per update of t = 1, so after two updates it is about
            // 2.333. The alpha byte is life × 50, about 116, over white.
            EXPECT_EQ(d.colour, (uint32_t(life * 50.0f) << 24) | 0xFFFFFFu);
        }
    }
}

TEST(ParticleEngine, BuiltinSpritesQueueFlatQuads)
{
    ktBuiltinParticleSprites s;
    EXPECT_NE(s.find("particle_dust"), 0u);
    EXPECT_EQ(s.find("nothing"), 0u);
    // Names round-trip through find and name_of. Unknown names give id 0.
    EXPECT_EQ(s.name_of(s.find("particle_leaf")), "particle_leaf");
    EXPECT_GE(s.frames_per_palette(s.find("particle_spark")), 1u);
}

TEST(ParticleEngine, CopyParticlesKeepsOwnBurstsAndTakesOthersAmbient)
{
    TestEngine a, b;
    ktParticleEmitterPrototype* pa = a.recipe("puff", a.type(), 2.0f, true);
    ktParticleEmitterPrototype* sa = a.recipe("steady", a.type(), 3.0f);
    a->make_emitter(0, 0, 0, 0, 0, 0, int32_t(pa->id));
    a->make_emitter(0, 0, 100, 100, 0, 0, int32_t(sa->id));
    a->update(1.0f, kOrigin, 1000.0f, false);
    ktParticleEmitterPrototype* pb = b.recipe("puff", b.type(), 4.0f, true);
    ktParticleEmitterPrototype* sb = b.recipe("steady", b.type(), 30.0f);
    b->make_emitter(0, 0, 0, 0, 0, 0, int32_t(pb->id));
    b->make_emitter(0, 0, 100, 100, 0, 0, int32_t(sb->id));
    b->update(1.0f, kOrigin, 1000.0f, false);
    uint32_t b_ambient = 0;
    for(uint32_t i = 0; i < b->particle_count(); ++i) b_ambient += b->particle(i).burst ? 0 : 1;
    ASSERT_GT(b_ambient, 0u);
    // a keeps its own 2 burst particles first and appends b's ambient ones. b's 4 bursts and a's
    // own 3 ambient particles are dropped.
    a->copy_particles(b.engine.get());
    ASSERT_EQ(a->particle_count(), 2u + b_ambient);
    EXPECT_TRUE(a->particle(0).burst && a->particle(1).burst);
    for(uint32_t i = 2; i < a->particle_count(); ++i) EXPECT_FALSE(a->particle(i).burst);
}

TEST(ParticleEngine, PrototypeAndTypeTables)
{
    TestEngine t;
    // Returned recipes and types are held in Ref so their references are released. The two null
    // results below are not wrapped.
    Ref<ktParticleEmitterPrototype> a(t->add_global_emitter("a"));
    EXPECT_EQ(a->id, 1u);
    Ref<ktParticleEmitterPrototype> b(t->add_global_emitter_id("b", 10));
    Ref<ktParticleEmitterPrototype> c(t->add_global_emitter("c"));
    // A new id follows the highest in use, so after id 10 the next is 11.
    EXPECT_EQ(c->id, 11u);
    // Looking up an unknown id creates a recipe named "no name" under that id.
    Ref<ktParticleEmitterPrototype> missing(t->get_global_emitter_id(5));
    EXPECT_EQ(missing->name, "no name");
    Ref<ktParticleEmitterPrototype> by_name(t->get_global_emitter_name("b"));
    EXPECT_EQ(by_name.get(), b.get());
    // Looking up an unknown name creates a recipe with the next id, 12.
    Ref<ktParticleEmitterPrototype> made(t->get_global_emitter_name("new one"));
    EXPECT_EQ(made->id, 12u);
    // The ids are 1, 5, 10, 11 and 12, which gives 5. get_global_at indexes them in id order, so
    // index 2 is 10 and index 5 is past the end.
    EXPECT_EQ(t->get_global_count(), 5u);
    Ref<ktParticleEmitterPrototype> third(t->get_global_at(2));
    EXPECT_EQ(third->id, 10u) << "id order";
    EXPECT_EQ(t->get_global_at(5), nullptr);

    Ref<ktParticleType> t1(t->add_particle_type());
    EXPECT_EQ(t1->id, 1u);
    Ref<ktParticleType> t7(t->add_particle_type_id(7));
    Ref<ktParticleType> t8(t->add_particle_type());
    // After id 7 is taken, the next free type id is 8.
    EXPECT_EQ(t8->id, 8u);
    Ref<ktParticleType> got(t->get_particle_type(7));
    EXPECT_EQ(got.get(), t7.get());
    EXPECT_EQ(t->get_particle_type(3), nullptr);
    // Adding an id that is already used puts a new type object in its place. The count stays 4:
    // types 0, 1, 7 and 8.
    Ref<ktParticleType> replaced(t->add_particle_type_id(7));
    EXPECT_NE(replaced.get(), t7.get());
    EXPECT_EQ(t->get_type_count(), 4u);

    replaced->add_sprite("eight");
    // "unknown" has no sprite id and is skipped, so only "eight" and "four" are kept.
    replaced->add_sprite("unknown");
    replaced->add_sprite("four");
    ASSERT_EQ(replaced->get_sprite_count(), 2u);
    EXPECT_EQ(replaced->get_sprite_name_at(1), "four");
    // Removing index 0 shifts "four" down to index 0.
    replaced->remove_sprite_at(0);
    EXPECT_EQ(replaced->get_sprite_name_at(0), "four");

    a->add_particle_type(replaced.get());
    EXPECT_EQ(a->get_emitter_count(), 1u);
    // A new entry starts at density 10, density_add 0.0001, speed 5, speed_add 5 and direction 0.
    EXPECT_FLOAT_EQ(a->get_density(0), 10.0f);
    EXPECT_FLOAT_EQ(a->get_density_add(0), 0.0001f);
    EXPECT_FLOAT_EQ(a->get_speed(0), 5.0f);
    EXPECT_FLOAT_EQ(a->get_speed_add(0), 5.0f);
    EXPECT_FLOAT_EQ(a->get_direction(0), 0.0f);
    a->set_direction(0, 45.0f);
    EXPECT_FLOAT_EQ(a->get_direction(0), 45.0f);
    a->remove_at(0);
    EXPECT_EQ(a->get_emitter_count(), 0u);
}

} // namespace
