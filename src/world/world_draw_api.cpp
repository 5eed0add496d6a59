// The scene's drawing methods and their script bindings: tiles, props,
// backdrop props and stars into the scene's render scene.

#include "core/run_mode.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "sprites/sprite_manager.h"
#include "world/render_draw_sink.h"
#include "world/scene.h"
#include "world/tile_drawing.h"
#include "world/world_draw_timing.h"

// This is the one global set of hooks that every ktWorldDrawScope reads. Both hooks stay null
// until the application sets them, and while they are null a scope calls nothing.
ktWorldDrawHooks kt_world_draw_hooks;

namespace {

// Builds one frame's draw context and runs `draw` on it. Nothing is drawn when the scene has no
// render scene or in headless mode. The timing hooks are not called then either, because the scope
// starts after that check. The two sprite buffers are looked up by the names stored in the scene's
// drawing tables; with no sprite manager, both buffers are null.
template <typename F>
void with_frame_sink(const ktScene& scene, F draw)
{
    ktRenderScene* rs = scene.render_scene();
    if(!rs || kt_headless()) return;
    ktWorldDrawScope timing;
    const ktWorldDrawTables& tables = scene.draw_tables();
    ktSpriteManager* sprites = kt_sprite_manager;
    ktSpriteBuffer* tiles = sprites ? sprites->find_buffer(tables.tile_buffer) : nullptr;
    ktSpriteBuffer* props = sprites ? sprites->find_buffer(tables.prop_buffer) : nullptr;
    ktRenderDrawSink sink(*rs, tiles, props);
    // Culling uses kt_world_screen_size, not the render scene, so an emulated screen size changes
    // what is culled.
    float w, h;
    kt_world_screen_size(w, h);
    const ktWorldDrawContext ctx{scene, sprites, sink, w, h};
    // The sink and context live only for this call, so `draw` must not keep references to them.
    draw(ctx);
}

} // namespace

void ktScene::draw_tiles(uint32_t first_layer, uint32_t last_layer, bool show_unsprited)
{
    with_frame_sink(
        *this, [&](const ktWorldDrawContext& ctx) { kt_draw_tiles(ctx, first_layer, last_layer, show_unsprited); });
}

void ktScene::draw_props(float dt)
{
    // The timer advances before with_frame_sink checks anything, so prop animation keeps moving on
    // frames that draw nothing, including headless runs.
    prop_timer_ += dt;
    with_frame_sink(*this, [](const ktWorldDrawContext& ctx) { kt_draw_props(ctx); });
}

void ktScene::draw_backdrop_props()
{
    with_frame_sink(*this, [](const ktWorldDrawContext& ctx) { kt_draw_backdrop_props(ctx); });
}

void ktScene::draw_stars(uint32_t layer, uint32_t sub_layer)
{
    with_frame_sink(*this, [&](const ktWorldDrawContext& ctx) { kt_draw_stars(ctx, layer, sub_layer); });
}

// Binds the four drawing methods on the script type kt_scene. Each script signature must match the
// C++ parameters, uint to uint32_t and float to float, because the engine passes arguments by
// those declarations.
void register_world_draw_api(asIScriptEngine* engine)
{
    const char* t = "kt_scene";
    MW_CHECK(engine->RegisterObjectMethod(t, "void draw_tiles(uint, uint, bool)", asMETHOD(ktScene, draw_tiles),
                                          asCALL_THISCALL),
             "draw_tiles");
    MW_CHECK(engine->RegisterObjectMethod(t, "void draw_props(float)", asMETHOD(ktScene, draw_props), asCALL_THISCALL),
             "draw_props");
    MW_CHECK(engine->RegisterObjectMethod(t, "void draw_backdrop_props()", asMETHOD(ktScene, draw_backdrop_props),
                                          asCALL_THISCALL),
             "draw_backdrop_props");
    MW_CHECK(
        engine->RegisterObjectMethod(t, "void draw_stars(uint, uint)", asMETHOD(ktScene, draw_stars), asCALL_THISCALL),
        "draw_stars");
}
