// The sound description language of the sound tool.
#include "audio_fixture.h"

#include "synth.h"

TEST(Synth, ToneHasItsLengthAndPan)
{
    // Half a second at 22050 gives 11025 frames, i.e. 22050 interleaved samples. The trailing #
    // starts a comment in the description.
    const ktSynthResult r = synthesize("rate 22050\nlength 0.5\ntone sine 440 440 0.5 0 0.01 0.3 -1  # hard left\n");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.pcm.sample_rate, 22050);
    EXPECT_EQ(r.pcm.samples.size(), size_t(22050 / 2) * 2);
    int peak_left = 0, peak_right = 0;
    for(size_t i = 0; i < r.pcm.samples.size(); i += 2)
    {
        peak_left = std::max(peak_left, std::abs(int(r.pcm.samples[i])));
        peak_right = std::max(peak_right, std::abs(int(r.pcm.samples[i + 1])));
    }
    // A peak near 16384, half of full scale, on the left, and an exact zero on the right, confirm
    // the hard-left pan.
    EXPECT_NEAR(peak_left, 16384, 400);
    EXPECT_EQ(peak_right, 0);
}

TEST(Synth, SameDescriptionSameSamples)
{
    const std::string text = "length 0.2\ntone noise 1 1 0.4 0 0.01 0.1 0\nlowpass 2000\n";
    // Noise must be reproducible: two runs of the same text give identical samples.
    EXPECT_EQ(synthesize(text).pcm.samples, synthesize(text).pcm.samples);
}

TEST(Synth, PatternSetsTheLength)
{
    // Four steps, "-" included, of half a beat at 120 bpm make two beats = one second, i.e. 44100
    // frames or 88200 samples.
    const ktSynthResult r = synthesize("tempo 120\nstep 0.5\nvoice square 0.2 0.001 0.1 0 : C4 - E4 G4\n");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.pcm.samples.size(), size_t(44100) * 2) << "four half-beat steps at 120 bpm: one second";
}

TEST(Synth, ErrorsNameTheLine)
{
    // Most errors carry a "line N:" prefix; the length range error has none.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"length 1\nbuzz 3\n", "line 2: unknown directive 'buzz'"},
        {"length 1\ntone wobble 1 1 1 0 0 1 0\n", "line 2: unknown wave 'wobble'"},
        {"tone sine 1 1\n", "line 1: missing or bad values for 'tone'"},
        {"voice sine 1 0 1 0 : C4 H4\n", "line 1: bad note 'H4'"},
        {"voice sine 1 0 1 0 C4\n", "line 1: voice needs ':' before its notes"},
        {"voice sine 1 0 1 0 : C4 D4\nvoice sine 1 0 1 0 : C4\n", "line 2: every voice needs the same number of steps"},
        {"length 0\n", "length must be between 0 and 600 seconds"},
        {"length 9999\n", "length must be between 0 and 600 seconds"},
    };
    for(const auto& c : cases) EXPECT_EQ(synthesize(c.text).error, c.error) << c.text;
}
