// The wind fluid: stirring, sampling and wrapping, each solver step on small
// grids against values worked out by hand, and the wind file.

#include "fx/fluid.h"
#include "fx_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// A fluid without the file, with every step switched off.
Ref<ktFluid>* quiet_fluid(uint32_t w, uint32_t h)
{
    // Returns a heap-allocated handle the caller owns, which is why tests hold it in unique_ptr.
    // Parameters are reset to defaults, where both diffusions are already 0, then friction,
    // vorticity, pressure push and both advections are zeroed, so update changes nothing and each
    // step can be called alone.
    auto* f = new Ref<ktFluid>(new ktFluid(w, h, false));
    ktFluidParameters& p = (*f)->parameters();
    p = ktFluidParameters{};
    p.velocity_friction_a = p.velocity_friction_b = p.velocity_friction_c = 0.0f;
    p.vorticity = 0.0f;
    p.pressure_acceleration = 0.0f;
    p.velocity_advection = 0.0f;
    p.pressure_advection = 0.0f;
    return f;
}

TEST(Fluid, CreatedResetWithDefaultParameters)
{
    Ref<ktFluid> f(new ktFluid(48, 32, false));
    EXPECT_EQ(f->width(), 48u);
    EXPECT_EQ(f->height(), 32u);
    const ktFluidParameters& p = f->parameters();
    EXPECT_EQ(p.velocity_diffusion, 0.0f);
    EXPECT_EQ(p.pressure_diffusion, 0.0f);
    EXPECT_EQ(p.velocity_friction_a, 0.001f);
    EXPECT_EQ(p.velocity_friction_b, 0.01f);
    EXPECT_EQ(p.velocity_friction_c, 0.01f);
    EXPECT_EQ(p.vorticity, 0.4f);
    EXPECT_EQ(p.pressure_acceleration, 2.0f);
    EXPECT_EQ(p.velocity_advection, 50.0f);
    EXPECT_EQ(p.pressure_advection, 50.0f);
    // A fresh fluid starts with pressure 1 in every cell and still air.
    EXPECT_EQ(f->pressure(5, 5), 1.0f);
    EXPECT_EQ(f->velocity_x(47, 31), 0.0f);
    EXPECT_FALSE(f->solid(0, 0));
}

TEST(Fluid, AddVelocityBlendsIntoFourCellsAndWraps)
{
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(4, 3));
    ktFluid& g = **f;
    // x 1.5 splits 0.5 and 0.5 between columns 1 and 2, y 1.25 gives row 1 0.75 and row 2 0.25;
    // the products are the four weights, then scaled by strength 0.5.
    g.add_velocity(1.5f, 1.25f, vec2{2.0f, -4.0f}, 0.5f);
    // Weights 0.375, 0.375, 0.125, 0.125; L = 0.5.
    EXPECT_FLOAT_EQ(g.velocity_x(1, 1), 0.5f * 0.375f * 2.0f);
    EXPECT_FLOAT_EQ(g.velocity_x(2, 1), 0.5f * 0.375f * 2.0f);
    EXPECT_FLOAT_EQ(g.velocity_y(1, 2), 0.5f * 0.125f * -4.0f);
    EXPECT_FLOAT_EQ(g.velocity_y(2, 2), 0.5f * 0.125f * -4.0f);
    EXPECT_EQ(g.velocity_x(0, 1), 0.0f);

    // Strength 2 is limited to 1: an integral point replaces its cell.
    g.add_velocity(3.0f, 0.0f, vec2{7.0f, 1.0f}, 2.0f);
    EXPECT_EQ(g.velocity_x(3, 0), 7.0f);
    EXPECT_EQ(g.velocity_y(3, 0), 1.0f);
    // x = W wraps to column 0; beyond W nothing happens.
    g.add_velocity(4.0f, 2.0f, vec2{3.0f, 3.0f}, 1.0f);
    EXPECT_EQ(g.velocity_x(0, 2), 3.0f);
    std::vector<float> before = g.vx_grid();
    // x 4.5 lies past the wrap point, -0.5 is negative and y 3.5 is past the last row, so all
    // three stirs are dropped.
    g.add_velocity(4.5f, 1.0f, vec2{9.0f, 9.0f}, 1.0f);
    g.add_velocity(-0.5f, 1.0f, vec2{9.0f, 9.0f}, 1.0f);
    g.add_velocity(1.0f, 3.5f, vec2{9.0f, 9.0f}, 1.0f);
    EXPECT_EQ(g.vx_grid(), before);
    // The last row and column blend into the first ones.
    g.add_velocity(3.5f, 2.5f, vec2{8.0f, 0.0f}, 1.0f);
    // Point (3.5, 2.5) puts 0.25 of its weight on cell (0, 0); the expected value is that share of
    // 8 plus 0.75 of the old 0.
    EXPECT_FLOAT_EQ(g.velocity_x(0, 0), 0.25f * 8.0f + 0.75f * 0.0f);
}

TEST(Fluid, SamplingIsBilinearAndWraps)
{
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(4, 4));
    ktFluid& g = **f;
    g.set_velocity(3, 0, 4.0f, 0.0f);
    g.set_velocity(0, 0, 2.0f, 1.0f);
    // At x -0.5 the sample falls halfway between column 3 (4) and column 0 (2), giving 3; x 3.5
    // wraps to the same place.
    EXPECT_FLOAT_EQ(g.sample_velocity(-0.5f, 0.0f).x, 3.0f);
    EXPECT_FLOAT_EQ(g.sample_velocity(3.5f, 0.0f).x, 3.0f);
    // y -0.25 weights row 0 by 0.75 and row 3 by 0.25, so vy is 0.75 × 1 + 0.25 × 0.
    EXPECT_FLOAT_EQ(g.sample_velocity(0.0f, -0.25f).y, 0.75f);
    g.set_solid(0, 3, true);
    // Halfway between solid row 3 and open row 0 reads 0.5.
    EXPECT_FLOAT_EQ(g.sample_solid(0.0f, 3.5f), 0.5f);
    EXPECT_FLOAT_EQ(g.sample_solid(-4.0f, -1.0f), 1.0f) << "whole grids away";
    g.set_solid(-1, -1, true);
    EXPECT_TRUE(g.solid(3, 3));
}

TEST(Fluid, DiffusionStepByHand)
{
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(3, 3));
    ktFluid& g = **f;
    g.set_velocity(1, 1, 1.0f, 0.0f);
    // With rate 0.2 and step 1 each cell gains (sum of its four neighbours - 4 × itself) × 0.2:
    // the centre gets 1 + (0 - 4) × 0.2 = 0.2, an edge neighbour 0 + 1 × 0.2 = 0.2, a corner
    // nothing.
    g.diffuse(g.vx_grid(), 0.2f, 1.0f);
    EXPECT_FLOAT_EQ(g.velocity_x(1, 1), 0.2f);
    EXPECT_FLOAT_EQ(g.velocity_x(0, 1), 0.2f);
    EXPECT_FLOAT_EQ(g.velocity_x(1, 2), 0.2f);
    EXPECT_FLOAT_EQ(g.velocity_x(0, 0), 0.0f);
    // A solid neighbour gives the cell's own value back.
    std::unique_ptr<Ref<ktFluid>> s(quiet_fluid(3, 3));
    ktFluid& h = **s;
    h.set_velocity(1, 1, 1.0f, 0.0f);
    h.set_solid(1, 0, true);
    h.diffuse(h.vx_grid(), 0.2f, 1.0f);
    // The solid cell above counts as 1, the centre's own value, so the neighbour sum is 1 and the
    // centre ends at 0.4.
    EXPECT_FLOAT_EQ(h.velocity_x(1, 1), 1.0f + (1.0f - 4.0f) * 0.2f);
    // Below 0.1 the update leaves diffusion out.
    std::unique_ptr<Ref<ktFluid>> q(quiet_fluid(3, 3));
    (*q)->parameters().velocity_diffusion = 0.1f;
    (*q)->set_velocity(1, 1, 1.0f, 0.0f);
    (*q)->update(1.0f);
    // A rate of exactly 0.1 is also left out, so the cell keeps its 1.
    EXPECT_EQ((*q)->velocity_x(1, 1), 1.0f);
}

TEST(Fluid, PressurePushByHand)
{
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(3, 3));
    ktFluid& g = **f;
    g.parameters().pressure_acceleration = 0.5f;
    g.set_pressure(1, 1, 2.0f);
    // Each cell's vx gains (pressure on the left - pressure on the right) × 0.5 × dt, and vy the
    // same with rows y-1 and y+1: cell (2, 1) has 2 on its left and 1 on its right, giving 0.5,
    // while the centre's two sides are equal.
    g.accelerate_by_pressure(1.0f);
    EXPECT_FLOAT_EQ(g.velocity_x(1, 1), 0.0f);
    EXPECT_FLOAT_EQ(g.velocity_x(2, 1), 0.5f);
    EXPECT_FLOAT_EQ(g.velocity_x(0, 1), -0.5f);
    EXPECT_FLOAT_EQ(g.velocity_y(1, 2), 0.5f);
    EXPECT_FLOAT_EQ(g.velocity_y(1, 0), -0.5f);
    EXPECT_FLOAT_EQ(g.velocity_y(1, 1), 0.0f);
    EXPECT_FLOAT_EQ(g.velocity_x(0, 0), 0.0f);

    std::unique_ptr<Ref<ktFluid>> s(quiet_fluid(3, 3));
    ktFluid& h = **s;
    h.parameters().pressure_acceleration = 0.5f;
    h.set_pressure(1, 1, 2.0f);
    h.set_solid(2, 1, true);
    // A solid neighbour counts with the centre's own pressure, so the centre gets (1 - 2) × 0.5 =
    // -0.5, and the solid cell itself gets no push.
    h.accelerate_by_pressure(1.0f);
    EXPECT_FLOAT_EQ(h.velocity_x(1, 1), -0.5f) << "no push into a solid cell";
    EXPECT_FLOAT_EQ(h.velocity_x(2, 1), 0.0f);
}

// Vorticity against the formula written out independently in double.
TEST(Fluid, VorticityConfinementMatchesAnIndependentModel)
{
    const int W = 5, H = 4;
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(W, H));
    ktFluid& g = **f;
    g.parameters().vorticity = 0.4f;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    double vx[H][W], vy[H][W], w[H][W];
    for(int y = 0; y < H; ++y)
        for(int x = 0; x < W; ++x)
        {
            vx[y][x] = d(rng);
            vy[y][x] = d(rng);
            g.set_velocity(x, y, float(vx[y][x]), float(vy[y][x]));
        }
    auto m = [](int v, int n) { return (v % n + n) % n; };
    for(int y = 0; y < H; ++y)
        for(int x = 0; x < W; ++x)
            w[y][x] = std::fabs((vx[m(y + 1, H)][x] - vx[m(y - 1, H)][x]) * 0.5 -
                                (vy[y][m(x + 1, W)] - vy[y][m(x - 1, W)]) * 0.5);
    g.confine_vorticity(0.5f);
    for(int y = 0; y < H; ++y)
        for(int x = 0; x < W; ++x)
        {
            const double dvy = vy[y][m(x + 1, W)] - vy[y][m(x - 1, W)];
            const double dcy = w[m(y + 1, H)][x] - w[m(y - 1, H)][x];
            const double dvx = vx[m(y + 1, H)][x] - vx[m(y - 1, H)][x];
            const double dcx = w[y][m(x + 1, W)] - w[y][m(x - 1, W)];
            // The 0.000001 keeps the division finite where the curl gradient is zero.
            const double n = std::sqrt((dcy * dcy + dcx * dcx) * 0.25) + 0.000001;
            const double fx = (dvy * dcy - dvx * dcy) * 0.25 / n;
            const double fy = (dcx * dvx - dcx * dvy) * 0.25 / n;
            // The force is scaled by vorticity 0.4 and by the step 0.5 passed to
            // confine_vorticity.
            EXPECT_NEAR(g.velocity_x(x, y), vx[y][x] + fx * 0.4 * 0.5, 1e-4) << x << "," << y;
            EXPECT_NEAR(g.velocity_y(x, y), vy[y][x] + fy * 0.4 * 0.5, 1e-4) << x << "," << y;
        }
}

TEST(Fluid, FrictionSlowsAndSteersAlongSolidCells)
{
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(5, 5));
    ktFluid& g = **f;
    ktFluidParameters& p = g.parameters();
    p.velocity_friction_a = 0.1f;
    p.velocity_friction_b = 0.2f;
    p.velocity_friction_c = 0.05f;
    g.set_velocity(0, 0, 3.0f, 4.0f);   // open all round: keeps its direction
    g.set_velocity(2, 2, -1.0f, -1.0f); // solid above and to the left
    g.set_solid(2, 1, true);
    g.set_solid(1, 2, true);
    g.apply_friction(0.5f);
    // Speed drops by (a s² + b s + c) × dt: 5 - (2.5 + 1 + 0.05) × 0.5 = 3.225, kept along the
    // original direction 0.6, 0.8.
    const float s = 5.0f, ns = s - (s * s * 0.1f + s * 0.2f + 0.05f) * 0.5f;
    EXPECT_NEAR(g.velocity_x(0, 0), 0.6f * ns, 1e-5);
    EXPECT_NEAR(g.velocity_y(0, 0), 0.8f * ns, 1e-5);
    const float s2 = std::sqrt(2.0f), ns2 = s2 - (2.0f * 0.1f + s2 * 0.2f + 0.05f) * 0.5f;
    // Both components pointed into the solid cells, so they come out positive, and the same speed
    // loss applies: √2 falls to about 1.148, about 0.812 per component.
    EXPECT_NEAR(g.velocity_x(2, 2), ns2 / s2, 1e-5);
    EXPECT_NEAR(g.velocity_y(2, 2), ns2 / s2, 1e-5);
    EXPECT_GE(g.velocity_x(2, 2), 0.01f);
    EXPECT_GE(g.velocity_y(2, 2), 0.01f);
    // A still open cell stays still; speed never goes below 0.
    EXPECT_EQ(g.velocity_x(4, 4), 0.0f);
    // The loss (0.1 × 0.0001 + 0.2 × 0.01 + 0.05) × 1 exceeds 0.01, so the speed is clamped at 0.
    g.set_velocity(0, 0, 0.01f, 0.0f);
    g.apply_friction(1.0f);
    EXPECT_EQ(g.velocity_x(0, 0), 0.0f);
}

TEST(Fluid, FrictionDiagonalChecksRunInOrder)
{
    // Only the lower-right cell is solid: the "below" check turns vx
    // negative, then the "right" check turns vy negative.
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(4, 4));
    ktFluid& g = **f;
    // A tiny constant term keeps the speed near 1, so only the signs set by the diagonal checks
    // are tested.
    g.parameters().velocity_friction_c = 0.0001f;
    g.set_velocity(1, 1, 1.0f, 1.0f);
    g.set_solid(2, 2, true);
    g.apply_friction(1.0f);
    EXPECT_LT(g.velocity_x(1, 1), 0.0f);
    EXPECT_LT(g.velocity_y(1, 1), 0.0f);
}

// One moving cell with k = 1: forward sends its value half a cell right,
// then backward pulls a quarter share back; values worked out by hand.
TEST(Fluid, AdvectionOfOneMovingCellByHand)
{
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(4, 4));
    ktFluid& g = **f;
    g.parameters().velocity_advection = 25.0f; // k = 4 x 0.01 x 25 x 1
    g.set_velocity(1, 1, 0.5f, 0.0f);
    g.update(1.0f);
    // 0.1875 + 0.3125 = 0.5, so the moving value is shared out, not lost; pressure stays 1 because
    // pressure advection is 0.
    EXPECT_FLOAT_EQ(g.velocity_x(1, 1), 0.1875f);
    EXPECT_FLOAT_EQ(g.velocity_x(2, 1), 0.3125f);
    EXPECT_FLOAT_EQ(g.velocity_x(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(g.pressure(1, 1), 1.0f);
}

TEST(Fluid, AdvectionWrapsAtTheEdgesAndLosesSharesOnSolidCells)
{
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(4, 3));
    ktFluid& g = **f;
    g.set_velocity(3, 2, 0.5f, 0.5f);
    std::vector<float>* grids[1] = {&g.pressure_grid()};
    g.set_pressure(3, 2, 4.0f);
    g.advect_forward(grids, 1, 1.0f);
    // From (3, 2) to (3.5, 2.5): cells (3,2) (0,2) (3,0) (0,0) a quarter each.
    EXPECT_FLOAT_EQ(g.pressure(3, 2), 1.0f);
    EXPECT_FLOAT_EQ(g.pressure(0, 2), 2.0f);
    EXPECT_FLOAT_EQ(g.pressure(3, 0), 2.0f);
    EXPECT_FLOAT_EQ(g.pressure(0, 0), 2.0f);

    std::unique_ptr<Ref<ktFluid>> s(quiet_fluid(4, 3));
    ktFluid& h = **s;
    h.set_velocity(1, 1, 1.0f, 0.0f);
    h.set_solid(2, 1, true);
    std::vector<float>* hp[1] = {&h.pressure_grid()};
    h.advect_forward(hp, 1, 1.0f);
    // Velocity 1 sends the whole value one cell right onto a solid cell, so the source empties and
    // the target keeps only its own 1.
    EXPECT_FLOAT_EQ(h.pressure(1, 1), 0.0f);
    EXPECT_FLOAT_EQ(h.pressure(2, 1), 1.0f) << "the share landing on a solid cell is lost";
}

TEST(Fluid, NegativeVelocitiesDoNotAdvect)
{
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(5, 4));
    ktFluid& g = **f;
    g.parameters().velocity_advection = 50.0f;
    g.parameters().pressure_advection = 50.0f;
    for(int y = 0; y < 4; ++y)
        for(int x = 0; x < 5; ++x)
        {
            g.set_velocity(x, y, -0.1f * float(x + 1), -0.05f * float(y));
            g.set_pressure(x, y, 1.0f + float(x * y));
        }
    const std::vector<float> vx = g.vx_grid(), vy = g.vy_grid(), p = g.pressure_grid();
    // No velocity is positive, so with the other steps quiet the update leaves all three grids
    // exactly as they were.
    g.update(1.0f);
    EXPECT_EQ(g.vx_grid(), vx);
    EXPECT_EQ(g.vy_grid(), vy);
    EXPECT_EQ(g.pressure_grid(), p);
}

TEST(Fluid, NormalisedBackwardStepGivesNoMoreThanACellHolds)
{
    // Three cells pull from the same source; each asks for weight 1.
    std::unique_ptr<Ref<ktFluid>> f(quiet_fluid(6, 1));
    ktFluid& g = **f;
    g.set_velocity(1, 0, 1.0f, 0.0f); // looks back at 0
    g.set_velocity(2, 0, 2.0f, 0.0f); // looks back at 0
    g.set_velocity(3, 0, 3.0f, 0.0f); // looks back at 0
    g.set_pressure(0, 0, 3.0f);
    std::vector<float>* grids[1] = {&g.pressure_grid()};
    // The three requests for weight 1 are scaled to a third each, so the source's 3 is split into
    // 1 apiece, added to their own 1, and the source ends empty.
    g.advect_backward(grids, 1, 1.0f, true);
    EXPECT_FLOAT_EQ(g.pressure(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(g.pressure(1, 0), 2.0f);
    EXPECT_FLOAT_EQ(g.pressure(2, 0), 2.0f);
    EXPECT_FLOAT_EQ(g.pressure(3, 0), 2.0f);
}

TEST(Fluid, SolidCellsAreClearedAndAFullStepStaysFinite)
{
    Ref<ktFluid> f(new ktFluid(48, 32, false));
    std::mt19937 rng(5);
    for(int i = 0; i < 200; ++i)
        f->add_velocity(float(rng() % 4800) / 100.0f, float(rng() % 3200) / 100.0f,
                        vec2{float(int(rng() % 200) - 100) / 1000.0f, float(int(rng() % 200) - 100) / 1000.0f}, 0.5f);
    // Row 20 becomes a solid wall across the whole grid; cell (5, 20) is then given motion and
    // pressure inside it.
    for(int x = 0; x < 48; ++x) f->set_solid(x, 20, true);
    f->set_velocity(5, 20, 1.0f, 1.0f);
    f->set_pressure(5, 20, 3.0f);
    for(int step = 0; step < 100; ++step) f->update(1.0f / 60.0f);
    for(int y = 0; y < 32; ++y)
        for(int x = 0; x < 48; ++x)
        {
            ASSERT_TRUE(std::isfinite(f->velocity_x(x, y)) && std::isfinite(f->velocity_y(x, y)));
            ASSERT_TRUE(std::isfinite(f->pressure(x, y)));
        }
    // clear_solid_cells zeroes velocity and pressure in solid cells, and time_step keeps the last
    // step passed to update.
    f->clear_solid_cells();
    EXPECT_EQ(f->velocity_x(5, 20), 0.0f);
    EXPECT_EQ(f->pressure(5, 20), 0.0f);
    EXPECT_EQ(f->time_step(), 1.0f / 60.0f);
}

TEST(Fluid, WindFileLayoutRoundTripAndRefusals)
{
    ktFluidParameters p;
    p.velocity_diffusion = 0.5f;
    p.vorticity = 1.0f / 3.0f;
    p.pressure_advection = 12.25f;
    const std::vector<uint8_t> bytes = kt_wind_file_bytes(p);
    // Six magic bytes, a 16-bit version, a 32-bit field and nine 4-byte parameters make 48 bytes;
    // the test expects version 2 and the 32-bit field to equal that total, both little-endian.
    ASSERT_EQ(bytes.size(), 6u + 2 + 4 + 9 * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), "MW_WND", 6), 0);
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 2);
    EXPECT_EQ(bytes[8] | bytes[9] << 8 | bytes[10] << 16 | bytes[11] << 24, 48);
    ktFluidParameters q;
    q.velocity_diffusion = 99.0f;
    // q starts at 99 so the parse is seen to overwrite it.
    ASSERT_TRUE(kt_parse_wind_file(bytes.data(), bytes.size(), q));
    EXPECT_EQ(q.velocity_diffusion, 0.5f);
    // Vorticity and friction a come back only within 1/65536, while 0.5 and 12.25 come back
    // exactly.
    EXPECT_NEAR(q.vorticity, 1.0f / 3.0f, 1.0 / 65536.0);
    EXPECT_EQ(q.pressure_advection, 12.25f);
    EXPECT_NEAR(q.velocity_friction_a, 0.001f, 1.0 / 65536.0);

    std::vector<uint8_t> v3 = bytes;
    v3[6] = 3;
    std::vector<uint8_t> magic = bytes;
    magic[5] = 'X';
    // Version 3 is refused as out of date; a changed magic byte, no data and a file one byte short
    // are refused as invalid.
    const struct {
        std::vector<uint8_t> bytes;
        const char* message;
    } refused[] = {
        {v3, "Wind data out of date!.\n"},
        {magic, "Wind data invalid!\n"},
        {{}, "Wind data invalid!\n"},
        {std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), "Wind data invalid!\n"},
    };
    for(const auto& r : refused)
    {
        LogCapture log;
        ktFluidParameters keep;
        keep.vorticity = 7.0f;
        EXPECT_FALSE(kt_parse_wind_file(r.bytes.data(), r.bytes.size(), keep));
        // A refused file leaves the target parameters untouched.
        EXPECT_EQ(keep.vorticity, 7.0f);
        EXPECT_NE(log.text().find(r.message), std::string::npos) << r.message;
    }
}

TEST(Fluid, SaveAndLoadThroughContentData)
{
    const auto saved = std::filesystem::current_path();
    // A per-process folder under the temp directory holds content/data, and the working directory
    // is switched to it because save and load find the wind file from there.
    const auto dir = std::filesystem::temp_directory_path() / ("mw_fx_wind_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "content" / "data");
    std::filesystem::current_path(dir);
    {
        Ref<ktFluid> f(new ktFluid(4, 4, false));
        f->set_pressure_advection(3.5f);
        f->set_velocity_friction_b(0.25f);
        f->save();
        // Built without the false argument, the fluid reads the wind file and its values replace
        // the defaults.
        Ref<ktFluid> g(new ktFluid(4, 4));
        EXPECT_EQ(g->get_pressure_advection(), 3.5f) << "the file wins over the defaults";
        EXPECT_EQ(g->get_velocity_friction_b(), 0.25f);
        // With the content folder gone, loading fails with a log line and the defaults stay; save
        // then fails to write.
        std::filesystem::remove_all(dir / "content");
        LogCapture log;
        Ref<ktFluid> h(new ktFluid(4, 4));
        EXPECT_EQ(h->get_pressure_advection(), 50.0f);
        h->save();
        EXPECT_NE(log.text().find("Could not open wind data!\n"), std::string::npos);
        EXPECT_NE(log.text().find("Error writing wind data!\n"), std::string::npos);
    }
    // The working directory is restored before the folder is removed.
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(dir);
}

} // namespace
