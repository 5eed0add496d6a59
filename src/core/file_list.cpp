/*
 * Finds the files in one folder whose names start with a given prefix, sorts them ignoring ASCII
 * case, and keeps the result in a vector owned by the calling thread. The vector sits in a thread
 * slot under m_key, which is taken in the constructor with delete_list as the way to free a list.
 * own_list() creates the calling thread's vector on first need, and list() refills it. at(),
 * size() and clear() read only the existing vector and treat a thread that has none as having an
 * empty list. Free functions reach the live object through instance().
 */
#include "core/file_list.h"

#include "core/thread_slots.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The instance that instance() returns. The constructor stores it, and the destructor clears it
// only while it still points at that object, so destroying an older instance leaves a newer one in
// place.
std::atomic<ktFileLists*> g_instance{nullptr};

void delete_list(void* list) { delete static_cast<std::vector<std::string>*>(list); }

// Only A to Z are folded, so bytes outside ASCII compare unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive ASCII order; names equal but for case fall back to byte
// order so the result does not depend on the order the folder gave them.
bool name_less(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for(std::size_t i = 0; i < n; ++i)
    {
        // The cast to unsigned char keeps bytes above 127 after ASCII letters even where char is
        // signed.
        const auto x = static_cast<unsigned char>(lower(a[i]));
        const auto y = static_cast<unsigned char>(lower(b[i]));
        if(x != y) return x < y;
    }
    // When one name is a prefix of the other, the shorter sorts first, so "ab" comes before "abc".
    // Otherwise byte order decides, which puts "Readme" (82) before "readme" (114).
    if(a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

bool is_listed_file(int folder_fd, const dirent* entry)
{
    if(entry->d_type == DT_DIR) return false;
    // Regular files and other non-folder types such as pipes are listed without a stat call.
    if(entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return true;
    // Links and file systems without d_type: ask about the target. A broken
    // link cannot be opened, so it is not listed either.
    struct stat info {};
    // Flags 0 follows links, and the name is resolved relative to the open folder's descriptor.
    if(fstatat(folder_fd, entry->d_name, &info, 0) != 0) return false;
    return !S_ISDIR(info.st_mode);
}

void append_files(const std::string& folder, const std::string& prefix, std::vector<std::string>& names)
{
    DIR* dir = opendir(folder.c_str());
    if(!dir) return;
    const int fd = dirfd(dir);
    while(const dirent* entry = readdir(dir))
    {
        if(std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // The prefix match is case-sensitive, and an empty prefix matches every name.
        if(std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        if(is_listed_file(fd, entry)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
}

} // namespace

ktFileLists::ktFileLists() : m_key(take_key(&delete_list)) { g_instance.store(this); }

ktFileLists::~ktFileLists()
{
    ktFileLists* self = this;
    // Only clears the global if it still holds this object.
    g_instance.compare_exchange_strong(self, nullptr);
    free_key(m_key);
}

ktFileLists* ktFileLists::instance() { return g_instance.load(); }

std::vector<std::string>* ktFileLists::current_list() const
{
    return static_cast<std::vector<std::string>*>(get_thread_slot(m_key));
}

std::vector<std::string>* ktFileLists::own_list()
{
    auto* names = current_list();
    if(!names)
    {
        names = new std::vector<std::string>;
        // Refused only while the thread is being torn down.
        if(!set_thread_slot(m_key, names))
        {
            delete names;
            return nullptr;
        }
    }
    return names;
}

unsigned ktFileLists::list(const std::string& pattern)
{
    std::vector<std::string>* list = own_list();
    if(!list) return 0;
    std::vector<std::string>& names = *list;
    names.clear();
    // clear() keeps the capacity, so the reserve takes effect only the first time or after a
    // smaller buffer.
    if(names.capacity() < 512) names.reserve(512);

    // Splits at the last slash, for example "content/recordings" gives folder "content/" and
    // prefix "recordings", while "content/plugins/" gives prefix "" and "recordings" gives folder
    // ".".
    const auto slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    append_files(folder, prefix, names);
    std::sort(names.begin(), names.end(), name_less);
    return static_cast<unsigned>(names.size());
}

std::string ktFileLists::at(unsigned index) const
{
    const auto* names = current_list();
    // A thread that never listed, or an index at or past the end, gives empty text.
    return names && index < names->size() ? (*names)[index] : std::string();
}

unsigned ktFileLists::size() const
{
    const auto* names = current_list();
    return names ? static_cast<unsigned>(names->size()) : 0;
}

void ktFileLists::clear()
{
    if(auto* names = current_list()) names->clear();
}
