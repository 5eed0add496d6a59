/*
 * Checks the value types used by scripts: vec2 and vec3 operators, the edge-inclusive rectangle,
 * the split of seconds into minutes, seconds and milliseconds, the fast sine approximation, and
 * the camera's screen-to-world mapping and visible bounds. Exact float comparisons are used where
 * the arithmetic is exact in binary, such as halves and quarters. Tolerances are used where
 * rotation or sine is involved. make_camera fills the camera fields in the order x, y, zoom,
 * rotation, scale_x, scale_y.
 */
#include "core/value_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ValueTypesTest, Vec2ArithmeticIsComponentWise)
{
    vec2 a{1.0f, 2.0f};
    a += vec2{3.0f, 4.0f};
    EXPECT_EQ(a, (vec2{4.0f, 6.0f}));
    a -= vec2{1.0f, 1.0f};
    EXPECT_EQ(a, (vec2{3.0f, 5.0f}));
    a *= vec2{2.0f, 3.0f};
    EXPECT_EQ(a, (vec2{6.0f, 15.0f}));
    a /= vec2{3.0f, 5.0f};
    EXPECT_EQ(a, (vec2{2.0f, 3.0f}));
    a *= 2.0f;
    EXPECT_EQ(a, (vec2{4.0f, 6.0f}));
    EXPECT_EQ((a + vec2{1.0f, 1.0f}), (vec2{5.0f, 7.0f}));
    EXPECT_EQ((a - vec2{1.0f, 1.0f}), (vec2{3.0f, 5.0f}));
    EXPECT_EQ(a * 0.5f, (vec2{2.0f, 3.0f}));
    EXPECT_EQ(0.5f * a, (vec2{2.0f, 3.0f}));
    EXPECT_FALSE(a == (vec2{4.0f, 6.5f}));
    EXPECT_FLOAT_EQ((vec2{3.0f, 4.0f}).length(), 5.0f);
}

// 3 / 7 and 3 * (1 / 7) differ in the last bit; scalar division must give
// the second.
TEST(ValueTypesTest, ScalarDivisionMultipliesByTheReciprocal)
{
    const float reciprocal_product = 3.0f * (1.0f / 7.0f);
    // If this premise did not hold on the platform, the later checks could not tell the two ways
    // of dividing apart. The ASSERT stops the test instead of letting it pass for nothing.
    ASSERT_NE(3.0f / 7.0f, reciprocal_product);

    vec2 v2 = vec2{3.0f, 3.0f} / 7.0f;
    EXPECT_EQ(v2.x, reciprocal_product);
    vec2 w2{3.0f, 3.0f};
    w2 /= 7.0f;
    EXPECT_EQ(w2.y, reciprocal_product);

    vec3 v3 = vec3{3.0f, 3.0f, 3.0f} / 7.0f;
    EXPECT_EQ(v3.z, reciprocal_product);
    vec3 w3{3.0f, 3.0f, 3.0f};
    w3 /= 7.0f;
    EXPECT_EQ(w3.x, reciprocal_product);
}

TEST(ValueTypesTest, Vec3ArithmeticIsComponentWise)
{
    vec3 a{1.0f, 2.0f, 3.0f};
    a += vec3{1.0f, 1.0f, 1.0f};
    a -= vec3{0.0f, 1.0f, 0.0f};
    EXPECT_EQ(a, (vec3{2.0f, 2.0f, 4.0f}));
    a *= vec3{2.0f, 3.0f, 0.5f};
    EXPECT_EQ(a, (vec3{4.0f, 6.0f, 2.0f}));
    a /= vec3{4.0f, 3.0f, 2.0f};
    EXPECT_EQ(a, (vec3{1.0f, 2.0f, 1.0f}));
    a *= 3.0f;
    EXPECT_EQ(a, (vec3{3.0f, 6.0f, 3.0f}));
    EXPECT_EQ(a + a, 2.0f * a);
    EXPECT_EQ(a - a, (vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_FLOAT_EQ((vec3{2.0f, 3.0f, 6.0f}).length(), 7.0f);
}

TEST(ValueTypesTest, RectangleFromPositionAndSize)
{
    // right and bottom are derived: 10 + 30 = 40 and 20 + 40 = 60.
    kt_rectangle r = kt_rectangle::from_xywh(10.0f, 20.0f, 30.0f, 40.0f);
    EXPECT_EQ(r.left, 10.0f);
    EXPECT_EQ(r.top, 20.0f);
    EXPECT_EQ(r.right, 40.0f);
    EXPECT_EQ(r.bottom, 60.0f);
    EXPECT_EQ(r.get_width(), 30.0f);
    EXPECT_EQ(r.get_height(), 40.0f);
}

TEST(ValueTypesTest, PointInsideIncludesTheEdges)
{
    const kt_rectangle r = kt_rectangle::from_xywh(10.0f, 20.0f, 30.0f, 40.0f);
    struct Case {
        vec2 p;
        bool inside;
    };
    // All four edges and corners count as inside. NaN fails every comparison, so a NaN point is
    // reported outside.
    const Case cases[] = {
        {{40.0f, 60.0f}, true},  {{10.0f, 20.0f}, true},  {{25.0f, 40.0f}, true},
        {{10.0f, 60.0f}, true},  {{9.99f, 30.0f}, false}, {{40.01f, 30.0f}, false},
        {{20.0f, 19.9f}, false}, {{20.0f, 60.1f}, false}, {{std::numeric_limits<float>::quiet_NaN(), 30.0f}, false},
    };
    for(const Case& c : cases) EXPECT_EQ(r.is_point_inside(c.p), c.inside) << c.p.x << ", " << c.p.y;
}

TEST(ValueTypesTest, TimeFromSeconds)
{
    struct Case {
        float t;
        uint32_t minutes, seconds, milliseconds;
    };
    // 125.5 s splits into 2 minutes, 5 seconds and 500 ms. Minutes are not wrapped into hours, so
    // 3600 s gives 60 minutes.
    const Case cases[] = {
        {125.5f, 2, 5, 500}, {0.0f, 0, 0, 0},     {60.0f, 1, 0, 0},       {59.75f, 0, 59, 750},
        {61.25f, 1, 1, 250}, {3600.0f, 60, 0, 0}, {3599.5f, 59, 59, 500}, {0.125f, 0, 0, 125},
    };
    for(const Case& c : cases)
    {
        kt_time time = kt_time::from_seconds(c.t);
        EXPECT_EQ(time.minutes, c.minutes) << c.t;
        EXPECT_EQ(time.seconds, c.seconds) << c.t;
        EXPECT_EQ(time.milliseconds, c.milliseconds) << c.t;
    }

    kt_time time = kt_time::from_seconds(1000.0f);
    // set_time_seconds replaces all three fields rather than adding to them, so the earlier 1000 s
    // leave no trace.
    time.set_time_seconds(125.5f);
    EXPECT_EQ(time.minutes, 2u);
    EXPECT_EQ(time.seconds, 5u);
    EXPECT_EQ(time.milliseconds, 500u);
}

TEST(ValueTypesTest, FastSineStaysCloseToTheSine)
{
    // The parabola-plus-correction approximation is off by at most ~0.0011.
    for(int i = -20000; i <= 20000; ++i)
    {
        float a = static_cast<float>(i) * 0.001f;
        ASSERT_NEAR(fast_sine(a), std::sin(a), 0.0011) << a;
    }
    EXPECT_EQ(fast_sine(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(fast_sine(1.5707964f), 1.0f);
    EXPECT_FLOAT_EQ(fast_sine(-1.5707964f), -1.0f);
    EXPECT_NEAR(fast_sine(3.0f * 1.5707964f), -1.0f, 1e-5); // odd half period
}

// Aggregate order: x, y, zoom, rotation, scale_x, scale_y.
camera make_camera(float x, float y, float zoom, float rotation, float sx, float sy)
{
    return {x, y, zoom, rotation, sx, sy};
}

TEST(ValueTypesTest, CameraSourcePositionWithoutRotation)
{
    const camera cam = make_camera(100.0f, 50.0f, 2.0f, 0.0f, 1.0f, 0.5f);
    // The screen centre, half of 800 by 600, maps exactly to the camera position.
    vec2 centre = cam.get_source_position(800.0f, 600.0f, {400.0f, 300.0f});
    EXPECT_FLOAT_EQ(centre.x, 100.0f);
    EXPECT_FLOAT_EQ(centre.y, 50.0f);
    // 100 px right and 60 px down on screen: divided by zoom times scale.
    vec2 p = cam.get_source_position(800.0f, 600.0f, {500.0f, 360.0f});
    // The offsets are divided per axis by zoom times scale: 100 / (2 * 1) = 50 and 60 / (2 * 0.5)
    // = 60.
    EXPECT_FLOAT_EQ(p.x, 100.0f + 100.0f / 2.0f);
    EXPECT_FLOAT_EQ(p.y, 50.0f + 60.0f / 1.0f);
}

TEST(ValueTypesTest, CameraSourcePositionQuarterTurn)
{
    const camera cam = make_camera(0.0f, 0.0f, 1.0f, 90.0f, 1.0f, 1.0f);
    vec2 p = cam.get_source_position(800.0f, 600.0f, {500.0f, 300.0f});
    // A screen offset to the right maps to world -y after a quarter turn.
    EXPECT_NEAR(p.x, 0.0f, 0.2f);
    // The tolerance allows for rounding in the rotation's trigonometry.
    EXPECT_NEAR(p.y, -100.0f, 0.2f);
}

TEST(ValueTypesTest, CameraBoundsWithoutRotation)
{
    const camera cam = make_camera(100.0f, 50.0f, 2.0f, 0.0f, -1.0f, 1.0f); // mirrored x: abs(scale)
    // The half extents are 800 / 2 / (2 * abs(-1)) = 200 and 600 / 2 / (2 * 1) = 150, around the
    // centre (100, 50).
    kt_rectangle b = cam.get_bounds(800.0f, 600.0f, 1.0f);
    EXPECT_FLOAT_EQ(b.left, -100.0f);
    EXPECT_FLOAT_EQ(b.right, 300.0f);
    EXPECT_FLOAT_EQ(b.top, -100.0f);
    EXPECT_FLOAT_EQ(b.bottom, 200.0f);

    // The last argument scales only the camera position: the centre becomes (50, 25) while the
    // extents stay 200 and 150.
    kt_rectangle half = cam.get_bounds(800.0f, 600.0f, 0.5f);
    EXPECT_FLOAT_EQ(half.left, 50.0f - 200.0f);
    EXPECT_FLOAT_EQ(half.top, 25.0f - 150.0f);
}

TEST(ValueTypesTest, CameraBoundsQuarterTurnSwapsTheExtents)
{
    const camera cam = make_camera(0.0f, 0.0f, 1.0f, 90.0f, 1.0f, 1.0f);
    // After 90 degrees the half extents 400 and 300 trade axes.
    kt_rectangle b = cam.get_bounds(800.0f, 600.0f, 1.0f);
    EXPECT_NEAR(b.right, 300.0f, 0.5f);
    EXPECT_NEAR(b.bottom, 400.0f, 0.5f);
}

TEST(ValueTypesTest, CameraBoundsAreInfiniteWhenTheDivisorIsNotPositive)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Zoom 0 leaves no positive divisor, so every bound is infinite.
    kt_rectangle zoomless = make_camera(10.0f, 20.0f, 0.0f, 0.0f, 1.0f, 1.0f).get_bounds(800.0f, 600.0f, 1.0f);
    EXPECT_EQ(zoomless.left, -inf);
    EXPECT_EQ(zoomless.right, inf);
    EXPECT_EQ(zoomless.top, -inf);
    EXPECT_EQ(zoomless.bottom, inf);

    // A zero scale_y makes only the vertical bounds infinite. x still gives 10 - 800 / 2 = -390.
    kt_rectangle flat_y = make_camera(10.0f, 20.0f, 1.0f, 0.0f, 1.0f, 0.0f).get_bounds(800.0f, 600.0f, 1.0f);
    EXPECT_FLOAT_EQ(flat_y.left, -390.0f);
    EXPECT_EQ(flat_y.bottom, inf);

    kt_rectangle negative_zoom = make_camera(0.0f, 0.0f, -2.0f, 0.0f, 1.0f, 1.0f).get_bounds(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(negative_zoom.right, inf);
}

} // namespace
