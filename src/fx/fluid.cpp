// The wind solver: diffusion, vorticity confinement, pressure push,
// friction steered along solid cells, and mass-moving advection.

#include "fx/fluid.h"

#include "core/log.h"
#include "core/run_mode.h"
#include "fx/fx_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// --- ktFluid ------------------------------------------------------------------------------

ktFluid::ktFluid(uint32_t width, uint32_t height, bool load_file)
    : w_(std::clamp<uint32_t>(width, 1, 1024)), h_(std::clamp<uint32_t>(height, 1, 1024))
{
    // Loading first is safe because the wind file only fills params_; if the file is missing or
    // refused, load logs and the defaults stay.
    if(load_file) load();
    // At most 1024 * 1024 cells, because the constructor clamps both sides; the product is taken
    // in size_t.
    const size_t n = size_t(w_) * h_;
    vx_.assign(n, 0.0f);
    vy_.assign(n, 0.0f);
    p_.assign(n, 1.0f);
    solid_.assign(n, 0);
    vx2_.assign(n, 0.0f);
    vy2_.assign(n, 0.0f);
    p2_.assign(n, 0.0f);
    curl_.assign(n, 0.0f);
    weight_sum_.assign(n, 0.0f);
    moves_.assign(n, 0);
    // Advection stores four target cells and four bilinear weights per cell, at 4 * i to 4 * i +
    // 3.
    targets_.assign(n * 4, 0);
    weights_.assign(n * 4, 0.0f);
    stir_max_x_ = float(w_);
    stir_max_y_ = float(h_);
    // reset leaves the work grids alone; each solver step writes them before reading them.
    reset();
}

void ktFluid::reset()
{
    std::fill(vx_.begin(), vx_.end(), 0.0f);
    std::fill(vy_.begin(), vy_.end(), 0.0f);
    std::fill(p_.begin(), p_.end(), 1.0f);
    std::fill(solid_.begin(), solid_.end(), uint8_t(0));
}

// index wraps, so x = -1 names the last column; the cell's velocity and pressure are zeroed only
// by the next update's clear_solid_cells.
void ktFluid::set_solid(int32_t x, int32_t y, bool solid) { solid_[index(x, y)] = solid ? 1 : 0; }

void ktFluid::set_velocity(int32_t x, int32_t y, float vx, float vy)
{
    const uint32_t i = index(x, y);
    vx_[i] = vx;
    vy_[i] = vy;
}

void ktFluid::corners(float x, float y, uint32_t cells[4], float weights[4]) const
{
    // Split into a whole cell and a fraction, e.g. x = 2.25 gives fx0 = 2 and fx = 0.25.
    const float fx0 = std::floor(x), fy0 = std::floor(y);
    const float fx = x - fx0, fy = y - fy0;
    // Far-off points (and NaN) wrap like near ones; keep the conversion defined.
    auto wrap = [](float v, uint32_t n) -> int32_t {
        if(!(std::fabs(v) < 1e9f)) return 0;
        // C++ % keeps the sign of the dividend, so -1 % 48 is -1 and the fix-up makes it 47.
        const int64_t i = int64_t(v) % int64_t(n);
        return int32_t(i < 0 ? i + n : i);
    };
    const int32_t x0 = wrap(fx0, w_), y0 = wrap(fy0, h_);
    // The right and lower corners wrap to 0 past the last column or row.
    const int32_t x1 = x0 + 1 == int32_t(w_) ? 0 : x0 + 1, y1 = y0 + 1 == int32_t(h_) ? 0 : y0 + 1;
    cells[0] = uint32_t(x0) + w_ * uint32_t(y0);
    cells[1] = uint32_t(x1) + w_ * uint32_t(y0);
    cells[2] = uint32_t(x0) + w_ * uint32_t(y1);
    cells[3] = uint32_t(x1) + w_ * uint32_t(y1);
    // If either coordinate is huge or NaN, all weight goes to the first corner instead of
    // spreading fractions that may not be finite.
    const bool finite = std::fabs(fx0) < 1e9f && std::fabs(fy0) < 1e9f;
    // The four weights sum to 1; x = 2.25, y = 3.5 gives 0.375, 0.125, 0.375, 0.125.
    weights[0] = finite ? (1.0f - fx) * (1.0f - fy) : 1.0f;
    weights[1] = finite ? fx * (1.0f - fy) : 0.0f;
    weights[2] = finite ? (1.0f - fx) * fy : 0.0f;
    weights[3] = finite ? fx * fy : 0.0f;
}

void ktFluid::sample(float x, float y, vec2& velocity, float& solid) const
{
    uint32_t c[4];
    float w[4];
    corners(x, y, c, w);
    velocity = {0.0f, 0.0f};
    solid = 0.0f;
    for(int i = 0; i < 4; ++i)
    {
        velocity.x += w[i] * vx_[c[i]];
        velocity.y += w[i] * vy_[c[i]];
        // solid ends as the share of weight on solid corners, from 0 to 1.
        if(solid_[c[i]]) solid += w[i];
    }
}

vec2 ktFluid::sample_velocity(float x, float y) const
{
    uint32_t c[4];
    float w[4];
    corners(x, y, c, w);
    vec2 v{0.0f, 0.0f};
    for(int i = 0; i < 4; ++i)
    {
        v.x += w[i] * vx_[c[i]];
        v.y += w[i] * vy_[c[i]];
    }
    return v;
}

float ktFluid::sample_solid(float x, float y) const
{
    uint32_t c[4];
    float w[4];
    corners(x, y, c, w);
    float s = 0.0f;
    for(int i = 0; i < 4; ++i)
        if(solid_[c[i]]) s += w[i];
    return s;
}

void ktFluid::add_velocity(float x, float y, const vec2& v, float strength)
{
    // Inclusive bounds in cell units; NaN fails every comparison and is ignored, and x == width
    // wraps to column 0 in corners.
    if(!(x >= 0.0f && x <= float(w_) && y >= 0.0f && y <= float(h_))) return;
    const float l = std::clamp(strength, 0.0f, 1.0f);
    uint32_t c[4];
    float w[4];
    corners(x, y, c, w);
    for(int i = 0; i < 4; ++i)
    {
        // Each corner is blended toward v by its weight; at strength 1 and an exact integer
        // position the first corner becomes v and the others are untouched.
        const float a = l * w[i];
        vx_[c[i]] = (1.0f - a) * vx_[c[i]] + a * v.x;
        vy_[c[i]] = (1.0f - a) * vy_[c[i]] + a * v.y;
    }
}

// --- Solver steps -------------------------------------------------------------------------

void ktFluid::clear_solid_cells()
{
    // Zeroes velocity, pressure and their work copies in solid cells, so no wind or pressure is
    // carried out of a wall.
    const size_t n = solid_.size();
    for(size_t i = 0; i < n; ++i)
        if(solid_[i]) vx_[i] = vy_[i] = vx2_[i] = vy2_[i] = p_[i] = p2_[i] = 0.0f;
}

void ktFluid::diffuse(std::vector<float>& g, float parameter, float dt)
{
    // The parameter is split over iterations_, one explicit Laplacian step each.
    const float rate = parameter / float(iterations_);
    std::vector<float>& old = curl_; // free until vorticity
    for(uint32_t it = 0; it < iterations_; ++it)
    {
        // Every cell in a sweep reads the previous iteration's values, not ones already updated in
        // this sweep.
        old = g;
        for(uint32_t y = 0; y < h_; ++y)
            for(uint32_t x = 0; x < w_; ++x)
            {
                const uint32_t i = x + w_ * y;
                const int32_t xi = int32_t(x), yi = int32_t(y);
                const uint32_t nb[4] = {index(xi - 1, yi), index(xi + 1, yi), index(xi, yi - 1), index(xi, yi + 1)};
                float sum = 0.0f;
                // A solid neighbour counts as the cell's own value, so nothing diffuses across its
                // face.
                for(uint32_t k : nb) sum += solid_[k] ? old[i] : old[k];
                g[i] = old[i] + (sum - 4.0f * old[i]) * rate * dt;
            }
    }
}

void ktFluid::confine_vorticity(float dt)
{
    for(uint32_t y = 0; y < h_; ++y)
        for(uint32_t x = 0; x < w_; ++x)
        {
            const int32_t xi = int32_t(x), yi = int32_t(y);
            // Curl magnitude by central differences, wrapping at the edges; vorticity only reads
            // it from here on.
            curl_[x + w_ * y] = std::fabs((vx_[index(xi, yi + 1)] - vx_[index(xi, yi - 1)]) * 0.5f -
                                          (vy_[index(xi + 1, yi)] - vy_[index(xi - 1, yi)]) * 0.5f);
        }
    const float v = params_.vorticity;
    for(uint32_t y = 0; y < h_; ++y)
        for(uint32_t x = 0; x < w_; ++x)
        {
            const int32_t xi = int32_t(x), yi = int32_t(y);
            const uint32_t i = x + w_ * y;
            const float dvy = vy_[index(xi + 1, yi)] - vy_[index(xi - 1, yi)];
            const float dcy = curl_[index(xi, yi + 1)] - curl_[index(xi, yi - 1)];
            const float dvx = vx_[index(xi, yi + 1)] - vx_[index(xi, yi - 1)];
            const float dcx = curl_[index(xi + 1, yi)] - curl_[index(xi - 1, yi)];
            // The small constant keeps the division defined where the curl gradient is zero.
            const float n = std::sqrt((dcy * dcy + dcx * dcx) * 0.25f) + 0.000001f;
            const float fx = (dvy * dcy * 0.25f - dvx * dcy * 0.25f) / n;
            const float fy = (dcx * dvx * 0.25f - dcx * dvy * 0.25f) / n;
            // Results go to the copies so every cell reads the unchanged field; the swap then
            // installs them.
            vx2_[i] = vx_[i] + fx * v * dt;
            vy2_[i] = vy_[i] + fy * v * dt;
        }
    vx_.swap(vx2_);
    vy_.swap(vy2_);
}

void ktFluid::accelerate_by_pressure(float dt)
{
    // Start from copies so the pushes on cell i and its right and lower neighbours all build on
    // the unchanged field.
    vx2_ = vx_;
    vy2_ = vy_;
    const float a = params_.pressure_acceleration;
    for(uint32_t y = 0; y < h_; ++y)
        for(uint32_t x = 0; x < w_; ++x)
        {
            const uint32_t i = x + w_ * y;
            if(solid_[i]) continue;
            const uint32_t r = index(int32_t(x) + 1, int32_t(y));
            const uint32_t d = index(int32_t(x), int32_t(y) + 1);
            // A solid right or lower neighbour is read as this cell's pressure, giving no push
            // toward it.
            const float pr = solid_[r] ? p_[i] : p_[r];
            const float pd = solid_[d] ? p_[i] : p_[d];
            // The same amount goes to this cell and its right neighbour; p = 1.2 here and 1.0 to
            // the right, dt = 0.1, a = 2 gives 0.04.
            const float b = (p_[i] - pr) * dt * a;
            vx2_[i] += b;
            vx2_[r] += b;
            const float e = (p_[i] - pd) * dt * a;
            vy2_[i] += e;
            vy2_[d] += e;
        }
    vx_.swap(vx2_);
    vy_.swap(vy2_);
}

void ktFluid::apply_friction(float dt)
{
    const float fa = params_.velocity_friction_a, fb = params_.velocity_friction_b, fc = params_.velocity_friction_c;
    for(uint32_t y = 0; y < h_; ++y)
        for(uint32_t x = 0; x < w_; ++x)
        {
            const int32_t xi = int32_t(x), yi = int32_t(y);
            const uint32_t i = x + w_ * y;
            float vx = vx_[i], vy = vy_[i];
            const float s = std::sqrt(vx * vx + vy * vy);
            // Speed loses (a * s² + b * s + c) * dt, floored at 0; with the defaults and s = 1
            // that is 0.021 * dt.
            const float ns = std::max(0.0f, s - (s * s * fa + s * fb + fc) * dt);
            const bool up = solid(xi, yi - 1), down = solid(xi, yi + 1);
            const bool left = solid(xi - 1, yi), right = solid(xi + 1, yi);
            const bool ul = solid(xi - 1, yi - 1), ur = solid(xi + 1, yi - 1);
            const bool dl = solid(xi - 1, yi + 1), dr = solid(xi + 1, yi + 1);
            // Up is y - 1, so a solid cell above forces vy to at least 0.01, away from it; a
            // diagonal counts only when the side cell is not solid.
            if(up)
                vy = std::max(vy, 0.01f);
            else if(ul)
                vx = std::max(vx, 0.01f);
            else if(ur)
                vx = std::min(vx, -0.01f);
            if(down)
                vy = std::min(vy, -0.01f);
            else if(dl)
                vx = std::max(vx, 0.01f);
            else if(dr)
                vx = std::min(vx, -0.01f);
            if(left)
                vx = std::max(vx, 0.01f);
            else if(ul)
                vy = std::max(vy, 0.01f);
            else if(dl)
                vy = std::min(vy, -0.01f);
            if(right)
                vx = std::min(vx, -0.01f);
            else if(ur)
                vy = std::max(vy, 0.01f);
            else if(dr)
                vy = std::min(vy, -0.01f);
            // Keeps the steered direction at the reduced speed ns; a near-zero vector is left as
            // it is.
            const float len = std::sqrt(vx * vx + vy * vy);
            if(len > 1e-7f)
            {
                vx = vx / len * ns;
                vy = vy / len * ns;
            }
            vx_[i] = vx;
            vy_[i] = vy;
        }
}

// Each moving cell's value is removed and scattered over the four cells around x + v * k; shares
// that land on solid cells are dropped.
void ktFluid::advect_forward(std::vector<float>* grids[], int count, float k)
{
    const uint32_t n = w_ * h_;
    for(uint32_t y = 0; y < h_; ++y)
        for(uint32_t x = 0; x < w_; ++x)
        {
            const uint32_t i = x + w_ * y;
            // All grids passed in share targets computed here from the current velocity, so vx and
            // vy travel together.
            if(moving(i)) corners(float(x) + vx_[i] * k, float(y) + vy_[i] * k, &targets_[4 * i], &weights_[4 * i]);
        }
    // Which cells move is decided once, before any grid changes.
    std::vector<uint8_t>& moves = moves_;
    for(uint32_t i = 0; i < n; ++i) moves[i] = moving(i) ? 1 : 0;
    for(int g = 0; g < count; ++g)
    {
        const std::vector<float>& src = *grids[g];
        // p2_ is the output buffer; after the swap it holds the old grid and is reused by the next
        // grid and step.
        p2_ = src; // the result
        std::vector<float>& out = p2_;
        for(uint32_t i = 0; i < n; ++i)
        {
            if(!moves[i]) continue;
            const float value = src[i];
            out[i] -= value;
            for(int c = 0; c < 4; ++c)
            {
                const uint32_t t = targets_[4 * i + c];
                if(!solid_[t]) out[t] += weights_[4 * i + c] * value;
            }
        }
        grids[g]->swap(out);
    }
}

// Each moving cell pulls shares from the four cells around x - v * k and subtracts them there, so
// the total is kept.
void ktFluid::advect_backward(std::vector<float>* grids[], int count, float k, bool normalised)
{
    const uint32_t n = w_ * h_;
    std::vector<uint8_t>& moves = moves_;
    // Recomputed because forward advection has already changed the velocities.
    for(uint32_t i = 0; i < n; ++i) moves[i] = moving(i) ? 1 : 0;
    for(uint32_t y = 0; y < h_; ++y)
        for(uint32_t x = 0; x < w_; ++x)
        {
            const uint32_t i = x + w_ * y;
            if(moves[i]) corners(float(x) - vx_[i] * k, float(y) - vy_[i] * k, &targets_[4 * i], &weights_[4 * i]);
        }
    if(normalised)
    {
        // Total weight pulled from each source; dividing by max(1, sum) means a non-solid source
        // gives up at most its own value.
        std::fill(weight_sum_.begin(), weight_sum_.end(), 0.0f);
        for(uint32_t i = 0; i < n; ++i)
            if(moves[i])
                for(int c = 0; c < 4; ++c) weight_sum_[targets_[4 * i + c]] += weights_[4 * i + c];
    }
    for(int g = 0; g < count; ++g)
    {
        const std::vector<float>& src = *grids[g];
        p2_ = src;
        std::vector<float>& out = p2_;
        for(uint32_t i = 0; i < n; ++i)
        {
            if(!moves[i]) continue;
            const uint32_t first = targets_[4 * i];
            for(int c = 0; c < 4; ++c)
            {
                const uint32_t s = targets_[4 * i + c];
                // A solid source is read as the first corner's value instead of its own.
                float share = weights_[4 * i + c] * (solid_[s] ? src[first] : src[s]);
                if(normalised) share /= std::max(1.0f, weight_sum_[s]);
                out[i] += share;
                out[s] -= share;
            }
        }
        grids[g]->swap(out);
    }
}

void ktFluid::update(float dt)
{
    // Stored only for time_step().
    dt_ = dt;
    // Order: clear solids, diffuse, confine vorticity, pressure push, friction, then advect
    // velocity and then pressure with the new velocity.
    clear_solid_cells();
    // Steps whose parameters are negligible are skipped; diffusion needs more than 0.1.
    if(params_.velocity_diffusion > 0.1f)
    {
        diffuse(vx_, params_.velocity_diffusion, dt);
        diffuse(vy_, params_.velocity_diffusion, dt);
    }
    if(params_.pressure_diffusion > 0.1f) diffuse(p_, params_.pressure_diffusion, dt);
    if(params_.vorticity > 0.00001f) confine_vorticity(dt);
    if(params_.pressure_acceleration > 0.00001f) accelerate_by_pressure(dt);
    if(params_.velocity_friction_a > 0.00001f || params_.velocity_friction_b > 0.00001f ||
       params_.velocity_friction_c > 0.00001f)
        apply_friction(dt);
    {
        // Cells moved per unit velocity: width 48, advection 50, dt 1/60 gives k = 0.4.
        const float k = float(w_) * 0.01f * params_.velocity_advection * dt;
        std::vector<float>* grids[2] = {&vx_, &vy_};
        // Velocity is advected forward, then backward unnormalised; pressure below is advected
        // backward normalised.
        advect_forward(grids, 2, k);
        advect_backward(grids, 2, k, false);
    }
    {
        const float k = float(w_) * 0.01f * params_.pressure_advection * dt;
        std::vector<float>* grids[1] = {&p_};
        advect_forward(grids, 1, k);
        advect_backward(grids, 1, k, true);
    }
}

void ktFluid::save()
{
    const std::vector<uint8_t> bytes = kt_wind_file_bytes(params_);
    // When writing is not allowed, it returns without logging.
    if(!kt_may_write(kWindDataPath)) return;
    if(!kt_fx_write_file(kWindDataPath, bytes.data(), bytes.size())) kt_log << "Error writing wind data!\n";
}

void ktFluid::load()
{
    std::vector<uint8_t> bytes;
    // On failure params_ stay as they were.
    if(!kt_fx_read_file(kWindDataPath, bytes))
    {
        kt_log << "Could not open wind data!\n";
        return;
    }
    // A refused file is logged by the parser and leaves params_ unchanged, so the result is not
    // checked.
    kt_parse_wind_file(bytes.data(), bytes.size(), params_);
}
