/*
 * Tests the single-instance channel. The first launch at a path takes a lock and listens on a Unix
 * socket there, and later launches fail to become primary and forward one text each to it. The
 * primary's listener thread hands texts and rejection reports to callbacks; Inbox turns these into
 * queues the test thread awaits with a bounded wait. TempDir gives each test a private folder, and
 * raw socket helpers play senders, leftovers and hung primaries that the class itself would not
 * produce. The cases cover launch races, message framing and size limits, stale files, cleanup,
 * descriptor flags, the peer uid check, and how the default socket path is chosen from
 * XDG_RUNTIME_DIR or a per-uid folder under a tmp base.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long to wait for the listener thread before calling it lost. Only a
// hang hits this; it is not a speed requirement.
constexpr auto patience = 20s;

// A fresh folder under /tmp (mode 0700), removed with its contents afterwards.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/mw-single-instance-XXXXXX";
        // mkdtemp creates the folder with mode 0700; if it fails, path_ stays empty, which SetUp
        // treats as a failed test.
        if(mkdtemp(name)) path_ = name;
    }
    ~TempDir()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Collects what the listener thread hands over, for the test thread to await.
class Inbox {
public:
    // The sink callbacks run on the listener thread and only push under the mutex; they capture
    // this, so the Inbox must outlive every listener that holds them.
    std::function<void(std::string)> text_sink()
    {
        return [this](std::string text) { push(texts_, std::move(text)); };
    }
    std::function<void(const std::string&)> report_sink()
    {
        return [this](const std::string& line) { push(reports_, line); };
    }
    // Blocks for up to patience; nullopt then fails the comparison instead of hanging the test.
    std::optional<std::string> next_text() { return pop(texts_); }
    std::optional<std::string> next_report() { return pop(reports_); }
    // Checks without waiting, to prove that nothing extra arrived.
    bool no_texts()
    {
        std::lock_guard lock(mutex_);
        return texts_.empty();
    }

private:
    void push(std::deque<std::string>& queue, std::string item)
    {
        {
            std::lock_guard lock(mutex_);
            queue.push_back(std::move(item));
        }
        // Texts and reports share one condition variable, so every waiter is woken and each
        // rechecks its own queue; notifying after unlocking spares the woken thread an immediate
        // block on the mutex.
        arrived_.notify_all();
    }
    std::optional<std::string> pop(std::deque<std::string>& queue)
    {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and items queued before the wait began.
        if(!arrived_.wait_for(lock, patience, [&] { return !queue.empty(); })) return std::nullopt;
        std::string item = std::move(queue.front());
        queue.pop_front();
        return item;
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::string> texts_;
    std::deque<std::string> reports_;
};

sockaddr_un address_of(const std::string& path)
{
    // Zero-initialising leaves a NUL after the copied path, and bind and connect are given the
    // whole struct.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

int connect_to(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(path);
    // On connect failure the socket is closed and -1 returned; a failed socket call already yields
    // -1.
    if(fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` exactly as given, closes the sending side and tells whether
// the primary acknowledged.
bool send_raw(const std::string& path, const std::string& bytes)
{
    int fd = connect_to(path);
    if(fd < 0) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    bool sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    // Half-closing ends the message for the primary, so a missing NUL shows up as end of stream;
    // the primary's single reply byte is the acknowledgement, and a close without it means
    // rejection.
    shutdown(fd, SHUT_WR);
    char reply = 0;
    bool acknowledged = sent && recv(fd, &reply, 1, 0) == 1;
    close(fd);
    return acknowledged;
}

// Leaves a socket file behind the way a crashed instance does.
void leave_closed_socket(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(path);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    // Closed without unlink: the socket file stays, but nothing accepts on it.
    close(fd);
}

void make_file(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
}

bool is_socket(const std::string& path)
{
    struct stat info {};
    // Uses lstat, so a symlink at the path is judged as itself and not as its target.
    return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
    void listen_on(ktSingleInstance& primary) { primary.start_listening(inbox.text_sink(), inbox.report_sink()); }

    TempDir dir;
    // The socket path every fixture test uses, inside its own folder.
    const std::string path = dir.path() + "/Mopwright-2.0";
    Inbox inbox; // declared before any instance, so it outlives their threads
};

TEST_F(SingleInstance, FirstLaunchIsPrimaryLaterOnesAreSecondary)
{
    ktSingleInstance primary(path);
    ASSERT_TRUE(primary.become_primary());
    EXPECT_TRUE(primary.has_channel());
    EXPECT_EQ(primary.problem(), "");
    EXPECT_TRUE(is_socket(path));

    for(int i = 0; i < 3; ++i)
    {
        ktSingleInstance later(path);
        EXPECT_FALSE(later.become_primary());
        EXPECT_FALSE(later.has_channel());
    }
    EXPECT_TRUE(primary.become_primary()); // asking again changes nothing
}

TEST_F(SingleInstance, OnlyOneOfSimultaneousLaunchesWins)
{
    // flock conflicts between separate opens even inside one process, so
    // threads stand in for processes here.
    constexpr int launches = 8;
    std::vector<std::unique_ptr<ktSingleInstance>> instances;
    for(int i = 0; i < launches; ++i) instances.push_back(std::make_unique<ktSingleInstance>(path));
    // The latch releases all threads together so that their become_primary calls race.
    std::latch start(launches);
    std::atomic<int> primaries{0};
    std::vector<std::thread> threads;
    for(auto& instance : instances)
        threads.emplace_back([&, one = instance.get()] {
            start.arrive_and_wait();
            if(one->become_primary()) ++primaries;
        });
    for(auto& thread : threads) thread.join();
    EXPECT_EQ(primaries.load(), 1);
}

TEST_F(SingleInstance, ForwardedTextsArriveExactlyOrAreRejected)
{
    struct Case {
        const char* label;
        std::string text;
        bool delivered;
        std::string arrives; // what the callback gets when delivered
    };
    // Exactly max_text bytes; the next case shows that one byte more is refused.
    const std::string longest(ktSingleInstance::max_text, 'x');
    const std::string utf8 = "mopwright://play/Bücher \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
    const Case cases[] = {
        {"level link", "mopwright://play/level-12", true, "mopwright://play/level-12"},
        {"empty", "", true, ""},
        {"non-ASCII UTF-8", utf8, true, utf8},
        {"spaces and control bytes", "a b\tc\nd\r\x01\xFF", true, "a b\tc\nd\r\x01\xFF"},
        {"longest allowed", longest, true, longest},
        {"one byte too long", longest + "y", false, ""},
        {"far too long", std::string(300 * 1024, 'z'), false, ""},
        {"inner NUL ends the argument", std::string("ab\0cd", 5), true, "ab"},
    };

    ktSingleInstance primary(path);
    ASSERT_TRUE(primary.become_primary());
    listen_on(primary);
    ktSingleInstance secondary(path);
    ASSERT_FALSE(secondary.become_primary());

    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // forward returns whether the primary acknowledged.
        EXPECT_EQ(secondary.forward(c.text), c.delivered);
        // The listener serves one sender at a time, so a marker sent next is
        // the next text: a rejected one never reached the callback.
        if(c.delivered)
        {
            EXPECT_EQ(inbox.next_text(), c.arrives);
        }
        else
        {
            EXPECT_EQ(inbox.next_report(), "Rejected forwarded argument: longer than 65535 bytes\n");
        }
        ASSERT_TRUE(secondary.forward("marker"));
        EXPECT_EQ(inbox.next_text(), "marker");
    }
}

TEST_F(SingleInstance, RawMessagesNeedTheirNul)
{
    struct Case {
        const char* label;
        std::string bytes;
        std::optional<std::string> arrives; // nullopt: rejected
    };
    const Case cases[] = {
        {"text and NUL", std::string("abc\0", 4), "abc"},
        {"bytes after the NUL are ignored", std::string("abc\0junk\0", 9), "abc"},
        {"no NUL before the end", "abc", std::nullopt},
        {"nothing at all", "", std::nullopt},
    };

    ktSingleInstance primary(path);
    ASSERT_TRUE(primary.become_primary());
    listen_on(primary);
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // send_raw's acknowledgement must match acceptance: a message counts only if a NUL comes
        // before the sender's half-close.
        EXPECT_EQ(send_raw(path, c.bytes), c.arrives.has_value());
        if(c.arrives)
            EXPECT_EQ(inbox.next_text(), *c.arrives);
        else
            EXPECT_EQ(inbox.next_report(), "Rejected forwarded argument: it ended before its NUL\n");
        // No second text arrives: bytes after the first NUL are not delivered as another message.
        EXPECT_TRUE(inbox.no_texts());
    }
}

TEST_F(SingleInstance, LeftoversOfAnEndedInstanceDoNotBlockTheNext)
{
    struct Case {
        const char* label;
        std::function<void(const std::string&)> leave;
    };
    const Case cases[] = {
        {"closed socket", leave_closed_socket},
        {"regular file", make_file},
        {"dangling symlink", [](const std::string& at) { ASSERT_EQ(symlink("/nonexistent/socket", at.c_str()), 0); }},
        {"closed socket and its lock file",
         [](const std::string& at) {
             leave_closed_socket(at);
             make_file(at + ".lock");
         }},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempDir here;
        const std::string at = here.path() + "/Mopwright-2.0";
        // The leftover is placed before any instance exists, as an ended instance would leave it.
        c.leave(at);

        ktSingleInstance primary(at);
        ASSERT_TRUE(primary.become_primary());
        EXPECT_TRUE(primary.has_channel());
        // Each primary is destroyed at the end of its iteration, while the shared inbox lives on.
        primary.start_listening(inbox.text_sink(), inbox.report_sink());
        ktSingleInstance secondary(at);
        EXPECT_FALSE(secondary.become_primary());
        EXPECT_TRUE(secondary.forward(c.label));
        EXPECT_EQ(inbox.next_text(), c.label);
    }
}

TEST_F(SingleInstance, ANewPrimaryCanStartAfterTheOldOneEnds)
{
    {
        ktSingleInstance first(path);
        ASSERT_TRUE(first.become_primary());
        listen_on(first);
    }
    // Destroying the primary removed its socket, so a later forward finds nobody and fails.
    EXPECT_FALSE(exists(path)); // its socket went with it
    EXPECT_FALSE(ktSingleInstance(path).forward("nobody listens"));

    ktSingleInstance second(path);
    ASSERT_TRUE(second.become_primary());
    listen_on(second);
    ktSingleInstance third(path);
    EXPECT_FALSE(third.become_primary());
    EXPECT_TRUE(third.forward("to the second"));
    EXPECT_EQ(inbox.next_text(), "to the second");
}

TEST_F(SingleInstance, OnlyItsOwnSocketFileIsRemoved)
{
    {
        ktSingleInstance primary(path);
        ASSERT_TRUE(primary.become_primary());
        // Someone else's file now sits at the path.
        ASSERT_EQ(unlink(path.c_str()), 0);
        make_file(path);
    }
    // On destruction the primary checks what sits at the path and leaves alone a file that is not
    // its socket.
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(is_socket(path));
}

TEST_F(SingleInstance, ASilentSenderIsDroppedAndTheNextServed)
{
    ktSingleInstance primary(path);
    ASSERT_TRUE(primary.become_primary());
    listen_on(primary);

    int silent = connect_to(path);
    ASSERT_GE(silent, 0);
    ASSERT_EQ(send(silent, "abc", 3, MSG_NOSIGNAL), 3); // no NUL, never closes
    // The listener gives up on this sender after its own read timeout and reports it.
    EXPECT_EQ(inbox.next_report(), "Rejected forwarded argument: timed out\n");

    // The listener is free again for the next sender.
    EXPECT_TRUE(ktSingleInstance(path).forward("next"));
    EXPECT_EQ(inbox.next_text(), "next");
    close(silent);
}

TEST_F(SingleInstance, ForwardGivesUpOnAPrimaryThatNeverAnswers)
{
    // Listens (so connecting succeeds) but never accepts or reads.
    int hung = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = address_of(path);
    ASSERT_EQ(bind(hung, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The backlog lets connect complete without any accept, so forward must rely on its own
    // timeout to return false.
    ASSERT_EQ(listen(hung, 4), 0);

    EXPECT_FALSE(ktSingleInstance(path).forward("into the void"));
    close(hung);
}

TEST_F(SingleInstance, WithoutAUsablePathItRunsAloneAndSaysWhy)
{
    struct Case {
        const char* label;
        std::string path;
        const char* reason;
    };
    // A socket address holds 108 path bytes on Linux, so the folder plus 120 p's can never fit.
    const Case cases[] = {
        {"no safe place", "", "no private folder"},
        {"longer than a socket address holds", dir.path() + "/" + std::string(120, 'p'), "too long"},
        {"folder missing", dir.path() + "/missing/Mopwright-2.0", "cannot open"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ktSingleInstance alone(c.path);
        EXPECT_TRUE(alone.become_primary());
        EXPECT_FALSE(alone.has_channel());
        // problem() names the reason and ends in a newline.
        EXPECT_NE(alone.problem().find(c.reason), std::string::npos) << alone.problem();
        EXPECT_EQ(alone.problem().back(), '\n');
        alone.start_listening(inbox.text_sink(), inbox.report_sink()); // harmless no-op
        EXPECT_FALSE(alone.forward("anything"));
    }
}

std::set<int> open_descriptors()
{
    std::vector<int> listed;
    for(const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        listed.push_back(std::stoi(entry.path().filename().string()));
    std::set<int> open; // without the one the listing itself used
    for(int fd : listed)
        if(fcntl(fd, F_GETFD) != -1) open.insert(fd);
    return open;
}

TEST_F(SingleInstance, EveryDescriptorIsClosedOnExec)
{
    // Descriptors that were open before the instance existed are not checked.
    const std::set<int> before = open_descriptors();
    ktSingleInstance primary(path);
    ASSERT_TRUE(primary.become_primary());
    listen_on(primary);
    int added = 0;
    for(int fd : open_descriptors())
    {
        if(before.count(fd)) continue;
        ++added;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // At least one descriptor must be new, or the loop checked nothing.
    EXPECT_GT(added, 0);
}

TEST_F(SingleInstance, RejectsASenderOfAnotherUser)
{
    if(geteuid() != 0) GTEST_SKIP() << "needs root to run a sender under another uid";
    constexpr uid_t nobody = 65534;
    // This test alone opens the folder and the socket, so the other user can
    // reach the primary at all.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ktSingleInstance primary(path);
    ASSERT_TRUE(primary.become_primary());
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    listen_on(primary);

    const sockaddr_un address = address_of(path);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if(child == 0)
    {
        // Only async-signal-safe calls here: the parent has other threads.
        if(setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if(fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(3);
        char reply = 0;
        bool acknowledged = send(fd, "secret\0", 7, MSG_NOSIGNAL) == 7 && recv(fd, &reply, 1, 0) == 1;
        _exit(acknowledged ? 0 : 1);
    }
    // The primary reads the peer's credentials and reports the uid instead of delivering the text.
    EXPECT_EQ(inbox.next_report(), "Rejected forwarded argument from uid 65534\n");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 1: the child connected and sent, but got no acknowledgement byte.
    EXPECT_EQ(WEXITSTATUS(status), 1); // connected, but never acknowledged
    EXPECT_TRUE(inbox.no_texts());

    // The owner still gets through afterwards.
    EXPECT_TRUE(ktSingleInstance(path).forward("mine"));
    EXPECT_EQ(inbox.next_text(), "mine");
}

TEST(SingleInstanceDefaultPath, PicksAPrivatePlaceOrNone)
{
    enum class Expect {
        runtime_dir,
        tmp_dir,
        none
    };
    struct Case {
        const char* label;
        // Builds folders below `root` and returns the XDG_RUNTIME_DIR value.
        std::function<std::optional<std::string>(const std::string& root, uid_t uid)> prepare;
        Expect expect;
        bool other_uid = false; // checks run for a uid that owns nothing here
    };
    // The mode is set by chmod after mkdir, because mkdir's mode is reduced by the umask.
    auto runtime_dir = [](mode_t mode) {
        return [mode](const std::string& root, uid_t) -> std::optional<std::string> {
            std::string run = root + "/run";
            if(mkdir(run.c_str(), 0700) != 0 || chmod(run.c_str(), mode) != 0) return std::nullopt;
            return run;
        };
    };
    // Builds something at the per-uid fallback folder and leaves XDG_RUNTIME_DIR unset.
    auto tmp_entry = [](std::function<void(const std::string& at)> make) {
        return [make](const std::string& root, uid_t uid) -> std::optional<std::string> {
            make(root + "/tmp/mopwright-" + std::to_string(uid));
            return std::nullopt;
        };
    };
    auto private_dir = [](mode_t mode) {
        return [mode](const std::string& at) {
            ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
            ASSERT_EQ(chmod(at.c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        {"private runtime dir", runtime_dir(0700), Expect::runtime_dir},
        {"runtime dir with trailing slashes",
         [&](const std::string& root, uid_t uid) {
             // Trailing slashes on the runtime folder must not carry into the socket path.
             return std::optional<std::string>(*runtime_dir(0700)(root, uid) + "//");
         },
         Expect::runtime_dir},
        {"runtime dir open to the group", runtime_dir(0740), Expect::tmp_dir},
        {"runtime dir open to others", runtime_dir(0701), Expect::tmp_dir},
        {"runtime dir missing",
         [](const std::string& root, uid_t) { return std::optional<std::string>(root + "/gone"); }, Expect::tmp_dir},
        {"runtime dir relative", [](const std::string&, uid_t) { return std::optional<std::string>("run"); },
         Expect::tmp_dir},
        {"runtime dir empty", [](const std::string&, uid_t) { return std::optional<std::string>(""); },
         Expect::tmp_dir},
        {"runtime dir unset", [](const std::string&, uid_t) { return std::optional<std::string>(); }, Expect::tmp_dir},
        {"runtime dir is a symlink",
         [&](const std::string& root, uid_t uid) -> std::optional<std::string> {
             std::string link = root + "/link";
             // The link's target is a valid private folder; only the link itself is refused.
             if(symlink(runtime_dir(0700)(root, uid)->c_str(), link.c_str()) != 0) return std::nullopt;
             return link;
         },
         Expect::tmp_dir},
        {"runtime dir is a file",
         [](const std::string& root, uid_t) {
             make_file(root + "/file");
             return std::optional<std::string>(root + "/file");
         },
         Expect::tmp_dir},
        {"runtime dir too long for a socket",
         [](const std::string& root, uid_t) -> std::optional<std::string> {
             // The root, 100 d's and the socket name together exceed a socket address, so the
             // fallback is used.
             std::string deep = root + "/" + std::string(100, 'd');
             if(mkdir(deep.c_str(), 0700) != 0) return std::nullopt;
             return deep;
         },
         Expect::tmp_dir},
        {"runtime dir of another user", runtime_dir(0700), Expect::none, true},
        {"tmp dir created", tmp_entry([](const std::string&) {}), Expect::tmp_dir},
        {"tmp dir already there", tmp_entry(private_dir(0700)), Expect::tmp_dir},
        {"tmp dir open to others", tmp_entry(private_dir(0755)), Expect::none},
        {"tmp dir with odd mode", tmp_entry(private_dir(0500)), Expect::none},
        {"tmp dir is a symlink", tmp_entry([&](const std::string& at) {
             private_dir(0700)(at + "-real");
             ASSERT_EQ(symlink((at + "-real").c_str(), at.c_str()), 0);
         }),
         Expect::none},
        {"tmp dir is a file", tmp_entry(make_file), Expect::none},
        {"tmp dir of another user", tmp_entry(private_dir(0700)), Expect::none, true},
    };

    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        TempDir root;
        const std::string tmp = root.path() + "/tmp";
        // Mode 0755 stands for a shared tmp base, in which each user's fallback folder is made.
        ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
        // The other-uid cases check for the next uid up, which owns nothing created here.
        const uid_t uid = geteuid() + (c.other_uid ? 1 : 0);
        const std::optional<std::string> xdg = c.prepare(root.path(), uid);
        std::string why;
        const std::string got =
            ktSingleInstance::default_socket_path_from(xdg ? xdg->c_str() : nullptr, uid, tmp + "/", &why);

        const std::string fallback = tmp + "/mopwright-" + std::to_string(uid);
        switch(c.expect)
        {
        case Expect::runtime_dir: EXPECT_EQ(got, root.path() + "/run/Mopwright-2.0"); break;
        case Expect::tmp_dir: {
            EXPECT_EQ(got, fallback + "/Mopwright-2.0");
            struct stat info {};
            ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
            // Masked with 07777 to include the setuid, setgid and sticky bits; the fallback must
            // end at exactly 0700, whether it was created or found.
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            break;
        }
        case Expect::none:
            EXPECT_EQ(got, "");
            // The refusal reason names the fallback folder it turned down.
            EXPECT_NE(why.find(fallback), std::string::npos) << why;
            break;
        }
    }
}

TEST(SingleInstanceDefaultPath, FallbackBaseTooLongGivesNone)
{
    std::string why;
    // A base of a hundred characters cannot hold the fallback folder and the socket name within a
    // socket address.
    EXPECT_EQ(ktSingleInstance::default_socket_path_from(nullptr, geteuid(), "/tmp/" + std::string(100, 'b'), &why),
              "");
    EXPECT_NE(why.find("too long"), std::string::npos) << why;
}

TEST(SingleInstanceDefaultPath, ReadsTheEnvironment)
{
    TempDir run;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Saved so that the process environment can be restored for later tests.
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);
    // The TempDir is owned by this process and has mode 0700, so it qualifies as the runtime
    // folder.
    EXPECT_EQ(ktSingleInstance::default_socket_path(), run.path() + "/Mopwright-2.0");
    if(restore)
        setenv("XDG_RUNTIME_DIR", restore->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
