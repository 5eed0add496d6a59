// The script stacks of a crash report: one context's levels in the script
// error layout, and nothing for a context that is not running.
#include "platform/crash_writer.h"
#include "script/script_crash_stacks.h"
#include "support/script_harness.h"

#include "core/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Runs the crash writer over a fresh file in a temporary folder and reads the file back, so the
// test compares exactly the bytes the crash path would leave for this context.
std::string stack_text(asIScriptContext* ctx)
{
    TempFolder dir;
    const std::string path = dir / "out";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    {
        // The writer lives only in this block, so it is gone before the descriptor is closed and
        // the file is read back.
        ktCrashWriter out(fd);
        write_context_crash_stack(out, ctx);
    }
    ::close(fd);
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string g_seen;
// look() takes no argument, so the context it inspects travels here and must be set before
// Execute.
asIScriptContext* g_context = nullptr;

// Called from script code: reads the running context's stack.
void look() { g_seen = stack_text(g_context); }

} // namespace

TEST(CrashScriptStacks, RunningAndFailedContextsInTheScriptErrorLayout)
{
    ScriptHarness h(
        [](asIScriptEngine* e) { e->RegisterGlobalFunction("void look()", asFUNCTION(look), asCALL_CDECL); });
    ASSERT_TRUE(h.build("class thing { void act(int x) { look(); } }\n"
                        "void inner(int x)\n"
                        "{\n"
                        "    thing t; t.act(x);\n"
                        "}\n"
                        "void outer() { inner(1); }\n"
                        "void fail() { array<int> a; a[2] = 1; }\n"
                        "void caller() { fail(); }\n"));
    asIScriptContext* ctx = h.engine()->CreateContext();
    g_context = ctx;
    // Prepared but not executed: the context holds a function, yet no frame has run.
    ASSERT_GE(ctx->Prepare(h.engine()->GetModule("test")->GetFunctionByDecl("void outer()")), 0);
    // Not started yet: nothing.
    EXPECT_EQ(stack_text(ctx), "");
    ASSERT_EQ(ctx->Execute(), asEXECUTION_FINISHED);
    // Captured from inside the running call: innermost frame first, each on its own line with a
    // two-space indent, then the declaration, the section and the line.
    EXPECT_EQ(g_seen, "  void thing::act(int) test:2\n"
                      "  void inner(int) test:5\n"
                      "  void outer() test:7\n");
    // Finished: nothing.
    EXPECT_EQ(stack_text(ctx), "");

    ASSERT_GE(ctx->Prepare(h.engine()->GetModule("test")->GetFunctionByDecl("void caller()")), 0);
    // The out-of-range index raises a script exception; the stopped context still keeps its
    // frames, and those frames are what a crash report shows.
    ASSERT_EQ(ctx->Execute(), asEXECUTION_EXCEPTION);
    EXPECT_EQ(stack_text(ctx), "  void fail() test:8\n  void caller() test:9\n");
    // A null context writes nothing.
    EXPECT_EQ(stack_text(nullptr), "");
    ctx->Release();
}
