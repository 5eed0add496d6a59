// The replay methods of kt_scene and the value types replay_state and
// replay_frame, compiled and run in a script module: record, play back,
// tracks, names, and loading a file written from the recording's bytes.
#include "core/log.h"
#include "core/paths.h"
#include "levels/replay.h"
#include "script/script_host.h"
#include "world/scene.h"

#include "../core/temp_folder.h"

#include <angelscript.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Script side of the test. `recorded` is a global handle, so the C++ side can reach the scene
// after record_and_play returns. save_and_load writes kept.mwreplay into the working folder and
// also tries a folder that does not exist.
const char* kModule = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
class level_settings : level_persist_base {}

kt_scene@ recorded;

string record_and_play()
{
    level_settings s;
    kt_scene@ scene = kt_scene(22, 25, "r.mwlevel", s);
    @recorded = scene;
    scene.replay_start_recording(1, "r.mwlevel", 2);
    scene.replay_set_character(0, 4);
    uint t = scene.replay_get_uid(77);
    for(int i = 0; i < 20; i++)
    {
        replay_state st;
        st.x_intent = i < 10 ? 1 : -1;
        st.mouse_x = -i;
        st.mouse_state = 3;
        scene.replay_set_state(0, st);
        replay_frame f;
        f.set_x(i); f.set_y(2 * i); f.set_x_speed(1); f.set_y_speed(0);
        scene.replay_add_frame(t, f);
        scene.replay_next_frame();
    }
    scene.replay_finish_recording();
    scene.replay_start_playback();
    string text;
    for(int i = 0; i < 20; i++)
    {
        replay_state st = scene.replay_get_state(0);
        replay_frame f = scene.replay_get_frame(t);
        text += st.x_intent + ":" + st.mouse_x + ":" + st.mouse_state;
        if(f.is_valid == 1) text += "@" + f.get_frame() + "=" + f.get_x() + "/" + f.get_y();
        text += " ";
        scene.replay_next_frame();
    }
    return text + scene.replay_get_num_players() + "," + scene.replay_get_character(0) + "," +
           scene.replay_format_version() + "," + scene.replay_get_level_name() + "," +
           (scene.replay_clear_entities() ? "cleared" : "kept");
}

string load(const string &in path)
{
    level_settings s;
    kt_scene@ scene = kt_scene(22, 25, "other.mwlevel", s);
    if(scene.replay_load_from_file(path) != 1) return "failed";
    scene.replay_start_playback();
    replay_state st = scene.replay_get_state(0);
    return scene.replay_get_user_name() + "," + scene.replay_get_level_name() + "," + st.x_intent + "," +
           scene.replay_get_frame(1).get_y();
}

string save_and_load()
{
    level_settings s;
    kt_scene@ scene = kt_scene(22, 25, "one.mwlevel", s);
    scene.replay_start_recording(1, "one.mwlevel", 0);
    replay_state st;
    st.y_intent = -1;
    st.taunt_intent = 5;
    scene.replay_set_state(0, st);
    scene.replay_next_frame();
    scene.replay_finish_recording();
    if(!scene.replay_save_to_file("kept.mwreplay")) return "not saved";
    kt_scene@ other = kt_scene(22, 25, "two.mwlevel", s);
    if(other.replay_load_from_file("kept.mwreplay") != 1) return "not loaded";
    other.replay_start_playback();
    replay_state got = other.replay_get_state(0);
    return other.replay_get_level_name() + "," + got.y_intent + "," + got.taunt_intent + "," +
           (scene.replay_save_to_file("no_such_folder/x.mwreplay") ? "saved" : "refused");
}

uint load_missing()
{
    level_settings s;
    kt_scene@ scene = kt_scene(22, 25, "other.mwlevel", s);
    return scene.replay_load_from_file("no/such.mwreplay");
}
)";

} // namespace

TEST(ReplayScript, RecordPlayBackAndLoadThroughTheSceneMethods)
{
    // Once the working directory is switched, every relative path below, such as run.mwreplay and
    // the scripts folders, lands in the temporary folder; it is switched back at the end.
    TempFolder folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    set_user_directory(folder.path() + "/user_root/");
    fs::create_directories("content/scripts");
    fs::create_directories("content_src/scripts/source");
    write_file("content_src/scripts/source/main.cpp", kModule);
    log_open((folder / "test.log").c_str());
    {
        // Host setup runs in this order: message callback, main context, interface registration,
        // then build. module() is checked before any function is looked up in it.
        ktScriptHost host{ktScriptHost::Subsystems{}};
        host.set_message_callback();
        host.create_main_context();
        host.register_interface();
        host.build();
        ASSERT_TRUE(host.module());
        asIScriptContext* ctx = host.engine()->CreateContext();
        // Prepares a script function by declaration and expects it to run to completion; the
        // caller reads the return value from ctx afterwards.
        auto run = [&](const char* decl) {
            ctx->Prepare(host.module()->GetFunctionByDecl(decl));
            EXPECT_EQ(ctx->Execute(), asEXECUTION_FINISHED) << decl;
        };

        run("string record_and_play()");
        // Rebuilds the text the script assembles. x_intent is 1 for steps 0 to 9 and -1 after, and
        // mouse_x is -i. A track entry appears only on steps 0, 8 and 16, so step 8 reads
        // "1:-8:3@8=8/16 " and step 10 reads "-1:-10:3 ".
        std::string expected;
        for(int i = 0; i < 20; ++i)
        {
            expected += std::to_string(i < 10 ? 1 : -1) + ":" + std::to_string(-i) + ":3";
            if(i % 8 == 0) expected += "@" + std::to_string(i) + "=" + std::to_string(i) + "/" + std::to_string(2 * i);
            expected += " ";
        }
        // The tail reads one player, character 4 for player 0, format version 1 for a recording
        // started with format 2, the level name, and cleared from replay_clear_entities.
        EXPECT_EQ(*static_cast<std::string*>(ctx->GetReturnObject()), expected + "1,4,1,r.mwlevel,cleared");

        // The recording's bytes as a download would bring them.
        auto* scene = static_cast<ktScene*>(
            host.module()->GetAddressOfGlobalVar(uint32_t(host.module()->GetGlobalVarIndexByName("recorded"))));
        // GetAddressOfGlobalVar gives the address of the handle variable, so one dereference
        // yields the scene itself.
        ktScene* recorded = *reinterpret_cast<ktScene**>(scene);
        ASSERT_TRUE(recorded && recorded->replay);
        // A second replay built on the C++ side: format 1, player 0 with x_intent -1, and one
        // track for uid 5 whose frame has y 99. get_uid hands that track number 1.
        ktReplay copy;
        copy.start_recording(1, "r.mwlevel", 1);
        copy.set_state(0, replay_state{-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        const uint32_t track = copy.get_uid(5);
        copy.add_frame(track, {0, 1, 99, 0, 0, 0});
        copy.next_frame();
        copy.finish_recording();
        // The outer header carries the user name racer, which the script reads back through
        // replay_get_user_name.
        std::vector<uint8_t> file = replay_outer_header("racer");
        const std::vector<uint8_t> inner = copy.bytes();
        file.insert(file.end(), inner.begin(), inner.end());
        {
            // The stream closes at the end of this block, so the file is complete before the
            // script opens it.
            std::ofstream out("run.mwreplay", std::ios::binary);
            out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        }
        std::string path = "run.mwreplay";
        ctx->Prepare(host.module()->GetFunctionByDecl("string load(const string &in)"));
        // The script parameter is const string &in, so the argument is passed as a pointer to a
        // std::string object.
        ctx->SetArgObject(0, &path);
        EXPECT_EQ(ctx->Execute(), asEXECUTION_FINISHED);
        // racer comes from the outer header and r.mwlevel from the copy's inner bytes. -1 is
        // player 0's first step and 99 is the y of track 1's first frame.
        EXPECT_EQ(*static_cast<std::string*>(ctx->GetReturnObject()), "racer,r.mwlevel,-1,99");

        // Saved in the file form and read back; format 0 carries no taunt.
        run("string save_and_load()");
        // y_intent -1 survives the round trip, and the save into a folder that does not exist
        // reports failure.
        EXPECT_EQ(*static_cast<std::string*>(ctx->GetReturnObject()), "one.mwlevel,-1,0,refused");
        // After the save, no file remains that is named after the target with .saving and this
        // process id.
        EXPECT_FALSE(fs::exists("kept.mwreplay.saving" + std::to_string(getpid())));

        run("uint load_missing()");
        // replay_load_from_file returns 0 for a path that cannot be opened, which matches the
        // "Failed to open replay file" line checked below.
        EXPECT_EQ(ctx->GetReturnDWord(), 0u);
        ctx->Release();
        // Resetting the globals drops the `recorded` handle, and garbage collection runs before
        // the host leaves scope at the end of this block.
        host.module()->ResetGlobalVars();
        host.engine()->GarbageCollect();
    }
    log_close();
    const std::string log = read_file(folder / "test.log");
    EXPECT_NE(log.find("Loaded replay from binary\n"), std::string::npos);
    EXPECT_NE(log.find("Failed to open replay file\n"), std::string::npos);
    EXPECT_NE(log.find("Error saving replay no_such_folder/x.mwreplay\n"), std::string::npos);
    set_user_directory("");
    fs::current_path(previous);
}
