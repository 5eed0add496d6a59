#include "core/value_types.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Degrees to radians; the float just above pi/180, as the camera has always used.
constexpr float kCameraDegToRad = 0.017453294f;
constexpr float kHalfPi = 1.5707964f;

// Truncation toward zero that stays defined for any float: out-of-range and
// NaN inputs wrap or give 0 instead of being undefined behaviour.
uint32_t truncate_to_uint(float v)
{
    if(!(std::fabs(v) < 9.2e18f)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

struct CameraTrig {
    float s;
    float c;
};

CameraTrig camera_trig(float rotation_degrees)
{
    float r = rotation_degrees * kCameraDegToRad;
    return {fast_sine(r), fast_sine(r + kHalfPi)};
}

// extent / divisor, where a divisor that is not positive means "unbounded".
float extent_over(float extent, float divisor)
{
    if(!(divisor > 0.0f)) return std::numeric_limits<float>::infinity();
    return extent / divisor;
}

} // namespace

float fast_sine(float radians)
{
    float s = radians * 0.31830987f; // 1/pi: one unit per half period
    float n = std::round(s);         // halves away from zero
    float t = s - n;
    float y = (4.0f - 4.0f * std::fabs(t)) * t;
    y = y + (std::fabs(y) * y - y) * 0.225f;
    // Odd half periods are the negative lobes.
    return std::fmod(n, 2.0f) != 0.0f ? -y : y;
}

float vec2::length() const { return std::sqrt(x * x + y * y); }

float vec3::length() const { return std::sqrt(x * x + y * y + z * z); }

kt_time kt_time::from_seconds(float t)
{
    kt_time time{};
    time.set_time_seconds(t);
    return time;
}

void kt_time::set_time_seconds(float t)
{
    minutes = truncate_to_uint(t * 0.016666668f);
    float r = t - static_cast<float>(minutes) * 60.0f;
    seconds = truncate_to_uint(r);
    milliseconds = truncate_to_uint((r - static_cast<float>(seconds)) * 1000.0f);
}

vec2 camera::get_source_position(float w, float h, const vec2& p) const
{
    CameraTrig trig = camera_trig(rotation);
    float dx = p.x - w * 0.5f;
    float dy = p.y - h * 0.5f;
    return {(trig.s * dy + trig.c * dx) / (zoom * scale_x) + x, (trig.c * dy - trig.s * dx) / (zoom * scale_y) + y};
}

kt_rectangle camera::get_bounds(float w, float h, float k) const
{
    CameraTrig trig = camera_trig(rotation);
    float hw = w * 0.5f;
    float hh = h * 0.5f;
    // The extents of the rotated screen's corners along each world axis.
    float ex = std::max(std::fabs(trig.s * hh + trig.c * hw), std::fabs(-trig.s * hh + trig.c * hw));
    float ey = std::max(std::fabs(trig.c * hh - trig.s * hw), std::fabs(-trig.c * hh - trig.s * hw));
    ex = extent_over(ex, std::fabs(scale_x) * zoom);
    ey = extent_over(ey, std::fabs(scale_y) * zoom);
    kt_rectangle bounds;
    bounds.left = k * x - ex;
    bounds.right = k * x + ex;
    bounds.top = k * y - ey;
    bounds.bottom = k * y + ey;
    return bounds;
}
