// Service addresses, their environment overrides, the plain-HTTP rule (the
// same for every caller) and URL encoding.

#include "online/http_request.h"
#include "online/online_settings.h"
#include "platform/crash_upload.h"
#include "platform/loopback_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets (or with null clears) an environment variable for one scope.
class ScopedEnv {
public:
    // Remembers whether the variable existed and what it held before changing it, so the
    // destructor can put back exactly that state. Only the name pointer is kept, so the name must
    // outlive the object, as the string literals used here do.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if(const char* old = std::getenv(name)) m_old = old, m_had = true;
        if(value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores rather than clears: a variable that was set before the scope gets its old value
    // again, and one that was absent is removed.
    ~ScopedEnv()
    {
        if(m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// The three ScopedEnv members are built before each test and destroyed after TearDown. Every test
// therefore starts with the three override variables unset, and the surrounding environment comes
// back afterwards.
class OnlineSettings : public ::testing::Test {
protected:
    // The setters keep their values across tests in the same process, so each one is put back
    // here. Empty URLs fall back to the defaults, plain HTTP is refused again and the backend base
    // is cleared.
    void TearDown() override
    {
        set_online_backend_url("");
        set_online_sharing_url("");
        set_online_plain_http_allowed(false);
        reset_backend_base();
    }
    ScopedEnv backend{"MOPWRIGHT_BACKEND_URL", nullptr};
    ScopedEnv sharing{"MOPWRIGHT_SHARING_URL", nullptr};
    ScopedEnv plain{"MOPWRIGHT_ALLOW_PLAIN_HTTP", nullptr};
};

// Only letters, digits, '-', '.' and '_' pass through. Everything else, '~' and '%' included,
// becomes %XX with capital hex, one escape per byte: a two-byte sequence gives two escapes, and
// the embedded NUL, kept by the length-3 constructor, gives %00.
TEST(UrlEncode, KeepsUnreservedBytesAndEscapesTheRestInUpperCase)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"a b&x", "a%20b%26x"},       {"", ""},
        {"Az09-._", "Az09-._"},       {"~!*'()", "%7E%21%2A%27%28%29"},
        {"a/b?c=d", "a%2Fb%3Fc%3Dd"}, {std::string("\0\xff\n", 3), "%00%FF%0A"},
        {"\xc3\xa9", "%C3%A9"},       {"100%", "100%25"},
    };
    for(const auto& c : cases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

// A host counts as loopback only in these forms: an exact dotted quad starting with 127, with four
// parts each 0 to 255 and no leading zeros; localhost in any case; or ::1 with or without
// brackets. Extra or missing parts, trailing dots, suffixes and other addresses are refused.
TEST(LoopbackHosts, HostNames)
{
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},       {"127.1.2.3", true},
        {"127.255.255.255", true}, {"localhost", true},
        {"LOCALHOST", true},       {"::1", true},
        {"[::1]", true},           {"128.0.0.1", false},
        {"127.0.0.256", false},    {"127.999.1.1", false},
        {"127.0.0", false},        {"127.0.0.1.5", false},
        {"127.evil.com", false},   {"127.0.0.1x", false},
        {"127.0.0.08", false},     {"127.00.0.1", false},
        {"127.0.0.1.", false},     {"127..0.1", false},
        {"localhost.", false},     {"localhost.evil", false},
        {"10.0.0.1", false},       {"", false},
        {"0.0.0.0", false},        {"1127.0.0.1", false},
        {"127.0.0.0001", false},   {"[::2]", false},
    };
    for(const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

// Every place that decides "plain HTTP may go here" decides the same for
// each host, and by the host the transfer would really reach.
TEST_F(OnlineSettings, OnePlainHttpRuleForEveryCaller)
{
    const struct {
        const char* host; // as written in the URL
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.9.9.9", true},
        {"localhost", true},
        {"LocalHost", true},
        {"[::1]", true},
        {"[0:0:0:0:0:0:0:1]", true},
        // libcurl writes these numeric forms out as 127.0.0.1 and connects there.
        {"127.1", true},
        {"2130706433", true},
        {"127.999.1.1", false}, // a name for the resolver
        {"127.0.0.08", false},  // likewise: not a number in any base
        {"127.0.0.256", false},
        {"127.0.0.1.example.com", false},
        {"127.evil.com", false},
        {"localhost.", false},
        {"localhost.evil", false},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"0.0.0.0", false},
        {"[::ffff:127.0.0.1]", false},
        {"example.com", false},
    };
    for(const auto& c : cases)
    {
        const std::string base = std::string("http://") + c.host + ":8123";
        SCOPED_TRACE(base);
        // url_transport tells the two plain-HTTP kinds apart by the same host test.
        EXPECT_EQ(url_transport(base + "/x.php"),
                  c.loopback ? ktUrlTransport::http_loopback : ktUrlTransport::http_remote);
        EXPECT_EQ(online_url_permitted(base + "/backend1/x.php"), c.loopback);
        std::string why;
        // On refusal crash_endpoint_base returns an empty string and fills why, which is printed
        // if the expectation fails. On acceptance it returns the base unchanged.
        EXPECT_EQ(crash_endpoint_base(base, &why), c.loopback ? base : std::string()) << why;
        // Over https every host is fine for both.
        const std::string secure = std::string("https://") + c.host + ":8123";
        EXPECT_TRUE(online_url_permitted(secure + "/x.php"));
        EXPECT_EQ(crash_endpoint_base(secure), secure);
    }
}

// Three stages: the default rule, then the setting, then the environment variable with the setting
// off.
TEST_F(OnlineSettings, PlainHttpOnlyToLoopbackUnlessAllowed)
{
    const struct {
        const char* url;
        bool permitted;
        bool permitted_when_allowed;
    } cases[] = {
        {"https://backend.example.com/backend1/x.php", true, true},
        {"http://127.0.0.1:8123/backend1/x.php", true, true},
        {"http://localhost/x", true, true},
        {"http://[::1]:80/x", true, true},
        {"http://example.com/x.php", false, true},
        {"http://127.0.0.1.example.com/x", false, true},
        {"ftp://127.0.0.1/x", false, false},
        {"file:///etc/passwd", false, false},
        {"get_scores.php", false, false},
        {"", false, false},
    };
    // With nothing allowed, https to any host and http to a loopback host pass, and everything
    // else fails.
    for(const auto& c : cases) EXPECT_EQ(online_url_permitted(c.url), c.permitted) << c.url;
    set_online_plain_http_allowed(true);
    // Allowing plain HTTP widens only http to remote hosts. Other schemes, a bare file name and
    // the empty string stay refused.
    for(const auto& c : cases) EXPECT_EQ(online_url_permitted(c.url), c.permitted_when_allowed) << c.url;
    set_online_plain_http_allowed(false);
    // The variable alone is enough, with the setting back off. The fixture's own ScopedEnv
    // restores it after the test.
    ScopedEnv allow("MOPWRIGHT_ALLOW_PLAIN_HTTP", "1");
    EXPECT_TRUE(online_url_permitted("http://example.com/x.php"));
}

TEST_F(OnlineSettings, DefaultsAreThePublicServicesOverHttps)
{
    EXPECT_EQ(online_backend_url(), kt_default_backend_url);
    EXPECT_EQ(online_sharing_url(), kt_default_sharing_url);
    EXPECT_EQ(std::string(kt_default_backend_url).rfind("https://", 0), 0u);
    EXPECT_EQ(std::string(kt_default_sharing_url).rfind("https://", 0), 0u);
}

TEST_F(OnlineSettings, SettingThenEnvironmentOverride)
{
    set_online_backend_url("http://10.1.1.1:99/");
    set_online_sharing_url("https://share.example.org");
    // A trailing slash is dropped from the stored URL, and the setter does not refuse a plain-HTTP
    // address on a remote host.
    EXPECT_EQ(online_backend_url(), "http://10.1.1.1:99");
    EXPECT_EQ(online_sharing_url(), "https://share.example.org");
    {
        ScopedEnv b("MOPWRIGHT_BACKEND_URL", "http://127.0.0.1:8123");
        ScopedEnv s("MOPWRIGHT_SHARING_URL", "http://127.0.0.1:8124/");
        // While set, the variables win over the settings and get the same slash trimming.
        EXPECT_EQ(online_backend_url(), "http://127.0.0.1:8123");
        EXPECT_EQ(online_sharing_url(), "http://127.0.0.1:8124");
    }
    {
        // An empty variable counts as unset.
        ScopedEnv b("MOPWRIGHT_BACKEND_URL", "");
        EXPECT_EQ(online_backend_url(), "http://10.1.1.1:99");
    }
    // Clearing the setting returns the built-in default.
    set_online_backend_url("");
    EXPECT_EQ(online_backend_url(), kt_default_backend_url);
}

TEST_F(OnlineSettings, BackendIndexBuildsTheBaseAndEndpointUrls)
{
    // Before set_backend_index there is no base. Endpoint requests then get a relative URL made of
    // the name with ".php" appended.
    EXPECT_EQ(backend_base_url(), "");
    ktHttpRequest* before = ktHttpRequest::for_endpoint("get_scores");
    EXPECT_EQ(before->url(), "get_scores.php");
    before->release();

    ScopedEnv b("MOPWRIGHT_BACKEND_URL", "http://127.0.0.1:8123");
    set_backend_index(7);
    // The base is the backend URL plus "/backend<index>/", and the request URL is that base plus
    // the endpoint name and ".php".
    EXPECT_EQ(backend_base_url(), "http://127.0.0.1:8123/backend7/");
    ktHttpRequest* request = ktHttpRequest::for_endpoint("get_scores");
    EXPECT_EQ(request->url(), "http://127.0.0.1:8123/backend7/get_scores.php");
    request->release();
    // The largest 32-bit unsigned value is written out in full, with no wrap and no sign.
    set_backend_index(4294967295u);
    EXPECT_EQ(backend_base_url(), "http://127.0.0.1:8123/backend4294967295/");
}

} // namespace
