#pragma once
// The process-wide audio system: the OpenAL device and context, fixed pools
// of device sources and buffers, the libraries of loaded sounds and streams,
// the three category volumes and the streaming thread. Scripts reach it only
// through audio scenes and the library functions.
//
// Output: a real device when one opens; otherwise the "null output" (a
// loopback device rendered and thrown away at real-time pace, so sounds
// advance and end as they would on a card). A device that disconnects while
// playing is replaced by a new one and everything that played goes on.
// Tests use a loopback device whose samples they render themselves; end-to-
// end runs can lose the device on purpose with MW_TEST_AUDIO_LOSS=N (the
// N-th device check finds it gone).

#include "audio/sound_decode.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class ktAudioSource;
class ktImmutableRefBuffer;
class ktThreadAudio;

// One stream library entry: the whole compressed file, shared by reference.
struct ktStreamEntry {
    ktImmutableRefBuffer* data = nullptr;
    uint32_t size = 0;
    uint32_t loop_point = 0;
    std::string name;
    std::string source;
};

class ktAudioSystem {
public:
    static constexpr uint32_t kBufferCount = 960;
    static constexpr uint32_t kSoundSourceCount = 128;
    static constexpr uint32_t kStreamSourceCount = 16;
    static constexpr uint32_t kDecodeBufferSize = 24576;
    static constexpr uint32_t kStreamBuffers = 4;

    enum class Output {
        none,
        device,
        null_output,
        loopback
    };

    ktAudioSystem();
    ~ktAudioSystem();
    ktAudioSystem(const ktAudioSystem&) = delete;
    ktAudioSystem& operator=(const ktAudioSystem&) = delete;

    // Opens the device ("Generic Software", else the default, else the null
    // output), makes the pools and starts the streaming thread. False when
    // the audio system stays without pools (logged).
    bool start();
    // The same on the null output, without looking for a device (headless
    // runs).
    bool start_without_device();
    // The same on a loopback device at `frequency` whose float stereo
    // samples the caller renders with render().
    bool start_loopback(int frequency);
    // Loopback only: renders `frames` interleaved stereo float frames.
    void render(float* out, int frames);
    Output output() const { return output_; }
    bool started() const { return pools_ready_; }

    // --- Libraries ----------------------------------------------------------------------
    // "content/audio/" + folder + name + ".ogg", else ".wav".
    void load_sound(const std::string& folder, const std::string& name);
    // Stores decoded samples under `name` (the common tail of load_sound).
    // False when fewer than two buffers are free or the samples are unusable.
    bool store_sound(const std::string& name, const ktPcm* pcm);
    void load_stream(const std::string& folder, const std::string& name, uint32_t loop_point);
    void load_script_stream(const std::string& data, const std::string& name, uint32_t loop_point);
    void clear_script_sounds();

    const std::pair<uint32_t, uint32_t>* find_sound(const std::string& name) const;
    const ktStreamEntry* find_stream(const std::string& name, bool script) const;

    // --- Volumes ------------------------------------------------------------------------
    float volume_sfx = 1.0f;
    float volume_music = 1.0f;
    float volume_ambience = 1.0f;
    float category_volume(uint32_t category) const
    {
        return category == 1 ? volume_music : category == 2 ? volume_ambience : volume_sfx;
    }

    // --- Pools --------------------------------------------------------------------------
    uint32_t free_sound_source_count() const { return uint32_t(free_sound_sources_.size()); }
    uint32_t free_stream_source_count() const { return uint32_t(free_stream_sources_.size()); }
    uint32_t free_buffer_count() const { return uint32_t(free_buffers_.size()); }
    // Two sound sources (left first) for `sound`.
    bool take_sound_sources(ktAudioSource& sound);
    // A stream source and four buffers for `sound`.
    bool take_stream_slot(ktAudioSource& sound);
    // Gives back whatever device sources and buffers `sound` holds, each to
    // its own pool. Caller holds the stream lock.
    void return_sources(ktAudioSource& sound);

    // --- Streaming ----------------------------------------------------------------------
    ktThreadAudio* stream_thread() const { return thread_.get(); }
    std::recursive_mutex& stream_lock();
    // Opens the decoder of a sound that holds a stream slot and stream data,
    // and asks for its four buffers.
    void start_stream(ktAudioSource& sound);
    void request_refill(ktAudioSource& sound, uint32_t buffer);
    uint8_t* decode_buffer() { return decode_buffer_.get(); }

    // --- Device loss --------------------------------------------------------------------
    // Replaces the device when it reports itself disconnected. Cheap; the
    // audio scenes call it on every update.
    void check_device();
    // Opens a new device (of the same kind) and moves every buffer, source
    // and playing sound onto it. Public so that tests can simulate a loss.
    bool replace_device();
    uint32_t device_replacements() const { return replacements_; }

private:
    bool open_output(Output wanted);
    bool create_context(const ALCint* attributes);
    void close_output();
    bool setup_listener();
    bool generate_pools();
    bool finish_start();
    void start_null_renderer();
    void stop_null_renderer();
    void retain_samples(uint32_t buffer, std::vector<int16_t> samples, int32_t rate);
    void track(ktAudioSource* sound);
    void untrack(ktAudioSource* sound);

    Output output_ = Output::none;
    int loopback_frequency_ = 44100;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    bool pools_ready_ = false;

    std::vector<uint32_t> buffer_ids_;
    std::vector<uint32_t> sound_source_ids_;
    std::vector<uint32_t> stream_source_ids_;
    std::vector<uint32_t> free_buffers_;
    std::vector<uint32_t> free_sound_sources_;
    std::vector<uint32_t> free_stream_sources_;

    std::map<std::string, std::pair<uint32_t, uint32_t>> sound_library_;
    std::map<std::string, ktStreamEntry> stream_library_;
    std::map<std::string, ktStreamEntry> script_stream_library_;

    // What each sound buffer holds, so a new device can be given it again.
    struct Retained {
        std::vector<int16_t> samples;
        int32_t rate = 0;
    };
    std::unordered_map<uint32_t, Retained> retained_;
    // Sounds that hold device sources now.
    std::vector<ktAudioSource*> holders_;

    std::unique_ptr<uint8_t[]> decode_buffer_;
    std::unique_ptr<ktThreadAudio> thread_;

    std::thread null_renderer_;
    std::atomic<bool> null_running_{false};
    uint32_t replacements_ = 0;
    bool has_disconnect_ext_ = false;
    int test_loss_countdown_ = 0;
};

// The process-wide audio system, set while one exists.
extern ktAudioSystem* kt_audio;
