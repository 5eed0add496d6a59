// Script errors as a person reads them: compiler errors with the file, line
// and column, the source line and a caret; exception call stacks with a
// file, line and column on every level.
#include "core/log.h"
#include "core/paths.h"
#include "platform/message_box.h"
#include "script/compile_report.h"
#include "script/script_host.h"

#include "../core/temp_folder.h"
#include "../support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* kEntryPoints = "void initialise() {} void draw() {} void shutdown() {}\n"
                           "void thread_work(uint i) {}\n";

void write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string replace_all(std::string text, const std::string& what, const std::string& with)
{
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

TEST(CompileErrorText, QuotesTheLineWithACaretUnderTheColumn)
{
    struct Case {
        const char* name;
        std::string source;
        int row, col;
        std::string expected;
    };
    // Long lines show a window of 160 bytes around the column.
    const std::string long_line = "int a = " + std::string(200, '1') + " + x + " + std::string(200, '2') + ";";
    const std::string long_tail = "int a = " + std::string(200, '1') + "x;";
    const Case cases[] = {
        {"plain", "void f()\n{\n  int x = y;\n}\n", 3, 11, "s.as:3:11: m\n    int x = y;\n            ^\n"},
        // Tabs are kept in the caret line so it lines up in any tab width.
        {"tabs", "\t\tfoo();\r\n", 1, 3, "s.as:1:3: m\n  \t\tfoo();\n  \t\t^\n"},
        // Several bytes of one character take one place.
        {"utf-8", "s = '\xc3\xa9\xc3\xa9' + z;\n", 1, 14,
         "s.as:1:14: m\n  s = '\xc3\xa9\xc3\xa9' + z;\n             ^\n"},
        // Past the end of its line the caret stops at the line's end.
        {"end of line", "f(\n", 1, 9, "s.as:1:9: m\n  f(\n    ^\n"},
        // No such line, or no line at all: the location alone.
        {"missing row", "f();\n", 7, 1, "s.as:7:1: m\n"},
        {"no row", "f();\n", 0, 0, "s.as: m\n"},
        {"long line", long_line, 1, 212,
         "s.as:1:212: m\n  ..." + long_line.substr(131, 160) + "...\n  " + std::string(3 + 80, ' ') + "^\n"},
        {"long line's end", long_tail, 1, 209,
         "s.as:1:209: m\n  ..." + long_tail.substr(50) + "\n  " + std::string(3 + 158, ' ') + "^\n"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_compile_error("s.as", c.row, c.col, "m", &c.source), c.expected);
    }
    EXPECT_EQ(format_compile_error("/x/script_src/a.as", 2, 4, "m", nullptr), "/a.as:2:4: m\n");
}

// Module "main" built by a real host in a scratch folder that already holds
// a good build in its bytecode cache, so a broken edit falls back to it.
class MainBuildErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        fs::create_directories("content/scripts");
        message_boxes_off();
        write("content_src/scripts/source/main.cpp", std::string(kEntryPoints) + "void main() {}\n");
        testing::internal::CaptureStdout();
        {
            ktScriptHost host(ktScriptHost::Subsystems{});
            host.set_message_callback();
            host.create_main_context();
            host.register_interface();
            host.build();
        }
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(fs::exists("content/scripts/main3"));
    }
    void TearDown() override
    {
        set_user_directory("");
        fs::current_path(previous_);
    }

    struct Output {
        std::string err, log;
    };
    // Builds `main` (and its includes) and returns what went to standard
    // error and to the log file.
    Output build(const std::string& main)
    {
        write("content_src/scripts/source/main.cpp", main);
        LogCapture log;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            ktScriptHost host(ktScriptHost::Subsystems{});
            host.set_message_callback();
            host.create_main_context();
            host.register_interface();
            host.build();
            EXPECT_NE(host.module()->GetFunctionByDecl("void main()"), nullptr);
        }
        Output out;
        out.err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        out.log = log.text();
        const std::string dir = fs::current_path().string();
        out.err = replace_all(out.err, dir, "{dir}");
        out.log = replace_all(out.log, dir, "{dir}");
        return out;
    }

    TempFolder folder_;
    fs::path previous_;
};

TEST_F(MainBuildErrors, ShowTheFileLineColumnSourceAndCaret)
{
    struct Case {
        const char* name;
        const char* main;
        std::vector<std::string> errors; // as standard error shows them
        const char* logged;              // the log's two-line layout of the first
    };
    const std::string file = "{dir}/content_src/scripts/source/main.cpp";
    const Case cases[] = {
        {"syntax error",
         "void main()\n{\n    int x = 1\n}\n",
         {file + ":4:1: Expected ',' or ';'\n  }\n  ^\n", file + ":4:1: Instead found '}'\n  }\n  ^\n"},
         "ERROR: Expected ',' or ';'\n     : {dir}/content_src/scripts/source/main.cpp [ 4, 1]\n\n"},
        {"unknown function",
         "void main()\n{\n    int x = 1;\n    jump_twice(x);\n}\n",
         {file + ":4:5: No matching symbol 'jump_twice'\n      jump_twice(x);\n      ^\n"},
         "ERROR: No matching symbol 'jump_twice'\n     : {dir}/content_src/scripts/source/main.cpp [ 4, 5]\n\n"},
        {"type mismatch",
         "void main()\n{\n\tint x = 'seven';\n}\n",
         {file +
          ":3:10: Can't implicitly convert from 'const string' to 'int'.\n  \tint x = 'seven';\n  \t        ^\n"},
         "ERROR: Can't implicitly convert from 'const string' to 'int'.\n"
         "     : {dir}/content_src/scripts/source/main.cpp [ 3, 10]\n\n"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Output out = build(std::string(c.main) + kEntryPoints);
        std::string all;
        for(const std::string& e : c.errors) all += (all.empty() ? "" : "\n") + e;
        // Each as the compiler reports it, then all in the message box.
        EXPECT_EQ(out.err,
                  all + "\nScript build failed: " + all + "\nThe game runs the scripts of its last good build.\n");
        // The log keeps its two-line layout and adds the quoted line after it.
        EXPECT_NE(out.log.find(std::string(c.logged) + c.errors[0] + "\n"), std::string::npos) << out.log;
    }
}

TEST_F(MainBuildErrors, AnErrorInAnIncludedFileNamesThatFile)
{
    write("content_src/scripts/source/parts/jump.cpp", "// jumping\nfloat jump_height()\n{\n  return 2.0f * ;\n}\n");
    const Output out = build("#include 'parts/jump.cpp'\nvoid main() { jump_height(); }\n" + std::string(kEntryPoints));
    const std::string file = "{dir}/content_src/scripts/source/parts/jump.cpp";
    const std::string all = file +
                            ":4:17: Expected expression value\n"
                            "    return 2.0f * ;\n"
                            "                  ^\n"
                            "\n" +
                            file +
                            ":4:17: Instead found ';'\n"
                            "    return 2.0f * ;\n"
                            "                  ^\n";
    EXPECT_EQ(out.err, all + "\nScript build failed: " + all + "\nThe game runs the scripts of its last good build.\n");
}

TEST(ScriptExceptionStack, EveryLevelShowsItsDeclarationFileAndLine)
{
    TempFolder folder;
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    set_user_directory(folder.path() + "/user_root/");
    LogCapture log;
    testing::internal::CaptureStdout();
    {
        // The host only reports here: the failing context belongs to another
        // engine, so the failure is survived.
        ktScriptHost host(ktScriptHost::Subsystems{});
        asIScriptEngine* engine = asCreateScriptEngine();
        asIScriptModule* mod = engine->GetModule("nested", asGM_ALWAYS_CREATE);
        mod->AddScriptSection("game/nested.as", "int divide(int by)\n"
                                                "{\n"
                                                "    int ten = 10;\n"
                                                "    return ten / by;\n"
                                                "}\n"
                                                "class walker { int step(int by) { return divide(by) + 1; } }\n"
                                                "void run() { walker w; w.step(0); }\n");
        ASSERT_GE(mod->Build(), 0);
        asIScriptContext* ctx = engine->CreateContext();
        ctx->Prepare(mod->GetFunctionByDecl("void run()"));
        const int r = ctx->Execute();
        ASSERT_EQ(r, asEXECUTION_EXCEPTION);
        EXPECT_EQ(report_execution(&host, ctx, r, false), asEXECUTION_EXCEPTION);
        print_context_stack(ctx); // what print_stack_trace() shows
        ctx->Release();
        engine->ShutDownAndRelease();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // Each level: the declaration with its class, the file, and the line
    // one above the library's.
    const std::string reported = "exception: Divide by zero\n"
                                 "  int divide(int) game/nested.as:5\n"
                                 "  int walker::step(int) game/nested.as:7\n"
                                 "  void run() game/nested.as:8\n";
    EXPECT_NE(log.text().find(reported), std::string::npos) << log.text();
    // print_stack_trace(): "section:declaration:line,column".
    const std::string trace = "game/nested.as:int divide(int):4,5\n"
                              "game/nested.as:int walker::step(int):6,35\n"
                              "game/nested.as:void run():7,24\n";
    EXPECT_NE(printed.find(reported + trace), std::string::npos) << printed;
    set_user_directory("");
    fs::current_path(previous);
}
