/*
 * Test support for audio without hardware. The PCM builders make interleaved 16-bit stereo, and
 * LoopbackAudio starts the system in loopback at kRate and splits its rendered mix into
 * per-channel vectors. SceneRef and SoundRef drop their references when they go out of scope, and
 * WorkingFolder points the current directory at a throwaway folder for file loading. Tests store
 * PCM or write files, create scenes, call update to push listener and category values, then render
 * and inspect the samples.
 */
#pragma once
// A loopback audio system for tests: nothing reaches a sound card, and the
// test renders the mixed stereo samples itself (float, 44100 Hz).

#include "audio/audio_scene.h"
#include "audio/audio_source.h"
#include "audio/audio_stream.h"
#include "audio/audio_system.h"
#include "audio/sound_decode.h"
#include "audio/sound_encode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <list>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

inline constexpr int kRate = 44100;

// Interleaved stereo of `frames` frames; each channel from its own function.
template <class L, class R>
ktPcm make_pcm(size_t frames, L left, R right, int rate = kRate)
{
    // Frame i's left value goes to sample 2i and its right value to 2i+1, so 3 frames fill 6
    // samples; each value is converted with int16_t.
    ktPcm pcm;
    pcm.sample_rate = rate;
    pcm.channels = 2;
    pcm.samples.resize(frames * 2);
    for(size_t i = 0; i < frames; ++i)
    {
        pcm.samples[2 * i] = int16_t(left(i));
        pcm.samples[2 * i + 1] = int16_t(right(i));
    }
    return pcm;
}

inline ktPcm constant_pcm(size_t frames, int16_t left, int16_t right)
{
    return make_pcm(
        frames, [=](size_t) { return left; }, [=](size_t) { return right; });
}

// A sine on both channels (the right one a little quieter), for Ogg tests.
inline ktPcm tone_pcm(size_t frames, double hz = 440.0)
{
    // The right channel plays at 1.5 times the frequency, 660 Hz for the default 440, with peaks
    // of 12000 and 9000, both inside the int16 range.
    return make_pcm(
        frames, [=](size_t i) { return 12000.0 * std::sin(2 * M_PI * hz * double(i) / kRate); },
        [=](size_t i) { return 9000.0 * std::sin(2 * M_PI * hz * 1.5 * double(i) / kRate); });
}

struct Rendered {
    std::vector<float> left, right;
    float peak_left(size_t from = 0) const
    {
        float p = 0;
        for(size_t i = from; i < left.size(); ++i) p = std::max(p, std::fabs(left[i]));
        return p;
    }
    float peak_right(size_t from = 0) const
    {
        float p = 0;
        for(size_t i = from; i < right.size(); ++i) p = std::max(p, std::fabs(right[i]));
        return p;
    }
};

class LoopbackAudio : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(audio.start_loopback(kRate)); }

    Rendered render(int frames)
    {
        std::vector<float> interleaved(size_t(frames) * 2);
        audio.render(interleaved.data(), frames);
        Rendered r;
        for(int i = 0; i < frames; ++i)
        {
            r.left.push_back(interleaved[2 * size_t(i)]);
            r.right.push_back(interleaved[2 * size_t(i) + 1]);
        }
        return r;
    }

    // Lets the streaming thread finish every pending refill.
    void settle()
    {
        // Polls every millisecond for up to 2000 tries, about two seconds, then asserts idle, so a
        // stuck thread fails the test instead of hanging it.
        for(int i = 0; i < 2000 && !audio.stream_thread()->idle(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(audio.stream_thread()->idle());
    }

    // The last three values go to update_sounds' first three parameters. The scene tests use the
    // first of them as the sound-effect time scale, while volumes come from audio's volume fields.
    void update(ktAudioScene& scene, float lx = 0, float ly = 0, float lz = 0, float sfx = 1, float music = 1,
                float ambience = 1)
    {
        scene.update_sounds(sfx, music, ambience, vec3{lx, ly, lz}, vec3{0, 0, 0});
    }

    ktAudioSystem audio;
};

// A scene pointer that releases its reference.
struct SceneRef {
    ktAudioScene* p;
    explicit SceneRef(ktAudioSystem* s) : p(new ktAudioScene(s)) {}
    ~SceneRef() { p->release(); }
    ktAudioScene* operator->() const { return p; }
    ktAudioScene& operator*() const { return *p; }
};

// Drops the caller's reference of a returned sound.
struct SoundRef {
    // Copying is deleted so each held reference is released once. Assigning a new pointer releases
    // the old one first, and null is allowed throughout.
    ktAudioSource* p = nullptr;
    SoundRef() = default;
    explicit SoundRef(ktAudioSource* s) : p(s) {}
    SoundRef(const SoundRef&) = delete;
    SoundRef& operator=(const SoundRef&) = delete;
    SoundRef& operator=(ktAudioSource* s)
    {
        if(p) p->release();
        p = s;
        return *this;
    }
    ~SoundRef()
    {
        if(p) p->release();
    }
    ktAudioSource* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Runs with the working folder set to a fresh temporary folder holding
// content/audio/.
class WorkingFolder {
public:
    // The folder name joins the process id and a per-process counter, so each instance gets its
    // own folder; relative content paths then resolve inside it.
    WorkingFolder()
    {
        old_ = std::filesystem::current_path();
        path_ = std::filesystem::temp_directory_path() /
                ("mw_audio_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        std::filesystem::create_directories(path_ / "content/audio");
        std::filesystem::current_path(path_);
    }
    ~WorkingFolder()
    {
        // The old directory is restored before the folder is removed, and removal errors go to an
        // error code so the destructor does not throw.
        std::filesystem::current_path(old_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    void write(const std::string& relative, const std::string& bytes) const
    {
        std::filesystem::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative, std::ios::binary) << bytes;
    }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    std::filesystem::path old_, path_;
};
