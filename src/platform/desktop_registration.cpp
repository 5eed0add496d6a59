/*
 * Builds a freedesktop desktop entry and a shared-mime-info package for the game's executable. It
 * writes them under the user's data folder only when their content changed, then runs the
 * desktop's cache and default-handler tools. register_url_scheme gathers the inputs from the
 * environment and /proc/self/exe and passes them to register_desktop_integration, whose run
 * callback is the only place processes start, so the core can work with a substitute runner.
 * Failures come back as a result carrying a problem text.
 */
#include "platform/desktop_registration.h"

#include "core/log.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

const char* const desktop_file_name = "mopwright.desktop";
const char* const mime_file_name = "mopwright.xml";
// The link scheme and both file types; the same list fills the entry's MimeType line and the
// xdg-mime default command, so the two stay in step.
const char* const mime_types[] = {"x-scheme-handler/mopwright", "application/mopwright-level",
                                  "application/mopwright-replay"};

// Keeps a lone "/" so the root never turns into an empty path.
std::string without_trailing_slashes(std::string path)
{
    while(path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// mkdir -p, mode 0700 for what we create; true when the folder exists.
bool make_folders(const std::string& path)
{
    struct stat info {};
    if(stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::size_t slash = path.find_last_of('/');
    // Parents are made first by recursion, which stops at the root when the slash is at index 0;
    // EEXIST below covers a folder made by someone else between the stat and the mkdir.
    if(slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash))) return false;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool read_whole(const std::string& path, std::string& out)
{
    std::ifstream file(path, std::ios::binary);
    if(!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    out = text.str();
    return true;
}

// 0 unchanged, 1 written, -1 failed.
int write_if_different(const std::string& path, const std::string& content)
{
    std::string current;
    // Identical content returns 0 without touching the file, which lets the caller skip the tools
    // on an unchanged start.
    if(read_whole(path, current) && current == content) return 0;
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if(fd < 0) return -1;
    std::size_t done = 0;
    while(done < content.size())
    {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        done += std::size_t(n);
    }
    // The data is synced before the rename, so when the new file replaces the old one it is
    // complete on disk, and readers see either the old content or the new.
    const bool ok = done == content.size() && fsync(fd) == 0;
    close(fd);
    if(!ok || rename(temp.c_str(), path.c_str()) != 0)
    {
        unlink(temp.c_str());
        return -1;
    }
    return 1;
}

// Quoting of an Exec argument: inside double quotes, `"`, `` ` ``, `$` and
// `\` take a backslash, and every backslash of that is doubled again by the
// string escaping of the desktop file; "%" becomes "%%".
std::string exec_quoted(const std::string& path)
{
    std::string out = "\"";
    for(char c : path)
    {
        // Example: a double quote is preceded by two backslashes in the file, which the desktop's
        // string unescaping turns into one; that leaves the shell-style escape the Exec rules
        // need. A backslash becomes four.
        if(c == '"' || c == '`' || c == '$') out += "\\\\";
        if(c == '\\') out += "\\\\\\";
        if(c == '%')
        {
            out += "%%";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string desktop_data_home_from(const char* xdg_data_home, const char* home)
{
    // A relative XDG value is invalid and ignored.
    if(xdg_data_home && xdg_data_home[0] == '/') return without_trailing_slashes(xdg_data_home);
    // Example: with XDG_DATA_HOME unset and HOME set to "/home/u/", the result is
    // "/home/u/.local/share".
    if(home && home[0] == '/') return without_trailing_slashes(home) + "/.local/share";
    return {};
}

std::string desktop_entry_text(const std::string& executable)
{
    if(executable.empty() || executable[0] != '/') return {};
    // Control bytes are refused because a newline would end the Exec line early and let the rest
    // be read as another key.
    for(unsigned char c : executable)
        if(c < 0x20 || c == 0x7f) return {};
    std::string types;
    for(const char* type : mime_types) types += std::string(type) + ";";
    // The trailing %u is the field code through which the desktop passes the clicked link or file
    // to the executable.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Mopwright\n"
           "Comment=A platformer about cleaning\n"
           "Exec=" +
           exec_quoted(executable) +
           " %u\n"
           "Terminal=false\n"
           "Categories=Game;ActionGame;\n"
           "MimeType=" +
           types + "\n";
}

std::string mime_package_text()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/mopwright-level\">\n"
           "    <comment>Mopwright level</comment>\n"
           "    <magic priority=\"50\"><match type=\"string\" offset=\"0\" value=\"MW_LVL\"/></magic>\n"
           "    <glob pattern=\"*.mwlevel\"/>\n"
           "  </mime-type>\n"
           "  <mime-type type=\"application/mopwright-replay\">\n"
           "    <comment>Mopwright replay</comment>\n"
           "    <magic priority=\"50\"><match type=\"string\" offset=\"0\" value=\"MW_RPL\"/></magic>\n"
           "    <glob pattern=\"*.mwreplay\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

ktDesktopRegistrationResult register_desktop_integration(const ktDesktopRegistration& registration)
{
    ktDesktopRegistrationResult result;
    if(registration.data_home.empty() || registration.data_home[0] != '/')
    {
        result.problem = "no user data folder";
        return result;
    }
    const std::string entry = desktop_entry_text(registration.executable);
    if(entry.empty())
    {
        result.problem = "executable path unusable in a desktop entry";
        return result;
    }
    const std::string applications = registration.data_home + "/applications";
    const std::string packages = registration.data_home + "/mime/packages";
    if(!make_folders(applications) || !make_folders(packages))
    {
        result.problem = "cannot create the desktop folders";
        return result;
    }
    const int desktop = write_if_different(applications + "/" + desktop_file_name, entry);
    const int mime = write_if_different(packages + "/" + mime_file_name, mime_package_text());
    if(desktop < 0 || mime < 0)
    {
        result.problem = "cannot write the desktop files";
        return result;
    }
    // Each write adds 1 when it changed its file, so this is 0, 1 or 2.
    result.files_written = desktop + mime;
    result.ok = true;
    // Example: a later start with identical files and force off gets 0 here and returns without
    // running any tool; with no run callback nothing runs, yet ok stays true.
    if((result.files_written == 0 && !registration.force) || !registration.run) return result;

    std::vector<std::vector<std::string>> commands;
    commands.push_back({"update-mime-database", registration.data_home + "/mime"});
    commands.push_back({"update-desktop-database", applications});
    std::vector<std::string> defaults = {"xdg-mime", "default", desktop_file_name};
    for(const char* type : mime_types) defaults.push_back(type);
    commands.push_back(defaults);
    // The runner's exit status is ignored and every command is recorded, so a missing tool neither
    // stops the later ones nor fails the registration.
    for(const auto& command : commands)
    {
        registration.run(command);
        result.commands_run.push_back(command);
    }
    return result;
}

int run_program(const std::vector<std::string>& argv, int timeout_ms)
{
    if(argv.empty()) return -1;
    std::vector<char*> args;
    for(const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams point at /dev/null, so the tools' output never reaches the game's
    // terminal and a tool reading input sees end of file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if(error != 0) return -1;
    int status = 0;
    // Polls every 10 ms; `waited` counts sleeps rather than measured time, so with the default
    // 10000 the child is killed after about a thousand polls.
    for(int waited = 0;; waited += 10)
    {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if(done == pid) break;
        if(done < 0 && errno != EINTR) return -1;
        if(waited >= timeout_ms)
        {
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child so it does not remain a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    // 127, the conventional status for a command that could not be executed, is folded into -1, as
    // is a death by signal.
    if(WIFEXITED(status) && WEXITSTATUS(status) != 127) return WEXITSTATUS(status);
    return -1;
}

void register_url_scheme(bool force)
{
    char path[PATH_MAX];
    // readlink adds no NUL, so the length it returns sizes the string below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if(n <= 0) return;
    ktDesktopRegistration registration;
    registration.data_home = desktop_data_home_from(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    registration.executable.assign(path, std::size_t(n));
    registration.run = [](const std::vector<std::string>& argv) { return run_program(argv); };
    registration.force = force;
    const ktDesktopRegistrationResult result = register_desktop_integration(registration);
    if(!result.ok) kt_log << "URL scheme not registered: " << result.problem << "\n";
}
