// The executable's step drives HTTP transfers: a script submits a request
// to the backend named by MOPWRIGHT_BACKEND_URL and only polls its state.

#include "engine_fixture.h"
#include "tiny_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Builds the script source: frame 1 submits one request with a form field, each later frame polls
// get_state(), and state 1 prints the result between brackets and exits, so an empty reply still
// shows as "reply []". Otherwise the script gives up at `stop_frame` with 'still running'. The
// stop frame is spliced in as text, so it must be a number literal.
std::string module(const std::string& stop_frame)
{
    return "kt_http_request@ r;\n"
           "uint frame = 0;\n"
           "void initialise() { set_fullscreen(false); set_backend_index(9); }\n"
           "void main()\n"
           "{\n"
           "    frame++;\n"
           "    if(frame == 1) { @r = kt_http_request('ping'); r.add_var('who', 'e2e'); r.submit(); }\n"
           "    else if(r.get_state() == 1) { _puts('reply [' + r.get_result_string() + ']'); exit_game(); }\n"
           "    else if(frame == " +
           stop_frame +
           ") { _puts('still running'); exit_game(); }\n"
           "}\n"
           "void draw() {}\n"
           "void shutdown() {}\n"
           "void thread_work(uint i) {}\n"
           "class entity : entity_base { void on_load() {} }\n";
}

} // namespace

TEST(EngineHttp, StepCompletesARequestToTheConfiguredBackend)
{
    TinyServer server("pong");
    EngineFolder folder;
    folder.write_script(module("100000"));
    const EngineResult r = folder.run({}, {"MOPWRIGHT_BACKEND_URL=" + server.url()});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.log.find("reply [pong]\n"), std::string::npos) << r.log;
    const std::string request = server.request();
    // rfind with position 0 only matches at the start, so this checks the request line; the
    // backend9 part follows set_backend_index(9) in the script.
    EXPECT_EQ(request.rfind("POST /backend9/ping.php HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("name=\"who\"\r\n\r\ne2e\r\n"), std::string::npos) << request;
}

TEST(EngineHttp, HangingServerNeitherBlocksFramesNorTheExit)
{
    TinyServer server("", true);
    EngineFolder folder;
    // The script stops at frame 60 instead of waiting for a reply, so a clean exit without a
    // timeout shows frames kept counting while the request stayed unanswered.
    folder.write_script(module("60"));
    const EngineResult r = folder.run({}, {"MOPWRIGHT_BACKEND_URL=" + server.url()});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.log.find("still running\n"), std::string::npos) << r.log;
}
