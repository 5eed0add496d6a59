// Accounts and score boards end to end: the real executable registers, logs
// in to the service and the backend, submits a recorded run with its replay
// and reads the level's board back, all against the real reference server
// started by the test. A server that is down or answers garbage never stops
// the frames.

#include "engine_fixture.h"
#include "tiny_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The port is left zero by the value-initialised address, so bind lets the kernel choose a free
// loopback port, and getsockname reads that choice back.
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// True once something accepts connections on the loopback port; used to wait for the server and to
// check it.
bool connectable(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The reference server on a free loopback port, with its data in `folder`
// and the levels of `levels` known to it.
class ReferenceServer {
public:
    // Forks the server process on a fresh port, then waits until it accepts connections.
    ReferenceServer(const std::string& folder, const std::string& levels)
    {
        std::filesystem::create_directories(folder);
        m_port = free_port();
        const std::vector<std::string> args = {
            MW_SERVER, "--port", std::to_string(m_port), "--data", folder, "--levels", levels, "--quiet"};
        // In the child, m_pid is 0 and the server replaces the process image; the parent keeps the
        // child's pid for the destructor.
        m_pid = fork();
        if(m_pid == 0)
        {
            std::vector<char*> argv;
            // The c_str pointers stay valid because args lives on in the child until execv
            // replaces the process.
            for(const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails; _exit skips the destructors and exit handlers the child
            // copied from the test process.
            _exit(127);
        }
        // Polls every 10 ms, at most 1000 times (about 10 s); it returns even if the server never
        // came up, which the tests check with up().
        for(int i = 0; i < 1000 && !connectable(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A pid of -1 means fork failed and there is no child; otherwise the server is sent SIGTERM
    // and reaped so no zombie is left behind.
    ~ReferenceServer()
    {
        if(m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    bool up() const { return connectable(m_port); }

private:
    int m_port = 0;
    pid_t m_pid = -1;
};

// Register, log in to the service and the backend, record a short run on
// the level, submit it with its replay, then read the board.
const char* kFlow = R"(
class level_settings : level_persist_base {}
kt_http_request@ r;
kt_scene@ scene;
level_settings settings;
uint frame = 0;
uint step = 0;
uint waited = 0;

void initialise() { set_fullscreen(false); set_backend_index(0); }

bool done()
{
    if(r.get_state() == 0) return false;
    return true;
}

void submit_run()
{
    @scene = kt_scene(22, 25, "demo.mwlevel", settings);
    scene.load_level("demo.mwlevel", settings);
    scene.replay_start_recording(1, "demo.mwlevel", 2);
    scene.replay_set_character(0, 3);
    for(int i = 0; i < 120; i++)
    {
        replay_state st;
        st.x_intent = i < 60 ? 1 : 0;
        st.jump_intent = i % 30 == 0 ? 1 : 0;
        scene.replay_set_state(0, st);
        scene.replay_next_frame();
    }
    scene.replay_finish_recording();
    @r = kt_http_request("submit_score");
    r.add_var("user", "" + get_user_uid());
    r.add_var("character", "3");
    r.add_var("level", "demo.mwlevel");
    r.add_var("score1", "5");
    r.add_var("score2", "4");
    r.add_var("time", "61234");
    scene.replay_initialise_request(r);
    r.submit();
}

void main()
{
    frame++;
    if(frame > 3000) { _puts("flow: gave up at step " + step); exit_game(); return; }
    if(step == 0)
    {
        @r = kt_http_request("unused");
        initialise_register_request(r, "Mopper_1", "correct horse", "mopper@example.org");
        r.submit();
        step = 1;
    }
    else if(step == 1 && done())
    {
        _puts("flow: register " + r.parse_vellum_register() + " " + r.get_error_string());
        @r = kt_http_request("unused");
        initialise_login_request(r, "Mopper_1", "wrong horse");
        r.submit();
        step = 2;
    }
    else if(step == 2 && done())
    {
        _puts("flow: bad login " + r.parse_vellum_login());
        @r = kt_http_request("unused");
        initialise_login_request(r, "Mopper_1", "correct horse");
        r.submit();
        step = 3;
    }
    else if(step == 3 && done())
    {
        _puts("flow: login " + r.parse_vellum_login() + " " + r.get_error_string());
        string stored = encrypt_password("correct horse");
        _puts("flow: password kept " + (decrypt_password(stored) == "correct horse") + " " + (stored.findFirst("horse") < 0));
        complete_vellum_login();
        step = 4;
    }
    else if(step == 4 && get_user_uid() != 0)
    {
        _puts("flow: backend user " + get_user_uid());
        submit_run();
        step = 5;
    }
    else if(step == 5 && done())
    {
        _puts("flow: submitted " + r.parse_vellum_register());
        @r = kt_http_request("get_scores");
        r.add_var("level", "demo.mwlevel");
        r.add_var("user", "" + get_user_uid());
        r.submit();
        step = 6;
    }
    else if(step == 6 && done())
    {
        _puts("flow: board " + r.parse_score_list() + " total " + r.get_score_count_total() + " ss "
              + r.get_score_count_ss() + " speed " + r.get_score_count_speed());
        http_score s = r.get_score_at_speed(0);
        _puts("flow: first " + s.user_name + " " + s.time + " " + s.score1 + " " + s.score2 + " "
              + s.character_id + " " + (s.replay_uid != 0) + " " + (s.user_uid == get_user_uid()));
        @r = kt_http_request("get_replay");
        r.add_var("replay", "" + s.replay_uid);
        r.submit();
        step = 7;
    }
    else if(step == 7 && done())
    {
        string reply = r.get_result_string();
        _puts("flow: replay " + reply.substr(0, 7));
        exit_game();
    }
}
void draw() {}
void shutdown() {}
void thread_work(uint i) {}
class entity : entity_base { void on_load() {} }
)";

// Asks for a guest login in initialise and exits at frame 400 whatever the login's outcome,
// logging the user id it then has.
const char* kGuest = R"(
uint frame = 0;
void initialise() { set_fullscreen(false); set_backend_index(0); guest_login(); }
void main()
{
    frame++;
    if(frame == 400) { _puts("guest: frames ran, user " + get_user_uid()); exit_game(); }
}
void draw() {}
void shutdown() {}
void thread_work(uint i) {}
class entity : entity_base { void on_load() {} }
)";

// Used to look for expected lines in the engine's log; an empty text is always found.
bool has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

const char* const kSmallLevel = EngineFolder::kTwoDustySides;
const char* const kFinishRoute = EngineFolder::kCleanBothSides;

} // namespace

// The level is copied first because the server is started with that levels folder and has to know
// the level the script submits a run on.
TEST(EngineAccounts, RegisterLogInSubmitARunAndReadTheBoard)
{
    EngineFolder folder;
    folder.copy_engine_content("content/levels2");
    ASSERT_TRUE(folder.exists("content/levels2/demo.mwlevel"));
    ReferenceServer server(folder.path() + "/server", folder.path() + "/content/levels2");
    ASSERT_TRUE(server.up());
    folder.write_script(kFlow);
    // Both the backend and the sharing address point at the same reference server.
    const EngineResult r =
        folder.run({}, {"MOPWRIGHT_BACKEND_URL=" + server.url(), "MOPWRIGHT_SHARING_URL=" + server.url()}, 90);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string& log = r.log;
    // Each expected line is printed by one step of the script, so a missing line shows which step
    // failed; the board line expects exactly one run.
    EXPECT_TRUE(has(log, "flow: register 0 Success!\n")) << log;
    EXPECT_TRUE(has(log, "flow: bad login 2\n")) << log;
    EXPECT_TRUE(has(log, "flow: login 0 Success!\n")) << log;
    EXPECT_TRUE(has(log, "flow: password kept true true\n")) << log;
    EXPECT_TRUE(has(log, "LOGGED IN WITH USER ID ")) << log;
    EXPECT_TRUE(has(log, "flow: backend user ")) << log;
    EXPECT_TRUE(has(log, "flow: submitted 0\n")) << log;
    EXPECT_TRUE(has(log, "flow: board 1 total 1 ss ")) << log;
    EXPECT_TRUE(has(log, "flow: first Mopper_1 61234 5 4 3 true true\n")) << log;
    EXPECT_TRUE(has(log, "flow: replay MW_RPL2\n")) << log;
    // Nothing secret reaches the log.
    EXPECT_FALSE(has(log, "correct horse")) << log;
    // The remembered password's key is private to the player.
    EXPECT_TRUE(folder.exists("home/data/Mopwright/user/password_key")) << log;
}

TEST(EngineAccounts, GuestLoginAgainstADownSlowOrGarbageServerKeepsTheFramesGoing)
{
    // Three local servers that reply with binary garbage, with an HTML error page, or with an
    // empty reply.
    TinyServer garbage(std::string("MW_LGN1\x07\0\0\0", 11) + std::string(3000, '\xff'), false);
    TinyServer junk("<html>bad gateway</html>", false);
    TinyServer silent("", true);
    const struct {
        std::string backend;
        std::string line; // logged for the failed reply
    } cases[] = {
        {"http://127.0.0.1:1", "Invalid login data!\n"},
        {junk.url(), "Invalid login data!\n<html>bad gateway</html>\n"},
        {garbage.url(), "Login data version does not match!\n7\n"},
        {silent.url(), ""},
    };
    for(const auto& c : cases)
    {
        // A fresh folder for each case, so nothing kept by one engine run carries over to the
        // next.
        EngineFolder folder;
        folder.write_script(kGuest);
        const EngineResult r = folder.run({}, {"MOPWRIGHT_BACKEND_URL=" + c.backend}, 60);
        ASSERT_FALSE(r.timed_out) << c.backend;
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.log, "guest: frames ran, user 0\n")) << r.log;
        EXPECT_TRUE(has(r.log, c.line)) << r.log;
        EXPECT_FALSE(has(r.log, "LOGGED IN")) << r.log;
    }
}

TEST(EngineAccounts, GuestLoginAgainstTheServerGivesUserZero)
{
    EngineFolder folder;
    // The same empty folder serves as both data and levels, since a guest login needs no level.
    ReferenceServer server(folder.path() + "/server", folder.path() + "/server");
    ASSERT_TRUE(server.up());
    folder.write_script(kGuest);
    const EngineResult r = folder.run({}, {"MOPWRIGHT_BACKEND_URL=" + server.url()}, 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(has(r.log, "LOGGED IN WITH USER ID 0\n")) << r.log;
    EXPECT_TRUE(has(r.log, "guest: frames ran, user 0\n")) << r.log;
}

// The text after `prefix` up to the end of its line, or "".
std::string rest_of_line(const std::string& log, const std::string& prefix)
{
    const size_t at = log.find(prefix);
    if(at == std::string::npos) return "";
    const size_t from = at + prefix.size();
    // With no newline after the prefix, find gives npos, and npos - from is so large that substr
    // stops at the end of the log.
    return log.substr(from, log.find('\n', from) - from);
}

// Plays the demo along `route` until `text` is logged (or a minute passes),
// then closes it as the window manager would; returns the log.
std::string play_until(const EngineFolder& demo, const std::string& route, std::vector<std::string> env,
                       const std::string& text)
{
    demo.write("route.txt", route);
    demo.remove("output.log");
    // env is taken by value, so these test-only variables do not reach the caller's list.
    env.push_back("MW_TEST_INPUT=" + demo.path() + "/route.txt");
    env.push_back("MW_TEST_WINDOW_SIZE=64x40");
    const int pid = demo.start({}, env);
    wait_for_log(demo, text, 60);
    // The engine must treat SIGTERM as a normal close and exit with 0, which the check below
    // requires.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return demo.read("output.log");
}

size_t count_of(const std::string& log, const std::string& text)
{
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for(size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// The demo's level-complete screen: the first finished run makes the player
// an account, signs in, sends the run with its replay and shows the level's
// board with the player's run on it. The next start signs in with the kept
// account instead of making another.
TEST(EngineAccounts, DemoSignsInPostsTheFinishedRunAndShowsItOnTheBoard)
{
    EngineFolder demo;
    ASSERT_TRUE(demo.ship_demo_level(kSmallLevel));
    ReferenceServer server(demo.path() + "/server", demo.path() + "/content/levels2");
    ASSERT_TRUE(server.up());
    const std::vector<std::string> env = {"MOPWRIGHT_BACKEND_URL=" + server.url(),
                                          "MOPWRIGHT_SHARING_URL=" + server.url()};

    // Someone signed in has a slower run on the same level.
    EngineFolder other;
    // A second engine folder with the same level runs the account script first, putting a run with
    // time 61234 on the board.
    std::filesystem::create_directories(other.path() + "/content/levels2");
    other.write("content/levels2/demo.mwlevel", demo.read("content/levels2/demo.mwlevel"));
    other.write_script(kFlow);
    const EngineResult first = other.run({}, env, 90);
    ASSERT_TRUE(has(first.log, "flow: submitted 0\n")) << first.log;

    const std::string log = play_until(demo, kFinishRoute, env, "demo: board of");
    // The run takes 0.833333 s, which the board lists as 833, ahead of the other run's 61234.
    EXPECT_TRUE(has(log, "demo: level complete in 0.833333 s\n")) << log;
    const std::string name = rest_of_line(log, "demo: registered as ");
    // The generated name has 16 characters: the 8-character prefix "cleaner-" followed by 8
    // lowercase hex digits, checked below.
    ASSERT_EQ(name.size(), 16u) << log;
    EXPECT_EQ(name.substr(0, 8), "cleaner-");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 8), std::string::npos) << name;
    EXPECT_TRUE(has(log, "demo: logged in as " + name + "\n")) << log;
    EXPECT_TRUE(has(log, "demo: run sent to the board\n")) << log;
    EXPECT_TRUE(has(log, "demo: board of demo.mwlevel, 2 runs: 1. " + name + " 833 2. Mopper_1 61234\n")) << log;
    EXPECT_FALSE(has(log, "ERROR")) << log;
    EXPECT_FALSE(has(log, "mwpw1")) << log;

    // The account is kept with the settings.
    EXPECT_TRUE(demo.exists("home/data/Mopwright/user/mkconfig"));

    // A second start signs in with the kept account: no new one, and the
    // board still has one run of the player.
    std::filesystem::remove_all(demo.path() + "/home/data/Mopwright/user/save");
    const std::string again = play_until(demo, kFinishRoute, env, "demo: board of");
    EXPECT_FALSE(has(again, "demo: registered as")) << again;
    EXPECT_TRUE(has(again, "demo: logged in as " + name + "\n")) << again;
    EXPECT_TRUE(has(again, "demo: run sent to the board\n")) << again;
    EXPECT_TRUE(has(again, "demo: board of demo.mwlevel, 2 runs: 1. " + name + " 833 2. Mopper_1 61234\n")) << again;
    // Exactly one login on the second start, with no registration before it.
    EXPECT_EQ(count_of(again, "LOGGED IN WITH USER ID "), 1u) << again;
}

// A kept account the server no longer knows (its data was lost) is replaced
// by a new one, and the run still lands on the board.
TEST(EngineAccounts, DemoMakesANewAccountWhenTheKeptOneIsRefused)
{
    EngineFolder demo;
    ASSERT_TRUE(demo.ship_demo_level(kSmallLevel));
    std::string names[2];
    for(int i = 0; i < 2; ++i)
    {
        // Each round's server has its own empty data folder, so the second server does not know
        // the account kept from the first and refuses its login.
        ReferenceServer server(demo.path() + "/server" + std::to_string(i), demo.path() + "/content/levels2");
        ASSERT_TRUE(server.up());
        // The server leaves scope at the end of each round, so the first one is stopped before the
        // second starts.
        std::filesystem::remove_all(demo.path() + "/home/data/Mopwright/user/save");
        const std::string log = play_until(
            demo, kFinishRoute, {"MOPWRIGHT_BACKEND_URL=" + server.url(), "MOPWRIGHT_SHARING_URL=" + server.url()},
            "demo: board of");
        names[i] = rest_of_line(log, "demo: registered as ");
        ASSERT_FALSE(names[i].empty()) << log;
        // The refusal line is expected only in the second round; in the first there is no kept
        // account yet.
        EXPECT_EQ(has(log, "demo: login refused (Wrong user name or password.), making a new account\n"), i == 1)
            << log;
        // Separate server data means each board holds just that round's single run.
        EXPECT_TRUE(has(log, "demo: board of demo.mwlevel, 1 runs: 1. " + names[i] + " 833\n")) << log;
    }
    EXPECT_NE(names[0], names[1]);
}

TEST(EngineAccounts, DemoWithoutAServerSaysTheBoardIsOffline)
{
    EngineFolder demo;
    ASSERT_TRUE(demo.ship_demo_level(kSmallLevel));
    // The appended "600 quit" line ends the game by itself, so run() returns without a signal from
    // the test.
    demo.write("route.txt", std::string(kFinishRoute) + "600 quit\n");
    const EngineResult r =
        demo.run({},
                 {"MOPWRIGHT_BACKEND_URL=http://127.0.0.1:1", "MOPWRIGHT_SHARING_URL=http://127.0.0.1:1",
                  "MW_TEST_INPUT=" + demo.path() + "/route.txt", "MW_TEST_WINDOW_SIZE=64x40"},
                 60);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.log, "demo: level complete in 0.833333 s\n")) << r.log;
    // Registration fails first with code 1, then the score board reports that it is offline.
    EXPECT_TRUE(has(r.log, "demo: could not register (1): Error connecting to server.\n")) << r.log;
    EXPECT_TRUE(has(r.log, "demo: board offline (Error loading score list.)\n")) << r.log;
    // No account was made, so nothing new is kept.
    EXPECT_FALSE(demo.exists("home/data/Mopwright/user/mkconfig"));
    EXPECT_TRUE(has(r.log, "demo: shutdown after 600 frames")) << r.log;
}
