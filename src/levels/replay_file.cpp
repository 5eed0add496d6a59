/*
 * Converts replays between ktReplayData and the MW_RPL byte layout described in the header.
 * read_replay_bytes walks the optional outer header and the inner header with Reader. It inflates
 * the rest through inflate_limited and splits the inflated bytes into per-player channel streams
 * and tracks. write_replay_bytes lays out the same inflated part, compresses it with zlib at level
 * 9 and puts the inner header in front. validate_replay_bytes runs the reader first, then decodes
 * each carried stream with check_stream and checks each track's frame numbers.
 */
#include "levels/replay_file.h"
#include "levels/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// The array holds six letters plus the terminating zero; only the six letters are ever compared or
// written.
constexpr char kReplayMagic[] = "MW_RPL";

// Every field of the format sits on a byte boundary, so the bit stream's
// least-significant-bit-first order is plain little-endian here.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    // u8, u16 and u32 do no bounds checks, so callers test has for the bytes they are about to
    // read.
    size_t left() const { return size - at; }
    bool has(size_t n) const { return left() >= n; }
    uint8_t u8() { return data[at++]; }
    uint16_t u16()
    {
        // Low byte first: the bytes 0x34 0x12 give 0x1234.
        const uint16_t v = uint16_t(data[at] | data[at + 1] << 8);
        at += 2;
        return v;
    }
    uint32_t u32()
    {
        const uint32_t v = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                           uint32_t(data[at + 3]) << 24;
        at += 4;
        return v;
    }
};

void put_u16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v)
{
    // Writes the least significant byte first, the order Reader::u32 reads back.
    for(int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

ktReplayReadResult fail(ktReplayStatus status, const std::string& problem) { return {status, problem}; }

// Reads n bits (n <= 16) least significant first from a byte stream.
struct BitCursor {
    const std::vector<uint8_t>& bytes;
    uint64_t bit = 0;
    bool read(uint32_t n, uint32_t& value)
    {
        // Fails without moving the cursor when fewer than n bits remain.
        if(bit + n > uint64_t(bytes.size()) * 8) return false;
        value = 0;
        // Bits are taken from bit 0 of each byte upward, so 3 bits read at position 6 are bits 6
        // and 7 of byte 0 and bit 0 of byte 1.
        for(uint32_t i = 0; i < n; ++i, ++bit) value |= uint32_t((bytes[size_t(bit >> 3)] >> (bit & 7)) & 1) << i;
        return true;
    }
};

// Walks one channel stream; the steps it covers, or an error text.
std::string check_stream(const std::vector<uint8_t>& stream, uint32_t channel, uint32_t frames)
{
    BitCursor in{stream};
    const uint32_t width = replay_channel_bits(channel);
    uint32_t run = 0;
    if(!in.read(8, run)) return "empty";
    // The first run belongs to the implicit initial value 0; if it is already 255 the stream ends
    // having covered no steps.
    uint64_t covered = run == kReplayRunEnd ? 0 : run; // the initial value's run
    while(run != kReplayRunEnd)
    {
        uint32_t value = 0;
        if(!in.read(width, value)) return "not ended by a run of 255";
        // Channels 0 and 1 store intents shifted by one, so only stored 0 to 2 (intents -1 to 1)
        // are accepted.
        if((channel == 0 || channel == 1) && value > 2) return "intent value out of range";
        covered += 1;
        if(!in.read(8, run)) return "not ended by a run of 255";
        // Each value covers one step plus its following run unless that run is 255. For example,
        // run 3, value 1, run 2, value 0, run 255 covers 3 + 1 + 2 + 1 = 7 steps.
        if(run != kReplayRunEnd) covered += run;
        // Checked after every value, so an overlong stream stops as soon as it passes the frame
        // count.
        if(covered > frames) return "covers more steps than the replay has frames";
    }
    // Up to 7 padding bits in the last byte are allowed; a whole spare byte is rejected.
    if(stream.size() * 8 - in.bit >= 8) return "bytes after the end of the stream";
    return {};
}

} // namespace

uint32_t replay_channel_bits(uint32_t channel)
{
    // Widths in replay_state member order; any channel index past the table gets width 0.
    static constexpr uint32_t kBits[kReplayChannels] = {2, 2, 2, 2, 2, 4, 4, 4, 16, 16, 8};
    return channel < kReplayChannels ? kBits[channel] : 0;
}

uint32_t replay_stored_value(uint32_t channel, int32_t value)
{
    const uint32_t bits = replay_channel_bits(channel);
    // The guard avoids a shift by 32; a 2-bit channel gets mask 3.
    const uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
    // For example, x intent -1 is stored as 0, and mouse_x -3 in channel 8 is masked to 0xFFFD.
    if(channel == 0 || channel == 1) value += 1;
    return uint32_t(value) & mask;
}

int32_t replay_value_of_stored(uint32_t channel, uint32_t stored)
{
    if(channel == 0 || channel == 1) return int32_t(stored) - 1;
    // The mouse position channels are 16-bit signed, so a stored 0xFFFD reads back as -3.
    if(channel == 8 || channel == 9) return int32_t(int16_t(uint16_t(stored)));
    return int32_t(stored);
}

// Format 0 gives 7, format 1 gives 8, and any other value gives 11.
uint32_t replay_channel_count(int32_t format) { return format == 0 ? 7 : format == 1 ? 8 : 11; }

uint8_t replay_format_char(int32_t format) { return format == 0 ? '1' : format == 1 ? '3' : '4'; }

int32_t replay_format_of_char(uint8_t c)
{
    switch(c)
    {
    case '1': return 0;
    case '3': return 1;
    case '4': return 2;
    default: return -1;
    }
}

const char* replay_status_message(ktReplayStatus status)
{
    switch(status)
    {
    case ktReplayStatus::ok: return "";
    case ktReplayStatus::invalid: return "Replay data invalid!\n";
    case ktReplayStatus::bad_version: return "Bad MW_RPL version\n";
    case ktReplayStatus::uncompress: return "Error uncompressing replay data\n";
    }
    return "";
}

ktReplayReadResult read_replay_bytes(const uint8_t* data, size_t size, bool outer, ktReplayData& out)
{
    // A null pointer is read as zero bytes, so it fails the first has(6) before any memcmp.
    Reader in{data, data ? size : 0};
    // Reset first; on failure out keeps whatever fields were filled before the failing check.
    out = ktReplayData{};
    if(outer)
    {
        if(!in.has(6) || std::memcmp(data, kReplayMagic, 6) != 0)
            return fail(ktReplayStatus::invalid, "outer magic is not MW_RPL");
        in.at = 6;
        if(!in.has(3)) return fail(ktReplayStatus::invalid, "outer header cut off");
        // The byte after the outer magic is skipped.
        in.u8(); // not used
        const uint16_t name = in.u16();
        // The declared length is checked against the bytes left before the name is copied.
        if(!in.has(name)) return fail(ktReplayStatus::invalid, "user name cut off");
        out.user_name.assign(reinterpret_cast<const char*>(data + in.at), name);
        in.at += name;
    }
    if(!in.has(6) || std::memcmp(data + in.at, kReplayMagic, 6) != 0)
        return fail(ktReplayStatus::invalid, "magic is not MW_RPL");
    in.at += 6;
    if(!in.has(1)) return fail(ktReplayStatus::invalid, "header cut off");
    // Only '1', '3' and '4' name a format; any other character is reported as bad_version, not
    // invalid.
    const int32_t format = replay_format_of_char(in.u8());
    if(format < 0) return fail(ktReplayStatus::bad_version, "unknown format character");
    out.format = format;
    if(!in.has(2 + 4 + 4)) return fail(ktReplayStatus::invalid, "header cut off");
    const uint32_t players = in.u16();
    const uint32_t data_size = in.u32();
    out.frames = in.u32();
    // The extra byte is the level name length read just after the characters.
    if(!in.has(players + size_t(1))) return fail(ktReplayStatus::invalid, "characters cut off");
    out.characters.resize(players);
    for(uint32_t& c : out.characters) c = in.u8();
    const uint8_t name = in.u8();
    if(!in.has(name)) return fail(ktReplayStatus::invalid, "level name cut off");
    out.level_name.assign(reinterpret_cast<const char*>(data + in.at), name);
    in.at += name;

    // Checking the declared size before inflating bounds what inflate_limited may produce.
    if(data_size > kReplayDataMax) return fail(ktReplayStatus::uncompress, "data size above the limit");
    std::vector<uint8_t> raw;
    if(!inflate_limited(data + in.at, in.left(), data_size, raw))
        return fail(ktReplayStatus::uncompress, "data does not inflate within its size");

    // The channel part: per player and carried channel a sized stream.
    Reader d{raw.data(), raw.size()};
    if(!d.has(4)) return fail(ktReplayStatus::invalid, "channel part size cut off");
    const uint32_t channel_bytes = d.u32();
    if(!d.has(channel_bytes)) return fail(ktReplayStatus::invalid, "channel part cut off");
    // channel_end marks where the tracks start, whatever the streams inside claim.
    const size_t channel_end = d.at + channel_bytes;
    const uint32_t carried = replay_channel_count(format);
    // Every carried stream has at least its 4-byte length, so 2 players in format 2 need 2 * 11 *
    // 4 = 88 bytes. This bounds players before the stream table is sized.
    if(uint64_t(players) * carried * 4 > channel_bytes)
        return fail(ktReplayStatus::invalid, "channel part too short for its players");
    // Room for all 11 channels per player, so the index player * kReplayChannels + channel works
    // for every format.
    out.streams.resize(size_t(players) * kReplayChannels);
    for(uint32_t p = 0; p < players; ++p)
        for(uint32_t c = 0; c < carried; ++c)
        {
            // Sizes are checked against channel_end rather than the end of the inflated data, so a
            // stream cannot reach into the tracks.
            if(channel_end - d.at < 4) return fail(ktReplayStatus::invalid, "channel stream size cut off");
            const uint32_t n = d.u32();
            if(channel_end - d.at < n) return fail(ktReplayStatus::invalid, "channel stream cut off");
            out.streams[size_t(p) * kReplayChannels + c].assign(raw.data() + d.at, raw.data() + d.at + n);
            d.at += n;
        }
    // Any bytes left in the channel part after the last stream are skipped.
    d.at = channel_end;

    // The tracks.
    if(!d.has(4)) return fail(ktReplayStatus::invalid, "track count cut off");
    const uint32_t entries = d.u32();
    // The 12 header bytes of every entry must fit before reserving, so a huge count cannot force a
    // large allocation.
    if(uint64_t(entries) * 12 > d.left()) return fail(ktReplayStatus::invalid, "tracks cut off");
    out.tracks.reserve(entries);
    std::set<uint32_t> indices;
    uint32_t last_uid = 0;
    for(uint32_t i = 0; i < entries; ++i)
    {
        if(!d.has(12)) return fail(ktReplayStatus::invalid, "track header cut off");
        ktReplayTrackData t;
        t.uid = d.u32();
        t.index = d.u32();
        const uint32_t count = d.u32();
        // Indices must lie in 1 to the entry count and each may appear once, so 3 entries use
        // exactly 1, 2 and 3.
        if(t.index == 0 || t.index > entries || !indices.insert(t.index).second)
            return fail(ktReplayStatus::invalid, "track index out of range or used twice");
        // uids must rise strictly from one entry to the next.
        if(i > 0 && t.uid <= last_uid) return fail(ktReplayStatus::invalid, "track uids out of order");
        last_uid = t.uid;
        // Each frame takes five 4-byte words, 20 bytes, checked before resizing.
        if(uint64_t(count) * 20 > d.left()) return fail(ktReplayStatus::invalid, "track frames cut off");
        t.frames.resize(count);
        for(replay_frame& f : t.frames)
        {
            f.frame = d.u32();
            f.x = int32_t(d.u32());
            f.y = int32_t(d.u32());
            f.x_speed = int32_t(d.u32());
            f.y_speed = int32_t(d.u32());
            // The bytes hold no validity flag, so every frame read is marked valid.
            f.is_valid = 1;
        }
        out.tracks.push_back(std::move(t));
    }
    return {};
}

std::vector<uint8_t> write_replay_bytes(const ktReplayData& replay)
{
    const size_t players = replay.characters.size();
    // Beyond these widths the 16-bit player count or 8-bit name length would wrap, so nothing is
    // written.
    if(players > 0xFFFF || replay.level_name.size() > 0xFF) return {};
    const uint32_t carried = replay_channel_count(replay.format);

    std::vector<uint8_t> raw;
    // Placeholder for the channel part size, filled in once the streams are laid out.
    put_u32(raw, 0); // channel part size, patched below
    for(size_t p = 0; p < players; ++p)
        for(uint32_t c = 0; c < carried; ++c)
        {
            const size_t i = p * kReplayChannels + c;
            const std::vector<uint8_t> empty;
            // Streams missing from a short table are written with length 0.
            const std::vector<uint8_t>& s = i < replay.streams.size() ? replay.streams[i] : empty;
            put_u32(raw, uint32_t(s.size()));
            raw.insert(raw.end(), s.begin(), s.end());
        }
    // The size excludes its own 4 bytes, matching how the reader measures from after them.
    const uint32_t channel_bytes = uint32_t(raw.size() - 4);
    for(int i = 0; i < 4; ++i) raw[size_t(i)] = uint8_t(channel_bytes >> (8 * i));
    put_u32(raw, uint32_t(replay.tracks.size()));
    for(const ktReplayTrackData& t : replay.tracks)
    {
        put_u32(raw, t.uid);
        put_u32(raw, t.index);
        put_u32(raw, uint32_t(t.frames.size()));
        for(const replay_frame& f : t.frames)
        {
            put_u32(raw, f.frame);
            put_u32(raw, uint32_t(f.x));
            put_u32(raw, uint32_t(f.y));
            put_u32(raw, uint32_t(f.x_speed));
            put_u32(raw, uint32_t(f.y_speed));
        }
    }
    // read_replay_bytes would reject data above kReplayDataMax, so nothing is written.
    if(raw.size() > kReplayDataMax) return {};

    // compressBound gives compress2 room for the worst case; compress2 then shrinks packed_size to
    // the real length.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if(compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
    packed.resize(packed_size);

    std::vector<uint8_t> out;
    out.reserve(6 + 1 + 2 + 8 + players + 1 + replay.level_name.size() + packed.size());
    out.insert(out.end(), kReplayMagic, kReplayMagic + 6);
    out.push_back(replay_format_char(replay.format));
    put_u16(out, uint16_t(players));
    // The uncompressed size goes in the header, where the reader uses it as the inflate limit.
    put_u32(out, uint32_t(raw.size()));
    put_u32(out, replay.frames);
    // Character numbers are cut to their low 8 bits.
    for(uint32_t c : replay.characters) out.push_back(uint8_t(c));
    out.push_back(uint8_t(replay.level_name.size()));
    out.insert(out.end(), replay.level_name.begin(), replay.level_name.end());
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

std::vector<uint8_t> replay_outer_header(const std::string& user_name)
{
    std::vector<uint8_t> out(kReplayMagic, kReplayMagic + 6);
    // Fills the byte that read_replay_bytes skips.
    out.push_back(0);
    // Names over 65535 bytes are cut to fit the 16-bit length.
    const size_t n = std::min<size_t>(user_name.size(), 0xFFFF);
    put_u16(out, uint16_t(n));
    out.insert(out.end(), user_name.begin(), user_name.begin() + std::ptrdiff_t(n));
    return out;
}

std::string validate_replay_bytes(const uint8_t* data, size_t size, bool outer)
{
    ktReplayData replay;
    const ktReplayReadResult r = read_replay_bytes(data, size, outer, replay);
    if(!r.ok()) return r.problem;
    const uint32_t carried = replay_channel_count(replay.format);
    for(size_t p = 0; p < replay.characters.size(); ++p)
        for(uint32_t c = 0; c < carried; ++c)
        {
            // After a successful read, streams has players * kReplayChannels entries, so this
            // index is in range.
            const std::string problem = check_stream(replay.streams[p * kReplayChannels + c], c, replay.frames);
            if(!problem.empty())
                return "player " + std::to_string(p) + " channel " + std::to_string(c) + ": " + problem;
        }
    for(const ktReplayTrackData& t : replay.tracks)
    {
        if(t.frames.size() > kReplayTrackFramesMax) return "track " + std::to_string(t.index) + ": too many frames";
        // Frame numbers within a track must rise strictly; 4 followed by 4 fails.
        for(size_t i = 1; i < t.frames.size(); ++i)
            if(t.frames[i].frame <= t.frames[i - 1].frame)
                return "track " + std::to_string(t.index) + ": frame numbers do not rise";
    }
    return {};
}
