// Hands new world objects to the script garbage collector with their
// registered type (cached by the host for the main engine).

#include "script/script_host.h"
#include "world/scene.h"

#include <angelscript.h>

#include <string>

void kt_world_notify_gc(asIScriptEngine* engine, ktRefCounted* object, const char* type_name)
{
    if(!engine || !object) return;
    asITypeInfo* type = nullptr;
    if(kt_script_host && kt_script_host->engine() == engine)
    {
        const std::string name = type_name;
        if(name == "kt_scene")
            type = kt_script_host->cached_type(ktScriptHost::cached_scene);
        else if(name == "kt_collision_shape")
            type = kt_script_host->cached_type(ktScriptHost::cached_collision_shape);
        else if(name == "kt_entity")
            type = kt_script_host->entity_type();
    }
    if(!type) type = engine->GetTypeInfoByName(type_name);
    // A type only declared for handles (its subsystem not registered) has no
    // collector behaviours; the collector would call through null.
    if(type && (type->GetFlags() & asOBJ_GC)) engine->NotifyGarbageCollectorOfNewObject(object, type);
}
