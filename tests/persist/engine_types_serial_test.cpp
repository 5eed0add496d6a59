// The object serializer on the engine's own reference types: sounds, audio
// scenes, the wind fluid, render scenes, text fields, sprite caches,
// particle types and emitters. Each round-trips (written and read back,
// and copied in memory) with shared handles and cycles around it, and every
// cut or mutation of its bytes gives an error or a whole graph, never a
// crash.
#include "audio/audio_scene.h"
#include "audio/audio_source.h"
#include "fx/fluid.h"
#include "fx/particle_engine.h"
#include "fx/particle_type.h"
#include "persist/object_serializer.h"
#include "render/render_scene.h"
#include "script/script_api.h"
#include "sprites/sprite_cache.h"
#include "sprites/text_field.h"
#include "world/collision_shape.h"
#include "world/entity.h"
#include "world/scene.h"

#include "support/script_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// --- objects made and compared from C++ ------------------------------------

ktAudioSource* make_sound(const std::string& name, float volume, float time_scale, bool script)
{
    // Fills in exactly the fields that same_sound compares. It is registered as test_sound, which
    // returns a kt_sound handle to the script.
    auto* s = new ktAudioSource(nullptr);
    s->sound_name = name;
    s->volume = volume;
    s->time_scale = time_scale;
    s->script = script;
    return s;
}

ktAudioScene* make_audio_scene()
{
    // The settings and the two sounds set here are what same_audio_scene compares. The second
    // sound, "theme", is the one kSharedModule looks up by index 1.
    auto* scene = new ktAudioScene(nullptr);
    scene->update_sounds(0.5f, 0.75f, 1.5f, vec3{1.0f, 2.0f, 3.0f}, vec3{-4.0f, 5.0f, -6.0f});
    scene->mute(false, true);
    scene->adopt_sound(make_sound("splash", 0.25f, 1.0f, false));
    scene->adopt_sound(make_sound("theme", 1.0f, 0.5f, true));
    return scene;
}

// A handle returned to the script carries a reference, so one is added before returning. An index
// past the end, or a null scene, gives null.
ktAudioSource* audio_scene_sound(ktAudioScene* scene, uint32_t i)
{
    if(!scene || i >= scene->sounds().size()) return nullptr;
    scene->sounds()[i]->add_ref();
    return scene->sounds()[i];
}

ktFluid* make_fluid(uint32_t w, uint32_t h) { return new ktFluid(w, h, false); }

ktRenderScene* make_render_scene()
{
    // Makes a render scene of 3 layers by 4 sub-layers, which is 12 cells;
    // ImplausibleSizesAreRefused searches for these counts. Each setter below changes one cell or
    // one setting away from its default, so the per-cell comparison has a difference to detect.
    auto* s = new ktRenderScene(3, 4);
    s->set_camera(camera{100.0f, -50.0f, 2.0f, 15.0f, 1.0f, 1.0f});
    s->set_cell_fog(1, 2, 0x80112233u);
    s->set_cell_visible(2, 3, false);
    s->set_cell_detail_factor(0, 1, 0.5f);
    s->set_cell_scale(2, 0, 0.25f);
    s->swap_layer_order(0, 2);
    s->set_star_settings(ktStarSettings{0.9f, 0.3f, 0.1f, 0.6f});
    s->begin_trail(2, 1);
    s->end_trail();
    s->set_slot(7);
    return s;
}

ktGameSpriteCache* make_sprite_cache()
{
    auto* c = new ktGameSpriteCache();
    c->entry("player");
    c->entry("effects");
    return c;
}

// Uses a relative tolerance with a floor of 1. For example, a = 1000 allows a difference of 0.001,
// while a = 0.5 allows 1e-6.
bool near(float a, float b) { return std::fabs(a - b) <= 1e-6f * std::max(1.0f, std::fabs(a)); }

bool same_sound(ktAudioSource* a, ktAudioSource* b)
{
    // Requires two distinct objects with equal fields, and the copy must not be playing.
    return a && b && a != b && a->sound_name == b->sound_name && a->volume == b->volume &&
           a->time_scale == b->time_scale && a->script == b->script && !b->is_playing();
}

bool same_audio_scene(ktAudioScene* a, ktAudioScene* b)
{
    // Compares the sound count and some of the settings, such as listener x and z and velocity y.
    // Then it compares each sound against the one at the same index.
    if(!a || !b || a == b || a->sounds().size() != b->sounds().size()) return false;
    const ktAudioScene::Settings x = a->settings(), y = b->settings();
    if(x.sfx_time_scale != y.sfx_time_scale || x.music_time_scale != y.music_time_scale ||
       x.ambience_time_scale != y.ambience_time_scale || x.listener_position.x != y.listener_position.x ||
       x.listener_position.z != y.listener_position.z || x.listener_velocity.y != y.listener_velocity.y ||
       x.sounds_muted != y.sounds_muted || x.streams_muted != y.streams_muted)
        return false;
    for(size_t i = 0; i < a->sounds().size(); ++i)
        if(!same_sound(a->sounds()[i], b->sounds()[i])) return false;
    return true;
}

bool same_fluid(ktFluid* a, ktFluid* b)
{
    return a && b && a != b && a->width() == b->width() && a->height() == b->height();
}

bool same_render_scene(ktRenderScene* a, ktRenderScene* b)
{
    // Beyond the settings and each cell's parameters, every cell of the copy must hold no quads.
    if(!a || !b || a == b || a->layer_count() != b->layer_count() || a->sub_layer_count() != b->sub_layer_count())
        return false;
    const camera &ca = a->get_camera(), &cb = b->get_camera();
    if(ca.x != cb.x || ca.y != cb.y || ca.zoom != cb.zoom || ca.rotation != cb.rotation) return false;
    const ktStarSettings &sa = a->star_settings(), &sb = b->star_settings();
    if(sa.scale_top != sb.scale_top || sa.scale_middle != sb.scale_middle || sa.scale_bottom != sb.scale_bottom ||
       sa.gradient_middle != sb.gradient_middle)
        return false;
    if(a->trail_layer() != b->trail_layer() || a->trail_sub_layer() != b->trail_sub_layer() || a->slot() != b->slot() ||
       a->glass_used() != b->glass_used())
        return false;
    for(uint32_t l = 0; l < a->layer_count(); ++l)
    {
        if(a->layer_position(l) != b->layer_position(l)) return false;
        for(uint32_t s = 0; s < a->sub_layer_count(); ++s)
        {
            const ktCellParameters &pa = a->cell_parameters(l, s), &pb = b->cell_parameters(l, s);
            if(pa.fog != pb.fog || pa.visible != pb.visible || pa.detail_factor != pb.detail_factor ||
               pa.scale != pb.scale)
                return false;
            if(b->quads_in_cell(b->storage_cell(l, s)) != 0) return false;
        }
    }
    return true;
}

bool same_text_field(ktTextField* a, ktTextField* b)
{
    return a && b && a != b && a->text() == b->text() && a->font_name() == b->font_name() &&
           a->font_size() == b->font_size() && a->colour() == b->colour() && a->width() == b->width() &&
           a->align() == b->align() && a->align_v() == b->align_v();
}

bool same_sprite_cache(ktGameSpriteCache* a, ktGameSpriteCache* b)
{
    // The keys must match in the same order. Each entry must be a different object from the
    // original's and carry the name of its key.
    if(!a || !b || a == b || a->entries().size() != b->entries().size()) return false;
    for(auto ia = a->entries().begin(), ib = b->entries().begin(); ia != a->entries().end(); ++ia, ++ib)
        if(ia->first != ib->first || ia->second == ib->second || ib->second->name() != ia->first) return false;
    return true;
}

bool same_particle_type(ktParticleType* a, ktParticleType* b)
{
    // Compares the id, the sprite list and a subset of the data fields.
    if(!a || !b || a == b || a->id != b->id || a->sprites != b->sprites) return false;
    const ktParticleTypeData &x = a->data, &y = b->data;
    return x.life == y.life && x.life_add == y.life_add && x.loop_animation == y.loop_animation &&
           x.rotation_speed == y.rotation_speed && x.gravity_direction == y.gravity_direction && x.flip_y == y.flip_y &&
           x.collision_tile == y.collision_tile && x.tile_emitter == y.tile_emitter &&
           x.hitbox_emitter == y.hitbox_emitter && x.wind_scale_add == y.wind_scale_add;
}

bool same_particle_emitter_in(ktParticleEmitter* a, ktParticleEmitter* b);

bool same_global_emitter(ktParticleEmitterPrototype* a, ktParticleEmitterPrototype* b)
{
    // Entries are compared by position. The kt_global_emitter case adds t, a new type and t again,
    // so entries 0 and 2 must share a type in the copy, while entry 1 stays separate.
    if(!a || !b || a == b || a->id != b->id || a->name != b->name || a->burst != b->burst || a->spark != b->spark ||
       a->sound_name != b->sound_name || a->entries.size() != b->entries.size())
        return false;
    for(size_t i = 0; i < a->entries.size(); ++i)
    {
        const ktEmitterEntry &x = a->entries[i], &y = b->entries[i];
        if(x.density != y.density || x.density_add != y.density_add || x.direction != y.direction ||
           x.direction_add != y.direction_add || x.speed != y.speed || x.speed_add != y.speed_add)
            return false;
        // Both entries have a type or neither has, and when present the types must match.
        if(!x.type != !y.type || (x.type && !same_particle_type(x.type, y.type))) return false;
        // Entries sharing a type still share it.
        for(size_t j = 0; j < i; ++j)
            if((a->entries[j].type == x.type) != (b->entries[j].type == y.type)) return false;
    }
    return true;
}

bool same_particle_emitter_in(ktParticleEmitter* a, ktParticleEmitter* b)
{
    // Also compares the emitter's recipe. The area is compared within the near tolerance, and the
    // other fields exactly.
    if(!a || !b || a == b || a->accumulators != b->accumulators) return false;
    if(!a->prototype != !b->prototype || (a->prototype && !same_global_emitter(a->prototype, b->prototype)))
        return false;
    return a->x == b->x && a->y == b->y && a->start_x == b->start_x && a->start_y == b->start_y &&
           a->rotation == b->rotation && a->width == b->width && a->height == b->height && near(a->area, b->area) &&
           a->flip == b->flip && a->layer == b->layer && a->sub_layer == b->sub_layer && a->linger == b->linger &&
           a->finished == b->finished;
}

// One read or copied on its own belongs to no engine.
bool same_particle_emitter(ktParticleEmitter* a, ktParticleEmitter* b)
{
    // Registered as test_same for emitters read or forked on their own. The copy must match and
    // have no engine.
    return same_particle_emitter_in(a, b) && b && !b->engine;
}

bool same_particle_engine(ktParticleEngine* a, ktParticleEngine* b)
{
    // Compares the engine's own state. The render scene and fluid it holds must be distinct
    // copies.
    if(!a || !b || a == b || a->sprite_buffer() != b->sprite_buffer() || a->random().seed != b->random().seed ||
       a->step() != b->step() || a->wind_enabled() != b->wind_enabled() || a->next_type_id() != b->next_type_id() ||
       a->next_prototype_id() != b->next_prototype_id())
        return false;
    if(!same_render_scene(a->render_scene(), b->render_scene()) || !same_fluid(a->fluid(), b->fluid())) return false;
    // A zero count fails the check, so the engine case must produce particles; it runs two updates
    // with a density of 2000.
    if(a->particle_count() == 0 || a->particle_count() != b->particle_count()) return false;
    for(uint32_t i = 0; i < a->particle_count(); ++i)
    {
        const ktParticle &p = a->particle(i), &q = b->particle(i);
        if(p.x != q.x || p.y != q.y || p.prev_x != q.prev_x || p.vx != q.vx || p.life != q.life || p.frame != q.frame ||
           p.frames != q.frames || p.sprite != q.sprite || p.layer != q.layer || p.sub_layer != q.sub_layer ||
           p.loop != q.loop || p.burst != q.burst || p.wind_scale != q.wind_scale)
            return false;
    }
    if(a->emitters().size() != b->emitters().size() || a->types().size() != b->types().size() ||
       a->prototypes().size() != b->prototypes().size())
        return false;
    for(size_t i = 0; i < a->emitters().size(); ++i)
        if(!same_particle_emitter_in(a->emitters()[i], b->emitters()[i]) || b->emitters()[i]->engine != b) return false;
    for(auto ia = a->types().begin(), ib = b->types().begin(); ia != a->types().end(); ++ia, ++ib)
        if(ia->first != ib->first || !same_particle_type(ia->second, ib->second) || ib->second->engine != b)
            return false;
    for(auto ia = a->prototypes().begin(), ib = b->prototypes().begin(); ia != a->prototypes().end(); ++ia, ++ib)
        if(ia->first != ib->first || !same_global_emitter(ia->second, ib->second)) return false;
    // The recipe found by name is the one found by id.
    ktParticleEmitterPrototype* by_name = b->get_global_emitter_name("smoke");
    const bool named = by_name && by_name == b->prototypes().begin()->second;
    if(by_name) by_name->release();
    return named;
}

bool same_entity(ktEntity* a, ktEntity* b)
{
    // The copy needs its own script object of the same type.
    if(!a || !b || a == b || !b->script_object() || a->script_object() == b->script_object()) return false;
    if(b->script_type() != a->script_type() || b->stepping != a->stepping || b->state != a->state) return false;
    // In a scene of its own (the copy of the original's), or in none.
    if(!a->scene != !b->scene || (a->scene && a->scene == b->scene)) return false;
    const auto& listed = b->scene ? b->scene->entity_list() : std::vector<ktEntity*>{};
    // The copy appears exactly once in its scene's entity list when stepping is 1, and not at all
    // otherwise.
    if((std::count(listed.begin(), listed.end(), b) == 1) != (b->stepping == 1)) return false;
    if(!a->segment != !b->segment) return false;
    if(b->segment)
    {
        const auto& placed = b->segment->entities();
        // The segment must be at the same coordinates, belong to the copy's scene's segment store,
        // and list the copy exactly once.
        if(b->segment->x() != a->segment->x() || b->segment->y() != a->segment->y() ||
           b->segment->store() != b->scene->segment_store() || std::count(placed.begin(), placed.end(), b) != 1)
            return false;
    }
    // The copy's cached properties point into its own script object.
    if(b->x() != a->x() || b->y() != a->y() || b->layer() != a->layer() || b->flag() != a->flag()) return false;
    // If the copy's cached properties pointed into the original's script object, moving the copy
    // by 1 would move the original too, and the two x values would stay equal. The move is undone
    // afterwards.
    b->set_x(b->x() + 1.0f);
    const bool own = b->x() != a->x();
    b->set_x(b->x() - 1.0f);
    return own && a->uid == b->uid && a->initialised == b->initialised && a->stream_step == b->stream_step &&
           a->stream_out == b->stream_out && a->stream_persist == b->stream_persist;
}

bool same_shape(ktCollisionShape* a, ktCollisionShape* b)
{
    // Also requires the copy to be in its scene's shape list exactly once. When an owning entity
    // exists, it is compared with same_entity.
    if(!a || !b || a == b || a->get_type() != b->get_type() || a->frozen != b->frozen) return false;
    // In the shape list of a scene of its own, or in none.
    if(!a->scene() != !b->scene() || (a->scene() && a->scene() == b->scene())) return false;
    const auto& list = b->scene() ? b->scene()->shape_list() : std::vector<ktCollisionShape*>{};
    if(b->scene() && std::count(list.begin(), list.end(), b) != 1) return false;
    const kt_rectangle &x = a->rect(), &y = b->rect();
    if(x.top != y.top || x.left != y.left || x.bottom != y.bottom || x.right != y.right) return false;
    return !a->entity() == !b->entity() && (!a->entity() || same_entity(a->entity(), b->entity()));
}

void check(asIScriptEngine* engine, int r, const char* what)
{
    // A negative registration result is reported as a non-fatal failure, and registration
    // continues.
    if(r < 0) ADD_FAILURE() << "registering " << what << " failed: " << r;
    (void)engine;
}

void register_interface(asIScriptEngine* engine)
{
    // Registers the engine's script APIs first, because the test declarations below name their
    // types.
    register_script_interfaces(engine);
    register_value_types(engine);
    register_thread_api(engine);
    register_serializer_api(engine);
    register_render_api(engine);
    register_audio_api(engine);
    register_sprites_api(engine);
    register_text_api(engine);
    register_fx_api(engine);
    register_world_api(engine);
    register_level_api(engine);

    struct Fn {
        const char* decl;
        asSFuncPtr fn;
    };
    // Every test_same overload takes @+ handles, so the script engine manages references for the
    // call. Overloading by type lets the generic check() in module_for call test_same(o.first,
    // r.first) for any T.
    for(const Fn& f : {
            Fn{"kt_sound@ test_sound(const string &in, float, float, bool)", asFUNCTION(make_sound)},
            Fn{"kt_audio_scene@ test_audio_scene()", asFUNCTION(make_audio_scene)},
            Fn{"kt_sound@ test_audio_scene_sound(kt_audio_scene@+, uint)", asFUNCTION(audio_scene_sound)},
            Fn{"kt_fluid@ test_fluid(uint, uint)", asFUNCTION(make_fluid)},
            Fn{"kt_render_scene@ test_render_scene()", asFUNCTION(make_render_scene)},
            Fn{"kt_game_sprite_cache@ test_sprite_cache()", asFUNCTION(make_sprite_cache)},
            Fn{"bool test_same(kt_sound@+, kt_sound@+)", asFUNCTION(same_sound)},
            Fn{"bool test_same(kt_audio_scene@+, kt_audio_scene@+)", asFUNCTION(same_audio_scene)},
            Fn{"bool test_same(kt_fluid@+, kt_fluid@+)", asFUNCTION(same_fluid)},
            Fn{"bool test_same(kt_render_scene@+, kt_render_scene@+)", asFUNCTION(same_render_scene)},
            Fn{"bool test_same(kt_text_field@+, kt_text_field@+)", asFUNCTION(same_text_field)},
            Fn{"bool test_same(kt_game_sprite_cache@+, kt_game_sprite_cache@+)", asFUNCTION(same_sprite_cache)},
            Fn{"bool test_same(kt_particle_type@+, kt_particle_type@+)", asFUNCTION(same_particle_type)},
            Fn{"bool test_same(kt_global_emitter@+, kt_global_emitter@+)", asFUNCTION(same_global_emitter)},
            Fn{"bool test_same(kt_particle_emitter@+, kt_particle_emitter@+)", asFUNCTION(same_particle_emitter)},
            Fn{"bool test_same(kt_entity@+, kt_entity@+)", asFUNCTION(same_entity)},
            Fn{"bool test_same(kt_particle_engine@+, kt_particle_engine@+)", asFUNCTION(same_particle_engine)},
            Fn{"bool test_same(kt_collision_shape@+, kt_collision_shape@+)", asFUNCTION(same_shape)},
        })
        check(engine, engine->RegisterGlobalFunction(f.decl, f.fn, asCALL_CDECL), f.decl);
}

// --- one module per type ---------------------------------------------------

struct Case {
    // Replaces every T@ and cast<T> in the template.
    const char* type;
    const char* make;           // body of `T@ make_one()`
    const char* name = nullptr; // the type's name unless set
};

// An entity's script object: properties 2 to 8 are what the engine reads.
const char* kWalker = R"(
class walker : entity_base
{
    kt_entity@ self;
    int pad;
    float x = 12.5;
    float y = -3;
    float rotation = 45;
    int layer = 4;
    int d1 = 1;
    int d2 = -1;
    bool flag = true;
    walker() { @self = kt_entity(this); }
}
kt_scene@ keep; // a scene that outlives make_one()
)";

// kt_entity and kt_collision_shape each appear twice: once free, and once in the kept scene. The
// second case of each sets name so that every test instance gets a distinct name.
const Case kCases[] = {
    {"kt_sound", "return test_sound(\"mop_swish\", 0.5, 1.25, true);"},
    {"kt_audio_scene", "return test_audio_scene();"},
    {"kt_fluid", "return test_fluid(12, 7);"},
    {"kt_render_scene", "return test_render_scene();"},
    {"kt_text_field", "kt_text_field t; t.set_font(\"envy_bold\", 26); t.set_colour(0xff102030); t.set_width(200);"
                      " t.set_align(1); t.set_align_v(2); t.set_text(\"Mop it\\nall\"); return t;"},
    {"kt_game_sprite_cache", "return test_sprite_cache();"},
    {"kt_particle_type", "kt_particle_engine e(null, null, null, \"\"); kt_particle_type@ t = e.add_particle_type();"
                         " t.life = 2.5; t.loop_animation = true; t.hitbox_emitter = 7; t.gravity_direction = -90;"
                         " return t;"},
    {"kt_global_emitter", "kt_particle_engine e(null, null, null, \"\"); kt_particle_type@ t = e.add_particle_type();"
                          " t.life = 3; kt_global_emitter@ g = e.add_global_emitter(\"smoke\");"
                          " g.add_particle_type(t); g.add_particle_type(e.add_particle_type());"
                          " g.add_particle_type(t); g.set_density(1, 4.5); g.set_speed_add(2, -1); g.set_burst(true);"
                          " return g;"},
    {"kt_particle_emitter", "kt_particle_engine e(null, null, null, \"\"); kt_global_emitter@ g ="
                            " e.add_global_emitter(\"dust\"); g.add_particle_type(e.add_particle_type());"
                            " kt_particle_emitter@ m = e.add_emitter(10, 20, 30, 40, 5, 6, g.get_id());"
                            " m.set_rotation(45); m.set_dead(true); return m;"},
    {"kt_particle_engine",
     "kt_particle_engine e(test_render_scene(), test_audio_scene(), test_fluid(6, 4), \"fx\");"
     " kt_particle_type@ t = e.add_particle_type(); t.life = 10; t.life_add = 2; t.add_sprite(\"particle_dust\");"
     " kt_global_emitter@ g = e.add_global_emitter(\"smoke\"); g.add_particle_type(t); g.set_density(0, 2000);"
     " g.set_speed(0, 30); e.add_emitter(0, 0, 100, 100, 1, 1, g.get_id()); e.add_global_emitter(\"dust\");"
     " e.update(0.5, vec2(0, 0), 100000, false); e.update(0.5, vec2(0, 0), 100000, false); return e;"},
    {"kt_entity", "walker w; w.self.set_stream_persist(true); return w.self;"},
    {"kt_collision_shape", "kt_scene s(20, 25, \"\", null); walker w;"
                           " kt_collision_shape@ c = s.add_collision(w.self, kt_rectangle(-8, -4, 8, 4), 100, 50, 3);"
                           " c.set_type(5); return c;"},
    {"kt_entity", "@keep = kt_scene(20, 25, \"\", null); walker w; keep.add_entity(w.self); return w.self;",
     "kt_entity_stepping"},
    {"kt_collision_shape",
     "@keep = kt_scene(20, 25, \"\", null); walker w; keep.add_entity(w.self);"
     " return keep.add_collision(w.self, kt_rectangle(-8, -4, 8, 4), 10, 5, 2);",
     "kt_collision_shape_listed"},
};

// Fills a template whose holder reaches one object through first, second, the list (twice, around
// a null) and the dictionary, with a self cycle. check() requires every path in the copy to reach
// a single new object that test_same finds equal to the original.
std::string module_for(const Case& c)
{
    std::string code = std::string(kWalker) + R"(
class holder : serializable
{
    T@ first;
    holder@ self;
    array<T@> list;
    dictionary bag;
    T@ second;
}
T@ make_one() { MAKE }
holder@ make()
{
    holder h;
    @h.first = make_one();
    @h.self = h;
    h.list = {h.first, null, h.first};
    @h.bag["it"] = h.first;
    @h.second = h.first;
    return h;
}
bool check(holder@ o, holder@ r)
{
    if(r is null || r is o || r.self !is r || r.first is null || r.first is o.first) return false;
    if(r.second !is r.first || r.list.length() != 3 || r.list[0] !is r.first || r.list[1] !is null ||
       r.list[2] !is r.first)
        return false;
    T@ in_bag = cast<T>(r.bag["it"]);
    return in_bag is r.first && test_same(o.first, r.first);
}
)";
    auto replace = [&](const std::string& from, const std::string& to) {
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not scanned again.
        for(size_t at = code.find(from); at != std::string::npos; at = code.find(from, at + to.size()))
            code.replace(at, from.size(), to);
    };
    // The make body is inserted before T@ is replaced. The bodies' own handles, such as
    // kt_particle_type@, contain no upper-case T, so they are left untouched.
    replace("MAKE", c.make);
    replace("T@", std::string(c.type) + "@");
    replace("cast<T>", std::string("cast<") + c.type + ">");
    return code;
}

class EngineTypeTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // Builds the case's module, keeps the original graph and writes it to bytes, which every
        // test then reads, cuts or mutates.
        module = harness.build(module_for(GetParam()));
        ASSERT_TRUE(module);
        original = static_cast<asIScriptObject*>(harness.call("holder@ make()")->GetReturnObject());
        ASSERT_TRUE(original);
        // The context's return object is only borrowed, so a reference is taken to keep the
        // original alive past the next call.
        original->AddRef();
        std::string error;
        ASSERT_TRUE(serialize_object_graph(harness.engine(), module, original, bytes, error)) << error;
    }

    void TearDown() override
    {
        if(original) original->Release();
        harness.engine()->GarbageCollect();
    }

    bool matches(asIScriptObject* copy)
    {
        // Runs the module's check(original, copy).
        return harness.call_bool("bool check(holder@, holder@)", [&](asIScriptContext* c) {
            c->SetArgObject(0, original);
            c->SetArgObject(1, copy);
        });
    }

    // Null with an error, or a whole graph; never a crash.
    bool reads(const std::vector<uint8_t>& data)
    {
        // Failing to read is accepted only when it comes with an error message. A root that is
        // read is released at once.
        std::string error;
        asIScriptObject* root = deserialize_object_graph(harness.engine(), module, data.data(), data.size(), error);
        if(!root)
        {
            EXPECT_FALSE(error.empty());
            return false;
        }
        root->Release();
        return true;
    }

    ScriptHarness harness{register_interface};
    asIScriptModule* module = nullptr;
    asIScriptObject* original = nullptr;
    std::vector<uint8_t> bytes;
};

TEST_P(EngineTypeTest, RoundTripKeepsTheObjectAndItsSharing)
{
    std::string error;
    // Reads the graph back, checks it against the original, then writes it again; the second write
    // must give the same bytes.
    asIScriptObject* back = deserialize_object_graph(harness.engine(), module, bytes.data(), bytes.size(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(matches(back));
    // Written again, the graph gives the same bytes.
    std::vector<uint8_t> again;
    ASSERT_TRUE(serialize_object_graph(harness.engine(), module, back, again, error)) << error;
    EXPECT_EQ(again, bytes);
    back->Release();
}

TEST_P(EngineTypeTest, ForkCopiesTheObjectOnce)
{
    std::string error;
    // Copies the graph in memory; the copy must pass the same check as a read-back graph.
    asIScriptObject* copy = fork_object_graph(harness.engine(), original, error);
    ASSERT_TRUE(copy) << error;
    EXPECT_TRUE(matches(copy));
    copy->Release();
}

TEST_P(EngineTypeTest, EveryCutFailsCleanly)
{
    EXPECT_TRUE(reads(bytes));
    for(size_t n = 0; n < bytes.size(); ++n)
    {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        // Asks for capacity equal to size, so a read past the cut is not absorbed by spare
        // capacity.
        cut.shrink_to_fit();
        // Every prefix shorter than the whole graph must be refused.
        EXPECT_FALSE(reads(cut)) << "cut at " << n;
    }
}

TEST_P(EngineTypeTest, MutationsNeverCrash)
{
    std::mt19937 random(99);
    for(int round = 0; round < 1500; ++round)
    {
        std::vector<uint8_t> data = bytes;
        // Makes one to three changes per round, drawn once per round.
        const int changes = 1 + int(random() % 3);
        for(int i = 0; i < changes; ++i)
        {
            const size_t at = random() % data.size();
            switch(random() % 3)
            {
            case 0: data[at] = uint8_t(random()); break;
            case 1: data[at] ^= uint8_t(1u << (random() % 8)); break;
            default:
                // Writes a big-endian 32-bit word, either all ones or a value below 64. Nothing is
                // written when fewer than four bytes remain from at.
                if(at + 4 <= data.size())
                {
                    const uint32_t v = random() % 2 ? 0xFFFFFFFFu : uint32_t(random() % 64);
                    for(int b = 0; b < 4; ++b) data[at + b] = uint8_t(v >> (24 - 8 * b));
                }
            }
        }
        // The result is not checked. A read either fails with an error or gives a graph, which is
        // released.
        reads(data);
        if(round % 300 == 0) harness.engine()->GarbageCollect();
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EngineTypeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Uses name when it is set, otherwise the type, so the two extra
                             // entity and shape cases do not clash.
                             return std::string(info.param.name ? info.param.name : info.param.type);
                         });

// --- references between engine objects -------------------------------------

const char* kSharedModule = R"(
class keeper : serializable
{
    kt_audio_scene@ scene;
    kt_sound@ sound;          // also listed by the scene
    kt_global_emitter@ recipe;
    kt_particle_emitter@ emitter; // follows the recipe
    kt_particle_type@ type;   // also an entry of the recipe
    keeper@ partner;
}
keeper@ make()
{
    keeper a; keeper b;
    @a.partner = b; @b.partner = a;
    @a.scene = test_audio_scene();
    @a.sound = test_audio_scene_sound(a.scene, 1);
    kt_particle_engine e(null, null, null, "");
    @a.type = e.add_particle_type();
    a.type.life = 9;
    @a.recipe = e.add_global_emitter("sparks");
    a.recipe.add_particle_type(a.type);
    @a.emitter = e.add_emitter(1, 2, 3, 4, 0, 0, a.recipe.get_id());
    @b.scene = a.scene;
    @b.recipe = a.recipe;
    return a;
}
bool check(keeper@ a)
{
    if(a is null || a.partner is null || a.partner.partner !is a) return false;
    if(a.partner.scene !is a.scene || a.partner.recipe !is a.recipe) return false;
    if(test_audio_scene_sound(a.scene, 1) !is a.sound || a.sound.get_sound_name() != "theme") return false;
    if(a.emitter.get_global_emitter() !is a.recipe) return false;
    if(a.recipe.get_particle_type_at(0) !is a.type || a.type.life != 9) return false;
    return true;
}
)";

TEST(EngineTypeSharing, ReferencesBetweenEngineObjectsSurvive)
{
    // a and b point at each other and share the scene and the recipe. The sound is also in the
    // scene, and the type is also in the recipe, so each of these objects is reached along more
    // than one path.
    ScriptHarness harness(register_interface);
    asIScriptModule* module = harness.build(kSharedModule);
    ASSERT_TRUE(module);
    auto* root = static_cast<asIScriptObject*>(harness.call("keeper@ make()")->GetReturnObject());
    ASSERT_TRUE(root);
    root->AddRef();
    auto passes = [&](asIScriptObject* k) {
        return harness.call_bool("bool check(keeper@)", [&](asIScriptContext* c) { c->SetArgObject(0, k); });
    };
    EXPECT_TRUE(passes(root));

    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serialize_object_graph(harness.engine(), module, root, bytes, error)) << error;
    asIScriptObject* back = deserialize_object_graph(harness.engine(), module, bytes.data(), bytes.size(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(passes(back));

    // Every object is held exactly by what refers to it: the sound by the
    // scene and the keeper, the type by the recipe and the keeper, the
    // recipe by both keepers and the emitter, the scene by both keepers;
    // the collector holds one more of the types it tracks (scenes, recipes,
    // emitters).
    auto field = [&](asIScriptObject* o, int i) { return *static_cast<ktRefCounted**>(o->GetAddressOfProperty(i)); };
    // Fields by declaration order: 0 scene, 1 sound, 2 recipe, 3 emitter, 4 type.
    EXPECT_EQ(field(back, 0)->ref_count(), 2 + 1);
    EXPECT_EQ(field(back, 1)->ref_count(), 2);
    EXPECT_EQ(field(back, 2)->ref_count(), 3 + 1);
    EXPECT_EQ(field(back, 3)->ref_count(), 1 + 1);
    EXPECT_EQ(field(back, 4)->ref_count(), 2);

    // The fork starts from the read-back graph. It must make a new scene and keep the same
    // reference counts on its sound and recipe.
    asIScriptObject* copy = fork_object_graph(harness.engine(), back, error);
    ASSERT_TRUE(copy) << error;
    EXPECT_TRUE(passes(copy));
    EXPECT_NE(field(copy, 0), field(back, 0));
    EXPECT_EQ(field(copy, 1)->ref_count(), 2);
    EXPECT_EQ(field(copy, 2)->ref_count(), 3 + 1);

    copy->Release();
    back->Release();
    root->Release();
    harness.engine()->GarbageCollect();
}

// A world scene: its level (tiles) as the level file image, its cameras,
// and its render scene and fluid shared with other handles.
const char* kSceneModule = R"(
class holder : serializable
{
    kt_scene@ scene;
    kt_render_scene@ view;
    kt_fluid@ wind;
    holder@ self;
}
holder@ make()
{
    holder h;
    @h.self = h;
    kt_scene@ s = kt_scene(21, 20, "serializer_scene_test", null);
    s.update();
    s.set_tile(2, 3, 19, true, 1, 2, 3, 4);
    s.set_tile(20, 5, 19, true, 1, 1, 1, 1);
    s.set_camera_count(2);
    camera c = s.get_camera(0);
    c.x = 300; c.y = -20;
    s.set_camera(1, c);
    @h.scene = s;
    @h.view = s.get_render_scene();
    @h.wind = s.get_fluid_wind();
    return h;
}
int check(holder@ o, holder@ r)
{
    if(r is null || r is o || r.self !is r || r.scene is null || r.scene is o.scene) return -1;
    if(r.view is null || r.view is o.view || r.view !is r.scene.get_render_scene()) return -2;
    if(r.wind is null || r.wind is o.wind || r.wind !is r.scene.get_fluid_wind()) return -3;
    if(r.scene.get_camera(1).x != 300 || r.scene.get_camera(1).y != -20) return -4;
    r.scene.update();
    if(!r.scene.get_tile(2, 3, 19).is_solid() || !r.scene.get_tile(20, 5, 19).is_solid()) return -5;
    if(r.scene.get_tile(4, 3, 19).is_solid()) return -6;
    if(r.scene.get_tile(2, 3, 19).get_angle() != o.scene.get_tile(2, 3, 19).get_angle()) return -7;
    return 1;
}
)";

TEST(EngineTypeSharing, ScenesKeepTheirLevelAndSharedParts)
{
    ScriptHarness harness(register_interface);
    asIScriptModule* module = harness.build(kSceneModule);
    ASSERT_TRUE(module);
    // Builds a scene with two solid tiles and a second camera at (300, -20). check() returns a
    // distinct negative code for each failed condition, and -100 means the call itself failed.
    auto* root = static_cast<asIScriptObject*>(harness.call("holder@ make()")->GetReturnObject());
    ASSERT_TRUE(root);
    root->AddRef();
    auto result = [&](asIScriptObject* copy) {
        asIScriptContext* ctx = harness.call("int check(holder@, holder@)", [&](asIScriptContext* c) {
            c->SetArgObject(0, root);
            c->SetArgObject(1, copy);
        });
        return ctx ? int(ctx->GetReturnDWord()) : -100;
    };
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serialize_object_graph(harness.engine(), module, root, bytes, error)) << error;
    asIScriptObject* back = deserialize_object_graph(harness.engine(), module, bytes.data(), bytes.size(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(result(back), 1);
    asIScriptObject* copy = fork_object_graph(harness.engine(), root, error);
    ASSERT_TRUE(copy) << error;
    EXPECT_EQ(result(copy), 1);

    // Cuts and mutations of the scene's bytes give an error or a scene.
    for(size_t n = 0; n < bytes.size(); n += 1 + n / 64)
    {
        // The cut length steps by 1 + n / 64, so lengths up to 64 are all tried and the steps then
        // grow. For example, 63 is followed by 64, and 64 by 66.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        asIScriptObject* r = deserialize_object_graph(harness.engine(), module, cut.data(), cut.size(), error);
        EXPECT_FALSE(r) << "cut at " << n;
        if(r) r->Release();
    }
    std::mt19937 random(5);
    for(int round = 0; round < 400; ++round)
    {
        std::vector<uint8_t> data = bytes;
        // The loop bound is redrawn at each check. Each change flips one bit, and any graph that
        // is read is released.
        for(int i = 0; i < 1 + int(random() % 3); ++i) data[random() % data.size()] ^= uint8_t(1u << (random() % 8));
        if(asIScriptObject* r = deserialize_object_graph(harness.engine(), module, data.data(), data.size(), error))
            r->Release();
    }
    copy->Release();
    back->Release();
    root->Release();
    harness.engine()->GarbageCollect();
}

// Sizes the bytes choose are checked before anything is made: a fluid or a
// render scene too large, or one whose counts disagree, is refused.
TEST(EngineTypeSharing, ImplausibleSizesAreRefused)
{
    // Writes a graph holding a 5 by 6 fluid and the 3 by 4 render scene, then patches size fields
    // found in the bytes. Each patch is applied to a fresh copy and must be refused.
    ScriptHarness harness(register_interface);
    asIScriptModule* module = harness.build(R"(
class one : serializable { kt_fluid@ f; kt_render_scene@ r; }
one@ make() { one o; @o.f = test_fluid(5, 6); @o.r = test_render_scene(); return o; }
)");
    ASSERT_TRUE(module);
    auto* root = static_cast<asIScriptObject*>(harness.call("one@ make()")->GetReturnObject());
    ASSERT_TRUE(root);
    root->AddRef();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serialize_object_graph(harness.engine(), module, root, bytes, error)) << error;
    root->Release();

    // Encodes v as four big-endian bytes, the order the searched patterns assume.
    auto be32 = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    // Returns the offset of the first match and records a failure when there is none.
    auto find = [&](const std::vector<uint8_t>& pattern) {
        auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        EXPECT_NE(it, bytes.end());
        return size_t(it - bytes.begin());
    };
    // The fluid's size (5, 6) and the render scene's counts (12 cells, 3 x 4).
    std::vector<uint8_t> fluid = be32(5), counts = be32(12);
    // The fluid pattern is 5 followed by 6. The render scene pattern is 12, then 3, then 4.
    const std::vector<uint8_t> six = be32(6), three = be32(3), four = be32(4);
    fluid.insert(fluid.end(), six.begin(), six.end());
    counts.insert(counts.end(), three.begin(), three.end());
    counts.insert(counts.end(), four.begin(), four.end());
    const size_t fluid_at = find(fluid), counts_at = find(counts);

    struct Patch {
        size_t at;
        uint32_t value;
    };
    const Patch patches[] = {
        {fluid_at, 0},                  // no cells
        {fluid_at, 1025},               // wider than any fluid
        {fluid_at + 4, 0xFFFFFFFFu},    // taller than any fluid
        {counts_at, 13},                // cells disagree with layers x sub-layers
        {counts_at + 4, 0},             // no layers
        {counts_at, 0x10000u * 4},      // too many cells
        {counts_at + 8, 0x40000000u},   // a product that wraps
        {counts_at + 12 + 16 + 8, 5},   // an order count that disagrees
        {counts_at + 12 + 16 + 12, 12}, // an order entry past the cells
    };
    for(const Patch& p : patches)
    {
        std::vector<uint8_t> data = bytes;
        const auto v = be32(p.value);
        // Overwrites four bytes at the patch offset. The offsets past counts_at lie further into
        // the render scene's bytes.
        std::copy(v.begin(), v.end(), data.begin() + std::ptrdiff_t(p.at));
        asIScriptObject* r = deserialize_object_graph(harness.engine(), module, data.data(), data.size(), error);
        EXPECT_FALSE(r) << "patch at " << p.at << " to " << p.value;
        if(r) r->Release();
    }
    harness.engine()->GarbageCollect();
}

} // namespace

// An entity placed in a segment of a scene with a level, its collision shape
// in the scene's list, and a script object holding all three: the read or
// copied graph has them in its own scene, as they were.
const char* kEntitySceneModule = R"(
class walker : entity_base
{
    kt_entity@ self;
    int pad;
    float x = 40;
    float y = 30;
    float rotation = 0;
    int layer = 19;
    int d1 = 1;
    int d2 = 1;
    bool flag = false;
    walker() { @self = kt_entity(this); }
}
class graph : serializable
{
    kt_scene@ scene;
    kt_entity@ entity;
    kt_collision_shape@ shape;
    walker@ owner;
    graph@ self;
}
graph@ make()
{
    graph g;
    @g.self = g;
    @g.scene = kt_scene(21, 20, "serializer_entity_scene", null);
    g.scene.update();
    g.scene.set_tile(2, 3, 19, true, 1, 2, 3, 4);
    walker w;
    g.scene.add_entity_streaming(w.self, true);
    g.scene.process_pending();
    @g.shape = g.scene.add_collision(w.self, kt_rectangle(-8, -4, 8, 4), w.x, w.y, 3);
    @g.entity = w.self;
    @g.owner = w;
    return g;
}
)";

namespace {

template <class T>
T* field_of(asIScriptObject* o, int i)
{
    // Reads handle property i of a script object; properties are numbered in declaration order.
    return *static_cast<T**>(o->GetAddressOfProperty(asUINT(i)));
}

// Entities with `uid` placed in live segments or waiting for placement.
int count_uid(ktScene* scene, uint32_t uid)
{
    // Counts entities with this uid in the store's live segments, plus those still waiting to be
    // placed in this scene.
    int n = 0;
    for(const ktSceneSegment* slot : scene->segment_store()->live())
        for(const ktEntity* e : slot->entities()) n += e && e->uid == uid;
    for(const ktEntity* e : scene->pending_list())
        n += e && e->uid == uid && e->state == kt_entity_pending_place && e->scene == scene;
    return n;
}

void expect_same_graph(asIScriptObject* a, asIScriptObject* b)
{
    // Fields of the graph class in declaration order: 0 scene, 1 entity, 2 shape, 3 owner, 4 self.
    auto* scene = field_of<ktScene>(b, 0);
    auto* entity = field_of<ktEntity>(b, 1);
    auto* shape = field_of<ktCollisionShape>(b, 2);
    auto* owner = field_of<asIScriptObject>(b, 3);
    auto* entity_a = field_of<ktEntity>(a, 1);
    ASSERT_TRUE(scene && entity && shape && owner);
    EXPECT_NE(scene, field_of<ktScene>(a, 0));
    EXPECT_EQ(field_of<asIScriptObject>(b, 4), b);
    EXPECT_EQ(entity->script_object(), owner);
    EXPECT_EQ(field_of<ktEntity>(owner, 0), entity);
    EXPECT_TRUE(same_entity(entity_a, entity));
    EXPECT_EQ(entity->scene, scene);
    EXPECT_EQ(entity->state, kt_entity_placed);
    ASSERT_TRUE(entity->segment);
    // The copy must sit in its own scene's segment at the same coordinates as the original's
    // segment.
    EXPECT_EQ(entity->segment, scene->segment_store()->find(entity_a->segment->x(), entity_a->segment->y()));
    EXPECT_EQ(scene->entity_by_uid(entity->uid), entity);
    EXPECT_EQ(shape->scene(), scene);
    EXPECT_EQ(shape->entity(), entity);
    EXPECT_TRUE(same_shape(field_of<ktCollisionShape>(a, 2), shape));
    // Held exactly by what refers to it, plus the collector: the entity by
    // its script object, the graph, the shape, the segment and the uid map;
    // the shape by the graph and the scene's list; the scene by the graph.
    EXPECT_EQ(entity->ref_count(), 5 + 1);
    EXPECT_EQ(shape->ref_count(), 2 + 1);
    EXPECT_EQ(scene->ref_count(), 1 + 1);
    // Streaming the scene does not bring the entity's stored copy back as a
    // second entity.
    scene->update();
    scene->process_pending();
    EXPECT_EQ(count_uid(scene, entity->uid), 1);
    // Gives 0 when the entity has no segment, so the comparison fails instead of reading the
    // state.
    EXPECT_EQ(entity->segment ? entity->state : 0, kt_entity_placed);
}

} // namespace

TEST(EngineTypeSharing, EntitiesAndShapesComeBackInTheirScene)
{
    ScriptHarness harness(register_interface);
    asIScriptModule* module = harness.build(kEntitySceneModule);
    ASSERT_TRUE(module);
    auto* root = static_cast<asIScriptObject*>(harness.call("graph@ make()")->GetReturnObject());
    ASSERT_TRUE(root);
    root->AddRef();
    // make() ran process_pending, so the entity must already be placed before it is written.
    ASSERT_EQ(field_of<ktEntity>(root, 1)->state, kt_entity_placed);

    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serialize_object_graph(harness.engine(), module, root, bytes, error)) << error;
    asIScriptObject* back = deserialize_object_graph(harness.engine(), module, bytes.data(), bytes.size(), error);
    ASSERT_TRUE(back) << error;
    expect_same_graph(root, back);
    // Forks the original graph, not the read-back one, and checks the fork the same way.
    asIScriptObject* copy = fork_object_graph(harness.engine(), root, error);
    ASSERT_TRUE(copy) << error;
    expect_same_graph(root, copy);
    copy->Release();
    back->Release();

    for(size_t n = 0; n < bytes.size(); n += 1 + n / 64)
    {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        asIScriptObject* r = deserialize_object_graph(harness.engine(), module, cut.data(), cut.size(), error);
        EXPECT_FALSE(r) << "cut at " << n;
        if(r) r->Release();
    }
    std::mt19937 random(17);
    for(int round = 0; round < 400; ++round)
    {
        std::vector<uint8_t> data = bytes;
        for(int i = 0; i < 1 + int(random() % 3); ++i)
        {
            const size_t at = random() % data.size();
            if(random() % 2)
                data[at] ^= uint8_t(1u << (random() % 8));
            else
                data[at] = uint8_t(random() % 12);
        }
        if(asIScriptObject* r = deserialize_object_graph(harness.engine(), module, data.data(), data.size(), error))
            r->Release();
    }
    root->Release();
    harness.engine()->GarbageCollect();
}
