// The object serializer on plug-in APIs and the handles into plug-in code,
// through module "main" of a real script host with a plug-in loaded: the
// API is a priority object written by its module's name and read back as
// the same live API; types and methods are found again by name; a linked
// object brings back the main-module object it holds.
#include "core/paths.h"
#include "persist/object_serializer.h"
#include "script/plugin_api.h"
#include "script/script_host.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The script built as module main. make() returns null when calc.as does not load, which
// round_trip and fork report as -100. When every check in use() passes it returns the plug-in
// method twice applied to 21, which is 42, so both script tests expect 42.
const char* kMain = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
class owner : linked_script_object { int mark = 0; }
owner the_owner;

class kit : serializable
{
    kt_script_api@ api;
    kt_remote_script_type@ type;
    kt_linked_function@ twice;
    kt_remote_script_object@ object;
    kt_linked_object@ link;
    owner@ linked;
    kt_script_api@ idle;          // an API that never loaded anything
    kt_script_api@ api_again;
}

kit@ make()
{
    kit k;
    @k.api = kt_script_api(the_owner);
    if(!k.api.load_script("calc.as", true)) return null;
    @k.type = k.api.find_remote_type("calc");
    @k.twice = k.type.find_method("twice");
    @k.object = k.type.instantiate();
    owner o; o.mark = 41;
    @k.linked = o;
    @k.link = kt_linked_object(o);
    owner idle_owner; idle_owner.mark = 7;
    @k.idle = kt_script_api(idle_owner);
    @k.api_again = k.api;
    return k;
}

int use(kit@ k)
{
    if(k is null || k.api is null || k.api_again !is k.api || k.type is null || k.twice is null) return -1;
    if(k.type.get_name() != "calc") return -2;
    kt_remote_script_object@ fresh = k.type.instantiate();
    if(fresh is null || !fresh.valid()) return -3;
    if(k.link is null || k.link.get_object() !is k.linked || cast<owner>(k.linked).mark != 41) return -4;
    if(k.idle is null || k.idle is k.api) return -5;
    return fresh.invoke_method_i1(k.twice, 21);
}

int round_trip()
{
    kit@ k = make();
    if(k is null) return -100;
    kit@ r = cast<kit>(deserialize_object(serialize_object(k)));
    if(r is null) return -101;
    if(r is k || r.api !is k.api) return -102;         // the same live API
    if(r.type is k.type || r.link is k.link || r.linked is k.linked) return -103;
    if(r.object is null || r.object.valid()) return -104; // the plug-in object is not kept
    if(r.idle is k.idle) return -105;                   // a new idle API
    return use(r);
}

int fork()
{
    kit@ k = make();
    if(k is null) return -100;
    kit@ f = cast<kit>(fork_object(k));
    if(f is null) return -101;
    if(f.api !is k.api || f.idle !is k.idle) return -102;  // APIs are shared
    if(f.linked is k.linked || f.link is k.link) return -103;
    if(f.object is null || !f.object.valid() || f.object.invoke_method_i1(f.twice, 5) != 10) return -104;
    return use(f);
}

class gthing : serializable
{
    [persist] int b = 7;
    float a = 1.5;
    array<int> numbers = {4, 5, 6};
    gthing@ other;
}
class gkit : serializable
{
    gthing@ thing;
    kt_generic_struct@ view;
    kt_generic_value@ b;
    kt_generic_array@ list;
    kt_generic_value@ second;
    kt_generic_struct@ persisted; // [persist] properties only
}
int generic_copy(bool forked)
{
    gkit k; gthing t; @k.thing = t; @t.other = t;
    @k.view = kt_generic_struct(t, true);
    @k.b = k.view.get_value("b");
    @k.list = k.view.get_value("numbers").get_array();
    @k.second = k.list.get_value(1);
    @k.persisted = kt_generic_struct(t, false);
    gkit@ r = cast<gkit>(forked ? fork_object(k) : deserialize_object(serialize_object(k)));
    if(r is null) return -1;
    if(r.thing is k.thing || r.thing.other !is r.thing || r.view is k.view || r.b is k.b) return -2;
    // The views reach into the copied object, not the original.
    r.b.set_int32(70);
    if(r.thing.b != 70 || k.thing.b != 7) return -3;
    r.second.set_int32(50);
    if(r.thing.numbers[1] != 50 || k.thing.numbers[1] != 5) return -4;
    if(r.view.num_properties() != k.view.num_properties() || r.view.get_property_name(0) != "a") return -5;
    if(r.list.get_size() != 3 || r.list.get_value(2).get_int32() != 6) return -6;
    if(r.persisted.num_properties() != 1 || r.persisted.get_property_name(0) != "b") return -7;
    if(r.view.get_value("a").get_float() != 1.5) return -8;
    return 1;
}

gkit@ generic_kit()
{
    gkit k; gthing t; @k.thing = t; @t.other = t;
    @k.view = kt_generic_struct(t, true);
    @k.b = k.view.get_value("b");
    @k.list = k.view.get_value("numbers").get_array();
    @k.second = k.list.get_value(2);
    @k.persisted = kt_generic_struct(t, false);
    return k;
}
string generic_bytes() { return serialize_object(generic_kit()); }

kit@ last;
string bytes_of_kit() { @last = make(); return last is null ? "" : serialize_object(last); }
)";

// Runs each test inside a temporary folder that becomes the working directory. SetUp writes the
// plug-in script and the main source there, then builds a script host whose module every test runs
// against. TearDown undoes the directory changes.
class CrossModuleSerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept so TearDown can restore the process's working directory. After the next line, the
        // relative paths written below resolve inside the temporary folder.
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        // The user directory points into the temporary folder, and the plug-in source calc.as that
        // make() loads is written beneath it.
        set_user_directory(folder_.path() + "/user_root/");
        write("user_root/user/script_src/calc.as", "class calc { int twice(int a) { return a * 2; } }\n");
        // The kMain text goes into the folder the host builds from, and an empty content/scripts
        // folder is created beside it.
        write("content_src/scripts/source/main.cpp", kMain);
        fs::create_directories("content/scripts");
        // The host is set up in this order: message callback, main context, interface
        // registration, then build. The assertion below stops the test before its body when the
        // build gives no module.
        host_ = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host_->set_message_callback();
        host_->create_main_context();
        host_->register_interface();
        host_->build();
        ASSERT_NE(host_->module(), nullptr);
    }
    void TearDown() override
    {
        // The shared context was created by the host's engine, so it is released before the host
        // is destroyed.
        if(ctx_) ctx_->Release();
        ctx_ = nullptr;
        host_.reset();
        set_user_directory("");
        fs::current_path(previous_);
    }

    static void write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Looks up a module function by its declaration, executes it on a single context that is
    // created on first use and reused by later calls, and returns that context so the caller can
    // read the return value. An unknown declaration records a failure and gives null.
    asIScriptContext* run(const std::string& decl)
    {
        asIScriptFunction* fn = host_->module()->GetFunctionByDecl(decl.c_str());
        EXPECT_NE(fn, nullptr) << decl;
        if(!fn) return nullptr;
        if(!ctx_) ctx_ = host_->engine()->CreateContext();
        ctx_->Prepare(fn);
        EXPECT_EQ(ctx_->Execute(), asEXECUTION_FINISHED) << decl;
        return ctx_;
    }
    // Reads the 32-bit return and casts it to int, so the script's negative codes such as -100
    // come back unchanged.
    int run_int(const std::string& decl) { return int(run(decl)->GetReturnDWord()); }

    TempFolder folder_;
    fs::path previous_;
    std::unique_ptr<ktScriptHost> host_;
    asIScriptContext* ctx_ = nullptr;
};

TEST_F(CrossModuleSerialTest, PluginHandlesRoundTripAgainstTheLiveApi) { EXPECT_EQ(run_int("int round_trip()"), 42); }

TEST_F(CrossModuleSerialTest, ForkSharesTheApiAndCopiesTheRest) { EXPECT_EQ(run_int("int fork()"), 42); }

// Runs generic_copy once as a write-and-read and once as a fork, each on its own context that is
// released afterwards. The final collection reclaims cycles such as the thing whose other handle
// points to itself.
TEST_F(CrossModuleSerialTest, GenericViewsComeBackViewingTheCopiedObjects)
{
    asIScriptFunction* fn = host_->module()->GetFunctionByDecl("int generic_copy(bool)");
    ASSERT_TRUE(fn);
    for(bool forked : {false, true})
    {
        asIScriptContext* ctx = host_->engine()->CreateContext();
        ctx->Prepare(fn);
        // The script parameter is a bool, so it is passed as one byte.
        ctx->SetArgByte(0, forked);
        ASSERT_EQ(ctx->Execute(), asEXECUTION_FINISHED);
        EXPECT_EQ(int(ctx->GetReturnDWord()), 1) << (forked ? "fork" : "round trip");
        ctx->Release();
    }
    host_->engine()->GarbageCollect();
}

TEST_F(CrossModuleSerialTest, DamagedGenericViewsFailCleanly)
{
    // Copies the returned bytes at once, because the string lives in the shared context and the
    // next run reuses that context.
    const std::string text = *static_cast<std::string*>(run("string generic_bytes()")->GetAddressOfReturnValue());
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // Requires enough bytes for the cut and mutation loops below to cover a real graph.
    ASSERT_GT(bytes.size(), 40u);
    asIScriptEngine* engine = host_->engine();
    asIScriptModule* module = host_->module();
    std::string error;
    auto reads = [&](const std::vector<uint8_t>& data) {
        asIScriptObject* r = deserialize_object_graph(engine, module, data.data(), data.size(), error);
        if(r) r->Release();
        return r != nullptr;
    };
    EXPECT_TRUE(reads(bytes));
    // Cut lengths go from 0 up to one byte short of the whole, so every prefix, including the
    // empty one, must be refused.
    for(size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(reads(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(n)))) << "cut at " << n;
    std::mt19937 random(7);
    for(int round = 0; round < 1500; ++round)
    {
        std::vector<uint8_t> data = bytes;
        // The loop bound draws a new random value at each check, so every round makes at least one
        // change and a few at most.
        for(int i = 0; i < 1 + int(random() % 3); ++i)
        {
            const size_t at = random() % data.size();
            // Each change either overwrites the byte with a random value or flips one of its bits.
            // The result of reads is not checked; reading has only to return.
            data[at] = random() % 2 ? uint8_t(random()) : uint8_t(data[at] ^ (1u << (random() % 8)));
        }
        reads(data);
        // Collects every 300 rounds so the garbage from partly read graphs does not pile up.
        if(round % 300 == 0) engine->GarbageCollect();
    }
    engine->GarbageCollect();
}

TEST_F(CrossModuleSerialTest, TheApiIsAPriorityObjectAndHostileBytesFailCleanly)
{
    const std::string text = *static_cast<std::string*>(run("string bytes_of_kit()")->GetAddressOfReturnValue());
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    ASSERT_GT(bytes.size(), 40u);
    // Reads a big-endian 32-bit value starting at byte at.
    auto get32 = [&](size_t at) {
        return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
               bytes[at + 3];
    };
    // Two APIs, both listed as priority objects.
    const uint32_t objects = get32(0);
    // Assumes a header that starts with an object count followed by 8 bytes per object, after
    // which the priority count is stored. For example, with 5 objects the count is read at 4 + 5 ×
    // 8 = 44. It must be 2 because api and idle are distinct APIs and api_again is the same handle
    // as api.
    const size_t priority = 4 + size_t(objects) * 8;
    EXPECT_EQ(get32(priority), 2u);

    asIScriptEngine* engine = host_->engine();
    asIScriptModule* module = host_->module();
    std::string error;
    asIScriptObject* whole = deserialize_object_graph(engine, module, bytes.data(), bytes.size(), error);
    ASSERT_TRUE(whole) << error;
    whole->Release();
    for(size_t n = 0; n < bytes.size(); ++n)
    {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        asIScriptObject* r = deserialize_object_graph(engine, module, cut.data(), cut.size(), error);
        EXPECT_FALSE(r) << "cut at " << n;
        if(r) r->Release();
    }
    // A module name no live API has.
    asIScriptModule* main = host_->module();
    // The global last, set by bytes_of_kit, holds the kit that was just written. Its property 0 is
    // api, whose plug-in module gives the name to search for.
    auto* last =
        *static_cast<asIScriptObject**>(main->GetAddressOfGlobalVar(asUINT(main->GetGlobalVarIndexByName("last"))));
    ASSERT_TRUE(last);
    auto* api = *static_cast<ktScriptApi**>(last->GetAddressOfProperty(0));
    ASSERT_TRUE(api && api->module());
    const std::string name = api->module()->GetName();
    // Builds the name as it appears in the bytes: a four-byte big-endian length, of which only the
    // lowest byte is set here, followed by the characters. For example, a six-character name gives
    // 0, 0, 0, 6 and then its six characters.
    std::string encoded(4, '\0');
    encoded[3] = char(name.size());
    encoded += name;
    std::string renamed = text;
    const size_t at = renamed.find(encoded);
    ASSERT_NE(at, std::string::npos);
    // Changes the last character of the name to 'z'. The read must then fail, because no live API
    // is found under the changed name.
    renamed[at + encoded.size() - 1] = 'z';
    const std::vector<uint8_t> other(renamed.begin(), renamed.end());
    asIScriptObject* r = deserialize_object_graph(engine, module, other.data(), other.size(), error);
    EXPECT_FALSE(r);
    if(r) r->Release();
    engine->GarbageCollect();
}

} // namespace
