#pragma once
// The pieces of register_world_api, split over the world's *_api.cpp files.

#include <angelscript.h>

// kt_entity, kt_prop and kt_collision_shape: the types (declared before any
// scene method names them) and then their own methods.
void register_world_object_types(asIScriptEngine* engine);
void register_world_object_methods(asIScriptEngine* engine);
