// The level-sharing functions and kt_scene.replay_load_from_request through
// the full script interface: declarations as registered, and a module that
// loads a downloaded replay and reads the download state.

#include "../core/temp_folder.h"

#include "core/log.h"
#include "core/paths.h"
#include "levels/replay.h"
#include "online/backend_messages.h"
#include "online/level_exchange.h"
#include "script/script_host.h"

#include <angelscript.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// run feeds one request three replies in turn: its initial empty result, the bare "MW_RPL1" reply,
// then the good reply passed in. It joins every return value with commas, so the whole outcome can
// be compared as a single string.
const char* kModule = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
class level_settings : level_persist_base {}

string run(const string &in good)
{
    level_settings s;
    kt_scene@ scene = kt_scene(22, 25, "viewer.mwlevel", s);
    kt_http_request@ r = kt_http_request("get_replay");
    string t = "" + scene.replay_load_from_request(r);
    r.set_result_string("MW_RPL1");
    t += "," + scene.replay_load_from_request(r);
    r.set_result_string(good);
    t += "," + scene.replay_load_from_request(r) + "," + scene.replay_get_level_name();
    t += "," + check_level_requests(scene) + "," + get_level_request_status() + "," + get_level_request_name();
    t += "," + (get_level_request_is_replay() ? "replay" : "level") + "," + get_level_request_type();
    t += "," + upload_level("missing.mwlevel", "x", 1, false);
    return t;
}
)";

TEST(LevelExchangeScript, DeclarationsAndAReplayLoadedFromARequest)
{
    TempFolder folder;
    const fs::path previous = fs::current_path();
    // The test moves into a temporary current directory and writes the module source to relative
    // paths there for host.build. The previous directory is restored at the end.
    fs::current_path(folder.path());
    set_user_directory(folder.path() + "/user_root/");
    fs::create_directories("content/scripts");
    fs::create_directories("content_src/scripts/source");
    write_file("content_src/scripts/source/main.cpp", kModule);
    log_open((folder / "test.log").c_str());
    // Clears the download state, so check_level_requests and the get_level_request_* calls see
    // only what this run causes.
    reset_level_exchange();
    {
        ktScriptHost host{ktScriptHost::Subsystems{}};
        host.set_message_callback();
        host.create_main_context();
        host.register_interface();
        asIScriptEngine* engine = host.engine();
        // Each declaration has to match the registered one exactly. GetGlobalFunctionByDecl
        // returns null on any difference in types or modifiers.
        for(const char* decl :
            {"int upload_level(const string &in, const string &in, uint, bool)", "void open_browser_vellum()",
             "void open_browser_map_page(const string &in)", "uint check_level_requests(kt_scene@+)",
             "uint get_level_request_status()", "string get_level_request_name()", "bool get_level_request_is_replay()",
             "int get_level_request_type()"})
            EXPECT_NE(engine->GetGlobalFunctionByDecl(decl), nullptr) << decl;
        asITypeInfo* scene = engine->GetTypeInfoByName("kt_scene");
        ASSERT_NE(scene, nullptr);
        EXPECT_NE(scene->GetMethodByDecl("uint replay_load_from_request(kt_http_request@+)"), nullptr);

        host.build();
        ASSERT_TRUE(host.module());
        ktReplay replay;
        // A one-frame recording on level "Far Away-12". write_replay_reply wraps its bytes into
        // the reply that run's third load must accept, and replay_get_level_name then returns that
        // name.
        replay.start_recording(1, "Far Away-12", 0);
        replay.next_frame();
        replay.finish_recording();
        const std::vector<uint8_t> inner = replay.bytes();
        std::string good = write_replay_reply("racer", std::string(inner.begin(), inner.end()));

        asIScriptContext* ctx = engine->CreateContext();
        ctx->Prepare(host.module()->GetFunctionByDecl("string run(const string &in)"));
        // Passes the address of good, so the string has to outlive Execute.
        ctx->SetArgObject(0, &good);
        ASSERT_EQ(ctx->Execute(), asEXECUTION_FINISHED);
        // Loading by hand leaves the download state to check_level_requests.
        EXPECT_EQ(*static_cast<std::string*>(ctx->GetReturnObject()), "0,0,1,Far Away-12,0,0,,level,0,1");
        // The context is released, the module's globals are reset and garbage is collected while
        // the host still exists. Script objects kept alive by globals or cycles are therefore
        // freed before the engine goes away.
        ctx->Release();
        host.module()->ResetGlobalVars();
        engine->GarbageCollect();
    }
    log_close();
    const std::string log = read_file(folder / "test.log");
    // The log holds one line per load: one for the empty result, one for the "MW_RPL1" reply and
    // one for the good reply, in the order run made them.
    EXPECT_NE(log.find("Replay data size = 0\n"), std::string::npos);
    EXPECT_NE(log.find("Error retrieving replay!\nMW_RPL1\n"), std::string::npos);
    EXPECT_NE(log.find("Replay parsed successfully\n"), std::string::npos);
    // Clears the user directory and restores the working directory, so later tests do not resolve
    // paths inside this temporary folder.
    set_user_directory("");
    fs::current_path(previous);
}

} // namespace
