/*
 * Works out the per-user data folder. user_data_folder reads HOME and XDG_DATA_HOME and looks up
 * the account's home only when HOME is unset or empty. It passes all three to
 * user_data_folder_from, which uses the first usable one in that order and appends the folder's
 * suffix.
 */
#include "platform/user_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

bool usable(const char* text) { return text && *text; }

// "/a/b//" -> "/a/b", so the suffix never doubles the separator; "/" -> "".
std::string without_trailing_slashes(std::string path)
{
    while(!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

std::string account_home()
{
    // sysconf returns -1 when the size is indeterminate; a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if(getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

} // namespace

std::string user_data_folder_from(const char* xdg_data_home, const char* home, const char* account_home)
{
    std::string base;
    // The XDG rules say a relative value is invalid and must be ignored.
    if(usable(xdg_data_home) && xdg_data_home[0] == '/')
        base = without_trailing_slashes(xdg_data_home);
    else if(usable(home))
        base = without_trailing_slashes(home) + "/.local/share";
    else if(usable(account_home))
        base = without_trailing_slashes(account_home) + "/.local/share";
    else
        return "Mopwright/";
    // Trailing slashes are removed first, so HOME "/" becomes "" and gives
    // "/.local/share/Mopwright/".
    return base + "/Mopwright/";
}

std::string user_data_folder()
{
    const char* home = std::getenv("HOME");
    // Kept in a named string so the pointer from c_str stays valid during the call.
    std::string fallback = usable(home) ? std::string() : account_home();
    return user_data_folder_from(std::getenv("XDG_DATA_HOME"), home, fallback.c_str());
}
