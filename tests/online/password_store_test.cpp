// Remembered passwords: sealed with a per-user key kept outside the program.

#include "core/paths.h"
#include "online/password_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class PasswordStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/mw_pwstore_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        set_user_directory(m_folder + "/");
        std::filesystem::create_directories(m_folder + "/user");
        set_password_key_source(ktPasswordKeySource::key_file);
    }
    void TearDown() override
    {
        set_password_key_source(ktPasswordKeySource::automatic);
        set_user_directory("");
        std::filesystem::remove_all(m_folder);
    }
    std::string m_folder;
};

TEST_F(PasswordStore, RoundTripsAnyText)
{
    for(const std::string& password : std::vector<std::string>{"", "x", "hunter2", std::string("nul\0byte", 8),
                                                               "\xff\xfe binary", std::string(4000, 'p')})
    {
        const std::string stored = encrypt_password(password);
        EXPECT_GT(stored.size(), 15u);
        EXPECT_EQ(decrypt_password(stored), password);
    }
}

TEST_F(PasswordStore, StoredTextIsPrintableAndNeverTheSameTwice)
{
    const std::string a = encrypt_password("hunter2");
    const std::string b = encrypt_password("hunter2");
    EXPECT_NE(a, b);
    for(char c : a) EXPECT_TRUE(c >= 0x21 && c < 0x7f) << int(c);
    EXPECT_EQ(a.find("hunter2"), std::string::npos);
}

TEST_F(PasswordStore, KeyFileIsPrivateAndKeptAcrossRuns)
{
    const std::string stored = encrypt_password("swordfish");
    struct stat info;
    ASSERT_EQ(stat(password_key_file_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A later run reads the same key from the file.
    set_password_key_source(ktPasswordKeySource::key_file);
    EXPECT_EQ(decrypt_password(stored), "swordfish");
    // No temp files are left beside it.
    int files = 0;
    for(const auto& entry : std::filesystem::directory_iterator(m_folder + "/user")) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(PasswordStore, RefusesWhatItCannotOpen)
{
    const std::string stored = encrypt_password("swordfish");
    std::string flipped = stored;
    flipped[stored.size() - 3] = flipped[stored.size() - 3] == 'a' ? 'b' : 'a';
    std::string other_source = stored;
    other_source[5] = 's';
    const std::vector<std::string> refused = {
        "",
        "0123456789",
        std::string(15, 'z'),
        std::string(200, 'z'),
        flipped,
        stored.substr(0, stored.size() - 2),
        stored.substr(0, 40),
        "mwpw1f:zz" + stored.substr(9),
        other_source,
    };
    for(const std::string& text : refused) EXPECT_EQ(decrypt_password(text), "") << text;
}

TEST_F(PasswordStore, AnotherUsersKeyOpensNothing)
{
    const std::string stored = encrypt_password("swordfish");
    std::filesystem::remove(password_key_file_path());
    set_password_key_source(ktPasswordKeySource::key_file);
    // Decrypting never makes a key; the next encryption makes a new one.
    EXPECT_EQ(decrypt_password(stored), "");
    EXPECT_FALSE(std::filesystem::exists(password_key_file_path()));
    EXPECT_EQ(decrypt_password(encrypt_password("new")), "new");
    EXPECT_EQ(decrypt_password(stored), "");
}

TEST_F(PasswordStore, WithoutAUserFolderNothingIsStored)
{
    set_user_directory(m_folder + "/missing/");
    set_password_key_source(ktPasswordKeySource::key_file);
    EXPECT_EQ(encrypt_password("swordfish"), "");
    EXPECT_EQ(decrypt_password(encrypt_password("swordfish")), "");
}

TEST_F(PasswordStore, AutomaticFallsBackToTheFileWithoutAService)
{
    setenv("MOPWRIGHT_SECRET_SERVICE", "0", 1);
    set_password_key_source(ktPasswordKeySource::automatic);
    const std::string stored = encrypt_password("swordfish");
    EXPECT_EQ(stored.rfind("mwpw1f:", 0), 0u);
    EXPECT_EQ(decrypt_password(stored), "swordfish");
    EXPECT_TRUE(std::filesystem::exists(password_key_file_path()));
    unsetenv("MOPWRIGHT_SECRET_SERVICE");
}

} // namespace
