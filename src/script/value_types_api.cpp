// Script bindings of the core value types.

#include <cstddef>
#include <string>

#include "script/script_api.h"
#include "script/script_binding.h"
#include "core/value_types.h"
#include "persist/object_serializer.h"

namespace {

// On x86-64 System V, classes up to 16 bytes travel in integer or SSE
// registers by their member types; the hint tells the library which.
// Larger ones (kt_transform, camera) are returned through memory as usual,
// but the library passes a by-value argument as the address of a copy: a
// native function bound to a script "camera" parameter must take
// `const camera&` in C++.
template <typename T>
asDWORD value_flags(asDWORD layout_hint)
{
    // asOBJ_POD lets the library copy these types with plain memory copies, without registered
    // behaviours. asGetTypeTraits adds the flags for whichever constructor, destructor and
    // assignment T has in C++.
    return asOBJ_VALUE | asOBJ_POD | asGetTypeTraits<T>() | layout_hint;
}

// Registers the members of one script type and labels each failure for check_registration as
// "type::declaration". It keeps only a pointer to the type name, so the name must outlive the
// binder, as string literals do.
class TypeBinder {
public:
    TypeBinder(asIScriptEngine* engine, const char* type) : m_engine(engine), m_type(type) {}

    template <typename T>
    void declare(asDWORD layout_hint)
    {
        // Must come before every property, constructor and method of the type, since the library
        // rejects members of an undeclared type.
        check_registration(m_engine->RegisterObjectType(m_type, sizeof(T), value_flags<T>(layout_hint)), m_type);
    }
    void property(const char* decl, size_t offset)
    {
        check_registration(m_engine->RegisterObjectProperty(m_type, decl, static_cast<int>(offset)),
                           where(decl).c_str());
    }
    void constructor(const char* decl, const asSFuncPtr& function)
    {
        // asCALL_CDECL_OBJLAST passes the object under construction as the last parameter, which
        // is the order the constructor helpers below expect.
        check_registration(
            m_engine->RegisterObjectBehaviour(m_type, asBEHAVE_CONSTRUCT, decl, function, asCALL_CDECL_OBJLAST),
            where(decl).c_str());
    }
    void method(const char* decl, const asSFuncPtr& function)
    {
        // asCALL_THISCALL calls the C++ member function directly on the script object.
        check_registration(m_engine->RegisterObjectMethod(m_type, decl, function, asCALL_THISCALL),
                           where(decl).c_str());
    }

private:
    // Gives labels such as "vec2::float x".
    std::string where(const char* decl) const { return std::string(m_type) + "::" + decl; }

    asIScriptEngine* m_engine;
    const char* m_type;
};

// Script constructors: the object pointer comes last. The default vec2 and
// vec3 constructors leave the components as they are, like the C++ types.
void vec2_default(vec2*) {}
void vec2_copy(const vec2& other, vec2* self) { *self = other; }
void vec2_init(float x, float y, vec2* self) { *self = {x, y}; }

void vec3_default(vec3*) {}
void vec3_copy(const vec3& other, vec3* self) { *self = other; }
void vec3_init(float x, float y, float z, vec3* self) { *self = {x, y, z}; }

// Unlike vec2 and vec3, a default kt_rectangle is set to all zeros.
void rectangle_default(kt_rectangle* self) { *self = {0.0f, 0.0f, 0.0f, 0.0f}; }
void rectangle_copy(const kt_rectangle& other, kt_rectangle* self) { *self = other; }
// The four floats are read as x, y, width and height through from_xywh, not in the top, left,
// bottom, right order of the properties.
void rectangle_init(float x, float y, float w, float h, kt_rectangle* self)
{
    *self = kt_rectangle::from_xywh(x, y, w, h);
}

// The only constructor registered for kt_time; it replaces the whole value with
// kt_time::from_seconds of its argument.
void time_init(float t, kt_time* self) { *self = kt_time::from_seconds(t); }

void register_vec2(asIScriptEngine* engine)
{
    TypeBinder b(engine, "vec2");
    b.declare<vec2>(asOBJ_APP_CLASS_ALLFLOATS);
    b.property("float x", offsetof(vec2, x));
    b.property("float y", offsetof(vec2, y));
    b.constructor("void f()", asFUNCTION(vec2_default));
    b.constructor("void f(const vec2 &in)", asFUNCTION(vec2_copy));
    b.constructor("void f(float, float)", asFUNCTION(vec2_init));
    // asMETHODPR picks each operator by its exact C++ signature, because +=, *= and /= are
    // overloaded for both vectors and floats.
    b.method("vec2 &opAddAssign(const vec2 &in)", asMETHODPR(vec2, operator+=, (const vec2&), vec2&));
    b.method("vec2 &opSubAssign(const vec2 &in)", asMETHODPR(vec2, operator-=, (const vec2&), vec2&));
    b.method("vec2 &opMulAssign(const vec2 &in)", asMETHODPR(vec2, operator*=, (const vec2&), vec2&));
    b.method("vec2 &opDivAssign(const vec2 &in)", asMETHODPR(vec2, operator/=, (const vec2&), vec2&));
    b.method("vec2 &opMulAssign(float)", asMETHODPR(vec2, operator*=, (float), vec2&));
    b.method("vec2 &opDivAssign(float)", asMETHODPR(vec2, operator/=, (float), vec2&));
    // The library uses opEquals for both == and !=.
    b.method("bool opEquals(const vec2 &in) const", asMETHODPR(vec2, operator==, (const vec2&) const, bool));
    b.method("vec2 opAdd(const vec2 &in)", asMETHODPR(vec2, operator+, (const vec2&) const, vec2));
    b.method("vec2 opSub(const vec2 &in)", asMETHODPR(vec2, operator-, (const vec2&) const, vec2));
    b.method("vec2 opMul(const float) const", asMETHODPR(vec2, operator*, (float) const, vec2));
    // opMul_r maps to the same v * f, so a script can write 2 * v as well as v * 2.
    b.method("vec2 opMul_r(const float) const", asMETHODPR(vec2, operator*, (float) const, vec2));
    b.method("vec2 opDiv(const float)", asMETHODPR(vec2, operator/, (float) const, vec2));
    b.method("float length() const", asMETHOD(vec2, length));
}

void register_vec3(asIScriptEngine* engine)
{
    TypeBinder b(engine, "vec3");
    b.declare<vec3>(asOBJ_APP_CLASS_ALLFLOATS);
    b.property("float x", offsetof(vec3, x));
    b.property("float y", offsetof(vec3, y));
    b.property("float z", offsetof(vec3, z));
    b.constructor("void f()", asFUNCTION(vec3_default));
    b.constructor("void f(const vec3 &in)", asFUNCTION(vec3_copy));
    b.constructor("void f(float, float, float)", asFUNCTION(vec3_init));
    b.method("vec3 &opAddAssign(const vec3 &in)", asMETHODPR(vec3, operator+=, (const vec3&), vec3&));
    b.method("vec3 &opSubAssign(const vec3 &in)", asMETHODPR(vec3, operator-=, (const vec3&), vec3&));
    b.method("vec3 &opMulAssign(const vec3 &in)", asMETHODPR(vec3, operator*=, (const vec3&), vec3&));
    b.method("vec3 &opMulAssign(float)", asMETHODPR(vec3, operator*=, (float), vec3&));
    b.method("vec3 &opDivAssign(const vec3 &in)", asMETHODPR(vec3, operator/=, (const vec3&), vec3&));
    b.method("vec3 &opDivAssign(float)", asMETHODPR(vec3, operator/=, (float), vec3&));
    b.method("bool opEquals(const vec3 &in) const", asMETHODPR(vec3, operator==, (const vec3&) const, bool));
    b.method("vec3 opAdd(const vec3 &in) const", asMETHODPR(vec3, operator+, (const vec3&) const, vec3));
    b.method("vec3 opSub(const vec3 &in) const", asMETHODPR(vec3, operator-, (const vec3&) const, vec3));
    b.method("vec3 opMul(float) const", asMETHODPR(vec3, operator*, (float) const, vec3));
    b.method("vec3 opMul_r(float) const", asMETHODPR(vec3, operator*, (float) const, vec3));
    b.method("vec3 opDiv(float) const", asMETHODPR(vec3, operator/, (float) const, vec3));
    b.method("float length() const", asMETHOD(vec3, length));
}

// Both types get properties only, with no constructors or operators. matrix2x2 must be declared
// before kt_transform names it as a property type, and vec2 before that.
void register_matrix_and_transform(asIScriptEngine* engine)
{
    TypeBinder m(engine, "matrix2x2");
    m.declare<matrix2x2>(asOBJ_APP_CLASS_ALLFLOATS);
    m.property("float xx", offsetof(matrix2x2, xx));
    m.property("float xy", offsetof(matrix2x2, xy));
    m.property("float yx", offsetof(matrix2x2, yx));
    m.property("float yy", offsetof(matrix2x2, yy));

    TypeBinder t(engine, "kt_transform");
    t.declare<kt_transform>(asOBJ_APP_CLASS_ALLFLOATS);
    // The offsets are those of the C++ struct, so position and matrix refer to the nested vec2 and
    // matrix2x2 in place.
    t.property("vec2 position", offsetof(kt_transform, position));
    t.property("matrix2x2 matrix", offsetof(kt_transform, matrix));
}

void register_rectangle(asIScriptEngine* engine)
{
    TypeBinder b(engine, "kt_rectangle");
    b.declare<kt_rectangle>(asOBJ_APP_CLASS_ALLFLOATS);
    b.property("float top", offsetof(kt_rectangle, top));
    b.property("float left", offsetof(kt_rectangle, left));
    b.property("float bottom", offsetof(kt_rectangle, bottom));
    b.property("float right", offsetof(kt_rectangle, right));
    b.constructor("void f()", asFUNCTION(rectangle_default));
    b.constructor("void f(const kt_rectangle &in)", asFUNCTION(rectangle_copy));
    b.constructor("void f(float, float, float, float)", asFUNCTION(rectangle_init));
    b.method("float get_width()", asMETHOD(kt_rectangle, get_width));
    b.method("float get_height()", asMETHOD(kt_rectangle, get_height));
    // is_point_inside takes a vec2, so vec2 must already be registered.
    b.method("bool is_point_inside(const vec2 &in)", asMETHOD(kt_rectangle, is_point_inside));
}

// No declare here: register_value_types declares kt_time before anything else, and this function
// only adds its members.
void register_time_members(asIScriptEngine* engine)
{
    TypeBinder b(engine, "kt_time");
    b.property("uint minutes", offsetof(kt_time, minutes));
    b.property("uint seconds", offsetof(kt_time, seconds));
    b.property("uint milliseconds", offsetof(kt_time, milliseconds));
    b.constructor("void f(float)", asFUNCTION(time_init));
    b.method("void set_time_seconds(float)", asMETHOD(kt_time, set_time_seconds));
}

void register_camera(asIScriptEngine* engine)
{
    TypeBinder b(engine, "camera");
    b.declare<camera>(asOBJ_APP_CLASS_ALLFLOATS);
    b.property("float x", offsetof(camera, x));
    b.property("float y", offsetof(camera, y));
    b.property("float zoom", offsetof(camera, zoom));
    b.property("float rotation", offsetof(camera, rotation));
    b.property("float scale_x", offsetof(camera, scale_x));
    b.property("float scale_y", offsetof(camera, scale_y));
    // get_source_position takes its vec2 by const reference, so vec2 must be registered before
    // camera.
    b.method("vec2 get_source_position(float, float, const vec2 &in) const", asMETHOD(camera, get_source_position));
    // get_bounds is registered without const, so scripts cannot call it on a const camera.
    b.method("kt_rectangle get_bounds(float, float, float)", asMETHOD(camera, get_bounds));
}

} // namespace

void register_value_types(asIScriptEngine* engine)
{
    // Declaration order decides the type ids, so it stays fixed: kt_time is
    // declared first and completed after the others.
    TypeBinder(engine, "kt_time").declare<kt_time>(asOBJ_APP_CLASS_ALLINTS);
    // Types named in later declarations come first: vec2 precedes kt_transform, kt_rectangle and
    // camera, which use it in properties or method signatures.
    register_vec2(engine);
    register_vec3(engine);
    register_matrix_and_transform(engine);
    register_rectangle(engine);
    register_time_members(engine);
    register_camera(engine);

    // The object serializer writes each as its registered properties.
    for(const char* name : {"kt_time", "vec2", "vec3", "matrix2x2", "kt_transform", "kt_rectangle", "camera"})
        register_serial_value_type(name);
}
