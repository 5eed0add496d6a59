#pragma once
// The sound description language of soundbuild and its synthesizer.
//
// A description is text, one directive a line, '#' starts a comment:
//
//   rate 44100                 sample rate (default 44100)
//   length 0.25                seconds (sounds; music takes its length from
//                              the pattern)
//   quality 0.3                Ogg Vorbis quality (Ogg outputs only)
//   lowpass 3000               one-pole low-pass over the mix, in Hz
//   gain 0.9                   final gain
//
//   tone <wave> <from Hz> <to Hz> <amp> <start s> <attack s> <decay s> <pan>
//       one partial: wave is sine, square, saw, triangle or noise; the pitch
//       glides exponentially from the first to the second frequency over
//       the attack and decay; amplitude rises linearly over the attack and
//       falls exponentially (to 1/1000) over the decay; pan -1 left .. 1 right
//
//   tempo 112                  beats per minute of the pattern
//   step 0.5                   beats per pattern step
//   voice <wave> <amp> <attack s> <decay s> <pan> : <notes...>
//       one line of the pattern: each note is a name with octave (C4, F#3,
//       Bb2) or '-' for nothing new; every voice has the same number of
//       steps, and the pattern loops without a seam.
//
// Noise comes from a fixed seed, so the same description always gives the
// same samples.

#include "audio/sound_decode.h"

#include <string>

struct ktSynthResult {
    ktPcm pcm;
    float quality = 0.3f;
    std::string error;
};

// Parses and renders one description. `error` is set (with the line) when
// the text is not understood.
ktSynthResult synthesize(const std::string& description);
