/*
 * Records and plays back per-player input for a scene and keeps per-entity position tracks.
 * Scripts call start_recording, then set_state and next_frame each step, then finish_recording.
 * record_step run-length codes each channel of each player into its own BitStream as an 8-bit run
 * count followed by a stored value, and so on. For playback, load or a finished recording is
 * followed by start_playback, which reads each stream's leading run count; each next_frame then
 * decodes one step into states_. Tracks share current_frame_ with the channels: add_frame stamps
 * frames with it, get_frame looks them up by it, and data/load move streams at index p *
 * kReplayChannels + c.
 */
#include "levels/replay.h"

#include "core/log.h"

#include <algorithm>
#include <cstring>

namespace {

// The file's player count is 16 bits.
constexpr uint32_t kMaxPlayers = 0xFFFF;

} // namespace

// Slot 0 is reserved so that get_uid can use 0 for no entity and real tracks start at index 1.
ktReplay::ktReplay() { tracks_.resize(1); }

// Replaces every Run with a fresh one (empty stream, run 0, last 0) and zeroes the states, keeping
// channels and states sized to the same player count as record_step and playback_step expect.
void ktReplay::reset_runs(uint32_t players)
{
    for(auto& channel : channels_)
    {
        channel.clear();
        channel.resize(players);
    }
    states_.assign(players, replay_state{});
}

// Character ids start at 0. The format is clamped to 0..2 (5 becomes 2, -1 becomes 0) and later
// decides, through replay_channel_count, how many channels playback reads.
void ktReplay::start_recording(uint32_t players, const std::string& level_name, int32_t format)
{
    if(players > kMaxPlayers)
    {
        kt_log << "Replay player count " << players << " limited to " << kMaxPlayers << "\n";
        players = kMaxPlayers;
    }
    recording_ = true;
    finished_ = false;
    current_frame_ = 0;
    recorded_frames_ = 0;
    clear_entities();
    reset_runs(players);
    characters_.assign(players, 0);
    level_name_ = level_name;
    format_ = std::clamp(format, 0, 2);
}

// Each stream starts with the run count of an implicit initial value 0. Traced with values 0, 5,
// 5, then finish's 0: step 1 matches last 0, so run becomes 1; step 2 writes run 1 and value 5;
// step 3 makes run 1; the closing step writes run 1 and value 0; finish adds 255, giving 1, 5, 1,
// 0, 255. A run that reaches kReplayRunMax is closed and reopened with the same value.
void ktReplay::record_step()
{
    ++recorded_frames_;
    const size_t players = states_.size();
    for(uint32_t c = 0; c < kReplayChannels; ++c)
    {
        std::vector<Run>& runs = channels_[c];
        const uint32_t bits = replay_channel_bits(c);
        for(size_t p = 0; p < players; ++p)
        {
            Run& r = runs[p];
            const int32_t v = states_[p].channel(c);
            // A value beyond a signed byte never matches and starts a new
            // run every step.
            if(v != int32_t(r.last) || r.run == kReplayRunMax)
            {
                r.stream.write_value(r.run, 8);
                r.run = 0;
                r.last = int8_t(v);
                r.stream.write_value(replay_stored_value(c, v), bits);
            }
            else
                ++r.run;
        }
    }
}

// Reads n bits least significant first, taking value bit i from stream bit read_bit + i and
// stopping at the stream's write position; n = 3 from a first byte of 0b00000101 at bit 0 gives 5.
// On failure read_bit and value are left untouched.
bool ktReplay::read_bits(Run& r, uint32_t n, uint32_t& value)
{
    const uint64_t end = r.stream.position();
    if(uint64_t(r.read_bit) + n > end) return false;
    const uint8_t* data = r.stream.data();
    value = 0;
    for(uint32_t i = 0; i < n; ++i, ++r.read_bit)
        value |= uint32_t((data[r.read_bit >> 3] >> (r.read_bit & 7)) & 1) << i;
    return true;
}

// A nonzero run keeps the value already in the state, a zero run reads the next value and then its
// count, and the end mark holds the channel at 0. With the stream 1, 5, 1, 0, 255 and the leading
// 1 taken by start_playback, successive steps give 0, 5, 5, 0 and then 0 for good.
void ktReplay::playback_step()
{
    const size_t players = states_.size();
    for(uint32_t c = 0; c < kReplayChannels; ++c)
    {
        std::vector<Run>& runs = channels_[c];
        const uint32_t bits = replay_channel_bits(c);
        for(size_t p = 0; p < players; ++p)
        {
            Run& r = runs[p];
            int32_t& v = states_[p].channel(c);
            if(r.run == kReplayRunEnd)
                v = 0;
            else if(r.run != 0)
                --r.run;
            else
            {
                uint32_t stored = 0, run = 0;
                // A stream cut short ends as if its end mark were there.
                if(!read_bits(r, bits, stored) || !read_bits(r, 8, run))
                {
                    v = 0;
                    r.run = kReplayRunEnd;
                    continue;
                }
                v = replay_value_of_stored(c, stored);
                r.run = uint8_t(run);
            }
        }
    }
}

// current_frame_ advances on every call, even after finish_recording, so track lookups keep
// moving.
void ktReplay::next_frame()
{
    if(recording_)
    {
        // A finished recording takes no more steps: its streams are closed.
        if(!finished_) record_step();
    }
    else
        playback_step();
    ++current_frame_;
}

// Does nothing when repeated or when not recording. The closing step counts in recorded_frames_
// and advances current_frame_ as next_frame would; the end mark written after it is what
// playback_step reads as kReplayRunEnd.
void ktReplay::finish_recording()
{
    if(!recording_ || finished_) return;
    std::fill(states_.begin(), states_.end(), replay_state{});
    record_step();
    ++current_frame_;
    for(auto& channel : channels_)
        for(Run& r : channel) r.stream.write_value(kReplayRunEnd, 8);
    finished_ = true;
}

// Must follow load before any next_frame, since load leaves every cursor at bit 0 and only this
// method consumes the leading run count. Channels beyond replay_channel_count(format_), and
// streams too short for that count, get the end mark and read as 0 every step.
void ktReplay::start_playback()
{
    recording_ = false;
    finished_ = false;
    const uint32_t carried = replay_channel_count(format_);
    for(uint32_t c = 0; c < kReplayChannels; ++c)
        for(Run& r : channels_[c])
        {
            r.last = 0;
            r.run = 0;
            r.read_bit = 0;
            uint32_t run = kReplayRunEnd;
            if(c < carried && !read_bits(r, 8, run)) run = kReplayRunEnd;
            r.run = c < carried ? uint8_t(run) : kReplayRunEnd;
        }
    // Zeroed because the leading run repeats an implicit value 0, and playback_step only keeps
    // what the state already holds.
    std::fill(states_.begin(), states_.end(), replay_state{});
    playback_step();
    // Reset after the first step so the state just played belongs to frame 0, as the first
    // recorded step did.
    current_frame_ = 0;
    for(Track& t : tracks_) t.cursor = 0;
}

// Out-of-range players are ignored here, and get_state returns a zeroed state for them.
void ktReplay::set_state(uint32_t player, const replay_state& state)
{
    if(player < states_.size()) states_[player] = state;
}

replay_state ktReplay::get_state(uint32_t player) const
{
    return player < states_.size() ? states_[player] : replay_state{};
}

// Indices are handed out in order of first use: uids 42, 7, 42 give 1, 2, 1. The mapping lasts
// until clear_entities.
uint32_t ktReplay::get_uid(uint32_t uid)
{
    if(uid == 0) return 0;
    auto it = uid_tracks_.find(uid);
    if(it != uid_tracks_.end()) return it->second;
    const uint32_t index = uint32_t(tracks_.size());
    tracks_.emplace_back();
    uid_tracks_.emplace(uid, index);
    return index;
}

// Keeps at most one frame per eighth step, stamped with current_frame_ and marked valid. At frame
// 12 nothing is stored; at frame 16 a frame is stored unless x, y and both speeds equal the last
// stored one. This works in playback too and stops silently at kReplayTrackFramesMax frames.
void ktReplay::add_frame(uint32_t track, const replay_frame& frame)
{
    if(current_frame_ % 8 != 0) return;
    if(track >= tracks_.size())
    {
        kt_log << "Can't add replay frame to entity, entity not found.\n";
        return;
    }
    if(track == 0) return; // the placeholder holds nothing
    std::vector<replay_frame>& frames = tracks_[track].frames;
    if(frames.size() >= kReplayTrackFramesMax) return;
    if(!frames.empty())
    {
        const replay_frame& last = frames.back();
        if(last.x == frame.x && last.y == frame.y && last.x_speed == frame.x_speed && last.y_speed == frame.y_speed)
            return;
    }
    replay_frame f = frame;
    f.frame = current_frame_;
    f.is_valid = 1;
    frames.push_back(f);
}

// The cursor only moves forward past frames stamped before current_frame_, so lookups must come in
// rising frame order; start_playback rewinds it. A frame stamped 16 is returned at frame 16 only;
// frames 17 to 23 give a zeroed frame with is_valid 0.
replay_frame ktReplay::get_frame(uint32_t track)
{
    replay_frame none{};
    if(track == 0 || track >= tracks_.size()) return none;
    Track& t = tracks_[track];
    while(t.cursor < t.frames.size() && t.frames[t.cursor].frame < current_frame_) ++t.cursor;
    if(t.cursor < t.frames.size() && t.frames[t.cursor].frame == current_frame_)
    {
        replay_frame f = t.frames[t.cursor];
        f.is_valid = 1;
        return f;
    }
    return none;
}

// Always true; track 0 is recreated as the placeholder.
bool ktReplay::clear_entities()
{
    tracks_.clear();
    tracks_.resize(1);
    uid_tracks_.clear();
    return true;
}

uint32_t ktReplay::get_character(uint32_t player) const
{
    return player < characters_.size() ? characters_[player] : 0;
}

uint32_t ktReplay::set_character(uint32_t player, uint32_t character)
{
    if(player >= characters_.size()) return 0;
    characters_[player] = character;
    return character;
}

// The player count comes from characters_. A stream that never allocated data stays an empty
// vector, and tracks come out in ascending uid order as the map iterates.
ktReplayData ktReplay::data() const
{
    ktReplayData d;
    d.user_name = user_name_;
    d.format = format_;
    d.frames = recorded_frames_;
    d.characters = characters_;
    d.level_name = level_name_;
    const size_t players = characters_.size();
    d.streams.resize(players * kReplayChannels);
    for(uint32_t c = 0; c < kReplayChannels; ++c)
        for(size_t p = 0; p < players && p < channels_[c].size(); ++p)
        {
            const BitStream& s = channels_[c][p].stream;
            if(s.data()) d.streams[p * kReplayChannels + c].assign(s.data(), s.data() + s.byte_length());
        }
    for(const auto& [uid, index] : uid_tracks_)
    {
        ktReplayTrackData t;
        t.uid = uid;
        t.index = index;
        if(index < tracks_.size()) t.frames = tracks_[index].frames;
        d.tracks.push_back(std::move(t));
    }
    return d;
}

std::vector<uint8_t> ktReplay::bytes() const { return write_replay_bytes(data()); }

// Entities are cleared before parsing, so a failed load loses the old tracks but leaves every
// other member as it was.
bool ktReplay::load(const uint8_t* bytes, size_t size)
{
    kt_log << "Loading replay from binary\n";
    clear_entities();
    ktReplayData d;
    const ktReplayReadResult result = read_replay_bytes(bytes, size, true, d);
    if(!result.ok())
    {
        kt_log << replay_status_message(result.status);
        return false;
    }
    recording_ = false;
    finished_ = false;
    format_ = d.format;
    user_name_ = d.user_name;
    level_name_ = d.level_name;
    characters_ = d.characters;
    recorded_frames_ = d.frames;
    current_frame_ = 0;
    const uint32_t players = uint32_t(d.characters.size());
    reset_runs(players);
    const uint32_t carried = replay_channel_count(format_);
    for(uint32_t p = 0; p < players; ++p)
        for(uint32_t c = 0; c < carried; ++c)
        {
            const std::vector<uint8_t>& s = d.streams[size_t(p) * kReplayChannels + c];
            if(s.empty()) continue;
            BitStream& stream = channels_[c][p].stream;
            // Copying whole bytes makes the write position, which read_bits treats as the end, the
            // full byte length. Channels beyond the carried count stay empty.
            stream.write_bits(s.data(), uint32_t(s.size() * 8));
        }
    // One slot per track plus the placeholder; each track lands at the index stored with it.
    tracks_.resize(d.tracks.size() + 1);
    for(ktReplayTrackData& t : d.tracks)
    {
        tracks_[t.index].frames = std::move(t.frames);
        uid_tracks_[t.uid] = t.index;
    }
    kt_log << "Loaded replay successfully\n";
    return true;
}
