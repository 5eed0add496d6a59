/*
 * Tests the paths module: the overridable user directory, creation of the well-known folders, and
 * the listing functions that fill the current ktFileLists, which is then read back with
 * get_file_at_index. The fixture points the user directory into a temporary folder and changes the
 * working folder to temp/game. Relative paths such as "content/…" and "recordings" therefore
 * resolve inside that temporary folder, and TearDown restores both settings.
 */
#include "core/paths.h"

#include "core/file_list.h"
#include "core/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs with the user folder and the working folder inside a temporary
// folder, so nothing touches the real home or the build tree.
class Paths : public ::testing::Test {
protected:
    TempFolder temp;
    // Members are initialised in declaration order, so `temp` exists before this line uses it. The
    // trailing "/" is needed because subfolders are appended by plain concatenation.
    std::string user = temp / "home/.local/share/Mopwright/";
    std::string saved_cwd = fs::current_path().string();

    void SetUp() override
    {
        set_user_directory(user);
        fs::create_directory(temp / "game");
        ASSERT_EQ(chdir((temp / "game").c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
        set_user_directory("");
    }

    static std::vector<std::string> listed()
    {
        std::vector<std::string> names;
        // Reading stops at the first empty name, since any index past the end returns "".
        for(unsigned i = 0; !get_file_at_index(i).empty(); ++i) names.push_back(get_file_at_index(i));
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_F(Paths, UserDirectoryCanBeOverriddenAndRestored)
{
    EXPECT_EQ(get_user_directory(), user);
    set_user_directory("");
    const std::string platform = get_user_directory();
    // "Mopwright/" alone when the account has no home at all.
    ASSERT_GE(platform.size(), 10u);
    EXPECT_EQ(platform.substr(platform.size() - 10), "Mopwright/");
}

TEST_F(Paths, StartUpCreatesTheWellKnownFoldersWithParents)
{
    create_well_known_folders();
    // The empty entry checks the user folder itself, which needs its missing parents
    // "home/.local/share" made as well.
    for(const char* folder : {"", "user", "user/save", "user/levels", "user/level_src"})
        EXPECT_TRUE(fs::is_directory(user + folder)) << folder;
    for(const char* folder : {"content/scripts", "content/plugins"})
        EXPECT_FALSE(fs::exists(folder)) << "content/ itself is shipped, not created";

    // The content subfolders are made only once "content" exists. A second call keeps the files
    // already in the user folders.
    fs::create_directory("content");
    write_file(user + "user/levels/kept", "x");
    create_well_known_folders();
    EXPECT_TRUE(fs::is_directory("content/scripts"));
    EXPECT_TRUE(fs::is_directory("content/plugins"));
    EXPECT_EQ(read_file(user + "user/levels/kept"), "x");
}

TEST_F(Paths, ContentFoldersGoUnderTheGivenRoot)
{
    fs::create_directory(temp / "elsewhere");
    fs::create_directory(temp / "elsewhere/content");
    // The root ends in "/", and the subfolders go under root + "content/".
    create_well_known_folders(temp / "elsewhere/");
    EXPECT_TRUE(fs::is_directory(temp / "elsewhere/content/scripts"));
    EXPECT_TRUE(fs::is_directory(temp / "elsewhere/content/plugins"));
}

TEST_F(Paths, EachListingReadsItsOwnFolder)
{
    ktFileLists lists;
    fs::create_directories("content/levels3");
    create_well_known_folders();
    write_file(user + "user/levels/b", "x");
    write_file(user + "user/levels/A", "x");
    write_file(user + "user/levels/c", "x");
    fs::create_directory(user + "user/levels/folder");
    write_file(user + "user/level_src/source", "x");
    write_file(user + "user/save/save", "x");
    write_file("content/levels3/dlc", "x");
    write_file("content/plugins/plugin", "x");
    write_file("recordings_1", "x");
    write_file("recordings", "x");
    write_file("other", "x");

    struct Case {
        unsigned (*list)();
        Names expected;
    };
    // Each function lists a different folder: user/levels (its subfolder is skipped),
    // user/level_src, user/save, content/levels3 and content/plugins. The recording list uses the
    // working folder's names that start with "recordings", so "other" is left out. Results come
    // back in sorted order.
    const Case cases[] = {
        {&get_level_list_download, {"A", "b", "c"}},
        {&get_level_list_user, {"source"}},
        {&get_level_save_list, {"save"}},
        {&get_level_list_dlc, {"dlc"}},
        {&get_plugin_list, {"plugin"}},
        {&get_recording_list, {"recordings", "recordings_1"}},
    };
    for(const Case& c : cases)
    {
        EXPECT_EQ(c.list(), c.expected.size());
        EXPECT_EQ(listed(), c.expected);
    }
    // The list still holds the two recordings, so index 2 is past the end.
    EXPECT_EQ(get_file_at_index(2), "");
    clear_file_list();
    EXPECT_EQ(get_file_at_index(0), "");
}

TEST_F(Paths, WithoutFileListsNothingIsListed)
{
    create_well_known_folders();
    write_file(user + "user/levels/a", "x");
    // This test creates no ktFileLists, so listing returns 0 and clear_file_list does nothing
    // harmful.
    ASSERT_EQ(ktFileLists::instance(), nullptr);
    EXPECT_EQ(get_level_list_download(), 0u);
    EXPECT_EQ(get_file_at_index(0), "");
    clear_file_list();
}

} // namespace
