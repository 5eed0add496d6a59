// Scripts reading and clearing the last level request under its lock.
#include "platform/url_command.h"
#include "script/script_api.h"
#include "support/script_harness.h"

#include <gtest/gtest.h>

TEST(UrlCommandScript, ReadsAndClearsTheLastRequest)
{
    // The harness registers only the URL command API, so the script can reach the level-request
    // functions and test_expect and nothing else.
    ScriptHarness h([](asIScriptEngine* engine) { register_url_command_api(engine); });
    ASSERT_TRUE(h.build(R"(
        void check()
        {
            test_expect(set_level_request_auto_process(false) == 1);
            lock_last_level_request(true);
            test_expect(get_last_level_request_type() == 2, 'kind');
            test_expect(get_last_level_request_var0() == '123', 'var0');
            test_expect(get_last_level_request_var1() == 'Some Level', 'var1');
            clear_last_level_request();
            test_expect(get_last_level_request_type() == 0, 'cleared');
            test_expect(get_last_level_request_var0() == '', 'cleared var0');
            lock_last_level_request(false);
            // A stray release is harmless.
            lock_last_level_request(false);
        }
    )"));
    // This is handled before the script runs, and the %20 decodes to a space, so the script sees
    // var1 as "Some Level".
    handle_url_command("mopwright://installPlay/123/Some%20Level");
    h.call("void check()");
    // The script's clear reached the shared request, so C++ reads kind none afterwards.
    EXPECT_EQ(last_level_request().kind, ktLevelRequestKind::none);
    // The lock is free again for the main thread's handler.
    handle_url_command("mopwright://replay/9");
    // After the script released the lock, once more than it took it, the handler still stores the
    // new request.
    EXPECT_EQ(last_level_request().kind, ktLevelRequestKind::replay);
    // Resets the shared request so later tests start from an empty one.
    set_last_level_request({});
}
