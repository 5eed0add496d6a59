// What a headless run may write: the user folder and places outside the
// game's folder, never the game's folder itself, also when its content is a
// link to elsewhere or the user folder lies inside it.
#include "core/file_utils.h"
#include "core/paths.h"
#include "core/run_mode.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Runs the test in `folder` as the working folder, headless, and puts
// everything back afterwards.
class HeadlessIn {
public:
    explicit HeadlessIn(const std::string& folder) : previous_(fs::current_path())
    {
        fs::current_path(folder);
        kt_set_headless(true);
    }
    ~HeadlessIn()
    {
        kt_set_headless(false);
        set_user_directory("");
        fs::current_path(previous_);
    }

private:
    fs::path previous_;
};

} // namespace

TEST(RunMode, HeadlessWritesStayOutOfTheGamesFolder)
{
    TempFolder t;
    fs::create_directories(t / "game");
    fs::create_directories(t / "elsewhere/content");
    fs::create_directory_symlink(t / "elsewhere/content", t / "game/content");
    fs::create_directories(t / "user/Mopwright");
    EXPECT_TRUE(kt_may_write("content/levels2/x.mwlevel")) << "a windowed run writes anywhere";

    HeadlessIn run(t / "game");
    set_user_directory(t / "user/Mopwright/");
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"content/scripts/main3.tmp", false},
        {"content", false},
        {"output.log", false},
        {t / "game/content/sprites/x", false},
        {t / "game/../game/new", false},
        {t / "user/Mopwright/user/save/quit", true},
        {t / "user/Mopwright/output.log", true},
        {t / "elsewhere/out.mwreplay", true},
        {"../out.mwreplay", true},
    };
    for(const Case& c : cases) EXPECT_EQ(kt_may_write(c.path), c.allowed) << c.path;

    // A user folder inside the game's folder is still the user's.
    fs::create_directories(t / "game/home/Mopwright");
    set_user_directory(t / "game/home/Mopwright/");
    EXPECT_TRUE(kt_may_write(t / "game/home/Mopwright/user/levels/a"));
    EXPECT_FALSE(kt_may_write(t / "game/home/other"));

    // Making folders goes through the same door; a folder that is there
    // already is no write.
    EXPECT_EQ(create_path("content/new"), 0);
    EXPECT_FALSE(fs::exists(t / "elsewhere/content/new"));
    EXPECT_EQ(create_path(t / "game/home/Mopwright/user"), 1);
}
