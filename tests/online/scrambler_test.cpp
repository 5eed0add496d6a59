/*
 * Checks the byte scrambler, password storage and the service text helpers. kt_scramble keeps the
 * length, is undone by kt_unscramble with the same key, and treats each set input bit as landing
 * on exactly one output bit. The password test points the global user directory and key source at
 * a temporary folder, then restores both. The service helpers build and parse "code" or
 * "code_detail" replies and URL-encode arbitrary bytes.
 */
#include "core/paths.h"
#include "online/password_store.h"
#include "online/scrambler.h"
#include "online/service_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <set>
#include <vector>

TEST(Scrambler, EmptyDataOrKeyGivesEmpty)
{
    EXPECT_EQ(kt_scramble("", "key"), "");
    EXPECT_EQ(kt_scramble("data", ""), "");
    EXPECT_EQ(kt_unscramble("", "key"), "");
    EXPECT_EQ(kt_unscramble("data", ""), "");
}

TEST(Scrambler, RoundTripsForManyKeysAndLengths)
{
    // The fixed seed repeats the same data across runs. Seven lengths times four key lengths make
    // 28 cases, including keys longer than the data and NUL bytes, since char(random()) can be
    // zero.
    std::mt19937 random(7);
    for(size_t length : {1u, 2u, 7u, 16u, 33u, 200u, 4096u})
    {
        for(size_t key_length : {1u, 3u, 18u, 61u})
        {
            std::string data(length, '\0');
            std::string key(key_length, '\0');
            for(char& c : data) c = char(random());
            for(char& c : key) c = char(random());
            const std::string scrambled = kt_scramble(data, key);
            ASSERT_EQ(scrambled.size(), data.size());
            EXPECT_EQ(kt_unscramble(scrambled, key), data) << length << " " << key_length;
        }
    }
}

TEST(Scrambler, OneByteKeyVisitsEveryBitOnce)
{
    // Each single set bit must land on a distinct output bit: the shuffle is a
    // permutation even when the key never changes.
    const std::string key = "\x05";
    const std::string zero(4, '\0');
    // Scrambling all zeros gives the key's own contribution. XOR with it leaves only what the
    // single input bit changed.
    const std::string whitened = kt_scramble(zero, key);
    std::set<std::string> outputs;
    for(int bit = 0; bit < 32; ++bit)
    {
        std::string data = zero;
        // Bit 13, for example, sets byte 1 to 0x20.
        data[bit / 8] = char(1 << (bit % 8));
        std::string out = kt_scramble(data, key);
        int set_bits = 0;
        for(size_t i = 0; i < out.size(); ++i) set_bits += __builtin_popcount(uint8_t(out[i] ^ whitened[i]));
        EXPECT_EQ(set_bits, 1);
        outputs.insert(out);
    }
    // Thirty-two distinct outputs means no two input bits reach the same output bit.
    EXPECT_EQ(outputs.size(), 32u);
}

TEST(Scrambler, KeyChangesTheOutput)
{
    const std::string text = "a score digest of some length";
    EXPECT_NE(kt_scramble(text, "one key"), kt_scramble(text, "two key"));
    EXPECT_NE(kt_scramble(text, "one key"), text);
    EXPECT_NE(kt_unscramble(kt_scramble(text, "one key"), "two key"), text);
}

TEST(Scrambler, PasswordsRoundTrip)
{
    // A private user folder and key file: never the machine's keyring.
    char folder[] = "/tmp/mw_password_XXXXXX";
    // mkdtemp fills in the XXXXXX in place with a unique name. The user folder is then made with
    // owner-only rights.
    ASSERT_NE(mkdtemp(folder), nullptr);
    set_user_directory(std::string(folder) + "/");
    mkdir((std::string(folder) + "/user").c_str(), 0700);
    set_password_key_source(ktPasswordKeySource::key_file);
    for(const std::string& password :
        std::vector<std::string>{"", "a", "hunter2", "with spaces & symbols %", std::string(300, 'x')})
        EXPECT_EQ(decrypt_password(encrypt_password(password)), password);
    // The encrypted form does not contain the plaintext from offset 7 onward.
    EXPECT_EQ(encrypt_password("pw").find("pw", 7), std::string::npos);
    // Inputs of 10 and 15 characters do not decrypt and give an empty string.
    EXPECT_EQ(decrypt_password("0123456789"), "");
    EXPECT_EQ(decrypt_password(std::string(15, 'z')), "");
    std::filesystem::remove_all(folder);
    // Restores both globals so later tests see the defaults.
    set_user_directory("");
    set_password_key_source(ktPasswordKeySource::automatic);
}

TEST(ServiceText, UrlEncoding)
{
    EXPECT_EQ(url_encode(std::string("a b&x")), "a%20b%26x");
    // Letters, digits, '-', '.' and '_' pass through. '~' and newline are encoded with uppercase
    // hex.
    EXPECT_EQ(url_encode(std::string("Az09-._~\n")), "Az09-._%7E%0A");
    const std::string all = [] {
        std::string s;
        for(int c = 0; c < 256; ++c) s += char(c);
        return s;
    }();
    std::string back;
    ASSERT_TRUE(url_decode(url_encode(all), back));
    EXPECT_EQ(back, all);
    // A lone '%', a single hex digit or non-hex digits make decoding fail.
    for(const char* broken : {"%", "%4", "%zz", "abc%1"}) EXPECT_FALSE(url_decode(broken, back)) << broken;
    // Decoding accepts both lowercase and uppercase hex digits.
    ASSERT_TRUE(url_decode("%6a%4A", back));
    EXPECT_EQ(back, "jJ");
}

TEST(ServiceText, ServiceReplies)
{
    struct Case {
        std::string reply;
        uint32_t result;
        std::string error;
    };
    // Code 0 means "Success!" whatever detail follows. A non-zero code with detail returns that
    // detail as the error. An empty detail, an empty reply or a non-numeric code falls back to the
    // connection message, and an unparsable code becomes 1.
    const Case cases[] = {
        {"0", 0, "Success!"},
        {"0_session", 0, "Success!"},
        {"3_Name taken", 3, "Name taken"},
        {"3_", 3, "Error connecting to server."},
        {"", 1, "Error connecting to server."},
        {"<html>", 1, "Error connecting to server."},
        {"x_y", 1, "Error connecting to server."},
    };
    for(const Case& c : cases)
    {
        std::string error;
        EXPECT_EQ(parse_service_reply(c.reply, error), c.result) << c.reply;
        EXPECT_EQ(error, c.error) << c.reply;
    }
    EXPECT_EQ(service_failure(2, "Bad"), "2_Bad");
    EXPECT_EQ(service_success("abc"), "0_abc");
    // The detail is returned only for code 0 followed by an underscore.
    EXPECT_EQ(service_success_detail("0_abc"), "abc");
    EXPECT_EQ(service_success_detail("0"), "");
    EXPECT_EQ(service_success_detail("1_abc"), "");
}
