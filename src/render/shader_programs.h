#pragma once
// The shader program set: up to 8 programs from the program file, selected
// by name. GL side; the file splitting is in program_file.h.

#include "render/program_file.h"

#include <cstdint>
#include <string>

class ktProgramSet {
public:
    struct Uniforms {
        int diffuse_tex = -1;
        int fog_colour = -1;
        int texture_dimensions_inv = -1;
    };

    // Reads and builds every program of the file; a missing file loads
    // nothing. Compile and link logs are written to the log. Programs of an
    // earlier load are deleted first.
    void load(const std::string& path = kProgramFilePath);
    void destroy();

    // Makes the program a name selects current and binds it. False when
    // that program was not built (nothing is bound then).
    bool use(const char* name);
    const Uniforms& uniforms() const { return uniforms_[current_ < 0 ? 0 : current_]; }
    int current() const { return current_; }
    int count() const { return count_; }

private:
    uint32_t vertex_[kMaxPrograms] = {};
    uint32_t fragment_[kMaxPrograms] = {};
    uint32_t program_[kMaxPrograms] = {};
    Uniforms uniforms_[kMaxPrograms];
    int count_ = 0;
    int current_ = -1;
};
