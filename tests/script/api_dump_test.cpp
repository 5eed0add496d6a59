// The interface dump: complete and exact. Registering every declaration of a
// dump into a fresh engine with stand-in functions must succeed and give the
// same dump again, for the main engine and for the plug-in engine.
#include "core/paths.h"
#include "script/api_dump.h"
#include "script/api_stand_in.h"
#include "script/api_words.h"
#include "script/plugin_engine.h"
#include "script/script_api.h"
#include "script/script_host.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Owns one script engine for a test and gathers every compiler message, prefixed with its row,
// into messages, so a failed registration or build can print them.
struct Engine {
    Engine()
    {
        engine = asCreateScriptEngine();
        engine->SetMessageCallback(asFUNCTION(collect), &messages, asCALL_CDECL);
    }
    ~Engine() { engine->ShutDownAndRelease(); }
    static void collect(const asSMessageInfo* msg, void* out)
    {
        *static_cast<std::string*>(out) += std::to_string(msg->row) + ": " + msg->message + "\n";
    }
    asIScriptEngine* engine;
    std::string messages;
};

// Registers `dump` into a fresh engine and dumps that engine again.
std::string dump_again(const std::string& dump, std::string* messages)
{
    ktStandInInterface stand_in;
    Engine copy;
    std::string error;
    const bool ok = stand_in.register_into(copy.engine, dump, &error);
    EXPECT_TRUE(ok) << error << "\n" << copy.messages;
    *messages = copy.messages;
    // An empty string on failure keeps the caller's comparison failing too, rather than comparing
    // against a partial dump.
    return ok ? dump_script_interface(copy.engine) : std::string();
}

// Every line that declares something, counted, to find doubles.
std::map<std::string, int> declaration_lines(const std::string& dump)
{
    // Keys join the nearest preceding class, interface or enum header line with the declaration,
    // so the same method in two classes is not counted as a double; the header is kept until the
    // next one.
    std::map<std::string, int> lines;
    std::istringstream in(dump);
    std::string line;
    std::string scope;
    while(std::getline(in, line))
    {
        // Leading tabs are indentation. Empty lines and lines made only of tabs are skipped, which
        // also keeps line.back() from reading an empty string.
        const size_t a = line.find_first_not_of('\t');
        if(a == std::string::npos) continue;
        line = line.substr(a);
        if(line.rfind("class ", 0) == 0 || line.rfind("interface ", 0) == 0 || line.rfind("enum ", 0) == 0)
            scope = line;
        if(line.back() == ';') ++lines[scope + " / " + line];
    }
    return lines;
}

TEST(ApiDump, MainInterfaceRegistersAgainIntoTheSameInterface)
{
    Engine original;
    register_script_api(original.engine);
    // The two pre-processor words only add a comment line naming them, which the spot checks look
    // for.
    const std::string dump = dump_script_interface(original.engine, {"EDITOR", "GAMELINK"});

    // Spot checks of what a script author looks for.
    for(const char* expected :
        {"class kt_scene {", "class array<T> {", "interface serializable {", "string serialize_object(serializable@",
         "//@ default_array array<T>", "//@ string_factory string",
         "// Pre-processor words defined for the scripts: EDITOR GAMELINK"})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected;

    std::string messages;
    const std::string again = dump_again(dump, &messages);
    // Byte for byte, apart from the list of pre-processor words the copy
    // was not given.
    std::string without_words = dump;
    // The copy was given no words, so its dump lacks that one line. It is cut out, newline
    // included, before the byte-for-byte comparison.
    const size_t words = without_words.find("// Pre-processor words");
    without_words.erase(words, without_words.find('\n', words) + 1 - words);
    EXPECT_EQ(again, without_words) << messages;

    // A count above one means a declaration is written twice under the same header.
    for(const auto& [line, count] : declaration_lines(dump)) EXPECT_EQ(count, 1) << line;
}

TEST(ApiDump, EveryRegisteredNameIsInTheDump)
{
    Engine original;
    register_script_api(original.engine);
    const std::string dump = dump_script_interface(original.engine);
    asIScriptEngine* e = original.engine;
    // The dump spells arrays as templates.
    e->SetEngineProperty(asEP_EXPAND_DEF_ARRAY_TO_TMPL, 1);
    for(asUINT i = 0; i < e->GetObjectTypeCount(); ++i)
    {
        const std::string name = e->GetObjectTypeByIndex(i)->GetName();
        EXPECT_TRUE(dump.find("class " + name + " {") != std::string::npos ||
                    dump.find("class " + name + "<") != std::string::npos ||
                    dump.find("interface " + name + " {") != std::string::npos)
            << name;
    }
    for(asUINT i = 0; i < e->GetGlobalFunctionCount(); ++i)
    {
        // This gives no object name and no namespace but keeps the parameter names. Followed by a
        // semicolon, that is how a global function line reads in the dump.
        const std::string decl = e->GetGlobalFunctionByIndex(i)->GetDeclaration(false, false, true);
        EXPECT_NE(dump.find(decl + ";"), std::string::npos) << decl;
    }
    for(asUINT i = 0; i < e->GetEnumCount(); ++i)
        EXPECT_NE(dump.find(std::string("enum ") + e->GetEnumByIndex(i)->GetName() + " {"), std::string::npos);
}

TEST(ApiDump, ScriptsCompileAgainstTheStandIns)
{
    Engine original;
    register_script_api(original.engine);
    const std::string dump = dump_script_interface(original.engine);
    ktStandInInterface stand_in;
    Engine copy;
    std::string error;
    ASSERT_TRUE(stand_in.register_into(copy.engine, dump, &error)) << error;
    asIScriptModule* mod = copy.engine->GetModule("check", asGM_ALWAYS_CREATE);
    // Uses an interface implemented by a script class with array and dictionary members, an
    // initialiser list, string plus uint, and serialize_object, all against the re-registered
    // declarations only.
    mod->AddScriptSection("check", R"(
        class saved : serializable { array<vec2> points; dictionary d; }
        void f() {
            vec2 v(1, 2);
            array<int> a = {1, 2, 3};
            string s = "x" + a.length();
            saved o;
            string bytes = serialize_object(o);
        })");
    EXPECT_GE(mod->Build(), 0) << copy.messages;
    // And a mistake is still one.
    mod = copy.engine->GetModule("wrong", asGM_ALWAYS_CREATE);
    // A wrong argument count and a wrong result type must still fail to build, so the
    // re-registered functions keep their exact signatures.
    mod->AddScriptSection("wrong", "void f() { vec2 v = serialize_object(1, 2, 3); }");
    EXPECT_LT(mod->Build(), 0);
}

TEST(ApiDump, ReaderRefusesWhatItCannotPlace)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"class x {\n}\n", "class without its type line"},
        {"//@ type 0x1 0\nclass x {\n", "unclosed block"},
        {"namespace a {\n", "unclosed block"},
        {"}\n", "bad closer"},
        {"what is this\n", "cannot read"},
        {"//@ nonsense f()\n", "unexpected"},
    };
    // Each malformed dump must be refused with a message containing the listed words. The cases
    // are a class block without the //@ type line before it, a block left open, a stray closer, an
    // unreadable line and an unknown //@ tag.
    for(const auto& c : cases)
    {
        ktStandInInterface stand_in;
        Engine copy;
        std::string error;
        EXPECT_FALSE(stand_in.register_into(copy.engine, c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(ApiWords, DeclarationEdits)
{
    // A declaration without a return type becomes a void function. Return types, a trailing const
    // and a {repeat T} suffix are kept, and a $beh3 name is replaced like any other.
    EXPECT_EQ(rename_declared_function("vec2(float x, float y)", "f"), "void f(float x, float y)");
    EXPECT_EQ(rename_declared_function("const string& get(uint i) const", "f"), "const string& f(uint i) const");
    EXPECT_EQ(rename_declared_function("array<T>@ $beh3(int&in) {repeat T}", "f"), "array<T>@ f(int&in) {repeat T}");
    EXPECT_EQ(drop_first_parameter("array(int&in, uint length, const T&in value)"),
              "array(uint length, const T&in value)");
    EXPECT_EQ(drop_first_parameter("array(int&in)"), "array()");
    EXPECT_EQ(split_namespace("a::b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_namespace("").empty());
}

class PluginApiDump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working directory is saved and then moved into the temporary folder; the content
        // folders and script source below are made relative to it.
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        fs::create_directories("content/scripts");
        fs::create_directories("content_src/scripts/source");
        // A script with the entry points initialise, main, draw, shutdown and thread_work, plus
        // one class, api_counter, for the plug-in interface to show.
        std::ofstream("content_src/scripts/source/main.cpp") << R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
class api_counter { int count = 0; int add(int n) { count += n; return count; } }
)";
    }
    void TearDown() override
    {
        // The host goes first, while the user directory and working directory it was created under
        // are still in place; the working directory is restored last.
        host_.reset();
        set_user_directory("");
        fs::current_path(previous_);
    }
    TempFolder folder_;
    fs::path previous_;
    std::unique_ptr<ktScriptHost> host_;
};

TEST_F(PluginApiDump, PluginInterfaceRegistersAgainIntoTheSameInterface)
{
    host_ = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
    host_->create_main_context();
    host_->register_interface();
    host_->build();
    ASSERT_NE(kt_plugin_engine_instance(), nullptr);
    const std::string dump = dump_script_interface(kt_plugin_engine_instance());
    // The script's api_counter class is expected in the plug-in dump as class counter.
    for(const char* expected : {"class counter {", "interface "})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
    std::string messages;
    // This dump carries no pre-processor words, so it must come back unchanged byte for byte.
    EXPECT_EQ(dump_again(dump, &messages), dump) << messages;
}

} // namespace
