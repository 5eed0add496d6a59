// Script bindings of the world: kt_scene and its tile, collision, entity,
// prop and streaming methods, and the value types tile_info,
// tile_collision and tile_filth.
//
// Not registered yet, and why:
//  - get_audio_scene: kt_audio_scene comes with the audio subsystem (the
//    scene keeps it null until then);
//  - get_fluid_wind is registered when kt_fluid is;
//  - draw_tiles, draw_props, draw_backdrop_props, draw_stars and
//    load_screenshot: they draw sprites and come with the sprite sets;
//  - the filth methods, level_stats, the level load and save methods, the
//    checkpoint methods and the replay methods come with their own code.

#include "render/render_scene.h"
#include "script/ref_counted_api.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "world/collision_shape.h"
#include "world/entity.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world/tile_filth.h"
#include "world/world_api_parts.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace {

ktScene* scene_factory(uint32_t layers, uint32_t sub_layers, const std::string& name, asIScriptObject* settings)
{
    // A script calling the factory always has an active context, and the scene takes that
    // context's engine; with no active context the scene is created with a null engine, and
    // handing it to the collector then does nothing.
    asIScriptContext* ctx = asGetActiveContext();
    return ktScene::create(layers, sub_layers, name, settings, ctx ? ctx->GetEngine() : nullptr);
}

// A default tile_info is the empty tile and a default tile_collision a miss;
// both are zeroed so that no member (the shape reference above all) is left
// undefined.
void tile_info_default(tile_info* self) { std::memset(static_cast<void*>(self), 0, sizeof *self); }
// Registered as a constructor with asCALL_CDECL_OBJLAST, so the engine passes the memory to
// construct as the only (last) argument. The same holds for the tile_info and tile_filth
// constructors.
void tile_collision_default(tile_collision* self) { std::memset(static_cast<void*>(self), 0, sizeof *self); }
// Every byte of the filth element is zero, whatever its per-side values then read as.
void tile_filth_default(ktFilthElement* self) { std::memset(static_cast<void*>(self), 0, sizeof *self); }

// ktFilthElement reads its sides through value(side), not through one method per side. These
// wrappers give scripts one getter per side and are registered with asCALL_CDECL_OBJFIRST, so the
// script object arrives as the first parameter.
uint8_t filth_top(const ktFilthElement* e) { return e->value(kt_side_top); }
uint8_t filth_bottom(const ktFilthElement* e) { return e->value(kt_side_bottom); }
uint8_t filth_left(const ktFilthElement* e) { return e->value(kt_side_left); }
uint8_t filth_right(const ktFilthElement* e) { return e->value(kt_side_right); }

// The layout hint only matters for types of 16 bytes or less, which travel
// in registers by member type; tile_filth is all bytes. The 32-byte types
// go through memory whatever the hint, but the library wants one before it
// accepts them as by-value parameters (the C++ side then takes `const T&`).
template <typename T>
asDWORD value_flags()
{
    // asOBJ_POD lets the engine copy, assign and discard these values as raw memory, so no copy,
    // assignment or destructor behaviour is registered. asGetTypeTraits adds the flags the native
    // calling convention needs to pass the C++ class by value.
    return asOBJ_VALUE | asOBJ_POD | asGetTypeTraits<T>() | asOBJ_APP_CLASS_ALLINTS;
}

// One method registration. The convention defaults to thiscall, so asMETHOD entries give only the
// declaration and pointer, while free functions name their own convention.
struct Method {
    const char* decl;
    asSFuncPtr fn;
    asDWORD convention = asCALL_THISCALL;
};

void methods(asIScriptEngine* engine, const char* type, std::initializer_list<Method> list)
{
    // The declaration string is the label MW_CHECK reports, so a failed registration names the
    // exact signature that did not parse or match.
    for(const Method& m : list) MW_CHECK(engine->RegisterObjectMethod(type, m.decl, m.fn, m.convention), m.decl);
}

// Must run before register_scene_methods, because kt_scene declarations such as "tile_info
// get_tile(int, int, uint)" only parse once these value types are known.
void register_tile_types(asIScriptEngine* engine)
{
    MW_CHECK(engine->RegisterObjectType("tile_collision", sizeof(tile_collision), value_flags<tile_collision>()),
             "tile_collision");
    MW_CHECK(engine->RegisterObjectBehaviour("tile_collision", asBEHAVE_CONSTRUCT, "void f()",
                                             asFUNCTION(tile_collision_default), asCALL_CDECL_OBJLAST),
             "tile_collision constructor");
    // Properties are bound by byte offset: the engine reads and writes the C++ member in place,
    // taking its bytes as the declared script type. Each declaration's type must therefore match
    // the member's size and kind, for example "int" over a 32-bit integer member.
    const struct {
        const char* decl;
        size_t offset;
    } collision_members[] = {
        {"int x", offsetof(tile_collision, x)},
        {"int y", offsetof(tile_collision, y)},
        {"float outside_x", offsetof(tile_collision, outside_x)},
        {"float outside_y", offsetof(tile_collision, outside_y)},
        {"int type", offsetof(tile_collision, type)},
        {"int edge", offsetof(tile_collision, edge)},
        {"int angle", offsetof(tile_collision, angle)},
        {"bool is_solid", offsetof(tile_collision, is_solid)},
    };
    // Registration stops at no failure. Each property is checked on its own and labelled with its
    // declaration.
    for(const auto& m : collision_members)
        MW_CHECK(engine->RegisterObjectProperty("tile_collision", m.decl, static_cast<int>(m.offset)), m.decl);

    // tile_info exposes no properties. Scripts reach its fields only through the methods below, so
    // the C++ layout can hold packed data that these accessors decode.
    MW_CHECK(engine->RegisterObjectType("tile_info", sizeof(tile_info), value_flags<tile_info>()), "tile_info");
    MW_CHECK(engine->RegisterObjectBehaviour("tile_info", asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(tile_info_default),
                                             asCALL_CDECL_OBJLAST),
             "tile_info constructor");
    // get_tile hands scripts a copy by value. Calling set_sprite_set on it changes only that copy
    // until it is passed back, for example through set_tile(x, y, layer, info), which reaches
    // set_tile_info.
    methods(engine, "tile_info",
            {
                {"uint8 get_index()", asMETHOD(tile_info, get_index)},
                {"bool is_solid()", asMETHOD(tile_info, is_solid)},
                {"int32 get_angle()", asMETHOD(tile_info, get_angle)},
                {"int32 get_offset()", asMETHOD(tile_info, get_offset)},
                {"uint8 get_sprite_set()", asMETHOD(tile_info, get_sprite_set)},
                {"uint8 get_sprite_tile()", asMETHOD(tile_info, get_sprite_tile)},
                {"uint8 get_sprite_palette()", asMETHOD(tile_info, get_sprite_palette)},
                {"uint16 get_sprite_data()", asMETHOD(tile_info, get_sprite_data)},
                {"void set_sprite_set(uint8)", asMETHOD(tile_info, set_sprite_set)},
                {"void set_sprite_palette(uint8)", asMETHOD(tile_info, set_sprite_palette)},
                {"void set_sprite_tile(uint8)", asMETHOD(tile_info, set_sprite_tile)},
                {"uint8 get_edge_top()", asMETHOD(tile_info, get_edge_top)},
                {"uint8 get_edge_bottom()", asMETHOD(tile_info, get_edge_bottom)},
                {"uint8 get_edge_left()", asMETHOD(tile_info, get_edge_left)},
                {"uint8 get_edge_right()", asMETHOD(tile_info, get_edge_right)},
                {"bool get_edge_priority()", asMETHOD(tile_info, get_edge_priority)},
            });

    // The script name tile_filth is bound to the C++ type ktFilthElement. Its size and layout
    // flags come from ktFilthElement, so the two must stay the same type.
    MW_CHECK(engine->RegisterObjectType("tile_filth", sizeof(ktFilthElement), value_flags<ktFilthElement>()),
             "tile_filth");
    MW_CHECK(engine->RegisterObjectBehaviour("tile_filth", asBEHAVE_CONSTRUCT, "void f()",
                                             asFUNCTION(tile_filth_default), asCALL_CDECL_OBJLAST),
             "tile_filth constructor");
    // Read-only: scripts get no setters for filth sides.
    methods(engine, "tile_filth",
            {
                {"uint8 get_top()", asFUNCTION(filth_top), asCALL_CDECL_OBJFIRST},
                {"uint8 get_bottom()", asFUNCTION(filth_bottom), asCALL_CDECL_OBJFIRST},
                {"uint8 get_left()", asFUNCTION(filth_left), asCALL_CDECL_OBJFIRST},
                {"uint8 get_right()", asFUNCTION(filth_right), asCALL_CDECL_OBJFIRST},
            });
}

// Every type named in these declarations (kt_entity, kt_prop, kt_collision_shape, kt_render_scene,
// camera, kt_rectangle, entity_base, level_persist_base) must already be registered, or the
// declaration fails to parse.
void register_scene_methods(asIScriptEngine* engine)
{
    const char* t = "kt_scene";
    // The "@+" on the settings handle makes the engine release its own reference after the call,
    // so create() receives the pointer without owning a reference to it. The plain "kt_scene@"
    // return hands the factory's reference to the script.
    MW_CHECK(engine->RegisterObjectBehaviour(t, asBEHAVE_FACTORY,
                                             "kt_scene@ f(uint, uint, const string &in, level_persist_base@+)",
                                             asFUNCTION(scene_factory), asCALL_CDECL),
             "kt_scene factory");
    // Several script overloads share one name and are told apart by their parameter lists. For
    // example, set_tile(x, y, 19, info) resolves to set_tile_info, and set_tile(x, y, 19, info,
    // true) resolves to set_tile_info_recompute. Handles passed as "@+" follow the same rule as
    // the factory: a method that keeps the pointer must take its own reference. Handles returned
    // without "+" give the script the reference the method returns, which matches the "new
    // reference" getters such as get_entity_by_uid and get_prepared_element.
    methods(
        engine, t,
        {
            // Tiles.
            {"void set_tile(int, int, uint, bool, int16, uint8, uint8, uint8)", asMETHOD(ktScene, set_tile)},
            {"void set_tile(int, int, uint, bool, int16, uint8, uint8, uint8, uint8, uint8, uint8, uint8, bool)",
             asMETHOD(ktScene, set_tile_edges)},
            {"void set_tile(int, int, uint, tile_info)", asMETHOD(ktScene, set_tile_info)},
            {"void set_tile(int, int, uint, tile_info, bool)", asMETHOD(ktScene, set_tile_info_recompute)},
            {"tile_info get_tile(int, int, uint)", asMETHOD(ktScene, get_tile)},
            {"void set_default_collision_layer(uint)", asMETHOD(ktScene, set_default_collision_layer)},
            {"uint get_default_collision_layer()", asMETHOD(ktScene, get_default_collision_layer)},
            // Layers of the render scene.
            {"void set_layer_visible(uint, bool)", asMETHOD(ktScene, set_layer_visible)},
            {"void set_layer_fog(uint, uint)", asMETHOD(ktScene, set_layer_fog)},
            {"void set_layer_scale(uint, float)", asMETHOD(ktScene, set_layer_scale)},
            {"void set_sub_layer_visible(uint, uint, bool)", asMETHOD(ktScene, set_sub_layer_visible)},
            {"void set_sub_layer_fog(uint, uint, uint)", asMETHOD(ktScene, set_sub_layer_fog)},
            {"void set_sub_layer_scale(uint, uint, float)", asMETHOD(ktScene, set_sub_layer_scale)},
            {"float get_sub_layer_scale(uint, uint)", asMETHOD(ktScene, get_sub_layer_scale)},
            {"float get_star_scale_top()", asMETHOD(ktScene, get_star_scale_top)},
            {"float get_star_scale_middle()", asMETHOD(ktScene, get_star_scale_middle)},
            {"float get_star_scale_bottom()", asMETHOD(ktScene, get_star_scale_bottom)},
            {"float get_star_gradient_middle()", asMETHOD(ktScene, get_star_gradient_middle)},
            {"void set_star_scale_top(float)", asMETHOD(ktScene, set_star_scale_top)},
            {"void set_star_scale_middle(float)", asMETHOD(ktScene, set_star_scale_middle)},
            {"void set_star_scale_bottom(float)", asMETHOD(ktScene, set_star_scale_bottom)},
            {"void set_star_gradient_middle(float)", asMETHOD(ktScene, set_star_gradient_middle)},
            // Drawing tables (sprite ids stay 0 until sprite sets exist).
            {"void set_tileset_index(const string &in, uint)", asMETHOD(ktScene, set_tileset_index)},
            {"void set_filth_index(const string &in, uint)", asMETHOD(ktScene, set_filth_index)},
            {"void set_prop_set_index(const string &in, uint)", asMETHOD(ktScene, set_prop_set_index)},
            {"void set_prop_group_index(const string &in, uint)", asMETHOD(ktScene, set_prop_group_index)},
            {"void set_star_sprite(const string &in, const string &in)", asMETHOD(ktScene, set_star_sprite)},
            {"void set_sprite_buffer(const string &in)", asMETHOD(ktScene, set_sprite_buffer)},
            {"void set_sprite_buffer_props(const string &in)", asMETHOD(ktScene, set_sprite_buffer_props)},
            {"float get_prop_timer()", asMETHOD(ktScene, get_prop_timer)},
            {"void set_prop_timer(float)", asMETHOD(ktScene, set_prop_timer)},
            {"void set_scale_props_override(int)", asMETHOD(ktScene, set_scale_props_override)},
            {"kt_render_scene@ get_render_scene()", asMETHOD(ktScene, get_render_scene)},
            {"void set_render_scene(kt_render_scene@+)", asMETHOD(ktScene, set_render_scene)},
            // Collision.
            {"tile_collision ray_cast_tiles(float, float, float, float)", asMETHOD(ktScene, ray_cast_tiles)},
            {"tile_collision ray_cast_tiles(float, float, float, float, int)", asMETHOD(ktScene, ray_cast_tiles_mask)},
            {"tile_collision ray_cast_tiles_ex(float, float, float, float, uint)",
             asMETHOD(ktScene, ray_cast_tiles_ex)},
            {"tile_collision ray_cast_tiles_ex(float, float, float, float, uint, int)",
             asMETHOD(ktScene, ray_cast_tiles_ex_mask)},
            {"tile_collision collision_ground(float, float, float, float)", asMETHOD(ktScene, collision_ground)},
            {"tile_collision collision_roof(float, float, float, float)", asMETHOD(ktScene, collision_roof)},
            {"tile_collision collision_left(float, float, float, float)", asMETHOD(ktScene, collision_left)},
            {"tile_collision collision_right(float, float, float, float)", asMETHOD(ktScene, collision_right)},
            {"tile_collision collision_ground_ex(float, float, float, float, uint)",
             asMETHOD(ktScene, collision_ground_ex)},
            {"tile_collision collision_roof_ex(float, float, float, float, uint)",
             asMETHOD(ktScene, collision_roof_ex)},
            {"tile_collision collision_left_ex(float, float, float, float, uint)",
             asMETHOD(ktScene, collision_left_ex)},
            {"tile_collision collision_right_ex(float, float, float, float, uint)",
             asMETHOD(ktScene, collision_right_ex)},
            // Entities, props and shapes.
            {"void add_entity(kt_entity@+)", asMETHOD(ktScene, add_entity)},
            {"bool remove_entity(kt_entity@+)", asMETHOD(ktScene, remove_entity)},
            {"void add_prop(kt_prop@+)", asMETHOD(ktScene, add_prop)},
            {"void remove_prop(kt_prop@+)", asMETHOD(ktScene, remove_prop)},
            {"entity_base@ get_entity_by_uid(uint)", asMETHOD(ktScene, get_entity_by_uid)},
            {"kt_prop@ get_prop_by_uid(uint)", asMETHOD(ktScene, get_prop_by_uid)},
            {"kt_collision_shape@ add_collision(kt_entity@+, const kt_rectangle &in, float, float, uint)",
             asMETHOD(ktScene, add_collision)},
            {"int32 remove_collision(kt_entity@+, uint)", asMETHOD(ktScene, remove_collision)},
            {"int32 get_collision_rect(const kt_rectangle &in, uint)", asMETHOD(ktScene, get_collision_rect)},
            {"entity_base@ get_collision_index(int)", asMETHOD(ktScene, get_collision_index)},
            {"int32 get_prop_collision_rect(const kt_rectangle &in)", asMETHOD(ktScene, get_prop_collision_rect)},
            {"kt_prop@ get_prop_collision_index(int)", asMETHOD(ktScene, get_prop_collision_index)},
            {"void clear_collision_lists()", asMETHOD(ktScene, clear_collision_lists)},
            {"int prepare_all()", asMETHOD(ktScene, prepare_all)},
            {"int prepare_step()", asMETHOD(ktScene, prepare_step)},
            {"int prepare_draw(int)", asMETHOD(ktScene, prepare_draw)},
            {"int prepare_step_initialise()", asMETHOD(ktScene, prepare_step_initialise)},
            {"int prepare_step_stream_out()", asMETHOD(ktScene, prepare_step_stream_out)},
            {"entity_base@ get_prepared_element(int)", asMETHOD(ktScene, get_prepared_element)},
            {"camera get_camera(int)", asMETHOD(ktScene, get_camera)},
            {"void set_camera(int, const camera &in)", asMETHOD(ktScene, set_camera)},
            {"void set_camera_count(int)", asMETHOD(ktScene, set_camera_count)},
            // Streaming.
            {"void add_entity_streaming(kt_entity@+, bool)", asMETHOD(ktScene, add_entity_streaming)},
            {"void update()", asMETHOD(ktScene, update)},
            {"void process_pending()", asMETHOD(ktScene, process_pending)},
            {"void set_stream_sizes(uint32, uint32)", asMETHOD(ktScene, set_stream_sizes)},
        });
}

} // namespace

// Order matters here. kt_scene is registered first so the other world types and methods can name
// it. The tile value types come before the scene methods that use them.
void register_world_api(asIScriptEngine* engine)
{
    register_ref_type(engine, "kt_scene", true);
    register_world_object_types(engine);
    register_world_object_methods(engine);
    // Runs after the world object types and methods, which only matters if those declarations do
    // not mention tile_info, tile_collision or tile_filth. The tile types must come earlier if
    // they ever do.
    register_tile_types(engine);
    // The last plain registration step, after the tile types, so every tile_info and
    // tile_collision signature resolves.
    register_scene_methods(engine);
    // get_fluid_wind is added only when kt_fluid was registered before this call. Otherwise its
    // declaration could not parse and MW_CHECK would report it, so scripts simply lack the method.
    if(engine->GetTypeInfoByName("kt_fluid"))
        MW_CHECK(engine->RegisterObjectMethod("kt_scene", "kt_fluid@ get_fluid_wind()",
                                              asMETHOD(ktScene, get_fluid_wind), asCALL_THISCALL),
                 "get_fluid_wind");
}
