#pragma once
// ktFluid (script type kt_fluid): the wind field of a world. A small
// velocity and pressure grid that wraps at its edges; scripts stir it, step
// it once per game update, and particles sample it. The nine solver
// parameters live in "content/data/wind_data" ("MW_WND").

#include "core/ref_counted.h"
#include "core/value_types.h"

#include <cstdint>
#include <vector>

struct ktFluidParameters {
    float velocity_diffusion = 0.0f;
    float pressure_diffusion = 0.0f;
    float velocity_friction_a = 0.001f;
    float velocity_friction_b = 0.01f;
    float velocity_friction_c = 0.01f;
    float vorticity = 0.4f;
    float pressure_acceleration = 2.0f;
    float velocity_advection = 50.0f;
    float pressure_advection = 50.0f;
};

// The wind file's bytes for a set of parameters, and back. parse returns
// false with the log message for a file that must be refused, leaving `out`
// alone.
std::vector<uint8_t> kt_wind_file_bytes(const ktFluidParameters& p);
bool kt_parse_wind_file(const uint8_t* bytes, size_t size, ktFluidParameters& out);

class ktFluid : public ktRefCounted {
public:
    static constexpr uint32_t kSceneWidth = 48;
    static constexpr uint32_t kSceneHeight = 32;
    // World units per cell, for samplers.
    static constexpr float kCellSize = 48.0f;

    // Parameters at their defaults, then the wind file (when `load_file`),
    // then the grids allocated and reset. Sizes are at least 1 and at most
    // 1024 cells a side.
    ktFluid(uint32_t width, uint32_t height, bool load_file = true);

    uint32_t width() const { return w_; }
    uint32_t height() const { return h_; }
    ktFluidParameters& parameters() { return params_; }
    const ktFluidParameters& parameters() const { return params_; }

    // Velocities 0, pressure 1, no solid cells.
    void reset();
    // Cell indices wrap.
    void set_solid(int32_t x, int32_t y, bool solid);
    bool solid(int32_t x, int32_t y) const { return solid_[index(x, y)] != 0; }
    float velocity_x(int32_t x, int32_t y) const { return vx_[index(x, y)]; }
    float velocity_y(int32_t x, int32_t y) const { return vy_[index(x, y)]; }
    float pressure(int32_t x, int32_t y) const { return p_[index(x, y)]; }
    void set_velocity(int32_t x, int32_t y, float vx, float vy);
    void set_pressure(int32_t x, int32_t y, float p) { p_[index(x, y)] = p; }
    // Bilinear over the four cells around a fractional cell position (wrapped).
    vec2 sample_velocity(float x, float y) const;
    float sample_solid(float x, float y) const;
    // Both at once.
    void sample(float x, float y, vec2& velocity, float& solid) const;
    float time_step() const { return dt_; }

    // Script interface.
    void add_velocity(float x, float y, const vec2& v, float strength);
    void update(float dt);
    void save();
    void load();
    float get_velocity_diffusion() const { return params_.velocity_diffusion; }
    float get_pressure_diffusion() const { return params_.pressure_diffusion; }
    float get_velocity_friction_a() const { return params_.velocity_friction_a; }
    float get_velocity_friction_b() const { return params_.velocity_friction_b; }
    float get_velocity_friction_c() const { return params_.velocity_friction_c; }
    float get_vorticity() const { return params_.vorticity; }
    float get_pressure_acceleration() const { return params_.pressure_acceleration; }
    float get_velocity_advection() const { return params_.velocity_advection; }
    float get_pressure_advection() const { return params_.pressure_advection; }
    void set_velocity_diffusion(float v) { params_.velocity_diffusion = v; }
    void set_pressure_diffusion(float v) { params_.pressure_diffusion = v; }
    void set_velocity_friction_a(float v) { params_.velocity_friction_a = v; }
    void set_velocity_friction_b(float v) { params_.velocity_friction_b = v; }
    void set_velocity_friction_c(float v) { params_.velocity_friction_c = v; }
    void set_vorticity(float v) { params_.vorticity = v; }
    void set_pressure_acceleration(float v) { params_.pressure_acceleration = v; }
    void set_velocity_advection(float v) { params_.velocity_advection = v; }
    void set_pressure_advection(float v) { params_.pressure_advection = v; }

    // The steps of update, for tests.
    void clear_solid_cells();
    void diffuse(std::vector<float>& g, float parameter, float dt);
    void confine_vorticity(float dt);
    void accelerate_by_pressure(float dt);
    void apply_friction(float dt);
    void advect_forward(std::vector<float>* grids[], int count, float k);
    void advect_backward(std::vector<float>* grids[], int count, float k, bool normalised);
    std::vector<float>& vx_grid() { return vx_; }
    std::vector<float>& vy_grid() { return vy_; }
    std::vector<float>& pressure_grid() { return p_; }

private:
    uint32_t index(int32_t x, int32_t y) const
    {
        int32_t ix = x % int32_t(w_), iy = y % int32_t(h_);
        if(ix < 0) ix += int32_t(w_);
        if(iy < 0) iy += int32_t(h_);
        return uint32_t(ix) + w_ * uint32_t(iy);
    }
    bool moving(uint32_t i) const { return !solid_[i] && (vx_[i] > 0.00001f || vy_[i] > 0.00001f); }
    // The four cells around a point and their bilinear weights.
    void corners(float x, float y, uint32_t cells[4], float weights[4]) const;

    uint32_t w_, h_;
    ktFluidParameters params_;
    std::vector<float> vx_, vy_, p_;
    std::vector<uint8_t> solid_;
    // Work grids, allocated once.
    std::vector<float> vx2_, vy2_, p2_, curl_, weight_sum_;
    std::vector<uint8_t> moves_;
    std::vector<uint32_t> targets_; // 4 per cell
    std::vector<float> weights_;    // 4 per cell
    float dt_ = 0.0f;
    float stir_min_x_ = 0.0f, stir_min_y_ = 0.0f, stir_max_x_, stir_max_y_;
    uint32_t iterations_ = 1;
};
