// libFuzzer target for the object serializer's reader: tools/run-persist-
// fuzz.sh builds it with clang from the script library, the serializer and
// the few engine sources they need, and runs it for a bounded time on seeds
// written from script-built graphs.
//
// Every input is read; a graph that comes back is copied and written again,
// so half-plausible graphs go through the copier and the writer too.
//
// Built with MW_SERIALIZER_FUZZ_SEEDS instead, it is a small program that
// writes the seeds into the folder given as its argument.

#include "audio/audio_scene.h"
#include "audio/audio_source.h"
#include "fx/fluid.h"
#include "fx/particle_engine.h"
#include "fx/particle_type.h"
#include "persist/object_serializer.h"
#include "render/render_scene.h"
#include "script/ref_counted_api.h"
#include "world/collision_shape.h"
#include "world/entity.h"
#include "world/scene.h"

#include <angelscript.h>
#include <scriptarray/scriptarray.h>
#include <scriptdictionary/scriptdictionary.h>
#include <scriptstdstring/scriptstdstring.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Each adds the serializer hooks for one group of engine types; register_engine_types calls all
// four only after the ref types and factories they concern are registered.
void register_audio_serial_types();
void register_fx_serial_types();
void register_render_serial_types();
void register_world_serial_types();

// Shapes read back belong to no scene, so nothing takes them out of one.
void ktScene::remove_shape(ktCollisionShape*) {}
// No scene type is registered here, so nothing read is ever put into one.
void ktScene::restore_entity(ktEntity*, bool, uint8_t, int32_t, int32_t) {}
// Empty like the two stubs above, so any call that would put a shape into a scene does nothing
// here.
void ktScene::insert_shape(ktCollisionShape*) {}

namespace {

// Script source for the seed graphs. graph(0) returns node a, which reaches b and c through
// handles, an interface handle, an array holding a null, nested and empty arrays, a dictionary
// mixing numbers, text, a handle and a value class, an enum, extreme integers, and a plain and a
// bound delegate; a and b point at each other and c at itself. graph(1) returns a lone leaf and
// graph(2) returns c. engine_graph builds a rig holding one of each registered engine type, with a
// self handle and a sound shared between the scene and the sounds array.
const char* kModule = R"(
enum colour { red = 1, blue = 7 }
funcdef int callback(int);
int twice(int x) { return x * 2; }
interface shape {}
class part { int weight; string name; vec2 at; }
class node : serializable, shape
{
    string label;
    node@ next;
    shape@ as_shape;
    array<node@> kids;
    array<string> tags;
    array<vec2> points;
    array<array<int>> grid;
    dictionary bag;
    part inner;
    colour tint;
    int8 small;
    uint64 huge;
    double precise;
    callback@ plain;
    callback@ bound;
    int scale = 1;
    int times(int x) { return x * scale; }
}
class leaf : serializable { float value; bool on; uint16 code; }

class walker : entity_base
{
    kt_entity@ self;
    int pad;
    float x = 3; float y = 4; float rotation = 5; int layer = 2; int d1 = 1; int d2 = -1; bool flag = true;
}
class rig : serializable
{
    kt_audio_scene@ audio;
    kt_sound@ sound;
    kt_fluid@ wind;
    kt_render_scene@ view;
    kt_particle_type@ type;
    kt_global_emitter@ recipe;
    kt_particle_emitter@ emitter;
    walker@ body;
    kt_collision_shape@ shape;
    kt_particle_engine@ particles;
    rig@ self;
    array<kt_sound@> sounds;
}
serializable@ engine_graph()
{
    rig r;
    @r.self = r;
    @r.audio = fuzz_audio_scene();
    @r.sound = fuzz_audio_scene_sound(r.audio, 1);
    r.sounds = {r.sound, fuzz_sound("loose"), null};
    @r.wind = fuzz_fluid(6, 4);
    @r.view = fuzz_render_scene(2, 3);
    @r.type = fuzz_particle_type();
    @r.recipe = fuzz_global_emitter(r.type);
    @r.emitter = fuzz_emitter(r.recipe);
    walker w;
    @w.self = fuzz_entity(w);
    @r.body = w;
    @r.shape = fuzz_shape(w.self);
    @r.particles = fuzz_particle_engine(r.view, r.wind);
    return r;
}

serializable@ graph(int variant)
{
    if(variant == 1) { leaf l; l.value = -2.5; l.on = true; l.code = 0xbeef; return l; }
    node a; node b; node c;
    a.label = "a"; b.label = "b";
    @a.next = b; @b.next = a; @c.next = c;
    @a.as_shape = c;
    a.kids = {b, null, c};
    a.tags = {"x", "", "zz"};
    vec2 p; p.x = 1; p.y = 2;
    a.points = {p, p};
    a.grid = {{1, 2}, {}, {3}};
    a.bag.set("count", 42);
    a.bag.set("ratio", 0.25);
    a.bag.set("text", "hello");
    @a.bag["peer"] = b;
    a.bag.set("flag", true);
    part q; q.name = "q";
    a.bag.set("part", q);
    a.inner.weight = 9; a.inner.name = "mop";
    a.tint = blue; a.small = -5; a.huge = 0xfedcba9876543210; a.precise = 1.0 / 3.0;
    @a.plain = twice;
    @a.bound = callback(b.times);
    if(variant == 2) return c;
    return a;
}
)";

// The engine types the serializer reads, registered as the engine does
// (reference counted, the world and particle ones garbage collected), with
// small factories for the seed graphs.
ktAudioSource* fuzz_sound(const std::string& name)
{
    auto* s = new ktAudioSource(nullptr);
    s->sound_name = name;
    s->volume = 0.5f;
    return s;
}

ktAudioScene* fuzz_audio_scene()
{
    auto* scene = new ktAudioScene(nullptr);
    scene->update_sounds(0.5f, 1.0f, 2.0f, vec3{1, 2, 3}, vec3{4, 5, 6});
    // Two sounds are adopted, so index 1, which engine_graph passes to fuzz_audio_scene_sound,
    // picks "theme".
    scene->adopt_sound(fuzz_sound("splash"));
    scene->adopt_sound(fuzz_sound("theme"));
    return scene;
}

ktAudioSource* fuzz_audio_scene_sound(ktAudioScene* scene, uint32_t i)
{
    // A null scene or an index past the end gives a null handle; with the two sounds above, index
    // 2 would return null.
    if(!scene || i >= scene->sounds().size()) return nullptr;
    // The script declaration returns a plain handle, so the caller needs its own reference; the
    // scene keeps the one it already holds.
    scene->sounds()[i]->add_ref();
    return scene->sounds()[i];
}

ktFluid* fuzz_fluid(uint32_t w, uint32_t h) { return new ktFluid(w, h, false); }

ktRenderScene* fuzz_render_scene(uint32_t layers, uint32_t sub_layers)
{
    auto* r = new ktRenderScene(layers, sub_layers);
    // Changes one cell's fog and swaps layers 0 and 1; with the 2 layers engine_graph asks for,
    // both indices are in range.
    r->set_cell_fog(1, 1, 0x80FF0000u);
    r->swap_layer_order(0, 1);
    return r;
}

// Hands a new object to the script engine's garbage collector under the registered type name, but
// only while a script context is running; called from plain C++ with no active context it returns
// the object untouched. Only the factories for the emitter recipe, emitter, particle engine,
// entity and shape use it.
template <class T>
T* collected(T* object, const char* type)
{
    if(asIScriptContext* ctx = asGetActiveContext())
        ctx->GetEngine()->NotifyGarbageCollectorOfNewObject(object, ctx->GetEngine()->GetTypeInfoByName(type));
    return object;
}

ktParticleType* fuzz_particle_type()
{
    auto* t = new ktParticleType(4, nullptr);
    t->data.life = 2;
    t->sprites = {7, 9};
    return t;
}

ktParticleEmitterPrototype* fuzz_global_emitter(ktParticleType* type)
{
    auto* p = new ktParticleEmitterPrototype(3, "smoke");
    // The same type is added twice, so the recipe holds two references to one object and the seed
    // exercises a shared reference.
    p->add_entry(type);
    p->add_entry(type);
    return collected(p, "kt_global_emitter");
}

ktParticleEmitter* fuzz_emitter(ktParticleEmitterPrototype* prototype)
{
    auto* e = new ktParticleEmitter(nullptr, prototype);
    e->accumulators = {0.5f, 0.25f};
    return collected(e, "kt_particle_emitter");
}

// An engine with live particles, an emitter, two types and two recipes.
ktParticleEngine* fuzz_particle_engine(ktRenderScene* scene, ktFluid* fluid)
{
    // The engine is handed to the collector first; the type, two recipes and the emitter are then
    // made through it.
    auto* e = collected(new ktParticleEngine(scene, nullptr, fluid, "fx"), "kt_particle_engine");
    ktParticleType* t = e->make_type(1);
    t->data.life = 10;
    t->sprites = {1};
    ktParticleEmitterPrototype* p = e->make_prototype("smoke", 1);
    p->add_entry(t);
    p->entries[0].density = 500;
    e->make_prototype("dust", 2);
    e->make_emitter(0, 0, 50, 50, 1, 1, 1);
    // One update step with the emitter set up above, so the written engine holds live particles
    // and not only empty lists.
    e->update(0.5f, vec2{0, 0}, 100000, false);
    return e;
}

ktEntity* fuzz_entity(asIScriptObject* object)
{
    // A null script object is allowed and then gives the entity no engine either.
    return collected(new ktEntity(object, object ? object->GetEngine() : nullptr), "kt_entity");
}

ktCollisionShape* fuzz_shape(ktEntity* entity)
{
    return collected(new ktCollisionShape(nullptr, entity, kt_rectangle{-1, -2, 3, 4}, 5), "kt_collision_shape");
}

// Registers the entity_base interface that the script class walker implements, four plain ref
// types and six garbage-collected ones, then the script factories and the serializer hooks. Any
// factory that fails to register aborts, because kModule calls every one of them and could not
// build.
void register_engine_types(asIScriptEngine* engine)
{
    engine->RegisterInterface("entity_base");
    for(const char* type : {"kt_sound", "kt_fluid", "kt_render_scene", "kt_particle_type"})
        register_ref_type(engine, type, false);
    for(const char* type : {"kt_audio_scene", "kt_global_emitter", "kt_particle_emitter", "kt_entity",
                            "kt_collision_shape", "kt_particle_engine"})
        register_ref_type(engine, type, true);
    // Pairs each script declaration with its C function so one loop can register the whole table.
    struct Fn {
        const char* decl;
        asSFuncPtr fn;
    };
    for(const Fn& f : {
            Fn{"kt_sound@ fuzz_sound(const string &in)", asFUNCTION(fuzz_sound)},
            Fn{"kt_audio_scene@ fuzz_audio_scene()", asFUNCTION(fuzz_audio_scene)},
            Fn{"kt_sound@ fuzz_audio_scene_sound(kt_audio_scene@+, uint)", asFUNCTION(fuzz_audio_scene_sound)},
            Fn{"kt_fluid@ fuzz_fluid(uint, uint)", asFUNCTION(fuzz_fluid)},
            Fn{"kt_render_scene@ fuzz_render_scene(uint, uint)", asFUNCTION(fuzz_render_scene)},
            Fn{"kt_particle_type@ fuzz_particle_type()", asFUNCTION(fuzz_particle_type)},
            Fn{"kt_global_emitter@ fuzz_global_emitter(kt_particle_type@+)", asFUNCTION(fuzz_global_emitter)},
            Fn{"kt_particle_emitter@ fuzz_emitter(kt_global_emitter@+)", asFUNCTION(fuzz_emitter)},
            Fn{"kt_entity@ fuzz_entity(entity_base@+)", asFUNCTION(fuzz_entity)},
            Fn{"kt_particle_engine@ fuzz_particle_engine(kt_render_scene@+, kt_fluid@+)",
               asFUNCTION(fuzz_particle_engine)},
            Fn{"kt_collision_shape@ fuzz_shape(kt_entity@+)", asFUNCTION(fuzz_shape)},
        })
        if(engine->RegisterGlobalFunction(f.decl, f.fn, asCALL_CDECL) < 0)
        {
            std::fprintf(stderr, "cannot register %s\n", f.decl);
            std::abort();
        }
    register_audio_serial_types();
    register_fx_serial_types();
    register_render_serial_types();
    register_world_serial_types();
}

// Quiet while fuzzing (hostile type names make the library complain), loud
// while the module is built.
bool quiet = false;
// Message callback for the script engine; prints section, row and column until quiet is set.
void message(const asSMessageInfo* info, void*)
{
    if(!quiet) std::fprintf(stderr, "%s (%d, %d): %s\n", info->section, info->row, info->col, info->message);
}

// Owns the one script engine and the built module that every seed run and fuzz input uses.
struct Engine {
    asIScriptEngine* engine = nullptr;
    asIScriptModule* module = nullptr;

    Engine()
    {
        engine = asCreateScriptEngine();
        engine->SetMessageCallback(asFUNCTION(message), nullptr, asCALL_CDECL);
        // Array comes before string and dictionary because the dictionary add-on uses both; the
        // true lets array<T> also be written as T[].
        RegisterScriptArray(engine, true);
        RegisterStdString(engine);
        RegisterScriptDictionary(engine);
        engine->RegisterInterface("serializable");
        // A plain value type of two floats; the property offsets 0 and 4 assume x and y lie next
        // to each other in vec2.
        engine->RegisterObjectType("vec2", sizeof(vec2),
                                   asOBJ_VALUE | asOBJ_POD | asOBJ_APP_CLASS | asOBJ_APP_CLASS_ALLFLOATS);
        engine->RegisterObjectProperty("vec2", "float x", 0);
        engine->RegisterObjectProperty("vec2", "float y", 4);
        // Written field by field, as the game's own value types register.
        register_serial_value_type("vec2");
        // Engine types come before the build, since kModule names them and calls their factories.
        register_engine_types(engine);
        // ALWAYS_CREATE drops any earlier module of the same name before the section is added.
        module = engine->GetModule("main", asGM_ALWAYS_CREATE);
        module->AddScriptSection("fuzz", kModule);
        // A build failure aborts while quiet is still false, so the compiler's messages have
        // already been printed.
        if(module->Build() < 0)
        {
            std::fprintf(stderr, "the fuzz module does not build\n");
            std::abort();
        }
        // From here on, messages from reading hostile input are not printed.
        quiet = true;
    }
};

Engine& shared()
{
    // Built on first use and kept for the whole process, so the module compiles once and state
    // left by one input stays for the next.
    static Engine e;
    return e;
}

} // namespace

#ifdef MW_SERIALIZER_FUZZ_SEEDS
// Writes seed_graph_0 to seed_graph_2 from graph(0..2) and seed_graph_3 from engine_graph into the
// given folder; returns 2 on wrong usage and 1 when a script run, the writer or a file write
// fails.
int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    Engine& e = shared();
    asIScriptContext* ctx = e.engine->CreateContext();
    for(int variant = 0; variant < 4; ++variant)
    {
        if(variant < 3)
        {
            ctx->Prepare(e.module->GetFunctionByDecl("serializable@ graph(int)"));
            // The variant fills the int parameter of graph; variant 3 takes the other branch since
            // engine_graph has no arguments.
            ctx->SetArgDWord(0, asDWORD(variant));
        }
        else
        {
            ctx->Prepare(e.module->GetFunctionByDecl("serializable@ engine_graph()"));
        }
        if(ctx->Execute() != asEXECUTION_FINISHED) return 1;
        // The context keeps the returned object alive until it is prepared again or released, so
        // root needs no release of its own here.
        auto* root = static_cast<asIScriptObject*>(ctx->GetReturnObject());
        std::vector<uint8_t> bytes;
        std::string error;
        if(!serialize_object_graph(e.engine, e.module, root, bytes, error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // For example, variant 3 with folder "seeds" writes "seeds/seed_graph_3".
        const std::string path = std::string(argv[1]) + "/seed_graph_" + std::to_string(variant);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        std::fclose(f);
    }
    // The context is released before the engine is shut down.
    ctx->Release();
    e.engine->ShutDownAndRelease();
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Engine& e = shared();
    std::string error;
    // Returns null with text in error when the bytes cannot be read; otherwise the caller holds a
    // reference to the root.
    asIScriptObject* root = deserialize_object_graph(e.engine, e.module, data, size, error);
    if(root)
    {
        // The copy only exercises the copier; it is dropped at once, and a failure leaves error
        // set and nothing to release.
        if(asIScriptObject* copy = fork_object_graph(e.engine, root, error)) copy->Release();
        std::vector<uint8_t> again;
        // The bytes and the result are discarded; only the work of writing again matters.
        serialize_object_graph(e.engine, e.module, root, again, error);
        // Releases the reference deserialize_object_graph returned; cycles inside the graph are
        // left to the full collection below.
        root->Release();
    }
    // Everything the input made goes now. The library keeps some pointers at
    // 4-byte offsets, where the leak checker cannot see them: objects left
    // to a later collection would look leaked.
    e.engine->GarbageCollect(asGC_FULL_CYCLE);
    // libFuzzer expects 0 here; a failed read is an ordinary outcome, not a crash.
    return 0;
}
#endif
