/*
 * Checks an uploaded replay's layout without building a scene. It reads a fixed little-endian
 * header, one byte per player, a length-prefixed level name, and then a zlib stream that must
 * inflate to exactly the declared size. Reader walks the inflated bytes with bounds-checked reads,
 * first through the channel area and then through the track list, and any leftover byte refuses.
 * Only when all of that passes does validate_replay_bytes see the whole upload; a non-empty
 * message from it becomes the problem, with ok left false.
 */
#include "replay_check.h"

#include "levels/replay_file.h"

#include <zlib.h>

#include <vector>

namespace {

// A cursor over a byte span. Each read fails without moving when too few bytes remain.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t left() const { return m_size - m_at; }
    bool u32(uint32_t& out)
    {
        if(left() < 4) return false;
        // Little-endian: bytes 01 02 00 00 give 0x201 = 513.
        out = uint32_t(m_data[m_at]) | uint32_t(m_data[m_at + 1]) << 8 | uint32_t(m_data[m_at + 2]) << 16 |
              uint32_t(m_data[m_at + 3]) << 24;
        m_at += 4;
        return true;
    }
    bool skip(uint64_t bytes)
    {
        // The length is 64-bit, so a caller's product such as frames * 20 cannot wrap before this
        // comparison.
        if(bytes > left()) return false;
        m_at += size_t(bytes);
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Inflates a whole zlib stream of exactly `expected` bytes with nothing after
// it; memory grows only with the output actually produced.
bool inflate_whole(const uint8_t* data, size_t size, uint32_t expected, std::vector<uint8_t>& out)
{
    z_stream stream{};
    // Nothing needs freeing if init fails. After it succeeds, every path reaches inflateEnd.
    if(inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    out.clear();
    int result = Z_OK;
    uint8_t chunk[16384];
    // Each pass inflates into one 16 KiB chunk. inflate keeps returning Z_OK while it makes
    // progress.
    while(result == Z_OK)
    {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof chunk - stream.avail_out;
        // Output is checked before it is copied, so a stream that claims 8 bytes but would inflate
        // far more stops within one chunk of the claim.
        if(out.size() + produced > expected)
        {
            result = Z_DATA_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + produced);
        // Input ran out before the stream ended, so the upload is truncated.
        if(result == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    // Three things must all hold: the stream has ended, every input byte is used (nothing trails
    // it), and the size is exact.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0 && out.size() == expected;
    inflateEnd(&stream);
    return whole;
}

// Fields parsed so far stay filled in the returned copy. Only ok and problem change.
ktReplayCheck refuse(ktReplayCheck check, const char* problem)
{
    check.ok = false;
    check.problem = problem;
    return check;
}

} // namespace

ktReplayCheck check_replay(std::string_view bytes)
{
    ktReplayCheck check;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The header is a 6-byte magic, a format character, a 2-byte player count, a 4-byte inflated
    // size and a 4-byte frame count, 17 bytes in all.
    constexpr size_t kHeader = 6 + 1 + 2 + 4 + 4;
    if(bytes.size() < kHeader || bytes.substr(0, 6) != "MW_RPL") return refuse(check, "not a replay");
    switch(bytes[6])
    {
    case '1': check.format = 0; break;
    case '3': check.format = 1; break;
    case '4': check.format = 2; break;
    default: return refuse(check, "unknown replay format");
    }
    check.players = uint32_t(data[7]) | uint32_t(data[8]) << 8;
    const uint32_t data_size =
        uint32_t(data[9]) | uint32_t(data[10]) << 8 | uint32_t(data[11]) << 16 | uint32_t(data[12]) << 24;
    check.frames = uint32_t(data[13]) | uint32_t(data[14]) << 8 | uint32_t(data[15]) << 16 | uint32_t(data[16]) << 24;
    if(check.players == 0 || check.players > kReplayPlayersMax) return refuse(check, "bad player count");
    if(data_size < 8 || data_size > kUploadedReplayDataMax) return refuse(check, "bad data size");
    // One byte per player follows the header, then the name-length byte. With 2 players that byte
    // sits at offset 19.
    size_t at = kHeader + check.players;
    if(at + 1 > bytes.size()) return refuse(check, "truncated header");
    const size_t name_length = data[at++];
    // `>=` demands at least one byte after the name for the compressed stream.
    if(at + name_length >= bytes.size()) return refuse(check, "truncated header");
    check.level_name.assign(bytes.substr(at, name_length));
    at += name_length;

    std::vector<uint8_t> inflated;
    if(!inflate_whole(data + at, bytes.size() - at, data_size, inflated))
        return refuse(check, "broken compressed data");

    Reader reader(inflated.data(), inflated.size());
    uint32_t channel_bytes = 0;
    // channel_bytes counts the channel area after its own 4-byte length.
    if(!reader.u32(channel_bytes) || channel_bytes > reader.left()) return refuse(check, "bad channel area");
    // Channels per player by format: 7, 8 or 11.
    const uint32_t channels = check.format == 0 ? 7 : check.format == 1 ? 8 : 11;
    // Example: 100 inflated bytes leave 96 after the length; with channel_bytes 40, the tracks
    // start where 56 bytes remain.
    const size_t tracks_start = reader.left() - channel_bytes;
    // At most 64 players × 11 channels gives 704 length-prefixed streams.
    for(uint32_t i = 0; i < check.players * channels; ++i)
    {
        uint32_t length = 0;
        if(!reader.u32(length) || !reader.skip(length)) return refuse(check, "bad channel stream");
    }
    // The streams must fill the declared area exactly.
    if(reader.left() != tracks_start) return refuse(check, "channel area size mismatch");
    uint32_t tracks = 0;
    // Each track needs at least 12 bytes, so the count is checked against the bytes left in 64
    // bits before the loop runs.
    if(!reader.u32(tracks) || uint64_t(tracks) * 12 > reader.left()) return refuse(check, "bad track count");
    for(uint32_t i = 0; i < tracks; ++i)
    {
        uint32_t uid = 0, index = 0, frames = 0;
        // Each track is a uid, an index and a frame count, followed by 20 bytes per frame.
        if(!reader.u32(uid) || !reader.u32(index) || !reader.u32(frames) || !reader.skip(uint64_t(frames) * 20))
            return refuse(check, "bad track");
    }
    if(reader.left() != 0) return refuse(check, "trailing data");
    // The engine's own reader has the last word: what it cannot play back is
    // never served to other players.
    const std::string engine_problem = validate_replay_bytes(data, bytes.size(), false);
    if(!engine_problem.empty())
    {
        check.problem = engine_problem;
        return check;
    }
    check.ok = true;
    return check;
}
