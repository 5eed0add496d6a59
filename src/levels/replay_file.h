#pragma once
// The replay bytes ("MW_RPL"), as plain data. No scene, no script engine and
// no log: the reader is a pure function over bytes, so the score server can
// validate an uploaded replay with the very code the game plays it with.
//
// Inner bytes (what the game writes), byte-aligned bit stream fields:
//   "MW_RPL", format character ('1' format 0, '3' format 1, '4' format 2),
//   16-bit player count p, 32-bit uncompressed data size, 32-bit recorded
//   frame count, p 8-bit character numbers, 8-bit level name length and
//   the name, then a zlib stream of the data:
//     32-bit byte size of the channel part; per player (outer) and carried
//     channel (inner): 32-bit byte length and the channel stream; then the
//     tracks: 32-bit entry count and per entry (in uid order) uid, track
//     index, frame count f and f frames of five 32-bit words (frame number,
//     x, y, x speed, y speed).
// A file or download adds an outer header in front: "MW_RPL", 8 ignored
// bits, 16-bit user name length and the name.
//
// A channel stream is 8-bit run lengths and values of the channel's width:
// the run of the initial value 0, then value, run, value, run ...; a run of
// 255 ends it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kReplayChannels = 11;
inline constexpr uint8_t kReplayRunEnd = 255;
inline constexpr uint8_t kReplayRunMax = 254;
// Frames one track keeps at most.
inline constexpr size_t kReplayTrackFramesMax = 10001;
// Uncompressed data of one replay at most (hours of play for many players).
inline constexpr uint32_t kReplayDataMax = 64u << 20;
// Replay files larger than this are not read.
inline constexpr uint64_t kReplayFileMax = 64ull << 20;

// Script value type replay_frame (24 bytes).
struct replay_frame {
    uint32_t frame;
    int32_t x;
    int32_t y;
    int32_t x_speed;
    int32_t y_speed;
    uint32_t is_valid;
};
static_assert(sizeof(replay_frame) == 24);

// Script value type replay_state (44 bytes): the members in channel order.
struct replay_state {
    int32_t x_intent;
    int32_t y_intent;
    int32_t jump_intent;
    int32_t dash_intent;
    int32_t fall_intent;
    int32_t light_intent;
    int32_t heavy_intent;
    int32_t taunt_intent;
    int32_t mouse_x;
    int32_t mouse_y;
    int32_t mouse_state;

    int32_t& channel(uint32_t c) { return (&x_intent)[c]; }
    int32_t channel(uint32_t c) const { return (&x_intent)[c]; }
};
static_assert(sizeof(replay_state) == 44);

// Bits a channel's values take in its stream.
uint32_t replay_channel_bits(uint32_t channel);
// The stored value of a channel value (x and y intents shifted by one,
// everything cut to the channel's width) and back (sign-extended for the
// mouse position).
uint32_t replay_stored_value(uint32_t channel, int32_t value);
int32_t replay_value_of_stored(uint32_t channel, uint32_t stored);

// Channels a format carries: 7, 8 or 11 (formats outside 0-2 count as 2).
uint32_t replay_channel_count(int32_t format);
// The format character of a format, and the format of a character (-1 for
// characters that name none, '2' among them).
uint8_t replay_format_char(int32_t format);
int32_t replay_format_of_char(uint8_t c);

struct ktReplayTrackData {
    uint32_t uid = 0;
    uint32_t index = 0;
    std::vector<replay_frame> frames;
};

struct ktReplayData {
    std::string user_name; // outer header only
    int32_t format = 2;
    uint32_t frames = 0;              // recorded frame count
    std::vector<uint32_t> characters; // one per player
    std::string level_name;
    // Channel streams, index player * kReplayChannels + channel; channels
    // the format does not carry stay empty.
    std::vector<std::vector<uint8_t>> streams;
    std::vector<ktReplayTrackData> tracks; // in uid order
};

enum class ktReplayStatus {
    ok,
    invalid,     // wrong magic, or data that does not fit together
    bad_version, // a format character naming no format
    uncompress,  // the zlib stream is broken, cut off or too large
};

struct ktReplayReadResult {
    ktReplayStatus status = ktReplayStatus::ok;
    std::string problem; // what exactly, for a server's answer or a tool
    bool ok() const { return status == ktReplayStatus::ok; }
};

// Reads replay bytes: with `outer` the file/download form (outer header
// first), else the inner bytes alone. Every size and count is checked
// against the bytes it needs; nothing is allocated beyond what the input
// can fill.
ktReplayReadResult read_replay_bytes(const uint8_t* data, size_t size, bool outer, ktReplayData& out);

// The inner bytes of a replay; empty when compression fails or a field does
// not fit its width (more than 65535 players, a level name over 255 bytes).
std::vector<uint8_t> write_replay_bytes(const ktReplayData& replay);

// The outer header the online service puts in front of the inner bytes.
std::vector<uint8_t> replay_outer_header(const std::string& user_name);

// Full check of uploaded bytes: everything read_replay_bytes checks, then
// every carried channel stream must be well formed (values within width,
// ended by a run of 255, covering no more steps than the frame count) and
// every track index must be in 1 .. entry count and used once, with frame
// numbers rising. Empty when valid, else what is wrong.
std::string validate_replay_bytes(const uint8_t* data, size_t size, bool outer);

// The log line of a failed read ("Replay data invalid!\n" and so on).
const char* replay_status_message(ktReplayStatus status);
