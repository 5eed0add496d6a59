// Filth refresh records turned into particle emitters: a scene with a
// particle engine set gets ambient emitters on filthy sides and bursts when
// filth appears or is cleaned; the scene's wind fluid takes its obstacles
// from the collision layer.

#include "fx_fixture.h"
#include "world/filth.h"
#include "world/filth_fixture.h"
#include "world/tile_shapes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Emitters of the engine by prototype name.
std::map<std::string, int> live_by_name(const ktParticleEngine& e)
{
    std::map<std::string, int> m;
    // Null slots and finished emitters are skipped, so each count is of live emitters only.
    for(const ktParticleEmitter* emitter : e.emitters())
        if(emitter && !emitter->finished) ++m[emitter->prototype->name];
    return m;
}

TEST(FilthParticles, BindingCreatesEveryPrototypeAndMarksBursts)
{
    TestEngine t;
    TestScene s;
    s->set_particle_engine(t.engine.get());
    EXPECT_EQ(s->particle_engine(), t.engine.get());
    EXPECT_EQ(t->get_global_count(), 18u + 15u + 15u);
    Ref<ktParticleEmitterPrototype> dust(t->get_global_emitter_name("dust_ground"));
    // The test expects ambient prototypes such as dust_ground and sparks_wall not to burst, and
    // the _create and _destroy ones to burst.
    EXPECT_FALSE(dust->burst);
    Ref<ktParticleEmitterPrototype> create(t->get_global_emitter_name("slime_wall_create"));
    EXPECT_TRUE(create->burst);
    Ref<ktParticleEmitterPrototype> destroy(t->get_global_emitter_name("leaf_roof_destroy"));
    EXPECT_TRUE(destroy->burst);
    Ref<ktParticleEmitterPrototype> sparks(t->get_global_emitter_name("sparks_wall"));
    EXPECT_FALSE(sparks->burst);
    // Unbinding with null is accepted and leaves the scene with no engine.
    s->set_particle_engine(nullptr);
    EXPECT_EQ(s->particle_engine(), nullptr);
}

TEST(FilthParticles, FlushMakesAmbientEmittersAndBursts)
{
    TestEngine t;
    TestScene s;
    s->set_particle_engine(t.engine.get());
    s.solid(2, 3);
    // Dust on the top and the left side.
    ASSERT_EQ(set_filth(*s, 2, 3, {1, 0, 1, 0}), 2u);
    EXPECT_EQ(t->get_emitter_count(), 0u) << "emitters change at the flush";
    // The flush creates one ambient emitter and one create burst for each filthy side, four here.
    s->update();
    auto live = live_by_name(*t.engine);
    EXPECT_EQ(live["dust_ground"], 1);
    EXPECT_EQ(live["dust_wall"], 1);
    EXPECT_EQ(live["dust_ground_create"], 1);
    EXPECT_EQ(live["dust_wall_create"], 1);
    EXPECT_EQ(t->get_emitter_count(), 4u);
    for(const ktParticleEmitter* e : t->emitters())
    {
        const std::string& name = e->prototype->name;
        EXPECT_EQ(e->layer, 19u);
        if(name == "dust_ground")
        {
            // The expected values fit 48-unit tiles: tile (2, 3) spans x 96 to 144 and y 144 to
            // 192, so the top strip is centred at x 120 on the top edge, 48 wide and 16 deep.
            EXPECT_EQ(e->x, 120.0f);
            EXPECT_EQ(e->y, 144.0f);
            EXPECT_EQ(e->width, 48.0f);
            EXPECT_EQ(e->height, 16.0f);
            EXPECT_EQ(e->sub_layer, 0u);
            EXPECT_FALSE(e->flip);
        }
        if(name == "dust_wall")
        {
            // The left-side strip sits on the tile's left edge at mid-height, rotated half a turn
            // and flipped, 16 wide and 48 tall.
            EXPECT_EQ(e->x, 96.0f);
            EXPECT_EQ(e->y, 168.0f);
            EXPECT_EQ(e->rotation, -180.0f);
            EXPECT_EQ(e->width, 16.0f);
            EXPECT_EQ(e->height, 48.0f);
            EXPECT_TRUE(e->flip);
        }
        if(name == "dust_ground_create")
        {
            // The create burst is 48 high, the full tile, and uses sub-layer 17 rather than the
            // ambient emitter's 0.
            EXPECT_EQ(e->sub_layer, 17u);
            EXPECT_EQ(e->height, 48.0f);
        }
    }

    // Let the bursts run out, then clean the top: its ambient emitter dies
    // and a destroy burst fires; the left side keeps its emitter.
    for(int i = 0; i < 110; ++i) t->update(1.0f, vec2{0, 0}, 1e6f, false);
    // Two scene updates after the bursts have finished leave only the two ambient emitters.
    s->update();
    s->update();
    ASSERT_EQ(t->get_emitter_count(), 2u);
    ASSERT_EQ(set_filth(*s, 2, 3, {0, 0, 1, 0}), 1u);
    s->update();
    live = live_by_name(*t.engine);
    EXPECT_EQ(live["dust_ground"], 0);
    EXPECT_EQ(live["dust_wall"], 1);
    EXPECT_EQ(live["dust_ground_destroy"], 1);
    t->update(1.0f, vec2{0, 0}, 1e6f, false);
    EXPECT_EQ(t->get_emitter_count(), 2u) << "the killed ambient emitter is gone at the engine's update";
}

TEST(FilthParticles, BurstsSpawnTheirRecipeAndSlimeGoesToSubLayer9)
{
    TestEngine t;
    ktParticleType* type = t.type("eight");
    TestScene s;
    s->set_particle_engine(t.engine.get());
    Ref<ktParticleEmitterPrototype> create(t->get_global_emitter_name("slime_ground_create"));
    create->add_entry(type);
    // Density 4 with no random addition makes the burst spawn exactly four particles.
    create->entries[0].density = 4.0f;
    create->entries[0].density_add = 0.0f;
    s.solid(0, 0);
    set_filth(*s, 0, 0, {4, 0, 0, 0});
    s->update();
    t->update(1.0f, vec2{24, 0}, 1e6f, false);
    ASSERT_EQ(t->particle_count(), 4u);
    for(uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(t->particle(i).sub_layer, 9u);
        EXPECT_EQ(t->particle(i).layer, 19u);
        EXPECT_TRUE(t->particle(i).burst);
        // A tolerance of 24 around 24 allows any x from 0 to 48, the tile's width.
        EXPECT_NEAR(t->particle(i).prev_x, 24.0f, 24.0f);
    }
}

TEST(FilthParticles, DustBecomingSpikesLosesItsEmitterWithoutABurst)
{
    TestEngine t;
    TestScene s;
    s->set_particle_engine(t.engine.get());
    s.solid(0, 0);
    set_filth(*s, 0, 0, {1, 0, 0, 0});
    s->update();
    s->update();
    for(int i = 0; i < 110; ++i) t->update(1.0f, vec2{0, 0}, 1e6f, false);
    ASSERT_EQ(t->get_emitter_count(), 1u);
    // Only the dust's ambient emitter remains by now; changing the side to value 9 with both flags
    // set kills it, and the count of zero after one engine update shows no burst was fired.
    set_filth(*s, 0, 0, {9, 0, 0, 0}, true, true);
    s->update();
    t->update(1.0f, vec2{0, 0}, 1e6f, false);
    EXPECT_EQ(t->get_emitter_count(), 0u);
}

TEST(FilthParticles, ReplacingTheEngineMovesNothingAcross)
{
    TestEngine a, b;
    TestScene s;
    s->set_particle_engine(a.engine.get());
    s.solid(0, 0);
    set_filth(*s, 0, 0, {2, 0, 0, 0});
    s->update();
    EXPECT_EQ(live_by_name(*a.engine)["leaf_ground"], 1);
    s->set_particle_engine(b.engine.get());
    EXPECT_EQ(live_by_name(*a.engine)["leaf_ground"], 0) << "the old engine's ambient emitters die";
    // The new engine starts empty: emitters for filth already present are not carried over.
    EXPECT_EQ(b->get_emitter_count(), 0u);
    // The scene keeps the engine alive while it uses it.
    const int refs = b.engine->ref_count();
    s->set_particle_engine(nullptr);
    // Binding takes one reference and unbinding gives it back.
    EXPECT_EQ(b.engine->ref_count(), refs - 1);
}

TEST(FilthParticles, SceneFluidTakesObstaclesAroundTheCamera)
{
    TestScene s;
    ktFluid* f = s->fluid_wind();
    ASSERT_NE(f, nullptr);
    // The wind fluid is 48 by 32 cells, and tile coordinates map onto cells modulo those sizes.
    EXPECT_EQ(f->width(), 48u);
    EXPECT_EQ(f->height(), 32u);
    s.solid(3, 2);
    s.solid(-1, -1);
    s.solid(5, 5, 17); // a 45-degree slope is no obstacle
    s.solid(30, 0);    // outside the camera's window
    // Obstacles are copied into the fluid at the scene's update, not when tiles are set.
    s->update();
    EXPECT_TRUE(f->solid(3, 2));
    EXPECT_TRUE(f->solid(47, 31)) << "column -1 mod 48, row -1 mod 32";
    EXPECT_FALSE(f->solid(5, 5));
    EXPECT_FALSE(f->solid(30, 0));
    EXPECT_FALSE(f->solid(4, 2));
    // Setting tile (3, 2) with these arguments removes its obstacle at the next update, so
    // obstacles are rebuilt rather than only added.
    s->set_tile(3, 2, 19, false, 0, 0, 0, 0);
    s->update();
    EXPECT_FALSE(f->solid(3, 2));
    // get_fluid_wind returns a counted handle to the same fluid that fluid_wind gives.
    Ref<ktFluid> handle(s->get_fluid_wind());
    EXPECT_EQ(handle.get(), f);

    // A scene built without a level has no wind fluid; it is freed with release as a counted
    // object.
    ktScene* bare = new ktScene(21, 20, "", nullptr);
    EXPECT_EQ(bare->fluid_wind(), nullptr) << "no level, no fluid";
    bare->release();
}

} // namespace
