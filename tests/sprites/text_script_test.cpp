// Text through the script interface: every declaration is registered, and a
// script lays text out with a font the font system holds and draws it.

#include "../render/render_test_support.h"
#include "render/render_scene.h"
#include "script/script_api.h"
#include "sprites/font_system.h"
#include "sprites/sprite_manager.h"
#include "support/script_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The text API's declarations name kt_render_scene (in draw) and string, so the interfaces, value
// types and render API are registered before it.
void register_text(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_render_api(engine);
    register_text_api(engine);
}

} // namespace

TEST(TextScript, RegistersEveryDeclaration)
{
    ScriptHarness harness(register_text);
    // Any registration message labelled ERROR fails the test and is printed.
    for(const std::string& m : harness.messages()) EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
    asIScriptEngine* e = harness.engine();
    // Each method is looked up by its exact declaration string, so a changed parameter type or
    // constness fails here even when the method still exists.
    const struct {
        const char* type;
        std::vector<const char*> methods;
    } types[] = {
        {"kt_text_field",
         {"void set_text(const string &in)", "string get_text()", "void set_font(const string &in, uint)",
          "void set_colour(uint)", "void set_width(uint)", "void set_align(uint)", "void set_align_v(uint)",
          "int get_width()", "int get_text_width()", "int get_text_height()",
          "void draw(kt_render_scene@+, uint, uint, float, float)",
          "void draw(kt_render_scene@+, uint, uint, float, float, float, float, float)",
          "void draw_count(kt_render_scene@+, uint, uint, float, float, uint)"}},
        {"kt_font_builder", {"void add_font(const string &in, const string &in, uint)", "void build_font()"}},
    };
    for(const auto& t : types)
    {
        asITypeInfo* type = e->GetTypeInfoByName(t.type);
        ASSERT_NE(type, nullptr) << t.type;
        for(const char* decl : t.methods) EXPECT_NE(type->GetMethodByDecl(decl), nullptr) << t.type << " " << decl;
        // Exactly one factory per type: scripts build both types with the no-argument constructor
        // form.
        EXPECT_EQ(type->GetFactoryCount(), 1u) << t.type;
    }
}

// No sprite files exist under these paths, so the font comes only from the record added below. Its
// key "envy_bold_20" is what the script's set_font("envy_bold", 20) must find.
TEST(TextScript, ScriptLaysOutAndDrawsText)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktSpriteManager sprites(ktSpritePaths{"/nonexistent/", "/nonexistent/", "/nonexistent/"});
    ktFontSystem fonts(sprites);
    fonts.set_buffer(sprites.create_buffer("fonts", 1024, 1024));
    auto r = std::make_unique<ktFontRecord>();
    r->size = 20;
    r->ascent = 16;
    for(uint32_t code = 32; code < 127; ++code)
    {
        // Glyphs cover codes 32 to 126 only, so the newline has no glyph. "Time 0:42" is then 9 ×
        // 10 = 90 wide, and the height is the ascent 16 for the first line plus the size 20 for
        // the second.
        r->glyphs.emplace_back(code, code - 32);
        r->advances.emplace_back(code, 10);
    }
    fonts.add("envy_bold_20", std::move(r));

    // The script runs the checks through test_expect, so each failed check becomes a test failure
    // with its script line. The draws cover both draw overloads and draw_count.
    ScriptHarness harness(register_text);
    ASSERT_TRUE(harness.build(R"(
void run() {
    kt_text_field@ f = kt_text_field();
    test_expect(f.get_text() == "", "empty text");
    test_expect(f.get_text_height() == 0, "no layout before a setter");
    f.set_text("Time 0:42\nFilth 12");
    test_expect(f.get_text() == "Time 0:42\nFilth 12", "text kept");
    test_expect(f.get_text_width() == 90, "widest line; the newline has no glyph here");
    test_expect(f.get_text_height() == 36, "16 + 20");
    f.set_width(300);
    f.set_align(1);
    test_expect(f.get_width() == 300, "box width");
    f.set_font("missing", 12);
    test_expect(f.get_text_width() == 0, "missing font lays out nothing");
    f.set_font("envy_bold", 20);
    kt_render_scene@ s = kt_render_scene(22, 25);
    f.draw(s, 20, 1, 10, 10);
    f.draw(s, 20, 1, 10, 10, 2, 2, 45);
    f.draw_count(s, 20, 1, 10, 10, 3);
    f.set_colour(0x80FFFFFF);
    f.set_align_v(2);
    test_expect(f.get_text_height() == 36, "unchanged by colour");
}
)"));
    harness.call("void run()");
    // Releases the frame's quads once the script's draws have run.
    frame->release_quads();
}
