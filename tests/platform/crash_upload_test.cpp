// Sending crash reports: the endpoint check, the player's setting and the
// handling of pending reports, with the transfer replaced by a recorder.
#include "platform/crash_report.h"
#include "platform/crash_upload.h"

#include "core/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads a whole file as raw bytes so contents compare exactly, line ends included.
std::string read_back(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One recorded upload: the URL called and the form parts in the order the sender built them.
struct Posted {
    std::string url;
    std::vector<ktCrashFormPart> parts;
};
// record_post has no other way back to the test, so the uploads and the answer it gives live in
// globals that each Fixture resets.
std::vector<Posted> g_posted;
long g_answer = 200;

// Takes the place of the network transfer: records the call, ignores the stop flag and returns
// g_answer as the HTTP status.
long record_post(const std::string& url, const std::vector<ktCrashFormPart>& parts, const std::atomic<bool>*)
{
    g_posted.push_back({url, parts});
    return g_answer;
}

// The smallest report these tests feed the reader: magic line, signal, empty registers, one stack
// address, empty modules, the given script stacks and the end marker; an empty stacks argument
// leaves the script section empty.
std::string report_text(const std::string& stacks)
{
    return std::string(kCrashReportMagic) +
           "\nsignal 11 SIGSEGV\n[registers]\n[stack]\n0x0000000000000010\n"
           "[modules]\n[angelstacks]\n" +
           stacks + "[end]\n";
}

// Each test gets a private report folder, a loopback endpoint and the recorder in place of the
// transfer, with log lines collected in order.
struct Fixture {
    TempFolder dir;
    std::string folder = dir.path() + "/";
    std::vector<std::string> lines;
    ktCrashSendSettings settings;

    Fixture()
    {
        g_posted.clear();
        g_answer = 200;
        settings.folder = folder;
        // Plain http is accepted only on loopback, and with the recorder in place no connection is
        // made anyway.
        settings.base_url = "http://127.0.0.1:9";
        settings.product = "prod-text";
        settings.post = record_post;
        // The logger captures this, so these settings must not be used after the Fixture is
        // destroyed.
        settings.log = [this](const std::string& line) { lines.push_back(line); };
    }
    // A pending report is a pair of files sharing an id: id.report and id.log.
    void add(const std::string& id, const std::string& stacks, const std::string& log)
    {
        write_file(folder + id + ".report", report_text(stacks));
        write_file(folder + id + ".log", log);
    }
};

} // namespace

TEST(CrashEndpoint, AcceptsHttpsAnywhereAndHttpOnlyOnLoopback)
{
    struct Case {
        const char* url;
        const char* base; // empty: refused
    };
    // Accepted bases keep the scheme's case but lose surrounding spaces and trailing slashes; user
    // info, a query, http off loopback, other schemes and a missing scheme are refused.
    const Case cases[] = {
        {"https://crash.example.org", "https://crash.example.org"},
        {"https://crash.example.org/", "https://crash.example.org"},
        {"HTTPS://crash.example.org/api/", "HTTPS://crash.example.org/api"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.9.9.9", "http://127.9.9.9"},
        {"http://localhost:1/", "http://localhost:1"},
        {"http://[::1]:99", "http://[::1]:99"},
        {" http://127.0.0.1:5 ", "http://127.0.0.1:5"},
        {"http://example.com", ""},
        {"http://127.0.0.1.example.com", ""},
        {"http://10.0.0.1", ""},
        {"http://user@127.0.0.1", ""},
        {"https://a@b.example", ""},
        {"ftp://127.0.0.1", ""},
        {"file:///etc/passwd", ""},
        {"127.0.0.1:80", ""},
        {"https://x.example/?a=b", ""},
        {"", ""},
    };
    for(const Case& c : cases)
    {
        std::string why;
        EXPECT_EQ(crash_endpoint_base(c.url, &why), c.base) << c.url;
        // A refusal must come with a reason, and an accepted URL must come with none.
        EXPECT_EQ(why.empty(), *c.base != '\0') << c.url << ": " << why;
    }
}

TEST(CrashSetting, FileWithDefaultAndEnvironmentOverride)
{
    TempFolder dir;
    const std::string folder = dir.path() + "/";
    // With no file and no environment value, sending is on, and the default is written out as
    // "yes".
    EXPECT_TRUE(crash_upload_allowed(folder, nullptr));
    EXPECT_EQ(read_back(folder + "send_reports"), "yes\n");
    struct Case {
        const char* file;
        const char* env;
        bool allowed;
    };
    // File values no, off, 0 and false, in any case and with padding, turn sending off, and
    // anything else leaves it on; an environment value of 1 or yes, 0 or off overrides the file,
    // and an empty one leaves the file in charge.
    const Case cases[] = {{"no\n", nullptr, false}, {"NO", "", false},         {" off ", nullptr, false},
                          {"0\n", nullptr, false},  {"false", nullptr, false}, {"yes\n", nullptr, true},
                          {"junk", nullptr, true},  {"no", "1", true},         {"no", "yes", true},
                          {"yes", "0", false},      {"yes", "off", false},     {"no", "maybe", false}};
    for(const Case& c : cases)
    {
        write_file(folder + "send_reports", c.file);
        EXPECT_EQ(crash_upload_allowed(folder, c.env), c.allowed) << c.file << " / " << (c.env ? c.env : "-");
    }
}

TEST(CrashSending, SendsTheFormInOrderAndMarksTheReportSent)
{
    Fixture f;
    f.add("crash-100-7", "  void main() m:2\n\nWORKER 0\n", "the log\n");
    EXPECT_EQ(process_crash_reports(f.settings), 1);
    ASSERT_EQ(g_posted.size(), 1u);
    // The endpoint path is appended to the checked base URL.
    EXPECT_EQ(g_posted[0].url, "http://127.0.0.1:9/report_crash");
    const auto& parts = g_posted[0].parts;
    // Five parts in a fixed order: the symbolised report as a file, product, version, script
    // stacks as text, and the log as a file sent under the name output.log.
    ASSERT_EQ(parts.size(), 5u);
    const char* names[] = {"upload_file_minidump", "prod", "ver", "angelstacks", "output.log"};
    for(size_t i = 0; i < 5; ++i) EXPECT_EQ(parts[i].name, names[i]);
    // The upload is a .txt written beside the .report, not the .report itself.
    EXPECT_EQ(parts[0].file_path, f.folder + "crash-100-7.txt");
    EXPECT_EQ(parts[0].file_name, "crash-100-7.txt");
    EXPECT_EQ(parts[1].value, "prod-text");
    EXPECT_EQ(parts[2].value, "0.1");
    EXPECT_EQ(parts[3].value, "  void main() m:2\n\nWORKER 0\n");
    EXPECT_EQ(parts[4].file_path, f.folder + "crash-100-7.log");
    EXPECT_EQ(parts[4].file_name, "output.log");
    // The symbolised report is what travels.
    EXPECT_NE(read_back(f.folder + "crash-100-7.txt").find("[stack]\n#0 0x0000000000000010"), std::string::npos);
    // This marker holds the status and is what keeps the report from being sent again.
    EXPECT_EQ(read_back(f.folder + "crash-100-7.sent"), "HTTP 200\n");
    EXPECT_EQ(f.lines, std::vector<std::string>{"crash report crash-100-7 sent\n"});

    // Already sent: nothing more.
    EXPECT_EQ(process_crash_reports(f.settings), 0);
    EXPECT_EQ(g_posted.size(), 1u);
}

TEST(CrashSending, ALongLogTravelsAsItsNewestPart)
{
    Fixture f;
    // One byte over the limit: the oldest byte stays home.
    std::string log(kCrashLogSent + 1, 'a');
    log.front() = 'X';
    log.back() = 'Z';
    f.add("crash-100-8", "", log);
    EXPECT_EQ(process_crash_reports(f.settings), 1);
    ASSERT_EQ(g_posted.size(), 1u);
    // For the over-limit log, the part carries the text itself with no file path: the last
    // kCrashLogSent bytes, so the leading X is dropped and the trailing Z kept.
    const ktCrashFormPart& part = g_posted[0].parts.back();
    EXPECT_EQ(part.name, "output.log");
    EXPECT_EQ(part.file_name, "output.log");
    EXPECT_TRUE(part.file_path.empty());
    EXPECT_EQ(part.value.size(), kCrashLogSent);
    EXPECT_EQ(part.value, log.substr(1));
    // The log at the limit goes whole, from its file.
    g_posted.clear();
    // Exactly kCrashLogSent bytes long, so this log still goes as a file reference.
    f.add("crash-100-9", "", log.substr(1));
    EXPECT_EQ(process_crash_reports(f.settings), 1);
    ASSERT_EQ(g_posted.size(), 1u);
    EXPECT_EQ(g_posted[0].parts.back().file_path, f.folder + "crash-100-9.log");
}

TEST(CrashSending, FailuresAndRefusalsKeepReportsPending)
{
    Fixture f;
    f.add("crash-5-1", "", "");
    // A file without the magic is logged as unreadable and skipped; it does not stop the other
    // report from being tried.
    write_file(f.folder + "crash-6-1.report", "garbage");
    // A 500 answer counts as failure: no .sent marker is written, so the report stays pending.
    g_answer = 500;
    EXPECT_EQ(process_crash_reports(f.settings), 0);
    EXPECT_FALSE(std::filesystem::exists(f.folder + "crash-5-1.sent"));
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0], "crash report crash-5-1 not sent (HTTP 500)\n");
    EXPECT_EQ(f.lines[1], "crash report crash-6-1 unreadable: not a crash report\n");

    f.lines.clear();
    // With sending off, and then with no endpoint, reports are kept and the recorder is never
    // called, so g_posted keeps its single earlier entry.
    f.settings.allowed = false;
    EXPECT_EQ(process_crash_reports(f.settings), 0);
    EXPECT_EQ(f.lines[0], "crash report crash-5-1 kept: sending is off\n");
    f.settings.allowed = true;
    f.settings.base_url.clear();
    f.lines.clear();
    EXPECT_EQ(process_crash_reports(f.settings), 0);
    EXPECT_EQ(f.lines[0], "crash report crash-5-1 kept: no crash endpoint\n");
    EXPECT_EQ(g_posted.size(), 1u);

    // A later start with a working endpoint sends it.
    f.settings.base_url = "https://e.example";
    // 204 is taken as success, like 200.
    g_answer = 204;
    EXPECT_EQ(process_crash_reports(f.settings), 1);
    EXPECT_TRUE(std::filesystem::exists(f.folder + "crash-5-1.sent"));
}

TEST(CrashSending, OldestGoFirstAndOnlyTheNewestAreKept)
{
    Fixture f;
    const size_t total = kCrashReportsKept + 3;
    // Ids start at 90 and run past 99, so ordering by text instead of by number would pick the
    // wrong oldest reports.
    for(size_t i = 0; i < total; ++i) f.add("crash-" + std::to_string(90 + i) + "-1", "", "");
    std::atomic<bool> stop{false};
    EXPECT_EQ(process_crash_reports(f.settings, &stop), int(kCrashReportsKept));
    // Times compare as numbers: 90..92 were the oldest (and 100+ newer than 99).
    for(int t : {90, 91, 92})
        EXPECT_FALSE(std::filesystem::exists(f.folder + "crash-" + std::to_string(t) + "-1.report")) << t;
    ASSERT_EQ(g_posted.size(), kCrashReportsKept);
    // Reports are sent oldest first: the first upload is the oldest survivor and the last is the
    // newest report.
    EXPECT_EQ(g_posted.front().parts[0].file_name, "crash-93-1.txt");
    EXPECT_EQ(g_posted.back().parts[0].file_name, "crash-108-1.txt");

    // A stop request ends the round before the next report.
    Fixture g;
    g.add("crash-1-1", "", "");
    // The flag is already set when the round starts, so no report is sent.
    stop = true;
    EXPECT_EQ(process_crash_reports(g.settings, &stop), 0);
}
