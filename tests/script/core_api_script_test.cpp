// Scripts using the core value types and global helpers through a real
// engine: registration, native calls by value, operators and the globals.

#include "script/script_api.h"

#include "core/log.h"
#include "core/value_types.h"
#include "support/script_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Native functions taking and returning each type by value. Every member
// comes back changed in its own way, so a member read from the wrong
// register or offset shows.
vec2 bump_vec2(vec2 v) { return {v.x + 1.0f, v.y * 2.0f}; }
vec3 bump_vec3(vec3 v) { return {v.x + 1.0f, v.y * 2.0f, v.z - 3.0f}; }
matrix2x2 bump_matrix(matrix2x2 m) { return {m.xx + 1.0f, m.xy * 2.0f, m.yx - 3.0f, m.yy * 4.0f}; }
kt_rectangle bump_rectangle(kt_rectangle r) { return {r.top + 1.0f, r.left * 2.0f, r.bottom - 3.0f, r.right * 4.0f}; }
kt_time bump_time(kt_time t) { return {t.minutes + 1, t.seconds * 2, t.milliseconds + 7}; }

// Types over 16 bytes: the library hands a native function the address of
// a copy where the System V ABI would copy the bytes onto the stack, so the
// C++ side takes a reference while the script declaration stays by value.
// Returning them by value is fine (the hidden result pointer).
kt_transform bump_transform(const kt_transform& t) { return {bump_vec2(t.position), bump_matrix(t.matrix)}; }
camera bump_camera(const camera& c)
{
    return {c.x + 1.0f, c.y * 2.0f, c.zoom - 3.0f, c.rotation * 4.0f, c.scale_x + 5.0f, c.scale_y * 6.0f};
}
timedate bump_timedate(const timedate& d)
{
    return {d.sec + 1, d.min + 2, d.hour + 3, d.mday + 4, d.mon + 5, d.year + 6, d.wday + 7, d.yday + 8, d.isdst + 9};
}

// Small structs split between integer and SSE registers next to scalars:
// the arguments must still line up.
vec3 mixed_arguments(int i, vec2 a, float f, kt_time t, vec3 b, double d, kt_rectangle r)
{
    // Each argument feeds the result, so reading any argument from the wrong register or stack
    // slot changes a sum.
    return {a.x + b.x * f + static_cast<float>(i), a.y + static_cast<float>(t.seconds) + r.left,
            b.z + static_cast<float>(d) + r.bottom};
}

// Large ones (by address) between register arguments.
vec2 mixed_large_arguments(float f, const camera& c, int i, const timedate& d, vec2 v)
{
    // f, c.scale_y and v.x meet in x, while i and d.isdst meet in y, so a misplaced address or
    // register shows in one of them.
    return {f + c.scale_y + v.x, static_cast<float>(i + d.isdst) + v.y};
}

// Fails the current test, naming the declaration, when RegisterGlobalFunction returns a negative
// code.
void check(int r, const char* decl) { EXPECT_GE(r, 0) << "could not register test function " << decl; }

void register_core_api(asIScriptEngine* engine)
{
    register_value_types(engine);
    register_utility_api(engine);
    register_time_api(engine);
}

void register_with_test_functions(asIScriptEngine* engine)
{
    register_core_api(engine);
    struct Native {
        const char* decl;
        asSFuncPtr function;
    };
    // The eight bump overloads are picked by the argument type in the script.
    const Native natives[] = {
        {"vec2 bump(vec2)", asFUNCTION(bump_vec2)},
        {"vec3 bump(vec3)", asFUNCTION(bump_vec3)},
        {"matrix2x2 bump(matrix2x2)", asFUNCTION(bump_matrix)},
        {"kt_rectangle bump(kt_rectangle)", asFUNCTION(bump_rectangle)},
        {"kt_time bump(kt_time)", asFUNCTION(bump_time)},
        {"kt_transform bump(kt_transform)", asFUNCTION(bump_transform)},
        {"camera bump(camera)", asFUNCTION(bump_camera)},
        {"timedate bump(timedate)", asFUNCTION(bump_timedate)},
        {"vec3 mixed_arguments(int, vec2, float, kt_time, vec3, double, kt_rectangle)", asFUNCTION(mixed_arguments)},
        {"vec2 mixed_large_arguments(float, camera, int, timedate, vec2)", asFUNCTION(mixed_large_arguments)},
    };
    // Each is registered as asCALL_CDECL, so the library makes the native call with the platform's
    // C calling convention, which is what the by-value cases exercise.
    for(const Native& n : natives) check(engine->RegisterGlobalFunction(n.decl, n.function, asCALL_CDECL), n.decl);
}

// Script helpers shared by the snippets below (the types have no
// constructors for these in the interface).
const char* const kPrelude = R"(
camera make_camera(float x, float y, float zoom, float rotation, float sx, float sy)
{
    camera c;
    c.x = x; c.y = y; c.zoom = zoom; c.rotation = rotation; c.scale_x = sx; c.scale_y = sy;
    return c;
}
matrix2x2 make_matrix(float xx, float xy, float yx, float yy)
{
    matrix2x2 m;
    m.xx = xx; m.xy = xy; m.yx = yx; m.yy = yy;
    return m;
}
)";

class CoreApiScriptTest : public ::testing::Test {
protected:
    // Every test gets its own harness and engine with the core groups and the test functions.
    CoreApiScriptTest() : harness_(register_with_test_functions) {}

    // Builds `body` as the body of "void run()" and runs it; the body checks
    // its results with test_expect.
    void run(const std::string& body)
    {
        // If the build fails nothing runs, so a body's checks only count once it compiles.
        if(harness_.build(std::string(kPrelude) + "void run()\n{\n" + body + "\n}\n")) harness_.call("void run()");
    }

    float float_of(const std::string& expression)
    {
        // Returns 0 when the expression does not build.
        if(!harness_.build(std::string(kPrelude) + "float f() { return " + expression + "; }")) return 0.0f;
        return harness_.call_float("float f()");
    }

    ScriptHarness harness_;
};

TEST_F(CoreApiScriptTest, RegistersBesideTheAddOnsWithoutMessages)
{
    // Registration alone must leave no messages in the harness.
    EXPECT_TRUE(harness_.messages().empty()) << harness_.messages_text();
    // The math add-on's functions and ours live side by side.
    EXPECT_FLOAT_EQ(float_of("abs(round(-2.5f)) + floor(1.5f) + min(4.0f, 2.0f) + lerp(0.0f, 8.0f, 0.5f)"), 10.0f);
    EXPECT_TRUE(harness_.messages().empty()) << harness_.messages_text();
}

TEST_F(CoreApiScriptTest, ValueTypeFlagsAndSizes)
{
    struct Case {
        const char* name;
        int size;
        asDWORD hint;
    };
    // Sizes are the member sizes added up. kt_transform is a vec2 and a matrix2x2, 8 + 16 = 24;
    // camera is six floats, 24; timedate is nine ints, 36.
    const Case cases[] = {
        {"vec2", 8, asOBJ_APP_CLASS_ALLFLOATS},          {"vec3", 12, asOBJ_APP_CLASS_ALLFLOATS},
        {"matrix2x2", 16, asOBJ_APP_CLASS_ALLFLOATS},    {"kt_transform", 24, asOBJ_APP_CLASS_ALLFLOATS},
        {"kt_rectangle", 16, asOBJ_APP_CLASS_ALLFLOATS}, {"kt_time", 12, asOBJ_APP_CLASS_ALLINTS},
        {"camera", 24, asOBJ_APP_CLASS_ALLFLOATS},       {"timedate", 36, asOBJ_APP_CLASS_ALLINTS},
    };
    for(const Case& c : cases)
    {
        asITypeInfo* type = harness_.engine()->GetTypeInfoByName(c.name);
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(static_cast<int>(type->GetSize()), c.size) << c.name;
        // The hint tells the library whether the type holds only floats or only ints, which
        // decides how native calls pass it by value.
        asDWORD required = asOBJ_VALUE | asOBJ_POD | asOBJ_APP_CLASS | c.hint;
        // Masking allows other flags as well; only these must all be set.
        EXPECT_EQ(type->GetFlags() & required, required) << c.name;
    }
}

TEST_F(CoreApiScriptTest, TypesAreRegisteredInTheFixedOrder)
{
    // The test takes ascending ids from GetTypeIdByDecl as proof of the registration order;
    // timedate is not in the list.
    const char* const order[] = {"kt_time", "vec2", "vec3", "matrix2x2", "kt_transform", "kt_rectangle", "camera"};
    int previous = -1;
    for(const char* name : order)
    {
        int id = harness_.engine()->GetTypeIdByDecl(name);
        EXPECT_GT(id, previous) << name;
        previous = id;
    }
}

TEST_F(CoreApiScriptTest, ValueTypesPassAndReturnByValueThroughNativeFunctions)
{
    struct Case {
        const char* type;
        const char* body;
    };
    // Worked values: vec2(3, 4) becomes (3 + 1, 4 * 2) = (4, 8). kt_time(125.5) is 2 min 5 s 500
    // ms, bumped to 3 min 10 s 507 ms. make_matrix(1, 2, 3, 4) becomes (2, 4, 0, 16).
    const Case cases[] = {
        {"vec2", "vec2 r = bump(vec2(3, 4)); test_expect(r.x == 4 && r.y == 8);"},
        {"vec3", "vec3 r = bump(vec3(3, 4, 5)); test_expect(r.x == 4 && r.y == 8 && r.z == 2);"},
        {"matrix2x2", "matrix2x2 r = bump(make_matrix(1, 2, 3, 4));"
                      "test_expect(r.xx == 2 && r.xy == 4 && r.yx == 0 && r.yy == 16);"},
        {"kt_rectangle",
         "kt_rectangle r = bump(kt_rectangle(10, 20, 30, 40));" // top 20, left 10, bottom 60, right 40
         "test_expect(r.top == 21 && r.left == 20 && r.bottom == 57 && r.right == 160);"},
        {"kt_time", "kt_time r = bump(kt_time(125.5f));"
                    "test_expect(r.minutes == 3 && r.seconds == 10 && r.milliseconds == 507);"},
        {"kt_transform", "kt_transform t; t.position = vec2(3, 4); t.matrix = make_matrix(1, 2, 3, 4);"
                         "kt_transform r = bump(t);"
                         "test_expect(r.position.x == 4 && r.position.y == 8);"
                         "test_expect(r.matrix.xx == 2 && r.matrix.xy == 4 && r.matrix.yx == 0 && r.matrix.yy == 16);"},
        {"camera",
         "camera r = bump(make_camera(1, 2, 3, 4, 5, 6));"
         "test_expect(r.x == 2 && r.y == 4 && r.zoom == 0 && r.rotation == 16 && r.scale_x == 10 && r.scale_y == 36);"},
        {"timedate", "timedate d; d.sec = 1; d.min = 2; d.hour = 3; d.mday = 4; d.mon = 5; d.year = 6; d.wday = 7;"
                     "d.yday = 8; d.isdst = 9;"
                     "timedate r = bump(d);"
                     "test_expect(r.sec == 2 && r.min == 4 && r.hour == 6 && r.mday == 8 && r.mon == 10);"
                     "test_expect(r.year == 12 && r.wday == 14 && r.yday == 16 && r.isdst == 18);"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        run(c.body);
    }
}

TEST_F(CoreApiScriptTest, MixedArgumentsLineUp)
{
    run("vec3 r = mixed_arguments(5, vec2(1, 2), 3, kt_time(65), vec3(10, 20, 30), 0.5, kt_rectangle(7, 8, 9, 10));"
        // x: 1 + 10 * 3 + 5; y: 2 + 5 + 7 (left); z: 30 + 0.5 + 18 (bottom)
        "test_expect(r.x == 36, 'x ' + r.x); test_expect(r.y == 14, 'y ' + r.y);"
        "test_expect(r.z == 48.5f, 'z ' + r.z);");
    // x is f 1 + scale_y 20 + v.x 300 = 321; y is i 3 + isdst 100 + v.y 4000 = 4103.
    run("timedate d; d.isdst = 100;"
        "vec2 r = mixed_large_arguments(1, make_camera(0, 0, 1, 0, 1, 20), 3, d, vec2(300, 4000));"
        "test_expect(r.x == 321 && r.y == 4103, 'large ' + r.x + ', ' + r.y);");
}

TEST_F(CoreApiScriptTest, ScriptsReturnValueTypesToTheHost)
{
    // Each function returns a value type to the host, which reads it below through GetReturnObject
    // right after its call.
    ASSERT_NE(harness_.build(std::string(kPrelude) + R"(
vec2 v2() { return vec2(1.5f, -2); }
vec3 v3() { return vec3(1, 2, 3) * 2; }
kt_rectangle rect() { return kt_rectangle(1, 2, 3, 4); }
camera cam() { return make_camera(1, 2, 3, 4, 5, 6); }
kt_time time() { return kt_time(61.25f); }
)"),
              nullptr);

    asIScriptContext* ctx = harness_.call("vec2 v2()");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(*static_cast<vec2*>(ctx->GetReturnObject()), (vec2{1.5f, -2.0f}));

    ctx = harness_.call("vec3 v3()");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(*static_cast<vec3*>(ctx->GetReturnObject()), (vec3{2.0f, 4.0f, 6.0f}));

    ctx = harness_.call("kt_rectangle rect()");
    ASSERT_NE(ctx, nullptr);
    // kt_rectangle(1, 2, 3, 4) is left 1, top 2, width 3 and height 4, so bottom = 2 + 4 = 6 and
    // right = 1 + 3 = 4.
    const auto* r = static_cast<kt_rectangle*>(ctx->GetReturnObject());
    EXPECT_EQ(r->top, 2.0f);
    EXPECT_EQ(r->left, 1.0f);
    EXPECT_EQ(r->bottom, 6.0f);
    EXPECT_EQ(r->right, 4.0f);

    ctx = harness_.call("camera cam()");
    ASSERT_NE(ctx, nullptr);
    const camera expected{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    // Compared byte for byte, so the member order and layout of the returned camera must match the
    // C++ struct exactly.
    EXPECT_EQ(std::memcmp(ctx->GetReturnObject(), &expected, sizeof(camera)), 0);

    ctx = harness_.call("kt_time time()");
    ASSERT_NE(ctx, nullptr);
    const auto* t = static_cast<kt_time*>(ctx->GetReturnObject());
    // kt_time(61.25) splits into 1 minute, 1 second and 250 milliseconds.
    EXPECT_EQ(t->minutes, 1u);
    EXPECT_EQ(t->seconds, 1u);
    EXPECT_EQ(t->milliseconds, 250u);
}

TEST_F(CoreApiScriptTest, Vec2Operators)
{
    // Every result here is exact in float, so == is used throughout.
    run(R"(
    vec2 a(1, 2);
    vec2 b(a);
    test_expect(a == b, 'copy');
    a += vec2(3, 4);   test_expect(a == vec2(4, 6), '+=');
    a -= vec2(1, 1);   test_expect(a == vec2(3, 5), '-=');
    a *= vec2(2, 3);   test_expect(a == vec2(6, 15), '*= vec2');
    a /= vec2(3, 5);   test_expect(a == vec2(2, 3), '/= vec2');
    a *= 2;            test_expect(a == vec2(4, 6), '*= float');
    test_expect(a + vec2(1, 1) == vec2(5, 7), '+');
    test_expect(a - vec2(1, 1) == vec2(3, 5), '-');
    test_expect(a * 0.5f == vec2(2, 3), '*');
    test_expect(0.5f * a == vec2(2, 3), '* reversed');
    test_expect(!(a == vec2(4, 7)), '==');
    test_expect(a != vec2(4, 7), '!=');
    test_expect(vec2(3, 4).length() == 5, 'length');
    // Division by a float is a multiplication by its reciprocal.
    float q = 3.0f * (1.0f / 7.0f);
    test_expect(q != 3.0f / 7.0f, 'the case distinguishes');
    vec2 d = vec2(3, 3) / 7.0f;  test_expect(d.x == q && d.y == q, '/');
    vec2 e(3, 3); e /= 7.0f;     test_expect(e.x == q && e.y == q, '/=');
    )");
}

TEST_F(CoreApiScriptTest, Vec3Operators)
{
    run(R"(
    vec3 a(1, 2, 3);
    vec3 b(a);
    test_expect(a == b, 'copy');
    a += vec3(1, 1, 1);     test_expect(a == vec3(2, 3, 4), '+=');
    a -= vec3(0, 1, 0);     test_expect(a == vec3(2, 2, 4), '-=');
    a *= vec3(2, 3, 0.5f);  test_expect(a == vec3(4, 6, 2), '*= vec3');
    a /= vec3(4, 3, 2);     test_expect(a == vec3(1, 2, 1), '/= vec3');
    a *= 3;                 test_expect(a == vec3(3, 6, 3), '*= float');
    const vec3 c = a;
    test_expect(c + c == 2 * c, '+ and * reversed on const');
    test_expect(c - c == vec3(0, 0, 0), '-');
    test_expect(c * 2 == vec3(6, 12, 6), '*');
    test_expect(vec3(2, 3, 6).length() == 7, 'length');
    float q = 3.0f * (1.0f / 7.0f);
    vec3 d = vec3(3, 3, 3) / 7.0f;  test_expect(d.z == q, '/');
    vec3 e(3, 3, 3); e /= 7.0f;     test_expect(e.x == q, '/=');
    )");
}

TEST_F(CoreApiScriptTest, RectangleAndTime)
{
    // kt_rectangle(10, 20, 30, 40) gives left, top, width and height. The right and bottom edges
    // count as inside, but half a unit past them does not.
    run(R"(
    kt_rectangle r(10, 20, 30, 40);
    test_expect(r.left == 10 && r.top == 20 && r.right == 40 && r.bottom == 60, 'constructor');
    test_expect(r.get_width() == 30 && r.get_height() == 40, 'size');
    test_expect(r.is_point_inside(vec2(40, 60)), 'corner inside');
    test_expect(!r.is_point_inside(vec2(40.5f, 60)), 'outside');
    kt_rectangle z;
    test_expect(z.top == 0 && z.left == 0 && z.bottom == 0 && z.right == 0, 'default is zero');
    kt_rectangle copy(r);
    test_expect(copy.right == 40, 'copy');

    kt_time t(125.5f);
    test_expect(t.minutes == 2 && t.seconds == 5 && t.milliseconds == 500, 'kt_time(125.5)');
    t.set_time_seconds(61.25f);
    test_expect(t.minutes == 1 && t.seconds == 1 && t.milliseconds == 250, 'set_time_seconds');
    )");
}

TEST_F(CoreApiScriptTest, CameraMethods)
{
    // The camera sits at (100, 50) with zoom 2 and scale (1, 0.5) on an 800 x 600 view. So x =
    // (500 - 400) / 2 / 1 + 100 = 150 and y = (360 - 300) / 2 / 0.5 + 50 = 110. The bounds are 100
    // ± 400 / 2 / 1 and 50 ± 300 / 2 / 0.5.
    run(R"(
    camera c = make_camera(100, 50, 2, 0, 1, 0.5f);
    vec2 p = c.get_source_position(800, 600, vec2(500, 360));
    test_expect(p.x == 150 && p.y == 110, 'source position ' + p.x + ', ' + p.y);
    kt_rectangle b = c.get_bounds(800, 600, 1);
    test_expect(b.left == -100 && b.right == 300, 'bounds x ' + b.left + ', ' + b.right);
    test_expect(b.top == -250 && b.bottom == 350, 'bounds y ' + b.top + ', ' + b.bottom);
    )");
}

TEST_F(CoreApiScriptTest, GlobalFunctionsReturningFloats)
{
    struct Case {
        const char* expression;
        float value;
    };
    // round goes away from zero at .5 for both signs. A camera lerp takes rotation the short way
    // round, so 350 and 10 meet at 0, while zoom goes plainly from 1 to 3. Angles are in degrees,
    // with 0 pointing to negative y and 90 to positive x, matching lengthdir_x and lengthdir_y.
    // string_to_float and string_to_int skip leading spaces and stop at the first character that
    // is not part of the number. read_float of an empty string gives 0, and write_float gives four
    // bytes.
    const Case cases[] = {
        {"round(2.5f)", 3.0f},
        {"round(-2.5f)", -3.0f},
        {"min(1.0f, 2.0f) + max(1.0f, 2.0f) * 10", 21.0f},
        {"lerp(0.0f, 10.0f, 0.25f)", 2.5f},
        {"lerp(vec2(0, 0), vec2(10, 20), 0.5f).y", 10.0f},
        {"lerp(vec3(0, 0, 2), vec3(4, 8, 4), 0.25f).z", 2.5f},
        {"lerp(kt_rectangle(0, 0, 10, 10), kt_rectangle(20, 0, 10, 10), 0.5f).left", 10.0f},
        {"lerp(make_camera(0, 0, 1, 350, 1, 1), make_camera(10, 0, 3, 10, 1, 1), 0.5f).rotation", 0.0f},
        {"lerp(make_camera(0, 0, 1, 350, 1, 1), make_camera(10, 0, 3, 10, 1, 1), 0.5f).zoom", 2.0f},
        {"point_distance(0, 0, 3, 4)", 5.0f},
        {"point_angle(0, 0, 0, -1)", 0.0f},
        {"point_angle(0, 0, 1, 0)", 90.0f},
        {"lengthdir_x(1, 90)", 1.0f},
        {"lengthdir_y(1, 0)", -1.0f},
        {"string_to_float('  -2.25x')", -2.25f},
        {"float(string_to_int(' -17abc'))", -17.0f},
        {"read_float(write_float(1.25f))", 1.25f},
        {"read_float('')", 0.0f},
        {"float(write_float(1).length())", 4.0f},
    };
    for(const Case& c : cases) EXPECT_FLOAT_EQ(float_of(c.expression), c.value) << c.expression;
}

TEST_F(CoreApiScriptTest, GlobalFunctionsReturningIntegers)
{
    struct Case {
        const char* expression;
        uint32_t value;
    };
    // hex_to_int keeps only what fits in 32 bits, so a ninth leading digit is lost. It reads a
    // non-hex character as 0, so '1g' is 0x10. Blending 0xFF with 0x00 at 0.5 gives 0x7F in every
    // channel. gmtime counts years from 1900 and yday from 0, so 31536000 seconds, exactly 365
    // days, gives year 71.
    const Case cases[] = {
        {"hex_to_int('000000ff')", 255},
        {"hex_to_int('F000000ff')", 255},
        {"hex_to_int('1g')", 0x10},
        {"blend_colours(0xFF00FF00, 0x00FF00FF, 0.5f)", 0x7F7F7F7Fu},
        {"uint(string_to_int('42'))", 42},
        {"kt_time(125.5f).milliseconds", 500},
        {"uint(gmtime(31536000).year)", 71},
        {"uint(gmtime(951782400).yday)", 59},
        {"uint(localtime(1234567890).year)", 109},
    };
    for(const Case& c : cases)
    {
        // These expressions need no prelude, so the bare function is built; a failed build skips
        // the comparison.
        if(harness_.build(std::string("uint f() { return ") + c.expression + "; }"))
        {
            EXPECT_EQ(harness_.call_dword("uint f()"), c.value) << c.expression;
        }
    }
}

TEST_F(CoreApiScriptTest, GlobalFunctionsReturningStrings)
{
    struct Case {
        const char* expression;
        std::string value;
    };
    // Input to uncompress that was never compressed, or a compressed string cut to six bytes,
    // gives an empty string. The second argument to compress is 9 in one case.
    const Case cases[] = {
        {"int_to_hex(255)", "000000ff"},
        {"sha2('abc')", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"uncompress(compress('hello hello hello'))", "hello hello hello"},
        {"uncompress(compress('level nine', 9))", "level nine"},
        {"uncompress('abc')", ""},
        {"uncompress(compress('x').substr(0, 6))", ""},
        {"write_float(1)", std::string("\x00\x00\x80\x3F", 4)},
    };
    for(const Case& c : cases)
    {
        if(harness_.build(std::string("string f() { return ") + c.expression + "; }"))
        {
            EXPECT_EQ(harness_.call_string("string f()"), c.value) << c.expression;
        }
    }
}

TEST_F(CoreApiScriptTest, TimeFunctions)
{
    // gmtime(-1) is the last second before the epoch: year 69, month 11 counted from 0, day 31,
    // 23:59:59, wday 3 and yday 364. gmtime(0) is taken as the current time, so the year is at
    // least 120.
    run(R"(
    int now = timestamp_now();
    test_expect(now > 1600000000, 'timestamp ' + now);
    timedate d = gmtime(-1);
    test_expect(d.year == 69 && d.mon == 11 && d.mday == 31 && d.hour == 23 && d.min == 59 && d.sec == 59, 'gmtime');
    test_expect(d.wday == 3 && d.yday == 364 && d.isdst == 0, 'gmtime week and year days');
    timedate today = gmtime(0);
    test_expect(today.year >= 120, 'zero means now');
    )");
}

// Registering the same names twice must fail loudly: a line on standard
// output and the declaration in the log.
TEST(CoreApiRegistrationTest, FailedRegistrationIsLoud)
{
    namespace fs = std::filesystem;
    // The log goes to a file in the system temporary folder, which is read back and removed below.
    const fs::path log_path = fs::temp_directory_path() / "mw_core_api_registration.log";
    ScriptHarness harness(register_core_api);
    ASSERT_TRUE(harness.messages().empty()) << harness.messages_text();

    // Registering the value types and time functions again on the same engine makes each
    // registration collide with the first. Standard output is captured, and the log is open only
    // for these calls.
    testing::internal::CaptureStdout();
    log_open(log_path.c_str());
    register_value_types(harness.engine());
    register_time_api(harness.engine());
    log_close();
    std::string out = testing::internal::GetCapturedStdout();

    std::ifstream in(log_path);
    std::stringstream logged;
    logged << in.rdbuf();
    in.close();
    // The log file is removed before the checks, so a failing expectation leaves no file behind.
    fs::remove(log_path);

    // Standard output gets the bare line, while the log gets lines naming what failed, such as
    // vec2, timedate and the declaration int timestamp_now(); the bare line must not reach the
    // log.
    EXPECT_NE(out.find("Failed to register\n"), std::string::npos);
    EXPECT_NE(logged.str().find("Failed to register vec2"), std::string::npos) << logged.str();
    EXPECT_NE(logged.str().find("Failed to register timedate"), std::string::npos) << logged.str();
    EXPECT_NE(logged.str().find("int timestamp_now()"), std::string::npos) << logged.str();
    EXPECT_EQ(logged.str().find("Failed to register\n"), std::string::npos) << "the bare line stays off the log";
}

} // namespace
