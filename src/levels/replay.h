#pragma once
// ktReplay: the replay state of a scene. Scripts drive it step by step:
// while recording, every step appends each player's input (eleven
// channels) to run-length coded bit streams; while playing back, every step
// reads them into the players' states. Entity tracks keep a sparse list of
// positions and speeds (every eighth step, changes only) per entity uid for
// re-synchronisation. The bytes are those of levels/replay_file.h.

#include "levels/replay_file.h"
#include "persist/bit_stream.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ktReplay {
public:
    ktReplay();

    void start_recording(uint32_t players, const std::string& level_name, int32_t format);
    // One step: records the states while recording, else plays them back.
    void next_frame();
    // Zeroes the states, records one more step (closing every open run with
    // the value 0) and ends every stream with a run of 255.
    void finish_recording();
    // Rewinds every stream and track and plays the first step.
    void start_playback();

    void set_state(uint32_t player, const replay_state& state);
    replay_state get_state(uint32_t player) const;

    // Track index of an entity uid, making a track for a new one; 0 for 0.
    uint32_t get_uid(uint32_t uid);
    void add_frame(uint32_t track, const replay_frame& frame);
    replay_frame get_frame(uint32_t track);
    // Drops every track and the uid map (track 0, the placeholder, stays).
    bool clear_entities();

    uint32_t get_character(uint32_t player) const;
    uint32_t set_character(uint32_t player, uint32_t character);
    uint32_t num_players() const { return uint32_t(characters_.size()); }
    const std::string& level_name() const { return level_name_; }
    const std::string& user_name() const { return user_name_; }
    int32_t format() const { return format_; }
    int32_t format_version() const { return format_ != 0 ? 1 : 0; }
    bool recording() const { return recording_; }
    uint32_t current_frame() const { return current_frame_; }
    uint32_t recorded_frames() const { return recorded_frames_; }
    size_t track_count() const { return tracks_.size(); }

    // The recording as data and as inner bytes (empty when they cannot be
    // built).
    ktReplayData data() const;
    std::vector<uint8_t> bytes() const;

    // Loads the file/download form; logs as the game does ("Loading replay
    // from binary\n", the failure's message or "Loaded replay
    // successfully\n"). False on any failure (the tracks are dropped then).
    bool load(const uint8_t* bytes, size_t size);
    // replay_load_from_file: reads the file (relative to the working folder
    // unless absolute) and loads it; 1 on success, else 0.
    uint32_t load_from_file(const std::string& path);
    // Writes the recording in the file form (outer header with the user
    // name, then the inner bytes) to a temporary file beside the path,
    // synced and renamed over it. False, with "Error saving replay " + path
    // + "\n" in the log, when it cannot; an older file then stays as it was.
    bool save_to_file(const std::string& path) const;

private:
    struct Run {
        int8_t last = 0;
        uint8_t run = 0;
        BitStream stream;
        uint32_t read_bit = 0; // playback cursor
    };
    struct Track {
        std::vector<replay_frame> frames;
        size_t cursor = 0;
    };

    void reset_runs(uint32_t players);
    void record_step();
    void playback_step();
    bool read_bits(Run& r, uint32_t n, uint32_t& value);

    std::vector<uint32_t> characters_;
    std::string level_name_;
    std::string user_name_;
    std::array<std::vector<Run>, kReplayChannels> channels_;
    std::vector<replay_state> states_;
    std::vector<Track> tracks_;
    std::map<uint32_t, uint32_t> uid_tracks_;
    bool recording_ = false;
    bool finished_ = false; // the streams carry their end marks
    uint32_t current_frame_ = 0;
    uint32_t recorded_frames_ = 0;
    int32_t format_ = 0;
};
