// The set inspector mwsprites run as a program.

#include "sprite_fixture.h"

#include <sys/wait.h>

#include <cstdio>

using namespace sprite_test;

#ifdef MW_SPRITES_TOOL
namespace {

// The result of one run: code stays -1 when the process could not be started or did not exit
// normally, and out holds standard output only.
struct ToolRun {
    int code = -1;
    std::string out;
};

// Runs the tool through the shell and reads all of its standard output until end of file. pclose
// then gives the wait status.
ToolRun run_tool(const TempFolder& folder, const std::string& args)
{
    // The tool path is quoted, but args go to the shell as they are, so callers quote each path
    // themselves. Standard error goes to the file "err" in the folder, so only standard output
    // reaches out.
    const std::string command = std::string("'") + MW_SPRITES_TOOL + "' " + args + " 2>'" + (folder / "err") + "'";
    ToolRun r;
    std::FILE* p = popen(command.c_str(), "r");
    if(!p) return r;
    char buf[4096];
    size_t n;
    while((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // A run ended by a signal gives -1, which matches none of the expected codes 0, 1 and 2.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

// The expected exit codes are 0 for a readable set, 1 for a truncated, damaged or missing file,
// and 2 for argument lists the tool refuses.
TEST(SpriteTool, ListsAGoodSetAndRefusesDamagedOnes)
{
    TempFolder folder;
    write_bytes(folder / "good", sample_set({"idle", "run"}, 2));
    ToolRun r = run_tool(folder, "'" + (folder / "good") + "'");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("2 sprites, 2 pages"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sprite 1 \"run\""), std::string::npos);
    EXPECT_NE(r.out.find("page 1: column 1, row 0"), std::string::npos);

    r = run_tool(folder, "--json '" + (folder / "good") + "'");
    EXPECT_EQ(r.code, 0);
    // With --json the output must begin directly with the object, with nothing printed before it.
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_NE(r.out.find("\"name\": \"idle\""), std::string::npos);
    EXPECT_NE(r.out.find("\"ok\": true"), std::string::npos);

    std::vector<uint8_t> cut = sample_set({"idle"});
    // Halving the bytes cuts the set short, so parsing fails and the run gives 1.
    cut.resize(cut.size() / 2);
    write_bytes(folder / "cut", cut);
    EXPECT_EQ(run_tool(folder, "'" + (folder / "cut") + "'").code, 1);

    // A page that does not inflate: the file parses, the page is damaged.
    auto s = make_sprite("x", 1, 1);
    // Three bytes of page data do not inflate. The run gives 1, yet the JSON is still printed with
    // "ok": false. The flag here comes after the path, so option order is covered too.
    ktSpritePage broken;
    broken.data = {1, 2, 3};
    write_bytes(folder / "page", serialize_sprite_set({s.get()}, {broken}));
    r = run_tool(folder, "'" + (folder / "page") + "' --json");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("\"ok\": false"), std::string::npos);

    EXPECT_EQ(run_tool(folder, "'" + (folder / "missing") + "'").code, 1);
    // No operand, two operands, and "--verbose x" are each expected to give 2.
    EXPECT_EQ(run_tool(folder, "").code, 2);
    EXPECT_EQ(run_tool(folder, "a b").code, 2);
    EXPECT_EQ(run_tool(folder, "--verbose x").code, 2);
}
#endif

// Reads each shipped set from the source tree. Each must parse, or the test stops at that name,
// and each of its pages must inflate into a page-sized buffer that is reused from page to page.
TEST(DemoSprites, ShippedSetsAreWellFormed)
{
    for(const char* name : {"error", "player", "hud"})
    {
        const auto bytes = read_bytes(std::string(MW_SOURCE_ROOT) + "/content/sprites/" + name);
        ktSpriteSetData set;
        ASSERT_EQ(parse_sprite_set(bytes.data(), bytes.size(), set), ktSpriteFileStatus::ok) << name;
        std::vector<uint8_t> page(kPageBytes);
        for(const ktSpritePage& p : set.pages) EXPECT_TRUE(inflate_page(p.data, page.data())) << name;
    }
}
