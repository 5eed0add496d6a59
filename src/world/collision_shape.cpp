/*
 * Holds a counted reference to the shape's entity for as long as the shape points at it, swapping
 * it in set_entity and dropping it on destruction. The collector reaches that reference through
 * visit_references.
 */
#include "world/collision_shape.h"

#include "world/entity.h"
#include "world/scene.h"

#include <angelscript.h>

ktCollisionShape::ktCollisionShape(ktScene* scene, ktEntity* entity, const kt_rectangle& rectangle, uint32_t type)
    : scene_(scene), type_(type), entity_(entity), rect_(rectangle)
{
    if(entity_) entity_->add_ref();
}

ktCollisionShape::~ktCollisionShape()
{
    if(entity_)
    {
        ktEntity* e = entity_;
        entity_ = nullptr;
        e->release();
    }
}

void ktCollisionShape::visit_references(ktReferenceVisitor& visitor)
{
    ktRefCounted* e = entity_;
    visitor.visit(e);
    entity_ = static_cast<ktEntity*>(e);
}

void ktCollisionShape::update_rectangle(const kt_rectangle& r, float x, float y)
{
    if(frozen) return;
    // The fields go top, left, bottom, right: r = {0, 0, 10, 20} at (5, 3) gives {3, 5, 13, 25}.
    rect_ = {r.top + y, r.left + x, r.bottom + y, r.right + x};
}

void ktCollisionShape::remove()
{
    if(scene_) scene_->remove_shape(this);
}

void ktCollisionShape::set_entity(ktEntity* e)
{
    // The new reference is added before the old one is released, so passing the current entity
    // never frees it.
    if(e) e->add_ref();
    ktEntity* old = entity_;
    entity_ = e;
    if(old) old->release();
}

asIScriptObject* ktCollisionShape::get_entity() const
{
    if(!entity_ || !entity_->script_object()) return nullptr;
    asIScriptObject* o = entity_->script_object();
    o->AddRef();
    return o;
}
