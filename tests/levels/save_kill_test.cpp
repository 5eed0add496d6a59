// A save game killed mid-write: a child process writes a large new save over
// an old one again and again and is killed at some point; the file is then
// always either the old save or the whole new one, never a mix or a stub.
#include "levels/level_file.h"
#include "levels/level_paths.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> diff_bytes(uint64_t hash, size_t picture)
{
    ktLevelMetadata metadata;
    // The picture makes the file large enough to be caught mid-write.
    metadata.picture.assign(picture, uint8_t(hash));
    return write_level_file(true, hash, metadata, {});
}

} // namespace

TEST(SaveKill, KilledWriterLeavesTheOldOrTheNewFileWhole)
{
    TempFolder folder;
    const std::string path = folder / "slot_cp.mwlevel";
    const std::vector<uint8_t> old_bytes = diff_bytes(1, 1000);
    const std::vector<uint8_t> new_bytes = diff_bytes(2, 24u << 20);
    for(const int delay_ms : {0, 3, 10, 30, 60})
    {
        ASSERT_TRUE(write_level_bytes_atomic(path, old_bytes));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if(child == 0)
        {
            for(;;) write_level_bytes_atomic(path, new_bytes);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        std::vector<uint8_t> now;
        ASSERT_TRUE(read_level_bytes(path, now, kLevelFileMax)) << delay_ms;
        EXPECT_TRUE(now == old_bytes || now == new_bytes) << delay_ms << " ms: " << now.size() << " bytes";
        ktLevelFile file;
        ktLevelReadOptions options;
        options.expect_diff = true;
        EXPECT_EQ(read_level_file(now, file, options).status, ktLevelStatus::ok) << delay_ms;
    }
}
