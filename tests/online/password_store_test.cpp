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

// Each test gets a fresh folder under /tmp as its user directory, with a "user" subfolder where
// the key file is kept. It also forces the file as the key source.
class PasswordStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
        char folder[] = "/tmp/mw_pwstore_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        set_user_directory(m_folder + "/");
        std::filesystem::create_directories(m_folder + "/user");
        set_password_key_source(ktPasswordKeySource::key_file);
    }
    // Puts back the automatic key source and an empty user directory, so later tests in the
    // process do not point into this deleted folder.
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
    // Covers an empty password, an embedded NUL (its length is given so the NUL is kept), non-text
    // bytes and a 4000-byte string.
    for(const std::string& password : std::vector<std::string>{"", "x", "hunter2", std::string("nul\0byte", 8),
                                                               "\xff\xfe binary", std::string(4000, 'p')})
    {
        const std::string stored = encrypt_password(password);
        // Even the empty password gives at least 16 characters of stored text.
        EXPECT_GT(stored.size(), 15u);
        EXPECT_EQ(decrypt_password(stored), password);
    }
}

TEST_F(PasswordStore, StoredTextIsPrintableAndNeverTheSameTwice)
{
    const std::string a = encrypt_password("hunter2");
    const std::string b = encrypt_password("hunter2");
    // Two seals of the same password differ, so a stored text does not show which passwords are
    // equal.
    EXPECT_NE(a, b);
    // Every character lies from '!' to '~', so no spaces, control bytes or high bytes appear.
    for(char c : a) EXPECT_TRUE(c >= 0x21 && c < 0x7f) << int(c);
    EXPECT_EQ(a.find("hunter2"), std::string::npos);
}

TEST_F(PasswordStore, KeyFileIsPrivateAndKeptAcrossRuns)
{
    const std::string stored = encrypt_password("swordfish");
    struct stat info;
    ASSERT_EQ(stat(password_key_file_path().c_str(), &info), 0);
    // Masking off the type bits must leave exactly 0600, so only the owner may read or write the
    // key file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A later run reads the same key from the file.
    set_password_key_source(ktPasswordKeySource::key_file);
    EXPECT_EQ(decrypt_password(stored), "swordfish");
    // No temp files are left beside it.
    int files = 0;
    // Counts the regular files in the user folder; the key file must be the only one.
    for(const auto& entry : std::filesystem::directory_iterator(m_folder + "/user")) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(PasswordStore, RefusesWhatItCannotOpen)
{
    const std::string stored = encrypt_password("swordfish");
    std::string flipped = stored;
    // Changes one character near the end to 'a', or to 'b' if it already is 'a', so the text stays
    // printable but no longer matches.
    flipped[stored.size() - 3] = flipped[stored.size() - 3] == 'a' ? 'b' : 'a';
    std::string other_source = stored;
    // Index 5 is the letter after "mwpw1" in the "mwpw1f:" prefix. Making it 's' claims the other
    // key source.
    other_source[5] = 's';
    // Covers empty, short and long junk texts, a changed character, texts cut by two characters or
    // to 40, the first nine characters replaced by "mwpw1f:zz", and the wrong key source. Each
    // must decrypt to an empty string.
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
    // Removing the key file leaves the stored text sealed by a key that no longer exists anywhere.
    std::filesystem::remove(password_key_file_path());
    set_password_key_source(ktPasswordKeySource::key_file);
    // Decrypting never makes a key; the next encryption makes a new one.
    EXPECT_EQ(decrypt_password(stored), "");
    // A failed decryption still leaves no key file behind.
    EXPECT_FALSE(std::filesystem::exists(password_key_file_path()));
    // A fresh key is made on encryption. It opens its own texts but not the older one.
    EXPECT_EQ(decrypt_password(encrypt_password("new")), "new");
    EXPECT_EQ(decrypt_password(stored), "");
}

TEST_F(PasswordStore, WithoutAUserFolderNothingIsStored)
{
    // The "missing" folder is never created, so there is nowhere to keep a key and encryption
    // returns an empty string.
    set_user_directory(m_folder + "/missing/");
    set_password_key_source(ktPasswordKeySource::key_file);
    EXPECT_EQ(encrypt_password("swordfish"), "");
    EXPECT_EQ(decrypt_password(encrypt_password("swordfish")), "");
}

TEST_F(PasswordStore, AutomaticFallsBackToTheFileWithoutAService)
{
    // Set directly and removed at the end. The unset still runs when an EXPECT fails, because
    // EXPECT does not return.
    setenv("MOPWRIGHT_SECRET_SERVICE", "0", 1);
    set_password_key_source(ktPasswordKeySource::automatic);
    const std::string stored = encrypt_password("swordfish");
    // Texts sealed with the file key begin with "mwpw1f:", while the service test expects
    // "mwpw1s:".
    EXPECT_EQ(stored.rfind("mwpw1f:", 0), 0u);
    EXPECT_EQ(decrypt_password(stored), "swordfish");
    EXPECT_TRUE(std::filesystem::exists(password_key_file_path()));
    unsetenv("MOPWRIGHT_SECRET_SERVICE");
}

} // namespace

namespace {

// Uses the shell's command -v with all output discarded; an exit status of zero means the program
// was found.
bool on_path(const char* program)
{
    return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

// Runs inside a private session bus with an unlocked keyring (see below).
TEST(PasswordStoreService, InnerSealsWithTheServiceKey)
{
    // Runs only when the outer test has set this variable, since it needs the private bus and
    // keyring started there.
    if(!std::getenv("MW_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs inside its own session bus only";
    char folder[] = "/tmp/mw_pwservice_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    set_user_directory(std::string(folder) + "/");
    std::filesystem::create_directories(std::string(folder) + "/user");

    // Forces the service, so the key must come from the keyring.
    set_password_key_source(ktPasswordKeySource::secret_service);
    const std::string stored = encrypt_password("swordfish");
    EXPECT_EQ(stored.rfind("mwpw1s:", 0), 0u) << stored;
    EXPECT_EQ(decrypt_password(stored), "swordfish");
    // A later run finds the same key in the service; no key file is made.
    set_password_key_source(ktPasswordKeySource::automatic);
    EXPECT_EQ(decrypt_password(stored), "swordfish");
    EXPECT_EQ(encrypt_password("x").rfind("mwpw1s:", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(password_key_file_path()));
    // Told to use only the file, the service's texts stay closed.
    set_password_key_source(ktPasswordKeySource::key_file);
    // The file source cannot open a text sealed with the service key.
    EXPECT_EQ(decrypt_password(stored), "");

    // This cleanup is reached only if the ASSERT above passed; failed EXPECTs still reach it.
    set_password_key_source(ktPasswordKeySource::automatic);
    set_user_directory("");
    std::filesystem::remove_all(folder);
}

// Starts a private session bus and keyring and runs the test above in it.
TEST(PasswordStoreService, KeyLivesInTheDesktopSecretService)
{
    // Inside the child process this test would start itself again, so it skips there.
    if(std::getenv("MW_TEST_SECRET_SERVICE")) GTEST_SKIP() << "already inside";
    if(!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
        GTEST_SKIP() << "no session bus or keyring daemon installed";
    char folder[] = "/tmp/mw_keyring_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The child runs this same test binary, found through /proc/self/exe.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = std::string(folder) + "/out.txt";
    // HOME and XDG_DATA_HOME point into the temp folder so the keyring files stay there. The
    // daemon is unlocked with "pw" on stdin, and eval exports the variables it prints. The binary
    // path arrives as $0 and only the Inner test runs, under a 60-second timeout, with all output
    // written to out.txt.
    const std::string command =
        "cd '" + std::string(folder) + "' && HOME='" + folder + "' XDG_DATA_HOME='" + folder +
        "/data' timeout 60 dbus-run-session -- sh -c 'eval $(printf pw | "
        "gnome-keyring-daemon --unlock --components=secrets); MW_TEST_SECRET_SERVICE=1 exec \"$0\" "
        "--gtest_filter=PasswordStoreService.Inner*' '" +
        self + "' > '" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << text;
    // The child must report exactly one passed test and no skip, so a child that skipped the inner
    // test fails here.
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
    std::filesystem::remove_all(folder);
}

} // namespace
