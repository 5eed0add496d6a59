// HTTPS when given a certificate, with a throwaway self-signed one.

#include "server_fixture.h"

#include "online/service_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(Tls, ServesHttpsWithACertificate)
{
    if(std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl not installed";
    std::string folder = (std::filesystem::temp_directory_path() / "mw_tls_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed.
    ASSERT_TRUE(mkdtemp(folder.data()));
    const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                           " -out " + cert + " >/dev/null 2>&1")
                              .c_str()),
              0);
    std::string why;
    const std::string database = fresh_database("sqlite", why);
    {
        ktServerConfig config = TestServer::test_config();
        config.tls_cert = cert;
        config.tls_key = key;
        std::string error;
        auto store = ktServerStore::open(database, error);
        ASSERT_TRUE(store) << error;
        ktBackendServer server(config, *store);
        ASSERT_TRUE(server.bind(error)) << error;
        EXPECT_TRUE(server.tls());
        std::thread thread([&] { server.run(); });
        httplib::SSLClient client("127.0.0.1", server.port());
        client.enable_server_certificate_verification(false);
        auto post = [&] {
            return client.Post("/gi/register.php", httplib::MultipartFormDataItems{{"username", "tlsuser", "", ""},
                                                                                   {"password", "secret-pw", "", ""},
                                                                                   {"email", "t@l.ss", "", ""}});
        };
        auto result = post();
        // server.run starts on another thread, so the first request may come too early. It is
        // retried up to 100 times, 10 ms apart, about a second in all.
        for(int i = 0; i < 100 && !result; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            result = post();
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(result->body, "0");
        // Under TLS: a host-only Secure cookie, HSTS, no sniffing.
        auto login = client.Post("/gi/login.php", httplib::MultipartFormDataItems{{"username", "tlsuser", "", ""},
                                                                                  {"password", "secret-pw", "", ""}});
        ASSERT_TRUE(login);
        EXPECT_EQ(login->status, 200);
        const std::string cookie = login->get_header_value("Set-Cookie");
        EXPECT_EQ(cookie.rfind("__Host-mw_session=", 0), 0u) << cookie;
        EXPECT_NE(cookie.find("; Secure"), std::string::npos) << cookie;
        EXPECT_NE(cookie.find("Path=/"), std::string::npos) << cookie;
        EXPECT_NE(login->get_header_value("Strict-Transport-Security").find("max-age="), std::string::npos);
        EXPECT_EQ(login->get_header_value("X-Content-Type-Options"), "nosniff");
        // The cookie is what the browser sends back.
        const std::string session = cookie.substr(18, cookie.find(';') - 18);
        auto page = client.Get("/gi/uploader.php?token=NoSuchUpload", {{"Cookie", "__Host-mw_session=" + session}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 404);
        auto logout = client.Post("/gi/logout.php", {{"Cookie", "__Host-mw_session=" + session}}, "", "text/plain");
        ASSERT_TRUE(logout);
        EXPECT_EQ(logout->body, "0");
        // The store is looked up by the digest of the session secret, not the raw cookie value,
        // and after logout nothing is found at the current time.
        EXPECT_FALSE(store->session_user(secret_digest(session), std::time(nullptr)));
        // Plain HTTP on the same port gets nowhere.
        httplib::Client plain("127.0.0.1", server.port());
        auto refused = plain.Get("/");
        // Either the plain connection fails or it gets something other than 200.
        EXPECT_TRUE(!refused || refused->status != 200);
        // stop comes before join, so the serving thread can finish and be joined.
        server.stop();
        thread.join();
    }
    {
        ktServerConfig config = TestServer::test_config();
        config.tls_cert = folder + "/missing.pem";
        config.tls_key = key;
        std::string error;
        auto store = ktServerStore::open(database, error);
        ktBackendServer server(config, *store);
        EXPECT_FALSE(server.bind(error));
        // The bind error must mention TLS, so a bad certificate path is told apart from a port
        // failure.
        EXPECT_NE(error.find("TLS"), std::string::npos);
    }
    std::filesystem::remove_all(folder);
}
