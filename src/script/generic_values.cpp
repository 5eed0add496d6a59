/*
 * Gives script code typed access to the properties of script objects and the elements of arrays,
 * including objects that live in the plug-in engine. A container view (a struct or an array) holds
 * references to the object it views and to the value it was reached through. A struct view keeps a
 * name-sorted list of its usable properties, and both index and name lookups go through that list.
 * A value holds its container and an index, and asks the container for the element's address again
 * on every get or set, after checking that the accessor's kind matches its own. Views over plug-in
 * objects are kept in a shared set so unload_plugin_views can release them all; after that, every
 * access returns a default.
 */
#include "script/generic_values.h"

#include "script/plugin_engine.h"
#include "script/remote_objects.h"
#include "script/script_host.h"

#include <scriptarray/scriptarray.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstring>

namespace {

// Reported through cross_module_message when an accessor's kind does not match the value's kind.
const char* const kAccessMismatch = "Incorrect type id when accessing generic value";
const char* const kSetMismatch = "Incorrect type id when setting generic value";

bool is_array_type(asITypeInfo* type) { return type && std::strcmp(type->GetName(), "array") == 0; }

// Does nothing when either the object or the type is null.
void add_script_ref(void* object, asITypeInfo* type)
{
    if(object && type) type->GetEngine()->AddRefScriptObject(object, type);
}

// Views of plug-in objects, which must let go before the plug-in engine ends.
std::mutex g_plugin_views_mutex;
// Guarded by the mutex above. The container constructor inserts into it and unload erases from it.
std::set<ktGenericContainer*> g_plugin_views;

} // namespace

// Signed and unsigned types of the same width share a kind. Enums count as int32, and double maps
// to none, so no accessor reaches it. Example: a handle to an array<int> gives
// generic_array_handle, while a handle to a string gives generic_none.
int generic_kind_of(asIScriptEngine* engine, int type_id)
{
    switch(type_id)
    {
    case asTYPEID_BOOL: return generic_bool;
    case asTYPEID_INT8:
    case asTYPEID_UINT8: return generic_int8;
    case asTYPEID_INT16:
    case asTYPEID_UINT16: return generic_int16;
    case asTYPEID_INT32:
    case asTYPEID_UINT32: return generic_int32;
    case asTYPEID_INT64:
    case asTYPEID_UINT64: return generic_int64;
    case asTYPEID_FLOAT: return generic_float;
    case asTYPEID_DOUBLE:
    case asTYPEID_VOID: return generic_none;
    default: break;
    }
    // Ids other than primitives need the engine to look them up; with no engine the result is
    // none.
    asITypeInfo* type = engine ? engine->GetTypeInfoById(type_id) : nullptr;
    if(!type) return generic_none;
    // Of the ids that carry no object bit, only enums are used, and they are read as int32.
    if((type_id & asTYPEID_MASK_OBJECT) == 0) return (type->GetFlags() & asOBJ_ENUM) ? generic_int32 : generic_none;
    const char* name = type->GetName();
    if(type_id & asTYPEID_OBJHANDLE)
    {
        if(type_id & asTYPEID_SCRIPTOBJECT) return generic_struct_handle;
        return std::strcmp(name, "array") == 0 ? generic_array_handle : generic_none;
    }
    if(type_id & asTYPEID_SCRIPTOBJECT) return generic_struct;
    if(std::strcmp(name, "string") == 0) return generic_string;
    if(std::strcmp(name, "array") == 0) return generic_array;
    if(std::strcmp(name, "vec2") == 0) return generic_vec2;
    return generic_none;
}

// Registers a new object with the main engine's garbage collector. The host's cached types are
// tried first, then a lookup by name. With no host or no matching type, the object is not
// registered.
void notify_cross_module_gc(ktRefCounted* object, const char* type_name)
{
    if(!object || !kt_script_host || !kt_script_host->engine()) return;
    static const struct {
        const char* name;
        ktScriptHost::CachedType type;
    } cached[] = {
        {"kt_script_api", ktScriptHost::cached_script_api},
        {"kt_linked_object", ktScriptHost::cached_linked_object},
        {"kt_linked_function", ktScriptHost::cached_linked_function},
        {"kt_remote_script_type", ktScriptHost::cached_remote_script_type},
        {"kt_remote_script_object", ktScriptHost::cached_remote_script_object},
        {"kt_generic_value", ktScriptHost::cached_generic_value},
        {"kt_generic_struct", ktScriptHost::cached_generic_struct},
        {"kt_generic_array", ktScriptHost::cached_generic_array},
    };
    asIScriptEngine* engine = kt_script_host->engine();
    asITypeInfo* type = nullptr;
    for(const auto& c : cached)
        if(std::strcmp(c.name, type_name) == 0) type = kt_script_host->cached_type(c.type);
    if(!type) type = engine->GetTypeInfoByName(type_name);
    if(type) engine->NotifyGarbageCollectorOfNewObject(object, type);
}

// Goes to the host's error output when there is a host, otherwise to stdout, flushed at once.
void cross_module_message(const std::string& line)
{
    if(kt_script_host)
    {
        kt_script_host->error_line(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// --- Containers ------------------------------------------------------------------

ktGenericContainer::ktGenericContainer(void* object, asITypeInfo* type, bool all_properties, ktGenericValue* parent)
    : all_properties_(all_properties), object_(object), object_type_(type), parent_(parent)
{
    // The view holds its own references to the viewed object and the parent, and unload releases
    // both.
    add_script_ref(object_, object_type_);
    if(parent_) parent_->add_ref();
    // Only objects whose type belongs to the plug-in engine are recorded for unload_plugin_views.
    asIScriptEngine* plugins = kt_plugin_engine_instance();
    if(plugins && object_type_ && object_type_->GetEngine() == plugins)
    {
        std::lock_guard<std::mutex> lock(g_plugin_views_mutex);
        g_plugin_views.insert(this);
    }
}

// Leaves the shared set and drops the view's references. The base version is named explicitly; the
// struct override would only clear entries_ in addition.
ktGenericContainer::~ktGenericContainer() { ktGenericContainer::unload(); }

void ktGenericContainer::visit_references(ktReferenceVisitor& visitor)
{
    visitor.visit_script(object_, object_type_);
    ktRefCounted* parent = parent_;
    visitor.visit(parent);
    parent_ = static_cast<ktGenericValue*>(parent);
}

bool ktGenericContainer::resolve() { return !unloaded_ && object_ != nullptr; }

// Can be called more than once: a second call finds object_ and parent_ already null. Leaving the
// set comes first, under its lock.
void ktGenericContainer::unload()
{
    {
        std::lock_guard<std::mutex> lock(g_plugin_views_mutex);
        g_plugin_views.erase(this);
    }
    unloaded_ = true;
    if(object_ && object_type_) object_type_->GetEngine()->ReleaseScriptObject(object_, object_type_);
    object_ = nullptr;
    if(parent_) parent_->release();
    parent_ = nullptr;
}

// --- Structs ---------------------------------------------------------------------

ktGenericStruct::ktGenericStruct(asIScriptObject* object, bool all_properties, ktGenericValue* parent)
    : ktGenericContainer(object, object ? object->GetObjectType() : nullptr, all_properties, parent)
{
    // With a null object this does nothing.
    build_entries();
}

ktGenericStruct* ktGenericStruct::create(asIScriptObject* object, bool all_properties, ktGenericValue* parent)
{
    // Refuses a null object, unlike the constructor that the serializer uses.
    if(!object) return nullptr;
    auto* s = new ktGenericStruct(object, all_properties, parent);
    notify_cross_module_gc(s, "kt_generic_struct");
    return s;
}

// Builds a list of (name, property number) sorted by name. All supported properties are listed
// when all_properties_ is set or the object is not from the main engine; otherwise the host's
// class table gives them, and a class missing from it gets none. Example: x:int, f:double,
// a:string gives {("a",2),("x",0)}.
void ktGenericStruct::build_entries()
{
    auto* object = static_cast<asIScriptObject*>(object_);
    if(!object) return;
    asIScriptEngine* engine = object->GetEngine();
    const bool main_engine = kt_script_host && kt_script_host->engine() == engine;
    if(all_properties_ || !main_engine)
    {
        for(asUINT p = 0; p < object->GetPropertyCount(); ++p)
        {
            if(generic_kind_of(engine, object->GetPropertyTypeId(p)) == generic_none) continue;
            const char* name = object->GetPropertyName(p);
            entries_.emplace_back(name ? name : "", int(p));
        }
    }
    else
    {
        const auto& table = kt_script_host->class_table();
        auto found = table.find(object->GetObjectType()->GetName());
        if(found != table.end())
            for(const auto& [name, index] : found->second) entries_.emplace_back(name, index);
    }
    std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// i is a position in entries_, not a property number.
void* ktGenericStruct::element_address(uint32_t i)
{
    if(!resolve() || i >= entries_.size()) return nullptr;
    return static_cast<asIScriptObject*>(object_)->GetAddressOfProperty(asUINT(entries_[i].second));
}

ktGenericValue* ktGenericStruct::make_value(uint32_t i)
{
    if(!resolve() || i >= entries_.size()) return nullptr;
    auto* object = static_cast<asIScriptObject*>(object_);
    const asUINT p = asUINT(entries_[i].second);
    auto* v = new ktGenericValue(this, i, object->GetAddressOfProperty(p), object->GetPropertyTypeId(p));
    notify_cross_module_gc(v, "kt_generic_value");
    return v;
}

// Clears the entries too, so names and indices of an unloaded struct find nothing.
void ktGenericStruct::unload()
{
    ktGenericContainer::unload();
    entries_.clear();
}

ktGenericValue* ktGenericStruct::get_value(uint32_t i) { return make_value(i); }

// The binary search relies on the name sort in build_entries. With duplicate names it returns the
// first one.
ktGenericValue* ktGenericStruct::get_value_by_name(const std::string& name)
{
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const auto& entry, const std::string& key) { return entry.first < key; });
    if(it == entries_.end() || it->first != name) return nullptr;
    return make_value(uint32_t(it - entries_.begin()));
}

std::string ktGenericStruct::get_type_name() const
{
    return object_type_ && !unloaded_ ? std::string(object_type_->GetName()) : std::string();
}

std::string ktGenericStruct::get_property_name(uint32_t i) const
{
    return i < entries_.size() ? entries_[i].first : std::string();
}

// --- Arrays ----------------------------------------------------------------------

ktGenericArray::ktGenericArray(void* array, asITypeInfo* type, ktGenericValue* parent)
    : ktGenericContainer(array, type, true, parent)
{}

// Only types named "array" are accepted, and the storage is always treated as a CScriptArray.
ktGenericArray* ktGenericArray::create(void* array, asITypeInfo* type, ktGenericValue* parent)
{
    if(!array || !is_array_type(type)) return nullptr;
    auto* a = new ktGenericArray(array, type, parent);
    notify_cross_module_gc(a, "kt_generic_array");
    return a;
}

uint32_t ktGenericArray::get_size() const
{
    return !unloaded_ && object_ ? static_cast<CScriptArray*>(object_)->GetSize() : 0;
}

// Does nothing on an unloaded view.
void ktGenericArray::resize(uint32_t size)
{
    if(!resolve()) return;
    static_cast<CScriptArray*>(object_)->Resize(size);
}

int ktGenericArray::get_element_type() const
{
    if(unloaded_ || !object_) return generic_none;
    auto* array = static_cast<CScriptArray*>(object_);
    return generic_kind_of(array->GetArrayObjectType()->GetEngine(), array->GetElementTypeId());
}

// Unwraps nested arrays, up to 64 levels. Example: array<array<int>> gives generic_int32.
int ktGenericArray::get_base_element_type() const
{
    if(unloaded_ || !object_) return generic_none;
    auto* array = static_cast<CScriptArray*>(object_);
    asIScriptEngine* engine = array->GetArrayObjectType()->GetEngine();
    int id = array->GetElementTypeId();
    for(int depth = 0; depth < 64; ++depth)
    {
        asITypeInfo* type = (id & asTYPEID_MASK_OBJECT) ? engine->GetTypeInfoById(id) : nullptr;
        if(!is_array_type(type)) break;
        id = type->GetSubTypeId();
    }
    return generic_kind_of(engine, id);
}

void* ktGenericArray::element_address(uint32_t i)
{
    if(!resolve()) return nullptr;
    auto* array = static_cast<CScriptArray*>(object_);
    // An index out of range gives null, and then every access through the value returns a default.
    return i < array->GetSize() ? array->At(i) : nullptr;
}

ktGenericValue* ktGenericArray::make_value(uint32_t i)
{
    void* address = element_address(i);
    if(!address) return nullptr;
    auto* v = new ktGenericValue(this, i, address, static_cast<CScriptArray*>(object_)->GetElementTypeId());
    notify_cross_module_gc(v, "kt_generic_value");
    return v;
}

ktGenericValue* ktGenericArray::get_value(uint32_t i) { return make_value(i); }

// --- Values ----------------------------------------------------------------------

ktGenericValue::ktGenericValue(ktGenericContainer* container, uint32_t index, void* address, int type_id)
    : container_(container), index_(index), address_(address), type_id_(type_id)
{
    // Pairs with the release in the destructor.
    if(container_) container_->add_ref();
    kind_ = generic_kind_of(container_ ? container_->object_engine() : nullptr, type_id);
}

ktGenericValue::~ktGenericValue()
{
    if(container_) container_->release();
}

void ktGenericValue::visit_references(ktReferenceVisitor& visitor)
{
    ktRefCounted* c = container_;
    visitor.visit(c);
    container_ = static_cast<ktGenericContainer*>(c);
}

// The element's address is asked of the container every time: array
// elements move when the array grows, and an unloaded view has none.
bool ktGenericValue::readable(int kind, bool setting)
{
    // On a kind mismatch the message is reported and the accessor returns a default or writes
    // nothing.
    if(kind_ != kind)
    {
        cross_module_message(setting ? kSetMismatch : kAccessMismatch);
        return false;
    }
    address_ = container_ ? container_->element_address(index_) : nullptr;
    return address_ != nullptr;
}

// Each getter returns Type{} when the value cannot be read, and each setter then does nothing.
// Unsigned properties go through their signed accessor, so a uint32 field is read as int32.
#define MW_GENERIC_ACCESSORS(Type, Name, Kind)                                                                         \
    Type ktGenericValue::get_##Name() { return readable(Kind, false) ? *static_cast<Type*>(address_) : Type{}; }       \
    void ktGenericValue::set_##Name(Type v)                                                                            \
    {                                                                                                                  \
        if(readable(Kind, true)) *static_cast<Type*>(address_) = v;                                                    \
    }

MW_GENERIC_ACCESSORS(bool, bool, generic_bool)
MW_GENERIC_ACCESSORS(int8_t, int8, generic_int8)
MW_GENERIC_ACCESSORS(int16_t, int16, generic_int16)
MW_GENERIC_ACCESSORS(int32_t, int32, generic_int32)
MW_GENERIC_ACCESSORS(int64_t, int64, generic_int64)
MW_GENERIC_ACCESSORS(float, float, generic_float)
#undef MW_GENERIC_ACCESSORS

std::string ktGenericValue::get_string()
{
    return readable(generic_string, false) ? *static_cast<std::string*>(address_) : std::string();
}

void ktGenericValue::set_string(const std::string& v)
{
    if(readable(generic_string, true)) *static_cast<std::string*>(address_) = v;
}

vec2 ktGenericValue::get_vec2() { return readable(generic_vec2, false) ? *static_cast<vec2*>(address_) : vec2{}; }

void ktGenericValue::set_vec2(const vec2& v)
{
    if(readable(generic_vec2, true)) *static_cast<vec2*>(address_) = v;
}

ktGenericArray* ktGenericValue::get_array()
{
    // The array lives inside the element. The new view has this value as its parent, which keeps
    // the value alive.
    if(!readable(generic_array, false)) return nullptr;
    asIScriptEngine* engine = container_->object_engine();
    return ktGenericArray::create(address_, engine->GetTypeInfoById(type_id_), this);
}

ktGenericStruct* ktGenericValue::get_struct()
{
    if(!readable(generic_struct, false)) return nullptr;
    // all_properties is false, so for a main-engine object only the properties in the host's class
    // table are listed.
    return ktGenericStruct::create(static_cast<asIScriptObject*>(address_), false, this);
}

ktGenericArray* ktGenericValue::dereference_array()
{
    if(kind_ != generic_array_handle)
    {
        cross_module_message("Incorrect type id when derferencing array");
        return nullptr;
    }
    // The element holds a handle, so the array pointer is read from it. A null handle gives null,
    // and the handle bit is cleared to find the array's type.
    address_ = container_ ? container_->element_address(index_) : nullptr;
    void* array = address_ ? *static_cast<void**>(address_) : nullptr;
    if(!array) return nullptr;
    asIScriptEngine* engine = container_->object_engine();
    return ktGenericArray::create(array, engine->GetTypeInfoById(type_id_ & ~asTYPEID_OBJHANDLE), this);
}

ktGenericStruct* ktGenericValue::dereference_struct()
{
    if(kind_ != generic_struct_handle)
    {
        cross_module_message("Incorrect type id when derferencing struct");
        return nullptr;
    }
    address_ = container_ ? container_->element_address(index_) : nullptr;
    // A null handle passes null to create, which returns null.
    auto* object = address_ ? *static_cast<asIScriptObject**>(address_) : nullptr;
    return ktGenericStruct::create(object, false, this);
}

ktRemoteScriptObject* ktGenericValue::get_remote_object(ktScriptApi* api)
{
    if(!readable(generic_struct, false)) return nullptr;
    auto* object = static_cast<asIScriptObject*>(address_);
    asIScriptEngine* plugins = kt_plugin_engine_instance();
    // Needs an API, and the object must belong to the plug-in engine.
    if(!api || !plugins || object->GetEngine() != plugins) return nullptr;
    return ktRemoteScriptObject::create(api, object);
}

void unload_plugin_views()
{
    std::set<ktGenericContainer*> views;
    {
        std::lock_guard<std::mutex> lock(g_plugin_views_mutex);
        // The set is swapped out under the lock and unloaded afterwards, because unload takes the
        // same non-recursive mutex and would deadlock. Views created after the swap are not
        // included.
        views.swap(g_plugin_views);
    }
    for(ktGenericContainer* v : views) v->unload();
}
