/*
 * Tests create_path and swap_files. create_path makes one folder and returns nonzero only when it
 * actually created it. swap_files exchanges two files and also works when either side is missing.
 * The helper `entries` lists a folder's names, so a test can check that no temporary file is left
 * behind and no file has been lost.
 */
#include "core/file_utils.h"

#include "core/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(CreatePath, CreatesOneFolderOnly)
{
    TempFolder temp;
    // Nonzero only on the first call; a folder that already exists, a missing parent and a file in
    // the way all give 0.
    EXPECT_NE(create_path(temp / "new"), 0);
    EXPECT_TRUE(fs::is_directory(temp / "new"));
    EXPECT_EQ(create_path(temp / "new"), 0);           // exists already
    EXPECT_EQ(create_path(temp / "missing/child"), 0); // no intermediate folders
    EXPECT_FALSE(fs::exists(temp / "missing"));
    write_file(temp / "file", "x");
    EXPECT_EQ(create_path(temp / "file"), 0);
}

// Names in the folder, to check that nothing was lost or left behind.
std::set<std::string> entries(const TempFolder& temp)
{
    std::set<std::string> names;
    // The listing is not recursive and holds bare file names only.
    for(const auto& entry : fs::directory_iterator(temp.path())) names.insert(entry.path().filename().string());
    return names;
}

TEST(SwapFiles, ExchangesTwoFilesAndLeavesNoTemporary)
{
    TempFolder temp;
    write_file(temp / "a", "contents of a");
    write_file(temp / "b", "contents of b");
    EXPECT_TRUE(swap_files(temp / "a", temp / "b"));
    EXPECT_EQ(read_file(temp / "a"), "contents of b");
    EXPECT_EQ(read_file(temp / "b"), "contents of a");
    EXPECT_EQ(entries(temp), (std::set<std::string>{"a", "b"}));
}

TEST(SwapFiles, OneMissingSideMovesTheOtherAcross)
{
    struct Case {
        const char* present;
        const char* missing;
    };
    // Both orders are run because either argument may be the missing one. Afterwards only the
    // previously missing name exists, and it holds the data.
    for(const Case c : {Case{"a", "b"}, Case{"b", "a"}})
    {
        TempFolder temp;
        write_file(temp / c.present, "data");
        EXPECT_TRUE(swap_files(temp / "a", temp / "b"));
        EXPECT_EQ(entries(temp), (std::set<std::string>{c.missing}));
        EXPECT_EQ(read_file(temp / c.missing), "data");
    }
}

TEST(SwapFiles, AnExistingTemporaryIsNeverOverwritten)
{
    TempFolder temp;
    write_file(temp / "a", "A");
    write_file(temp / "b", "B");
    // With "a__tmp" already present, the call still returns true but both files keep their
    // contents and the older file survives.
    write_file(temp / "a__tmp", "older");
    EXPECT_TRUE(swap_files(temp / "a", temp / "b"));
    EXPECT_EQ(read_file(temp / "a"), "A");
    EXPECT_EQ(read_file(temp / "b"), "B");
    EXPECT_EQ(read_file(temp / "a__tmp"), "older");
}

// Renames cannot cross file systems: the second and third renames fail and
// the first must be undone.
TEST(SwapFiles, FailedRenamesPutTheFirstFileBack)
{
    TempFolder here;
    struct stat here_info {};
    struct stat shm_info {};
    // The test is skipped unless /dev/shm reports a different st_dev than the temporary folder.
    if(stat(here.path().c_str(), &here_info) != 0 || stat("/dev/shm", &shm_info) != 0 ||
       here_info.st_dev == shm_info.st_dev)
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    // The process id in the name keeps concurrent test runs from sharing a file.
    const std::string there = "/dev/shm/mw_swap_" + std::to_string(getpid());
    write_file(here / "a", "A");
    write_file(there, "B");

    // The call returns true while both files end up where they started, and no temporary remains
    // beside "a".
    EXPECT_TRUE(swap_files(here / "a", there));
    EXPECT_EQ(read_file(here / "a"), "A");
    EXPECT_EQ(read_file(there), "B");
    EXPECT_EQ(entries(here), (std::set<std::string>{"a"}));
    fs::remove(there);
}

} // namespace
