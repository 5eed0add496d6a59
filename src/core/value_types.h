#pragma once
// Small value types shared by engine code and scripts. They stay trivially
// copyable aggregates with fixed layouts: scripts hold them by value, the
// script binding registers their members at byte offsets, and the native
// calling convention passes the small ones in registers.

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Sine approximation used where speed matters more than precision (camera
// maths, facing tests): a parabola refined once, error about 0.001.
float fast_sine(float radians);

struct vec2 {
    float x;
    float y;

    vec2& operator+=(const vec2& o)
    {
        x += o.x;
        y += o.y;
        return *this;
    }
    vec2& operator-=(const vec2& o)
    {
        x -= o.x;
        y -= o.y;
        return *this;
    }
    vec2& operator*=(const vec2& o)
    {
        x *= o.x;
        y *= o.y;
        return *this;
    }
    vec2& operator/=(const vec2& o)
    {
        x /= o.x;
        y /= o.y;
        return *this;
    }
    vec2& operator*=(float f)
    {
        x *= f;
        y *= f;
        return *this;
    }
    // Scripts rely on this being a multiplication by the reciprocal, which
    // can differ from a true division in the last bit.
    vec2& operator/=(float f) { return *this *= 1.0f / f; }
    bool operator==(const vec2& o) const { return x == o.x && y == o.y; }
    vec2 operator+(const vec2& o) const { return {x + o.x, y + o.y}; }
    vec2 operator-(const vec2& o) const { return {x - o.x, y - o.y}; }
    vec2 operator*(float f) const { return {x * f, y * f}; }
    vec2 operator/(float f) const { return *this * (1.0f / f); }
    float length() const;
};

inline vec2 operator*(float f, const vec2& v) { return v * f; }

struct vec3 {
    float x;
    float y;
    float z;

    vec3& operator+=(const vec3& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    vec3& operator-=(const vec3& o)
    {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    vec3& operator*=(const vec3& o)
    {
        x *= o.x;
        y *= o.y;
        z *= o.z;
        return *this;
    }
    vec3& operator/=(const vec3& o)
    {
        x /= o.x;
        y /= o.y;
        z /= o.z;
        return *this;
    }
    vec3& operator*=(float f)
    {
        x *= f;
        y *= f;
        z *= f;
        return *this;
    }
    vec3& operator/=(float f) { return *this *= 1.0f / f; } // reciprocal, as vec2
    bool operator==(const vec3& o) const { return x == o.x && y == o.y && z == o.z; }
    vec3 operator+(const vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    vec3 operator-(const vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    vec3 operator*(float f) const { return {x * f, y * f, z * f}; }
    vec3 operator/(float f) const { return *this * (1.0f / f); }
    float length() const;
};

inline vec3 operator*(float f, const vec3& v) { return v * f; }

struct matrix2x2 {
    float xx;
    float xy;
    float yx;
    float yy;
};

struct kt_transform {
    vec2 position;
    matrix2x2 matrix;
};

// Edges are inclusive: a point on the right or bottom edge is inside.
struct kt_rectangle {
    float top;
    float left;
    float bottom;
    float right;

    static kt_rectangle from_xywh(float x, float y, float width, float height) { return {y, x, y + height, x + width}; }
    float get_width() const { return right - left; }
    float get_height() const { return bottom - top; }
    bool is_point_inside(const vec2& p) const { return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom; }
};

// A duration split for display (level timers, score lists).
struct kt_time {
    uint32_t minutes;
    uint32_t seconds;
    uint32_t milliseconds;

    static kt_time from_seconds(float t);
    void set_time_seconds(float t);
};

// A view into the world: centre, zoom, rotation in degrees and axis scales.
struct camera {
    float x;
    float y;
    float zoom;
    float rotation;
    float scale_x;
    float scale_y;

    // The world point under screen point p of a w x h screen.
    vec2 get_source_position(float w, float h, const vec2& p) const;
    // The world rectangle this camera sees on a w x h screen, with the centre
    // scaled by k (1 for the ordinary view). A zoom or scale that is not
    // positive gives an infinite extent on that axis.
    kt_rectangle get_bounds(float w, float h, float k) const;
};

// Broken-down calendar time, the fields of the C library's tm in its order.
struct timedate {
    int32_t sec;
    int32_t min;
    int32_t hour;
    int32_t mday;
    int32_t mon;  // 0-11
    int32_t year; // since 1900
    int32_t wday; // 0 = Sunday
    int32_t yday; // 0-365
    int32_t isdst;
};

// The script binding copies these byte for byte and registers members by
// offset, so the layouts are part of the interface.
template <typename T>
inline constexpr bool kt_plain_value = std::is_trivially_copyable_v<T>&& std::is_standard_layout_v<T>;

static_assert(kt_plain_value<vec2> && sizeof(vec2) == 8);
static_assert(kt_plain_value<vec3> && sizeof(vec3) == 12);
static_assert(kt_plain_value<matrix2x2> && sizeof(matrix2x2) == 16);
static_assert(kt_plain_value<kt_transform> && sizeof(kt_transform) == 24);
static_assert(offsetof(kt_transform, matrix) == 8);
static_assert(kt_plain_value<kt_rectangle> && sizeof(kt_rectangle) == 16);
static_assert(offsetof(kt_rectangle, left) == 4 && offsetof(kt_rectangle, right) == 12);
static_assert(kt_plain_value<kt_time> && sizeof(kt_time) == 12);
static_assert(kt_plain_value<camera> && sizeof(camera) == 24);
static_assert(offsetof(camera, rotation) == 12 && offsetof(camera, scale_y) == 20);
static_assert(kt_plain_value<timedate> && sizeof(timedate) == 36);
static_assert(offsetof(timedate, isdst) == 32);
