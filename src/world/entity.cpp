/*
 * Ties an engine entity to its script object. The entity holds one counted reference to the object
 * and caches raw addresses of properties 2 to 8, so the accessors read and write them directly.
 * The cache is rebuilt whenever the object is replaced and cleared when the collector takes the
 * object away, so no cached address outlives its object.
 */
#include "world/entity.h"

#include <angelscript.h>

ktEntity::ktEntity(asIScriptObject* object, asIScriptEngine* engine) : object_(object), engine_(engine)
{
    if(object_)
    {
        object_->AddRef();
        object_type_ = object_->GetObjectType();
        if(!engine_) engine_ = object_->GetEngine();
        cache_properties();
    }
}

ktEntity::~ktEntity()
{
    if(object_)
    {
        asIScriptObject* object = object_;
        object_ = nullptr;
        object->Release();
    }
}

void ktEntity::visit_references(ktReferenceVisitor& visitor)
{
    void* object = object_;
    visitor.visit_script(object, object_type_);
    object_ = static_cast<asIScriptObject*>(object);
    // When the collector breaks the reference it leaves the object null. Clearing every cached
    // address then makes the accessors read 0 and write nothing.
    if(!object_) px_ = py_ = prot_ = nullptr, player_ = pdir1_ = pdir2_ = nullptr, pflag_ = nullptr;
}

void ktEntity::attach_object(asIScriptObject* object)
{
    if(object) object->AddRef();
    asIScriptObject* old = object_;
    object_ = object;
    object_type_ = object ? object->GetObjectType() : nullptr;
    if(object && !engine_) engine_ = object->GetEngine();
    px_ = py_ = prot_ = nullptr, player_ = pdir1_ = pdir2_ = nullptr, pflag_ = nullptr;
    if(object_) cache_properties();
    // The old object is released last, after the new one is referenced and cached, so attaching
    // the same object again keeps it alive.
    if(old) old->Release();
}

void ktEntity::cache_properties()
{
    // Properties 2-8 by index with the type each must have; anything else
    // stays unbound and reads as 0.
    const asUINT count = object_->GetPropertyCount();
    auto address = [&](asUINT index, int type_id) -> void* {
        // A property at the right index but of another type, such as an int at index 2, stays
        // unbound.
        if(index >= count || object_->GetPropertyTypeId(index) != type_id) return nullptr;
        return object_->GetAddressOfProperty(index);
    };
    px_ = static_cast<float*>(address(2, asTYPEID_FLOAT));
    py_ = static_cast<float*>(address(3, asTYPEID_FLOAT));
    prot_ = static_cast<float*>(address(4, asTYPEID_FLOAT));
    player_ = static_cast<int32_t*>(address(5, asTYPEID_INT32));
    pdir1_ = static_cast<int32_t*>(address(6, asTYPEID_INT32));
    pdir2_ = static_cast<int32_t*>(address(7, asTYPEID_INT32));
    pflag_ = static_cast<bool*>(address(8, asTYPEID_BOOL));
}
