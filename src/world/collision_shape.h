#pragma once
// ktCollisionShape (script type kt_collision_shape): an axis-aligned
// rectangle in world pixels attached to an entity, so that entities find
// each other by overlap. The scene's shape list holds one reference.

#include "core/ref_counted.h"
#include "core/value_types.h"

#include <cstdint>

class asIScriptObject;
class ktEntity;
class ktScene;

class ktCollisionShape : public ktRefCounted {
public:
    ktCollisionShape(ktScene* scene, ktEntity* entity, const kt_rectangle& rectangle, uint32_t type);
    ~ktCollisionShape() override;

    void visit_references(ktReferenceVisitor& visitor) override;

    // rectangle := r offset by (x, y), unless frozen.
    void update_rectangle(const kt_rectangle& r, float x, float y);
    void set_type(uint32_t t) { type_ = t; }
    uint32_t get_type() const { return type_; }
    // Takes the shape out of its scene's shape list.
    void remove();
    void set_entity(ktEntity* e);
    ktEntity* entity() const { return entity_; }
    // The entity's script object with a new reference, or null.
    asIScriptObject* get_entity() const;
    kt_rectangle get_collision_rect() const { return rect_; }
    const kt_rectangle& rect() const { return rect_; }

    // The scene whose shape list holds the shape, null after removal.
    ktScene* scene() const { return scene_; }
    void detach() { scene_ = nullptr; }
    void attach(ktScene* scene) { scene_ = scene; }

    uint8_t frozen = 0;

private:
    ktScene* scene_;
    uint32_t type_;
    ktEntity* entity_;
    kt_rectangle rect_;
};
