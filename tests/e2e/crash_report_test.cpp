// Crash reports of the real executable: a crash on purpose (test hook and a
// script error) leaves a report with the native and the script stacks, and
// the next start sends it to a local endpoint and marks it as sent.
#include "engine_fixture.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Relative to the engine folder; the trailing slash lets file names be appended directly.
const char* kCrashFolder = "home/data/Mopwright/crash/";

// A tiny endpoint on loopback that keeps every form it receives.
class CrashServer {
public:
    CrashServer()
    {
        // The handler runs on the server's own threads, so the stored forms are guarded by the
        // same mutex that forms() takes.
        server_.Post("/report_crash", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            forms_.push_back(req.files);
            res.set_content("ok", "text/plain");
        });
        // Bound before the thread starts, so url() is valid as soon as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Bound and listening already: connections queue until the thread runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CrashServer()
    {
        // listen_after_bind blocks until stop, so stop must come before join or the destructor
        // would hang.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<httplib::MultipartFormDataMap> forms()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return forms_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<httplib::MultipartFormDataMap> forms_;
};

// No core files from crashes on purpose.
void no_core_files()
{
    // Both the soft and the hard limit are set to 0; the engine processes started by the tests
    // inherit this limit, so their crashes write no core files.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// Worker 1 sits in script code while the main thread runs on; main calls
// `main_body` each frame.
std::string crashing_module(const std::string& main_body)
{
    // main_body is placed inside main's braces; initialise wakes worker 1, which spins in
    // keep_busy for good because spin is never cleared.
    return "uint frame = 0;\n"
           "bool spin = true;\n"
           "void initialise() { set_fullscreen(false); thread_signal_work(1, false); }\n"
           "void main() { frame++; " +
           main_body +
           " }\n"
           "void draw() {}\n"
           "void shutdown() {}\n"
           "void keep_busy(uint i) { while(spin) { i++; } }\n"
           "void thread_work(uint i) { if(i == 1) keep_busy(i); }\n"
           "class entity : entity_base { void on_load() {} }\n";
}

// Exits on its third frame, for a clean start that only has to handle the report left by the
// earlier crash.
const std::string kQuietModule = "uint frame = 0;\n"
                                 "void initialise() { set_fullscreen(false); }\n"
                                 "void main() { frame++; if(frame == 3) exit_game(); }\n"
                                 "void draw() {}\n"
                                 "void shutdown() {}\n"
                                 "void thread_work(uint i) {}\n"
                                 "class entity : entity_base { void on_load() {} }\n";

std::vector<std::string> files_with_suffix(const EngineFolder& folder, const std::string& suffix)
{
    std::vector<std::string> out;
    const fs::path dir = fs::path(folder.path()) / kCrashFolder;
    if(!fs::exists(dir)) return out;
    for(const auto& e : fs::directory_iterator(dir))
    {
        const std::string name = e.path().filename().string();
        // A name must be longer than the suffix, so a file named just ".report" is not counted; a
        // missing folder gives an empty list.
        if(name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(name);
    }
    return out;
}

std::string only_report(const EngineFolder& folder)
{
    // Exactly one report is expected; with none, an empty string comes back so later checks fail
    // instead of reading a file that is not there.
    const auto reports = files_with_suffix(folder, ".report");
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? std::string() : folder.read(kCrashFolder + reports[0]);
}

std::string section(const std::string& report, const std::string& name, const std::string& next)
{
    // If name is not found, a is npos and the search for next starts past the end, so b is npos as
    // well and the result is empty.
    const size_t a = report.find(name + "\n");
    const size_t b = report.find(next + "\n", a);
    if(a == std::string::npos || b == std::string::npos) return std::string();
    return report.substr(a + name.size() + 1, b - a - name.size() - 1);
}

std::string field(const httplib::MultipartFormDataMap& form, const std::string& name)
{
    const auto it = form.find(name);
    // The "<missing>" text keeps an absent field apart from one that is present but empty.
    return it == form.end() ? std::string("<missing>") : it->second.content;
}

} // namespace

TEST(CrashReport, EveryCrashKindLeavesAReportAndEndsWithItsSignal)
{
    no_core_files();
    struct Case {
        const char* kind;
        int signal;
        const char* name;
    };
    const Case cases[] = {{"segv", SIGSEGV, "SIGSEGV"}, {"bus", SIGBUS, "SIGBUS"},     {"fpe", SIGFPE, "SIGFPE"},
                          {"ill", SIGILL, "SIGILL"},    {"abort", SIGABRT, "SIGABRT"}, {"throw", SIGABRT, "SIGABRT"}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        EngineFolder folder;
        folder.write_script(crashing_module(""));
        const EngineResult r = folder.run({}, {std::string("MOPWRIGHT_TEST_CRASH=") + c.kind}, 60);
        ASSERT_FALSE(r.timed_out);
        // The default action still happened after the report.
        EXPECT_EQ(r.signal, c.signal) << r.err;
        const std::string report = only_report(folder);
        // rfind from position 0 succeeds only at the start, so this checks that the report begins
        // with its header and signal line.
        EXPECT_EQ(report.rfind("MOPWRIGHT CRASH REPORT 1\nsignal " + std::to_string(c.signal) + " " + c.name + "\n", 0),
                  0u)
            << report.substr(0, 200);
        EXPECT_NE(section(report, "[registers]", "[stack]").find("rip 0x"), std::string::npos);
        EXPECT_FALSE(section(report, "[stack]", "[modules]").empty());
        EXPECT_NE(section(report, "[modules]", "[angelstacks]").find(folder.path() + "/mopwright"), std::string::npos);
        EXPECT_EQ(report.substr(report.size() - 6), "[end]\n");
        if(std::string(c.kind) == "throw")
        {
            EXPECT_NE(report.find("[exception]\nuncaught exception std::runtime_error: crash test exception\n"),
                      std::string::npos);
        }
        // One log file is kept alongside each report.
        EXPECT_EQ(files_with_suffix(folder, ".log").size(), 1u);
    }
}

TEST(CrashReport, HookCrashIsSentOnTheNextStartWithBothStacks)
{
    no_core_files();
    CrashServer server;
    EngineFolder folder;
    folder.write_script(crashing_module(""));
    const EngineResult crashed = folder.run(
        {}, {"MOPWRIGHT_TEST_CRASH=segv", "MOPWRIGHT_TEST_CRASH_FRAME=3", "MOPWRIGHT_CRASH_URL=" + server.url()}, 60);
    ASSERT_EQ(crashed.signal, SIGSEGV) << crashed.err;
    // Nothing is sent by the crashing process itself.
    EXPECT_TRUE(server.forms().empty());

    const std::string report = only_report(folder);
    // 14 is the length of "[angelstacks]\n", so stacks runs from just after that header to the end
    // of the report, including "[end]".
    const std::string stacks = report.substr(report.find("[angelstacks]\n") + 14);
    // The main context was idle between steps; worker 1 was in script code.
    EXPECT_EQ(stacks.rfind("\nWORKER 0\n\nWORKER 1\n  void keep_busy(uint) ", 0), 0u) << stacks;
    EXPECT_NE(stacks.find("  void thread_work(uint) "), std::string::npos);
    EXPECT_NE(stacks.find("\nWORKER 3\n[end]\n"), std::string::npos) << stacks;

    folder.write_script(kQuietModule);
    const EngineResult next = folder.run({}, {"MOPWRIGHT_CRASH_URL=" + server.url()}, 60);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    const auto forms = server.forms();
    ASSERT_EQ(forms.size(), 1u) << next.log;
    const auto& form = forms[0];
    // The symbolised report in place of the minidump.
    const auto dump = form.find("upload_file_minidump");
    ASSERT_NE(dump, form.end());
    EXPECT_EQ(dump->second.filename.substr(0, 6), "crash-");
    EXPECT_NE(dump->second.content.find("crash_test_hook"), std::string::npos) << dump->second.content;
    EXPECT_NE(dump->second.content.find("run_engine"), std::string::npos);
    EXPECT_EQ(field(form, "prod"), "linux64_sdl2_drmfree");
    EXPECT_EQ(field(form, "ver"), "0.1");
    // The sent field leaves out the closing "[end]\n" that stacks still carries.
    EXPECT_EQ(field(form, "angelstacks") + "[end]\n", stacks);
    const auto log = form.find("output.log");
    ASSERT_NE(log, form.end());
    EXPECT_EQ(log->second.filename, "output.log");
    EXPECT_NE(log->second.content.find("crash test: segv\n"), std::string::npos);

    // A ".sent" file marks the report as handled, and the third start below sends nothing more.
    EXPECT_EQ(files_with_suffix(folder, ".sent").size(), 1u);
    EXPECT_NE(next.log.find(" sent\n"), std::string::npos) << next.log;
    // Sent once only.
    ASSERT_EQ(folder.run({}, {"MOPWRIGHT_CRASH_URL=" + server.url()}, 60).exit_code, 0);
    EXPECT_EQ(server.forms().size(), 1u);
}

TEST(CrashReport, ScriptErrorReportCarriesTheMainContextStack)
{
    no_core_files();
    CrashServer server;
    EngineFolder folder;
    // The body closes main early and opens explode, whose closing brace comes from the module
    // text: "void explode() { array<int> a; a[3] = 1; }".
    folder.write_script(crashing_module("if(frame == 2) explode();\n}\n"
                                        "void explode() { array<int> a; a[3] = 1;"));
    const EngineResult crashed = folder.run({}, {}, 60);
    ASSERT_EQ(crashed.signal, SIGABRT) << crashed.err;
    EXPECT_NE(crashed.log.find("ktAbort: Script Error!\n"), std::string::npos) << crashed.log;
    const std::string report = only_report(folder);
    // Unlike the hook test, section stops before "[end]", so the sent field is compared without
    // adding it.
    const std::string stacks = section(report, "[angelstacks]", "[end]");
    EXPECT_EQ(stacks.rfind("  void explode() ", 0), 0u) << stacks;
    EXPECT_NE(stacks.find("\n  void main() "), std::string::npos) << stacks;
    EXPECT_NE(stacks.find("\nWORKER 1\n  void keep_busy(uint) "), std::string::npos) << stacks;
    // The native stack runs through the abort.
    EXPECT_NE(report.find("signal 6 SIGABRT\n"), std::string::npos);

    folder.write_script(kQuietModule);
    ASSERT_EQ(folder.run({}, {"MOPWRIGHT_CRASH_URL=" + server.url()}, 60).exit_code, 0);
    const auto forms = server.forms();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(field(forms[0], "angelstacks"), stacks);
    EXPECT_NE(field(forms[0], "output.log").find("exception: Index out of bounds"), std::string::npos)
        << field(forms[0], "output.log");
    EXPECT_NE(field(forms[0], "upload_file_minidump").find("ktAbort"), std::string::npos);
}

TEST(CrashReport, ThePlayersSettingAndUnsafeEndpointsKeepReportsLocal)
{
    no_core_files();
    CrashServer server;
    EngineFolder folder;
    folder.write_script(crashing_module(""));
    // The first start creates the setting file with the default "yes".
    ASSERT_EQ(folder.run({}, {"MOPWRIGHT_TEST_CRASH=abort"}, 60).signal, SIGABRT);
    // First start wrote the setting with its default.
    EXPECT_EQ(folder.read(std::string(kCrashFolder) + "send_reports"), "yes\n");

    folder.write_script(kQuietModule);
    folder.write(std::string(kCrashFolder) + "send_reports", "no\n");
    // With sending turned off, the report is kept on disk and turned into a readable ".txt" file,
    // but not sent.
    EngineResult r = folder.run({}, {"MOPWRIGHT_CRASH_URL=" + server.url()}, 60);
    EXPECT_NE(r.log.find("kept: sending is off\n"), std::string::npos) << r.log;
    EXPECT_TRUE(server.forms().empty());
    // Symbolised all the same, for the player to read.
    EXPECT_EQ(files_with_suffix(folder, ".txt").size(), 1u);

    folder.write(std::string(kCrashFolder) + "send_reports", "yes\n");
    // A plain-http endpoint off loopback is refused.
    r = folder.run({}, {"MOPWRIGHT_CRASH_URL=http://example.com"}, 60);
    EXPECT_NE(r.log.find("crash endpoint refused: plain http is only used for a local crash endpoint\n"),
              std::string::npos)
        << r.log;
    // The upload variable set to 0 also keeps the report local and leaves it unmarked.
    r = folder.run({}, {"MOPWRIGHT_CRASH_URL=" + server.url(), "MOPWRIGHT_CRASH_UPLOAD=0"}, 60);
    EXPECT_TRUE(server.forms().empty());
    EXPECT_TRUE(files_with_suffix(folder, ".sent").empty());

    // None of the runs before this one sent the report, so this run sends it, exactly once.
    r = folder.run({}, {"MOPWRIGHT_CRASH_URL=" + server.url()}, 60);
    EXPECT_EQ(server.forms().size(), 1u) << r.log;
    EXPECT_EQ(files_with_suffix(folder, ".sent").size(), 1u);
}
