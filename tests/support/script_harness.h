#pragma once
// A small script engine for tests: standard add-ons, compiler messages kept
// for the failure report, modules built from strings and functions called by
// declaration. Problems (compile errors, script exceptions) fail the running
// test with the details instead of crashing it.
//
// Scripts can also check things themselves with the registered function
//   void test_expect(bool condition)
//   void test_expect(bool condition, const string &in what)
// which records a test failure naming the script line.

#include <angelscript.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ScriptHarness {
public:
    using Registration = std::function<void(asIScriptEngine*)>;
    using Arguments = std::function<void(asIScriptContext*)>;

    // With with_addons the engine gets, in this order, the default array,
    // string and string utilities, dictionary, math and test_expect; then
    // `registration` runs (it may be empty).
    explicit ScriptHarness(const Registration& registration = {}, bool with_addons = true);
    ~ScriptHarness();
    ScriptHarness(const ScriptHarness&) = delete;
    ScriptHarness& operator=(const ScriptHarness&) = delete;

    asIScriptEngine* engine() const { return m_engine; }

    // Every message of the engine so far, "ERROR|WARN|INFO section (row, col): text".
    const std::vector<std::string>& messages() const { return m_messages; }
    std::string messages_text() const;
    void clear_messages() { m_messages.clear(); }

    // Builds (or rebuilds) a module from one section named "test". On a build
    // error the test fails with the messages and the result is nullptr.
    asIScriptModule* build(const std::string& code, const char* module_name = "test");
    // Same without failing the test, for code that must not compile: the
    // library's result code (negative on failure).
    int try_build(const std::string& code, const char* module_name = "test");

    // Runs a function of the last built module. `args` sets the arguments on
    // the prepared context. Returns the finished context (valid until the
    // next call) or nullptr after failing the test: function not found,
    // script exception (message, function, line) or an unfinished run.
    asIScriptContext* call(const std::string& decl, const Arguments& args = {});

    // Return-value shortcuts; a failed call gives 0, false or "".
    float call_float(const std::string& decl, const Arguments& args = {});
    uint32_t call_dword(const std::string& decl, const Arguments& args = {});
    bool call_bool(const std::string& decl, const Arguments& args = {});
    std::string call_string(const std::string& decl, const Arguments& args = {});

private:
    static void message_callback(const asSMessageInfo* info, void* self);

    asIScriptEngine* m_engine = nullptr;
    asIScriptContext* m_context = nullptr;
    asIScriptModule* m_module = nullptr;
    std::vector<std::string> m_messages;
};
