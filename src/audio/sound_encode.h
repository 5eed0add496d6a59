#pragma once
// Writing sound files: 16-bit PCM WAV and Ogg Vorbis (libvorbisenc). Used by
// the sound tool that makes the demo's sounds and by tests.

#include "audio/sound_decode.h"

#include <cstdint>
#include <string>

// A RIFF/WAVE file of the samples (16-bit, `pcm.channels` channels).
std::string encode_wav(const ktPcm& pcm);

// An Ogg Vorbis file of the samples at `quality` (-0.1 .. 1.0); empty on
// failure. `serial` fixes the stream serial number so output repeats.
std::string encode_ogg(const ktPcm& pcm, float quality, int serial = 1);
