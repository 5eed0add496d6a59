#include "platform/user_folder.h"

#include <gtest/gtest.h>

namespace {

TEST(UserFolder, FollowsTheXdgRules)
{
    struct Case {
        const char* xdg;
        const char* home;
        const char* account;
        const char* expected;
    };
    const Case cases[] = {
        {"/data", "/home/ann", "/home/acct", "/data/Mopwright/"},
        {"/data/", "/home/ann", nullptr, "/data/Mopwright/"},
        {"/", "/home/ann", nullptr, "/Mopwright/"},
        // A relative or empty XDG_DATA_HOME is invalid and ignored.
        {"data", "/home/ann", nullptr, "/home/ann/.local/share/Mopwright/"},
        {"", "/home/ann/", nullptr, "/home/ann/.local/share/Mopwright/"},
        {nullptr, "/home/ann", "/home/acct", "/home/ann/.local/share/Mopwright/"},
        // Without HOME the account's home from the password database.
        {nullptr, nullptr, "/home/acct", "/home/acct/.local/share/Mopwright/"},
        {nullptr, "", "/home/acct", "/home/acct/.local/share/Mopwright/"},
        // Nothing at all: below the working folder.
        {nullptr, nullptr, nullptr, "Mopwright/"},
    };
    for(const Case& c : cases)
    {
        EXPECT_EQ(user_data_folder_from(c.xdg, c.home, c.account), c.expected)
            << "xdg=" << (c.xdg ? c.xdg : "(unset)") << " home=" << (c.home ? c.home : "(unset)");
    }
}

TEST(UserFolder, TheProcessFolderEndsWithTheGameName)
{
    const std::string folder = user_data_folder();
    // "Mopwright/" alone when the account has no home at all.
    ASSERT_GE(folder.size(), 10u);
    EXPECT_EQ(folder.substr(folder.size() - 10), "Mopwright/");
}

} // namespace
