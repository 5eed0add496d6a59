// Every type the object serializer must handle, one row each, in module
// "main" of a real script host with the whole interface registered: the
// serializer knows the type, and a script object holding one (a value, a
// handle or a container) comes back from a round trip and from a fork with
// its state, or, for what belongs to this process (files, requests,
// sockets, builders), with a new idle object. Last, one object holding all
// of them at once survives both whole.
#include "audio/audio_scene.h"
#include "audio/audio_source.h"
#include "core/log.h"
#include "core/paths.h"
#include "fx/fluid.h"
#include "persist/object_serializer.h"
#include "script/script_host.h"
#include "sprites/font_system.h"
#include "sprites/sprite_manager.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// Registered in SetUp as the script function test_sound, so a script can get a kt_sound handle
// with a chosen name and volume for the kt_sound row.
ktAudioSource* make_sound(const std::string& name, float volume)
{
    auto* s = new ktAudioSource(nullptr);
    s->sound_name = name;
    s->volume = volume;
    return s;
}

// Registered as test_audio_scene, so the kt_audio_scene row can hold an object built from C++.
ktAudioScene* make_audio_scene() { return new ktAudioScene(nullptr); }

// Registered as test_fluid; its row calls test_fluid(6, 4), so w is 6 and h is 4 here.
ktFluid* make_fluid(uint32_t w, uint32_t h) { return new ktFluid(w, h, false); }

// One type under test, given as AngelScript fragments that row_code and every_code paste into the
// generated module, so the fragments are only checked when SetUp builds it.
struct Row {
    const char* type;   // as the serializer is asked about it
    // Must end in the word v, because every_code renames that trailing v to v0, v1 and so on.
    const char* member; // the holder's member, named v
    // Statements run inside the make function with h as the new holder; they may declare locals,
    // and an empty string leaves the member as constructed.
    const char* make;   // fills h.v
    // A boolean expression over the copy c and the original o; true means the member survived.
    const char* check;  // compares the copy c with the original o
};

// The index of each row names its generated holder, make and check functions and, in check_every,
// its failure code of 100 plus the index, so inserting a row shifts every later number; for
// example a 102 from check_every means the kt_time row failed.
const Row kRows[] = {
    // Value types, written as their data fields.
    {"vec2", "vec2 v", "h.v = vec2(1.5, -2);", "c.v.x == 1.5 && c.v.y == -2"},
    {"vec3", "vec3 v", "h.v = vec3(1, 2, 3);", "c.v.x == 1 && c.v.y == 2 && c.v.z == 3"},
    {"kt_time", "kt_time v", "h.v.minutes = 3; h.v.seconds = 7; h.v.milliseconds = 250;",
     "c.v.minutes == 3 && c.v.seconds == 7 && c.v.milliseconds == 250"},
    {"matrix2x2", "matrix2x2 v", "h.v.xx = 1; h.v.xy = 2; h.v.yx = 3; h.v.yy = 4;",
     "c.v.xx == 1 && c.v.xy == 2 && c.v.yx == 3 && c.v.yy == 4"},
    {"kt_transform", "kt_transform v", "h.v.position = vec2(5, 6); h.v.matrix.xy = 7;",
     "c.v.position.x == 5 && c.v.position.y == 6 && c.v.matrix.xy == 7"},
    {"camera", "camera v", "h.v.x = 10; h.v.y = -4; h.v.zoom = 2; h.v.rotation = 30;",
     "c.v.x == 10 && c.v.y == -4 && c.v.zoom == 2 && c.v.rotation == 30"},
    {"kt_rectangle", "kt_rectangle v", "h.v = kt_rectangle(1, 2, 3, 4);",
     "c.v.top == o.v.top && c.v.left == o.v.left && c.v.bottom == o.v.bottom && c.v.right == o.v.right"
     " && o.v.right != 0"},
    {"http_score", "http_score v", "h.v.user_name = 'mop'; h.v.rank = 3; h.v.score1 = 9; h.v.character_id = 2;",
     "c.v.user_name == 'mop' && c.v.rank == 3 && c.v.score1 == 9 && c.v.character_id == 2"},
    {"replay_state", "replay_state v", "h.v.x_intent = -1; h.v.jump_intent = 2; h.v.mouse_state = 5;",
     "c.v.x_intent == -1 && c.v.jump_intent == 2 && c.v.mouse_state == 5"},
    {"replay_frame", "replay_frame v",
     "h.v.set_frame(7); h.v.set_x(-30); h.v.set_y(40); h.v.set_x_speed(2); h.v.set_y_speed(-3); h.v.is_valid = 1;",
     "c.v.get_frame() == 7 && c.v.get_x() == -30 && c.v.get_y() == 40 && c.v.get_x_speed() == 2"
     " && c.v.get_y_speed() == -3 && c.v.is_valid == 1"},
    {"tile_collision", "tile_collision v", "h.v.x = 3; h.v.outside_y = 1.5; h.v.angle = -45; h.v.is_solid = true;",
     "c.v.x == 3 && c.v.outside_y == 1.5 && c.v.angle == -45 && c.v.is_solid"},
    {"tile_info", "tile_info v", "h.v.set_sprite_set(3); h.v.set_sprite_tile(5); h.v.set_sprite_palette(2);",
     "c.v.get_sprite_set() == 3 && c.v.get_sprite_tile() == 5 && c.v.get_sprite_palette() == 2"},
    {"tile_filth", "tile_filth v",
     "kt_scene s(21, 20, 'filthy', null); s.update(); s.set_tile(2, 5, 19, true, 0, 1, 1, 0);"
     " s.set_tile_filth(2, 5, false, false, 1, 2, 3, 4); h.v = s.get_tile_filth(2, 5);",
     "c.v.get_top() == o.v.get_top() && c.v.get_bottom() == o.v.get_bottom() && c.v.get_left() == o.v.get_left()"
     " && c.v.get_right() == o.v.get_right() && o.v.get_top() == 1 && o.v.get_bottom() == 2"},
    {"level_stats", "level_stats v", "h.v.filth_count = 12; h.v.enemy_count_total = 3; h.v.tile_edge_count = 4;",
     "c.v.filth_count == 12 && c.v.enemy_count_total == 3 && c.v.tile_edge_count == 4"},
    {"timedate", "timedate v", "h.v = gmtime(86400 * 400);", "c.v.year == o.v.year && c.v.yday == o.v.yday"},

    // Engine reference types with a writer and a reader (their payloads are
    // checked field by field elsewhere).
    {"kt_entity_sprites", "kt_entity_sprites v", "", "true"},
    {"kt_scene", "kt_scene@ v", "@h.v = kt_scene(20, 25, '', null);", "c.v !is o.v"},
    {"kt_sound", "kt_sound@ v", "@h.v = test_sound('splash', 0.5);", "c.v !is o.v"},
    {"kt_audio_scene", "kt_audio_scene@ v", "@h.v = test_audio_scene();", "c.v !is o.v"},
    {"kt_collision_shape", "kt_collision_shape@ v",
     "kt_scene s(20, 25, '', null); walker w; @h.v = s.add_collision(w.self, kt_rectangle(-8, -4, 8, 4), 100, 50, 3);",
     "c.v !is o.v"},
    {"kt_prop", "kt_prop@ v", "@h.v = kt_prop();", "c.v !is o.v"},
    {"kt_text_field", "kt_text_field@ v", "@h.v = kt_text_field(); h.v.set_text('Mop it');",
     "c.v !is o.v && c.v.get_text() == 'Mop it'"},
    {"kt_entity", "kt_entity@ v", "walker w; @h.v = w.self;", "c.v !is o.v"},
    {"kt_render_scene", "kt_render_scene@ v", "@h.v = kt_render_scene(3, 4);", "c.v !is o.v"},
    {"kt_particle_engine", "kt_particle_engine@ v", "@h.v = kt_particle_engine(null, null, null, '');", "c.v !is o.v"},
    {"kt_global_emitter", "kt_global_emitter@ v",
     "kt_particle_engine e(null, null, null, ''); @h.v = e.add_global_emitter('smoke');", "c.v !is o.v"},
    {"kt_particle_emitter", "kt_particle_emitter@ v",
     "kt_particle_engine e(null, null, null, ''); kt_global_emitter@ g = e.add_global_emitter('dust');"
     " g.add_particle_type(e.add_particle_type()); @h.v = e.add_emitter(10, 20, 30, 40, 5, 6, g.get_id());",
     "c.v !is o.v"},
    {"kt_particle_type", "kt_particle_type@ v",
     "kt_particle_engine e(null, null, null, ''); @h.v = e.add_particle_type(); h.v.life = 2.5;",
     "c.v !is o.v && c.v.life == 2.5"},
    {"kt_fluid", "kt_fluid@ v", "@h.v = test_fluid(6, 4);", "c.v !is o.v"},
    {"kt_game_sprite_cache", "kt_game_sprite_cache@ v", "@h.v = kt_game_sprite_cache();", "c.v !is o.v"},
    {"kt_data_cache", "kt_data_cache@ v", "@h.v = kt_data_cache();", "c.v !is o.v"},
    {"kt_script_api", "kt_script_api@ v", "@h.v = plugin();", "c.v is o.v"}, // the same live API
    {"kt_linked_object", "kt_linked_object@ v", "owner w; w.mark = 41; @h.v = kt_linked_object(w);",
     "c.v !is o.v && cast<owner>(c.v.get_object()).mark == 41"},
    {"kt_generic_value", "kt_generic_value@ v", "gthing t; @h.v = kt_generic_struct(t, true).get_value('b');",
     "c.v !is o.v && c.v.get_int32() == 7"},
    {"kt_generic_struct", "kt_generic_struct@ v", "gthing t; @h.v = kt_generic_struct(t, true);",
     "c.v !is o.v && c.v.get_value('b').get_int32() == 7"},
    {"kt_generic_array", "kt_generic_array@ v",
     "gthing t; @h.v = kt_generic_struct(t, true).get_value('numbers').get_array();",
     "c.v !is o.v && c.v.get_size() == 3"},
    {"kt_linked_function", "kt_linked_function@ v", "@h.v = plugin().find_remote_type('calc').find_method('twice');",
     "c.v !is o.v && plugin().find_remote_type('calc').instantiate().invoke_method_i1(c.v, 4) == 8"},
    {"kt_remote_script_type", "kt_remote_script_type@ v", "@h.v = plugin().find_remote_type('calc');",
     "c.v !is o.v && c.v.get_name() == 'calc'"},
    {"kt_remote_script_object", "kt_remote_script_object@ v", "@h.v = plugin().find_remote_type('calc').instantiate();",
     "c.v !is o.v"},

    // What belongs to this process: nothing is written, a new one comes back.
    {"kt_http_request", "kt_http_request@ v",
     "@h.v = kt_http_request('scores'); h.v.add_var('a', 'b'); h.v.set_result_string('old');",
     "c.v !is o.v && c.v.get_result_string() == '' && c.v.get_error_string() == '' && c.v.get_state() == 0"
     " && o.v.get_result_string() == 'old'"},
    {"file", "file@ v", "@h.v = file(); h.v.open('open.txt', 'w');",
     "c.v !is o.v && c.v.getSize() < 0 && o.v.getSize() >= 0"},
    {"kt_sprite_builder", "kt_sprite_builder@ v", "@h.v = kt_sprite_builder('things'); h.v.add(0, 0, 'a');",
     "c.v !is o.v"},
    {"kt_font_builder", "kt_font_builder@ v", "@h.v = kt_font_builder();", "c.v !is o.v"},
    {"kt_socket", "kt_socket@ v", "@h.v = kt_socket(false); h.v.bind('127.0.0.1', 0);",
     "c.v !is o.v && c.v.state() == 0 && c.v.local_port() <= 0"},

    // Containers and strings.
    {"array<int>", "array<int> v", "h.v = {1, 2, 3};", "c.v.length() == 3 && c.v[2] == 3"},
    {"dictionary", "dictionary v", "h.v.set('k', 5);", "int(c.v['k']) == 5"},
    {"string", "string v", "h.v = 'text';", "c.v == 'text'"},
};

// Script prelude shared by all generated code. plugin() creates one kt_script_api on its first
// call and loads calc.as, which SetUp writes; later calls return that same handle, which is why
// the kt_script_api row expects the copy to be the original. gthing gives the generic rows known
// contents (b is 7 and numbers has three entries), and walker makes an entity from itself for the
// kt_entity and kt_collision_shape rows.
const char* kCommon = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
class owner : linked_script_object { int mark = 0; }
owner the_owner;
kt_script_api@ the_api;
kt_script_api@ plugin()
{
    if(the_api is null) { @the_api = kt_script_api(the_owner); the_api.load_script('calc.as', true); }
    return the_api;
}
class gthing : serializable { int b = 7; array<int> numbers = {4, 5, 6}; }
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
)";

// The holder of row i, and a function that copies one (a fork or a round
// trip) and checks the copy: 0 when it is whole, else what went wrong.
std::string row_code(size_t i, const Row& row)
{
    // For row 0 this emits class holder0 : serializable { vec2 v; holder0@ self; }, make0 and int
    // check0(bool). Because self points back at the holder, a copy whose self is not itself shows
    // its internal links were not remapped. check returns 1 for a null copy, 2 for the original
    // object or a broken self link, and 3 when the row's check is false.
    const std::string n = std::to_string(i);
    return "class holder" + n + " : serializable { " + row.member + "; holder" + n + "@ self; }\n" + "holder" + n +
           "@ make" + n + "() { holder" + n + " h; @h.self = h; " + row.make + " return h; }\n" + "int check" + n +
           "(bool forked)\n{\n    holder" + n + "@ o = make" + n + "();\n    holder" + n + "@ c = cast<holder" + n +
           ">(forked ? fork_object(o) : deserialize_object(serialize_object(o)));\n" +
           "    if(c is null) return 1;\n    if(c is o || c.self !is c) return 2;\n    return (" + row.check +
           ") ? 0 : 3;\n}\n";
}

// One holder with a member of every row, each filled and checked as its row
// says.
std::string every_code()
{
    // Builds the three parts of the every class in one pass, so the member, fill and check of row
    // i all use the name vi.
    std::string members, make, check;
    for(size_t i = 0; i < std::size(kRows); ++i)
    {
        const std::string v = "v" + std::to_string(i);
        // Only the trailing v is renamed, so kt_time v becomes kt_time v2 for row 2 while the type
        // name is untouched.
        members += "    " + std::regex_replace(kRows[i].member, std::regex(R"(\bv$)"), v) + ";\n";
        // Each fill gets its own braces, so locals declared by several rows, such as kt_scene s or
        // walker w, do not clash; h.v.minutes becomes h.v2.minutes.
        make += "    { " + std::regex_replace(kRows[i].make, std::regex(R"(\bh\.v\b)"), "h." + v) + " }\n";
        // Both copy and original references are renamed, so c.v.x becomes c.v0.x and o.v.right
        // becomes o.v6.right; a failing row returns 100 plus its index, which stays apart from the
        // 1 and 2 of the common checks.
        check += "    if(!(" + std::regex_replace(kRows[i].check, std::regex(R"(\b([oc])\.v\b)"), "$1." + v) +
                 ")) return " + std::to_string(100 + i) + ";\n";
    }
    return "class every : serializable\n{\n" + members + "    every@ self;\n}\n" +
           "every@ make_every() { every h; @h.self = h;\n" + make + "    return h; }\n" +
           "int check_every(bool forked)\n{\n    every@ o = make_every();\n"
           "    every@ c = cast<every>(forked ? fork_object(o) : deserialize_object(serialize_object(o)));\n"
           "    if(c is null) return 1;\n    if(c is o || c.self !is c) return 2;\n" +
           check + "    return 0;\n}\n";
}

// Each test gets a fresh temporary folder and a script host whose module main holds the generated
// code for every row. check creates a reusable script context on its first call.
class SerializerTypeTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working directory moves into the temporary folder, so relative paths land there: the
        // log, the script source and the open.txt that the file row opens. TearDown moves it back.
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        log_open("test.log");
        // Written below the user directory set above, for plugin()'s load_script('calc.as'); its
        // twice method is what the kt_linked_function row calls with 4, expecting 8.
        write("user_root/user/script_src/calc.as", "class calc { int twice(int a) { return a * 2; } }\n");
        // The module source is the prelude, then one holder and check per row, then the every
        // class.
        std::string code = kCommon;
        for(size_t i = 0; i < std::size(kRows); ++i) code += row_code(i, kRows[i]);
        code += every_code();
        write("content_src/scripts/source/main.cpp", code);
        fs::create_directories("content/scripts");
        // The font system is built from the sprite manager, so sprites_ is created before fonts_
        // and reset after it in TearDown.
        sprites_ = std::make_unique<ktSpriteManager>(
            ktSpritePaths{folder_.path() + "/content/sprites/", folder_.path() + "/src/", folder_.path() + "/dbg/"});
        fonts_ = std::make_unique<ktFontSystem>(*sprites_);
        host_ = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host_->set_message_callback();
        host_->create_main_context();
        host_->register_interface();
        asIScriptEngine* e = host_->engine();
        // The three test functions are registered after register_interface because their
        // declarations name kt_sound, kt_audio_scene and kt_fluid, and before build because the
        // generated rows call them.
        ASSERT_GE(e->RegisterGlobalFunction("kt_sound@ test_sound(const string &in, float)", asFUNCTION(make_sound),
                                            asCALL_CDECL),
                  0);
        ASSERT_GE(
            e->RegisterGlobalFunction("kt_audio_scene@ test_audio_scene()", asFUNCTION(make_audio_scene), asCALL_CDECL),
            0);
        ASSERT_GE(e->RegisterGlobalFunction("kt_fluid@ test_fluid(uint, uint)", asFUNCTION(make_fluid), asCALL_CDECL),
                  0);
        host_->build();
        // On failure the log text is printed with the assertion; a fatal failure in SetUp keeps
        // gtest from running the test body.
        ASSERT_NE(host_->module(), nullptr) << log_text();
    }

    void TearDown() override
    {
        // The context is released before the host that provides its engine. The working directory
        // is restored last, so folder_ is not the current directory when it is removed after
        // TearDown.
        if(ctx_) ctx_->Release();
        ctx_ = nullptr;
        host_.reset();
        fonts_.reset();
        sprites_.reset();
        log_close();
        set_user_directory("");
        fs::current_path(previous_);
    }

    static void write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        // Binary mode keeps the text byte for byte; the stream closes at the end of the statement.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string log_text() const
    {
        // Reads the whole log, so failure messages can show compiler and runtime output.
        std::ifstream in(folder_.path() + "/test.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The result of `int name(bool)`, or -1 when the call fails.
    int check(const std::string& name, bool forked)
    {
        // The function is found by its full declaration, for example int check3(bool). A missing
        // function returns -1, and so does an execution that does not finish, such as one that
        // raises a script exception; -1 never collides with the script's own codes.
        asIScriptFunction* fn = host_->module()->GetFunctionByDecl(("int " + name + "(bool)").c_str());
        if(!fn) return -1;
        // One context is created lazily and prepared again for each call.
        if(!ctx_) ctx_ = host_->engine()->CreateContext();
        ctx_->Prepare(fn);
        // The bool travels as one byte: true runs fork_object, false a serialize and deserialize
        // round trip.
        ctx_->SetArgByte(0, forked);
        if(ctx_->Execute() != asEXECUTION_FINISHED) return -1;
        return int(ctx_->GetReturnDWord());
    }

    // Declared first, so it is destroyed last, after the host and managers below have gone.
    TempFolder folder_;
    fs::path previous_;
    std::unique_ptr<ktSpriteManager> sprites_;
    std::unique_ptr<ktFontSystem> fonts_;
    std::unique_ptr<ktScriptHost> host_;
    // Raw context, released in TearDown.
    asIScriptContext* ctx_ = nullptr;
};

// For each row, serializer_handles_type must know the type under its row name, and both kinds of
// copy must return 0; the type name and the log are printed with any failure.
TEST_F(SerializerTypeTableTest, EveryListedTypeIsKnownAndComesBackFromRoundTripAndFork)
{
    for(size_t i = 0; i < std::size(kRows); ++i)
    {
        const Row& row = kRows[i];
        EXPECT_TRUE(serializer_handles_type(host_->engine(), row.type)) << row.type;
        EXPECT_EQ(check("check" + std::to_string(i), false), 0) << row.type << " (round trip)\n" << log_text();
        EXPECT_EQ(check("check" + std::to_string(i), true), 0) << row.type << " (fork)\n" << log_text();
    }
    // Types outside the lists stay unknown.
    EXPECT_FALSE(serializer_handles_type(host_->engine(), "kt_lock"));
    EXPECT_FALSE(serializer_handles_type(host_->engine(), "no_such_type"));
    // Holders reference themselves through self, so these cycles are left for the garbage
    // collector; collecting here reclaims them while the host still exists.
    host_->engine()->GarbageCollect();
}

// Puts every row's member in one object, so all the types must also coexist in one serialized
// stream and one fork; a failure code of 100 plus i names the row that broke.
TEST_F(SerializerTypeTableTest, OneObjectHoldingEveryTypeComesBackWhole)
{
    EXPECT_EQ(check("check_every", false), 0) << log_text();
    EXPECT_EQ(check("check_every", true), 0) << log_text();
    host_->engine()->GarbageCollect();
}

} // namespace
