/*
 * Tests how link and path arguments become level requests, and how the last request and its lock
 * are shared. parse_url_command turns one argument into a ktLevelRequest of kind, var0 and var1;
 * every refusal comes back as kind none with both strings empty. handle_url_command stores its
 * result as the last request, which last_level_request reads back. That stored request outlives a
 * test, so the tests that change it reset it with set_last_level_request({}). The lock allows the
 * thread that holds it to take it again and refuses a release from any other thread.
 */
#include "platform/url_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using Kind = ktLevelRequestKind;

TEST(UrlCommand, ParsesLinks)
{
    struct Case {
        std::string argument;
        Kind kind;
        std::string var0;
        std::string var1;
    };
    // replay keeps everything after the verb in var0 ("456/x") and leaves var1 empty; install
    // needs both parts, so "install/123" is refused; single, double and nested quotes around the
    // link are stripped.
    const Case cases[] = {
        {"mopwright://installPlay/123/Some Level", Kind::install_play, "123", "Some Level"},
        {"mopwright://install/123/Some%20Level", Kind::install, "123", "Some Level"},
        {"mopwright://install/123", Kind::none, "", ""},
        {"mopwright://replay/456/x", Kind::replay, "456/x", ""},
        {"mopwright://replay/456", Kind::replay, "456", ""},
        {"mopwright://tidyrig/7/Rig", Kind::tidyrig, "7", "Rig"},
        {"'mopwright://install/1/A'", Kind::install, "1", "A"},
        {"\"mopwright://install/1/A\"", Kind::install, "1", "A"},
        {"'\"mopwright://install/1/A\"'", Kind::install, "1", "A"},
        // Verbs match exactly.
        {"mopwright://Install/1/A", Kind::none, "", ""},
        {"mopwright://installplay/1/A", Kind::none, "", ""},
        {"mopwright://delete/1/A", Kind::none, "", ""},
        {"mopwright://install", Kind::none, "", ""},
        {"mopwright://", Kind::none, "", ""},
    };
    for(const Case& c : cases)
    {
        // The loop shares one set of assertions, so the trace names the link that failed.
        SCOPED_TRACE(c.argument);
        const ktLevelRequest request = parse_url_command(c.argument);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.var0, c.var0);
        EXPECT_EQ(request.var1, c.var1);
    }
}

TEST(UrlCommand, RefusesHostileLinks)
{
    // Every link here, whatever its category, must give kind none and two empty strings, never a
    // partly filled request.
    const std::string hostile[] = {
        // Names that would leave the level folders.
        "mopwright://install/1/..",
        "mopwright://install/../x",
        "mopwright://install/1/a/b",
        "mopwright://install/1/%2e%2e",
        "mopwright://install/1/..%2Fsave%2Fx",
        "mopwright://install/1/a%5Cb",
        "mopwright://installPlay/1/",
        "mopwright://replay/../../etc/passwd",
        "mopwright://replay/1/%2E%2E/x",
        "mopwright://replay/",
        "mopwright://replay/1//x",
        // Control bytes and a NUL smuggled in by escapes.
        "mopwright://install/1/a%00b",
        "mopwright://install/1/a%0Ab",
        "mopwright://replay/1%0D",
        // Bad percent-encoding.
        "mopwright://install/1/a%2",
        "mopwright://install/1/a%",
        "mopwright://install/1/a%zz",
        "mopwright://replay/%g1",
        // Over-long.
        "mopwright://install/1/" + std::string(300, 'a'),
        "mopwright://replay/" + std::string(5000, '1'),
    };
    for(const std::string& link : hostile)
    {
        // The trace is cut to 80 characters so the 5000-character link does not flood the output.
        SCOPED_TRACE(link.substr(0, 80));
        const ktLevelRequest request = parse_url_command(link);
        EXPECT_EQ(request.kind, Kind::none);
        EXPECT_EQ(request.var0, "");
        EXPECT_EQ(request.var1, "");
    }
}

TEST(UrlCommand, OpensLocalFiles)
{
    // mkdtemp replaces the XXXXXX in place with a unique name and returns null if it cannot create
    // the folder.
    char folder[] = "/tmp/mw_url_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string level = std::string(folder) + "/my level.mwlevel";
    // The file starts with "MW_LVL", which the parser reports in var1; the space in the name
    // checks that a quoted path and a %20 file URL reach the same file.
    std::ofstream(level, std::ios::binary) << "MW_LVL\x01\x00rest";
    const std::string tiny = std::string(folder) + "/tiny";
    std::ofstream(tiny, std::ios::binary) << "MW_";

    ktLevelRequest request = parse_url_command("'" + level + "'");
    EXPECT_EQ(request.kind, Kind::local_file);
    EXPECT_EQ(request.var0, level);
    EXPECT_EQ(request.var1, "MW_LVL");

    request = parse_url_command("file://" + std::string(folder) + "/my%20level.mwlevel");
    EXPECT_EQ(request.kind, Kind::local_file);
    EXPECT_EQ(request.var0, level);

    // Refused: a three-byte file too short for the tag, a missing path, a folder, a file URL
    // naming a host, and an empty argument.
    EXPECT_EQ(parse_url_command(tiny).kind, Kind::none);
    EXPECT_EQ(parse_url_command(std::string(folder) + "/missing").kind, Kind::none);
    EXPECT_EQ(parse_url_command(folder).kind, Kind::none);
    EXPECT_EQ(parse_url_command("file://remote/x").kind, Kind::none);
    EXPECT_EQ(parse_url_command("").kind, Kind::none);

    std::remove(level.c_str());
    std::remove(tiny.c_str());
    rmdir(folder);
}

TEST(UrlCommand, HandlerStoresTheLastRequest)
{
    set_level_request_auto_process(false);
    // With auto-processing off the handler returns false, yet the parsed request is still stored.
    EXPECT_FALSE(handle_url_command("mopwright://installPlay/123/Some Level"));
    ktLevelRequest last = last_level_request();
    EXPECT_EQ(last.kind, Kind::install_play);
    EXPECT_EQ(last.var0, "123");
    EXPECT_EQ(last.var1, "Some Level");

    // A bad link replaces it with "nothing", as any later request would.
    handle_url_command("mopwright://bogus/1/2");
    EXPECT_EQ(last_level_request().kind, Kind::none);
    set_last_level_request({});
}

TEST(UrlCommand, RequestLockIsReentrantAndOwned)
{
    // level_request_lock returns one shared lock object, so this test must leave it released.
    ktLevelRequestLock& lock = level_request_lock();
    lock.lock();
    // The holder may still read and write the request.
    set_last_level_request({Kind::replay, "9", ""});
    EXPECT_EQ(last_level_request().var0, "9");
    bool foreign_unlock = true;
    // A release from a thread that does not hold the lock returns false and leaves the lock held.
    std::thread other([&] { foreign_unlock = lock.unlock(); });
    other.join();
    EXPECT_FALSE(foreign_unlock);
    // The holder's own release succeeds.
    EXPECT_TRUE(lock.unlock());
    // Not held any more: a stray release is ignored.
    EXPECT_FALSE(lock.unlock());
    set_last_level_request({});
}

} // namespace
