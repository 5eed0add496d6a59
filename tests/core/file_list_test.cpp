/*
 * Tests ktFileLists, which lists the plain files of a folder, or only those whose names start with
 * a pattern written after the folder, into a list that is read back by index. The fixture reuses
 * one `lists` object and reads it through size() and at(), and each test first writes files into a
 * fresh TempFolder. The tests cover case-insensitive sorting, which entries are counted,
 * range-checked reads, replacement of the list on every call, a separate list per thread, and
 * instance() following the newest live object.
 */
#include "core/file_list.h"

#include "core/temp_folder.h"
#include "core/test_threads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FileList : public ::testing::Test {
protected:
    TempFolder temp;
    ktFileLists lists;

    std::string folder() const { return temp.path() + "/"; }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        // at() reads the list from this thread's most recent list() call.
        for(unsigned i = 0; i < lists.size(); ++i) result.push_back(lists.at(i));
        return result;
    }
};

using Names = std::vector<std::string>;

TEST_F(FileList, SortsNamesIgnoringCase)
{
    struct Case {
        Names files;
        Names expected;
    };
    // Lower-cased, "level" sorts before "level_a" and "level_b" because a shorter prefix comes
    // first.
    const Case cases[] = {
        {{"b.mwlevel", "A.mwlevel", "c.mwlevel"}, {"A.mwlevel", "b.mwlevel", "c.mwlevel"}},
        {{"b", "A", "c"}, {"A", "b", "c"}},
        {{"level_B", "Level_a", "LEVEL"}, {"LEVEL", "Level_a", "level_B"}},
        // Equal but for case: byte order decides, so the result is stable.
        {{"x", "X"}, {"X", "x"}},
        // '_' lies between the upper- and lower-case letters in ASCII.
        {{"a_b", "aBc"}, {"a_b", "aBc"}},
    };
    for(const Case& c : cases)
    {
        // Each case gets its own folder, so files from earlier cases do not appear in later lists.
        TempFolder here;
        for(const auto& file : c.files) write_file(here / file, "x");
        // `lists` is reused across cases, so this also shows that each call replaces the earlier
        // list.
        EXPECT_EQ(lists.list(here.path() + "/"), c.expected.size());
        EXPECT_EQ(names(), c.expected);
    }
}

TEST_F(FileList, ListsFilesOnlyFollowingLinks)
{
    write_file(temp / "level", "x");
    write_file(temp / ".hidden", "x");
    fs::create_directory(temp / "sub");
    write_file(temp / "sub/inner", "x");
    fs::create_symlink(temp / "level", temp / "link_to_file");
    fs::create_directory_symlink(temp / "sub", temp / "link_to_folder");
    fs::create_symlink(temp / "missing", temp / "broken_link");

    // Three entries are counted: the hidden file, the file, and the link to a file. The folder,
    // the link to a folder and the broken link are left out.
    EXPECT_EQ(lists.list(folder()), 3u);
    EXPECT_EQ(names(), (Names{".hidden", "level", "link_to_file"}));
}

TEST_F(FileList, AccessorsStayInRange)
{
    write_file(temp / "one", "x");
    write_file(temp / "two", "x");
    ASSERT_EQ(lists.list(folder()), 2u);
    EXPECT_EQ(lists.at(1), "two");
    // Any index at or past size() gives an empty string, including the largest unsigned value.
    EXPECT_EQ(lists.at(2), "");
    EXPECT_EQ(lists.at(~0u), "");
    lists.clear();
    EXPECT_EQ(lists.size(), 0u);
    EXPECT_EQ(lists.at(0), "");
}

TEST_F(FileList, AMissingOrEmptyFolderReplacesTheListWithNothing)
{
    write_file(temp / "one", "x");
    ASSERT_EQ(lists.list(folder()), 1u);
    // A folder that does not exist returns 0 and drops the earlier one-entry list.
    EXPECT_EQ(lists.list(temp / "missing/"), 0u);
    EXPECT_EQ(lists.size(), 0u);

    fs::create_directory(temp / "empty");
    ASSERT_EQ(lists.list(folder()), 1u);
    EXPECT_EQ(lists.list(temp / "empty/"), 0u);
}

TEST_F(FileList, APatternAfterTheFolderMatchesTheStartOfNames)
{
    for(const char* file : {"recordings", "recordings_2", "recordings1.txt", "my_recordings", "Recordings_caps"})
        write_file(temp / file, "x");
    fs::create_directory(temp / "recordings_folder");

    // The match is case-sensitive and anchored at the start, so "Recordings_caps" and
    // "my_recordings" are left out, and so is the folder. "recordings1.txt" sorts before
    // "recordings_2" because '1' (0x31) comes before '_' (0x5F).
    EXPECT_EQ(lists.list(temp / "recordings"), 3u);
    EXPECT_EQ(names(), (Names{"recordings", "recordings1.txt", "recordings_2"}));
}

TEST_F(FileList, EachThreadHasItsOwnList)
{
    write_file(temp / "main_file", "x");
    TempFolder other_folder;
    write_file(other_folder / "a", "x");
    write_file(other_folder / "b", "x");
    ASSERT_EQ(lists.list(folder()), 1u);

    unsigned worker_count = 0;
    unsigned worker_size_before = 99;
    std::string worker_first;
    // The worker sees size 0 before listing, and its list leaves the main thread's one-entry list
    // untouched.
    FunctionThread worker([&] {
        worker_size_before = lists.size();
        worker_count = lists.list(other_folder.path() + "/");
        worker_first = lists.at(0);
    });
    ASSERT_TRUE(worker.start("script_worker_0"));
    worker.join();

    EXPECT_EQ(worker_size_before, 0u);
    EXPECT_EQ(worker_count, 2u);
    EXPECT_EQ(worker_first, "a");
    EXPECT_EQ(names(), (Names{"main_file"}));
}

TEST_F(FileList, TheNewestLiveInstanceServesTheScriptFunctions)
{
    // Once `inner` is destroyed, instance() is null rather than the fixture's still-live object.
    EXPECT_EQ(ktFileLists::instance(), &lists);
    {
        ktFileLists inner;
        EXPECT_EQ(ktFileLists::instance(), &inner);
    }
    EXPECT_EQ(ktFileLists::instance(), nullptr);
}

} // namespace
