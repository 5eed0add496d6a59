/*
 * Holds the user folder, either the override or the platform's folder read once, behind one mutex,
 * and creates the well-known folders under it and under the content root. The listing functions
 * send fixed patterns through ktFileLists::instance() into the calling thread's list.
 * get_file_at_index() and clear_file_list() then act on that same thread's list, so a listing and
 * its reads must happen on one thread.
 */
#include "core/paths.h"

#include "core/file_list.h"
#include "core/run_mode.h"
#include "platform/user_folder.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

namespace {

std::mutex g_user_mutex;
std::string g_user_override;

// Without a live ktFileLists, nothing is listed and 0 is returned.
unsigned list_into_thread(const std::string& pattern)
{
    ktFileLists* lists = ktFileLists::instance();
    return lists ? lists->list(pattern) : 0;
}

} // namespace

std::string get_user_directory()
{
    std::lock_guard lock(g_user_mutex);
    // The override is checked on every call, so set_user_directory() takes effect at once, and
    // empty text falls back to the platform folder.
    if(!g_user_override.empty()) return g_user_override;
    // The environment does not change under a running game: read it once.
    static const std::string platform_folder = user_data_folder();
    return platform_folder;
}

void set_user_directory(const std::string& folder)
{
    std::lock_guard lock(g_user_mutex);
    g_user_override = folder;
}

void create_well_known_folders(const std::string& content_root)
{
    const std::string user = get_user_directory();
    std::error_code ignored;
    // The error_code overload keeps a failure from throwing, and the mkdir calls below then fail
    // quietly as well.
    std::filesystem::create_directories(user, ignored);
    // The names are appended with no separator, so the user folder must end in "/". A mkdir that
    // fails because the folder exists is ignored.
    for(const char* folder : {"user", "user/save", "user/levels", "user/level_src"})
        mkdir((user + folder).c_str(), 0777);
    // A headless run leaves the game's folder as it is.
    if(kt_headless()) return;
    for(const char* folder : {"content/scripts", "content/plugins"}) mkdir((content_root + folder).c_str(), 0777);
}

unsigned get_level_list_download() { return list_into_thread(get_user_directory() + "user/levels/"); }
unsigned get_level_list_user() { return list_into_thread(get_user_directory() + "user/level_src/"); }
unsigned get_level_list_dlc() { return list_into_thread("content/levels3/"); }
unsigned get_level_save_list() { return list_into_thread(get_user_directory() + "user/save/"); }
unsigned get_plugin_list() { return list_into_thread("content/plugins/"); }
// With no slash, this lists working-folder files whose names start with "recordings".
unsigned get_recording_list() { return list_into_thread("recordings"); }

std::string get_file_at_index(unsigned index)
{
    ktFileLists* lists = ktFileLists::instance();
    return lists ? lists->at(index) : std::string();
}

void clear_file_list()
{
    // Empties this thread's list but keeps its vector for the next listing.
    if(ktFileLists* lists = ktFileLists::instance()) lists->clear();
}
