// Scripts using the audio interface as registered: the library functions,
// kt_audio_scene and kt_sound, on a loopback device.
#include "audio_fixture.h"

#include "script/script_api.h"
#include "support/script_harness.h"

namespace {

// The registered test functions are plain functions with no context, so they reach the fixture's
// system and encoded tone through these globals, which are set in SetUp and cleared in TearDown.
ktAudioSystem* g_audio = nullptr;
std::string g_ogg;

// Each call makes a new scene on the fixture's system, so a script can get a second scene to move
// sounds between.
ktAudioScene* test_audio_scene() { return new ktAudioScene(g_audio); }
std::string test_ogg() { return g_ogg; }

// The audio interface is registered before the two test functions because kt_audio_scene must be
// known when the first declaration, which names it, is parsed.
void register_audio(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_audio_api(engine);
    engine->RegisterGlobalFunction("kt_audio_scene@ test_audio_scene()", asFUNCTION(test_audio_scene), asCALL_CDECL);
    engine->RegisterGlobalFunction("string test_ogg()", asFUNCTION(test_ogg), asCALL_CDECL);
}

class AudioApiScript : public LoopbackAudio {
protected:
    void SetUp() override
    {
        LoopbackAudio::SetUp();
        g_audio = &audio;
        // Half a second of tone (22050 frames) goes to load_script_stream. A 2000-frame wav goes
        // under content/audio/sfx in the working folder that folder_ made current when the fixture
        // was built, which is where load_sound('sfx/', 'step') finds it.
        g_ogg = encode_ogg(tone_pcm(kRate / 2), 0.3f);
        folder_.write("content/audio/sfx/step.wav", encode_wav(constant_pcm(2000, 4000, 4000)));
    }
    void TearDown() override { g_audio = nullptr; }

    WorkingFolder folder_;
};

} // namespace

// start loads, plays and checks inside the script. Between the calls the stream thread settles so
// the music has data, and a peak in the second half of 2048 rendered frames shows that sound
// reaches the mix. finish stops script loops, mutes, clears script sounds and tries a missing file
// stream; after that the script stream named music can no longer be found.
TEST_F(AudioApiScript, ScriptsPlaySoundsAndStreams)
{
    ScriptHarness h(register_audio);
    ASSERT_TRUE(h.build(R"(
        kt_audio_scene@ scene;
        kt_sound@ step;
        kt_sound@ music;
        void start()
        {
            load_sound('sfx/', 'step');
            load_script_stream(test_ogg(), 'music', 0);
            set_volume_sfx(0.5);
            set_volume_music(0.25);
            set_volume_ambience(1);
            @scene = test_audio_scene();
            @step = scene.play_sound('step', 10, 20, false, 0.8, true);
            test_expect(step !is null, 'step plays');
            test_expect(step.is_playing(), 'step is playing');
            test_expect(step.get_sound_name() == 'step', 'name');
            test_expect(step.get_volume() == 0.8f, 'volume');
            step.set_volume(0.5);
            step.set_position(1, 2);
            step.set_time_scale(1.5);
            test_expect(step.get_time_scale() == 1.5f, 'time scale');
            test_expect(step.get_positional(), 'positional');
            step.set_positional(false);
            test_expect(!step.get_positional(), 'not positional');
            step.set_is_script(true);
            test_expect(step.is_script(), 'script');
            test_expect(scene.play_sound('nothing', 0, 0, false, 1, true) is null, 'unknown sound');
            @music = scene.play_script_stream('music', 1, 0, 0, true, 1);
            test_expect(music.is_playing(), 'music');
            kt_sound@ none = scene.play_stream('music', 1, 0, 0, false, 1);
            test_expect(!none.is_playing(), 'no file stream of that name');
            scene.update_sounds(1, 1, 1, vec3(0, 0, 0), vec3(0, 0, 0));
        }
        void finish()
        {
            music.set_is_script(true);
            scene.stop_script_audio();
            test_expect(!music.is_playing(), 'script loops stop');
            kt_audio_scene@ other = test_audio_scene();
            kt_sound@ loop = other.play_sound('step', 0, 0, true, 1, true);
            scene.reparent_sources(other);
            scene.reparent_sources(scene);
            scene.mute(true, true);
            test_expect(!loop.is_playing(), 'muted');
            test_expect(!scene.play_sound('step', 0, 0, true, 1, true).is_playing(), 'placeholder');
            clear_script_sounds();
            load_stream('music/', 'missing', 0);
        }
    )"));
    h.call("void start()");
    EXPECT_FLOAT_EQ(audio.volume_sfx, 0.5f);
    EXPECT_FLOAT_EQ(audio.volume_music, 0.25f);
    settle();
    const Rendered r = render(2048);
    EXPECT_GT(r.peak_left(1024), 0.01f);
    h.call("void finish()");
    EXPECT_EQ(audio.find_stream("music", true), nullptr);
}
