#include "core/file_utils.h"

#include "core/run_mode.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// rename() that fails instead of replacing an existing target, as the
// Windows move the swap was designed around does. Falls back to a check
// first on file systems without RENAME_NOREPLACE.
bool move_without_replacing(const std::string& from, const std::string& to)
{
    if(renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if(errno != EINVAL && errno != ENOSYS) return false;
    struct stat info {};
    if(lstat(to.c_str(), &info) == 0) return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

int create_path(const std::string& path)
{
    // A folder that is there already costs a headless run no refusal.
    struct stat st;
    if(kt_headless() && (stat(path.c_str(), &st) == 0 || !kt_may_write(path))) return 0;
    return mkdir(path.c_str(), 0777) == 0 ? 1 : 0;
}

bool swap_files(const std::string& a, const std::string& b)
{
    const std::string parked = a + "__tmp";
    const bool a_parked = move_without_replacing(a, parked);
    const bool b_moved = move_without_replacing(b, a);
    const bool parked_moved = move_without_replacing(parked, b);

    // Only our own parked file is put back; one that was there before is not
    // ours to touch.
    if(a_parked && !parked_moved)
    {
        if(b_moved) move_without_replacing(a, b);
        move_without_replacing(parked, a);
    }
    return true;
}

bool write_file_atomic(const std::string& path, const void* data, size_t size)
{
    if(path.empty()) return false;
    // Beside the target, so the rename stays within one file system.
    const std::string temp = path + ".saving" + std::to_string(long(getpid()));
    {
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        if(!f) return false;
        bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
        ok = std::fflush(f) == 0 && ok;
        if(ok) ok = fsync(fileno(f)) == 0;
        ok = std::fclose(f) == 0 && ok;
        if(!ok || std::rename(temp.c_str(), path.c_str()) != 0)
        {
            std::remove(temp.c_str());
            return false;
        }
    }
    return true;
}
