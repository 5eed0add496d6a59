// The crash handler in a forked child: each crash kind leaves a complete
// report and the log copy, then the child still dies of its signal.
#include "platform/crash_handler.h"
#include "platform/crash_report.h"
#include "platform/crash_writer.h"

#include "core/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
// GCC signals sanitizers through these macros and Clang through __has_feature; either way
// MW_SANITIZED becomes 1, and it is 0 otherwise.
#define MW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define MW_SANITIZED 1
#endif
#endif
#ifndef MW_SANITIZED
#define MW_SANITIZED 0
#endif

namespace {

// The sanitizers report a null store, a division by zero and a stack
// overflow themselves; there the signals are sent instead.
constexpr bool kRealFaults = !MW_SANITIZED;

std::string read_back(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Used as the handler's stack writer; the test requires the report's script stacks to equal this
// text exactly.
void fake_stacks(ktCrashWriter& out) { out.text("  void main() main.cpp:4\n\nWORKER 0\n"); }

// Recurses without end, each frame holding a 4096-byte volatile array whose first byte feeds the
// next depth, until the stack runs out.
[[noreturn]] void overflow(int depth)
{
    volatile char pad[4096];
    pad[0] = char(depth);
    overflow(depth + pad[0] + 1);
}

enum class Kind {
    segv,
    abort,
    fpe,
    throw_,
    thread_throw,
    overflow
};

// Runs the crash in a child with the handler installed; returns how it ended.
int crash_child(const std::string& folder, const std::string& log, Kind kind)
{
    const pid_t pid = fork();
    if(pid == 0)
    {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        ktCrashHandlerSettings s;
        s.folder = folder;
        s.log_path = log;
        s.stack_writer = fake_stacks;
        if(!install_crash_handler(s)) _exit(3);
        switch(kind)
        {
        case Kind::segv: {
            // Under sanitizers the signal is raised directly instead of faulting, so the handler
            // still sees the same signal number.
            if(!kRealFaults) raise(SIGSEGV);
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
            break;
        }
        case Kind::abort: std::abort();
        case Kind::fpe: {
            if(!kRealFaults) raise(SIGFPE);
            volatile int zero = 0;
            volatile int r = 7 / zero;
            (void)r;
            break;
        }
        case Kind::throw_: {
            // Outside the test framework's own catch: nothing handles it.
            std::thread t([] { throw std::logic_error("thrown on purpose"); });
            t.join();
            break;
        }
        case Kind::thread_throw: {
            // An int thrown in a thread also ends in std::terminate, so the report names the type
            // int with no message.
            std::thread t([] { throw 42; });
            t.join();
            break;
        }
        case Kind::overflow: overflow(0);
        }
        _exit(4);
    }
    int status = 0;
    // The raw wait status is returned for WIFSIGNALED and WTERMSIG.
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::string> reports(const std::string& folder)
{
    std::vector<std::string> out;
    for(const auto& e : std::filesystem::directory_iterator(folder))
        if(e.path().extension() == ".report") out.push_back(e.path().string());
    return out;
}

} // namespace

TEST(CrashHandler, EachKindWritesAReportThenDiesOfItsSignal)
{
    struct Case {
        Kind kind;
        int signal;
        const char* exception;
    };
    const Case cases[] = {
        {Kind::segv, SIGSEGV, nullptr},
        {Kind::abort, SIGABRT, nullptr},
        {Kind::fpe, SIGFPE, nullptr},
        {Kind::throw_, SIGABRT, "uncaught exception std::logic_error: thrown on purpose\n"},
        {Kind::thread_throw, SIGABRT, "uncaught exception int\n"},
        // On the alternate stack the handler still runs when the stack is gone.
        {Kind::overflow, SIGSEGV, nullptr},
    };
    for(const Case& c : cases)
    {
        // The overflow case has no raised-signal form, so it is skipped under sanitizers.
        if(!kRealFaults && c.kind == Kind::overflow) continue;
        SCOPED_TRACE(int(c.kind));
        TempFolder dir;
        const std::string folder = dir / "crash/";
        write_file(dir / "output.log", "log line one\nlog line two\n");
        const int status = crash_child(folder, dir / "output.log", c.kind);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const auto found = reports(folder);
        // Each crash must leave exactly one report.
        ASSERT_EQ(found.size(), 1u);
        const std::string text = read_back(found[0]);
        ktCrashReport r;
        ASSERT_TRUE(parse_crash_report(text, r)) << text;
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_TRUE(r.complete);
        EXPECT_FALSE(r.stack.empty());
        EXPECT_NE(r.registers.find("rip 0x"), std::string::npos);
        EXPECT_NE(r.modules.find("test_platform"), std::string::npos);
        EXPECT_EQ(r.script_stacks, "  void main() main.cpp:4\n\nWORKER 0\n");
        EXPECT_EQ(r.exception, c.exception ? c.exception : "");
        EXPECT_NE(r.header.find("pid "), std::string::npos);
        // The log beside it, under the same name; no temporary files left.
        const std::string base = found[0].substr(0, found[0].size() - 7);
        EXPECT_EQ(read_back(base + ".log"), "log line one\nlog line two\n");
        for(const auto& e : std::filesystem::directory_iterator(folder))
            EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

// Default settings have an empty folder and are refused, as is a folder under /proc that does not
// exist.
TEST(CrashHandler, RefusesAFolderItCannotUse)
{
    ktCrashHandlerSettings s;
    EXPECT_FALSE(install_crash_handler(s));
    s.folder = "/proc/no/such/folder/";
    EXPECT_FALSE(install_crash_handler(s));
}
