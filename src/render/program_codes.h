#pragma once
// What each program code of a state key means to the batch draw: which
// program, which texture filter, depth state and target. Kept free of GL so
// the table can be checked without a context.

#include <cstdint>

enum class ktTextureFilter : uint8_t {
    none, // no texture is bound and no uniform set (flat colour)
    linear,
    nearest,
};

enum class ktDrawTarget : uint8_t {
    main,   // the main render target with the batch viewport
    half,   // the half render target, whole target
    window, // the window (the final copy)
};

struct ktProgramCodeInfo {
    // Program selected by name; nullptr keeps the current program.
    const char* program = nullptr;
    ktTextureFilter filter = ktTextureFilter::nearest;
    bool depth_test = true;          // when the bound target has depth
    bool depth_write_opaque = false; // depth writes of quads without the translucent flag
    ktDrawTarget target = ktDrawTarget::main;
    bool draws = true;               // false: the batch is skipped (trail markers)
    bool screen_noise_scale = false; // "textureDimensionsInv" = screen size / 128
};

// The row for a program code; unknown codes keep the current program.
ktProgramCodeInfo program_code_info(uint8_t code);
