// Links and files given to the game, on its command line or forwarded by a
// second launch, become the level request scripts read; every start registers
// the link handler with the desktop.
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

const char* kEnd = "void draw() {} void shutdown() {} void thread_work(uint i) {}\n";

// Prints every request that arrives, then clears it.
const char* kPollingModule = R"(
uint frame = 0;
void initialise() {}
void main()
{
    frame++;
    if(frame == 1) _puts('running');
    lock_last_level_request(true);
    int kind = get_last_level_request_type();
    if(kind != 0)
    {
        _puts('request ' + kind + ' [' + get_last_level_request_var0() + '] [' + get_last_level_request_var1() + ']');
        clear_last_level_request();
    }
    lock_last_level_request(false);
}
)";

} // namespace

TEST(UrlCommand, SetProtocolRegistersAndStops)
{
    EngineFolder folder;
    folder.write_script("void initialise() { _puts('should not run'); exit_game(); }\n"
                        "void main() {}\n" +
                        std::string(kEnd));
    const EngineResult result = folder.run({"__set_protocol__"}, {}, 20);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out.find("should not run"), std::string::npos);
    const std::string entry = folder.read("home/data/applications/mopwright.desktop");
    EXPECT_NE(entry.find("\nExec=\"" + folder.path()), std::string::npos) << entry;
    EXPECT_NE(entry.find("\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/mopwright;"), std::string::npos);
    EXPECT_TRUE(folder.exists("home/data/mime/packages/mopwright.xml"));
}

TEST(UrlCommand, CommandLineLinkIsTheLastRequest)
{
    EngineFolder folder;
    folder.write_script("void initialise() {}\n"
                        "void main() { _puts('kind ' + get_last_level_request_type() + ' [' + "
                        "get_last_level_request_var0() + '] [' + get_last_level_request_var1() + ']'); "
                        "exit_game(); }\n" +
                        std::string(kEnd));
    const EngineResult result = folder.run({"mopwright://replay/456/x"}, {}, 20);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.log.find("kind 4 [456/x] []\n"), std::string::npos) << result.log;
    // A normal start registers the handler too.
    EXPECT_TRUE(folder.exists("home/data/applications/mopwright.desktop"));
}

TEST(UrlCommand, ForwardedLinksAndFilesReachTheLevelRequest)
{
    EngineFolder folder;
    folder.write_script(kPollingModule + std::string(kEnd));
    folder.write("drop/a.mwreplay", "MW_RPL\x01\x00");
    const int first = folder.start();
    ASSERT_TRUE(wait_for_log(folder, "running\n"));

    // A name that would climb out of the level folders is refused whole.
    EXPECT_EQ(folder.run({"mopwright://installPlay/1/..%2F..%2Fsave"}, {}, 20).exit_code, 0);
    EXPECT_EQ(folder.run({"mopwright://installPlay/123/Some%20Level"}, {}, 20).exit_code, 0);
    EXPECT_TRUE(wait_for_log(folder, "request 2 [123] [Some Level]\n"));
    EXPECT_EQ(folder.run({"'" + folder.path() + "/drop/a.mwreplay'"}, {}, 20).exit_code, 0);
    EXPECT_TRUE(wait_for_log(folder, "request 6 [" + folder.path() + "/drop/a.mwreplay] [MW_RPL]\n"));

    EXPECT_EQ(stop_engine(first), 0);
    const std::string log = folder.read("output.log");
    EXPECT_EQ(log.find("save"), std::string::npos) << log;
}
