// Plug-ins, remote objects and generic values, through module "main" of a
// real script host in a scratch folder.
#include "core/paths.h"
#include "script/plugin_api.h"
#include "script/plugin_blob.h"
#include "script/plugin_engine.h"
#include "script/plugin_exports.h"
#include "script/plugin_memory.h"
#include "script/plugin_source_check.h"
#include "script/script_host.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>
#include <scriptarray/scriptarray.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Script text put in front of every "main" module that start() builds. api_engine_puts appends
// each printed line to puts_lines, and api_engine_callback appends each compiler message as
// "section:row: text" to compiler_lines; tests read both arrays back with global<CScriptArray>.
// The entry points are empty, and owner, derived from linked_script_object, is the object
// kPluginHost hands to kt_script_api.
const char* kEntryPoints = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
array<string> puts_lines;
void api_engine_puts(string &in line) { puts_lines.insertLast(line); }
array<string> compiler_lines;
void api_engine_callback(int type, string &in text, string &in section, int row, int col)
{ compiler_lines.insertLast(section + ":" + row + ": " + text); }
class owner : linked_script_object {}
)";

// Gives every test a scratch folder as its working directory, with the user directory under it.
// The usual order is: write plug-in sources under user_root/user/script_src, call start() with the
// "main" script, load the plug-in through kPluginHost's load or load_blob, then call functions of
// "main" with the run helpers and read log_text(). The run helpers and global() go through
// host_->module(), so they need start() to have built the host first.
class PluginTest : public ::testing::Test {
protected:
    // The working directory changes first, so every relative path below, and every relative path a
    // test writes, lands inside the scratch folder. The user directory points at user_root/, under
    // which tests write plug-in sources (user/script_src) and embed sources (user/embed_src).
    // content/plugins/embeds is the folder load_embed reads names from.
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        fs::create_directories("content/scripts");
        fs::create_directories("user_root/user/script_src");
        fs::create_directories("user_root/user/embed_src");
        fs::create_directories("content/plugins/embeds/sprites");
    }
    // Ends any open stdout capture so no later test is left capturing. The shared context is
    // released before the host, so no context outlives the engine it came from. The call budget,
    // which several tests lower, goes back to kPluginCallBudget. The user directory and working
    // directory are restored last, after everything that used them is gone.
    void TearDown() override
    {
        if(capturing_) testing::internal::GetCapturedStdout();
        if(ctx_) ctx_->Release();
        ctx_ = nullptr;
        host_.reset();
        set_plugin_call_budget(kPluginCallBudget);
        set_user_directory("");
        fs::current_path(previous_);
    }

    // Creates the parent folders first and writes in binary mode, so bytes such as the NUL inside
    // the PNG-like embed reach the file unchanged. The temporary stream is closed at the end of
    // the statement, so the file is complete before any load reads it.
    static void write(const std::string& path, const std::string& text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Writes kEntryPoints plus body as the "main" source under content_src/scripts/source. It then
    // builds a host with no subsystems in a fixed order: message callback, main context, interface
    // registration, build. The final log_text() starts stdout capture, so output from later loads
    // and runs is collected and output from building is not.
    void start(const std::string& body)
    {
        write("content_src/scripts/source/main.cpp", std::string(kEntryPoints) + body);
        host_ = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host_->set_message_callback();
        host_->create_main_context();
        host_->register_interface();
        host_->build();
        ASSERT_NE(host_->module(), nullptr);
        log_text();
    }

    // Calls a "main" function that takes no arguments on the fixture's single context, which is
    // created on first use and reused afterwards. The returned context still holds the call's
    // return value; run_int, run_bool and run_string read it at once, before the next run()
    // prepares the context again. A failed call is reported together with the context's exception
    // text.
    asIScriptContext* run(const std::string& decl)
    {
        asIScriptFunction* fn = host_->module()->GetFunctionByDecl(decl.c_str());
        EXPECT_NE(fn, nullptr) << decl;
        if(!fn) return nullptr;
        if(!ctx_) ctx_ = host_->engine()->CreateContext();
        ctx_->Prepare(fn);
        const int r = ctx_->Execute();
        EXPECT_EQ(r, asEXECUTION_FINISHED)
            << decl << ": " << (ctx_->GetExceptionString() ? ctx_->GetExceptionString() : "");
        return ctx_;
    }
    // Runs `decl` with one string argument; the bool it returns.
    bool run_with(const std::string& decl, const std::string& argument)
    {
        asIScriptFunction* fn = host_->module()->GetFunctionByDecl(decl.c_str());
        EXPECT_NE(fn, nullptr) << decl;
        if(!fn) return false;
        // A fresh context per call leaves ctx_, and any return value it still holds, untouched;
        // this one is released as soon as the result has been read.
        asIScriptContext* ctx = host_->engine()->CreateContext();
        ctx->Prepare(fn);
        // The script parameter is const string &in, so the address of a native std::string is
        // passed; this copy lives until after Execute returns.
        std::string arg = argument;
        ctx->SetArgAddress(0, &arg);
        // An exception or a call that did not finish counts as false, the same as a script that
        // returned false.
        const bool ok = ctx->Execute() == asEXECUTION_FINISHED && ctx->GetReturnByte() != 0;
        ctx->Release();
        return ok;
    }
    // Runs `decl` with one string argument; the int it returns (0 when it
    // did not finish).
    int run_with_int(const std::string& decl, const std::string& argument)
    {
        asIScriptFunction* fn = host_->module()->GetFunctionByDecl(decl.c_str());
        EXPECT_NE(fn, nullptr) << decl;
        if(!fn) return 0;
        asIScriptContext* ctx = host_->engine()->CreateContext();
        ctx->Prepare(fn);
        std::string arg = argument;
        ctx->SetArgAddress(0, &arg);
        const int r = ctx->Execute();
        EXPECT_EQ(r, asEXECUTION_FINISHED) << decl;
        // An unfinished call gives 0. Callers therefore tell a stopped plug-in call from a failure
        // in "main" by the EXPECT above, not by the value.
        const int result = r == asEXECUTION_FINISHED ? int(ctx->GetReturnDWord()) : 0;
        ctx->Release();
        return result;
    }
    // Works like run_with_int, but the single argument is passed as a 32-bit value for an int
    // parameter.
    int run_int_with(const std::string& decl, int argument)
    {
        asIScriptFunction* fn = host_->module()->GetFunctionByDecl(decl.c_str());
        EXPECT_NE(fn, nullptr) << decl;
        if(!fn) return 0;
        asIScriptContext* ctx = host_->engine()->CreateContext();
        ctx->Prepare(fn);
        ctx->SetArgDWord(0, asDWORD(argument));
        const int r = ctx->Execute();
        EXPECT_EQ(r, asEXECUTION_FINISHED) << decl;
        const int result = r == asEXECUTION_FINISHED ? int(ctx->GetReturnDWord()) : 0;
        ctx->Release();
        return result;
    }
    // Both go through kPluginHost, whose load and load_blob make a new kt_script_api for the_owner
    // on every call, so each load replaces the api held before. load passes a file name under
    // script_src; load_blob passes the blob's bytes themselves.
    bool load(const std::string& name) { return run_with("bool load(const string &in)", name); }
    bool load_blob(const std::string& blob) { return run_with("bool load_blob(const string &in)", blob); }
    // Reads the 32-bit return value as int. For an int8 or float return, tests call run() and read
    // GetReturnByte or GetReturnFloat instead.
    int run_int(const std::string& decl) { return int(run(decl)->GetReturnDWord()); }
    bool run_bool(const std::string& decl) { return run(decl)->GetReturnByte() != 0; }
    std::string run_string(const std::string& decl)
    {
        // The string is copied out of the context's return storage, which the next run() on ctx_
        // would overwrite.
        return *static_cast<std::string*>(run(decl)->GetAddressOfReturnValue());
    }

    // Looks up a global of module "main" by name and casts its address to T. T has to match the
    // native layout, for example CScriptArray for array<string> and ktScriptApi* for the handle
    // kt_script_api@ api.
    template <class T>
    T& global(const char* name)
    {
        asIScriptModule* mod = host_->module();
        return *static_cast<T*>(mod->GetAddressOfGlobalVar(asUINT(mod->GetGlobalVarIndexByName(name))));
    }

    // Everything printed (the log goes to standard output too) since the
    // fixture started listening.
    std::string log_text()
    {
        // Appends what was printed since the previous call and starts capturing again, so printed_
        // only grows. Tests record printed_.size() as before, then use log_text().substr(before)
        // to see one step's output: with 500 bytes collected so far, before is 500 and the
        // substring holds only what the next step printed.
        if(capturing_) printed_ += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        capturing_ = true;
        return printed_;
    }
    // All standard output collected since start(), in order.
    std::string printed_;
    // True while a gtest stdout capture is open; TearDown uses it to close that capture.
    bool capturing_ = false;

    // Declared ahead of host_, so it is destroyed after host_ and the folder outlives the host
    // that works in it.
    TempFolder folder_;
    // Working directory at SetUp, put back by TearDown.
    fs::path previous_;
    std::unique_ptr<ktScriptHost> host_;
    // Context shared by run() and its wrappers. The fixture owns it and releases it in TearDown,
    // which then sets it to null, or in the destructor.
    asIScriptContext* ctx_ = nullptr;

public:
    ~PluginTest() override
    {
        // TearDown and the unloading test both leave ctx_ null after releasing it, so this
        // releases a context only if none of them already has.
        if(ctx_) ctx_->Release();
    }
};

// --- Generic values ------------------------------------------------------------------

const char* kThing = R"(
class thing : serializable {
    [persist] int b = 7;
    float a = 1.5f;
    int8 c = -3;
    double d = 2;
    string s = "text";
    array<array<int>> nested = {{1, 2}, {3}};
    array<int>@ numbers = {4, 5, 6};
    vec2 v = vec2(1, 2);
    thing@ other;
}
string names(kt_generic_struct@ g)
{
    string text;
    for(uint i = 0; i < g.num_properties(); ++i) text += g.get_property_name(i) + " ";
    return text;
}
)";

// persisted() lists only the [persist] property b. The wider list is expected in alphabetical
// order, not declaration order. get_value("A") returns null although a exists, so names must match
// exactly, including case.
TEST_F(PluginTest, StructListsPersistedOrEveryAccessiblePropertyByName)
{
    start(std::string(kThing) + R"(
string persisted() { return names(kt_generic_struct(thing(), false)); }
string all() { return names(kt_generic_struct(thing(), true)); }
bool case_matters() { return kt_generic_struct(thing(), true).get_value("A") is null; }
string type_name() { return kt_generic_struct(thing(), true).get_type_name(); }
)");
    EXPECT_EQ(run_string("string persisted()"), "b ");
    EXPECT_EQ(run_string("string all()"), "a b c nested numbers other s v ");
    EXPECT_TRUE(run_bool("bool case_matters()"));
    EXPECT_EQ(run_string("string type_name()"), "thing");
}

// All these functions share the global t and run in the order below. set_wrong therefore checks
// that t.s is still the "new" stored by strings(), which shows a failed set_float changes nothing.
// kinds packs four type ids into one int: 6, 2, 11 and 8 give 6*10000 + 2*1000 + 11*10 + 8 =
// 62118. The wrong-kind get (which returns 0) and the wrong-kind set each print one line through
// api_engine_puts, in that order.
TEST_F(PluginTest, ValuesReadAndWriteOnlyTheirOwnKind)
{
    start(std::string(kThing) + R"(
thing t;
int wrong_kind() { return kt_generic_struct(t, true).get_value("a").get_int32(); }
int kinds()
{
    kt_generic_struct@ g = kt_generic_struct(t, true);
    return g.get_value("a").get_type_id() * 10000 + g.get_value("c").get_type_id() * 1000
         + g.get_value("numbers").get_type_id() * 10 + g.get_value("nested").get_type_id();
}
int8 int8_round_trip() { kt_generic_value@ v = kt_generic_struct(t, true).get_value("c"); v.set_int8(-100); return v.get_int8(); }
string strings() { kt_generic_value@ v = kt_generic_struct(t, true).get_value("s"); v.set_string("new"); return t.s; }
float vectors() { kt_generic_struct(t, true).get_value("v").set_vec2(vec2(3, 4)); return t.v.y; }
bool set_wrong() { kt_generic_struct(t, true).get_value("s").set_float(2); return t.s == "new"; }
)");
    EXPECT_EQ(run_int("int wrong_kind()"), 0);
    EXPECT_EQ(run_int("int kinds()"), 6 * 10000 + 2 * 1000 + 11 * 10 + 8);
    EXPECT_EQ(int8_t(run("int8 int8_round_trip()")->GetReturnByte()), -100);
    EXPECT_EQ(run_string("string strings()"), "new");
    EXPECT_FLOAT_EQ(run("float vectors()")->GetReturnFloat(), 4.0f);
    EXPECT_TRUE(run_bool("bool set_wrong()"));
    auto& lines = global<CScriptArray>("puts_lines");
    ASSERT_EQ(lines.GetSize(), 2u);
    EXPECT_EQ(*static_cast<std::string*>(lines.At(0)), "Incorrect type id when accessing generic value");
    EXPECT_EQ(*static_cast<std::string*>(lines.At(1)), "Incorrect type id when setting generic value");
}

// nested() gives element type 8, base element type 4 and size 2, so 800 + 40 + 2 = 842. In
// grown(), first is taken before resize(100) moves the storage, yet writing 40 through it reaches
// t.numbers[0]. Index 100 is past the end, so get_value gives null, and the result is 100000 + 40
// + 1. Dereferencing a null handle of the right kind gives null with no message; only
// dereferencing the int b prints one.
TEST_F(PluginTest, ArraysAndHandlesAreReachedThroughTheirViews)
{
    start(std::string(kThing) + R"(
thing t;
int nested()
{
    kt_generic_array@ a = kt_generic_struct(t, true).get_value("nested").get_array();
    return a.get_element_type() * 100 + a.get_base_element_type() * 10 + a.get_size();
}
int grown()
{
    kt_generic_array@ a = kt_generic_struct(t, true).get_value("numbers").dereference_array();
    kt_generic_value@ first = a.get_value(0);
    a.resize(100);          // the storage moves; the value follows it
    first.set_int32(40);
    return t.numbers.length() * 1000 + t.numbers[0] + (a.get_value(100) is null ? 1 : 0);
}
bool null_handles()
{
    kt_generic_struct@ g = kt_generic_struct(t, true);
    return g.get_value("other").dereference_struct() is null;
}
int through_handle()
{
    @t.other = thing();
    t.other.b = 99;
    return kt_generic_struct(t, true).get_value("other").dereference_struct().get_value("b").get_int32();
}
bool wrong_dereference() { return kt_generic_struct(t, true).get_value("b").dereference_struct() is null; }
)");
    EXPECT_EQ(run_int("int nested()"), 8 * 100 + 4 * 10 + 2);
    EXPECT_EQ(run_int("int grown()"), 100 * 1000 + 40 + 1);
    EXPECT_TRUE(run_bool("bool null_handles()"));
    EXPECT_EQ(run_int("int through_handle()"), 99);
    EXPECT_TRUE(run_bool("bool wrong_dereference()"));
    auto& lines = global<CScriptArray>("puts_lines");
    ASSERT_EQ(lines.GetSize(), 1u);
    EXPECT_EQ(*static_cast<std::string*>(lines.At(0)), "Incorrect type id when derferencing struct");
}

// --- Plug-ins ------------------------------------------------------------------------

const char* kPluginHost = R"(
owner the_owner;
kt_script_api@ api;
bool load(const string &in name) { @api = kt_script_api(the_owner); return api.load_script(name, true); }
bool load_blob(const string &in blob) { @api = kt_script_api(the_owner); return api.load_script(blob, false); }
)";

// The file name has a space, and its entry word ENTRYPOINT_MY_PLUG_AS is defined while compiling,
// so the class inside #if is built. helper comes from an include resolved relative to script_src.
// EMBED_picture names a 10-byte file in embed_src, carried as the embed "picture". describe()
// joins type name, class metadata, property metadata, trigger type count and embed length.
// twice(5, 1) is helper(5) + 1 = 11.
TEST_F(PluginTest, SourcePluginDefinesItsEntryWordAndCarriesMetadataAndEmbeds)
{
    write("user_root/user/script_src/my plug.as", R"(
#include "parts/helper.as"
#if ENTRYPOINT_MY_PLUG_AS
[door] class opener : trigger_base { [label] int width = 3; int twice(int a, int b) { return helper(a) + b; } }
#endif
const string EMBED_picture = "tree.png";
)");
    write("user_root/user/script_src/parts/helper.as", "int helper(int a) { return a * 2; }\n");
    write("user_root/user/embed_src/tree.png", std::string("\x89PNG\0bytes", 10));
    start(std::string(kPluginHost) + R"(
string describe()
{
    kt_remote_script_type@ t = api.find_remote_type("opener");
    if(t is null) return "no type";
    array<string> triggers;
    api.find_trigger_types(triggers);
    return t.get_name() + "|" + t.get_metadata() + "|" + t.get_var_metadata("width") + "|" + triggers.length()
        + "|" + (api.has_embed_value("picture") ? "embed " + api.get_embed_value("picture").length() : "none");
}
int call_twice()
{
    kt_remote_script_type@ t = api.find_remote_type("opener");
    kt_remote_script_object@ o = t.instantiate();
    return o.invoke_method_i2(t.find_method("twice"), 5, 1);
}
)");
    ASSERT_TRUE(load("my plug.as")) << log_text();
    // The expected word is the file name upper-cased, with the space and the dot turned into
    // underscores, after the prefix ENTRYPOINT_.
    EXPECT_EQ(plugin_entry_word("my plug.as"), "ENTRYPOINT_MY_PLUG_AS");
    EXPECT_EQ(run_string("string describe()"), "opener|door|label|1|embed 10");
    EXPECT_EQ(run_int("int call_twice()"), 11);
    EXPECT_NE(log_text().find("Compiled "), std::string::npos);

    // The blob loads back with the same metadata and embeds.
    ktScriptApi* api = global<ktScriptApi*>("api");
    // get_byte_code returns the sealed blob of the plug-in just built. load_blob then replaces api
    // with one made from that blob, so the repeated describe and call_twice run against the
    // reloaded plug-in.
    const std::string blob = api->get_byte_code();
    ASSERT_FALSE(blob.empty());
    EXPECT_TRUE(load_blob(blob));
    EXPECT_EQ(run_string("string describe()"), "opener|door|label|1|embed 10");
    EXPECT_EQ(run_int("int call_twice()"), 11);
}

// door declares no open() of its own, yet is expected to report base_door's "opens"; its get_x has
// its own "again", and plain has no metadata, which gives an empty field. The store is expected to
// hold exactly four entries keyed by class and declaration, three of which are checked by key
// below.
TEST_F(PluginTest, MethodMetadataIsKeptThroughSourceBuildAndBlob)
{
    write("user_root/user/script_src/meta.as", R"(
class base_door
{
    int x = 4;
    [method_meta] int get_x() { return x; }
    [opens] void open(int speed, const string &in why) {}
    int plain() { return 1; }
}
class door : base_door
{
    [closes slowly] void close() {}
    [again] int get_x() { return x + 1; }
}
)");
    start(std::string(kPluginHost) + R"(
string meta(const string &in type, const string &in method)
{
    kt_remote_script_type@ t = api.find_remote_type(type);
    if(t is null) return "no type";
    kt_linked_function@ f = t.find_method(method);
    return f is null ? "no method" : f.get_metadata();
}
string all()
{
    return meta("base_door", "get_x") + "|" + meta("base_door", "open") + "|" + meta("base_door", "plain") + "|"
        + meta("door", "close") + "|" + meta("door", "get_x") + "|" + meta("door", "open");
}
)");
    const std::string expected = "method_meta|opens||closes slowly|again|opens";
    ASSERT_TRUE(load("meta.as")) << log_text();
    EXPECT_EQ(run_string("string all()"), expected);

    // The store holds the class, the declaration without class and parameter
    // names, and the text.
    ktScriptApi* api = global<ktScriptApi*>("api");
    const auto& methods = api->metadata().methods;
    EXPECT_EQ(methods.size(), 4u);
    ASSERT_TRUE(methods.count({"base_door", "int get_x()"}));
    EXPECT_EQ(methods.at({"base_door", "int get_x()"}), "method_meta");
    ASSERT_TRUE(methods.count({"door", "int get_x()"}));
    EXPECT_EQ(methods.at({"door", "int get_x()"}), "again");
    ASSERT_TRUE(methods.count({"door", "void close()"}));

    // The blob carries them in its metadata section and loads them back.
    const std::string blob = api->get_byte_code();
    auto trailer = read_plugin_trailer(blob);
    ASSERT_TRUE(trailer);
    // The metadata section lies between the trailer's metadata_offset and embeds_offset. It is
    // copied into its own string and read with a BitStream over that copy, as in the fuzz target.
    std::string bytes = blob.substr(trailer->metadata_offset, trailer->embeds_offset - trailer->metadata_offset);
    BitStream section(bytes.data(), uint32_t(bytes.size()));
    auto stored = read_plugin_metadata(section);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->methods, methods);
    ASSERT_TRUE(load_blob(blob));
    EXPECT_EQ(run_string("string all()"), expected);
    EXPECT_EQ(log_text().find("Could not find function declaration"), std::string::npos) << log_text();
}

TEST_F(PluginTest, BlobsFromElsewhereAreCompiledFromTheirSourceOrRefused)
{
    // The plug-in is first built from p.as, so ours is a blob sealed with this installation's key;
    // every blob below is derived from it.
    write("user_root/user/script_src/p.as", "class k { int one() { return 1; } }\n");
    start(std::string(kPluginHost) + R"(
int one() { kt_remote_script_type@ t = api.find_remote_type("k"); return t.instantiate().invoke_method_i0(t.find_method("one")); }
)");
    ASSERT_TRUE(load("p.as"));
    ktScriptApi* api = global<ktScriptApi*>("api");
    const std::string ours = api->get_byte_code();

    // Sealed with another installation's key, with its bytecode garbled: the
    // bytecode is never read, the carried source is compiled.
    auto trailer = read_plugin_trailer(ours);
    ASSERT_TRUE(trailer);
    // The trailer is cut off, and each byte before metadata_offset is replaced by 0xA5 ^ i,
    // truncated to a char; the metadata, embeds and sources after it stay intact. Resealing with
    // other_key writes a trailer with the same offsets under a different key. The load still
    // succeeds through the carried source, which one() proves by returning 1.
    std::string foreign = ours.substr(0, ours.size() - kPluginTrailerBytes);
    for(uint32_t i = 0; i < trailer->metadata_offset; ++i) foreign[i] = char(0xA5 ^ i);
    uint8_t other_key[kPluginKeyBytes] = {1, 2, 3};
    foreign = seal_plugin_blob(foreign, *trailer, other_key);
    EXPECT_TRUE(load_blob(foreign));
    EXPECT_EQ(run_int("int one()"), 1);

    // Bare bytecode with no trailer or source: refused.
    EXPECT_FALSE(load_blob(ours.substr(0, trailer->metadata_offset)));
    // Only the bytes before the metadata section remain, so there is neither a trailer to check
    // nor source to compile, and the refusal text must be in the log.
    EXPECT_NE(log_text().find("Plugin refused: it was not compiled by this installation"), std::string::npos);
    // Damaged trailers and sections: refused, no crash.
    for(size_t cut : {size_t(1), size_t(10), size_t(49), ours.size() / 2})
        EXPECT_FALSE(load_blob(foreign.substr(0, foreign.size() - cut))) << cut;
}

// A mutable global in plug-in source makes the load fail, and the message names the variable.
TEST_F(PluginTest, NonConstGlobalsAreRefused)
{
    write("user_root/user/script_src/bad.as", "int counter = 0;\nclass k {}\n");
    start(kPluginHost);
    EXPECT_FALSE(load("bad.as"));
    EXPECT_NE(log_text().find("Non const global variable 'counter' not allowed"), std::string::npos);
}

// The include uses single quotes, and the error is in the included file, so the message names
// parts/step.as rather than broken.as. Column 14 is where "missing" starts in "  return a +
// missing;": two spaces, "return", a space, then "a + " ending at column 13. stderr quotes the
// line behind two more spaces, so the caret has 15 spaces before it.
TEST_F(PluginTest, CompileErrorsQuoteTheLineOfTheSectionTheyAreIn)
{
    write("user_root/user/script_src/broken.as", "#include 'parts/step.as'\nclass k {}\n");
    write("user_root/user/script_src/parts/step.as", "int step(int a)\n{\n  return a + missing;\n}\n");
    start(kPluginHost);
    // stderr capture starts only after start(), so the expectation below sees nothing but the
    // load's output.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load("broken.as"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "parts/step.as:3:14: No matching symbol 'missing'\n"
                   "    return a + missing;\n"
                   "               ^\n\n");
    // The game's own display gets the message as before.
    auto& lines = global<CScriptArray>("compiler_lines");
    // compiler_lines gets the same error with section and row but no column; the last entry is
    // checked, so any earlier message does not matter.
    ASSERT_GE(lines.GetSize(), 1u);
    EXPECT_EQ(*static_cast<std::string*>(lines.At(lines.GetSize() - 1)),
              "parts/step.as:3: No matching symbol 'missing'");
}

// Of these ten names only "sprites/tree 1.png" is allowed. The refused ones go up with "..", start
// with "/", contain an empty segment, start a segment or the whole name with a dot, are empty, end
// with a slash, or contain a backslash or a colon. A space inside a segment is accepted.
TEST_F(PluginTest, EmbedFileNamesStayInTheEmbedsFolder)
{
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {{"../x", false}, {"/x", false},   {"a//b", false},    {"a/.b", false}, {"sprites/tree 1.png", true},
                 {"", false},     {"dir/", false}, {".hidden", false}, {"a\\b", false}, {"a:b", false}};
    for(const auto& c : cases) EXPECT_EQ(embed_file_name_allowed(c.name), c.allowed) << c.name;

    // load_embed reads names relative to content/plugins/embeds, so "sprites/tree 1.png" finds
    // this file and "leaf" becomes the embed value. escape() tries to reach main.cpp through ".."
    // and gets false.
    write("content/plugins/embeds/sprites/tree 1.png", "leaf");
    write("user_root/user/script_src/e.as", "class k {}\n");
    start(std::string(kPluginHost) + R"(
string embed() { api.load_embed("tree", "sprites/tree 1.png"); return api.get_embed_value("tree"); }
bool escape() { return api.load_embed("x", "../content_src/scripts/source/main.cpp"); }
)");
    ASSERT_TRUE(load("e.as"));
    EXPECT_EQ(run_string("string embed()"), "leaf");
    EXPECT_FALSE(run_bool("bool escape()"));
}

// add_creatable_type names a base class. lamp derives from base_thing and is created (10). rock
// derives only from entity_base and is refused, so the sum is 10, not 11.
TEST_F(PluginTest, EntityObjectsOnlyOfCreatableClasses)
{
    write("user_root/user/script_src/e.as", "class k {}\n");
    start(std::string(kPluginHost) + R"(
class base_thing : entity_base {}
class lamp : base_thing {}
class rock : entity_base {}
int create()
{
    api.add_creatable_type("base_thing");
    return (api.create_entity_object("lamp") !is null ? 10 : 0) + (api.create_entity_object("rock") !is null ? 1 : 0);
}
)");
    ASSERT_TRUE(load("e.as"));
    EXPECT_EQ(run_int("int create()"), 10);
}

// after() unloads while o, f and vars are still held by globals of "main". o reports invalid (no
// 100), the call gives 0, and get_type gives null (1), so the result is 1.
TEST_F(PluginTest, UnloadingLeavesRemoteObjectsInvalidAndCallsDoNothing)
{
    write("user_root/user/script_src/u.as", "class k { int n = 4; int get() { return n; } }\n");
    start(std::string(kPluginHost) + R"(
kt_remote_script_object@ o;
kt_linked_function@ f;
kt_generic_struct@ vars;
int before() { kt_remote_script_type@ t = api.find_remote_type("k"); @o = t.instantiate(); @f = t.find_method("get"); @vars = o.get_vars(); return o.invoke_method_i0(f); }
int after() { api.unload_remote_objects(); return (o.valid() ? 100 : 0) + o.invoke_method_i0(f) + (o.get_type() is null ? 1 : 0); }
)");
    ASSERT_TRUE(load("u.as"));
    EXPECT_EQ(run_int("int before()"), 4);
    EXPECT_EQ(run_int("int after()"), 1);
    // Shutting the host down with views of plug-in objects still held is clean.
    ctx_->Release();
    ctx_ = nullptr;
    host_.reset();
}

// With a 50 ms budget the endless loop is stopped, the invoke returns 0, and spin() in "main"
// returns 5 + 0. TearDown restores the default budget.
TEST_F(PluginTest, APluginStuckInALoopIsStopped)
{
    write("user_root/user/script_src/loop.as",
          "class k { int spin() { int n = 0; while(true) { n++; } return n; } }\n");
    start(std::string(kPluginHost) + R"(
int spin() { kt_remote_script_type@ t = api.find_remote_type("k"); return 5 + t.instantiate().invoke_method_i0(t.find_method("spin")); }
)");
    ASSERT_TRUE(load("loop.as"));
    set_plugin_call_budget(std::chrono::milliseconds(50));
    EXPECT_EQ(run_int("int spin()"), 5);
    EXPECT_NE(log_text().find("Plugin code stopped: it ran for longer than 50 ms"), std::string::npos);
}

TEST_F(PluginTest, ShortMethodsThatReachALoopAreStillStopped)
{
    // Methods without a loop of their own run without the budget's checks;
    // each of these reaches one anyway (a call, a funcdef, a constructor, an
    // override on the object actually used, a destructor run by letting go
    // of a handle) and must still be stopped.
    write("user_root/user/script_src/reach.as", R"(
funcdef void job();
void forever() { while(true) {} }
class spinner { spinner() { while(true) {} } }
class k {
    int spin() { while(true) {} return 0; }
    int calls() { return spin(); }
    int through_funcdef() { job@ j = forever; j(); return 0; }
    int builds() { spinner s; return 0; }
    int overridden() { return 1; }
}
class d : k { int overridden() override { while(true) {} return 2; } }
class doomed { ~doomed() { while(true) {} } }
class holder { doomed@ held; holder() { @held = doomed(); } int drops() { @held = null; return 1; } }
)");
    start(std::string(kPluginHost) + R"(
int go(const string &in cls, const string &in method)
{
    kt_remote_script_type@ k = api.find_remote_type("k");
    return 5 + api.find_remote_type(cls).instantiate().invoke_method_i0(k.find_method(method));
}
int calls() { return go("k", "calls"); }
int through_funcdef() { return go("k", "through_funcdef"); }
int builds() { return go("k", "builds"); }
int overridden() { return go("d", "overridden"); }
int not_overridden() { return go("k", "overridden"); }
int drops() { kt_remote_script_type@ h = api.find_remote_type("holder"); return 5 + h.instantiate().invoke_method_i0(h.find_method("drops")); }
)");
    ASSERT_TRUE(load("reach.as")) << log_text();
    // A short budget keeps each stopped case brief; TearDown puts kPluginCallBudget back.
    set_plugin_call_budget(std::chrono::milliseconds(30));
    const std::string stopped = "Plugin code stopped: it ran for longer than 30 ms";
    // reports counts the stop messages expected so far. Each case must add exactly one, so after
    // the k-th case the whole log holds k of them.
    size_t reports = 0;
    // The stopped call returns 0 (5 in all); only the destructor is stopped
    // when a handle is let go, and the method then ends (6).
    const std::pair<const char*, int> cases[] = {
        {"calls", 5}, {"through_funcdef", 5}, {"builds", 5}, {"overridden", 5}, {"drops", 6}};
    for(const auto& [name, result] : cases)
    {
        EXPECT_EQ(run_int("int " + std::string(name) + "()"), result) << name;
        size_t n = 0;
        // Counts every occurrence in the whole collected log, searching again one character after
        // each match.
        for(size_t at = log_text().find(stopped); at != std::string::npos; at = log_text().find(stopped, at + 1)) ++n;
        EXPECT_EQ(n, ++reports) << name;
    }
    // k's own overridden() has no loop and returns 1, so the call gives 5 + 1.
    EXPECT_EQ(run_int("int not_overridden()"), 6);
}

// door and total, which x.as uses without declaring them, are forwarded into "main". d.open and
// d.width reach api_door's api_open and api_width through the linked object l, and total() reaches
// api_total of us, the object this api was made for. d.open(3) sets opened to 3, width is 10 + 3 =
// 13 and total is 100, so use returns 113 and the script returns 113 * 10 + 3 = 1133.
TEST_F(PluginTest, ExportedClassesAndMethodsForwardIntoMain)
{
    write("user_root/user/script_src/x.as", R"(
class k {
    int use(door@ d) { d.open(3); return d.width() + total(); }
    door@ pass(door@ d) { return d; }
}
)");
    start(std::string(kPluginHost) + R"(
class api_door : linked_script_object {
    int opened = 0;
    void api_open(int by) { opened += by; }
    int api_width() { return 10 + opened; }
}
class user_script : linked_script_object {
    int api_total() { return 100; }
}
user_script us;
bool load_x() { @api = kt_script_api(us); return api.load_script("x.as", true); }
int use()
{
    api_door d;
    kt_remote_script_type@ t = api.find_remote_type("k");
    kt_remote_script_object@ o = t.instantiate();
    kt_linked_object@ l = kt_linked_object(d);
    int r = o.invoke_method_i1(t.find_method("use"), @l);
    return r * 10 + d.opened;
}
)");
    // load_x is used instead of load, so the api is made with us, whose api_total backs total().
    ASSERT_TRUE(run_bool("bool load_x()")) << log_text();
    EXPECT_EQ(run_int("int use()"), 1133);
}

TEST_F(PluginTest, InvokePassesEveryArgumentCountAndWidth)
{
    write("user_root/user/script_src/args.as", R"(
class k {
    int n0() { return 7; }
    int n1(int8 a) { return a; }
    int n2(int16 a, uint8 b) { return a + b; }
    int n3(int64 a, float b, bool c) { return int(a) + int(b) + (c ? 1 : 0); }
    int n4(const string &in s, double d, int a, uint b) { return s.length() + int(d) + a + b; }
    int n5(k@ self, int a, int b, int c, int d) { return (self is null ? 0 : 1000) + a + b + c + d; }
    bool n6(int a, int b, int c, int d, int e, int f) { return a + b + c + d + e + f == 21; }
    int big() { return 0; }
}
)");
    start(std::string(kPluginHost) + R"(
int all()
{
    kt_remote_script_type@ t = api.find_remote_type("k");
    kt_remote_script_object@ o = t.instantiate();
    int8 a1 = -5; int16 a2 = -300; uint8 b2 = 200; int64 a3 = 10000000000; float b3 = 2.9f;
    string s = "four"; double d = 3.5; uint u = 2;
    int total = o.invoke_method_i0(t.find_method("n0"));                       // 7
    total += o.invoke_method_i1(t.find_method("n1"), a1);                       // -5
    total += o.invoke_method_i2(t.find_method("n2"), a2, b2);                   // -100
    total += o.invoke_method_i3(t.find_method("n3"), a3, b3, true) == int(1410065408 + 2 + 1) ? 1 : 0;
    total += o.invoke_method_i4(t.find_method("n4"), s, d, 1, u);               // 4+3+1+2 = 10
    total += o.invoke_method_i5(t.find_method("n5"), @o, 1, 2, 3, 4);           // 1010
    total += o.invoke_method_z6(t.find_method("n6"), 1, 2, 3, 4, 5, 6) ? 100000 : 0;
    o.invoke_method_v2(t.find_method("n2"), a2, b2);
    total += o.invoke_method_i1(t.find_method("n0"), 1);                        // count differs: 0
    return total;
}
)");
    ASSERT_TRUE(load("args.as")) << log_text();
    EXPECT_EQ(run_int("int all()"), 7 - 5 - 100 + 1 + 10 + 1010 + 100000);
}

// 4000000000 - 4294967296 = -294967296; 4294967298 keeps its low bits, 2; -2.75 and 7.9 truncate
// to -2 and 7. Reading rz as int gives 1, and nothing gives 0 read either way. refs takes its
// arguments by reference: 5*100 + int(2.5)*10 + (-1) = 519, and 7*100 + 1*10 - 1 = 709.
TEST_F(PluginTest, InvokeConvertsEveryPrimitiveResultAndReferenceArgument)
{
    write("user_root/user/script_src/ret.as", R"(
class k {
    int8 r8() { return -5; }
    uint16 r16() { return 65535; }
    uint r32() { return 4000000000; }
    int64 r64() { return 4294967298; }
    float rf() { return -2.75f; }
    double rd() { return 7.9; }
    bool rz() { return true; }
    void nothing() {}
    int refs(const int &in a, const double &in b, const int8 &in c) { return a * 100 + int(b) * 10 + c; }
}
)");
    start(std::string(kPluginHost) + R"(
string results()
{
    kt_remote_script_type@ t = api.find_remote_type("k");
    kt_remote_script_object@ o = t.instantiate();
    int8 c = -1;
    double b = 2.5;
    array<int> r = {
        o.invoke_method_i0(t.find_method("r8")), o.invoke_method_i0(t.find_method("r16")),
        o.invoke_method_i0(t.find_method("r32")), o.invoke_method_i0(t.find_method("r64")),
        o.invoke_method_i0(t.find_method("rf")), o.invoke_method_i0(t.find_method("rd")),
        o.invoke_method_z0(t.find_method("rz")) ? 1 : 0, o.invoke_method_i0(t.find_method("rz")),
        o.invoke_method_z0(t.find_method("nothing")) ? 1 : 0, o.invoke_method_i0(t.find_method("nothing")),
        o.invoke_method_i3(t.find_method("refs"), 5, b, c), o.invoke_method_i3(t.find_method("refs"), 7, 1.0, c)
    };
    string text;
    for(uint i = 0; i < r.length(); ++i) text += r[i] + " ";
    return text;
}
)");
    ASSERT_TRUE(load("ret.as")) << log_text();
    // Results narrow to int as C++ would: uint 4000000000 wraps, the int64
    // keeps its low 32 bits, floats truncate toward zero.
    EXPECT_EQ(run_string("string results()"), "-5 65535 -294967296 2 -2 7 1 1 0 0 519 709 ");
}

// step(a) returns 0 + 1 + ... + 39 + a = 780 + a, so wrong stays 0 when every call succeeds.
// Batches repeat until at least 120 ms have passed and at least three have run, so together they
// far exceed the 20 ms any one call may use.
TEST_F(PluginTest, EachCallGetsItsOwnBudget)
{
    // Many short calls together run far longer than one call may: none of
    // them is stopped.
    write("user_root/user/script_src/short.as",
          "class k { int step(int a) { int s = 0; for(int i = 0; i < 40; ++i) s += i; return s + a; } }\n");
    start(std::string(kPluginHost) + R"(
kt_remote_script_object@ o;
kt_linked_function@ f;
void prepare() { kt_remote_script_type@ t = api.find_remote_type("k"); @o = t.instantiate(); @f = t.find_method("step"); }
int batch() { int wrong = 0; for(int i = 0; i < 200; ++i) if(o.invoke_method_i1(f, i) != 780 + i) ++wrong; return wrong; }
)");
    ASSERT_TRUE(load("short.as"));
    run("void prepare()");
    set_plugin_call_budget(std::chrono::milliseconds(20));
    const auto begin = std::chrono::steady_clock::now();
    int batches = 0;
    while(std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(120) || batches < 3)
    {
        ASSERT_EQ(run_int("int batch()"), 0) << "batch " << batches;
        ++batches;
    }
    EXPECT_EQ(log_text().find("Plugin code stopped"), std::string::npos);
}

TEST_F(PluginTest, ANestedPluginCallStoppedForTimeLeavesTheOuterCallRunning)
{
    // Plug-in code calls into "main", which calls plug-in code that never
    // ends: only the inner call is stopped; the outer one finishes.
    write("user_root/user/script_src/nest.as", R"(
class k {
    int spin() { int n = 0; while(true) { n++; } return n; }
    int outer() { return 1 + relay(); }
}
)");
    start(std::string(kPluginHost) + R"(
class user_script : linked_script_object {
    int api_relay()
    {
        kt_remote_script_type@ t = api.find_remote_type("k");
        return 10 + t.instantiate().invoke_method_i0(t.find_method("spin"));
    }
}
user_script us;
bool load_nest() { @api = kt_script_api(us); return api.load_script("nest.as", true); }
int outer() { kt_remote_script_type@ t = api.find_remote_type("k"); return t.instantiate().invoke_method_i0(t.find_method("outer")); }
)");
    ASSERT_TRUE(run_bool("bool load_nest()")) << log_text();
    set_plugin_call_budget(std::chrono::milliseconds(50));
    // The stopped spin gives 0, so relay returns 10 and the plug-in's outer returns 1 + 10 = 11.
    EXPECT_EQ(run_int("int outer()"), 11);
    EXPECT_NE(log_text().find("Plugin code stopped: it ran for longer than 50 ms"), std::string::npos);
}

TEST_F(PluginTest, MethodsThatCanFaultReportInThePluginAndReturnZero)
{
    // Short methods that can raise a script exception stay in the plug-in
    // engine: the fault is reported there and the call in "main" gives 0.
    write("user_root/user/script_src/fault.as", R"(
class k {
    k@ other;
    int n = 5;
    int divide(int a, int b) { return a / b; }
    int rest(int a, int b) { return a % b; }
    int divide64(int64 a, int64 b) { return int(a / b); }
    int udivide(uint a, uint b) { return int(a / b); }
    int fdivide(float a, float b) { return int(a / b); }
    int power(int a, int b) { return a ** b; }
    int follow() { return other.n; }
    int own() { return n; }
}
)");
    // One row per call: the invoke expression pasted into generated script, its expected result,
    // and whether a script exception must be reported for it.
    struct Case {
        const char* call;
        int result;
        bool fault;
    };
    // Expected faults: division or remainder by zero for int, int64, uint and float, INT_MIN / -1,
    // 10 ** 30 in int, and following the null handle other. The 8 / 2 call and own() do not fault.
    const Case cases[] = {
        {"invoke_method_i2(m(\"divide\"), 8, 2)", 4, false},
        {"invoke_method_i2(m(\"divide\"), 1, 0)", 0, true},
        {"invoke_method_i2(m(\"divide\"), -2147483647 - 1, -1)", 0, true},
        {"invoke_method_i2(m(\"rest\"), 7, 0)", 0, true},
        {"invoke_method_i2(m(\"divide64\"), int64(9), int64(0))", 0, true},
        {"invoke_method_i2(m(\"udivide\"), uint(9), uint(0))", 0, true},
        {"invoke_method_i2(m(\"fdivide\"), 1.0f, 0.0f)", 0, true},
        {"invoke_method_i2(m(\"power\"), 10, 30)", 0, true},
        {"invoke_method_i0(m(\"follow\"))", 0, true},
        {"invoke_method_i0(m(\"own\"))", 5, false},
    };
    // Each case becomes a function caseN returning 1000 plus the invoke result. A faulting call
    // therefore shows up as exactly 1000, while the function in "main" itself still finishes.
    std::string body = std::string(kPluginHost) + R"(
kt_remote_script_object@ o;
kt_linked_function@ m(const string &in name) { return o.get_type().find_method(name); }
void prepare() { @o = api.find_remote_type("k").instantiate(); }
)";
    for(size_t i = 0; i < std::size(cases); ++i)
        body += "int case" + std::to_string(i) + "() { return 1000 + o." + cases[i].call + "; }\n";
    start(body);
    ASSERT_TRUE(load("fault.as")) << log_text();
    run("void prepare()");
    size_t faults = 0;
    // faults counts the reports expected so far. After each case the number of "exception: " in
    // the whole log must equal it, so a case that should not fault adds none.
    for(size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(run_int("int case" + std::to_string(i) + "()"), 1000 + cases[i].result) << cases[i].call;
        size_t n = 0;
        for(size_t at = log_text().find("exception: "); at != std::string::npos;
            at = log_text().find("exception: ", at + 1))
            ++n;
        if(cases[i].fault) ++faults;
        EXPECT_EQ(n, faults) << cases[i].call;
    }
}

TEST_F(PluginTest, ShortCallsAtTheEndOfTheCallersStackStillRun)
{
    // The caller's stack grows in small blocks up to a hard limit; a short
    // plug-in call made at any depth either fits or goes the long way, and
    // never overflows the caller.
    // The method keeps many locals, so a frame placed past the end of a
    // block would overwrite memory well outside it.
    write("user_root/user/script_src/add.as", R"(
class k {
    int add(int a, int b)
    {
        int c = a + b; int d = c * 2; int e = d - a; int f = e + b; int g = f * 3; int h = g - c;
        int i = h + d; int j = i - e; int k2 = j + f; int l = k2 - g; int m = l + h; int n = m - i;
        return a + b + (n - j + k2 - l - m) * 0;
    }
}
)");
    start(std::string(kPluginHost) + R"(
kt_remote_script_object@ o;
kt_linked_function@ f;
void prepare() { kt_remote_script_type@ t = api.find_remote_type("k"); @o = t.instantiate(); @f = t.find_method("add"); }
int deep(int n, bool linked) { if(n == 0) return linked ? o.invoke_method_i2(f, 1, 2) : 3; return deep(n - 1, linked); }
)");
    ASSERT_TRUE(load("add.as"));
    run("void prepare()");
    // Set on the main engine after prepare() has run, so the contexts created below start with a
    // 64-byte stack that may grow to at most 4096 bytes.
    host_->engine()->SetEngineProperty(asEP_INIT_STACK_SIZE, 64);
    host_->engine()->SetEngineProperty(asEP_MAX_STACK_SIZE, 4096);
    asIScriptFunction* deep = host_->module()->GetFunctionByDecl("int deep(int, bool)");
    ASSERT_NE(deep, nullptr);
    int depth = 0;
    // Each depth runs deep twice on one context: first without the plug-in call, which shows
    // whether the plain recursion fits, then with it. The loop ends at the first depth where the
    // plain run fails. At every earlier depth the linked run must finish and return 1 + 2 = 3, and
    // more than ten depths must have passed; the linked result at the failing depth is not
    // checked.
    for(;; ++depth)
    {
        asIScriptContext* ctx = host_->engine()->CreateContext();
        ctx->Prepare(deep);
        ctx->SetArgDWord(0, asDWORD(depth));
        ctx->SetArgByte(1, 0);
        const bool plain_fits = ctx->Execute() == asEXECUTION_FINISHED;
        ctx->Prepare(deep);
        ctx->SetArgDWord(0, asDWORD(depth));
        ctx->SetArgByte(1, 1);
        const int r = ctx->Execute();
        const int result = r == asEXECUTION_FINISHED ? int(ctx->GetReturnDWord()) : -1;
        ctx->Release();
        if(!plain_fits) break;
        ASSERT_EQ(result, 3) << "depth " << depth;
    }
    EXPECT_GT(depth, 10);
}

// add returns 40 + a + b, so temporary_object and temporary_function each give 43, and all()
// returns 430000 + 4300. After @api = null only the object keeps the plug-in loaded, and both
// calls still run: 47 + 51.
TEST_F(PluginTest, ShortCallsOnTemporariesKeepWhatTheyUse)
{
    // The object, the linked function and the plug-in itself held only by
    // temporaries of the calling expression: all stay alive for the call.
    write("user_root/user/script_src/add.as",
          "class k { int base = 40; int add(int a, int b) { return base + a + b; } }\n");
    start(std::string(kPluginHost) + R"(
int temporary_object(kt_linked_function@ f) { return api.find_remote_type("k").instantiate().invoke_method_i2(f, 1, 2); }
int temporary_function()
{
    kt_remote_script_object@ o = api.find_remote_type("k").instantiate();
    return o.invoke_method_i2(o.get_type().find_method("add"), 1, 2);
}
int only_the_object_holds_the_plugin()
{
    kt_remote_script_object@ o = api.find_remote_type("k").instantiate();
    @api = null;
    return o.invoke_method_i2(o.get_type().find_method("add"), 3, 4) + o.invoke_method_i2(o.get_type().find_method("add"), 5, 6);
}
int all() { return temporary_object(api.find_remote_type("k").find_method("add")) * 10000 + temporary_function() * 100; }
)");
    ASSERT_TRUE(load("add.as"));
    EXPECT_EQ(run_int("int all()"), 430000 + 4300);
    EXPECT_EQ(run_int("int only_the_object_holds_the_plugin()"), 47 + 51);
    host_->engine()->GarbageCollect();
}

TEST_F(PluginTest, ALineCallbackOnTheCallingContextNeverSeesPluginCode)
{
    write("user_root/user/script_src/add.as", "class k { int add(int a, int b) { return a + b; } }\n");
    start(std::string(kPluginHost) + R"(
int sum()
{
    kt_remote_script_type@ t = api.find_remote_type("k");
    kt_remote_script_object@ o = t.instantiate();
    kt_linked_function@ f = t.find_method("add");
    int s = 0;
    for(int i = 0; i < 10; ++i) s += o.invoke_method_i2(f, i, 1);
    return s;
}
)");
    ASSERT_TRUE(load("add.as"));
    // main holds the engine of "main"; foreign counts frames whose function belongs to any other
    // engine, and lines counts line callbacks.
    struct Seen {
        asIScriptEngine* main;
        int foreign = 0;
        int lines = 0;
    } seen{host_->engine()};
    // ctx_ is created here so that run() reuses this context, with its line callback, instead of
    // making a plain one.
    ctx_ = host_->engine()->CreateContext();
    // The unary + turns the captureless lambda into a plain function pointer for asFUNCTION; &seen
    // is registered as the callback object and comes back as the second argument.
    ctx_->SetLineCallback(asFUNCTION(+[](asIScriptContext* ctx, Seen* seen) {
                              ++seen->lines;
                              for(asUINT level = 0; level < ctx->GetCallstackSize(); ++level)
                                  if(ctx->GetFunction(level)->GetEngine() != seen->main) ++seen->foreign;
                          }),
                          &seen, asCALL_CDECL);
    // sum adds i + 1 for i from 0 to 9, 45 + 10 = 55. More than ten lines were seen, and none on a
    // foreign frame, so plug-in code never ran on this context's stack.
    EXPECT_EQ(run_int("int sum()"), 55);
    EXPECT_GT(seen.lines, 10);
    EXPECT_EQ(seen.foreign, 0);
}

TEST_F(PluginTest, ShortCallsInsideCallsForwardedIntoMain)
{
    // "main" calls plug-in code that calls back into "main", which makes
    // short plug-in calls of its own, on another object and the same one.
    write("user_root/user/script_src/relay.as", R"(
class k {
    int base = 0;
    int add(int a, int b) { return base + a + b; }
    int outer(int a) { base = 1000; return relay(a) + 1; }
}
)");
    start(std::string(kPluginHost) + R"(
kt_remote_script_object@ first;
kt_remote_script_object@ second;
kt_linked_function@ add;
class user_script : linked_script_object {
    int api_relay(int a) { return second.invoke_method_i2(add, a, 10) + first.invoke_method_i2(add, a, 20); }
}
user_script us;
bool load_relay() { @api = kt_script_api(us); return api.load_script("relay.as", true); }
int outer()
{
    kt_remote_script_type@ t = api.find_remote_type("k");
    @first = t.instantiate();
    @second = t.instantiate();
    @add = t.find_method("add");
    return first.invoke_method_i1(t.find_method("outer"), 5) * 10 + first.invoke_method_i2(add, 0, 0);
}
)");
    // outer() sets first's base to 1000, so the later first.invoke_method_i2(add, 0, 0) reads that
    // base and adds 1000.
    ASSERT_TRUE(run_bool("bool load_relay()")) << log_text();
    // relay(5) = (0 + 5 + 10) + (1000 + 5 + 20) = 1040; outer adds 1.
    EXPECT_EQ(run_int("int outer()"), 1041 * 10 + 1000);
}

// Each statement runs in a newly started child process, which writes the source, builds "main",
// loads the plug-in and makes the call. An out parameter, or an enum whose type id comes from the
// other engine, must end the process with the matching ktAbort text.
TEST_F(PluginTest, ParametersTheCallCannotPassStopTheGame)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* method;
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"int m(int &out a) { a = 1; return 0; }", "int a = 0; return o.invoke_method_i1(f, a);",
         "ktAbort: Unexpected reference type"},
        // Enumerations of the two engines never share a type id.
        {"int m(colour c) { return 0; }", "colour c = red; return o.invoke_method_i1(f, c);", "ktAbort: fail"},
    };
    for(const Case& c : cases)
    {
        // Both engines declare enum colour { red }, so each side compiles while the two type ids
        // differ.
        write("user_root/user/script_src/bad.as", std::string("enum colour { red }\nclass k { ") + c.method + " }\n");
        EXPECT_DEATH(
            {
                start(std::string(kPluginHost) +
                      "enum colour { red }\nint call() { kt_remote_script_type@ t = "
                      "api.find_remote_type(\"k\"); kt_remote_script_object@ o = "
                      "t.instantiate(); kt_linked_function@ f = t.find_method(\"m\"); " +
                      c.call + " }\n");
                load("bad.as");
                run_int("int call()");
            },
            c.message)
            << c.method;
    }
}

// Passing 2.5f where add expects int ends the process with ktAbort rather than converting the
// value.
TEST_F(PluginTest, AMismatchedArgumentStopsTheGame)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write("user_root/user/script_src/m.as", "class k { int add(int a, int b) { return a + b; } }\n");
    EXPECT_DEATH(
        {
            start(std::string(kPluginHost) + R"(
int wrong() { kt_remote_script_type@ t = api.find_remote_type("k"); return t.instantiate().invoke_method_i2(t.find_method("add"), 1, 2.5f); }
)");
            load("m.as");
            run_int("int wrong()");
        },
        "ktAbort: fail");
}

// The name is read from the front: an optional "ret_" and return type, one type per parameter,
// each followed by an underscore, and what remains is the method name. A doubled underscore inside
// a type stands for one underscore, so "my__door" gives my_door. "ret_door" has no name after its
// type, and "item" with one parameter has no type before a name, so both set their error.
TEST(PluginNames, EncodedTypesAreReadFromTheFront)
{
    const struct {
        const char* name;
        size_t params;
        const char* ret;
        std::vector<std::string> types;
        const char* rest;
        const char* error;
    } cases[] = {
        {"open", 0, nullptr, {}, "open", nullptr},
        {"ret_door_find", 0, "door", {}, "find", nullptr},
        {"ret_my__door_item_give", 1, "my_door", {"item"}, "give", nullptr},
        {"a_b_use", 2, nullptr, {"a", "b"}, "use", nullptr},
        {"ret_door", 0, nullptr, {}, "", "Could not find return type"},
        {"item", 1, nullptr, {}, "", "Could not find argument type"},
    };
    for(const auto& c : cases)
    {
        const char* error = nullptr;
        ktEncodedMethodName n = decode_method_name(c.name, c.params, &error);
        if(c.error)
        {
            EXPECT_STREQ(error, c.error) << c.name;
            continue;
        }
        EXPECT_EQ(error, nullptr) << c.name;
        EXPECT_EQ(n.return_type.has_value(), c.ret != nullptr) << c.name;
        if(c.ret && n.return_type) EXPECT_EQ(*n.return_type, c.ret);
        EXPECT_EQ(n.parameter_types, c.types) << c.name;
        EXPECT_EQ(n.name, c.rest) << c.name;
    }
}

// The three sections are written back to back and read back in order from one BitStream. Every
// shorter prefix, from the empty one up to one byte short, must make at least one reader fail, and
// none may crash.
TEST(PluginBlob, SectionReadersSurviveEveryCut)
{
    ktPluginMetadata m;
    m.classes["a"] = "x";
    m.properties[{"a", "p"}] = "y";
    m.methods[{"a", "void f()"}] = "z";
    BitStream out;
    write_plugin_metadata(out, m);
    write_plugin_embeds(out, {{"e", "data"}});
    write_plugin_sources(out, {{"s.as", "class a {}"}});
    const std::string bytes(reinterpret_cast<const char*>(out.data()), out.byte_length());
    {
        // Each reading works on a copy of the bytes, and the three readers share the one
        // BitStream, so each starts where the previous one stopped.
        std::string copy = bytes;
        BitStream in(copy.data(), uint32_t(copy.size()));
        auto meta = read_plugin_metadata(in);
        ASSERT_TRUE(meta);
        EXPECT_EQ(meta->methods.at({"a", "void f()"}), "z");
        auto embeds = read_plugin_embeds(in);
        ASSERT_TRUE(embeds);
        EXPECT_EQ(embeds->at(0).data, "data");
        auto sources = read_plugin_sources(in);
        ASSERT_TRUE(sources);
        EXPECT_EQ(sources->at(0).text, "class a {}");
    }
    for(size_t cut = 0; cut < bytes.size(); ++cut)
    {
        std::string copy = bytes.substr(0, cut);
        BitStream in(copy.data(), uint32_t(copy.size()));
        auto meta = read_plugin_metadata(in);
        auto embeds = read_plugin_embeds(in);
        auto sources = read_plugin_sources(in);
        EXPECT_FALSE(meta && embeds && sources) << cut;
    }
    // A huge count is refused before anything is read.
    std::string huge = bytes;
    // With these four bytes set to 0xFF, the reader must refuse and fill in error.
    huge[6] = huge[7] = huge[8] = huge[9] = char(0xFF);
    BitStream in(huge.data(), uint32_t(huge.size()));
    std::string error;
    EXPECT_FALSE(read_plugin_metadata(in, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace

// Sprite builders are registered before the cross-module types, so the
// plug-in API offers add_embed_sprite; with no builder it does nothing.
TEST_F(PluginTest, EmbedSpritesGoToSpriteBuilders)
{
    // The file and load_embed give add_embed_sprite an embed named "tree". add_to(null) passes no
    // builder, and add_none returning true shows the call ended without an exception.
    write("content/plugins/embeds/sprites/tree 1.png", "leaf");
    write("user_root/user/script_src/e.as", "class k {}\n");
    start(std::string(kPluginHost) + R"(
void add_to(kt_sprite_builder@ b) { api.add_embed_sprite(b, 1, 2, "tree", "tree"); }
bool add_none() { api.load_embed("tree", "sprites/tree 1.png"); add_to(null); return true; }
)");
    ASSERT_TRUE(load("e.as"));
    EXPECT_TRUE(run_bool("bool add_none()"));
}

// --- Memory, stack and source limits ---------------------------------------------------

namespace {

// A plug-in blob from another installation carrying `sources` (bytecode
// garbled: only the source is ever used).
std::string foreign_blob(const std::vector<ktPluginSource>& sources)
{
    // Sixty-four bits of text fill the space before metadata_offset. Each offset is taken just
    // before its section is written, so the trailer points at the start of the empty metadata, the
    // empty embeds and the sources. Sealed with other_key, the blob is treated like one from
    // another installation, and its sources are compiled.
    BitStream out;
    out.write_bits("garbage!", 64);
    ktPluginTrailer offsets;
    offsets.metadata_offset = out.byte_length();
    write_plugin_metadata(out, {});
    offsets.embeds_offset = out.byte_length();
    write_plugin_embeds(out, {});
    offsets.sources_offset = out.byte_length();
    write_plugin_sources(out, sources);
    const uint8_t other_key[kPluginKeyBytes] = {9, 8, 7};
    return seal_plugin_blob(std::string(reinterpret_cast<const char*>(out.data()), out.byte_length()), offsets,
                            other_key);
}

// Counts matches of what in text, searching again one character after each hit, so overlapping
// matches count too: "aaa" holds "aa" twice.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST_F(PluginTest, PluginsThatAllocateWithoutEndAreStopped)
{
    // Each method asks for more than the budget, in one native call or in a
    // loop that grows; each is stopped in the plug-in and the game goes on.
    write("user_root/user/script_src/greedy.as", R"(
class k {
    string kept;
    int string_doubling() { string s = "0123456789abcdef"; while(true) s += s; return 1; }
    int string_resize() { string s; s.resize(4000000000); return 1; }
    int string_concat() { string s = "0123456789abcdef"; while(true) s = s + s; return 1; }
    int string_kept_across_calls() { kept += formatInt(1, "0", 1 << 20); return 1; }
    int format_width() { string s = formatFloat(1, "", 4000000000, 4000000000); return 1; }
    int array_count() { array<int> a(1000000000); return 1; }
    int array_of_strings() { array<string> a(100000000); return 1; }
    int array_resize() { array<double> a; a.resize(2000000000); return 1; }
    int array_growth() { array<int> a = {1}; while(true) a.insertAt(0, a); return 1; }
    int array_of_copies() { string s; s.resize(4096); array<string> a; while(true) a.insertLast(s); return 1; }
    int array_copies() { array<int> a(1000000); array<array<int>> all; while(true) all.insertLast(a); return 1; }
    int dictionary_growth() { dictionary d; for(int i = 0; ; ++i) d.set("key" + i, i); return 1; }
    int dictionary_index() { dictionary d; for(int i = 0; ; ++i) d["key" + i] = i; return 1; }
    int dictionary_values() { string s; s.resize(4096); dictionary d; for(int i = 0; ; ++i) d.set("" + i, s); return 1; }
    int dictionary_keys() { dictionary d; for(int i = 0; i < 1000; ++i) d.set("key" + i, i); array<array<string>@> all; while(true) all.insertLast(d.getKeys()); return 1; }
    int split_join() { string s = "a,b"; while(true) s = join(s.split(","), s); return 1; }
    int one() { return 1; }
}
)");
    start(std::string(kPluginHost) + R"(
int call(const string &in name)
{
    kt_remote_script_type@ t = api.find_remote_type("k");
    return t.instantiate().invoke_method_i0(t.find_method(name));
}
int twice(const string &in name)
{
    kt_remote_script_type@ t = api.find_remote_type("k");
    kt_remote_script_object@ o = t.instantiate();
    int n = 0;
    for(int i = 0; i < 40; ++i) n += o.invoke_method_i0(t.find_method(name));
    return n;
}
)");
    ASSERT_TRUE(load("greedy.as"));
    // 16 MiB for this test only; it is restored to kPluginMemoryBudget at the end of the test, not
    // in TearDown.
    set_plugin_memory_budget(16 << 20);
    ktScriptApi* api = global<ktScriptApi*>("api");
    const char* greedy[] = {"string_doubling",   "string_resize",    "string_concat",     "format_width",
                            "array_count",       "array_of_strings", "array_resize",      "array_growth",
                            "array_of_copies",   "array_copies",     "dictionary_growth", "dictionary_index",
                            "dictionary_values", "dictionary_keys",  "split_join"};
    // For each greedy method, that step's output must hold exactly one out-of-memory report and no
    // time report, and the call must give 0. Memory must fall under 1 MiB after collection, and
    // one() must still return 1 from the same plug-in.
    for(const char* name : greedy)
    {
        log_text();
        // before marks the log's end just before this call, so said below holds only what this
        // method printed.
        const size_t before = printed_.size();
        EXPECT_EQ(run_with_int("int call(const string &in)", name), 0) << name;
        const std::string said = log_text().substr(before);
        EXPECT_EQ(count_of(said, "Plugin code stopped: out of memory"), 1u) << name << "\n" << said;
        EXPECT_EQ(said.find("ran for longer"), std::string::npos) << name << "\n" << said;
        // What the stopped call made is paid back (dictionaries once the
        // collector has seen them).
        kt_plugin_engine_instance()->GarbageCollect();
        EXPECT_LT(api->memory()->used(), 1 << 20) << name;
        // The game and the plug-in go on.
        EXPECT_EQ(run_with_int("int call(const string &in)", "one"), 1) << name;
    }
    // Growth kept by an object from call to call stops at the budget too:
    // 16 calls of 1 MiB fit, the rest do not.
    log_text();
    const size_t before = printed_.size();
    // Each call of string_kept_across_calls adds a 1 MiB string to kept, which stays in the object
    // between calls. A stopped call adds 0 to n, so kept counts the calls that finished; it must
    // be at least 8 and below 40, with an out-of-memory report.
    const int kept = run_with_int("int twice(const string &in)", "string_kept_across_calls");
    EXPECT_GE(kept, 8);
    EXPECT_LT(kept, 40);
    EXPECT_NE(log_text().substr(before).find("Plugin code stopped: out of memory"), std::string::npos);
    set_plugin_memory_budget(kPluginMemoryBudget);
}

TEST_F(PluginTest, EachPluginHasItsOwnMemoryBudget)
{
    write("user_root/user/script_src/hold.as", R"(
class k {
    array<string> kept;
    int hold(int n) { string s; s.resize(1 << 20); for(int i = 0; i < n; ++i) kept.insertLast(s); return kept.length(); }
    int split() { return "a,b,,c".split(",").length() * 10 + "abc".split("").length(); }
    string joined() { return join({"a", "b", "c"}, "--"); }
}
)");
    start(std::string(kPluginHost) + R"(
kt_script_api@ other;
kt_remote_script_object@ a;
kt_remote_script_object@ b;
void prepare()
{
    @a = api.find_remote_type("k").instantiate();
    @other = kt_script_api(the_owner);
    other.load_script("hold.as", true);
    @b = other.find_remote_type("k").instantiate();
}
int hold_a(int n) { return a.invoke_method_i1(a.get_type().find_method("hold"), n); }
int hold_b(int n) { return b.invoke_method_i1(b.get_type().find_method("hold"), n); }
int split() { return a.invoke_method_i0(a.get_type().find_method("split")); }
void drop() { @a = null; @b = null; }
int flush()
{
    kt_remote_script_object@ o = api.find_remote_type("k").instantiate();
    kt_remote_script_object@ p = other.find_remote_type("k").instantiate();
    return o.invoke_method_i0(o.get_type().find_method("split")) + p.invoke_method_i0(p.get_type().find_method("split"));
}
)");
    ASSERT_TRUE(load("hold.as"));
    run("void prepare()");
    // With 12 MiB, hold_a(10) keeps ten 1 MiB strings and returns 10. A second hold_a(10) needs
    // about 20 MiB in all, is stopped and gives 0. b belongs to the second api loaded from the
    // same file and still keeps its own ten.
    set_plugin_memory_budget(12 << 20);
    // Each pointer is read from a kt_script_api@ global of "main"; memory() gives that plug-in's
    // own count of bytes in use.
    ktScriptApi* first = global<ktScriptApi*>("api");
    ktScriptApi* second = global<ktScriptApi*>("other");
    // The first plug-in fills its budget; the second still has all of its own.
    EXPECT_EQ(run_int_with("int hold_a(int)", 10), 10);
    EXPECT_EQ(run_int_with("int hold_a(int)", 10), 0);
    EXPECT_EQ(run_int_with("int hold_b(int)", 10), 10);
    EXPECT_GT(first->memory()->used(), 10 << 20);
    EXPECT_GT(second->memory()->used(), 10 << 20);
    // The add-ons still behave as the library's (an empty delimiter gives
    // the whole string instead of splitting without end).
    EXPECT_EQ(run_int("int split()"), 41);
    // Letting the objects go pays back what they held (a context kept for
    // the next call may still hold the last object it ran, which is small).
    run("void drop()");
    // flush runs one call on a new object of each plug-in, so what a kept context last ran is no
    // longer a or b. Both engines are then collected before the check.
    run("int flush()");
    host_->engine()->GarbageCollect();
    kt_plugin_engine_instance()->GarbageCollect();
    EXPECT_LT(first->memory()->used(), 4096);
    EXPECT_LT(second->memory()->used(), 4096);
    set_plugin_memory_budget(kPluginMemoryBudget);
}

// down and wide recurse with no base case. Each must end in a reported stack overflow, return 0,
// print fewer than 100 lines, and leave one() working on the same plug-in.
TEST_F(PluginTest, PluginsThatRecurseWithoutEndAreStopped)
{
    write("user_root/user/script_src/deep.as", R"(
class k {
    int down(int n) { return down(n + 1) + 1; }
    int wide(int n) { array<int> a = {n, n, n, n, n, n, n, n}; return wide(n + a[0]) + 1; }
    int one(int n) { return 1; }
}
)");
    start(std::string(kPluginHost) + R"(
int call(const string &in name)
{
    kt_remote_script_type@ t = api.find_remote_type("k");
    return t.instantiate().invoke_method_i1(t.find_method(name), 0);
}
)");
    ASSERT_TRUE(load("deep.as"));
    for(const char* name : {"down", "wide"})
    {
        log_text();
        const size_t before = printed_.size();
        EXPECT_EQ(run_with_int("int call(const string &in)", name), 0) << name;
        const std::string said = log_text().substr(before);
        EXPECT_NE(said.find("exception: Stack overflow"), std::string::npos) << name;
        // The log names the innermost calls, not all ten thousand.
        EXPECT_LT(count_of(said, "\n"), 100u) << name;
        EXPECT_EQ(run_with_int("int call(const string &in)", "one"), 1);
    }
}

TEST_F(PluginTest, HugeOrDeeplyNestedSourcesAreRefused)
{
    // 50 << 20 x's inside a line comment make the source 50 MiB, while its code is just class k
    // {}.
    const std::string huge = "class k {}\n//" + std::string(50 << 20, 'x') + "\n";
    std::string parens = "int f() { return ";
    // Each generated source nests one construct 100000 times: brackets, chained assignments, an
    // else-if chain, and if statements each guarding the next.
    for(int i = 0; i < 100000; ++i) parens += "(";
    parens += "1";
    for(int i = 0; i < 100000; ++i) parens += ")";
    parens += "; }\n";
    std::string assignments = "int f() { int a; ";
    for(int i = 0; i < 100000; ++i) assignments += "a = ";
    assignments += "1; return a; }\n";
    std::string else_ifs = "int f(int a) { if(a == 0) return 0; ";
    for(int i = 1; i < 100000; ++i) else_ifs += "else if(a == " + std::to_string(i) + ") return 1; ";
    else_ifs += "return 2; }\n";
    std::string statements = "void f() { ";
    for(int i = 0; i < 100000; ++i) statements += "if(true) ";
    statements += "return; }\n";
    const struct {
        const char* what;
        const std::string& text;
        const char* said;
    } cases[] = {
        {"50 MiB", huge, "larger than"},
        {"brackets", parens, "nests deeper than"},
        {"assignments", assignments, "nests deeper than"},
        {"else-if chain", else_ifs, "nests deeper than"},
        {"statements", statements, "nests deeper than"},
    };
    // One host serves every case. Each case is tried from a file and again as sources carried by a
    // foreign blob, and both must fail with the same kind of message.
    start(kPluginHost);
    for(const auto& c : cases)
    {
        write("user_root/user/script_src/big.as", c.text);
        log_text();
        size_t before = printed_.size();
        EXPECT_FALSE(load("big.as")) << c.what;
        EXPECT_NE(log_text().substr(before).find(c.said), std::string::npos) << c.what;
        // Carried in a blob from elsewhere: the same.
        before = printed_.size();
        EXPECT_FALSE(load_blob(foreign_blob({{"big.as", c.text}}))) << c.what;
        EXPECT_NE(log_text().substr(before).find(c.said), std::string::npos) << c.what;
    }
    // The game goes on and ordinary plug-ins still build.
    write("user_root/user/script_src/small.as", "class k { int f(int a) { return ((a + 1) * 2); } }\n");
    // After all the refusals, a source with two bracket levels still loads.
    EXPECT_TRUE(load("small.as"));
}

// plugin_source_nesting_problem returns an empty string when the text nests no deeper than the
// limit, here 32. Twenty brackets fit; forty braces, chained assignments, ternaries, ifs, else-ifs
// or <<= assignments do not. Repeated closed chains and flat statements do not add up, and
// brackets inside comments and strings are not counted.
TEST(PluginSourceNesting, CountsWhatTheCompilerNests)
{
    // Builds open n times, then middle, then close n times: nested("(", "1", ")", 2) gives
    // "((1))".
    auto nested = [](const std::string& open, const std::string& middle, const std::string& close, int n) {
        std::string s;
        for(int i = 0; i < n; ++i) s += open;
        s += middle;
        for(int i = 0; i < n; ++i) s += close;
        return s;
    };
    const struct {
        std::string text;
        bool fits;
    } cases[] = {
        {nested("(", "1", ")", 20), true},
        {nested("(", "1", ")", 20), true},
        {nested("{", "", "}", 40), false},
        {nested("a = ", "1;", "", 40), false},
        {nested("x ? ", "1", " : 2", 40), false},
        {nested("if(x) ", ";", "", 40), false},
        {"if(a) {} " + nested("else if(b) {} ", "", "", 40), false},
        // Chains that end, or brackets in comments and strings, do not add up.
        {nested("if(a) {} else if(b) {} f(); ", "", "", 40), true},
        {nested("a = 1; ", "", "", 100) + nested("a == b; ", "", "", 100) + nested("a <= b; b >= c; ", "", "", 100),
         true},
        {"// " + std::string(100, '(') + "\n/* " + std::string(100, '{') + " */ \"((((((\\\"((((\" '[[[[' " + "\"\"\"" +
             std::string(100, '(') + "\"\"\"",
         true},
        {nested("a <<= ", "1;", "", 40), false},
    };
    for(const auto& c : cases) EXPECT_EQ(plugin_source_nesting_problem(c.text, 32).empty(), c.fits) << c.text;
}

// Each refused source must fail to load and log ERROR, the name it tried, and "leaves". The
// symlinks inside script_src and embed_src point at files outside, so they are refused just like
// ".." and absolute paths.
TEST_F(PluginTest, IncludesAndEmbedsStayInTheirFolders)
{
    write("user_root/secret.as", "int stolen() { return 1; }\n");
    write("user_root/user/secret.txt", "key");
    write("user_root/user/script_src/parts/helper.as", "int helper() { return 2; }\n");
    write("user_root/user/script_src/parts/up.as", "#include \"../parts/helper.as\"\n");
    // create_symlink(target, link): the link sits in script_src and points at secret.as in
    // user_root.
    fs::create_symlink(folder_.path() + "/user_root/secret.as", "user_root/user/script_src/link.as");
    fs::create_symlink(folder_.path() + "/user_root/user/secret.txt", "user_root/user/embed_src/link.txt");
    const std::string absolute = folder_.path() + "/user_root/secret.as";
    const struct {
        const char* what;
        std::string source;
        const char* named;
    } refused[] = {
        {"include ..", "#include \"../../secret.as\"\nclass k {}\n", "../../secret.as"},
        {"include .. inside", "#include \"parts/../../secret.as\"\nclass k {}\n", "parts/../../secret.as"},
        {"absolute include", "#include \"" + absolute + "\"\nclass k {}\n", absolute.c_str()},
        {"include symlink", "#include \"link.as\"\nclass k {}\n", "link.as"},
        {"embed ..", "const string EMBED_key = \"../secret.txt\";\nclass k {}\n", "../secret.txt"},
        {"embed absolute", "const string EMBED_key = \"" + folder_.path() + "/user_root/user/secret.txt\";\n",
         "secret.txt"},
        {"embed symlink", "const string EMBED_key = \"link.txt\";\nclass k {}\n", "link.txt"},
    };
    start(kPluginHost);
    for(const auto& c : refused)
    {
        write("user_root/user/script_src/p.as", c.source);
        log_text();
        const size_t before = printed_.size();
        EXPECT_FALSE(load("p.as")) << c.what;
        const std::string said = log_text().substr(before);
        EXPECT_NE(said.find("ERROR"), std::string::npos) << c.what << "\n" << said;
        EXPECT_NE(said.find(c.named), std::string::npos) << c.what << "\n" << said;
        EXPECT_NE(said.find("leaves"), std::string::npos) << c.what << "\n" << said;
    }
    // The plug-in file itself, too.
    EXPECT_FALSE(load("../secret.txt"));
    // Going up and back down inside the folder is fine.
    write("user_root/user/script_src/p.as", "#include \"parts/up.as\"\nclass k { int f() { return helper(); } }\n");
    // parts/up.as includes ../parts/helper.as, which goes up and back down without leaving
    // script_src, so helper() is found and the load succeeds.
    EXPECT_TRUE(load("p.as")) << log_text();
}

TEST_F(PluginTest, SourcesAtTheNestingLimitCompileOnASmallStack)
{
    // What the check lets through must compile within half the stack any
    // thread of the game has (8 MiB).
    const int n = kPluginSourceMaxNesting - 8;
    auto repeat = [](const std::string& s, int count) {
        std::string out;
        for(int i = 0; i < count; ++i) out += s;
        return out;
    };
    // The last two sources are flat: 20000 additions followed by 20000 unary minuses, and a
    // two-level array initialiser followed by n minuses. They are expected to compile, however
    // long they are.
    const std::string sources[] = {
        "int f() { return " + repeat("(", n) + "1" + repeat(")", n) + "; }\n",
        "int f() { int a; " + repeat("a = ", n) + "1; return a; }\n",
        "int f(int a) { return " + repeat("a > 0 ? 1 : ", n) + "0; }\n",
        "int f(int a) { if(a == 0) return 0; " + repeat("else if(a == 1) return 1; ", n) + "return 2; }\n",
        "void f() { " + repeat("if(true) ", n) + "return; }\n",
        // Flat chains are no deeper for the compiler, however long.
        "int f() { return 1" + repeat(" + 1", 20000) + " + " + repeat("- ", 20000) + "1; }\n",
        "int f() { array<array<int>> a = " + repeat("{", 2) + "1" + repeat("}", 2) + "; return " + repeat("- ", n) +
            "1; }\n",
    };
    start(kPluginHost);
    for(const std::string& source : sources)
    {
        write("user_root/user/script_src/edge.as", source);
        bool loaded = false;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // 4 << 20 bytes is 4 MiB, half of the 8 MiB the comment above names.
        pthread_attr_setstacksize(&attr, 4 << 20);
        // Job carries the fixture and the place for the result through pthread_create's single
        // void* argument. The lambda captures nothing, so it converts to the plain function
        // pointer pthread_create takes.
        struct Job {
            decltype(this) test;
            bool* loaded;
        } job{this, &loaded};
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attr,
                      [](void* p) -> void* {
                          auto* j = static_cast<Job*>(p);
                          *j->loaded = j->test->load("edge.as");
                          // The script library keeps data per thread.
                          asThreadCleanup();
                          return nullptr;
                      },
                      &job),
                  0);
        // The thread is joined before loaded is read, so the value written on the thread is
        // visible here.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_TRUE(loaded) << source.substr(0, 80);
    }
}
