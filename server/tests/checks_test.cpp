// The server's checks of what players send: replays and texts.

#include "replay_check.h"
#include "server_fixture.h"
#include "validation.h"

#include <gtest/gtest.h>

#include <random>

TEST(ReplayCheck, AcceptsWhatTheEngineWrites)
{
    // The replay is built with 1234 frames and, in turn, 1, 2 and 4 players. The check must give
    // back the same name, player count and frame count, with format 0.
    for(int players : {1, 2, 4})
    {
        const ktReplayCheck check = check_replay(sample_replay("Some Level-12", 1234, players));
        EXPECT_TRUE(check.ok) << check.problem;
        EXPECT_EQ(check.level_name, "Some Level-12");
        EXPECT_EQ(check.players, uint32_t(players));
        EXPECT_EQ(check.frames, 1234u);
        EXPECT_EQ(check.format, 0);
    }
}

TEST(ReplayCheck, RefusesDamagedReplays)
{
    const std::string good = sample_replay("L-1");
    // Copies the good replay and overwrites one byte, so each case below differs from a valid
    // replay in one place only.
    auto with = [&](size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"other magic", with(2, 'X')},
        {"format 2", with(6, '2')},
        {"no players", with(7, 0)},
        {"too many players", with(8, 1)},
        {"data size too small", with(9, char(good[9] - 1))},
        {"data size huge", with(12, 0x7f)},
        {"name longer than the bytes", with(18, char(200))},
        {"compressed data damaged", with(good.size() - 5, char(good[good.size() - 5] ^ 0x55))},
        {"trailing bytes", good + "x"},
    };
    for(const Case& c : cases) EXPECT_FALSE(check_replay(c.bytes).ok) << c.what;
    // Every proper prefix of a valid replay is refused, from the empty string up to one byte
    // short.
    for(size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(check_replay(good.substr(0, length)).ok) << length;
}

TEST(ReplayCheck, SurvivesRandomBytes)
{
    // The fixed seed makes the 3000 random mutations the same on every run. Each one overwrites 1
    // to 4 random bytes, and only the fact that check_replay returns is tested.
    std::mt19937 random(3);
    const std::string good = sample_replay("L-1");
    for(int i = 0; i < 3000; ++i)
    {
        std::string bytes = good;
        const int flips = 1 + int(random() % 4);
        for(int f = 0; f < flips; ++f) bytes[random() % bytes.size()] = char(random());
        check_replay(bytes); // must not crash or hang
    }
}

TEST(Validation, Texts)
{
    EXPECT_TRUE(valid_user_name("ann"));
    EXPECT_TRUE(valid_user_name("A-b_9"));
    for(const char* bad : {"", "ab", "with space", "semi;colon", "quote'", "\xc3\xa9t\xc3\xa9", "a\nb"})
        EXPECT_FALSE(valid_user_name(bad)) << bad;
    EXPECT_TRUE(valid_email("a@b.cd"));
    for(const char* bad : {"ab.cd", "@b.cd", "a@b", "a@@b.cd", "a b@c.de", "a@b.", "<a@b.cd>"})
        EXPECT_FALSE(valid_email(bad)) << bad;
    EXPECT_FALSE(valid_password("12345"));
    EXPECT_FALSE(valid_password(std::string("abc\0def", 7)));
    EXPECT_FALSE(valid_password("1234567"));
    EXPECT_TRUE(valid_password("12345678"));
    EXPECT_TRUE(valid_level_name("Some Level-12"));
    EXPECT_TRUE(valid_level_name("\xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE(valid_level_name("Lev\xffl"));
    // Well-formed UTF-8 only: no stray continuation bytes, overlong forms,
    // surrogates, values past U+10FFFF or cut sequences.
    for(const char* good : {"", "plain", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(valid_utf8(good)) << good;
    for(const char* bad : {"\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\xff"})
        EXPECT_FALSE(valid_utf8(bad)) << bad;
    // The invalid byte and the control byte 0x01 both become '?'. The tab and the valid two-byte
    // sequence are kept.
    EXPECT_EQ(printable_utf8("a\xff"
                             "b\x01"
                             "c\td\xc3\xa9"),
              "a?b?c\td\xc3\xa9");
    EXPECT_FALSE(valid_level_name(""));
    EXPECT_FALSE(valid_level_name("a\tb"));
    EXPECT_FALSE(valid_level_name(std::string(129, 'a')));

    // The second argument is the largest value allowed. Only plain decimal digits are accepted,
    // with no sign, spaces or hex, and a value over the limit is refused: "9" against 5, "256"
    // against 255, and the 23-digit number.
    EXPECT_EQ(parse_decimal("0", 5), 0u);
    EXPECT_EQ(parse_decimal("255", 255), 255u);
    EXPECT_EQ(parse_decimal("4294967295", UINT32_MAX), 4294967295u);
    for(const char* bad : {"", "256", "-1", "+1", " 1", "1 ", "0x10", "99999999999999999999999"})
        EXPECT_FALSE(parse_decimal(bad, 255)) << bad;
    EXPECT_FALSE(parse_decimal("9", 5));

    EXPECT_EQ(safe_title("Dusty Hall"), "Dusty Hall");
    // Tracing "../../etc/passwd": every '/' becomes '_', giving ".._.._etc_passwd", and then the
    // leading dots are trimmed, giving "_.._etc_passwd".
    EXPECT_EQ(safe_title("../../etc/passwd"), "_.._etc_passwd");
    EXPECT_EQ(safe_title("  .hidden. "), "hidden");
    EXPECT_EQ(safe_title("a/b\\c:d*e"), "a_b_c_d_e");
    // A title that is empty, or that trims to nothing as "..." does, becomes "level". Long titles
    // are cut to 64 characters.
    EXPECT_EQ(safe_title(""), "level");
    EXPECT_EQ(safe_title("..."), "level");
    EXPECT_EQ(safe_title(std::string(100, 'x')).size(), 64u);

    // Tokens are letters and digits only, from 1 to 64 characters; a 65-character token and the
    // '-' in "a-b" are both refused.
    EXPECT_TRUE(valid_upload_token("AbC123"));
    EXPECT_FALSE(valid_upload_token(""));
    EXPECT_FALSE(valid_upload_token("a-b"));
    EXPECT_FALSE(valid_upload_token(std::string(65, 'a')));
    EXPECT_EQ(html_escape("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
}
