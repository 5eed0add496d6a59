/*
 * Tests the byte formats exchanged with the online backend: login replies and proofs, score lists
 * and their entry index, replay replies, and the score digest text. Most cases write a message
 * with a write_* helper and read it back, expecting the same values. The failure cases feed empty,
 * short, foreign or altered bytes and check which status each reader returns. Expected layouts are
 * given as byte offsets: a seven-byte tag such as "MW_LGN1", then little-endian 32-bit fields.
 */
#include "online/backend_messages.h"
#include "online/score_digest.h"
#include "persist/bit_stream.h"

#include <gtest/gtest.h>

namespace {

// Builds an entry whose fields are derived from id, so entries made with different ids compare
// unequal after a round trip.
ktScoreEntry entry(uint32_t id, const std::string& name, uint32_t rank)
{
    ktScoreEntry e;
    e.score_uid = id;
    e.user_name = name;
    e.rank = rank;
    e.user_uid = id + 100;
    e.replay_uid = id;
    e.character_id = 3;
    e.score1 = 5;
    e.score2 = 4;
    e.time = 12345 + id;
    return e;
}

} // namespace

TEST(LoginReply, LayoutAndRoundTrip)
{
    const std::string key = "0123456789abcdef";
    const std::string bytes = write_login_reply(42, key);
    // A seven-byte tag, a 4-byte version, a 4-byte user id and a 16-byte token make 31 bytes.
    ASSERT_EQ(bytes.size(), 6u + 1 + 4 + 4 + 16);
    EXPECT_EQ(bytes.substr(0, 7), "MW_LGN1");
    EXPECT_EQ(bytes.substr(7, 4), std::string("\x01\0\0\0", 4));
    // The user id 42 is 0x2a, written little-endian.
    EXPECT_EQ(bytes.substr(11, 4), std::string("\x2a\0\0\0", 4));
    // The token on the wire is derived from the key and differs from it, yet the reader still
    // recovers the original key below.
    EXPECT_EQ(bytes.substr(15), login_token_from_key(key));
    EXPECT_NE(bytes.substr(15), key);
    ktLoginReply reply;
    ASSERT_EQ(read_login_reply(bytes, reply), ktLoginReplyStatus::ok);
    EXPECT_EQ(reply.user_id, 42u);
    EXPECT_EQ(reply.login_key, key);
}

TEST(LoginReply, Failures)
{
    ktLoginReply reply;
    // Bytes that do not start with the login tag are invalid. The bare "MW_LGN" prefix, which is
    // also what the failure message yields, is an error. The full tag with a wrong or missing
    // version is bad_version.
    EXPECT_EQ(read_login_reply("", reply), ktLoginReplyStatus::invalid);
    EXPECT_EQ(read_login_reply("MW_LG", reply), ktLoginReplyStatus::invalid);
    EXPECT_EQ(read_login_reply("MW_GSC1", reply), ktLoginReplyStatus::invalid);
    EXPECT_EQ(read_login_reply(write_login_failure(), reply), ktLoginReplyStatus::error);
    EXPECT_EQ(read_login_reply("MW_LGN", reply), ktLoginReplyStatus::error);
    EXPECT_EQ(read_login_reply("MW_LGN1", reply), ktLoginReplyStatus::bad_version);
    // The message includes the version that was read; with no version bytes present it is 0.
    EXPECT_EQ(login_reply_message(ktLoginReplyStatus::bad_version, reply), "Login data version does not match!\n0\n");
    EXPECT_EQ(read_login_reply(std::string("MW_LGN1\x02\0\0\0", 11), reply), ktLoginReplyStatus::bad_version);
    EXPECT_EQ(login_reply_message(ktLoginReplyStatus::bad_version, reply), "Login data version does not match!\n2\n");
}

TEST(LoginProof, MatchesOnlyItsUser)
{
    const std::string proof = login_proof("alice");
    EXPECT_TRUE(login_proof_matches(proof, "alice"));
    EXPECT_FALSE(login_proof_matches(proof, "bob"));
    // A prefix of the user name does not match.
    EXPECT_FALSE(login_proof_matches(proof, "alic"));
    EXPECT_FALSE(login_proof_matches("", "alice"));
}

TEST(ScoreList, EmptyListParses)
{
    const std::string bytes = write_score_list({});
    // An empty list is still a 31-byte header: tag, version, 8 bytes starting with the first
    // count, and 12 more bytes.
    EXPECT_EQ(bytes.size(), 6u + 1 + 4 + 8 + 12);
    ktScoreListIndex index;
    ASSERT_EQ(index_score_list(bytes, index), ktScoreListStatus::ok);
    // Asking for an index past a list's end gives -1.
    EXPECT_EQ(index.entry(kScoreListSS, 0), -1);
}

TEST(ScoreList, RoundTripsEveryList)
{
    ktScoreList list;
    // 32 bytes is the longest name accepted; the failure test shows that 33 is refused.
    list.lists[kScoreListSS] = {entry(1, "ann", 1), entry(2, std::string(32, 'n'), 2)};
    list.lists[kScoreListSSUser] = {entry(3, "", 7)};
    list.lists[kScoreListSpeed] = {entry(4, "speedy", 1)};
    list.lists[kScoreListSpeedUser] = {};
    list.rank_ss = 7;
    list.rank_speed = 9;
    list.total = 321;
    const std::string bytes = write_score_list(list);
    ktScoreList back;
    ASSERT_TRUE(read_score_list(bytes, back));
    EXPECT_EQ(back.lists, list.lists);
    EXPECT_EQ(back.rank_ss, 7u);
    EXPECT_EQ(back.rank_speed, 9u);
    EXPECT_EQ(back.total, 321u);

    // get_score_at_speed(0) is the entry after the SS and SS-user entries.
    ktScoreListIndex index;
    ASSERT_EQ(index_score_list(bytes, index), ktScoreListStatus::ok);
    ktScoreEntry speed;
    // The index gives bit offsets. The first entry sits after the 31-byte header, at bit 248.
    ASSERT_TRUE(decode_score_entry(bytes, uint32_t(index.entry(kScoreListSpeed, 0)), speed));
    EXPECT_EQ(speed.user_name, "speedy");
    // The speed list holds one entry, so index 1 is past its end.
    EXPECT_EQ(index.entry(kScoreListSpeed, 1), -1);
}

TEST(ScoreList, Failures)
{
    ktScoreListIndex index;
    EXPECT_EQ(index_score_list("", index), ktScoreListStatus::empty);
    EXPECT_EQ(index_score_list("MW_GS", index), ktScoreListStatus::invalid);
    EXPECT_EQ(index_score_list("garbage bytes", index), ktScoreListStatus::invalid);
    EXPECT_EQ(index_score_list(write_score_list_failure(), index), ktScoreListStatus::database_error);
    EXPECT_STREQ(score_list_error(ktScoreListStatus::database_error), "Database error retrieving scores.");
    // A readable header with version 3 is refused, but index.version still records the 3.
    EXPECT_EQ(index_score_list(std::string("MW_GSC1\x03\0\0\0", 11), index), ktScoreListStatus::bad_version);
    EXPECT_EQ(index.version, 3u);

    // A name of 33 bytes is refused.
    ktScoreList list;
    list.lists[kScoreListSS] = {entry(1, "x", 1)};
    std::string bytes = write_score_list(list);
    // Byte 35 is the name length, which follows a four-byte field at the start of the first entry
    // at byte 31.
    bytes[11 + 8 + 12 + 4] = 33;
    EXPECT_EQ(index_score_list(bytes, index), ktScoreListStatus::bad_entry);
    ktScoreEntry decoded;
    EXPECT_FALSE(decode_score_entry(bytes, (11 + 8 + 12) * 8, decoded));
    // The fields before the name are already filled when the name is refused.
    EXPECT_EQ(decoded.score_uid, 1u);

    // Counts far beyond the bytes do not reserve memory or read past the end.
    std::string huge = write_score_list({});
    // This sets the first count to 0xffff with no entries behind it. The index still reports ok
    // but holds no offsets.
    huge[11] = huge[12] = char(0xff);
    ASSERT_EQ(index_score_list(huge, index), ktScoreListStatus::ok);
    EXPECT_TRUE(index.offsets.empty());
}

TEST(ReplayReply, WrapsAndChecks)
{
    const std::string reply = write_replay_reply("bob", "MW_RPL1rest");
    EXPECT_EQ(reply, std::string("MW_RPL2\x03\0bobMW_RPL1rest", 23));
    EXPECT_EQ(check_replay_reply(reply), ktReplayReplyStatus::ok);
    EXPECT_EQ(check_replay_reply(""), ktReplayReplyStatus::empty);
    EXPECT_EQ(check_replay_reply("MW_LGN2"), ktReplayReplyStatus::invalid);
    EXPECT_EQ(check_replay_reply(write_replay_failure()), ktReplayReplyStatus::error);
    EXPECT_EQ(check_replay_reply("MW_RPL"), ktReplayReplyStatus::error);
}

TEST(ScoreDigest, RoundTripAndLayout)
{
    ktScoreFields fields{"17", "2", "Some Level-5", "5", "4", "98765"};
    // Each field line is preceded by its number as eight lowercase hex digits. Lines are joined
    // with newlines, with no newline at the end.
    const std::string text = score_digest_text(fields, {1, 2, 3, 4, 0xabcdef01u, 6});
    EXPECT_EQ(text, "00000001\n17\n00000002\n2\n00000003\nSome Level-5\n00000004\n5\nabcdef01\n4\n00000006\n98765");
    const std::string v0 = scramble_score_digest(text, "loginkey12345678", "0011223344556677");
    EXPECT_EQ(unscramble_score_digest(v0, "loginkey12345678", "0011223344556677"), text);
    // Changing the login key by one character gives different text.
    EXPECT_NE(unscramble_score_digest(v0, "loginkey12345679", "0011223344556677"), text);
    auto parsed = parse_score_digest(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, fields);
    // Parsing fails on too few lines, or on a number line that is not hex.
    EXPECT_FALSE(parse_score_digest("00000001\n17"));
    EXPECT_FALSE(parse_score_digest(std::string(text).replace(0, 1, "g")));
}
