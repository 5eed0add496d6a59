#pragma once
// ktEntity (script type kt_entity): the engine's record of a script object
// implementing entity_base. It holds a counted reference to the script
// object and the bookkeeping of scenes and streaming; the engine reads and
// writes only properties 2 to 8 of the object:
//   2 x, 3 y (float pixels), 4 rotation (float degrees), 5 layer (int),
//   6 and 7 two directions (int, +1 or -1), 8 a flag (bool).
// Property 0 is the object's own kt_entity@ handle. A property missing or of
// another type reads as 0 and is not written.

#include "core/ref_counted.h"

#include <cstdint>

class asIScriptEngine;
class asIScriptObject;
class asITypeInfo;
class ktScene;
class ktSceneSegment;

enum ktEntityState : uint8_t {
    kt_entity_free = 0,
    kt_entity_placed = 1,         // placed in a segment
    kt_entity_pending_place = 2,  // waiting to be placed into a segment
    kt_entity_pending_remove = 3, // waiting to be taken out of its segment
};

class ktEntity : public ktRefCounted {
public:
    // References the script object (may be null) and caches its property
    // addresses. The caller hands the new entity to the collector.
    ktEntity(asIScriptObject* object, asIScriptEngine* engine);
    ~ktEntity() override;

    void visit_references(ktReferenceVisitor& visitor) override;

    asIScriptObject* script_object() const { return object_; }
    asITypeInfo* script_type() const { return object_type_; }
    asIScriptEngine* script_engine() const { return engine_; }
    // Holds `object` (counted) in place of any earlier one and caches its
    // property addresses; for an entity read back from bytes.
    void attach_object(asIScriptObject* object);

    uint32_t get_uid() const { return uid; }
    void set_stream_step(bool v) { stream_step = v ? 1 : 0; }
    void set_stream_out(bool v) { stream_out = v ? 1 : 0; }
    void set_stream_persist(bool v) { stream_persist = v ? 1 : 0; }

    // Properties 2-8 of the script object.
    float x() const { return px_ ? *px_ : 0.0f; }
    float y() const { return py_ ? *py_ : 0.0f; }
    float rotation() const { return prot_ ? *prot_ : 0.0f; }
    int32_t layer() const { return player_ ? *player_ : 0; }
    int32_t first_direction() const { return pdir1_ ? *pdir1_ : 0; }
    int32_t second_direction() const { return pdir2_ ? *pdir2_ : 0; }
    bool flag() const { return pflag_ ? *pflag_ : false; }
    void set_x(float v)
    {
        if(px_) *px_ = v;
    }
    void set_y(float v)
    {
        if(py_) *py_ = v;
    }
    void set_rotation(float v)
    {
        if(prot_) *prot_ = v;
    }
    void set_layer(int32_t v)
    {
        if(player_) *player_ = v;
    }
    void set_first_direction(int32_t v)
    {
        if(pdir1_) *pdir1_ = v;
    }
    void set_second_direction(int32_t v)
    {
        if(pdir2_) *pdir2_ = v;
    }
    void set_flag(bool v)
    {
        if(pflag_) *pflag_ = v;
    }

    uint32_t uid = 0;
    ktScene* scene = nullptr;          // not counted
    ktSceneSegment* segment = nullptr; // slot holding it while streamed
    uint8_t stepping = 0;              // 1 while in the scene's entity list
    uint8_t state = kt_entity_free;
    uint8_t initialised = 0; // handed out by prepare_step_initialise
    uint8_t stream_step = 0;
    uint8_t stream_out = 0;
    uint8_t stream_persist = 0;

private:
    void cache_properties();

    asIScriptObject* object_ = nullptr;
    asITypeInfo* object_type_ = nullptr;
    asIScriptEngine* engine_ = nullptr;
    float* px_ = nullptr;
    float* py_ = nullptr;
    float* prot_ = nullptr;
    int32_t* player_ = nullptr;
    int32_t* pdir1_ = nullptr;
    int32_t* pdir2_ = nullptr;
    bool* pflag_ = nullptr;
};
