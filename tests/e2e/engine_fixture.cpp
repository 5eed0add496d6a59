/*
 * Makes a temporary folder per fixture that holds a copy of the engine binary, reads and writes
 * files below it, and launches that binary there with a fixed headless environment that callers
 * can extend. run forks, sends the child's standard output and error into two pipes, and drains
 * both with poll until they close or a deadline passes; it then reaps the child and reads
 * output.log from the folder. start gives the child /dev/null for all three streams and does not
 * wait, so stop_engine must reap it later. wait_for_log re-reads output.log until the text
 * appears.
 */
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Returns pointers into the strings of v, with a terminating null as execve needs; v must outlive
// the result and stay unresized, since the pointers point into its buffers.
std::vector<char*> c_strings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for(auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The base environment with the extra entries; an extra entry replaces a
// base entry of the same name.
std::vector<std::string> merged_env(std::vector<std::string> base, const std::vector<std::string>& extra)
{
    for(const std::string& e : extra)
    {
        // The name keeps its '=' so that "HOME=" cannot match "HOMEDIR=..."; for example,
        // "SDL_VIDEODRIVER=x11" gives "SDL_VIDEODRIVER=", which erases "SDL_VIDEODRIVER=offscreen"
        // before the new entry is appended.
        const std::string name = e.substr(0, e.find('=') + 1);
        std::erase_if(base, [&](const std::string& b) { return b.compare(0, name.size(), name) == 0; });
        base.push_back(e);
    }
    return base;
}

} // namespace

EngineFolder::EngineFolder()
{
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array rather than a
    // literal.
    char templ[] = "/tmp/mw-e2e-XXXXXX";
    root_ = mkdtemp(templ);
    // A copy, not a link: the engine works in the folder of its real path.
    fs::copy_file(MW_EXECUTABLE, root_ + "/mopwright");
    fs::create_directories(root_ + "/content");
    fs::create_directories(root_ + "/home");
    fs::create_directories(root_ + "/run");
    chmod((root_ + "/run").c_str(), 0700);
}

EngineFolder::~EngineFolder()
{
    std::error_code ec;
    // A failed test leaves its folder on disk for inspection; removal errors go into ec instead of
    // throwing.
    if(!::testing::Test::HasFailure()) fs::remove_all(root_, ec);
}

void EngineFolder::write(const std::string& relative, const std::string& text) const
{
    const fs::path p = fs::path(root_) / relative;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(p, std::ios::binary) << text;
}

void EngineFolder::remove(const std::string& relative) const
{
    std::error_code ec;
    fs::remove_all(fs::path(root_) / relative, ec);
}

bool EngineFolder::exists(const std::string& relative) const { return fs::exists(fs::path(root_) / relative); }

std::string EngineFolder::read(const std::string& relative) const
{
    std::ifstream f(fs::path(root_) / relative, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened reads as an empty string; wait_for_log relies on this while the
    // log does not yet exist.
    ss << f.rdbuf();
    return ss.str();
}

bool EngineFolder::ship_demo_level(const std::string& map) const
{
    copy_engine_content("content/shaders");
    copy_engine_content("content/scripts");
    copy_engine_content("content_src/scripts");
    write("map.txt", map);
    std::filesystem::create_directories(root_ + "/content/levels2");
    // Both paths are single-quoted for the shell so spaces survive. Success needs exit status 0
    // and the output file to exist.
    const std::string command = std::string("'") + MW_MAPBUILD + "' '" + root_ + "/map.txt' '" + root_ +
                                "/content/levels2/demo.mwlevel' > /dev/null";
    return std::system(command.c_str()) == 0 && exists("content/levels2/demo.mwlevel");
}

void EngineFolder::copy_engine_content(const std::string& relative) const
{
    const fs::path source = fs::path(MW_SOURCE_ROOT) / relative;
    const fs::path target = fs::path(root_) / relative;
    fs::create_directories(target.parent_path());
    // overwrite_existing lets a repeated copy replace files that are already there.
    fs::copy(source, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<std::string> EngineFolder::base_env() const
{
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen",
                                    "SDL_AUDIODRIVER=dummy",
                                    "ALSOFT_DRIVERS=null",
                                    "MW_NO_MESSAGE_BOX=1",
                                    "HOME=" + root_ + "/home",
                                    "XDG_DATA_HOME=" + root_ + "/home/data",
                                    "XDG_RUNTIME_DIR=" + root_ + "/run",
                                    "PATH=/usr/bin:/bin"};
    return env;
}

int EngineFolder::start(const std::vector<std::string>& args, const std::vector<std::string>& env) const
{
    std::vector<std::string> argv = {root_ + "/mopwright"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = merged_env(base_env(), env);
    // The child runs in place of the tests only after execve succeeds; on failure _exit(127) ends
    // it without running the parent's exit handlers.
    const pid_t pid = fork();
    if(pid == 0)
    {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        auto a = c_strings(argv);
        auto e = c_strings(envp);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    // The caller must reap this process, for example with stop_engine.
    return pid;
}

EngineResult EngineFolder::run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                               double timeout_s) const
{
    std::vector<std::string> argv = {root_ + "/mopwright"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = merged_env(base_env(), env);

    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    const pid_t pid = fork();
    if(pid == 0)
    {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        auto a = c_strings(argv);
        auto e = c_strings(envp);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    // The parent closes its write ends; otherwise its own copies would keep read from ever
    // returning 0, and the loop would run until the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);

    EngineResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = 2;
    char buf[4096];
    while(open_pipes > 0)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0)
        {
            result.timed_out = true;
            // After the kill, the pipes still open are closed below and waitpid reaps the child,
            // so signal becomes SIGKILL.
            kill(pid, SIGKILL);
            break;
        }
        // The poll timeout is the remaining time; for timeout_s 30 the first poll waits at most
        // 30000 ms. A timeout or an interrupted poll only rechecks the deadline.
        if(poll(fds, 2, int(left.count())) <= 0) continue;
        for(int i = 0; i < 2; ++i)
        {
            // POLLHUP is included so a closed pipe is read once more, returns 0 and is counted
            // closed; descriptors set to -1 are ignored.
            if(fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if(n <= 0)
            {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
            else
            {
                (i == 0 ? result.out : result.err).append(buf, size_t(n));
            }
        }
    }
    for(auto& f : fds)
        if(f.fd >= 0) close(f.fd);

    int status = 0;
    waitpid(pid, &status, 0);
    if(WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if(WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // The log comes from the folder root and is empty when the engine wrote none there.
    result.log = read("output.log");
    return result;
}

bool wait_for_log(const EngineFolder& folder, const std::string& text, double timeout_s)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    // The whole log is re-read every 20 ms.
    while(std::chrono::steady_clock::now() < deadline)
    {
        if(folder.read("output.log").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int stop_engine(int pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // A process ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
