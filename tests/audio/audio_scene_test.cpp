// Audio scenes and sounds on a loopback device: the samples the mixer
// renders are checked directly.
#include "audio_fixture.h"

#include <AL/al.h>

namespace {

class AudioScene : public LoopbackAudio {
protected:
    void SetUp() override
    {
        LoopbackAudio::SetUp();
        // One second of a constant level on both channels.
        ASSERT_TRUE(audio.store_sound("flat", new_pcm(constant_pcm(kRate, 8000, 8000))));
        // Only the left channel sounds.
        ASSERT_TRUE(audio.store_sound("left_only", new_pcm(constant_pcm(kRate, 8000, 0))));
        // A short blip of 4410 frames (0.1 s).
        ASSERT_TRUE(audio.store_sound("blip", new_pcm(constant_pcm(4410, 8000, 8000))));
    }

    // The stored PCM lives in kept_, a list whose elements never move, so each pointer given to
    // store_sound stays valid for the fixture's life.
    const ktPcm* new_pcm(ktPcm pcm)
    {
        kept_.push_back(std::move(pcm));
        return &kept_.back();
    }

    // Level of each output channel once the gain ramps have settled.
    std::pair<float, float> level(int frames = 4096)
    {
        Rendered r = render(frames);
        return {r.left.back(), r.right.back()};
    }

    std::list<ktPcm> kept_;
};

void source_position(uint32_t source, float out[3]) { alGetSource3f(source, AL_POSITION, &out[0], &out[1], &out[2]); }

// Starts at -1 so a query that writes nothing shows up as an impossible gain.
float source_gain(uint32_t source)
{
    float g = -1;
    alGetSourcef(source, AL_GAIN, &g);
    return g;
}

} // namespace

// Each stored sound takes two buffers, so the three sounds from SetUp leave 960 - 6. The sound and
// stream source pools are fixed at 128 and 16.
TEST_F(AudioScene, PoolsAreMadeAtStart)
{
    EXPECT_EQ(audio.free_buffer_count(), 960u - 6u);
    EXPECT_EQ(audio.free_sound_source_count(), 128u);
    EXPECT_EQ(audio.free_stream_source_count(), 16u);
    EXPECT_EQ(audio.output(), ktAudioSystem::Output::loopback);
}

// The positions are read back from OpenAL for each ear's source: the left ear sits at x 0, z 100
// and the right at x 100, z 0.
TEST_F(AudioScene, ListenerBelowTheScreenSpreadsTheEars)
{
    // lz = -20 gives a spread of 400: a sound 200 to the right has its left
    // ear straight ahead and its right ear fully to the side.
    SceneRef scene(&audio);
    update(*scene, 0, 0, -20);
    SoundRef s(scene->play_sound("flat", 200, 0, true, 1.0f, true));
    ASSERT_TRUE(s);
    float left[3], right[3];
    source_position(s->left_source, left);
    source_position(s->right_source, right);
    EXPECT_NEAR(left[0], 0.0f, 1e-4);
    EXPECT_NEAR(left[2], 100.0f, 1e-3);
    EXPECT_NEAR(right[0], 100.0f, 1e-3);
    EXPECT_NEAR(right[2], 0.0f, 1e-3);
}

// Gain is volume times 1.3 - d/3, where d is sqrt(x² + 400²)/512 and at least 1. For x 1000, d is
// 1077/512 ≈ 2.10 and the gain about 0.60. Near the listener d is 1 and the gain is 0.967 ×
// volume. At 100000 the value would be negative and is held at 0. play_sound sets these gains
// without an update.
TEST_F(AudioScene, DistanceGain)
{
    SceneRef scene(&audio);
    SoundRef far(scene->play_sound("flat", 1000, 0, true, 1.0f, true));
    SoundRef near(scene->play_sound("flat", 0, 0, true, 0.5f, true));
    SoundRef flat(scene->play_sound("flat", 5000, 0, true, 1.0f, false));
    const float distance = std::sqrt(1000.0f * 1000.0f + 400.0f * 400.0f) / 512.0f;
    EXPECT_NEAR(source_gain(far->left_source), 1.3f - distance / 3.0f, 1e-5);
    EXPECT_NEAR(source_gain(far->left_source), 0.60f, 0.01f);
    // Within 512 units the distance counts as 1.
    const float close = 1.3f - 1.0f / 3.0f;
    EXPECT_FLOAT_EQ(source_gain(near->left_source), 0.5f * close);
    EXPECT_FLOAT_EQ(source_gain(near->right_source), 0.5f * close);
    EXPECT_FLOAT_EQ(source_gain(flat->left_source), close) << "a sound that is not positional ignores the distance";
    // Far enough away the gain is 0, never negative.
    far->set_position(100000, 0);
    update(*scene);
    EXPECT_FLOAT_EQ(source_gain(far->left_source), 0.0f);
}

TEST_F(AudioScene, CategoryVolumeScalesTheRenderedSamples)
{
    SceneRef scene(&audio);
    SoundRef s(scene->play_sound("flat", 0, 0, true, 1.0f, false));
    auto [full_l, full_r] = level();
    ASSERT_GT(full_l, 0.05f);
    EXPECT_FLOAT_EQ(full_l, full_r);
    audio.volume_sfx = 0.5f;
    update(*scene);
    auto [half_l, half_r] = level();
    EXPECT_NEAR(half_l / full_l, 0.5f, 1e-4);
    EXPECT_NEAR(half_r / full_r, 0.5f, 1e-4);
    // The music volume does not touch sound effects.
    audio.volume_music = 0.0f;
    update(*scene);
    EXPECT_NEAR(level().first / full_l, 0.5f, 1e-4);
}

// With the listener at lz -20, a sound at x -600 or 600 is more than four times louder in the near
// ear. The two sides mirror each other, and at x 0 both ears match.
TEST_F(AudioScene, FakeStereoPansLeftRightAndCentre)
{
    SceneRef scene(&audio);
    SoundRef s(scene->play_sound("flat", 0, 0, true, 1.0f, true));
    struct Case {
        const char* where;
        float x;
    };
    std::vector<std::pair<float, float>> levels;
    for(const Case c : {Case{"left", -600}, Case{"centre", 0}, Case{"right", 600}})
    {
        s->set_position(c.x, 0);
        update(*scene, 0, 0, -20);
        levels.push_back(level());
    }
    const auto [ll, lr] = levels[0];
    const auto [cl, cr] = levels[1];
    const auto [rl, rr] = levels[2];
    EXPECT_GT(cl, 0.01f);
    EXPECT_FLOAT_EQ(cl, cr) << "centre is the same in both ears";
    EXPECT_GT(ll, 4 * lr) << "a sound on the left is louder in the left ear";
    EXPECT_GT(rr, 4 * rl) << "a sound on the right is louder in the right ear";
    EXPECT_NEAR(ll, rr, 1e-6) << "left and right mirror each other";
    EXPECT_NEAR(lr, rl, 1e-6);
}

// The left_only sound has silence on its right channel, so the left ear's level must be more than
// twice the right's.
TEST_F(AudioScene, EachChannelOfTheSoundGoesToItsOwnEar)
{
    SceneRef scene(&audio);
    SoundRef s(scene->play_sound("left_only", 0, 0, true, 1.0f, true));
    update(*scene, 0, 0, -20);
    auto [l, r] = level();
    EXPECT_GT(l, 2 * r);
}

// A sound's own time scale stays as set, 2, while the category's 0.5 from update multiplies it to
// 1. The second blip therefore lasts its full 4410 frames: it is alive after 4300 and done by
// 4600.
TEST_F(AudioScene, TimeScaleChangesThePitch)
{
    SceneRef scene(&audio);
    // The blip is 4410 frames: at double speed it ends after 2205.
    SoundRef fast(scene->play_sound("blip", 0, 0, false, 1.0f, false));
    fast->set_time_scale(2.0f);
    update(*scene);
    render(2000);
    EXPECT_TRUE(fast->is_playing());
    render(400);
    EXPECT_FALSE(fast->is_playing());

    // The category time scale multiplies in: 0.5 x 2 plays at normal speed.
    SoundRef normal(scene->play_sound("blip", 0, 0, false, 1.0f, false));
    normal->set_time_scale(2.0f);
    update(*scene, 0, 0, 0, 0.5f);
    render(4300);
    EXPECT_TRUE(normal->is_playing());
    render(300);
    EXPECT_FALSE(normal->is_playing());
    EXPECT_FLOAT_EQ(normal->get_time_scale(), 2.0f);
}

// A category time scale of 0.000005 counts as a pause: gain 0, silence, and fewer than 50 samples
// of progress over a whole second. An update with 1 brings back the same level.
TEST_F(AudioScene, TinyTimeScalePausesAndATrueOneResumes)
{
    SceneRef scene(&audio);
    SoundRef s(scene->play_sound("flat", 0, 0, false, 1.0f, false));
    update(*scene);
    const float playing = level().first;
    ASSERT_GT(playing, 0.05f);
    update(*scene, 0, 0, 0, 0.000005f);
    EXPECT_EQ(source_gain(s->left_source), 0.0f);
    EXPECT_EQ(level().first, 0.0f) << "paused: silent";
    ALint offset_paused = 0;
    alGetSourcei(s->left_source, AL_SAMPLE_OFFSET, &offset_paused);
    render(44100);
    ALint offset_later = 0;
    alGetSourcei(s->left_source, AL_SAMPLE_OFFSET, &offset_later);
    EXPECT_LT(offset_later - offset_paused, 50) << "time hardly moves while paused";
    update(*scene);
    EXPECT_FLOAT_EQ(level().first, playing) << "resumed at full level";
    EXPECT_TRUE(s->is_playing());
}

// One playing sound holds two of the 128 sources, one per ear; stop gives both back at once and
// silences the output.
TEST_F(AudioScene, StopSilencesAndReturnsTheSources)
{
    SceneRef scene(&audio);
    SoundRef s(scene->play_sound("flat", 0, 0, true, 1.0f, false));
    EXPECT_EQ(audio.free_sound_source_count(), 126u);
    ASSERT_GT(level().first, 0.05f);
    s->stop();
    EXPECT_FALSE(s->is_playing());
    EXPECT_EQ(audio.free_sound_source_count(), 128u);
    EXPECT_EQ(level().first, 0.0f);
    // It stays listed until the next update, which drops it.
    EXPECT_EQ(scene->sounds().size(), 1u);
    update(*scene);
    EXPECT_TRUE(scene->sounds().empty());
    s->stop(); // twice is harmless
}

// The 4410-frame blip is over after 5000 rendered frames, and the following update drops it from
// the list and frees its sources.
TEST_F(AudioScene, FinishedOneShotLeavesAtTheNextUpdate)
{
    SceneRef scene(&audio);
    SoundRef s(scene->play_sound("blip", 0, 0, false, 1.0f, false));
    update(*scene);
    EXPECT_EQ(scene->sounds().size(), 1u);
    render(5000);
    update(*scene);
    EXPECT_TRUE(scene->sounds().empty());
    EXPECT_EQ(audio.free_sound_source_count(), 128u);
}

// An unknown name takes no source.
TEST_F(AudioScene, UnknownSoundIsNull)
{
    SceneRef scene(&audio);
    EXPECT_EQ(scene->play_sound("nothing", 0, 0, false, 1, true), nullptr);
    EXPECT_EQ(audio.free_sound_source_count(), 128u);
}

// 64 looping sounds use all 128 sources. None is a one-shot that could be stopped, so the 65th
// gets null and a message on stdout, and the list keeps 64.
TEST_F(AudioScene, SixtyFiveLoopingSoundsExhaustThePool)
{
    SceneRef scene(&audio);
    std::vector<std::unique_ptr<SoundRef>> held;
    for(int i = 0; i < 64; ++i)
    {
        held.push_back(std::make_unique<SoundRef>(scene->play_sound("flat", 0, 0, true, 1, true)));
        ASSERT_TRUE(*held.back()) << i;
    }
    EXPECT_EQ(audio.free_sound_source_count(), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(scene->play_sound("flat", 0, 0, true, 1, true), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Can't play sound, no sources free!\n"), std::string::npos);
    EXPECT_EQ(scene->sounds().size(), 64u);
}

// With no source free, the scene stops its oldest one-shot, held[1], skipping the older loop
// held[0], and gives its sources to the new sound, which goes to the end of the list. The list
// stays at 64, so the stopped one-shot leaves the list at once, unlike after stop().
TEST_F(AudioScene, FullPoolStopsTheOldestOneShotOfTheScene)
{
    SceneRef scene(&audio);
    std::vector<std::unique_ptr<SoundRef>> held;
    held.push_back(std::make_unique<SoundRef>(scene->play_sound("flat", 0, 0, true, 1, true)));
    held.push_back(std::make_unique<SoundRef>(scene->play_sound("flat", 0, 0, false, 1, true))); // oldest one-shot
    for(int i = 0; i < 62; ++i)
        held.push_back(std::make_unique<SoundRef>(scene->play_sound("flat", 0, 0, false, 1, true)));
    ASSERT_EQ(audio.free_sound_source_count(), 0u);
    SoundRef extra(scene->play_sound("flat", 0, 0, false, 1, true));
    ASSERT_TRUE(extra);
    EXPECT_FALSE((*held[1])->is_playing());
    EXPECT_TRUE((*held[2])->is_playing());
    EXPECT_TRUE((*held[0])->is_playing());
    EXPECT_EQ(scene->sounds().size(), 64u);
    EXPECT_EQ(scene->sounds().back(), extra.p);
}

// mute(true, false) stops and unlists everything and returns its sources. While muted, play_sound
// gives a sound that neither plays nor is listed, and stop is still allowed on it; after
// mute(false, false) sounds play again.
TEST_F(AudioScene, MuteGivesPlaceholdersAndStopsWhatPlays)
{
    SceneRef scene(&audio);
    SoundRef a(scene->play_sound("flat", 0, 0, true, 1, true));
    scene->mute(true, false);
    EXPECT_FALSE(a->is_playing());
    EXPECT_TRUE(scene->sounds().empty());
    EXPECT_EQ(audio.free_sound_source_count(), 128u);
    SoundRef b(scene->play_sound("flat", 0, 0, true, 1, true));
    ASSERT_TRUE(b) << "a muted scene gives a placeholder, not null";
    EXPECT_FALSE(b->is_playing());
    EXPECT_TRUE(scene->sounds().empty());
    b->stop();
    scene->mute(false, false);
    SoundRef c(scene->play_sound("flat", 0, 0, true, 1, true));
    EXPECT_TRUE(c->is_playing());
}

// Reparenting from the scene itself changes nothing. From another scene it appends that scene's
// sounds after its own and empties it, and from null it changes nothing.
TEST_F(AudioScene, ReparentMovesEverySound)
{
    SceneRef one(&audio), two(&audio);
    SoundRef a(one->play_sound("flat", 0, 0, true, 1, true));
    SoundRef b(two->play_sound("flat", 0, 0, true, 1, true));
    one->reparent_sources(one.p);
    EXPECT_EQ(one->sounds().size(), 1u);
    one->reparent_sources(two.p);
    EXPECT_EQ(one->sounds().size(), 2u);
    EXPECT_TRUE(two->sounds().empty());
    EXPECT_EQ(one->sounds()[1], b.p);
    one->reparent_sources(nullptr);
    EXPECT_EQ(one->sounds().size(), 2u);
}

// Only sounds that are both looping and flagged as script stop; a script one-shot and an ordinary
// loop play on.
TEST_F(AudioScene, StopScriptAudioStopsOnlyScriptLoops)
{
    SceneRef scene(&audio);
    SoundRef loop(scene->play_sound("flat", 0, 0, true, 1, true));
    SoundRef script_loop(scene->play_sound("flat", 0, 0, true, 1, true));
    SoundRef script_shot(scene->play_sound("flat", 0, 0, false, 1, true));
    script_loop->set_is_script(true);
    script_shot->set_is_script(true);
    scene->stop_script_audio();
    EXPECT_TRUE(loop->is_playing());
    EXPECT_FALSE(script_loop->is_playing());
    EXPECT_TRUE(script_shot->is_playing());
    EXPECT_EQ(scene->sounds().size(), 3u) << "stopped sounds stay listed until the next update";
}

// Releasing the scene created here stops its sounds and returns their sources while SoundRef still
// holds the sound.
TEST_F(AudioScene, DestroyingTheSceneStopsItsSounds)
{
    auto* scene = new ktAudioScene(&audio);
    SoundRef s(scene->play_sound("flat", 0, 0, true, 1, true));
    scene->release();
    EXPECT_FALSE(s->is_playing());
    EXPECT_EQ(audio.free_sound_source_count(), 128u);
}

// A sound made with volume 0.25 starts at gain 0.25 × 0.967 (1.3 - 1/3). set_volume(0.75) changes
// the stored value, but the source gain follows only at the next update.
TEST_F(AudioScene, SoundAccessors)
{
    SceneRef scene(&audio);
    SoundRef s(scene->play_sound("flat", 1, 2, false, 0.25f, false));
    const float close = 1.3f - 1.0f / 3.0f;
    EXPECT_EQ(s->get_sound_name(), "flat");
    EXPECT_FLOAT_EQ(s->get_volume(), 0.25f);
    s->set_volume(0.75f);
    EXPECT_FLOAT_EQ(s->get_volume(), 0.75f);
    EXPECT_FLOAT_EQ(source_gain(s->left_source), 0.25f * close) << "setters only store";
    update(*scene);
    EXPECT_FLOAT_EQ(source_gain(s->left_source), 0.75f * close);
    EXPECT_FALSE(s->get_positional());
    s->set_positional(true);
    EXPECT_TRUE(s->get_positional());
    EXPECT_FALSE(s->is_script());
}

// Storing under a name already in use gives that name a different buffer entry.
TEST_F(AudioScene, ReloadingANameUsesTheNewBuffers)
{
    const auto first = *audio.find_sound("flat");
    const ktPcm pcm = constant_pcm(100, 1, 1);
    ASSERT_TRUE(audio.store_sound("flat", &pcm));
    EXPECT_NE(*audio.find_sound("flat"), first);
}

// Stores until fewer than two buffers are free. The next store then fails, takes none of the
// remaining buffers and registers no name.
TEST_F(AudioScene, StoringFailsWithoutTouchingThePoolsWhenBuffersRunOut)
{
    const ktPcm pcm = constant_pcm(10, 1, 1);
    int stored = 0;
    while(audio.free_buffer_count() >= 2)
    {
        ASSERT_TRUE(audio.store_sound("s" + std::to_string(stored), &pcm));
        ++stored;
    }
    const uint32_t left = audio.free_buffer_count();
    EXPECT_FALSE(audio.store_sound("one_more", &pcm));
    EXPECT_EQ(audio.free_buffer_count(), left);
    EXPECT_EQ(audio.find_sound("one_more"), nullptr);
}
