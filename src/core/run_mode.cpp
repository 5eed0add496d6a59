#include "core/run_mode.h"

#include "core/log.h"
#include "core/paths.h"

#include <atomic>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& path, const fs::path& folder)
{
    auto p = path.begin();
    for(auto f = folder.begin(); f != folder.end(); ++f, ++p)
    {
        if(f->empty()) continue; // the trailing separator of a folder
        if(p == path.end() || *p != *f) return false;
    }
    return true;
}

// Inside the folder as written or with symbolic links resolved (as far as
// the path exists): the game's content is often a link to somewhere else.
bool below(const fs::path& path, const fs::path& folder)
{
    std::error_code ec;
    const fs::path written = fs::absolute(path, ec).lexically_normal();
    const fs::path base = fs::absolute(folder, ec).lexically_normal();
    if(inside(written, base)) return true;
    const fs::path real = fs::weakly_canonical(written, ec);
    if(ec) return false;
    const fs::path real_base = fs::weakly_canonical(base, ec);
    return !ec && inside(real, real_base);
}

} // namespace

std::atomic<bool> kt_headless_flag{false};

void kt_set_headless(bool on) { kt_headless_flag.store(on, std::memory_order_relaxed); }

bool kt_may_write(const std::string& path)
{
    if(!kt_headless()) return true;
    const std::string user = get_user_directory();
    if(!user.empty() && below(path, user)) return true;
    std::error_code ec;
    const fs::path game = fs::current_path(ec);
    if(ec || !below(path, game)) return true;
    kt_log << "Headless run: nothing is written into the game's folder: " << path << "\n";
    return false;
}
