// The script library's system function shortcuts: byte code that calls a
// generic function may call a script function in its place, which must look
// exactly like the generic call to the calling script.
#include <angelscript.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A counted handle type, to see arguments released exactly once.
struct Token {
    int refs = 1;
    void add_ref() { ++refs; }
    void release() { --refs; }
};

// What the shortcut hands back for the next call.
struct Plan {
    asIScriptFunction* function = nullptr;
    bool with_object = false;
    int calls = 0;
};
Plan g_plan;
int g_generic_calls = 0;
void* g_script_object = nullptr;

// int pick(token@+, int): the generic way gives the argument plus 1000.
void pick_generic(asIScriptGeneric* gen)
{
    ++g_generic_calls;
    const int a = int(gen->GetArgDWord(1));
    *static_cast<int*>(gen->GetAddressOfReturnLocation()) = a + 1000;
}

asIScriptFunction* pick_shortcut(void*, void* args, void** obj, asDWORD* frame)
{
    ++g_plan.calls;
    if(!g_plan.function) return nullptr;
    // The generic function's argument area: the handle, then the int.
    frame[0] = static_cast<const asDWORD*>(args)[sizeof(void*) / 4];
    if(g_plan.with_object) *obj = g_script_object;
    return g_plan.function;
}

class ShortcutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_plan = Plan{};
        g_generic_calls = 0;
        engine_ = asCreateScriptEngine();
        ASSERT_GE(engine_->RegisterObjectType("token", 0, asOBJ_REF), 0);
        ASSERT_GE(engine_->RegisterObjectBehaviour("token", asBEHAVE_ADDREF, "void f()", asMETHOD(Token, add_ref),
                                                   asCALL_THISCALL),
                  0);
        ASSERT_GE(engine_->RegisterObjectBehaviour("token", asBEHAVE_RELEASE, "void f()", asMETHOD(Token, release),
                                                   asCALL_THISCALL),
                  0);
        ASSERT_GE(engine_->RegisterGlobalProperty("token@ the_token", &token_ptr_), 0);
        pick_id_ = engine_->RegisterGlobalFunction("int pick(token@+, int)", asFUNCTION(pick_generic), asCALL_GENERIC);
        ASSERT_GE(pick_id_, 0);
        asIScriptModule* mod = engine_->GetModule("m", asGM_ALWAYS_CREATE);
        mod->AddScriptSection("m", R"(
int twice(int a) { return a * 2; }
float half(int a) { return a / 2.0f; }
class holder { int base = 50; int plus(int a) { return base + a; } }
holder the_holder;
int sum(int n) { int s = 0; for(int i = 0; i < n; ++i) s += pick(the_token, i); return s; }
)");
        ASSERT_GE(mod->Build(), 0);
        module_ = mod;
        g_script_object = mod->GetAddressOfGlobalVar(asUINT(mod->GetGlobalVarIndexByName("the_holder")));
    }
    void TearDown() override
    {
        if(engine_) engine_->ShutDownAndRelease();
    }

    int sum(int n, asIScriptContext* ctx = nullptr)
    {
        asIScriptContext* c = ctx ? ctx : engine_->CreateContext();
        c->Prepare(module_->GetFunctionByDecl("int sum(int)"));
        c->SetArgDWord(0, asDWORD(n));
        const int r = c->Execute();
        EXPECT_EQ(r, asEXECUTION_FINISHED) << (c->GetExceptionString() ? c->GetExceptionString() : "");
        const int result = int(c->GetReturnDWord());
        if(!ctx) c->Release();
        return result;
    }

    Token token_;
    Token* token_ptr_ = &token_;
    int pick_id_ = -1;
    asIScriptEngine* engine_ = nullptr;
    asIScriptModule* module_ = nullptr;
};

TEST_F(ShortcutTest, TheScriptFunctionRunsInPlaceOfTheGenericOne)
{
    ASSERT_EQ(engine_->SetSystemFunctionShortcut(pick_id_, pick_shortcut), asSUCCESS);
    enum Kind {
        global,
        method,
        virtual_method
    };
    struct Case {
        const char* function; // null: the shortcut declines
        Kind kind;            // methods are holder's
        bool with_object;
        int expected; // sum(4), over i = 0..3
        int generic_calls;
    };
    const Case cases[] = {
        {nullptr, global, false, 4006, 4},
        {"int twice(int)", global, false, 12, 0},
        {"int plus(int)", method, true, 206, 0},
        // A result of another type, a method without its object, an object
        // for a global function, or a method still to be looked up on the
        // object's type: the generic function runs.
        {"float half(int)", global, false, 4006, 4},
        {"int plus(int)", method, false, 4006, 4},
        {"int twice(int)", global, true, 4006, 4},
        {"int plus(int)", virtual_method, true, 4006, 4},
    };
    asITypeInfo* holder = module_->GetTypeInfoByName("holder");
    for(const Case& c : cases)
    {
        const std::string name =
            std::string(c.function ? c.function : "declined") + (c.with_object ? " on object" : "");
        g_plan = Plan{};
        g_generic_calls = 0;
        if(c.function)
            g_plan.function = c.kind == global ? module_->GetFunctionByDecl(c.function)
                                               : holder->GetMethodByDecl(c.function, c.kind == virtual_method);
        ASSERT_TRUE(!c.function || g_plan.function) << name;
        g_plan.with_object = c.with_object;
        const int refs = token_.refs;
        EXPECT_EQ(sum(4), c.expected) << name;
        EXPECT_EQ(g_generic_calls, c.generic_calls) << name;
        EXPECT_EQ(g_plan.calls, 4) << name;
        // The handle argument is released once per call either way.
        EXPECT_EQ(token_.refs, refs) << name;
    }
}

TEST_F(ShortcutTest, ContextsThatMaySuspendTakeTheGenericWay)
{
    ASSERT_EQ(engine_->SetSystemFunctionShortcut(pick_id_, pick_shortcut), asSUCCESS);
    g_plan.function = module_->GetFunctionByDecl("int twice(int)");
    asIScriptContext* ctx = engine_->CreateContext();
    int lines = 0;
    ctx->SetLineCallback(asFUNCTION(+[](asIScriptContext*, int* n) { ++*n; }), &lines, asCALL_CDECL);
    EXPECT_EQ(sum(3, ctx), 3003);
    EXPECT_EQ(g_generic_calls, 3);
    EXPECT_GT(lines, 0);
    ctx->Release();
    EXPECT_EQ(token_.refs, 1);
}

TEST_F(ShortcutTest, CallsAtTheDeepestLevelStillReturn)
{
    // With the call stack at its limit there is no room for one more script
    // call: the generic function runs instead, and nothing overflows.
    ASSERT_EQ(engine_->SetSystemFunctionShortcut(pick_id_, pick_shortcut), asSUCCESS);
    g_plan.function = module_->GetFunctionByDecl("int twice(int)");
    ASSERT_GE(module_->CompileFunction("deep", "int deep(int n) { return n == 0 ? pick(the_token, 3) : deep(n - 1); }",
                                       0, asCOMP_ADD_TO_MODULE, nullptr),
              0);
    engine_->SetEngineProperty(asEP_MAX_CALL_STACK_SIZE, 30);
    asIScriptFunction* deep = module_->GetFunctionByDecl("int deep(int)");
    asIScriptContext* ctx = engine_->CreateContext();
    int shortcuts = 0;
    int depth = 0;
    for(;; ++depth)
    {
        g_generic_calls = 0;
        ctx->Prepare(deep);
        ctx->SetArgDWord(0, asDWORD(depth));
        if(ctx->Execute() != asEXECUTION_FINISHED)
        {
            // Only the script's own recursion may overflow the call stack.
            EXPECT_EQ(g_plan.calls, depth);
            break;
        }
        const int result = int(ctx->GetReturnDWord());
        if(g_generic_calls == 0)
        {
            EXPECT_EQ(result, 6) << depth;
            ++shortcuts;
        }
        else
            EXPECT_EQ(result, 1003) << depth;
    }
    ctx->Release();
    EXPECT_GT(shortcuts, 0);
    EXPECT_GT(depth, shortcuts);
    EXPECT_EQ(token_.refs, 1);
}

TEST_F(ShortcutTest, OnlyGenericFunctionsWithPrimitiveResultsTakeShortcuts)
{
    const int native =
        engine_->RegisterGlobalFunction("int native_one()", asFUNCTION(+[]() { return 1; }), asCALL_CDECL);
    const int handle = engine_->RegisterGlobalFunction("token@ give()", asFUNCTION(pick_generic), asCALL_GENERIC);
    const int nothing = engine_->RegisterGlobalFunction("void nothing()", asFUNCTION(pick_generic), asCALL_GENERIC);
    ASSERT_GE(native, 0);
    ASSERT_GE(handle, 0);
    ASSERT_GE(nothing, 0);
    const int script = module_->GetFunctionByDecl("int twice(int)")->GetId();
    const struct {
        int id;
        int expected;
    } cases[] = {{pick_id_, asSUCCESS},   {nothing, asSUCCESS}, {native, asNOT_SUPPORTED}, {handle, asNOT_SUPPORTED},
                 {script, asINVALID_ARG}, {-1, asINVALID_ARG},  {1 << 20, asINVALID_ARG}};
    for(const auto& c : cases) EXPECT_EQ(engine_->SetSystemFunctionShortcut(c.id, pick_shortcut), c.expected) << c.id;
}

} // namespace
