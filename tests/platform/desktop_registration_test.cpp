/*
 * Checks desktop integration for XDG desktops: picking the data folder, writing a .desktop entry
 * and a shared-MIME package under it, and running the update tools through an injected runner only
 * when a file changed or when forced. It also checks how the executable path is quoted on the
 * entry's Exec line and which paths are refused. run_program is tested as well; it starts programs
 * from an argument vector with no shell and a time limit. Every registration points data_home into
 * a TempHome folder, so nothing reaches the real home.
 */
#include "platform/desktop_registration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct TempHome {
    TempHome()
    {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/mw_xdg_XXXXXX";
        root = mkdtemp(pattern);
    }
    // Removes the folder and everything in it when the test ends.
    ~TempHome() { std::system(("rm -rf '" + root + "'").c_str()); }
    std::string root;
};

TEST(DesktopRegistration, DataHomeFollowsXdg)
{
    // An absolute XDG_DATA_HOME wins, with trailing slashes trimmed; a relative or missing one
    // falls back to home/.local/share, and without either the result is empty.
    EXPECT_EQ(desktop_data_home_from("/data/", "/home/a"), "/data");
    EXPECT_EQ(desktop_data_home_from("rel", "/home/a"), "/home/a/.local/share");
    EXPECT_EQ(desktop_data_home_from(nullptr, "/home/a/"), "/home/a/.local/share");
    EXPECT_EQ(desktop_data_home_from(nullptr, nullptr), "");
}

TEST(DesktopRegistration, WritesEntryAndMimePackageOnceAndRunsToolsWithoutShell)
{
    TempHome home;
    std::vector<std::vector<std::string>> ran;
    ktDesktopRegistration registration;
    registration.data_home = home.root + "/share";
    registration.executable = "/opt/mop wright/bin/mopwright";
    // Replaces launching the tools: records each argument vector and reports success, so the test
    // can check which tools ran and with what.
    registration.run = [&](const std::vector<std::string>& argv) {
        ran.push_back(argv);
        return 0;
    };

    ktDesktopRegistrationResult result = register_desktop_integration(registration);
    ASSERT_TRUE(result.ok) << result.problem;
    EXPECT_EQ(result.files_written, 2);
    const std::string entry = read_file(home.root + "/share/applications/mopwright.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/mop wright/bin/mopwright\" %u\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/mopwright;application/mopwright-level;"
                         "application/mopwright-replay;\n"),
              std::string::npos);
    const std::string mime = read_file(home.root + "/share/mime/packages/mopwright.xml");
    EXPECT_NE(mime.find("<glob pattern=\"*.mwlevel\"/>"), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.mwreplay\"/>"), std::string::npos);
    EXPECT_NE(mime.find("type=\"application/mopwright-level\""), std::string::npos);

    // Tools run in this order: MIME database, desktop database, then the default handler for the
    // scheme and both file types.
    const std::vector<std::vector<std::string>> expected = {
        {"update-mime-database", home.root + "/share/mime"},
        {"update-desktop-database", home.root + "/share/applications"},
        {"xdg-mime", "default", "mopwright.desktop", "x-scheme-handler/mopwright", "application/mopwright-level",
         "application/mopwright-replay"},
    };
    EXPECT_EQ(ran, expected);

    // Unchanged content: nothing rewritten, no tools.
    struct stat before {};
    stat((home.root + "/share/applications/mopwright.desktop").c_str(), &before);
    ran.clear();
    result = register_desktop_integration(registration);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.files_written, 0);
    EXPECT_TRUE(ran.empty());
    struct stat after {};
    stat((home.root + "/share/applications/mopwright.desktop").c_str(), &after);
    // Same inode: the entry was not replaced by a new file.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Forced (the explicit request) runs the tools again.
    registration.force = true;
    result = register_desktop_integration(registration);
    EXPECT_EQ(result.files_written, 0);
    EXPECT_EQ(ran, expected);

    // A moved executable rewrites only the entry.
    registration.force = false;
    registration.executable = "/usr/games/mopwright";
    result = register_desktop_integration(registration);
    // Only the entry holds the executable path, so only it is rewritten.
    EXPECT_EQ(result.files_written, 1);
    EXPECT_NE(read_file(home.root + "/share/applications/mopwright.desktop").find("Exec=\"/usr/games/mopwright\" %u"),
              std::string::npos);
}

TEST(DesktopRegistration, QuotesExecPathsSafely)
{
    struct Case {
        std::string path;
        std::string exec;
    };
    // Inside the quoted path, $, " and ` each get a backslash and that backslash is doubled, a
    // backslash becomes four, and % becomes %%; for example /a/b\c/m is written as "/a/b\\\\c/m".
    const Case cases[] = {
        {"/a/$(touch x)/m", "Exec=\"/a/\\\\$(touch x)/m\" %u\n"},
        {"/a/\"q\"/m", "Exec=\"/a/\\\\\"q\\\\\"/m\" %u\n"},
        {"/a/`x`/m", "Exec=\"/a/\\\\`x\\\\`/m\" %u\n"},
        {"/a/b\\c/m", "Exec=\"/a/b\\\\\\\\c/m\" %u\n"},
        {"/a/100%/m", "Exec=\"/a/100%%/m\" %u\n"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_NE(desktop_entry_text(c.path).find(c.exec), std::string::npos) << desktop_entry_text(c.path);
    }
    // Paths an Exec line cannot carry are refused.
    EXPECT_EQ(desktop_entry_text("relative/mopwright"), "");
    EXPECT_EQ(desktop_entry_text("/a\nExec=evil/m"), "");
    EXPECT_EQ(desktop_entry_text(""), "");

    TempHome home;
    ktDesktopRegistration registration;
    registration.data_home = home.root;
    // Registration fails on an executable path the Exec line cannot carry, and on a relative data
    // folder.
    registration.executable = "/a\n[Desktop Entry]";
    EXPECT_FALSE(register_desktop_integration(registration).ok);
    registration.executable = "/a/m";
    registration.data_home = "relative";
    EXPECT_FALSE(register_desktop_integration(registration).ok);
}

TEST(DesktopRegistration, RunsProgramsDirectly)
{
    TempHome home;
    const std::string out = home.root + "/args";
    // Shell metacharacters in an argument stay one literal argument.
    const std::string hostile = "x; touch " + home.root + "/pwned";
    // The only shell here is the explicit /bin/sh, which gets hostile as one argument ($1) and
    // prints it; had anything parsed it as shell code, the pwned file would exist.
    EXPECT_EQ(run_program({"/bin/sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out, hostile}), 0);
    EXPECT_EQ(read_file(out), hostile + "|");
    EXPECT_NE(access((home.root + "/pwned").c_str(), F_OK), 0);

    EXPECT_EQ(run_program({"mw-no-such-program-anywhere", "a"}), -1);
    // A program's own exit status is passed through; a missing program or an empty argument vector
    // gives -1.
    EXPECT_EQ(run_program({"false"}), 1);
    EXPECT_EQ(run_program({}), -1);
    // A program that hangs is ended.
    EXPECT_EQ(run_program({"sleep", "30"}, 200), -1);
}

} // namespace
