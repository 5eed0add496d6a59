// Script bindings of particles and wind: kt_particle_engine,
// kt_particle_emitter, kt_global_emitter, kt_particle_type and kt_fluid.

#include "script/script_api.h"

#include "fx/fluid.h"
#include "fx/particle_engine.h"
#include "render/render_scene.h"
#include "script/ref_counted_api.h"
#include "script/script_binding.h"

#include <angelscript.h>

#include <cstddef>
#include <string>

namespace {

// Returns the engine of the script context running on this thread, or null when no script is
// executing. Native code that creates objects outside a script call therefore gets null here.
asIScriptEngine* active_engine()
{
    asIScriptContext* ctx = asGetActiveContext();
    return ctx ? ctx->GetEngine() : nullptr;
}

// Hands a new native object to the AngelScript collector under the script type of the given name.
// Nothing happens without a running script context or with a null object. The type is looked up by
// name on every call, so it costs one engine lookup per created object.
void notify_gc(ktRefCounted* object, const char* type_name)
{
    asIScriptEngine* engine = active_engine();
    if(!engine || !object) return;
    // Types only declared for handles have no collector behaviours.
    asITypeInfo* type = engine->GetTypeInfoByName(type_name);
    // Both checks are needed: the name may not be registered, and only types registered with
    // asOBJ_GC may be announced.
    if(type && (type->GetFlags() & asOBJ_GC)) engine->NotifyGarbageCollectorOfNewObject(object, type);
}

// Objects the engine makes for scripts are handed to the collector once.
void engine_created(ktRefCounted* object, ktFxObjectKind kind)
{
    // Installed as kt_fx_created by register_fx_api. Any kind other than kt_fx_emitter is
    // announced as a kt_global_emitter.
    notify_gc(object, kind == kt_fx_emitter ? "kt_particle_emitter" : "kt_global_emitter");
}

// Script factory of kt_particle_engine. It builds the engine from the scene, audio scene, fluid
// and sprite buffer name the script passed, then announces it to the collector before the script
// receives the handle. The collector therefore knows of every engine a script constructs.
ktParticleEngine* engine_factory(ktRenderScene* render_scene, ktRefCounted* audio_scene, ktFluid* fluid,
                                 const std::string& buffer)
{
    auto* engine = new ktParticleEngine(render_scene, audio_scene, fluid, buffer);
    notify_gc(engine, "kt_particle_engine");
    return engine;
}

// Free function registered with asCALL_CDECL_OBJFIRST, so the script object arrives as self. All
// four script arguments go to ktParticleEngine::update unchanged.
void engine_update(ktParticleEngine* self, float t, vec2 centre, float radius, bool burst_only)
{
    self->update(t, centre, radius, burst_only);
}

// One method registration: the declaration string, the function pointer and its calling
// convention. The convention defaults to asCALL_THISCALL, so entries built with asMETHOD need only
// two fields. Free functions such as engine_update must name their convention.
struct Method {
    const char* decl;
    asSFuncPtr fn;
    asDWORD convention = asCALL_THISCALL;
};

// Registers the entries in list order on the named type. The declaration string goes to MW_CHECK
// together with the registration result, so a rejected entry can be identified by its text.
void methods(asIScriptEngine* engine, const char* type, std::initializer_list<Method> list)
{
    for(const Method& m : list) MW_CHECK(engine->RegisterObjectMethod(type, m.decl, m.fn, m.convention), m.decl);
}

// Another subsystem may not have registered a type the particle interface
// names; an opaque stand-in keeps the declarations valid.
void ensure_type(asIScriptEngine* engine, const char* name)
{
    // Registers the name only when the engine has none yet, so a call made after the owning
    // subsystem registered the real type changes nothing. The false flag matches the one
    // register_fx_api gives kt_particle_type and kt_fluid.
    if(!engine->GetTypeInfoByName(name)) register_ref_type(engine, name, false);
}

// Exposes every member of ktParticleTypeData as a script property of kt_particle_type. AngelScript
// resolves a property as a byte offset from the start of the registered object. Because data is
// nested inside ktParticleType, each offset is measured on a real object: member address minus
// object address. For example, if data began 16 bytes into the object and life were its first
// member, "float life" would be registered at 16.
void register_type_properties(asIScriptEngine* engine)
{
    // Offsets of the data block's members within the type object.
    ktParticleType probe(0, nullptr);
    const char* base = reinterpret_cast<const char*>(&probe);
    const ktParticleTypeData& d = probe.data;
    // RegisterObjectProperty takes the offset as an int, so the pointer difference is narrowed
    // here.
    auto at = [base](const void* member) { return int(reinterpret_cast<const char*>(member) - base); };
    // Each declared type must match the C++ member it points at (float, bool, and uint for the
    // uint32_t emitter ids). The script engine reads and writes the memory at that offset as the
    // declared type.
    const struct {
        const char* decl;
        int offset;
    } props[] = {
        {"float life", at(&d.life)},
        {"float life_add", at(&d.life_add)},
        {"float frame", at(&d.frame)},
        {"float frame_add", at(&d.frame_add)},
        {"float frame_speed", at(&d.frame_speed)},
        {"float frame_speed_add", at(&d.frame_speed_add)},
        {"bool loop_animation", at(&d.loop_animation)},
        {"float rotation", at(&d.rotation)},
        {"float rotation_add", at(&d.rotation_add)},
        {"float rotation_speed", at(&d.rotation_speed)},
        {"float rotation_speed_add", at(&d.rotation_speed_add)},
        {"float scale", at(&d.scale)},
        {"float scale_add", at(&d.scale_add)},
        {"float x_scale", at(&d.x_scale)},
        {"float x_scale_add", at(&d.x_scale_add)},
        {"float y_scale", at(&d.y_scale)},
        {"float y_scale_add", at(&d.y_scale_add)},
        {"float x_scale_end", at(&d.x_scale_end)},
        {"float x_scale_end_add", at(&d.x_scale_end_add)},
        {"float y_scale_end", at(&d.y_scale_end)},
        {"float y_scale_end_add", at(&d.y_scale_end_add)},
        {"float x_friction", at(&d.x_friction)},
        {"float y_friction", at(&d.y_friction)},
        {"float wind_scale", at(&d.wind_scale)},
        {"float wind_scale_add", at(&d.wind_scale_add)},
        {"float gravity", at(&d.gravity)},
        {"float gravity_direction", at(&d.gravity_direction)},
        {"bool flip_x", at(&d.flip_x)},
        {"bool flip_y", at(&d.flip_y)},
        {"bool collision_tile", at(&d.collision_tile)},
        {"uint tile_emitter", at(&d.tile_emitter)},
        {"uint hitable_emitter", at(&d.hitable_emitter)},
        {"uint hitbox_emitter", at(&d.hitbox_emitter)},
    };
    // Every property is checked on its own, so one rejected declaration is reported with its text.
    for(const auto& p : props) MW_CHECK(engine->RegisterObjectProperty("kt_particle_type", p.decl, p.offset), p.decl);
}

} // namespace

// How the object serializer handles fluids, particle types and emitters (fx_serial.cpp).
void register_fx_serial_types();

// Order matters here. Serializer hooks and the creation callback are set first. Every type that a
// declaration below names must exist before that declaration is registered, because AngelScript
// parses declarations at registration time. For that reason all five fx types are declared before
// any method: add_emitter on kt_particle_engine, for instance, returns a kt_particle_emitter
// handle. kt_render_scene, vec2 and string are neither ensured nor registered here, so they must
// already be registered when this runs.
void register_fx_api(asIScriptEngine* engine)
{
    // Registers the serializer handlers from fx_serial.cpp. The serializer can then write, read
    // and copy the five fx types.
    register_fx_serial_types();
    // Lets objects that the particle engine creates itself, such as emitters and global emitters,
    // reach the collector through engine_created.
    kt_fx_created = engine_created;
    // These two types are named by the factory and by add_sprite_set. Ensuring them keeps those
    // declarations parseable whether or not their own subsystem has registered them yet.
    ensure_type(engine, "kt_audio_scene");
    ensure_type(engine, "kt_game_sprite_cache");

    // The three types registered with true are the ones whose new objects pass through notify_gc:
    // engines from the factory, emitters and global emitters through kt_fx_created.
    register_ref_type(engine, "kt_particle_engine", true);
    register_ref_type(engine, "kt_particle_emitter", true);
    register_ref_type(engine, "kt_global_emitter", true);
    register_ref_type(engine, "kt_particle_type", false);
    register_ref_type(engine, "kt_fluid", false);

    // The @+ parameters are auto-handles, so AngelScript manages the references of the passed
    // scene, audio scene and fluid around the call, and engine_factory receives plain pointers.
    MW_CHECK(engine->RegisterObjectBehaviour(
                 "kt_particle_engine", asBEHAVE_FACTORY,
                 "kt_particle_engine@ f(kt_render_scene@+, kt_audio_scene@+, kt_fluid@+, const string &in)",
                 asFUNCTION(engine_factory), asCALL_CDECL),
             "kt_particle_engine factory");
    // Only update goes through a free function. Every other entry binds a ktParticleEngine member
    // with the default thiscall convention, and the script names match the member names.
    methods(
        engine, "kt_particle_engine",
        {
            {"void update(float, vec2, float, bool)", asFUNCTION(engine_update), asCALL_CDECL_OBJFIRST},
            {"void draw(float)", asMETHOD(ktParticleEngine, draw)},
            {"void purge()", asMETHOD(ktParticleEngine, purge)},
            {"void enable_wind(bool)", asMETHOD(ktParticleEngine, enable_wind)},
            {"void add_sprite_set(kt_game_sprite_cache@+, const string &in)",
             asMETHOD(ktParticleEngine, add_sprite_set)},
            {"kt_particle_emitter@ add_emitter(float, float, float, float, uint, uint, int)",
             asMETHOD(ktParticleEngine, add_emitter)},
            {"kt_global_emitter@ add_global_emitter(const string &in)", asMETHOD(ktParticleEngine, add_global_emitter)},
            {"kt_global_emitter@ add_global_emitter_id(const string &in, uint)",
             asMETHOD(ktParticleEngine, add_global_emitter_id)},
            {"kt_global_emitter@ get_global_emitter_name(const string &in)",
             asMETHOD(ktParticleEngine, get_global_emitter_name)},
            {"kt_global_emitter@ get_global_emitter_id(uint)", asMETHOD(ktParticleEngine, get_global_emitter_id)},
            {"kt_particle_type@ add_particle_type()", asMETHOD(ktParticleEngine, add_particle_type)},
            {"kt_particle_type@ add_particle_type_id(uint)", asMETHOD(ktParticleEngine, add_particle_type_id)},
            {"kt_particle_type@ get_particle_type(uint)", asMETHOD(ktParticleEngine, get_particle_type)},
            {"uint get_type_count()", asMETHOD(ktParticleEngine, get_type_count)},
            {"uint get_global_count()", asMETHOD(ktParticleEngine, get_global_count)},
            {"uint get_emitter_count()", asMETHOD(ktParticleEngine, get_emitter_count)},
            {"kt_global_emitter@ get_global_at(uint)", asMETHOD(ktParticleEngine, get_global_at)},
            {"kt_particle_type@ get_particle_type_at(uint)", asMETHOD(ktParticleEngine, get_particle_type_at)},
            {"kt_particle_emitter@ get_emitter_at(uint)", asMETHOD(ktParticleEngine, get_emitter_at)},
            {"void save_emitters()", asMETHOD(ktParticleEngine, save_emitters)},
            {"void load_emitters()", asMETHOD(ktParticleEngine, load_emitters)},
            {"void save_particles()", asMETHOD(ktParticleEngine, save_particles)},
            {"void load_particles()", asMETHOD(ktParticleEngine, load_particles)},
            {"void set_render_scene(kt_render_scene@+)", asMETHOD(ktParticleEngine, set_render_scene)},
            {"void copy_particles(kt_particle_engine@+)", asMETHOD(ktParticleEngine, copy_particles)},
        });

    // Every entry binds a ktParticleEmitter member directly with thiscall.
    methods(engine, "kt_particle_emitter",
            {
                {"void set_layer(uint, uint)", asMETHOD(ktParticleEmitter, set_layer)},
                {"void set_position(float, float)", asMETHOD(ktParticleEmitter, set_position)},
                {"void set_rotation(float)", asMETHOD(ktParticleEmitter, set_rotation)},
                {"void set_size(float, float)", asMETHOD(ktParticleEmitter, set_size)},
                {"kt_global_emitter@ get_global_emitter()", asMETHOD(ktParticleEmitter, get_global_emitter)},
                {"bool get_dead()", asMETHOD(ktParticleEmitter, get_dead)},
                {"void set_dead(bool)", asMETHOD(ktParticleEmitter, set_dead)},
                {"float get_x()", asMETHOD(ktParticleEmitter, get_x)},
                {"float get_y()", asMETHOD(ktParticleEmitter, get_y)},
                {"float get_rotation()", asMETHOD(ktParticleEmitter, get_rotation)},
                {"float get_width()", asMETHOD(ktParticleEmitter, get_width)},
                {"float get_height()", asMETHOD(ktParticleEmitter, get_height)},
                {"float get_start_x()", asMETHOD(ktParticleEmitter, get_start_x)},
                {"float get_start_y()", asMETHOD(ktParticleEmitter, get_start_y)},
            });

    using P = ktParticleEmitterPrototype;
    // The script type kt_global_emitter is backed by ktParticleEmitterPrototype, the same class
    // the serializer handles under that name.
    methods(engine, "kt_global_emitter",
            {
                {"void add_particle_type(kt_particle_type@+)", asMETHOD(P, add_particle_type)},
                {"void remove_at(uint)", asMETHOD(P, remove_at)},
                {"uint get_id()", asMETHOD(P, get_id)},
                {"string get_name()", asMETHOD(P, get_name)},
                {"bool get_burst()", asMETHOD(P, get_burst)},
                {"void set_burst(bool)", asMETHOD(P, set_burst)},
                {"uint get_emitter_count()", asMETHOD(P, get_emitter_count)},
                {"kt_particle_type@ get_particle_type_at(uint)", asMETHOD(P, get_particle_type_at)},
                {"float get_density(uint)", asMETHOD(P, get_density)},
                {"float get_density_add(uint)", asMETHOD(P, get_density_add)},
                {"float get_direction(uint)", asMETHOD(P, get_direction)},
                {"float get_direction_add(uint)", asMETHOD(P, get_direction_add)},
                {"float get_speed(uint)", asMETHOD(P, get_speed)},
                {"float get_speed_add(uint)", asMETHOD(P, get_speed_add)},
                {"void set_density(uint, float)", asMETHOD(P, set_density)},
                {"void set_density_add(uint, float)", asMETHOD(P, set_density_add)},
                {"void set_direction(uint, float)", asMETHOD(P, set_direction)},
                {"void set_direction_add(uint, float)", asMETHOD(P, set_direction_add)},
                {"void set_speed(uint, float)", asMETHOD(P, set_speed)},
                {"void set_speed_add(uint, float)", asMETHOD(P, set_speed_add)},
            });

    // The data properties are registered before the sprite methods of the same type.
    register_type_properties(engine);
    methods(engine, "kt_particle_type",
            {
                {"void add_sprite(const string &in)", asMETHOD(ktParticleType, add_sprite)},
                {"void remove_sprite_at(uint)", asMETHOD(ktParticleType, remove_sprite_at)},
                {"uint get_sprite_count()", asMETHOD(ktParticleType, get_sprite_count)},
                {"string get_sprite_name_at(uint)", asMETHOD(ktParticleType, get_sprite_name_at)},
            });

    // Every kt_fluid entry is a thiscall binding of a ktFluid member: velocity input, stepping,
    // save and load, and a getter and setter for each solver parameter.
    methods(engine, "kt_fluid",
            {
                {"void add_velocity(float,float, const vec2 &in, float)", asMETHOD(ktFluid, add_velocity)},
                {"void update(float)", asMETHOD(ktFluid, update)},
                {"void save()", asMETHOD(ktFluid, save)},
                {"void load()", asMETHOD(ktFluid, load)},
                {"float get_velocity_diffusion()", asMETHOD(ktFluid, get_velocity_diffusion)},
                {"float get_pressure_diffusion()", asMETHOD(ktFluid, get_pressure_diffusion)},
                {"float get_velocity_friction_a()", asMETHOD(ktFluid, get_velocity_friction_a)},
                {"float get_velocity_friction_b()", asMETHOD(ktFluid, get_velocity_friction_b)},
                {"float get_velocity_friction_c()", asMETHOD(ktFluid, get_velocity_friction_c)},
                {"float get_vorticity()", asMETHOD(ktFluid, get_vorticity)},
                {"float get_pressure_accelleration()", asMETHOD(ktFluid, get_pressure_acceleration)},
                {"float get_velocity_advection()", asMETHOD(ktFluid, get_velocity_advection)},
                {"float get_pressure_advection()", asMETHOD(ktFluid, get_pressure_advection)},
                {"void set_velocity_diffusion(float)", asMETHOD(ktFluid, set_velocity_diffusion)},
                {"void set_pressure_diffusion(float)", asMETHOD(ktFluid, set_pressure_diffusion)},
                {"void set_velocity_friction_a(float)", asMETHOD(ktFluid, set_velocity_friction_a)},
                {"void set_velocity_friction_b(float)", asMETHOD(ktFluid, set_velocity_friction_b)},
                {"void set_velocity_friction_c(float)", asMETHOD(ktFluid, set_velocity_friction_c)},
                {"void set_vorticity(float)", asMETHOD(ktFluid, set_vorticity)},
                {"void set_pressure_accelleration(float)", asMETHOD(ktFluid, set_pressure_acceleration)},
                {"void set_velocity_advection(float)", asMETHOD(ktFluid, set_velocity_advection)},
                {"void set_pressure_advection(float)", asMETHOD(ktFluid, set_pressure_advection)},
            });
}
