/*
 * Owns the output device and context, the pools of buffer and source ids, the sound and stream
 * libraries, and the streaming thread. Each start variant opens an output and then finish_start
 * generates the pools and starts the thread. A sound takes ids from the free lists and stays in
 * holders_ until it returns them. check_device can call replace_device, which reopens an output,
 * generates new ids, remaps every stored id and uploads the retained samples again. The destructor
 * detaches the sounds still tracked so they become silent placeholders.
 */
#include "audio/audio_system.h"

#include "audio/audio_source.h"
#include "audio/audio_stream.h"
#include "core/immutable_ref_buffer.h"
#include "core/log.h"

#include <AL/alext.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

// Set by the constructor and cleared by the destructor only while it still points at that system;
// the serializer hands it to new audio scenes.
ktAudioSystem* kt_audio = nullptr;

namespace {

// These loopback functions come from an ALC extension and are looked up at run time; the result is
// null where the extension is absent.
LPALCLOOPBACKOPENDEVICESOFT loopback_open()
{
    return reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
}

LPALCRENDERSAMPLESSOFT render_samples()
{
    return reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
}

// The rate for the null output, which also sizes the null renderer's 10 ms blocks.
constexpr int kNullFrequency = 44100;

} // namespace

// The most recently constructed system becomes kt_audio.
ktAudioSystem::ktAudioSystem() { kt_audio = this; }

ktAudioSystem::~ktAudioSystem()
{
    // The thread is stopped first, so no fill can run while the decode buffer, the pools and the
    // device are torn down.
    if(thread_) thread_->shutdown();
    thread_.reset();
    decode_buffer_.reset();
    {
        // Sounds that outlive the system (held by someone else) become
        // silent placeholders instead of reaching back into freed pools.
        std::lock_guard<std::recursive_mutex> guard(stream_lock());
        // The ids are not handed back, because every pool is cleared just below anyway.
        for(ktAudioSource* s : holders_)
        {
            if(s->decoder)
            {
                ov_clear(s->decoder.get());
                s->decoder.reset();
            }
            s->stream_active = false;
            s->has_sources = false;
            s->holds_stream_slot = false;
            s->system = nullptr;
        }
        holders_.clear();
    }
    for(auto* library : {&stream_library_, &script_stream_library_})
    {
        // Each library entry holds one reference to its data.
        for(auto& [name, entry] : *library) entry.data->release();
        library->clear();
    }
    sound_library_.clear();
    free_buffers_.clear();
    free_sound_sources_.clear();
    free_stream_sources_.clear();
    close_output();
    if(kt_audio == this) kt_audio = nullptr;
}

std::recursive_mutex& ktAudioSystem::stream_lock()
{
    // Before start (or without a thread) a lock of our own stands in.
    static std::recursive_mutex no_thread_lock;
    // The fallback is one static lock shared by every system without a thread. Both locks are
    // recursive, so code already holding the lock may call stop() and similar methods.
    return thread_ ? thread_->lock() : no_thread_lock;
}

// --- Output ------------------------------------------------------------------------------

bool ktAudioSystem::create_context(const ALCint* attributes)
{
    // If the requested attributes fail, the error is cleared and a context with default attributes
    // is tried.
    context_ = alcCreateContext(device_, attributes);
    if(!context_)
    {
        alcGetError(device_);
        context_ = alcCreateContext(device_, nullptr);
        kt_log << "Audio context create failed\n";
    }
    if(!context_) return false;
    alcMakeContextCurrent(context_);
    return true;
}

bool ktAudioSystem::open_output(Output wanted)
{
    device_ = nullptr;
    context_ = nullptr;
    if(wanted == Output::device)
    {
        // A device named "Generic Software" is preferred, with the default device as a fallback.
        device_ = alcOpenDevice("Generic Software");
        if(!device_) device_ = alcOpenDevice(nullptr);
        if(!device_) return false;
        // Asks for a 60 Hz refresh and room for 16 stereo sources.
        const ALCint attributes[] = {ALC_REFRESH, 60, ALC_STEREO_SOURCES, 16, 0};
        if(!create_context(attributes)) return false;
    }
    else
    {
        LPALCLOOPBACKOPENDEVICESOFT open = loopback_open();
        if(!open) return false;
        device_ = open(nullptr);
        if(!device_) return false;
        // Exact loopback mixes float samples at the caller's frequency for render(); the null
        // output mixes 16-bit samples at 44100 Hz, matching the null renderer's scratch buffer.
        const bool exact = wanted == Output::loopback;
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                     ALC_STEREO_SOFT,
                                     ALC_FORMAT_TYPE_SOFT,
                                     exact ? ALC_FLOAT_SOFT : ALC_SHORT_SOFT,
                                     ALC_FREQUENCY,
                                     exact ? loopback_frequency_ : kNullFrequency,
                                     ALC_HRTF_SOFT,
                                     ALC_FALSE,
                                     ALC_OUTPUT_LIMITER_SOFT,
                                     ALC_FALSE,
                                     ALC_STEREO_SOURCES,
                                     16,
                                     0};
        if(!create_context(attributes)) return false;
    }
    output_ = wanted;
    has_disconnect_ext_ = alcIsExtensionPresent(device_, "ALC_EXT_disconnect") == ALC_TRUE;
    // A loopback device only mixes when someone pulls samples from it, so the null output gets a
    // thread that keeps pulling.
    if(wanted == Output::null_output) start_null_renderer();
    return true;
}

void ktAudioSystem::close_output()
{
    // The renderer is stopped before the device it pulls from is closed.
    stop_null_renderer();
    if(context_)
    {
        // The context is detached first if it is current, then destroyed.
        if(alcGetCurrentContext() == context_) alcMakeContextCurrent(nullptr);
        alcDestroyContext(context_);
        context_ = nullptr;
    }
    if(device_)
    {
        alcCloseDevice(device_);
        device_ = nullptr;
    }
    output_ = Output::none;
}

void ktAudioSystem::start_null_renderer()
{
    LPALCRENDERSAMPLESSOFT render = render_samples();
    if(!render) return;
    null_running_ = true;
    ALCdevice* device = device_;
    null_renderer_ = std::thread([this, render, device] {
        // Renders and discards 10 ms at a time, at the pace of real time.
        constexpr int frames = kNullFrequency / 100;
        std::vector<int16_t> scratch(frames * 2);
        auto next = std::chrono::steady_clock::now();
        while(null_running_.load())
        {
            render(device, scratch.data(), frames);
            // next moves in fixed 10 ms steps, so a late pass sleeps less and the average pace
            // stays at real time.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });
}

void ktAudioSystem::stop_null_renderer()
{
    null_running_ = false;
    if(null_renderer_.joinable()) null_renderer_.join();
}

void ktAudioSystem::render(float* out, int frames)
{
    // Only a loopback output renders into the caller's float buffer; any other output leaves it
    // untouched.
    if(output_ != Output::loopback || !device_) return;
    if(LPALCRENDERSAMPLESSOFT render = render_samples()) render(device_, out, frames);
}

bool ktAudioSystem::setup_listener()
{
    alGetError();
    // The listener sits at (0, 0, 1) facing +z with -y as up, and mix places the ear sources on a
    // circle of radius 100 around the origin.
    alListener3f(AL_POSITION, 0.0f, 0.0f, 1.0f);
    alListener3f(AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    const ALfloat orientation[6] = {0.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f};
    alListenerfv(AL_ORIENTATION, orientation);
    if(alGetError() != AL_NO_ERROR)
    {
        kt_log << "Error setting listener.\n";
        return false;
    }
    return true;
}

bool ktAudioSystem::generate_pools()
{
    alGetError();
    // All kBufferCount buffers are generated in one call.
    buffer_ids_.assign(kBufferCount, 0);
    alGenBuffers(ALsizei(kBufferCount), buffer_ids_.data());
    if(const ALenum error = alGetError(); error != AL_NO_ERROR)
    {
        kt_log << "Error generating buffers.\n";
        kt_log << (error == AL_INVALID_VALUE   ? "INVALID_VALUE\n"
                   : error == AL_OUT_OF_MEMORY ? "OUT_OF_MEMORY\n"
                                               : "......\n");
        return false;
    }
    sound_source_ids_.assign(kSoundSourceCount, 0);
    stream_source_ids_.assign(kStreamSourceCount, 0);
    alGenSources(ALsizei(kSoundSourceCount), sound_source_ids_.data());
    // Stream sources are generated only after the sound sources succeed.
    bool ok = alGetError() == AL_NO_ERROR;
    if(ok)
    {
        alGenSources(ALsizei(kStreamSourceCount), stream_source_ids_.data());
        ok = alGetError() == AL_NO_ERROR;
    }
    if(!ok)
    {
        kt_log << "Error generating sources.\n";
        return false;
    }
    return true;
}

bool ktAudioSystem::start()
{
    // A second start returns true without opening anything.
    if(pools_ready_) return true;
    // atoi gives 0 for text that is not a number, which leaves the test hook off.
    if(const char* loss = std::getenv("MW_TEST_AUDIO_LOSS")) test_loss_countdown_ = std::atoi(loss);
    // A real device is tried first; the null output keeps mixing going with no audible sound.
    if(!open_output(Output::device))
    {
        close_output();
        kt_log << "Audio: no output device, sound goes to the null output\n";
        if(!open_output(Output::null_output))
        {
            close_output();
            kt_log << "Error initialising.\n";
            return false;
        }
    }
    return finish_start();
}

bool ktAudioSystem::start_without_device()
{
    if(pools_ready_) return true;
    if(!open_output(Output::null_output))
    {
        close_output();
        kt_log << "Error initialising.\n";
        return false;
    }
    return finish_start();
}

bool ktAudioSystem::start_loopback(int frequency)
{
    if(pools_ready_) return true;
    loopback_frequency_ = frequency;
    if(!open_output(Output::loopback))
    {
        close_output();
        kt_log << "Error initialising.\n";
        return false;
    }
    return finish_start();
}

bool ktAudioSystem::finish_start()
{
    if(alcGetError(device_) != ALC_NO_ERROR)
    {
        kt_log << "Error initialising.\n";
        return false;
    }
    if(!setup_listener() || !generate_pools()) return false;
    // Taken from the back: the first generated id goes out first.
    free_buffers_.assign(buffer_ids_.rbegin(), buffer_ids_.rend());
    free_sound_sources_.assign(sound_source_ids_.rbegin(), sound_source_ids_.rend());
    free_stream_sources_.assign(stream_source_ids_.rbegin(), stream_source_ids_.rend());
    // The decode buffer must exist before the thread starts, because fill writes into it.
    decode_buffer_ = std::make_unique<uint8_t[]>(kDecodeBufferSize);
    thread_ = std::make_unique<ktThreadAudio>(*this);
    thread_->start("ktThreadAudio");
    // pools_ready_ is set only when everything succeeded; it makes later starts return at once and
    // allows replace_device to run.
    pools_ready_ = true;
    return true;
}

// --- Libraries -----------------------------------------------------------------------------

void ktAudioSystem::load_sound(const std::string& folder, const std::string& name)
{
    // No separator is added, so a non-empty folder must end in a slash.
    const std::string base = "content/audio/" + folder + name;
    std::vector<uint8_t> bytes;
    ktPcm pcm;
    bool ok = false;
    // The .ogg file is tried first; the .wav file is tried only when the .ogg is missing or fails
    // to decode.
    if(read_whole_file(base + ".ogg", bytes))
    {
        ok = decode_ogg(bytes.data(), bytes.size(), pcm);
        if(!ok) kt_log << "Error loading sound: " << name << "\n";
    }
    if(!ok)
    {
        if(read_whole_file(base + ".wav", bytes))
        {
            std::string error;
            ok = parse_wav(bytes.data(), bytes.size(), pcm, error);
            if(!ok)
                kt_log << error;
            else if(pcm.sample_rate != 44100)
                kt_log << "FFFFFFF\nFFFFF\nFFF\nFF\nF\nF\n";
        }
        else if(!ok)
        {
            kt_log << "Error loading sound: " << name << " (no readable .ogg or .wav file)\n";
        }
    }
    // A failed load still stores an entry, with two empty buffers, under the name.
    store_sound(name, ok ? &pcm : nullptr);
}

bool ktAudioSystem::store_sound(const std::string& name, const ktPcm* pcm)
{
    // Each sound takes two buffers; with fewer than two free, no entry is stored at all.
    if(free_buffers_.size() < 2)
    {
        kt_log << "Error loading sound: " << name << " (no free buffers)\n";
        return false;
    }
    const uint32_t left = free_buffers_.back();
    free_buffers_.pop_back();
    const uint32_t right = free_buffers_.back();
    free_buffers_.pop_back();
    bool ok = false;
    // With no PCM or a zero rate, the two buffers are taken and listed under the name but get no
    // data.
    if(pcm && pcm->sample_rate > 0)
    {
        std::vector<int16_t> l, r;
        // The samples are split into left and right mono halves, because a sound plays each ear on
        // its own source.
        split_channels(pcm->samples, l, r);
        alGetError();
        // The size in bytes is the sample count times 2, for 16-bit samples.
        alBufferData(left, AL_FORMAT_MONO16, l.data(), ALsizei(l.size() * 2), pcm->sample_rate);
        alBufferData(right, AL_FORMAT_MONO16, r.data(), ALsizei(r.size() * 2), pcm->sample_rate);
        ok = alGetError() == AL_NO_ERROR;
        if(ok)
        {
            // A CPU copy of each channel is kept so replace_device can upload it to the new
            // device's buffers.
            retain_samples(left, std::move(l), pcm->sample_rate);
            retain_samples(right, std::move(r), pcm->sample_rate);
        }
        else
        {
            kt_log << "Error loading sound: " << name << " (the device refused the samples)\n";
        }
    }
    sound_library_[name] = {left, right};
    return ok;
}

void ktAudioSystem::retain_samples(uint32_t buffer, std::vector<int16_t> samples, int32_t rate)
{
    retained_[buffer] = Retained{std::move(samples), rate};
}

void ktAudioSystem::load_stream(const std::string& folder, const std::string& name, uint32_t loop_point)
{
    const std::string path = "content/audio/" + folder + name + ".ogg";
    std::vector<uint8_t> bytes;
    if(!read_whole_file(path, bytes)) return;
    auto* data = new ktImmutableRefBuffer(bytes.data(), uint32_t(bytes.size()));
    ktStreamEntry& entry = stream_library_[name];
    // Loading a name again releases the library's reference to the previous data before the entry
    // is overwritten.
    if(entry.data) entry.data->release();
    entry = ktStreamEntry{data, data->size(), loop_point, name, path};
}

void ktAudioSystem::load_script_stream(const std::string& bytes, const std::string& name, uint32_t loop_point)
{
    if(bytes.size() > UINT32_MAX) return;
    auto* data = new ktImmutableRefBuffer(bytes.data(), uint32_t(bytes.size()));
    ktStreamEntry& entry = script_stream_library_[name];
    if(entry.data) entry.data->release();
    entry = ktStreamEntry{data, data->size(), loop_point, name, "script://" + name};
}

void ktAudioSystem::clear_script_sounds()
{
    for(auto& [name, entry] : script_stream_library_) entry.data->release();
    script_stream_library_.clear();
}

const std::pair<uint32_t, uint32_t>* ktAudioSystem::find_sound(const std::string& name) const
{
    auto it = sound_library_.find(name);
    return it == sound_library_.end() ? nullptr : &it->second;
}

const ktStreamEntry* ktAudioSystem::find_stream(const std::string& name, bool script) const
{
    const auto& library = script ? script_stream_library_ : stream_library_;
    auto it = library.find(name);
    return it == library.end() ? nullptr : &it->second;
}

// --- Pools -------------------------------------------------------------------------------

void ktAudioSystem::track(ktAudioSource* sound)
{
    std::lock_guard<std::recursive_mutex> guard(stream_lock());
    // Every sound holding device ids is listed here, so device replacement and destruction can
    // reach it.
    holders_.push_back(sound);
}

void ktAudioSystem::untrack(ktAudioSource* sound)
{
    // Not locked itself: its caller return_sources is reached from stop_locked under the stream
    // lock. Removal swaps with the last entry, so the order is not kept, and only the first match
    // goes.
    auto it = std::find(holders_.begin(), holders_.end(), sound);
    if(it != holders_.end())
    {
        *it = holders_.back();
        holders_.pop_back();
    }
}

bool ktAudioSystem::take_sound_sources(ktAudioSource& sound)
{
    // A sound takes both of its sources from the sound pool or takes none.
    if(free_sound_sources_.size() < 2) return false;
    sound.left_source = free_sound_sources_.back();
    free_sound_sources_.pop_back();
    sound.right_source = free_sound_sources_.back();
    free_sound_sources_.pop_back();
    sound.has_sources = true;
    sound.holds_stream_slot = false;
    track(&sound);
    return true;
}

bool ktAudioSystem::take_stream_slot(ktAudioSource& sound)
{
    // A stream slot needs one stream source and four buffers; "more than 3 free" means exactly 4
    // free buffers is enough.
    if(free_stream_sources_.empty() || free_buffers_.size() <= 3) return false;
    sound.left_source = free_stream_sources_.back();
    free_stream_sources_.pop_back();
    // A right_source of 0 marks a single-source stream.
    sound.right_source = 0;
    for(uint32_t& b : sound.stream_buffers)
    {
        b = free_buffers_.back();
        free_buffers_.pop_back();
    }
    sound.has_sources = true;
    sound.holds_stream_slot = true;
    track(&sound);
    return true;
}

void ktAudioSystem::return_sources(ktAudioSource& sound)
{
    // Does nothing for a sound that holds no sources, so returning twice is harmless.
    if(!sound.has_sources) return;
    if(sound.holds_stream_slot)
    {
        free_stream_sources_.push_back(sound.left_source);
        for(uint32_t& b : sound.stream_buffers)
        {
            free_buffers_.push_back(b);
            b = 0;
        }
    }
    else
    {
        free_sound_sources_.push_back(sound.left_source);
        free_sound_sources_.push_back(sound.right_source);
    }
    sound.left_source = sound.right_source = 0;
    sound.has_sources = false;
    sound.holds_stream_slot = false;
    untrack(&sound);
}

// --- Streaming -----------------------------------------------------------------------------

void ktAudioSystem::start_stream(ktAudioSource& sound)
{
    {
        // The decoder is set up under the lock, so the streaming thread cannot fill a
        // half-prepared sound.
        std::lock_guard<std::recursive_mutex> guard(stream_lock());
        // Needs stream data and a slot already taken; otherwise nothing starts.
        if(!sound.stream_data || !sound.has_sources) return;
        sound.memory = std::make_unique<ktOggMemory>();
        sound.memory->data = sound.stream_data->data();
        sound.memory->size = sound.stream_data->size();
        sound.decoder = std::make_unique<OggVorbis_File>();
        // If the stream fails to open, the decoder is dropped and stream_active stays false, so no
        // fill will touch the sound.
        if(open_ogg_memory(sound.decoder.get(), sound.memory.get()) != 0)
        {
            sound.decoder.reset();
            kt_log << "Error opening stream: " << sound.sound_name << "\n";
            return;
        }
        sound.stream_active = true;
        vorbis_info* info = ov_info(sound.decoder.get(), -1);
        // Falls back to 44100 Hz stereo when ov_info returns null.
        sound.sample_rate = info ? int32_t(info->rate) : 44100;
        sound.channels = info ? info->channels : 2;
        // All four buffers count as outstanding before any request; each fill that uploads nothing
        // takes one away.
        sound.buffers_in_flight = kStreamBuffers;
        // Detaches buffers left over from earlier use and rewinds, so the queue starts empty.
        alSourcei(sound.left_source, AL_BUFFER, 0);
        alSourceRewind(sound.left_source);
        alSourcei(sound.left_source, AL_LOOPING, AL_FALSE);
        // Under OpenAL's default clamped distance model, a reference distance this large leaves
        // sources 100 units away unattenuated, so the gain comes from mix alone.
        alSourcef(sound.left_source, AL_REFERENCE_DISTANCE, 10000.0f);
    }
    // The refills are requested after the lock scope ends; request takes the thread's lock itself.
    for(uint32_t b : sound.stream_buffers) request_refill(sound, b);
}

void ktAudioSystem::request_refill(ktAudioSource& sound, uint32_t buffer)
{
    // Without a thread the refill is dropped.
    if(thread_) thread_->request(sound, buffer, sound.sample_rate);
}

// --- Device loss -----------------------------------------------------------------------------

void ktAudioSystem::check_device()
{
    if(!device_) return;
    // Test hook: MW_TEST_AUDIO_LOSS=N makes the N-th check find the device
    // gone, so end-to-end runs can lose a device on purpose.
    bool lost = test_loss_countdown_ > 0 && --test_loss_countdown_ == 0;
    if(!lost)
    {
        // A real disconnect can only be seen on a device output that has ALC_EXT_disconnect.
        if(output_ != Output::device || !has_disconnect_ext_) return;
        ALCint connected = 1;
        alcGetIntegerv(device_, ALC_CONNECTED, 1, &connected);
        if(connected) return;
    }
    kt_log << "Audio device lost, opening another\n";
    replace_device();
}

bool ktAudioSystem::replace_device()
{
    // Before a successful start there are no pools to remap.
    if(!pools_ready_) return false;
    // The lock is held through the whole replacement, so no fill runs against ids that are half
    // replaced.
    std::lock_guard<std::recursive_mutex> guard(stream_lock());

    // Where every sound was, read while the old device still answers.
    struct Snapshot {
        bool playing = false;
        ALint offset[2] = {};
    };
    std::vector<Snapshot> snapshots(holders_.size());
    for(size_t i = 0; i < holders_.size(); ++i)
    {
        ktAudioSource* s = holders_[i];
        // Streams are not snapshotted; their position lives in the decoder.
        if(s->holds_stream_slot) continue;
        ALint state = 0;
        alGetSourcei(s->left_source, AL_SOURCE_STATE, &state);
        snapshots[i].playing = state == AL_PLAYING;
        alGetSourcei(s->left_source, AL_SAMPLE_OFFSET, &snapshots[i].offset[0]);
        alGetSourcei(s->right_source, AL_SAMPLE_OFFSET, &snapshots[i].offset[1]);
    }
    // Pending refills name buffers of the old device.
    thread_->clear_requests_locked();

    const Output kind = output_;
    close_output();
    // A loopback output reopens as loopback; any other output tries a device first, then the null
    // output.
    bool opened = kind == Output::loopback ? open_output(Output::loopback) : open_output(Output::device);
    if(!opened && kind != Output::loopback)
    {
        close_output();
        opened = open_output(Output::null_output);
        if(opened) kt_log << "Audio: no output device, sound goes to the null output\n";
    }
    if(!opened || !setup_listener())
    {
        kt_log << "Audio: could not open another device\n";
        return false;
    }
    // The old id lists are copied before generate_pools overwrites them, and the i-th old id maps
    // to the i-th new id.
    const std::vector<uint32_t> old_buffers = buffer_ids_;
    const std::vector<uint32_t> old_sound_sources = sound_source_ids_;
    const std::vector<uint32_t> old_stream_sources = stream_source_ids_;
    if(!generate_pools()) return false;

    std::unordered_map<uint32_t, uint32_t> ids;
    for(size_t i = 0; i < old_buffers.size(); ++i) ids[old_buffers[i]] = buffer_ids_[i];
    std::unordered_map<uint32_t, uint32_t> sources;
    for(size_t i = 0; i < old_sound_sources.size(); ++i) sources[old_sound_sources[i]] = sound_source_ids_[i];
    for(size_t i = 0; i < old_stream_sources.size(); ++i) sources[old_stream_sources[i]] = stream_source_ids_[i];
    auto buffer = [&ids](uint32_t& id) {
        if(auto it = ids.find(id); it != ids.end()) id = it->second;
    };
    auto source = [&sources](uint32_t& id) {
        if(auto it = sources.find(id); it != sources.end()) id = it->second;
    };

    // Free lists are rewritten in place; ids missing from the maps stay as they are.
    for(uint32_t& id : free_buffers_) buffer(id);
    for(uint32_t& id : free_sound_sources_) source(id);
    for(uint32_t& id : free_stream_sources_) source(id);
    for(auto& [name, pair] : sound_library_)
    {
        buffer(pair.first);
        buffer(pair.second);
    }
    std::unordered_map<uint32_t, Retained> retained;
    // Retained samples are uploaded again into their mapped buffers, and the map is rebuilt under
    // the new ids. Buffers with no retained samples, such as those of failed loads, stay empty.
    for(auto& [id, samples] : retained_)
    {
        uint32_t moved = id;
        buffer(moved);
        alBufferData(moved, AL_FORMAT_MONO16, samples.samples.data(), ALsizei(samples.samples.size() * 2),
                     samples.rate);
        retained.emplace(moved, std::move(samples));
    }
    retained_ = std::move(retained);

    for(size_t i = 0; i < holders_.size(); ++i)
    {
        ktAudioSource* s = holders_[i];
        source(s->left_source);
        // A stream gets its mapped buffers and source settings again; if it was active, its four
        // buffers are requested afresh.
        if(s->holds_stream_slot)
        {
            for(uint32_t& b : s->stream_buffers) buffer(b);
            alSourcei(s->left_source, AL_LOOPING, AL_FALSE);
            alSourcef(s->left_source, AL_REFERENCE_DISTANCE, 10000.0f);
            s->apply_mix();
            if(s->stream_active.load())
            {
                // The queued audio died with the old device; the decoder
                // goes on where it was.
                s->buffers_in_flight = kStreamBuffers;
                // request is called directly here because the lock is already held and the ring
                // was just cleared.
                for(uint32_t b : s->stream_buffers) thread_->request(*s, b, s->sample_rate);
            }
            continue;
        }
        source(s->right_source);
        buffer(s->channel_buffers[0]);
        buffer(s->channel_buffers[1]);
        // Both ears get their mapped buffer, looping flag and reference distance back before the
        // mix is applied again.
        const ALuint pair[2] = {s->left_source, s->right_source};
        for(int c = 0; c < 2; ++c)
        {
            alSourcei(pair[c], AL_BUFFER, ALint(s->channel_buffers[c]));
            alSourcei(pair[c], AL_LOOPING, s->looping ? AL_TRUE : AL_FALSE);
            alSourcef(pair[c], AL_REFERENCE_DISTANCE, 10000.0f);
        }
        s->apply_mix();
        // Only sounds that were playing, or that loop, resume from their snapshot offsets;
        // alSourcePlayv starts both ears together so they stay in step.
        if(snapshots[i].playing || s->looping)
        {
            for(int c = 0; c < 2; ++c) alSourcei(pair[c], AL_SAMPLE_OFFSET, snapshots[i].offset[c]);
            alSourcePlayv(2, pair);
        }
    }
    // Counts successful replacements.
    ++replacements_;
    return true;
}
