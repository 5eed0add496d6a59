// Streams: the streaming thread's refills, their continuity, loops, script
// streams, concurrent stops, and a device lost while playing.
#include "audio_fixture.h"

#include "core/immutable_ref_buffer.h"

#include <AL/al.h>

#include <mutex>
#include <random>

namespace {

// Fixture for the streaming tests. SetUp encodes a one-second tone to Ogg and decodes those same
// bytes into decoded_, so expectations compare against what the decoder yields and not the lossy
// original. It also hooks the streaming thread so that every sample it uploads is appended to
// uploads_. TearDown removes that hook.
class AudioStream : public LoopbackAudio {
protected:
    void SetUp() override
    {
        LoopbackAudio::SetUp();
        ogg_ = encode_ogg(tone_pcm(kRate), 0.3f); // one second
        ASSERT_FALSE(ogg_.empty());
        ASSERT_TRUE(decode_ogg(reinterpret_cast<const uint8_t*>(ogg_.data()), ogg_.size(), decoded_));
        // The observer runs on the streaming thread, hence the lock. `size` is in bytes, so size /
        // 2 is the count of 16-bit samples appended.
        audio.stream_thread()->upload_observer = [this](uint32_t, const uint8_t* bytes, uint32_t size) {
            std::lock_guard<std::mutex> guard(uploads_lock_);
            const auto* samples = reinterpret_cast<const int16_t*>(bytes);
            uploads_.insert(uploads_.end(), samples, samples + size / 2);
        };
    }

    // The observer captures `this`, so it is cleared before the fixture's members go away.
    void TearDown() override { audio.stream_thread()->upload_observer = nullptr; }

    // Plays on, a render slice and an update at a time, while `more` says so.
    template <class More>
    int play_while(ktAudioScene& scene, More more, int limit = 2000)
    {
        settle();
        // `limit` caps the steps so that a stream that never ends fails the expectation that
        // follows instead of hanging the run. The step count is returned.
        int steps = 0;
        while(more() && steps < limit)
        {
            // Each step renders 2048 frames and then updates the scene; that update is where
            // refill requests are issued.
            render(2048);
            update(scene);
            settle();
            ++steps;
        }
        return steps;
    }

    std::vector<int16_t> uploads()
    {
        // Returns a copy taken under the lock, so callers can compare it while the streaming
        // thread keeps appending.
        std::lock_guard<std::mutex> guard(uploads_lock_);
        return uploads_;
    }

    std::string ogg_;
    ktPcm decoded_;
    std::mutex uploads_lock_;
    std::vector<int16_t> uploads_;
};

} // namespace

// A non-looping stream must upload exactly the decoded samples once each, take one of the 16
// stream sources while it plays, and give the source and all 960 buffers back once it is gone.
TEST_F(AudioStream, PlaysToTheEndWithoutGapOrRepeat)
{
    audio.load_script_stream(ogg_, "tone", 0);
    SceneRef scene(&audio);
    SoundRef s(scene->play_script_stream("tone", 1, 0, 0, false, 1.0f));
    ASSERT_TRUE(s->is_stream);
    EXPECT_EQ(audio.free_stream_source_count(), 15u);
    EXPECT_TRUE(s->is_playing());
    play_while(*scene, [&] { return s->is_playing(); });
    EXPECT_FALSE(s->is_playing());
    // Exact equality rules out both a skipped block (gap) and a block sent twice (repeat).
    EXPECT_EQ(uploads(), decoded_.samples) << "every decoded sample was uploaded once, in order";
    // A finished sound leaves the scene only on the next update, and only then is its stream
    // source free again.
    update(*scene);
    EXPECT_TRUE(scene->sounds().empty());
    EXPECT_EQ(audio.free_stream_source_count(), 16u);
    EXPECT_EQ(audio.free_buffer_count(), 960u);
}

TEST_F(AudioStream, RenderedStreamHasNoSilentGap)
{
    audio.load_script_stream(ogg_, "tone", 0);
    SceneRef scene(&audio);
    SoundRef s(scene->play_script_stream("tone", 1, 0, 0, true, 1.0f));
    settle();
    // Three seconds of a looping one-second tone: no stretch of 100 silent
    // frames anywhere once it has started.
    int longest_silence = 0, silence = 0;
    // 3 * kRate / 1024 blocks of 1024 frames comes to about three seconds of output.
    for(int i = 0; i < 3 * kRate / 1024; ++i)
    {
        Rendered r = render(1024);
        for(float v : r.left)
        {
            // `silence` counts consecutive near-zero left samples across block boundaries and
            // resets on any audible sample.
            silence = std::fabs(v) < 1e-6f ? silence + 1 : 0;
            // The first block is not counted, so start-up latency before the first refill is not
            // taken for a gap.
            if(i > 0) longest_silence = std::max(longest_silence, silence);
        }
        update(*scene);
        settle();
    }
    EXPECT_LT(longest_silence, 100);
    EXPECT_TRUE(s->is_playing());
}

TEST_F(AudioStream, LoopFromTheStartRepeatsTheWholeStream)
{
    audio.load_script_stream(ogg_, "tone", 0);
    SceneRef scene(&audio);
    SoundRef s(scene->play_script_stream("tone", 1, 0, 0, true, 1.0f));
    // Two and a half passes: for instance, a 1000-sample stream gives wanted = 2500, which covers
    // two full loops plus half of a third.
    const size_t wanted = decoded_.samples.size() * 5 / 2;
    play_while(*scene, [&] { return uploads().size() < wanted; });
    const std::vector<int16_t> got = uploads();
    ASSERT_GE(got.size(), wanted);
    // i % size makes every pass after the first start again at decoded sample 0.
    for(size_t i = 0; i < wanted; ++i)
        ASSERT_EQ(got[i], decoded_.samples[i % decoded_.samples.size()]) << "sample " << i;
    s->stop();
    // The expectation follows stop() with no update in between, so stopping must hand back every
    // buffer at once.
    EXPECT_EQ(audio.free_buffer_count(), 960u);
}

TEST_F(AudioStream, LoopPointRestartsAtThatSample)
{
    // The loop point counts frames; the samples are interleaved stereo, so it sits at sample index
    // 2 * loop_point.
    const uint32_t loop_point = 30000;
    audio.load_script_stream(ogg_, "tone", loop_point);
    SceneRef scene(&audio);
    SoundRef s(scene->play_script_stream("tone", 1, 0, 0, true, 1.0f));
    const size_t length = decoded_.samples.size();
    // The second pass runs from the loop point to the end, in samples: a 44100-frame stream would
    // give (44100 - 30000) * 2 = 28200.
    const size_t second_pass = (length / 2 - loop_point) * 2;
    // The extra 4096 samples leave a margin past the end of the second pass.
    play_while(*scene, [&] { return uploads().size() < length + second_pass + 4096; });
    const std::vector<int16_t> got = uploads();
    // The join is cross-faded over one block; after it, the second pass is
    // the stream from the loop point on.
    const size_t skip = 2 * 4096;
    size_t differing = 0;
    for(size_t i = skip; i < second_pass; ++i)
        if(std::abs(got[length + i] - decoded_.samples[2 * loop_point + i]) > 2) ++differing;
    EXPECT_EQ(differing, 0u);
}

// File streams come from content/audio/<folder><name>.ogg. A missing file leaves no entry, and the
// script-only lookup does not see file streams.
TEST_F(AudioStream, FileStreamsComeFromContentAudio)
{
    WorkingFolder folder;
    folder.write("content/audio/music/theme.ogg", ogg_);
    audio.load_stream("music/", "theme", 0);
    audio.load_stream("music/", "missing", 0);
    ASSERT_NE(audio.find_stream("theme", false), nullptr);
    EXPECT_EQ(audio.find_stream("theme", false)->source, "content/audio/music/theme.ogg");
    EXPECT_EQ(audio.find_stream("missing", false), nullptr);
    EXPECT_EQ(audio.find_stream("theme", true), nullptr) << "file streams are not script streams";

    SceneRef scene(&audio);
    SoundRef s(scene->play_stream("theme", 1, 0, 0, false, 1.0f));
    play_while(*scene, [&] { return s->is_playing(); });
    EXPECT_EQ(uploads(), decoded_.samples);
    update(*scene);

    // An unknown name: the returned sound never plays, and its reserved
    // source and buffers go back to the stream pools.
    SoundRef none(scene->play_stream("missing", 1, 0, 0, false, 1.0f));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->is_playing());
    EXPECT_EQ(audio.free_stream_source_count(), 15u);
    update(*scene);
    EXPECT_TRUE(scene->sounds().empty());
    EXPECT_EQ(audio.free_stream_source_count(), 16u);
    // The sound source pool is untouched: streams draw only from the stream pool.
    EXPECT_EQ(audio.free_sound_source_count(), 128u);
    EXPECT_EQ(audio.free_buffer_count(), 960u);
}

TEST_F(AudioStream, ScriptStreamsOutliveClearScriptSounds)
{
    audio.load_script_stream(ogg_, "mine", 0);
    EXPECT_EQ(audio.find_stream("mine", true)->source, "script://mine");
    SceneRef scene(&audio);
    SoundRef s(scene->play_script_stream("mine", 2, 0, 0, false, 1.0f));
    // Clearing removes the script entry, but the stream already playing still uploads every
    // sample. A new play after the clear does not play.
    audio.clear_script_sounds();
    EXPECT_EQ(audio.find_stream("mine", true), nullptr);
    play_while(*scene, [&] { return s->is_playing(); });
    EXPECT_EQ(uploads(), decoded_.samples);
    SoundRef gone(scene->play_script_stream("mine", 2, 0, 0, false, 1.0f));
    EXPECT_FALSE(gone->is_playing());
}

TEST_F(AudioStream, StreamVolumeFollowsItsCategory)
{
    audio.load_script_stream(ogg_, "tone", 0);
    SceneRef scene(&audio);
    // The music volume is set before play, so the first gain already holds it: 0.25 * 0.5 = 0.125.
    audio.volume_music = 0.25f;
    SoundRef s(scene->play_script_stream("tone", 1, 0, 0, true, 0.5f));
    float gain = 0;
    alGetSourcef(s->left_source, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.125f) << "a flat stream: music volume x own volume, no distance";
    // The last update argument, 0.5, shows up as the stream source's pitch.
    update(*scene, 0, 0, 0, 1, 0.5f);
    float pitch = 0;
    alGetSourcef(s->left_source, AL_PITCH, &pitch);
    EXPECT_FLOAT_EQ(pitch, 0.5f);
}

TEST_F(AudioStream, HostileStreamBytesDoNotPlay)
{
    // Plain text never opens as Ogg. The first third of a real file does open but ends early, and
    // it loops.
    audio.load_script_stream("not an ogg file at all", "junk", 0);
    audio.load_script_stream(ogg_.substr(0, ogg_.size() / 3), "cut", 0);
    SceneRef scene(&audio);
    SoundRef junk(scene->play_script_stream("junk", 1, 0, 0, false, 1.0f));
    SoundRef cut(scene->play_script_stream("cut", 1, 0, 0, true, 1.0f));
    EXPECT_FALSE(junk->is_playing());
    play_while(
        *scene, [&] { return uploads().size() < decoded_.samples.size(); }, 200);
    cut->stop();
    update(*scene);
    EXPECT_TRUE(scene->sounds().empty());
    // Both broken streams must still hand back every buffer and their stream sources.
    EXPECT_EQ(audio.free_buffer_count(), 960u);
    EXPECT_EQ(audio.free_stream_source_count(), 16u);
}

TEST_F(AudioStream, StopsRaceRefillsSafely)
{
    // Uploads are not checked here, so the observer is dropped for the 300 rounds.
    audio.stream_thread()->upload_observer = nullptr;
    audio.load_script_stream(ogg_, "tone", 0);
    SceneRef scene(&audio);
    // The fixed seed makes the order of stops the same on every run.
    std::mt19937 random(7);
    std::vector<std::unique_ptr<SoundRef>> held;
    for(int round = 0; round < 300; ++round)
    {
        // Tops up to 16 held sounds, the size of the stream source pool.
        while(held.size() < 16)
            held.push_back(std::make_unique<SoundRef>(scene->play_script_stream("tone", 1, 0, 0, true, 1.0f)));
        render(512);
        update(*scene); // refill requests race the stops below
        // Four random stops come right after the update, while the refills it queued may still be
        // in progress.
        for(int k = 0; k < 4; ++k)
        {
            const size_t victim = random() % held.size();
            (*held[victim])->stop();
            held.erase(held.begin() + long(victim));
        }
    }
    // After the stops, one update and settle must leave an empty scene and full pools.
    for(auto& h : held) (*h)->stop();
    held.clear();
    update(*scene);
    settle();
    EXPECT_TRUE(scene->sounds().empty());
    EXPECT_EQ(audio.free_buffer_count(), 960u);
    EXPECT_EQ(audio.free_stream_source_count(), 16u);
}

TEST_F(AudioStream, LostDeviceIsReplacedWithEverySound)
{
    // Two seconds of a constant 8000 on both channels, so output level is easy to see after the
    // switch.
    const ktPcm flat = constant_pcm(kRate * 2, 8000, 8000);
    ASSERT_TRUE(audio.store_sound("flat", &flat));
    audio.load_script_stream(ogg_, "tone", 0);
    SceneRef scene(&audio);
    SoundRef loop(scene->play_sound("flat", 0, 0, true, 0.5f, false));
    SoundRef shot(scene->play_sound("flat", 0, 0, false, 0.5f, false));
    SoundRef music(scene->play_script_stream("tone", 1, 0, 0, true, 1.0f));
    // Plays until half of the stream has been uploaded, so the switch happens mid-stream.
    play_while(*scene, [&] { return uploads().size() < decoded_.samples.size() / 2; });
    ALint offset_before = 0;
    // Reads the offset and then renders 256 frames, so after the switch the one-shot should be
    // about 256 frames further on.
    alGetSourcei(shot->left_source, AL_SAMPLE_OFFSET, &offset_before);
    const Rendered before = render(256);

    ASSERT_TRUE(audio.replace_device());
    EXPECT_EQ(audio.device_replacements(), 1u);
    settle();
    EXPECT_TRUE(loop->is_playing());
    EXPECT_TRUE(shot->is_playing());
    EXPECT_TRUE(music->is_playing());
    ALint offset_after = 0;
    alGetSourcei(shot->left_source, AL_SAMPLE_OFFSET, &offset_after);
    EXPECT_NEAR(offset_after, offset_before + 256, 2) << "the one-shot goes on where it was";
    EXPECT_EQ(scene->sounds().size(), 3u);
    // 128 - 124 = 4: the two plain sounds hold two sources each across the new device.
    EXPECT_EQ(audio.free_sound_source_count(), 124u);
    // The music stream still holds one of the 16 stream sources.
    EXPECT_EQ(audio.free_stream_source_count(), 15u);

    const size_t uploaded = uploads().size();
    // Waits for 8192 more uploaded samples to show that the streaming thread still refills on the
    // new device.
    play_while(*scene, [&] { return uploads().size() < uploaded + 8192; });
    const Rendered after = render(2048);
    EXPECT_GT(after.peak_left(), 0.05f) << "sound comes out of the new device";
    loop->stop();
    shot->stop();
    music->stop();
    EXPECT_EQ(audio.free_sound_source_count(), 128u);
    EXPECT_EQ(audio.free_stream_source_count(), 16u);
    // The stored "flat" sound keeps its pair of buffers, so two stay out of the pool.
    EXPECT_EQ(audio.free_buffer_count(), 960u - 2u);
}

// load_sound tries the .ogg file before the .wav, logs failures, and creates an entry even when
// nothing loads.
TEST_F(AudioStream, SoundsLoadFromOggThenWav)
{
    WorkingFolder folder;
    // 1000 stereo frames with left = i and right = -i.
    const ktPcm pcm = make_pcm(
        1000, [](size_t i) { return int(i); }, [](size_t i) { return -int(i); });
    folder.write("content/audio/sfx/both.ogg", encode_ogg(pcm, 0.5f));
    folder.write("content/audio/sfx/both.wav", encode_wav(constant_pcm(10, 1, 1)));
    folder.write("content/audio/sfx/wav_only.wav", encode_wav(pcm));
    folder.write("content/audio/sfx/bad.ogg", "garbage");
    // bad.ogg is garbage while bad.wav is valid at 22050 Hz, so loading "bad" logs the Ogg error
    // and then takes the WAV.
    folder.write("content/audio/sfx/bad.wav", encode_wav(make_pcm(
                                                  10, [](size_t) { return 5; }, [](size_t) { return 5; }, 22050)));
    folder.write("content/audio/sfx/riff.wav", "JUNKJUNKJUNK");

    auto frames = [](uint32_t buffer) {
        ALint bytes = 0;
        alGetBufferi(buffer, AL_SIZE, &bytes);
        // Each buffer holds one 16-bit channel, so its bytes / 2 is its frame count.
        return bytes / 2;
    };
    auto rate = [](uint32_t buffer) {
        ALint r = 0;
        alGetBufferi(buffer, AL_FREQUENCY, &r);
        return r;
    };
    ktPcm mono = pcm;
    // The same 2000 samples marked as mono are split in pairs like stereo, giving 1000 frames per
    // buffer.
    mono.channels = 1;
    folder.write("content/audio/sfx/mono.ogg", encode_ogg(mono, 0.5f));
    audio.load_sound("sfx/", "mono");
    EXPECT_EQ(frames(audio.find_sound("mono")->first), 1000) << "a mono file is split like a stereo one";
    EXPECT_EQ(frames(audio.find_sound("mono")->second), 1000);
    audio.load_sound("sfx/", "both");
    // both.wav has only 10 frames, so 1000 shows that the Ogg file was used.
    EXPECT_EQ(frames(audio.find_sound("both")->first), 1000) << "the Ogg file wins";
    audio.load_sound("sfx/", "wav_only");
    EXPECT_EQ(frames(audio.find_sound("wav_only")->second), 1000);
    testing::internal::CaptureStdout();
    audio.load_sound("sfx/", "bad");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error loading sound: bad\n"), std::string::npos);
    EXPECT_NE(log.find("FFFFFFF\nFFFFF\nFFF\nFF\nF\nF\n"), std::string::npos);
    EXPECT_EQ(rate(audio.find_sound("bad")->first), 22050) << "a 22050 Hz file plays at its own rate";
    testing::internal::CaptureStdout();
    audio.load_sound("sfx/", "riff");
    // Neither nowhere.ogg nor nowhere.wav exists.
    audio.load_sound("sfx/", "nowhere");
    const std::string log2 = testing::internal::GetCapturedStdout();
    EXPECT_NE(log2.find("not RIFF\n"), std::string::npos);
    ASSERT_NE(audio.find_sound("nowhere"), nullptr) << "the entry is made even when loading fails";
    EXPECT_EQ(frames(audio.find_sound("nowhere")->first), 0);
    SceneRef scene(&audio);
    // Playing the empty entry still returns a sound object.
    SoundRef silent(scene->play_sound("nowhere", 0, 0, false, 1, false));
    EXPECT_TRUE(silent);
}
