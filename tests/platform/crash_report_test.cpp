// The crash report's writer, parser and symbolised form.
#include "platform/crash_report.h"
#include "platform/crash_symbolise.h"
#include "platform/crash_writer.h"

#include "core/temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string read_back(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Writes through a ktCrashWriter into a file and returns what arrived.
template <class F>
std::string written(F&& body)
{
    TempFolder dir;
    const std::string path = dir / "out";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    {
        ktCrashWriter out(fd);
        body(out);
    }
    ::close(fd);
    return read_back(path);
}

// Kept out of line so it has its own address in the test binary, which the symbolising test
// expects to resolve back to this name and source file.
__attribute__((noinline)) uint64_t this_function_address()
{
    return uint64_t(reinterpret_cast<uintptr_t>(&this_function_address));
}

} // namespace

TEST(CrashWriter, FormatsNumbersAndTextWithoutHelp)
{
    struct Case {
        int64_t value;
        const char* text;
    };
    // INT64_MIN is included because its magnitude has no int64_t value, so negating it would
    // overflow.
    const Case decimals[] = {{0, "0"},
                             {7, "7"},
                             {-1, "-1"},
                             {1234567890123, "1234567890123"},
                             {INT64_MIN, "-9223372036854775808"},
                             {INT64_MAX, "9223372036854775807"}};
    for(const Case& c : decimals) EXPECT_EQ(written([&](ktCrashWriter& o) { o.dec(c.value); }), c.text);
    // hex always writes 0x followed by sixteen lowercase, zero-padded digits.
    EXPECT_EQ(written([](ktCrashWriter& o) { o.hex(0); }), "0x0000000000000000");
    EXPECT_EQ(written([](ktCrashWriter& o) { o.hex(0xDEADBEEF12ULL); }), "0x000000deadbeef12");
    EXPECT_EQ(written([](ktCrashWriter& o) { o.hex(~0ULL); }), "0xffffffffffffffff");
    // Calls chain, and a null text writes nothing, so the result is "a b".
    EXPECT_EQ(written([](ktCrashWriter& o) { o.text("a").ch(' ').text(nullptr).text("b"); }), "a b");

    // More than the buffer holds, in small and large pieces, keeps its order.
    const std::string big(5000, 'x');
    // 300 short lines and then one 5000-byte block must arrive in order across buffer flushes.
    std::string expected;
    for(int i = 0; i < 300; ++i) expected += "line " + std::to_string(i) + "\n";
    expected += big;
    EXPECT_EQ(written([&](ktCrashWriter& o) {
                  for(int i = 0; i < 300; ++i) o.text("line ").dec(i).ch('\n');
                  o.bytes(big.data(), big.size());
              }),
              expected);
}

TEST(CrashWriter, FixedPathsCutInsteadOfOverflowing)
{
    // Twelve bytes hold eleven characters and the terminator; crash- takes six, so only 12345 of
    // the number fits.
    ktCrashPath<12> p;
    p.add("crash-").add_dec(1234567890);
    EXPECT_STREQ(p.text, "crash-12345");
    ktCrashPath<32> q;
    // add(nullptr) adds nothing, and the largest uint64_t has twenty digits, so the 23 characters
    // fit in 32 bytes.
    q.add("a").add_dec(0).add(nullptr).add("-").add_dec(18446744073709551615ULL);
    EXPECT_STREQ(q.text, "a0-18446744073709551615");
}

TEST(CrashWriter, ModuleMapsListFileBackedMappingsOnly)
{
    // Copies the process's own maps; the executable path must appear and the anonymous heap and
    // stack regions must not, so every line names a file.
    const std::string maps = written([](ktCrashWriter& o) { crash_copy_module_maps(o); });
    char self[4096] = {};
    // readlink does not terminate the string; the zeroed buffer and the size minus one leave a
    // terminator.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_NE(maps.find(self), std::string::npos);
    EXPECT_EQ(maps.find("[heap]"), std::string::npos);
    EXPECT_EQ(maps.find("[stack]"), std::string::npos);
    std::istringstream lines(maps);
    for(std::string line; std::getline(lines, line);) EXPECT_NE(line.find('/'), std::string::npos) << line;
}

TEST(CrashReportFile, ParsesEverySection)
{
    // A magic line comes first, then header lines up to the first section, then the sections; the
    // stack holds one address per line and the script stacks run until [end].
    const std::string text = "MOPWRIGHT CRASH REPORT 1\nsignal 11 SIGSEGV\ncode 1\n"
                             "[exception]\nuncaught exception X: y\n"
                             "[registers]\nrip 0x0000000000001000\n"
                             "[stack]\n0x0000000000401000\n0x0000000000402000\nnot an address\n"
                             "[modules]\n00400000-00500000 r-xp 00000000 00:00 1 /bin/x\n"
                             "[angelstacks]\n  void main() main.cpp:3\n[stack]\n\nWORKER 0\n[end]\n";
    ktCrashReport r;
    ASSERT_TRUE(parse_crash_report(text, r));
    EXPECT_EQ(r.signal, 11);
    EXPECT_EQ(r.header, "signal 11 SIGSEGV\ncode 1\n");
    EXPECT_EQ(r.exception, "uncaught exception X: y\n");
    EXPECT_EQ(r.registers, "rip 0x0000000000001000\n");
    // The line that is not an address is dropped.
    EXPECT_EQ(r.stack, (std::vector<uint64_t>{0x401000, 0x402000}));
    EXPECT_EQ(r.modules, "00400000-00500000 r-xp 00000000 00:00 1 /bin/x\n");
    // Script text that looks like a section header stays script text.
    EXPECT_EQ(r.script_stacks, "  void main() main.cpp:3\n[stack]\n\nWORKER 0\n");
    EXPECT_TRUE(r.complete);

    // A handler that died while writing the script stacks.
    ASSERT_TRUE(parse_crash_report(text.substr(0, text.size() - 6), r));
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.script_stacks, "  void main() main.cpp:3\n[stack]\n\nWORKER 0\n");
    // Reusing r shows that a new parse clears the previous script stacks.
    ASSERT_TRUE(parse_crash_report(text.substr(0, text.find("[modules]")), r));
    EXPECT_EQ(r.stack.size(), 2u);
    EXPECT_TRUE(r.script_stacks.empty());
}

TEST(CrashReportFile, RefusesOtherFilesAndSurvivesHostileBytes)
{
    ktCrashReport r;
    std::string why;
    EXPECT_FALSE(parse_crash_report("", r, &why));
    EXPECT_EQ(why, "not a crash report");
    EXPECT_FALSE(parse_crash_report("MOPWRIGHT CRASH REPORT 2\n", r));
    // A fixed seed makes the 300 inputs the same on every run; the test passes as long as parsing
    // and symbolising return.
    std::mt19937 random(19);
    for(int i = 0; i < 300; ++i)
    {
        std::string junk = std::string(kCrashReportMagic) + "\n";
        // Up to 399 pieces follow the magic line. About a third are section markers, hex prefixes
        // or an overlong hex run, and the rest are random bytes.
        const int n = int(random() % 400);
        const char* pieces[] = {"[stack]\n", "[angelstacks]\n", "[end]\n", "0x", "\n", "signal ", "ffffffffffffffffff"};
        for(int k = 0; k < n; ++k)
            if(random() % 3 == 0)
                junk += pieces[random() % 7];
            else
                junk += char(random());
        parse_crash_report(junk, r);
        symbolised_crash_report(r);
    }
}

TEST(CrashReportFile, SymbolisedFormNamesFunctionsOfTheLoadedModules)
{
    const std::string maps = written([](ktCrashWriter& o) { crash_copy_module_maps(o); });
    const uint64_t here = this_function_address();
    // here and here plus one lie inside this function, while 0x10 lies in no module and gets three
    // question marks.
    const auto lines = symbolise_addresses(maps, {here, here + 1, 0x10});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("#0 0x", 0), 0u);
    EXPECT_NE(lines[0].find("test_platform+0x"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("this_function_address"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("crash_report_test.cpp:"), std::string::npos) << lines[0];
    // A return address one past names the same function.
    EXPECT_NE(lines[1].find("this_function_address"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "#2 0x0000000000000010 ?? ?? ??");

    ktCrashReport r;
    r.header = "signal 6 SIGABRT\n";
    r.modules = maps;
    r.stack = {here};
    r.script_stacks = "  void main() x:1\n";
    r.complete = true;
    // The symbolised form is itself a parseable report: it keeps the script stacks and writes its
    // stack frames as #0-style lines.
    const std::string out = symbolised_crash_report(r);
    ktCrashReport again;
    ASSERT_TRUE(parse_crash_report(out, again));
    EXPECT_EQ(again.script_stacks, r.script_stacks);
    EXPECT_NE(out.find("[stack]\n#0 "), std::string::npos);
    // Known signals get their name; others, such as SIGTERM, get the generic word signal.
    EXPECT_EQ(std::string(crash_signal_name(SIGABRT)), "SIGABRT");
    EXPECT_EQ(std::string(crash_signal_name(SIGTERM)), "signal");
}

TEST(CrashReportFile, ForeignModulePathsAndLongStacksStayHarmless)
{
    TempFolder dir;
    // A named pipe, a device and a missing path given as module files must each yield an unknown
    // line rather than block or fail.
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A pipe or a device named as a module is never opened (it would block).
    const std::string maps = "00400000-00500000 r-xp 00000000 00:00 1 " + fifo +
                             "\n"
                             "00500000-00600000 r-xp 00000000 00:00 1 /dev/zero\n"
                             "00600000-00700000 r-xp 00000000 00:00 1 /no/such/file\n";
    const auto lines = symbolise_addresses(maps, {0x400010, 0x500010, 0x600010});
    ASSERT_EQ(lines.size(), 3u);
    for(const std::string& line : lines) EXPECT_NE(line.find(" ?? ?? ??"), std::string::npos) << line;

    std::string text = std::string(kCrashReportMagic) + "\n[stack]\n";
    // Ten thousand frames are read, but only kCrashMaxFrames are kept.
    for(int i = 0; i < 10000; ++i) text += "0x10\n";
    ktCrashReport r;
    ASSERT_TRUE(parse_crash_report(text, r));
    EXPECT_EQ(r.stack.size(), kCrashMaxFrames);
}
