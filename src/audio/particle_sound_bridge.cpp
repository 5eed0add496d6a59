#include "audio/particle_sound_bridge.h"

#include "audio/audio_scene.h"
#include "audio/audio_source.h"

void play_particle_sound(ktRefCounted* audio_scene, const std::string& name, float x, float y)
{
    auto* scene = dynamic_cast<ktAudioScene*>(audio_scene);
    if(!scene) return;
    // The scene keeps its own reference until the sound ends.
    if(ktAudioSource* s = scene->play_sound(name, x, y, false, 1.0f, true)) s->release();
}
