// HTTPS checks the server's certificate: a server with a self-signed
// certificate is never talked to.

#include "core/temp_folder.h"
#include "http_test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

TEST(Https, SelfSignedCertificateIsRejected)
{
    TempFolder folder;
    const std::string cert = folder.path() + "/cert.pem";
    const std::string key = folder.path() + "/key.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
    // The test is skipped rather than failed when the openssl command exits non-zero, because no
    // server can be built without the two files.
    if(std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl could not make a certificate";

    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    // Counts the requests the handler runs. A refused handshake never reaches the handler, so the
    // count must still be 0 after the manager's attempt and 1 after the curl control.
    std::atomic<int> served{0};
    server.Get(".*", [&served](const httplib::Request&, httplib::Response& res) {
        ++served;
        res.set_content("secret", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&server] { server.listen_after_bind(); });
    while(!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    {
        ktHttpManager manager;
        ktHttpRequest* request = new ktHttpRequest("https://127.0.0.1:" + std::to_string(port) + "/x.php");
        request->submit();
        // Reaching state 1 with an empty result shows that the request ended instead of hanging.
        // pump_until_done gives up after 20000 ms.
        EXPECT_TRUE(pump_until_done(manager, *request));
        EXPECT_EQ(request->get_result_string(), "");
        request->release();
    }
    EXPECT_EQ(served, 0);

    // The server itself works: a client that skips the check gets through.
    CURL* control = curl_easy_init();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x.php";
    curl_easy_setopt(control, CURLOPT_URL, url.c_str());
    // With both the peer check and the host check off, this client gets through with the same
    // certificate the manager refused.
    curl_easy_setopt(control, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(control, CURLOPT_SSL_VERIFYHOST, 0L);
    // The unary plus turns the captureless lambda into a plain function pointer, which the
    // variadic curl_easy_setopt needs. Returning s * n reports every byte as taken, so the
    // transfer ends with CURLE_OK.
    curl_easy_setopt(
        control, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    EXPECT_EQ(curl_easy_perform(control), CURLE_OK);
    curl_easy_cleanup(control);
    // The server is stopped and its thread joined before the final check, so the counter is read
    // after the handler has run.
    server.stop();
    thread.join();
    EXPECT_EQ(served, 1);
}

} // namespace
