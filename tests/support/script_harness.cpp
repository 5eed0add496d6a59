/*
 * Wraps one script engine for tests. The constructor creates the engine, collects every compiler
 * message into a list, optionally registers the standard add-ons and the script-side test_expect,
 * then runs the caller's registration and creates a single context. build compiles code into a
 * named module and turns build errors into a test failure that shows only that build's messages.
 * call runs a function from the last built module on the shared context and turns exceptions or
 * unfinished runs into failures. The typed call helpers read the return value from that context,
 * so build must come before any call.
 */
#include "support/script_harness.h"

#include <gtest/gtest.h>

#include <scriptarray/scriptarray.h>
#include <scriptdictionary/scriptdictionary.h>
#include <scriptmath/scriptmath.h>
#include <scriptstdstring/scriptstdstring.h>

namespace {

// Where a script-side check failed: "section:line" of the running function.
std::string script_location()
{
    // No script is executing on this thread when the check is called from native code, so the
    // location is "?".
    asIScriptContext* ctx = asGetActiveContext();
    if(!ctx) return "?";
    const char* section = nullptr;
    int line = ctx->GetLineNumber(0, nullptr, &section);
    return std::string(section ? section : "?") + ":" + std::to_string(line);
}

void test_expect(bool condition, const std::string& what)
{
    // An empty description leaves out the ": " separator, so the message ends with the location.
    if(!condition)
        ADD_FAILURE() << "script check failed at " << script_location() << (what.empty() ? "" : ": ") << what;
}

void test_expect_plain(bool condition) { test_expect(condition, std::string()); }

// Any type other than error or warning, including information, is labelled INFO. Tests look for
// the ERROR label.
const char* message_kind(asEMsgType type)
{
    switch(type)
    {
    case asMSGTYPE_ERROR: return "ERROR";
    case asMSGTYPE_WARNING: return "WARN";
    default: return "INFO";
    }
}

} // namespace

ScriptHarness::ScriptHarness(const Registration& registration, bool with_addons)
{
    m_engine = asCreateScriptEngine();
    // With no engine, try_build returns asERROR and call fails for lack of a module, so a failed
    // creation is reported once and the harness is inert.
    if(!m_engine)
    {
        ADD_FAILURE() << "asCreateScriptEngine failed";
        return;
    }
    // The harness itself is passed as the callback's object, so messages from registration and
    // from every build land in m_messages.
    m_engine->SetMessageCallback(asFUNCTION(message_callback), this, asCALL_CDECL);
    if(with_addons)
    {
        // The true argument makes the array the default array type, so scripts can write T[].
        RegisterScriptArray(m_engine, true);
        RegisterStdString(m_engine);
        RegisterStdStringUtils(m_engine);
        RegisterScriptDictionary(m_engine);
        RegisterScriptMath(m_engine);
        // Two overloads rather than a default argument: the library's
        // compiler copies an empty string constant from a null pointer.
        int r = m_engine->RegisterGlobalFunction("void test_expect(bool)", asFUNCTION(test_expect_plain), asCALL_CDECL);
        // Registration returns a negative code on failure. The failure is recorded, and setup
        // continues.
        EXPECT_GE(r, 0) << "test_expect could not be registered";
        r = m_engine->RegisterGlobalFunction("void test_expect(bool, const string &in)", asFUNCTION(test_expect),
                                             asCALL_CDECL);
        EXPECT_GE(r, 0) << "test_expect could not be registered";
    }
    // The caller's registration runs after the add-ons, so its declarations can use string, array
    // and dictionary.
    if(registration) registration(m_engine);
    // This single context is reused by every call.
    m_context = m_engine->CreateContext();
}

ScriptHarness::~ScriptHarness()
{
    // The context is released before the engine it belongs to is shut down.
    if(m_context) m_context->Release();
    if(m_engine) m_engine->ShutDownAndRelease();
}

std::string ScriptHarness::messages_text() const
{
    std::string text;
    for(const std::string& message : m_messages) text += message + "\n";
    return text;
}

void ScriptHarness::message_callback(const asSMessageInfo* info, void* self)
{
    auto* harness = static_cast<ScriptHarness*>(self);
    // Each message becomes "KIND section (row, col): text", with a null section or text written as
    // empty.
    harness->m_messages.push_back(std::string(message_kind(info->type)) + " " + (info->section ? info->section : "") +
                                  " (" + std::to_string(info->row) + ", " + std::to_string(info->col) +
                                  "): " + (info->message ? info->message : ""));
}

int ScriptHarness::try_build(const std::string& code, const char* module_name)
{
    if(!m_engine) return asERROR;
    // asGM_ALWAYS_CREATE discards any module of the same name, so each build replaces earlier
    // functions. m_module points at the new module even when the build fails.
    m_module = m_engine->GetModule(module_name, asGM_ALWAYS_CREATE);
    // The section is named "test", so script_location reports failures as "test:line".
    int r = m_module->AddScriptSection("test", code.c_str(), code.size());
    if(r >= 0) r = m_module->Build();
    return r;
}

asIScriptModule* ScriptHarness::build(const std::string& code, const char* module_name)
{
    // Only messages added by this build go into the failure report, not those from registration or
    // earlier builds.
    size_t first_new = m_messages.size();
    int r = try_build(code, module_name);
    if(r >= 0) return m_module;
    std::string report;
    for(size_t i = first_new; i < m_messages.size(); ++i) report += m_messages[i] + "\n";
    ADD_FAILURE() << "script build failed (" << r << "):\n" << report << "--- code ---\n" << code;
    return nullptr;
}

asIScriptContext* ScriptHarness::call(const std::string& decl, const Arguments& args)
{
    if(!m_module || !m_context)
    {
        ADD_FAILURE() << "no module built before calling " << decl;
        return nullptr;
    }
    asIScriptFunction* function = m_module->GetFunctionByDecl(decl.c_str());
    if(!function)
    {
        ADD_FAILURE() << "script function not found: " << decl;
        return nullptr;
    }
    m_context->Prepare(function);
    // Arguments must be set between Prepare and Execute, which is why the callback gets the
    // prepared context.
    if(args) args(m_context);
    int r = m_context->Execute();
    // The context is returned so the caller can read the return value. The next call on the shared
    // context replaces that value.
    if(r == asEXECUTION_FINISHED) return m_context;
    if(r == asEXECUTION_EXCEPTION)
    {
        const asIScriptFunction* where = m_context->GetExceptionFunction();
        ADD_FAILURE() << "script exception in " << decl << ": " << m_context->GetExceptionString() << " (in "
                      << (where ? where->GetDeclaration() : "?") << ", line " << m_context->GetExceptionLineNumber()
                      << ")";
    }
    else
    {
        ADD_FAILURE() << "script call " << decl << " did not finish (" << r << ")";
    }
    return nullptr;
}

float ScriptHarness::call_float(const std::string& decl, const Arguments& args)
{
    asIScriptContext* ctx = call(decl, args);
    // On a failed call the helpers return 0, false or an empty string, beside the failure already
    // recorded.
    return ctx ? ctx->GetReturnFloat() : 0.0f;
}

uint32_t ScriptHarness::call_dword(const std::string& decl, const Arguments& args)
{
    asIScriptContext* ctx = call(decl, args);
    return ctx ? ctx->GetReturnDWord() : 0;
}

bool ScriptHarness::call_bool(const std::string& decl, const Arguments& args)
{
    asIScriptContext* ctx = call(decl, args);
    return ctx ? ctx->GetReturnByte() != 0 : false;
}

std::string ScriptHarness::call_string(const std::string& decl, const Arguments& args)
{
    asIScriptContext* ctx = call(decl, args);
    if(!ctx) return {};
    // The returned string object belongs to the context, so it is copied out here before another
    // call can replace it.
    auto* text = static_cast<std::string*>(ctx->GetReturnObject());
    return text ? *text : std::string();
}
