// Script bindings of the renderer: kt_render_scene and the screen functions.

#include "core/paths.h"
#include "render/level_thumbnail.h"
#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render/renderer.h"
#include "render/screen_size.h"
#include "script/ref_counted_api.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <cstdlib>
#include <string>

namespace {

// --- kt_render_scene ---------------------------------------------------------

ktRenderScene* render_scene_factory(uint32_t layers, uint32_t sub_layers)
{
    // The ktRenderScene constructor clamps the layer and sub-layer counts, so zero or oversized
    // values still give a usable scene.
    return new ktRenderScene(layers, sub_layers);
}

bool update_last_quad(uint32_t layer, uint32_t sub_layer, float x0, float y0, float x1, float y1, float x2, float y2,
                      float x3, float y3, ktRenderScene* self)
{
    // The script passes eight floats while the member takes an array. They are packed corner by
    // corner as x then y, the order ktRenderScene::update_last_quad reads with corners[2 * i] and
    // corners[2 * i + 1].
    const float corners[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
    return self->update_last_quad(layer, sub_layer, corners);
}

// Sprites reach scripts through kt_entity_sprites; this declaration draws
// nothing.
void draw_sprite_generic(asIScriptGeneric*) {}

// --- Global functions --------------------------------------------------------

void set_vsync(bool on)
{
    // Each setter here does nothing when the renderer or frame does not exist, so scripts may call
    // them before either is made.
    if(kt_renderer) kt_renderer->set_vsync(on);
}

void reset_scenes()
{
    if(kt_render_frame) kt_render_frame->reset_scenes();
}

void add_scene_to_renderer(ktRenderScene* scene)
{
    // A null handle or a missing frame is ignored silently. Only a full slot table is logged,
    // since add_scene returns false once all 32 slots are used and reset_scenes has not been
    // called.
    if(!scene || !kt_render_frame) return;
    if(!kt_render_frame->add_scene(scene)) kt_log << "add_scene_to_renderer: all 32 render scene slots are taken\n";
}

void set_background_colour(uint32_t colour)
{
    if(kt_renderer) kt_renderer->set_background_colour(colour);
}

void save_screenshot()
{
    if(kt_renderer) kt_renderer->request_screenshot();
}

int get_screen_width() { return script_screen_width(kt_screen); }
int get_screen_height() { return script_screen_height(kt_screen); }

void set_emu_screen_width(int width)
{
    // A nonzero width sets an emulated 16:9 size that ktRenderScene::device_is_current prefers to
    // the render size. For example, 1280 gives 1280 by 720, and 1000 gives 562 by integer
    // division. Zero clears both, so the render size applies again.
    kt_screen.emu_width = width;
    kt_screen.emu_height = width != 0 ? width * 9 / 16 : 0;
}

// Both statistics read the frame's batch builder and fall back to zero without a frame.
int get_render_triangle_count() { return kt_render_frame ? int(kt_render_frame->builder().triangle_count()) : 0; }
float get_render_overdraw() { return kt_render_frame ? kt_render_frame->builder().overdraw() : 0.0f; }

void load_screenshot(const std::string& path, uint32_t n)
{
    std::vector<uint8_t> png;
    // A thumbnail that cannot be read leaves the icon as it is; n is passed on unchanged.
    if(!read_level_thumbnail(path, png)) return;
    if(kt_renderer) kt_renderer->load_icon_thumbnail(png, n);
}

void load_screenshot_user(const std::string& name, uint32_t n)
{
    // The name is appended to the directory without a separator. The user and download paths sit
    // under the user directory, and the other two are relative paths.
    load_screenshot(get_user_directory() + "user/level_src/" + name, n);
}
void load_screenshot_dlc(const std::string& name, uint32_t n) { load_screenshot("content/levels3/" + name, n); }
void load_screenshot_download(const std::string& name, uint32_t n)
{
    load_screenshot(get_user_directory() + "user/levels/" + name, n);
}
void load_screenshot_main(const std::string& name, uint32_t n) { load_screenshot("content/levels2/" + name, n); }

void register_render_scene(asIScriptEngine* engine)
{
    const char* type = "kt_render_scene";
    register_ref_type(engine, type, false);
    // The factory lets scripts write kt_render_scene(layers, sub_layers) and get a handle to the
    // new scene.
    MW_CHECK(engine->RegisterObjectBehaviour(type, asBEHAVE_FACTORY, "kt_render_scene@ f(uint, uint)",
                                             asFUNCTION(render_scene_factory), asCALL_CDECL),
             "kt_render_scene factory");

    struct Method {
        const char* decl;
        asSFuncPtr fn;
        asDWORD convention;
    };
    // Each entry maps a script declaration to a ktRenderScene member called as a method, with two
    // exceptions. update_last_quad goes through the packing wrapper with the object passed last,
    // and draw_sprite's generic function does nothing. A @+ parameter lets the engine manage the
    // handle's reference around the call.
    const Method methods[] = {
        {"bool draw_rectangle(uint, uint, float, float, float, float, float, uint)",
         asMETHOD(ktRenderScene, draw_rectangle), asCALL_THISCALL},
        {"bool draw_line(uint, uint, float, float, float, float, float, uint)", asMETHOD(ktRenderScene, draw_line),
         asCALL_THISCALL},
        {"bool draw_gradient(uint, uint, float, float, float, float, uint, uint, uint, uint)",
         asMETHOD(ktRenderScene, draw_gradient), asCALL_THISCALL},
        {"bool draw_gradient_dithered(uint, uint, float, float, float, float, uint, uint, uint, uint)",
         asMETHOD(ktRenderScene, draw_gradient_dithered), asCALL_THISCALL},
        {"void draw_rectangle_glass(uint, uint, float, float, float, float, float, uint)",
         asMETHOD(ktRenderScene, draw_rectangle_glass), asCALL_THISCALL},
        {"bool update_last_quad(uint, uint, float, float, float, float, float, float, float, float)",
         asFUNCTION(update_last_quad), asCALL_CDECL_OBJLAST},
        {"void update_glass_texture(uint, uint)", asMETHOD(ktRenderScene, update_glass_texture), asCALL_THISCALL},
        {"void draw_sprite(uint, uint, string, uint, float, float, float, float, float, uint)",
         asFUNCTION(draw_sprite_generic), asCALL_GENERIC},
        {"void begin_trail(uint, uint)", asMETHOD(ktRenderScene, begin_trail), asCALL_THISCALL},
        {"void end_trail()", asMETHOD(ktRenderScene, end_trail), asCALL_THISCALL},
        {"void swap_in_scene()", asMETHOD(ktRenderScene, swap_in), asCALL_THISCALL},
        {"void copy_render_settings(kt_render_scene@+)", asMETHOD(ktRenderScene, copy_render_settings),
         asCALL_THISCALL},
        {"void reset_layer_order()", asMETHOD(ktRenderScene, reset_layer_order), asCALL_THISCALL},
        {"void swap_layer_order(uint, uint)", asMETHOD(ktRenderScene, swap_layer_order), asCALL_THISCALL},
        {"uint get_layer_position(uint)", asMETHOD(ktRenderScene, layer_position), asCALL_THISCALL},
        {"void set_script_transform(float, float, float, float, float, float)",
         asMETHOD(ktRenderScene, set_script_transform), asCALL_THISCALL},
        {"void reset_script_transform()", asMETHOD(ktRenderScene, reset_script_transform), asCALL_THISCALL},
        {"void set_viewport(float, float, float, float)", asMETHOD(ktRenderScene, set_viewport), asCALL_THISCALL},
    };
    // The declaration is passed as the MW_CHECK label, so a failed registration names the exact
    // method.
    for(const Method& m : methods) MW_CHECK(engine->RegisterObjectMethod(type, m.decl, m.fn, m.convention), m.decl);
}

void register_screen_functions(asIScriptEngine* engine)
{
    // The declarations that name kt_render_scene rely on register_render_scene having run first.
    register_global(engine, "void set_vsync(bool)", asFUNCTION(set_vsync));
    register_global(engine, "void reset_scenes()", asFUNCTION(reset_scenes));
    register_global(engine, "void add_scene_to_renderer(kt_render_scene@+)", asFUNCTION(add_scene_to_renderer));
    register_global(engine, "void set_background_colour(uint)", asFUNCTION(set_background_colour));
    register_global(engine, "void save_screenshot()", asFUNCTION(save_screenshot));
    register_global(engine, "int _get_screen_width()", asFUNCTION(get_screen_width));
    register_global(engine, "int _get_screen_height()", asFUNCTION(get_screen_height));
    register_global(engine, "void set_emu_screen_width(int)", asFUNCTION(set_emu_screen_width));
    register_global(engine, "int get_render_triangle_count()", asFUNCTION(get_render_triangle_count));
    register_global(engine, "float get_render_overdraw()", asFUNCTION(get_render_overdraw));
    register_global(engine, "void load_screenshot_user(const string &in, uint)", asFUNCTION(load_screenshot_user));
    register_global(engine, "void load_screenshot_dlc(const string &in, uint)", asFUNCTION(load_screenshot_dlc));
    register_global(engine, "void load_screenshot_download(const string &in, uint)",
                    asFUNCTION(load_screenshot_download));
    register_global(engine, "void load_screenshot_main(const string &in, uint)", asFUNCTION(load_screenshot_main));
}

// Test hook, registered only when MW_TEST_SCRIPT_HOOKS is set: scripts
// cannot set cell fog until the world scene's layer methods exist, and the
// end-to-end picture tests need it.
void test_set_cell_fog(ktRenderScene* scene, uint32_t layer, uint32_t sub_layer, uint32_t fog)
{
    // A null handle is ignored.
    if(scene) scene->set_cell_fog(layer, sub_layer, fog);
}

void register_test_hooks(asIScriptEngine* engine)
{
    // getenv is checked once, at registration: any value, even an empty one, enables the hook, and
    // setting the variable later does not affect an engine already set up.
    if(!std::getenv("MW_TEST_SCRIPT_HOOKS")) return;
    register_global(engine, "void test_set_cell_fog(kt_render_scene@+, uint, uint, uint)",
                    asFUNCTION(test_set_cell_fog));
}

} // namespace

// How the object serializer handles render scenes (render_serial.cpp).
void register_render_serial_types();

void register_render_api(asIScriptEngine* engine)
{
    // Order matters: the type is registered before the global functions and the test hook whose
    // declarations name it.
    register_render_serial_types();
    register_render_scene(engine);
    register_screen_functions(engine);
    register_test_hooks(engine);
}
