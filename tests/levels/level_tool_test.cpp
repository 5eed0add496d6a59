// The mwlevel tool run as a program: text and JSON output, exit codes.
#include "levels/level_file.h"

#include "../core/temp_folder.h"
#include "level_samples.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// Result of one tool run: the exit code (left at -1 when popen fails or the process does not exit
// normally), everything written to stdout, and the text of the stderr file.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

#ifdef MW_LEVEL_TOOL
// Runs the tool through the shell with args appended as given, so callers must quote paths
// themselves. Stdout comes through the pipe, and stderr is redirected into stderr.txt in the
// folder. That file is read only after pclose has waited for the process, and each call overwrites
// the same file.
ToolRun run_tool(const TempFolder& folder, const std::string& args)
{
    const std::string err_path = folder / "stderr.txt";
    const std::string command = std::string("'") + MW_LEVEL_TOOL + "' " + args + " 2>'" + err_path + "'";
    ToolRun r;
    std::FILE* p = popen(command.c_str(), "r");
    if(!p) return r;
    char buf[4096];
    size_t n;
    while((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // Only a normal exit yields a code; a process killed by a signal reports -1, which matches
    // none of the expected codes 0, 1 or 2.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = read_file(err_path);
    return r;
}
#endif

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

} // namespace

class LevelToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef MW_LEVEL_TOOL
        GTEST_SKIP() << "mwlevel was not built with the tests";
#endif
    }
    TempFolder folder_;
};

#ifdef MW_LEVEL_TOOL

TEST_F(LevelToolTest, TextReport)
{
    const auto bytes = level_samples::sample_level(2, 3, 9);
    const std::string path = folder_ / "dust.mwlevel";
    write_bytes(path, bytes);
    const ToolRun r = run_tool(folder_, "'" + path + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // Each expected line is looked up as a substring anywhere in the output, so neither order nor
    // extra lines are checked; the region and segment lines are matched only as prefixes, without
    // their newline.
    for(const std::string& line :
        {std::string("magic: MW_LVL\n"), std::string("version: 45\n"),
         "file size: " + std::to_string(bytes.size()) + " (actual " + std::to_string(bytes.size()) + ")\n",
         "content hash: " + level_hash_hex(level_content_hash(bytes)) + "\n", std::string("regions: 2\n"),
         std::string("  next entity uid: 209\n"), std::string("  picture: 12 bytes (PNG)\n"),
         std::string("    level_name: string = \"Dust Bowl\"\n"), std::string("region (-1, 0): format 14"),
         std::string("region (0, -2): format 14"), std::string("  segment (2, 0) v8: "),
         std::string("  backdrop v8: ")})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(LevelToolTest, JsonReport)
{
    const auto bytes = level_samples::sample_level(1, 2, 4);
    const std::string path = folder_ / "j.mwlevel";
    write_bytes(path, bytes);
    const ToolRun r = run_tool(folder_, "--json '" + path + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.front(), '{');
    // The keys are exact substrings, so they also fix the JSON spacing (": " and ", ") and the
    // order of fields within each settings entry.
    for(const char* key : {"\"magic\": \"MW_LVL\"", "\"version\": 45", "\"region_count\": 1", "\"next_prop_uid\": 904",
                           "\"settings\": [{\"name\": \"level_name\", \"type\": \"string\", \"value\": \"Dust Bowl\"}",
                           "\"segments\": [", "\"tiles\": ", "\"classes\": [", "\"problems\": []"})
        EXPECT_NE(r.out.find(key), std::string::npos) << key << "\n" << r.out;
    // Brackets and braces balance (strings hold none of them here).
    int depth = 0;
    for(char c : r.out)
    {
        // For example, "{[]}" gives depths 1, 2, 1, 0; a closer before its opener would drop below
        // 0 and fail at once.
        depth += (c == '{' || c == '[') ? 1 : (c == '}' || c == ']') ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

TEST_F(LevelToolTest, ExitCodes)
{
    const std::string good = folder_ / "good.mwlevel";
    write_bytes(good, level_samples::sample_level(1, 1, 1));
    const std::string garbage = folder_ / "garbage.bin";
    write_file(garbage, "not a level at all");
    auto broken_bytes = level_samples::sample_level(2, 2, 2);
    // Dropping the last 10 bytes leaves a cut-off file that still starts like a level; the tool is
    // expected to exit 1 and report "skipped".
    broken_bytes.resize(broken_bytes.size() - 10);
    const std::string broken = folder_ / "broken.mwlevel";
    write_bytes(broken, broken_bytes);

    struct Case {
        std::string args;
        int code;
        const char* err;
    };
    // Exit code 0 for a good file, 1 for bad magic, a missing file or damaged content, and 2 for
    // command-line errors: no argument, an unknown option or two files. The good case expects "",
    // which find locates in any string, so only its code is really checked.
    for(const Case& c : {Case{"'" + good + "'", 0, ""}, Case{"'" + garbage + "'", 1, "bad magic"},
                         Case{"'" + folder_.path() + "/missing'", 1, "cannot open"},
                         Case{"'" + broken + "'", 1, "skipped"}, Case{"", 2, "usage"},
                         Case{"--bogus '" + good + "'", 2, "usage"}, Case{"'" + good + "' '" + good + "'", 2, "usage"}})
    {
        const ToolRun r = run_tool(folder_, c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST_F(LevelToolTest, DiffFiles)
{
    const std::string path = folder_ / "save.diff";
    write_bytes(path, write_level_file(true, 0xAABBCCDD11223344ull, ktLevelMetadata{}, {}));
    const ToolRun r = run_tool(folder_, "'" + path + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("magic: MW_LDF\n"), std::string::npos);
    // The expected text shows the low 32-bit half of 0xAABBCCDD11223344 printed before the high
    // half.
    EXPECT_NE(r.out.find("base hash: 11223344aabbccdd\n"), std::string::npos) << r.out;
}

#endif
