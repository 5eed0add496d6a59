// Replays without a scene: run-length channel streams at their limits,
// playback of every format's channel set, entity tracks, the MW_RPL bytes
// and their reader and validator on good and hostile input.
#include "core/log.h"
#include "levels/replay.h"
#include "levels/replay_file.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// The logical sequence of a channel stream: run, value, run, value ... up
// to and including the end mark.
std::vector<uint32_t> decode_stream(const std::vector<uint8_t>& s, uint32_t channel)
{
    // Reads bits least significant first within each byte. s.at throws if a stream ends without
    // the 255 end mark, so a short stream fails the test instead of reading past the buffer.
    std::vector<uint32_t> out;
    uint64_t bit = 0;
    auto read = [&](uint32_t n) {
        uint32_t v = 0;
        for(uint32_t i = 0; i < n; ++i, ++bit) v |= uint32_t((s.at(size_t(bit >> 3)) >> (bit & 7)) & 1) << i;
        return v;
    };
    // A leading run comes first. After it, each value is followed by its run, and a run of 255
    // ends the stream. Values are replay_channel_bits(channel) wide, while runs are always 8 bits.
    uint32_t run = read(8);
    out.push_back(run);
    while(run != 255)
    {
        out.push_back(read(replay_channel_bits(channel)));
        run = read(8);
        out.push_back(run);
    }
    return out;
}

std::vector<uint8_t> stream_of(const ktReplay& r, uint32_t player, uint32_t channel)
{
    // Streams are stored player by player, kReplayChannels per player.
    return r.data().streams.at(size_t(player) * kReplayChannels + channel);
}

// Records `steps` steps of one player, the state of each step from `at`.
template <class F>
void record(ktReplay& r, uint32_t steps, F at, int32_t format = 2, uint32_t players = 1)
{
    // Each step sets every player's state and then advances. As the tests below show, n steps give
    // n + 1 recorded frames.
    r.start_recording(players, "dust_bowl", format);
    for(uint32_t i = 0; i < steps; ++i)
    {
        for(uint32_t p = 0; p < players; ++p) r.set_state(p, at(i, p));
        r.next_frame();
    }
    r.finish_recording();
}

replay_state state_with(uint32_t channel, int32_t v)
{
    // All channels start at zero, so only the chosen channel differs from the default state.
    replay_state s{};
    s.channel(channel) = v;
    return s;
}

std::vector<uint8_t> with_outer(const std::vector<uint8_t>& inner, const std::string& user = "mop_master")
{
    // Puts the outer header with the user name in front of the inner bytes, giving the form that
    // load() and validate_replay_bytes with true accept.
    std::vector<uint8_t> out = replay_outer_header(user);
    out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

} // namespace

TEST(Replay, HeldIntentIsCutAtTheRunLimit)
{
    ktReplay r;
    record(r, 300, [](uint32_t, uint32_t) { return state_with(0, 1); });
    EXPECT_EQ(r.recorded_frames(), 301u);
    // Here 2 stands for the held 1. After the leading run 0, it is held for runs 254 and 44, each
    // counting one step more than its number, so 255 + 45 = 300 steps. Then 1 covers the last
    // frame up to the 255 end mark.
    EXPECT_EQ(decode_stream(stream_of(r, 0, 0), 0), (std::vector<uint32_t>{0, 2, 254, 2, 44, 1, 255}));
    // Channels that never left 0 hold one run of the initial value.
    EXPECT_EQ(decode_stream(stream_of(r, 0, 3), 3), (std::vector<uint32_t>{254, 0, 255}));
}

TEST(Replay, RunsAtTheirLimitsAndValueChanges)
{
    struct Case {
        const char* what;
        uint32_t channel;
        std::vector<int32_t> values; // one per step
        std::vector<uint32_t> stream;
    };
    // These vectors are sized around the run limit. One run holds at most 255 steps (run 254), so
    // 256 held steps need a second run of 0.
    std::vector<int32_t> long_zero(254, 0);
    std::vector<int32_t> held_254(254, 3);
    std::vector<int32_t> held_256(256, 3);
    // Each expected stream is the leading run, then value/run pairs, then the final value and the
    // end mark. In the first case 1, 0 and 1 each last one step (run 0), and 0 closes the stream.
    // Values wider than a channel are cut: 17 in 4 bits leaves 1, and -128 in 8 bits reads 128.
    const Case cases[] = {
        {"change every step", 2, {1, 0, 1}, {0, 1, 0, 0, 0, 1, 0, 0, 255}},
        {"initial zeros up to the limit", 3, long_zero, {254, 0, 255}},
        {"a run of exactly 254 more", 5, held_254, {0, 3, 253, 0, 255}},
        {"a run of 255 steps is cut", 5, held_256, {0, 3, 254, 3, 0, 0, 255}},
        {"y intent -1 stored as 0", 1, {-1, -1, 1}, {0, 0, 1, 2, 0, 1, 255}},
        {"mouse_x 100 held is run-length coded", 8, {100, 100, 100}, {0, 100, 2, 0, 255}},
        {"mouse_x 500 held writes a run every step", 8, {500, 500, 500}, {0, 500, 0, 500, 0, 500, 0, 0, 255}},
        {"mouse_y -3 sign is kept in 16 bits", 9, {-3, -3}, {0, 0xFFFD, 1, 0, 255}},
        {"mouse_state 127 then -128", 10, {127, -128}, {0, 127, 0, 128, 0, 0, 255}},
        {"light intent cut to 4 bits", 5, {17}, {0, 1, 0, 0, 255}},
    };
    for(const Case& c : cases)
    {
        ktReplay r;
        // The lambda ignores the player; one player is recorded with the default format 2.
        record(r, uint32_t(c.values.size()), [&](uint32_t i, uint32_t) { return state_with(c.channel, c.values[i]); });
        EXPECT_EQ(decode_stream(stream_of(r, 0, c.channel), c.channel), c.stream) << c.what;
    }
}

TEST(Replay, PlaybackGivesBackEveryStepOfEveryFormat)
{
    // A fixed seed keeps the random steps the same on every run.
    std::mt19937 rng(7);
    std::vector<replay_state> steps(700);
    for(size_t i = 0; i < steps.size(); ++i)
    {
        replay_state& s = steps[i];
        // Long holds and quick changes both.
        const bool hold = (i / 90) % 2 == 0;
        // Steps in even 90-step blocks copy the previous step, except step 0, which has nothing to
        // copy. Blocks therefore alternate between long holds and a new random state every step.
        if(hold && i > 0)
        {
            s = steps[i - 1];
            continue;
        }
        // Each channel is drawn within its own range: x and y intent -1 to 1, the other intents 0
        // to 2, 0 to 1 or 0 to 15, mouse_x within ±2000, mouse_y within ±100, and mouse_state 0 to
        // 255.
        s.x_intent = int32_t(rng() % 3) - 1;
        s.y_intent = int32_t(rng() % 3) - 1;
        s.jump_intent = int32_t(rng() % 3);
        s.dash_intent = int32_t(rng() % 2);
        s.fall_intent = int32_t(rng() % 2);
        s.light_intent = int32_t(rng() % 16);
        s.heavy_intent = int32_t(rng() % 16);
        s.taunt_intent = int32_t(rng() % 16);
        s.mouse_x = int32_t(rng() % 4000) - 2000;
        s.mouse_y = int32_t(rng() % 200) - 100;
        s.mouse_state = int32_t(rng() % 256);
    }
    for(const int32_t format : {0, 1, 2})
    {
        ktReplay r;
        record(
            r, uint32_t(steps.size()),
            [&](uint32_t i, uint32_t p) {
                replay_state s = steps[i];
                // Player 1 mirrors player 0's x_intent, so the two players' streams differ.
                if(p == 1) s.x_intent = -s.x_intent;
                return s;
            },
            format, 2);
        // Channels at or above this count are not carried by the format and must play back as 0.
        const uint32_t carried = replay_channel_count(format);

        // Straight after recording, and from the bytes in a second replay.
        ktReplay loaded;
        const std::vector<uint8_t> file = with_outer(r.bytes());
        // Each format is recorded twice over: playback straight from the recording, and playback
        // from the bytes loaded into a fresh replay must both match.
        ASSERT_TRUE(loaded.load(file.data(), file.size())) << format;
        EXPECT_EQ(loaded.num_players(), 2u);
        EXPECT_EQ(loaded.recorded_frames(), r.recorded_frames());
        EXPECT_EQ(loaded.level_name(), "dust_bowl");
        EXPECT_EQ(loaded.user_name(), "mop_master");
        // Formats 1 and 2 both report version 1; format 0 reports 0.
        EXPECT_EQ(loaded.format_version(), format != 0 ? 1 : 0);
        for(ktReplay* play : {&r, &loaded})
        {
            play->start_playback();
            EXPECT_EQ(play->current_frame(), 0u);
            // Three steps past the recording check that playback past the end gives the all-zero
            // state and that current_frame keeps counting.
            for(size_t i = 0; i < steps.size() + 3; ++i)
            {
                for(uint32_t p = 0; p < 2; ++p)
                {
                    replay_state want = i < steps.size() ? steps[i] : replay_state{};
                    if(p == 1) want.x_intent = -want.x_intent;
                    const replay_state got = play->get_state(p);
                    for(uint32_t c = 0; c < kReplayChannels; ++c)
                    {
                        int32_t expected = c < carried ? want.channel(c) : 0;
                        // mouse_state, channel 10, is compared as its low 8 bits.
                        if(c == 10) expected = int32_t(uint8_t(expected));
                        ASSERT_EQ(got.channel(c), expected) << "format " << format << " step " << i << " channel " << c;
                    }
                }
                play->next_frame();
            }
            EXPECT_EQ(play->current_frame(), steps.size() + 3);
        }
    }
}

TEST(Replay, TracksKeepEveryEighthChangedFrame)
{
    TempFolder folder;
    log_open((folder / "replay.log").c_str());
    ktReplay r;
    r.start_recording(1, "lvl", 2);
    // uid 0 maps to the placeholder track 0. New uids are numbered from 1 in the order they are
    // first asked for, and a repeated uid gets its earlier number.
    EXPECT_EQ(r.get_uid(0), 0u);
    const uint32_t a = r.get_uid(500);
    const uint32_t b = r.get_uid(42);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(r.get_uid(500), 1u);
    for(uint32_t step = 0; step < 40; ++step)
    {
        // Track a moves until step 16, then stands still; b moves always.
        const int32_t ax = step < 16 ? int32_t(step) : 16;
        // The first field, 999, is not kept; as the checks on fb.frame below show, the stored
        // frame number is the step.
        r.add_frame(a, {999, ax, 2, 0, 0, 0});
        r.add_frame(b, {999, -int32_t(step), 5, 1, -1, 0});
        r.add_frame(7, {0, 0, 0, 0, 0, 0}); // no such track
        r.add_frame(0, {0, 1, 1, 1, 1, 0}); // the placeholder keeps nothing
        r.next_frame();
    }
    r.finish_recording();
    const ktReplayData d = r.data();
    // Tracks 0 and 7 add nothing, which leaves the two real tracks.
    ASSERT_EQ(d.tracks.size(), 2u);
    // In uid order: 42 (track 2), then 500 (track 1).
    EXPECT_EQ(d.tracks[0].uid, 42u);
    EXPECT_EQ(d.tracks[0].frames.size(), 5u); // 0, 8, 16, 24, 32
    EXPECT_EQ(d.tracks[1].uid, 500u);
    // a: 0, 8, 16 (x 16) then 24 and 32 are equal to 16 and dropped.
    ASSERT_EQ(d.tracks[1].frames.size(), 3u);
    // The third kept frame of track a is step 16 with x 16, the last change before it stands
    // still.
    EXPECT_EQ(d.tracks[1].frames[2].frame, 16u);
    EXPECT_EQ(d.tracks[1].frames[2].x, 16);
    log_close();
    const std::string log = read_file(folder / "replay.log");
    // The frame added to the unknown track 7 is logged and otherwise dropped.
    EXPECT_NE(log.find("Can't add replay frame to entity, entity not found.\n"), std::string::npos);

    // After a load, get_frame returns a valid frame only on the kept steps. Between them, and for
    // track 0 or an unknown number such as 9, is_valid is 0.
    ktReplay loaded;
    const std::vector<uint8_t> file = with_outer(r.bytes());
    ASSERT_TRUE(loaded.load(file.data(), file.size()));
    loaded.start_playback();
    for(uint32_t step = 0; step < 40; ++step)
    {
        const replay_frame fa = loaded.get_frame(1);
        const replay_frame fb = loaded.get_frame(2);
        EXPECT_EQ(fb.is_valid, step % 8 == 0 ? 1u : 0u) << step;
        if(step % 8 == 0)
        {
            EXPECT_EQ(fb.frame, step);
            EXPECT_EQ(fb.x, -int32_t(step));
            EXPECT_EQ(fb.x_speed, 1);
            EXPECT_EQ(fb.y_speed, -1);
        }
        EXPECT_EQ(fa.is_valid, step % 8 == 0 && step <= 16 ? 1u : 0u) << step;
        EXPECT_EQ(loaded.get_frame(0).is_valid, 0u);
        EXPECT_EQ(loaded.get_frame(9).is_valid, 0u);
        loaded.next_frame();
    }
    // After clear_entities, one track is counted and numbering starts again, so uid 42 is handed
    // 1.
    EXPECT_TRUE(loaded.clear_entities());
    EXPECT_EQ(loaded.track_count(), 1u);
    EXPECT_EQ(loaded.get_uid(42), 1u);
}

TEST(Replay, TracksAreCappedAt10001Frames)
{
    ktReplay r;
    r.start_recording(1, "lvl", 2);
    const uint32_t t = r.get_uid(3);
    // 80800 steps would keep 10100 frames at one frame per eight steps; the track stops at 10001.
    for(uint32_t step = 0; step < 8 * 10100; ++step)
    {
        r.add_frame(t, {0, int32_t(step), 0, 0, 0, 0});
        r.next_frame();
    }
    EXPECT_EQ(r.data().tracks[0].frames.size(), 10001u);
}

TEST(Replay, InnerBytesLayout)
{
    ktReplay r;
    // Two players, level abc, format 1. set_character returns the stored value, and a player out
    // of range reads character 0.
    r.start_recording(2, "abc", 1);
    r.set_character(0, 3);
    EXPECT_EQ(r.set_character(1, 250), 250u);
    EXPECT_EQ(r.get_character(1), 250u);
    EXPECT_EQ(r.get_character(5), 0u);
    r.set_state(0, state_with(0, 1));
    r.next_frame();
    r.finish_recording();
    // Layout checked below: MW_RPL, then a format character ('3' for format 1). Next come the
    // player count in 16 bits, then the data size and frame count in 32 bits, little endian. Then
    // one character byte per player, 3, and the level name.
    const std::vector<uint8_t> b = r.bytes();
    ASSERT_GT(b.size(), 24u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "MW_RPL");
    EXPECT_EQ(b[6], '3');
    EXPECT_EQ(b[7] | b[8] << 8, 2);
    const uint32_t data_size = uint32_t(b[9] | b[10] << 8 | b[11] << 16 | b[12] << 24);
    EXPECT_EQ(b[13] | b[14] << 8 | b[15] << 16 | b[16] << 24, 2); // frames
    EXPECT_EQ(b[17], 3);
    EXPECT_EQ(b[18], 250);
    EXPECT_EQ(b[19], 3);
    EXPECT_EQ(std::string(b.begin() + 20, b.begin() + 23), "abc");
    // Channel part: 4 + 2 players x 8 channels x (4 + stream bytes); no tracks.
    ktReplayData d;
    // false reads bytes that have no outer header, as bytes() returns them.
    ASSERT_TRUE(read_replay_bytes(b.data(), b.size(), false, d).ok());
    size_t channel_part = 0;
    for(size_t p = 0; p < 2; ++p)
        for(size_t c = 0; c < 8; ++c) channel_part += 4 + d.streams[p * kReplayChannels + c].size();
    // The data size covers the channel part plus four bytes on each side of it.
    EXPECT_EQ(data_size, 4 + channel_part + 4);
    EXPECT_EQ(validate_replay_bytes(b.data(), b.size(), false), "");
    EXPECT_EQ(replay_format_char(0), '1');
    EXPECT_EQ(replay_format_char(2), '4');
}

TEST(Replay, ReaderMessagesAndHostileBytes)
{
    TempFolder folder;
    log_open((folder / "replay.log").c_str());
    ktReplay r;
    // mouse_x changes by 37 every step and one extra track is added, so the good bytes hold both
    // busy channel data and a track.
    record(r, 50, [](uint32_t i, uint32_t) { return state_with(8, int32_t(i * 37)); });
    r.get_uid(9);
    const std::vector<uint8_t> good = with_outer(r.bytes(), "someone");
    // true expects the outer header first, as with_outer adds it.
    ASSERT_EQ(validate_replay_bytes(good.data(), good.size(), true), "");

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Each copy changes one field of the good bytes: a byte of the outer magic, a byte of the
    // inner magic, or the format character at inner offset 6. Others alter a byte near the end of
    // the compressed data, set the 32-bit data size at offsets 9 to 12 to 0x7FFFFFFF, or set the
    // 16-bit player count at 7 and 8 to 65535.
    std::vector<uint8_t> bad_outer = good;
    bad_outer[2] = 'X';
    std::vector<uint8_t> bad_inner = good;
    bad_inner[replay_outer_header("someone").size() + 1] = 'Z';
    std::vector<uint8_t> version2 = good;
    version2[replay_outer_header("someone").size() + 6] = '2';
    std::vector<uint8_t> broken_zlib = good;
    broken_zlib[good.size() - 6] ^= 0x55;
    std::vector<uint8_t> huge_size = good;
    const size_t inner = replay_outer_header("someone").size();
    huge_size[inner + 9] = 0xFF;
    huge_size[inner + 10] = 0xFF;
    huge_size[inner + 11] = 0xFF;
    huge_size[inner + 12] = 0x7F;
    std::vector<uint8_t> many_players = good;
    many_players[inner + 7] = 0xFF;
    many_players[inner + 8] = 0xFF;
    // Truncated or corrupted headers give "Replay data invalid!", and a format character that is
    // not accepted gives the version message. Damage to the compressed part or an impossible size
    // gives the uncompress message.
    const Case cases[] = {
        {"empty", {}, "Replay data invalid!\n"},
        {"outer magic", bad_outer, "Replay data invalid!\n"},
        {"inner magic", bad_inner, "Replay data invalid!\n"},
        {"format character 2", version2, "Bad MW_RPL version\n"},
        {"broken zlib", broken_zlib, "Error uncompressing replay data\n"},
        {"huge data size", huge_size, "Error uncompressing replay data\n"},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + long(inner + 10)),
         "Replay data invalid!\n"},
        {"cut in the data", std::vector<uint8_t>(good.begin(), good.end() - 20), "Error uncompressing replay data\n"},
        {"player count without bytes", many_players, "Replay data invalid!\n"},
    };
    for(const Case& c : cases)
    {
        ktReplay l;
        EXPECT_FALSE(l.load(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_NE(validate_replay_bytes(c.bytes.data(), c.bytes.size(), true), "") << c.what;
        log_close();
        const std::string log = read_file(folder / "replay.log");
        // rfind looks for the latest load's lines. The log is then removed and reopened empty for
        // the next case.
        EXPECT_NE(log.rfind(std::string("Loading replay from binary\n") + c.message), std::string::npos) << c.what;
        fs::remove(folder / "replay.log");
        log_open((folder / "replay.log").c_str());
    }

    // Every cut and many single-byte mutations: no crash, and playback of
    // whatever loads stays within the streams.
    std::mt19937 rng(3);
    // Every prefix of the good bytes, including the empty one, is loaded. A prefix that loads is
    // played for 60 steps, more than the 50 recorded.
    for(size_t cut = 0; cut < good.size(); ++cut)
    {
        ktReplay l;
        if(l.load(good.data(), cut))
        {
            l.start_playback();
            for(int i = 0; i < 60; ++i) l.next_frame();
        }
    }
    // Runs 2000 single-byte random changes. The validator's answer is not checked, only that it
    // and load get through the bytes.
    for(int i = 0; i < 2000; ++i)
    {
        std::vector<uint8_t> m = good;
        m[rng() % m.size()] = uint8_t(rng());
        ktReplay l;
        validate_replay_bytes(m.data(), m.size(), true);
        if(l.load(m.data(), m.size()))
        {
            l.start_playback();
            for(int k = 0; k < 60; ++k) l.next_frame();
        }
    }
    log_close();
}

TEST(Replay, ValidatorChecksTheStreams)
{
    ktReplay r;
    // Channel 0 alternates between 0 and 1 over 20 steps, so its stream has a value/run pair for
    // every step.
    record(r, 20, [](uint32_t i, uint32_t) { return state_with(0, i % 2 ? 1 : 0); });
    ktReplayData d = r.data();
    struct Case {
        const char* what;
        std::vector<uint8_t> stream; // channel 0 of player 0
    };
    const Case cases[] = {
        {"no end mark", {0x00}},
        {"intent value 3", {0x00, 0x03, 0xFC, 0x03}},
        {"more steps than frames", {200, 0xFD, 0x03}},
        {"bytes after the end", {0xFF, 0x00}},
    };
    for(const Case& c : cases)
    {
        // write_replay_bytes writes each damaged stream as given. The reader still accepts the
        // bytes, while validate_replay_bytes reports each fault.
        ktReplayData m = d;
        m.streams[0] = c.stream;
        const std::vector<uint8_t> b = write_replay_bytes(m);
        ktReplayData read;
        EXPECT_TRUE(read_replay_bytes(b.data(), b.size(), false, read).ok()) << c.what;
        EXPECT_NE(validate_replay_bytes(b.data(), b.size(), false), "") << c.what;
    }
    ktReplayData twice = d;
    // These two tracks have different uids but the same second field; unlike the stream faults,
    // this makes read_replay_bytes itself fail.
    twice.tracks = {{5, 1, {}}, {6, 1, {}}};
    const std::vector<uint8_t> b = write_replay_bytes(twice);
    ktReplayData read;
    EXPECT_FALSE(read_replay_bytes(b.data(), b.size(), false, read).ok());
}

TEST(Replay, LoadFromFileMessages)
{
    TempFolder folder;
    log_open((folder / "replay.log").c_str());
    ktReplay r;
    // Channel 2 held at 1 for 10 steps gives a small valid file.
    record(r, 10, [](uint32_t, uint32_t) { return state_with(2, 1); });
    const std::vector<uint8_t> file = with_outer(r.bytes());
    const std::string path = folder / "run.mwreplay";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    ktReplay l;
    // load_from_file returns 1 after reading the file and 0 when it cannot be opened.
    EXPECT_EQ(l.load_from_file(path), 1u);
    EXPECT_EQ(l.load_from_file(folder / "missing.mwreplay"), 0u);
    log_close();
    const std::string log = read_file(folder / "replay.log");
    // A successful file load logs the start of the binary load, its success, and then the
    // file-level line, in that order.
    EXPECT_NE(log.find("Loading replay from binary\nLoaded replay successfully\nLoaded replay from binary\n"),
              std::string::npos);
    EXPECT_NE(log.find("Failed to open replay file\n"), std::string::npos);
}
