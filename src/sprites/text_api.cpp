// Script bindings of text: kt_text_field and kt_font_builder.

#include "render/render_scene.h"
#include "script/ref_counted_api.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/script_host.h"
#include "sprites/font_builder.h"
#include "sprites/font_system.h"
#include "sprites/text_field.h"

#include <string>

namespace {

// The host mutex serialises font and sprite table changes with script workers.
struct HostLock {
    // The lock is taken and dropped under the same null check, so a scope runs unlocked when no
    // script host exists.
    HostLock()
    {
        if(kt_script_host) kt_script_host->host_mutex.lock();
    }
    ~HostLock()
    {
        if(kt_script_host) kt_script_host->host_mutex.unlock();
    }
    // Copying is deleted so that one lock can never be released by two destructors.
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;
};

// --- kt_text_field -----------------------------------------------------------

ktTextField* text_field_factory() { return new ktTextField(); }

// Layout reads the font records and drawing fills the shared "fonts"
// buffer: both under the host mutex, like every sprite draw.
void tf_set_text(const std::string& text, ktTextField* self)
{
    HostLock lock;
    self->set_text(text);
}
// The getters return the stored text and measured sizes without taking the host mutex.
std::string tf_get_text(ktTextField* self) { return self->text(); }
void tf_set_font(const std::string& name, uint32_t size, ktTextField* self)
{
    HostLock lock;
    self->set_font(name, size);
}
void tf_set_colour(uint32_t colour, ktTextField* self)
{
    HostLock lock;
    self->set_colour(colour);
}
void tf_set_width(uint32_t width, ktTextField* self)
{
    HostLock lock;
    self->set_width(width);
}
void tf_set_align(uint32_t align, ktTextField* self)
{
    HostLock lock;
    self->set_align(align);
}
void tf_set_align_v(uint32_t align, ktTextField* self)
{
    HostLock lock;
    self->set_align_v(align);
}
int32_t tf_get_width(ktTextField* self) { return self->width(); }
int32_t tf_get_text_width(ktTextField* self) { return self->text_width(); }
int32_t tf_get_text_height(ktTextField* self) { return self->text_height(); }

// The script handle may be null; nothing is drawn then, and the number of quads queued is dropped.
void tf_draw(ktRenderScene* scene, uint32_t layer, uint32_t sub_layer, float x, float y, ktTextField* self)
{
    HostLock lock;
    if(scene) self->draw(*scene, layer, sub_layer, x, y);
}

void tf_draw_full(ktRenderScene* scene, uint32_t layer, uint32_t sub_layer, float x, float y, float sx, float sy,
                  float rotation, ktTextField* self)
{
    HostLock lock;
    if(scene) self->draw(*scene, layer, sub_layer, x, y, sx, sy, rotation);
}

// Scale 1, rotation 0, the count as the glyph limit.
void tf_draw_count(ktRenderScene* scene, uint32_t layer, uint32_t sub_layer, float x, float y, uint32_t count,
                   ktTextField* self)
{
    HostLock lock;
    // The limit is checked only at the end of each line. A count of 5 with an 8-glyph first line
    // draws all 8, and a count of 0 still draws the whole first line.
    if(scene) self->draw(*scene, layer, sub_layer, x, y, 1.0f, 1.0f, 0.0f, count);
}

// --- kt_font_builder ---------------------------------------------------------

ktFontBuilder* font_builder_factory()
{
    // Without a font system the script receives a null handle; the check comes before the lock, so
    // no lock is taken then.
    if(!kt_font_system) return nullptr;
    HostLock lock;
    return new ktFontBuilder(*kt_font_system);
}

void fb_add_font(const std::string& name, const std::string& file, uint32_t size, ktFontBuilder* self)
{
    HostLock lock;
    self->add_font(name, file, size);
}

void fb_build_font(ktFontBuilder* self)
{
    HostLock lock;
    self->build_font();
}

// Methods register as asCALL_CDECL_OBJLAST, which is why every wrapper above takes the object as
// its last parameter. A failed registration is reported with its declaration.
void method(asIScriptEngine* engine, const char* type, const char* decl, const asSFuncPtr& fn)
{
    MW_CHECK(engine->RegisterObjectMethod(type, decl, fn, asCALL_CDECL_OBJLAST), decl);
}

} // namespace

void register_text_api(asIScriptEngine* engine)
{
    const char* tf = "kt_text_field";
    register_ref_type(engine, tf, false);
    MW_CHECK(engine->RegisterObjectBehaviour(tf, asBEHAVE_FACTORY, "kt_text_field@ f()", asFUNCTION(text_field_factory),
                                             asCALL_CDECL),
             "kt_text_field factory");
    method(engine, tf, "void set_text(const string &in)", asFUNCTION(tf_set_text));
    method(engine, tf, "string get_text()", asFUNCTION(tf_get_text));
    method(engine, tf, "void set_font(const string &in, uint)", asFUNCTION(tf_set_font));
    method(engine, tf, "void set_colour(uint)", asFUNCTION(tf_set_colour));
    method(engine, tf, "void set_width(uint)", asFUNCTION(tf_set_width));
    method(engine, tf, "void set_align(uint)", asFUNCTION(tf_set_align));
    method(engine, tf, "void set_align_v(uint)", asFUNCTION(tf_set_align_v));
    method(engine, tf, "int get_width()", asFUNCTION(tf_get_width));
    method(engine, tf, "int get_text_width()", asFUNCTION(tf_get_text_width));
    method(engine, tf, "int get_text_height()", asFUNCTION(tf_get_text_height));
    method(engine, tf, "void draw(kt_render_scene@+, uint, uint, float, float)", asFUNCTION(tf_draw));
    // The second overload adds scale x, scale y and rotation in degrees, which place_glyphs turns
    // into radians about (x, y).
    method(engine, tf, "void draw(kt_render_scene@+, uint, uint, float, float, float, float, float)",
           asFUNCTION(tf_draw_full));
    method(engine, tf, "void draw_count(kt_render_scene@+, uint, uint, float, float, uint)", asFUNCTION(tf_draw_count));

    const char* fb = "kt_font_builder";
    register_ref_type(engine, fb, false);
    MW_CHECK(engine->RegisterObjectBehaviour(fb, asBEHAVE_FACTORY, "kt_font_builder@ f()",
                                             asFUNCTION(font_builder_factory), asCALL_CDECL),
             "kt_font_builder factory");
    // Arguments are the font name, the font file and the size.
    method(engine, fb, "void add_font(const string &in, const string &in, uint)", asFUNCTION(fb_add_font));
    method(engine, fb, "void build_font()", asFUNCTION(fb_build_font));
}
