#pragma once
// ktAudioSource (script type kt_sound): one playing sound or stream. A sound
// plays its two mono buffers on two device sources, one per ear; a stream
// plays on one source whose four buffers the streaming thread refills. A
// sound without an audio system is a silent placeholder.

#include "core/ref_counted.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ktAudioSystem;
class ktImmutableRefBuffer;
struct OggVorbis_File;
struct ktOggMemory;

class ktAudioSource : public ktRefCounted {
public:
    explicit ktAudioSource(ktAudioSystem* system);
    ~ktAudioSource() override;

    // Script methods. The setters only store; the device sees the change at
    // the next update of the audio scene.
    void stop();
    bool is_playing() const;
    void set_volume(float v) { volume = v; }
    float get_volume() const { return volume; }
    void set_position(float px, float py)
    {
        x = px;
        y = py;
    }
    std::string get_sound_name() const { return sound_name; }
    float get_time_scale() const { return time_scale; }
    void set_time_scale(float t) { time_scale = t; }
    void set_is_script(bool s) { script = s; }
    bool is_script() const { return script; }
    bool get_positional() const { return positional; }
    void set_positional(bool p) { positional = p; }

    // Sets pitch, gain and the ear positions from the category time scale
    // and the listener (lx, ly, lz). Nothing happens without sources.
    void mix(float category_time_scale, float lx, float ly, float lz);
    // Applies the last mix again (after the device was replaced).
    void apply_mix() const;

    ktAudioSystem* system;
    std::string sound_name;
    uint32_t category = 0;
    float x = 0.0f;
    float y = 0.0f;
    float volume = 1.0f;
    bool looping = false;
    bool positional = true;
    bool script = false;
    float time_scale = 1.0f;

    uint32_t stream_buffers[4] = {};
    // A sound's left and right buffers (from the sound library).
    uint32_t channel_buffers[2] = {};
    uint32_t left_source = 0;
    uint32_t right_source = 0;
    bool has_sources = false;
    // The sources and buffers came from the stream pools (even if the stream
    // never started), so that they go back there.
    bool holds_stream_slot = false;
    std::atomic<uint32_t> buffers_in_flight{0};
    bool is_stream = false;

    // Stream state, touched by the streaming thread under its lock.
    std::unique_ptr<OggVorbis_File> decoder;
    std::unique_ptr<ktOggMemory> memory;
    ktImmutableRefBuffer* stream_data = nullptr;
    uint32_t loop_point = 0;
    int32_t sample_rate = 0;
    int32_t channels = 2;
    std::atomic<bool> stream_active{false};

    // The device state of the last mix.
    struct Applied {
        float gain = 1.0f;
        bool set_gain = false;
        float pitch = 1.0f;
        bool has_left = false;
        float left[3] = {};
        bool has_right = false;
        float right[3] = {};
    } applied;

private:
    void stop_locked();
};
