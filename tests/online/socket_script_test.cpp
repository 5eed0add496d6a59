// Scripts using kt_socket through the registered declarations.
#include "script/script_api.h"
#include "support/script_harness.h"

#include <gtest/gtest.h>

namespace {

// Registers only the socket declarations with the harness engine.
void register_sockets(asIScriptEngine* engine) { register_socket_api(engine); }

} // namespace

// The script reads states as numbers: 0 new, 1 listening, 2 connecting, 3 connected, 4 closed.
// Binding port 0 lets the system choose, read back through local_port. settle polls while the
// state is 2, for at most 2000 waits. Setting @server to null drops the script's handle to the
// accepted end, and the client then sees readability, an empty read and state 4.
TEST(SocketScript, TcpLoopbackPair)
{
    ScriptHarness h(register_sockets);
    // A script that does not compile against the registered declarations stops the test here.
    ASSERT_TRUE(h.build(R"(
        int settle(kt_socket@ s)
        {
            for(int i = 0; i < 2000 && s.state() == 2; i++) s.wait(1000);
            return s.state();
        }
        void run()
        {
            kt_socket@ listener = kt_socket(false);
            test_expect(listener.state() == 0, 'new');
            test_expect(listener.bind('127.0.0.1', 0), 'bind');
            test_expect(listener.listen(), 'listen');
            test_expect(listener.state() == 1, 'listening');
            test_expect(listener.accept() is null, 'nothing pending');
            test_expect(listener.state() == 1, 'still listening');

            kt_socket@ client = kt_socket(false);
            test_expect(client.connect('127.0.0.1', listener.local_port()), 'connect');
            int s = client.state();
            test_expect(s == 2 || s == 3, 'connecting');
            kt_socket@ server;
            for(int i = 0; i < 2000 && server is null; i++)
            {
                @server = listener.accept();
                if(server is null) listener.wait(1000);
            }
            test_expect(server !is null, 'accepted');
            test_expect(settle(client) == 3, 'connected');
            test_expect(server.state() == 3, 'server connected');
            test_expect(server.remote_ip() == '127.0.0.1', 'remote ip');
            test_expect(server.remote_port() == client.local_port(), 'remote port');
            test_expect(server.local_port() == listener.local_port(), 'local port');

            test_expect(!server.wait(1000), 'no data yet');
            test_expect(client.write('over the wire') == 13, 'write');
            test_expect(server.wait(2000000), 'readable');
            string got = server.read();
            test_expect(got == 'over the wire', 'read: ' + got);

            @server = null;
            test_expect(client.wait(2000000), 'close is readable');
            test_expect(client.read() == '', 'empty after close');
            test_expect(client.state() == 4, 'closed');
            test_expect(client.write('x') == 0, 'no write after close');
        }
    )"));
    // Failures are reported from inside the script through test_expect.
    h.call("void run()");
}

// Datagram sockets never reach listening, so the state stays 0. remote_port is -1 until a datagram
// has been read, then it names the sender. write_to returns the byte count, 8 for 'datagram', and
// 0 for an address it cannot parse.
TEST(SocketScript, UdpDatagramsAndRules)
{
    ScriptHarness h(register_sockets);
    ASSERT_TRUE(h.build(R"(
        void run()
        {
            kt_socket@ a = kt_socket(true);
            kt_socket@ b = kt_socket(true);
            test_expect(a.bind('127.0.0.1', 0), 'bind a');
            test_expect(b.bind('127.0.0.1', 0), 'bind b');
            test_expect(!a.listen(), 'udp does not listen');
            test_expect(a.state() == 0, 'state kept');
            test_expect(a.remote_port() == -1, 'no remote yet');
            test_expect(a.write_to('datagram', '127.0.0.1', b.local_port()) == 8, 'write_to');
            test_expect(b.wait(2000000), 'arrived');
            test_expect(b.read() == 'datagram', 'read');
            test_expect(b.remote_ip() == '127.0.0.1', 'sender ip');
            test_expect(b.remote_port() == a.local_port(), 'sender port');
            test_expect(b.read() == '', 'nothing more');
            test_expect(a.write_to('x', 'not an address', 1) == 0, 'bad address');
        }
    )"));
    h.call("void run()");
}
