// Script bindings of calendar time: the timedate type and its functions.

#include <cstddef>
#include <string>

#include "persist/object_serializer.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/utility_functions.h"

namespace {

void property(asIScriptEngine* engine, const char* decl, size_t offset)
{
    check_registration(engine->RegisterObjectProperty("timedate", decl, static_cast<int>(offset)),
                       (std::string("timedate::") + decl).c_str());
}

} // namespace

void register_time_api(asIScriptEngine* engine)
{
    // Only 32-bit ints. At 36 bytes it always travels in memory; the hint
    // keeps the flags true to the layout all the same.
    asDWORD flags = asOBJ_VALUE | asOBJ_POD | asGetTypeTraits<timedate>() | asOBJ_APP_CLASS_ALLINTS;
    check_registration(engine->RegisterObjectType("timedate", sizeof(timedate), flags), "timedate");
    property(engine, "int sec", offsetof(timedate, sec));
    property(engine, "int min", offsetof(timedate, min));
    property(engine, "int hour", offsetof(timedate, hour));
    property(engine, "int mday", offsetof(timedate, mday));
    property(engine, "int mon", offsetof(timedate, mon));
    property(engine, "int year", offsetof(timedate, year));
    property(engine, "int wday", offsetof(timedate, wday));
    property(engine, "int yday", offsetof(timedate, yday));
    property(engine, "int isdst", offsetof(timedate, isdst));
    register_serial_value_type("timedate");

    register_global(engine, "int timestamp_now()", asFUNCTION(timestamp_now));
    register_global(engine, "timedate localtime(int)", asFUNCTION(local_timedate));
    register_global(engine, "timedate gmtime(int)", asFUNCTION(utc_timedate));
}
