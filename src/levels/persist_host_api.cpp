// The script host's class table and cached type ids, as persist records
// use them.

#include "levels/persist_object.h"
#include "script/script_host.h"

const ktPersistClassTable* host_persist_classes() { return kt_script_host ? &kt_script_host->class_table() : nullptr; }

bool host_persist_type_ids(asIScriptEngine* engine, int& string_id, int& vec2_id, int array_ids[6])
{
    if(!engine || !kt_script_host || kt_script_host->engine() != engine) return false;
    using P = ktScriptHost::PrimitiveType;
    string_id = kt_script_host->primitive_type_id(P::type_string);
    vec2_id = kt_script_host->primitive_type_id(P::type_vec2);
    for(int i = 0; i < 6; ++i) array_ids[i] = kt_script_host->primitive_type_id(P(P::type_array_bool + i));
    return string_id > 0; // filled after the build
}
