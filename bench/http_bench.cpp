// Cost per frame of the HTTP update with 32 transfers in flight against a
// local server that accepts the connections and never answers, so every
// transfer stays open for the whole run.

#include "online/http_manager.h"
#include "online/http_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// A listening socket whose backlog takes the connections and holds them.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 128);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/backend1/get_scores.php";
    }
    ~SilentServer() { ::close(m_fd); }
    const std::string& url() const { return m_url; }

private:
    int m_fd = -1;
    std::string m_url;
};

void BM_HttpUpdateInFlight(benchmark::State& state)
{
    const int transfers = int(state.range(0));
    SilentServer server;
    ktHttpManager manager;
    std::vector<ktHttpRequest*> requests;
    for(int i = 0; i < transfers; ++i)
    {
        auto* request = new ktHttpRequest(server.url());
        request->add_var("level", "level" + std::to_string(i));
        request->add_var("user", "42");
        request->submit();
        requests.push_back(request);
    }
    // Let every transfer connect and send before measuring the steady state.
    for(int i = 0; i < 200; ++i)
    {
        manager.update();
        usleep(1000);
    }
    // The zero-transfer case has no request to look at: it measures the
    // update of an idle manager alone.
    ktHttpRequest* watched = requests.empty() ? nullptr : requests.front();
    for(auto _ : state)
    {
        manager.update();
        if(watched) benchmark::DoNotOptimize(watched->get_state());
    }
    state.counters["in_flight"] = double(manager.active_count());
    for(ktHttpRequest* request : requests) request->release();
}

BENCHMARK(BM_HttpUpdateInFlight)->Arg(32)->Arg(1)->Arg(0);

} // namespace

BENCHMARK_MAIN();
