#pragma once
// The particle engine's random generator: a 32-bit linear congruential
// sequence. Every random quantity of an engine comes from its one generator,
// so a run replays exactly from the same seed and inputs.

#include <cstdint>

struct ktParticleRandom {
    uint32_t seed = 0xBEEFBEEFu;

    uint32_t step()
    {
        seed = seed * 1103515245u + 12345u;
        return seed;
    }
    // A 30-bit draw from two steps: the first gives the low 15 bits.
    uint32_t draw30()
    {
        const uint32_t a = step();
        const uint32_t b = step();
        return (((b >> 16) & 0x7FFFu) << 15) | ((a >> 16) & 0x7FFFu);
    }
    // Uniform in [0, x).
    float random(float x) { return float(draw30()) * (1.0f / 1073741824.0f) * x; }
    // +1 when bit 16 of the first step is set, else -1 (two steps).
    float sign()
    {
        const uint32_t a = step();
        step();
        return (a & 0x10000u) ? 1.0f : -1.0f;
    }
};
