// Where level files live, which names may be used, and the atomic write.
#include "core/paths.h"
#include "levels/level_paths.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

// Sources 0 to 3 turn a bare name into a path under a fixed content folder or under the user
// directory. Source 5 returns the name unchanged, even when it is absolute, and source 4 gives an
// empty path. The user directory is cleared at the end so that later tests do not inherit it.
TEST(LevelPaths, FoldersOfTheSources)
{
    set_user_directory("/home/p/.mw/");
    EXPECT_EQ(level_path("a.mwlevel", 0), "content/levels2/a.mwlevel");
    EXPECT_EQ(level_path("a.mwlevel", 1), "/home/p/.mw/user/levels/a.mwlevel");
    EXPECT_EQ(level_path("a.mwlevel", 2), "/home/p/.mw/user/level_src/a.mwlevel");
    EXPECT_EQ(level_path("a.mwlevel", 3), "content/levels3/a.mwlevel");
    EXPECT_EQ(level_path("/any/where/a.mwlevel", 5), "/any/where/a.mwlevel");
    EXPECT_EQ(level_path("a.mwlevel", 4), "");
    set_user_directory("");
}

// Each name is checked twice: once by level_name_safe and once by level_path for sources 0 to 3,
// which must return an empty path exactly when the name is refused. Dots inside a component are
// allowed, as "..a.mwlevel" and "a..b" show. A ".." component, an absolute path, a backslash, a
// drive colon, a trailing slash and an empty name are all refused.
TEST(LevelPaths, NamesStayInsideTheirFolder)
{
    struct Case {
        const char* name;
        bool safe;
    };
    for(const Case c :
        {Case{"a.mwlevel", true}, Case{"pack/a.mwlevel", true}, Case{"..a.mwlevel", true}, Case{"a..b", true},
         Case{"", false}, Case{"..", false}, Case{"../a", false}, Case{"pack/../../a", false}, Case{"pack/..", false},
         Case{"/etc/passwd", false}, Case{"..\\a", false}, Case{"c:a", false}, Case{"pack/", false}})
    {
        EXPECT_EQ(level_name_safe(c.name), c.safe) << c.name;
        for(int source : {0, 1, 2, 3}) EXPECT_EQ(level_path(c.name, source).empty(), !c.safe) << c.name;
    }
    // The length argument keeps the embedded NUL, so the check sees all three characters instead
    // of a name cut short at "a".
    EXPECT_FALSE(level_name_safe(std::string("a\0b", 3)));
}

// The second write must replace the first whole, so reading back gives only {4, 5}. Counting the
// folder entries afterwards shows that no temporary file is left beside the target.
TEST(LevelPaths, AtomicWriteReplacesWholeOrNotAtAll)
{
    TempFolder folder;
    const std::string path = folder / "level.mwlevel";
    ASSERT_TRUE(write_level_bytes_atomic(path, {1, 2, 3}));
    ASSERT_TRUE(write_level_bytes_atomic(path, {4, 5}));
    std::vector<uint8_t> back;
    ASSERT_TRUE(read_level_bytes(path, back, 100));
    EXPECT_EQ(back, (std::vector<uint8_t>{4, 5}));
    // Nothing but the file is left behind.
    size_t entries = 0;
    for([[maybe_unused]] const auto& e : fs::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1u);
    // A folder that does not exist: no file, and false.
    EXPECT_FALSE(write_level_bytes_atomic(folder / "missing/level.mwlevel", {1}));
    // Reading: the size limit, a folder, a missing file.
    bool too_large = false;
    // A limit of 1 byte is below the 2-byte file, so the read fails and the optional too_large
    // flag is set.
    EXPECT_FALSE(read_level_bytes(path, back, 1, &too_large));
    EXPECT_TRUE(too_large);
    EXPECT_FALSE(read_level_bytes(folder.path(), back, 100));
    EXPECT_FALSE(read_level_bytes(folder / "nope", back, 100));
    // Removal returns true only when a file was there, so the second call returns false.
    EXPECT_TRUE(remove_level_file(path));
    EXPECT_FALSE(remove_level_file(path));
}

// Applying xor_level_bytes twice restores the input, and every byte differs from its original by
// the same constant kDisguisedLevelXor.
TEST(LevelPaths, DisguisedBytesRoundTrip)
{
    std::vector<uint8_t> b = {'M', 'W', '_', 'L', 'V', 'L', 0, 255};
    const auto original = b;
    xor_level_bytes(b);
    EXPECT_NE(b, original);
    for(size_t i = 0; i < b.size(); ++i) EXPECT_EQ(uint8_t(b[i] ^ original[i]), kDisguisedLevelXor);
    xor_level_bytes(b);
    EXPECT_EQ(b, original);
    EXPECT_EQ(std::string(kDisguisedLoadName).size(), 19u);
    EXPECT_EQ(std::string(kDisguisedSaveName).size(), 15u);
}
