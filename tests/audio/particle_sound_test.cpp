// Spark sounds from the particle engine land in its audio scene.
#include "audio_fixture.h"

#include "audio/particle_sound_bridge.h"

TEST_F(LoopbackAudio, ParticleSoundPlaysOneShotAtThePosition)
{
    std::list<ktPcm> kept{constant_pcm(4410, 8000, 8000)};
    ASSERT_TRUE(audio.store_sound("sfx_sparks_3", &kept.back()));
    SceneRef scene(&audio);

    play_particle_sound(scene.p, "sfx_sparks_3", 40.0f, -12.0f);
    ASSERT_EQ(scene->sounds().size(), 1u);
    const ktAudioSource* s = scene->sounds()[0];
    EXPECT_EQ(s->sound_name, "sfx_sparks_3");
    EXPECT_FALSE(s->looping);
    EXPECT_TRUE(s->positional);
    EXPECT_FLOAT_EQ(s->volume, 1.0f);
    EXPECT_FLOAT_EQ(s->x, 40.0f);
    EXPECT_FLOAT_EQ(s->y, -12.0f);
    // Only the scene holds it: it goes with the scene's list.
    EXPECT_EQ(s->ref_count(), 1);

    // Unknown sounds and objects that are not audio scenes play nothing.
    play_particle_sound(scene.p, "sfx_sparks_4", 0, 0);
    ktRefCounted other;
    play_particle_sound(&other, "sfx_sparks_3", 0, 0);
    play_particle_sound(nullptr, "sfx_sparks_3", 0, 0);
    EXPECT_EQ(scene->sounds().size(), 1u);

    // A muted scene hands back a silent sound that is dropped at once.
    scene->mute(true, false);
    play_particle_sound(scene.p, "sfx_sparks_3", 0, 0);
    EXPECT_TRUE(scene->sounds().empty());
}
