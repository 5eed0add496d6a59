// Particles and wind through the script interface: every declaration is
// registered, and a script builds recipes, places emitters, runs the engine
// and stirs the scene's wind.

#include "script/script_api.h"
#include "support/script_harness.h"
#include "world/world_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Registers the interfaces, value types, render, fx, world and filth groups in turn. The filth
// group is included because the wind test reads the filth prototypes "dust_ground" and
// "dust_ground_create" from the engine, and it places tile filth.
void register_fx_world(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_render_api(engine);
    register_fx_api(engine);
    register_world_api(engine);
    register_filth_api(engine);
}

TEST(FxScript, RegistersEveryDeclaration)
{
    ScriptHarness harness(register_fx_world);
    // Each message logged while the harness registered the API is checked for "ERROR". The failing
    // message is printed next to the failure.
    for(const std::string& m : harness.messages()) EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
    asIScriptEngine* e = harness.engine();
    // Each row pairs a registered type name with method declarations that must resolve through
    // GetMethodByDecl. Renaming or retyping a bound method without updating its row fails here.
    const struct {
        const char* type;
        std::vector<const char*> methods;
    } types[] = {
        {"kt_particle_engine",
         {"void update(float, vec2, float, bool)",
          "void draw(float)",
          "void purge()",
          "void enable_wind(bool)",
          "void add_sprite_set(kt_game_sprite_cache@+, const string &in)",
          "kt_particle_emitter@ add_emitter(float, float, float, float, uint, uint, int)",
          "kt_global_emitter@ add_global_emitter(const string &in)",
          "kt_global_emitter@ add_global_emitter_id(const string &in, uint)",
          "kt_global_emitter@ get_global_emitter_name(const string &in)",
          "kt_global_emitter@ get_global_emitter_id(uint)",
          "kt_particle_type@ add_particle_type()",
          "kt_particle_type@ add_particle_type_id(uint)",
          "kt_particle_type@ get_particle_type(uint)",
          "uint get_type_count()",
          "uint get_global_count()",
          "uint get_emitter_count()",
          "kt_global_emitter@ get_global_at(uint)",
          "kt_particle_type@ get_particle_type_at(uint)",
          "kt_particle_emitter@ get_emitter_at(uint)",
          "void save_emitters()",
          "void load_emitters()",
          "void save_particles()",
          "void load_particles()",
          "void set_render_scene(kt_render_scene@+)",
          "void copy_particles(kt_particle_engine@+)"}},
        {"kt_particle_emitter",
         {"void set_layer(uint, uint)", "void set_position(float, float)", "void set_rotation(float)",
          "void set_size(float, float)", "kt_global_emitter@ get_global_emitter()", "bool get_dead()",
          "void set_dead(bool)", "float get_x()", "float get_y()", "float get_rotation()", "float get_width()",
          "float get_height()", "float get_start_x()", "float get_start_y()"}},
        {"kt_global_emitter",
         {"void add_particle_type(kt_particle_type@+)",
          "void remove_at(uint)",
          "uint get_id()",
          "string get_name()",
          "bool get_burst()",
          "void set_burst(bool)",
          "uint get_emitter_count()",
          "kt_particle_type@ get_particle_type_at(uint)",
          "float get_density(uint)",
          "float get_density_add(uint)",
          "float get_direction(uint)",
          "float get_direction_add(uint)",
          "float get_speed(uint)",
          "float get_speed_add(uint)",
          "void set_density(uint, float)",
          "void set_density_add(uint, float)",
          "void set_direction(uint, float)",
          "void set_direction_add(uint, float)",
          "void set_speed(uint, float)",
          "void set_speed_add(uint, float)"}},
        {"kt_particle_type",
         {"void add_sprite(const string &in)", "void remove_sprite_at(uint)", "uint get_sprite_count()",
          "string get_sprite_name_at(uint)"}},
        {"kt_fluid",
         {"void add_velocity(float,float, const vec2 &in, float)",
          "void update(float)",
          "void save()",
          "void load()",
          "float get_velocity_diffusion()",
          "float get_pressure_diffusion()",
          "float get_velocity_friction_a()",
          "float get_velocity_friction_b()",
          "float get_velocity_friction_c()",
          "float get_vorticity()",
          "float get_pressure_accelleration()",
          "float get_velocity_advection()",
          "float get_pressure_advection()",
          "void set_velocity_diffusion(float)",
          "void set_pressure_diffusion(float)",
          "void set_velocity_friction_a(float)",
          "void set_velocity_friction_b(float)",
          "void set_velocity_friction_c(float)",
          "void set_vorticity(float)",
          "void set_pressure_accelleration(float)",
          "void set_velocity_advection(float)",
          "void set_pressure_advection(float)"}},
        {"kt_scene", {"kt_fluid@ get_fluid_wind()", "void set_particle_engine(kt_particle_engine@+)"}},
    };
    for(const auto& t : types)
    {
        // An ASSERT returns from the whole test. A missing type therefore stops it before the flag
        // checks below read GetTypeInfoByName results that could be null.
        asITypeInfo* type = e->GetTypeInfoByName(t.type);
        ASSERT_NE(type, nullptr) << t.type;
        for(const char* decl : t.methods) EXPECT_NE(type->GetMethodByDecl(decl), nullptr) << t.type << " " << decl;
    }
    // The engine, the placed emitter and the recipe type must carry asOBJ_GC, so the script
    // garbage collector tracks them. The particle type must not.
    EXPECT_NE(e->GetTypeInfoByName("kt_particle_engine")->GetFlags() & asOBJ_GC, 0u);
    EXPECT_NE(e->GetTypeInfoByName("kt_particle_emitter")->GetFlags() & asOBJ_GC, 0u);
    EXPECT_NE(e->GetTypeInfoByName("kt_global_emitter")->GetFlags() & asOBJ_GC, 0u);
    EXPECT_EQ(e->GetTypeInfoByName("kt_particle_type")->GetFlags() & asOBJ_GC, 0u);
    // The particle type's fields are exposed as script properties. Adding or removing one changes
    // this count of 33.
    EXPECT_EQ(e->GetTypeInfoByName("kt_particle_type")->GetPropertyCount(), 33u);
}

TEST(FxScript, RecipesEmittersAndWind)
{
    ScriptHarness harness(register_fx_world);
    // Held for the whole test, so log output from the script run is captured while the scene and
    // engine work.
    LogCapture log;
    // The script walks one path. A fresh engine already has type 0, and a new type reads as all
    // zero. Unknown sprite names are ignored. An entry starts at density 10 and speed 5. A burst
    // emitter is dead after one update but still counted. The wind is stirred while the engine
    // updates and draws. Lookups by name bind the filth prototypes, and lookups by unknown id
    // create "no name" recipes. Placing filth on a tile adds two emitters next to the lingering
    // puff, which makes three.
    ASSERT_TRUE(harness.build(R"(
void run() {
    kt_scene@ s = kt_scene(21, 20, "fx_script_test", null);
    kt_fluid@ wind = s.get_fluid_wind();
    test_expect(wind !is null, "scene fluid");
    kt_particle_engine@ pe = kt_particle_engine(s.get_render_scene(), null, wind, "particles");
    s.set_particle_engine(pe);
    test_expect(pe.get_type_count() == 1, "type 0");

    kt_particle_type@ dust = pe.add_particle_type();
    test_expect(dust.life == 0 && !dust.loop_animation && dust.tile_emitter == 0, "new type is zero");
    dust.add_sprite("particle_dust");
    dust.add_sprite("no such sprite");
    test_expect(dust.get_sprite_count() == 1 && dust.get_sprite_name_at(0) == "particle_dust", "sprites");
    dust.loop_animation = true;
    dust.life = 30;
    dust.wind_scale = 1;
    dust.frame_speed = 0.5;

    kt_global_emitter@ puff = pe.add_global_emitter("puff");
    puff.add_particle_type(dust);
    test_expect(puff.get_density(0) == 10 && puff.get_speed(0) == 5, "entry defaults");
    puff.set_density(0, 3);
    puff.set_density_add(0, 0);
    puff.set_burst(true);
    test_expect(puff.get_particle_type_at(0) is dust, "entry type");

    kt_particle_emitter@ e = pe.add_emitter(100, 50, 48, 16, 19, 17, puff.get_id());
    test_expect(e.get_x() == 100 && e.get_width() == 48 && e.get_start_y() == 50, "emitter");
    test_expect(e.get_global_emitter() is puff, "its recipe");
    pe.update(1, vec2(100, 50), 2000, false);
    test_expect(e.get_dead(), "a burst is finished after its first update");
    test_expect(pe.get_emitter_count() == 1, "lingering");

    wind.add_velocity(2.5, 1.5, vec2(0.01, 0), 1);
    wind.set_pressure_accelleration(1.5);
    test_expect(wind.get_pressure_accelleration() == 1.5, "parameter");
    for (int i = 0; i < 5; i++) {
        wind.update(1);
        pe.update(1, vec2(100, 50), 2000, false);
        pe.draw(0.5);
    }
    pe.enable_wind(false);
    pe.purge();

    kt_global_emitter@ named = pe.get_global_emitter_name("dust_ground");
    test_expect(named.get_name() == "dust_ground" && !named.get_burst(), "filth prototypes bound");
    test_expect(pe.get_global_emitter_name("dust_ground_create").get_burst(), "bursts marked");
    kt_global_emitter@ nameless = pe.get_global_emitter_id(900);
    test_expect(nameless.get_name() == "no name", "made by id");
    test_expect(pe.get_global_at(pe.get_global_count()) is null, "past the end");
    test_expect(pe.get_particle_type(77) is null, "no type");

    s.update();
    s.set_tile(2, 2, 19, true, 0, 1, 1, 0);
    s.set_tile_filth(2, 2, false, false, 1, 0, 0, 0);
    s.update();
    test_expect(pe.get_emitter_count() == 3, "the lingering puff, ambient dust and its create burst");
    s.set_particle_engine(null);
}
)"));
    // Runs the built function. The script's test_expect calls carry its checks.
    harness.call("void run()");
}

// A recipe with no entries is asked for entry 3. The bad index must end execution with a script
// exception rather than return a value.
TEST(FxScript, BadEntryIndexRaisesAScriptException)
{
    ScriptHarness harness(register_fx_world);
    ASSERT_TRUE(harness.build(R"(
float run() {
    kt_particle_engine@ pe = kt_particle_engine(null, null, null, "");
    kt_global_emitter@ g = pe.add_global_emitter("g");
    return g.get_density(3);
}
)"));
    // A context is prepared by hand here so the Execute result can be inspected. The module is the
    // one harness.build made, named "test".
    asIScriptContext* ctx = harness.engine()->CreateContext();
    ctx->Prepare(harness.engine()->GetModule("test")->GetFunctionByDecl("float run()"));
    EXPECT_EQ(ctx->Execute(), asEXECUTION_EXCEPTION);
    // The context was created in this test, so its reference is released here.
    ctx->Release();
}

} // namespace
