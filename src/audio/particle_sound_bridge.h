#pragma once
// Spark sounds of the particle engine, played in its audio scene.
// register_audio_api installs this in the particle engine's sound hook.

#include "core/ref_counted.h"

#include <string>

// A one-shot positional sound at full volume in `audio_scene` (a
// kt_audio_scene); nothing when the scene or the sound is missing.
void play_particle_sound(ktRefCounted* audio_scene, const std::string& name, float x, float y);
