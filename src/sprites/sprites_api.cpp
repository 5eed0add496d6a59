// Script bindings of the sprite system: sprite buffers and the virtual
// texture space, kt_sprite_builder, kt_game_sprite_cache and
// kt_entity_sprites.

#include "render/render_scene.h"
#include "script/ref_counted_api.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/script_host.h"
#include "sprites/particle_sprites_bridge.h"
#include "sprites/sprite_builder.h"
#include "sprites/sprite_cache.h"
#include "sprites/sprite_manager.h"

#include <mutex>
#include <new>
#include <string>

namespace {

// The host mutex serialises these calls with script workers.
struct HostLock {
    // Locks only when a script host exists; without one, the calls run unlocked. The destructor
    // makes the unlock happen on every exit, exceptions included.
    HostLock()
    {
        if(kt_script_host) kt_script_host->host_mutex.lock();
    }
    ~HostLock()
    {
        if(kt_script_host) kt_script_host->host_mutex.unlock();
    }
    // Copying would unlock the mutex twice.
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
};

// --- Global functions --------------------------------------------------------

void create_sprite_buffer(const std::string& name, uint32_t width, uint32_t height, uint32_t)
{
    // Without a manager this does nothing. The fourth script argument is accepted and ignored.
    if(kt_sprite_manager) kt_sprite_manager->create_buffer(name, width, height);
}

void set_sprite_buffer_scale(const std::string& name, uint32_t divisor)
{
    if(kt_sprite_manager) kt_sprite_manager->set_buffer_scale(name, divisor);
}

void build_virtual_texture_space()
{
    if(kt_sprite_manager) kt_sprite_manager->build_virtual_texture_space();
}

void unload_sprite_set(const std::string& name)
{
    // Unloading changes the set table and buffers, so it runs under the host lock, unlike the
    // three calls above.
    HostLock lock;
    if(kt_sprite_manager) kt_sprite_manager->unload_set(name);
}

// --- kt_sprite_builder -------------------------------------------------------

ktSpriteBuilder* builder_factory_loadable(const std::string& name, bool loadable)
{
    // The script gets a null handle when no manager exists. The lock is taken only after that
    // check.
    if(!kt_sprite_manager) return nullptr;
    HostLock lock;
    return new ktSpriteBuilder(*kt_sprite_manager, name, loadable);
}

// The one-argument factory is the loadable overload with true.
ktSpriteBuilder* builder_factory(const std::string& name) { return builder_factory_loadable(name, true); }

void builder_build(ktSpriteBuilder* self)
{
    HostLock lock;
    // build changes the manager's sets and sprite table, so the whole build runs under the lock.
    self->build();
}

// The fourth argument is taken as the wanted frame count.
void builder_add_force_length(int32_t x, int32_t y, const std::string& name, uint32_t length, ktSpriteBuilder* self)
{
    // Wrapper only so the object pointer comes last (asCALL_CDECL_OBJLAST). No lock is taken here.
    self->add_force_length(x, y, name, length);
}

// --- kt_game_sprite_cache / kt_entity_sprites --------------------------------

ktGameSpriteCache* game_sprite_cache_factory() { return new ktGameSpriteCache(); }

// The engine hands over raw storage for the value type, so the object is built in place with
// placement new.
void entity_sprites_construct(ktEntitySprites* self) { new (self) ktEntitySprites(); }

void es_cache(ktGameSpriteCache* cache, const std::string& name, ktEntitySprites* self)
{
    // Every es_ wrapper follows this pattern: take the host lock, then forward with the object
    // pointer last.
    HostLock lock;
    self->bind(cache, name);
}
// The float argument of the script method is accepted and dropped.
void es_add_sprite_set(const std::string& name, float, ktEntitySprites* self)
{
    HostLock lock;
    self->add_sprite_set(name);
}
void es_set_buffer(const std::string& name, ktEntitySprites* self)
{
    HostLock lock;
    self->set_buffer(name);
}
void es_draw(ktRenderScene* scene, uint32_t layer, uint32_t sub_layer, const std::string& name, uint32_t frame,
             uint32_t palette, float x, float y, float rotation, float sx, float sy, uint32_t colour,
             ktEntitySprites* self)
{
    HostLock lock;
    // All twelve drawing arguments pass straight through in script order, with the scene first.
    self->draw(scene, layer, sub_layer, name, frame, palette, x, y, rotation, sx, sy, colour);
}
void es_draw_trail(ktRenderScene* scene, const std::string& name, uint32_t frame, uint32_t colour, float k1, float k2,
                   float k3, float x, float y, float rotation, float sx, float sy, ktEntitySprites* self)
{
    HostLock lock;
    self->draw_trail(scene, name, frame, colour, k1, k2, k3, x, y, rotation, sx, sy);
}
int32_t es_animation_length(const std::string& name, ktEntitySprites* self)
{
    HostLock lock;
    return self->animation_length(name);
}
uint32_t es_palette_count(const std::string& name, ktEntitySprites* self)
{
    HostLock lock;
    return self->palette_count(name);
}
uint32_t es_sprite_count(const std::string& name, ktEntitySprites* self)
{
    HostLock lock;
    return self->sprite_count(name);
}
uint32_t es_tile_count(const std::string& name, ktEntitySprites* self)
{
    HostLock lock;
    return self->tile_count(name);
}
std::string es_sprite_name(const std::string& name, uint32_t n, ktEntitySprites* self)
{
    HostLock lock;
    return self->sprite_name(name, n);
}
kt_rectangle es_sprite_rect(const std::string& name, uint32_t frame, ktEntitySprites* self)
{
    HostLock lock;
    return self->sprite_rect(name, frame);
}

// Free wrappers need only a declaration and a function, because the convention defaults to
// CDECL_OBJLAST. Builder members pass asCALL_THISCALL explicitly.
struct Method {
    const char* decl;
    asSFuncPtr fn;
    asDWORD convention = asCALL_CDECL_OBJLAST;
};

void methods(asIScriptEngine* engine, const char* type, std::initializer_list<Method> list)
{
    // Each registration is checked on its own, with its declaration as the message, so a failure
    // names the method.
    for(const Method& m : list) MW_CHECK(engine->RegisterObjectMethod(type, m.decl, m.fn, m.convention), m.decl);
}

} // namespace

// How the object serializer handles text fields and sprite caches (sprites_serial.cpp).
void register_sprites_serial_types();

// Types are registered before any method that names them: kt_game_sprite_cache comes before the
// kt_entity_sprites method cache(), which takes it.
void register_sprites_api(asIScriptEngine* engine)
{
    register_sprites_serial_types();
    install_sprite_hooks();
    register_global(engine, "void create_sprite_buffer(const string &in, uint, uint, uint)",
                    asFUNCTION(create_sprite_buffer));
    register_global(engine, "void set_sprite_buffer_scale(const string &in, uint)",
                    asFUNCTION(set_sprite_buffer_scale));
    register_global(engine, "void unload_sprite_set(const string &in)", asFUNCTION(unload_sprite_set));
    register_global(engine, "void build_virtual_texture_space()", asFUNCTION(build_virtual_texture_space));

    const char* builder = "kt_sprite_builder";
    register_ref_type(engine, builder, false);
    // Two factory overloads let scripts omit the loadable flag, which then defaults to true.
    MW_CHECK(engine->RegisterObjectBehaviour(builder, asBEHAVE_FACTORY, "kt_sprite_builder@ f(const string &in)",
                                             asFUNCTION(builder_factory), asCALL_CDECL),
             "kt_sprite_builder factory");
    MW_CHECK(engine->RegisterObjectBehaviour(builder, asBEHAVE_FACTORY, "kt_sprite_builder@ f(const string &in, bool)",
                                             asFUNCTION(builder_factory_loadable), asCALL_CDECL),
             "kt_sprite_builder factory (loadable)");
    methods(engine, builder,
            {
                {"void set_path(const string &in)", asMETHOD(ktSpriteBuilder, set_path), asCALL_THISCALL},
                {"void add(int, int, const string &in)", asMETHOD(ktSpriteBuilder, add), asCALL_THISCALL},
                {"void add_force_length(int, int, const string &in, uint)", asFUNCTION(builder_add_force_length)},
                {"void add_raw(int, int, const string &in, const string& in)", asMETHOD(ktSpriteBuilder, add_raw),
                 asCALL_THISCALL},
                {"void add_tile(int)", asMETHOD(ktSpriteBuilder, add_tile), asCALL_THISCALL},
                {"void add_filth()", asMETHOD(ktSpriteBuilder, add_filth), asCALL_THISCALL},
                {"void build()", asFUNCTION(builder_build)},
            });

    register_ref_type(engine, "kt_game_sprite_cache", false);
    MW_CHECK(engine->RegisterObjectBehaviour("kt_game_sprite_cache", asBEHAVE_FACTORY, "kt_game_sprite_cache@ f()",
                                             asFUNCTION(game_sprite_cache_factory), asCALL_CDECL),
             "kt_game_sprite_cache factory");

    const char* es = "kt_entity_sprites";
    // A POD value type sized to ktEntitySprites. asGetTypeTraits adds the flags AngelScript
    // derives from the C++ type's constructors, destructor and assignment.
    MW_CHECK(engine->RegisterObjectType(es, sizeof(ktEntitySprites),
                                        asOBJ_VALUE | asOBJ_POD | asGetTypeTraits<ktEntitySprites>()),
             es);
    // The script default constructor runs entity_sprites_construct on engine-provided memory.
    MW_CHECK(engine->RegisterObjectBehaviour(es, asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(entity_sprites_construct),
                                             asCALL_CDECL_OBJLAST),
             "kt_entity_sprites constructor");
    methods(engine, es,
            {
                {"void cache(kt_game_sprite_cache@+, const string &in)", asFUNCTION(es_cache)},
                {"void add_sprite_set(const string &in, float)", asFUNCTION(es_add_sprite_set)},
                {"void set_buffer(const string &in)", asFUNCTION(es_set_buffer)},
                {"void draw(kt_render_scene@+, uint, uint, const string &in, uint, uint, float, float, float, float, "
                 "float, uint)",
                 asFUNCTION(es_draw)},
                {"void draw_trail_sprite(kt_render_scene@+, const string &in, uint, uint, float, float, float, float, "
                 "float, float, float, float)",
                 asFUNCTION(es_draw_trail)},
                {"int get_animation_length(const string &in)", asFUNCTION(es_animation_length)},
                {"uint get_palette_count(const string &in)", asFUNCTION(es_palette_count)},
                {"uint get_sprite_count(const string &in)", asFUNCTION(es_sprite_count)},
                {"uint get_tile_count(const string &in)", asFUNCTION(es_tile_count)},
                {"string get_sprite_name(const string &in, uint)", asFUNCTION(es_sprite_name)},
                {"kt_rectangle get_sprite_rect(const string &in, uint)", asFUNCTION(es_sprite_rect)},
            });
}
