// How the object serializer writes, reads and copies generic views: a
// struct or array view keeps the object it views and the value it was
// reached through; a value keeps its container and index, and finds the
// element's address again once every object is read (the container's
// property list is built from the viewed object's class).

#include "persist/object_serializer.h"
#include "script/generic_values.h"

#include <scriptarray/scriptarray.h>

#include <cstring>

namespace {

// The byte written ahead of a value's container reference tells read_value which of the two view
// types to ask the reader for. Any other byte makes read_value fail.
enum : uint8_t {
    container_struct = 1,
    container_array = 2,
};

// A struct view's object must be a script class with a nonzero size and not a funcdef.
// read_container rejects any other type for a struct.
bool is_script_class(asITypeInfo* type)
{
    return type && (type->GetFlags() & asOBJ_SCRIPT_OBJECT) && !(type->GetFlags() & asOBJ_FUNCDEF) &&
           type->GetSize() > 0;
}

// Arrays are recognised by the type name "array", the same test generic_kind_of uses.
bool is_array(asITypeInfo* type) { return type && std::strcmp(type->GetName(), "array") == 0; }

// This is -1 when there is no engine, and read_container then fails.
int value_type_id(asIScriptEngine* engine) { return engine ? engine->GetTypeIdByDecl("kt_generic_value") : -1; }

} // namespace

// Groups the callbacks registered below. They set the views' and values' fields directly instead
// of going through the create functions, which reject empty views.
struct ktGenericSerial {
    // --- containers: (struct: all-properties flag), unloaded flag, the
    //     viewed object (0 once unloaded), the parent value ------------------

    static bool write_container(ktSerialWriter& out, ktGenericContainer* c, bool is_struct)
    {
        // Only structs carry the all-properties flag, so a struct view and an array view have
        // different layouts in the stream.
        if(is_struct) out.boolean(c->all_properties_);
        // An unloaded view and a view with no object are written alike: the flag is set and a null
        // reference follows.
        const bool gone = c->unloaded_ || !c->object_;
        out.boolean(gone);
        // The type id is still written when the object is not, as long as a type is recorded.
        out.reference(gone ? nullptr : c->object_, c->object_type_ ? c->object_type_->GetTypeId() : 0);
        out.reference(c->parent_, value_type_id(out.engine()));
        return true;
    }

    // Reads in exactly the order write_container writes; any failed read fails the whole view.
    static bool read_container(ktSerialReader& in, ktGenericContainer* c, bool is_struct)
    {
        // `all` stays true for arrays, matching the true that the ktGenericArray constructor
        // passes.
        bool all = true, gone;
        void* object;
        void* parent;
        asITypeInfo* type;
        const int value_type = value_type_id(in.engine());
        if((is_struct && !in.boolean(all)) || !in.boolean(gone) || !in.any_object(object, type) || value_type < 0 ||
           !in.object(parent, value_type))
            return false;
        // The flag and the reference must agree. A stream marked unloaded that still carries an
        // object, or a live one with a null object, is rejected.
        if(gone != (object == nullptr)) return false;
        if(object && !(is_struct ? is_script_class(type) : is_array(type))) return false;
        c->all_properties_ = all;
        c->unloaded_ = gone;
        if(object)
        {
            // unload releases object_ with ReleaseScriptObject, so the view takes its own
            // reference here, as the constructor does through add_script_ref.
            type->GetEngine()->AddRefScriptObject(object, type);
            c->object_ = object;
            c->object_type_ = type;
        }
        if(parent)
        {
            // unload also releases parent_, so the view takes its own reference to it.
            static_cast<ktGenericValue*>(parent)->add_ref();
            c->parent_ = static_cast<ktGenericValue*>(parent);
        }
        return true;
    }

    static bool write_struct(ktSerialWriter& out, void* object)
    {
        return write_container(out, static_cast<ktGenericStruct*>(object), true);
    }

    static void* allocate_struct(ktSerialReader& in, asITypeInfo* type)
    {
        // The view starts empty: with a null object the constructor takes no reference, does not
        // record a plug-in view, and builds no entries. read_struct fills it in later.
        auto* s = new ktGenericStruct(nullptr, false, nullptr);
        serial_track_new(in.engine(), s, type);
        return s;
    }

    static bool read_struct(ktSerialReader& in, void* object)
    {
        auto* s = static_cast<ktGenericStruct*>(object);
        if(!read_container(in, s, true)) return false;
        // The entry list can only be built once the object is set. entries_ is still empty here
        // because the constructor had no object.
        s->build_entries();
        return true;
    }

    static bool write_array(ktSerialWriter& out, void* object)
    {
        return write_container(out, static_cast<ktGenericArray*>(object), false);
    }

    static void* allocate_array(ktSerialReader& in, asITypeInfo* type)
    {
        auto* a = new ktGenericArray(nullptr, nullptr, nullptr);
        serial_track_new(in.engine(), a, type);
        return a;
    }

    static bool read_array(ktSerialReader& in, void* object)
    {
        // Arrays need no entry list, because an element is found by its index in the CScriptArray.
        return read_container(in, static_cast<ktGenericArray*>(object), false);
    }

    // A copy views the copy of the viewed object, reached through the copy
    // of the parent value.
    static void* copy_container(ktForkContext& fork, ktGenericContainer* from, bool is_struct, asITypeInfo* type)
    {
        void* object = nullptr;
        // An unloaded or empty source gives a copy with no object. If the fork cannot copy the
        // viewed object, the whole copy fails.
        if(from->object_ && !from->unloaded_)
        {
            object = fork.copy_of(from->object_, from->object_type_->GetTypeId());
            if(!object) return nullptr;
        }
        ktGenericValue* parent = nullptr;
        if(from->parent_)
        {
            // The parent is taken through the fork as well, so every copy made within one fork
            // shares the same copied parent value.
            parent = static_cast<ktGenericValue*>(fork.copy_of(from->parent_, value_type_id(fork.engine())));
            if(!parent) return nullptr;
        }
        // The constructors are called directly because create refuses a null object, and a copy of
        // an unloaded view has none.
        ktGenericContainer* c;
        if(is_struct)
            c = new ktGenericStruct(static_cast<asIScriptObject*>(object), from->all_properties_, parent);
        else
            c = new ktGenericArray(object, object ? from->object_type_ : nullptr, parent);
        // Copying unloaded_ keeps a copy of an unloaded view unloaded; otherwise it would look
        // like a live view with no object.
        c->unloaded_ = from->unloaded_;
        serial_track_new(fork.engine(), c, type);
        return c;
    }

    static void* copy_struct(ktForkContext& fork, void* source, asITypeInfo* type)
    {
        return copy_container(fork, static_cast<ktGenericStruct*>(source), true, type);
    }

    static void* copy_array(ktForkContext& fork, void* source, asITypeInfo* type)
    {
        return copy_container(fork, static_cast<ktGenericArray*>(source), false, type);
    }

    // --- values: container kind, container, index --------------------------

    static bool write_value(ktSerialWriter& out, void* object)
    {
        auto* v = static_cast<ktGenericValue*>(object);
        ktGenericContainer* c = v->container_;
        if(!c) return false;
        // Any container that is not a struct view is written as an array view.
        const bool is_struct = dynamic_cast<ktGenericStruct*>(c) != nullptr;
        out.u8(is_struct ? container_struct : container_array);
        out.reference(c, out.engine()->GetTypeIdByDecl(is_struct ? "kt_generic_struct" : "kt_generic_array"));
        // For a struct, the index is the position in the name-sorted entry list, not the property
        // number. For an array, it is the element index.
        out.u32(v->index_);
        return true;
    }

    static void* allocate_value(ktSerialReader& in, asITypeInfo* type)
    {
        // The value starts with no container, address or type. read_value sets the container and
        // index, and finish_value sets the rest.
        auto* v = new ktGenericValue(nullptr, 0, nullptr, 0);
        serial_track_new(in.engine(), v, type);
        return v;
    }

    static bool read_value(ktSerialReader& in, void* object)
    {
        auto* v = static_cast<ktGenericValue*>(object);
        uint8_t kind;
        void* container;
        if(!in.u8(kind) || (kind != container_struct && kind != container_array)) return false;
        const int type =
            in.engine()->GetTypeIdByDecl(kind == container_struct ? "kt_generic_struct" : "kt_generic_array");
        // The index is stored unchecked. place rejects it if it is out of range.
        if(type < 0 || !in.object(container, type, false) || !in.u32(v->index_)) return false;
        v->container_ = static_cast<ktGenericContainer*>(container);
        // Pairs with the release in ktGenericValue's destructor.
        v->container_->add_ref();
        return true;
    }

    // Where the element is and what it holds, now that the container views
    // its object.
    static bool place(ktGenericValue* v)
    {
        ktGenericContainer* c = v->container_;
        // A missing container fails. An unloaded or empty view succeeds but leaves no address, and
        // kind_ stays generic_none from the type id 0 that allocate_value passes.
        if(!c || !c->resolve()) return !c ? false : true; // an unloaded view has no elements
        int type_id;
        if(auto* s = dynamic_cast<ktGenericStruct*>(c))
        {
            // Example: with entries {("a",2),("b",0)}, index 1 reads property 0.
            if(v->index_ >= s->entries_.size()) return false;
            auto* object = static_cast<asIScriptObject*>(s->object_);
            const asUINT p = asUINT(s->entries_[v->index_].second);
            v->address_ = object->GetAddressOfProperty(p);
            type_id = object->GetPropertyTypeId(p);
        }
        else
        {
            auto* array = static_cast<CScriptArray*>(c->object_);
            // An index at or past the array's size fails. copy_value expects this while a copied
            // array is still being filled.
            if(v->index_ >= array->GetSize()) return false;
            v->address_ = array->At(v->index_);
            type_id = array->GetElementTypeId();
        }
        v->type_id_ = type_id;
        v->kind_ = generic_kind_of(c->object_engine(), type_id);
        return true;
    }

    // Runs after every object has been read, so the container already views its object when place
    // is called.
    static bool finish_value(ktSerialReader&, void* object) { return place(static_cast<ktGenericValue*>(object)); }

    static void* copy_value(ktForkContext& fork, void* source, asITypeInfo* type)
    {
        auto* from = static_cast<ktGenericValue*>(source);
        ktGenericContainer* c = from->container_;
        if(!c) return nullptr;
        const bool is_struct = dynamic_cast<ktGenericStruct*>(c) != nullptr;
        auto* copy = static_cast<ktGenericContainer*>(
            fork.copy_of(c, fork.engine()->GetTypeIdByDecl(is_struct ? "kt_generic_struct" : "kt_generic_array")));
        if(!copy) return nullptr;
        // The value is built with a null address and type 0. place fills both when it can.
        auto* v = new ktGenericValue(copy, from->index_, nullptr, 0);
        // The copied array may still be empty while the copy is being made:
        // its elements are filled in later, so the address is taken then.
        if(!place(v))
        {
            // The kind and type are kept from the source so the accessors still match the value.
            // readable fetches the address again on each access anyway.
            v->type_id_ = from->type_id_;
            v->kind_ = from->kind_;
        }
        serial_track_new(fork.engine(), v, type);
        return v;
    }
};

void register_generic_serial_types()
{
    const ktSerialEngineType s{ktGenericSerial::write_struct, ktGenericSerial::allocate_struct,
                               ktGenericSerial::read_struct, ktGenericSerial::copy_struct};
    register_serial_engine_type("kt_generic_struct", s);

    const ktSerialEngineType a{ktGenericSerial::write_array, ktGenericSerial::allocate_array,
                               ktGenericSerial::read_array, ktGenericSerial::copy_array};
    register_serial_engine_type("kt_generic_array", a);

    // Only values have a finish step; the two views are complete once read.
    const ktSerialEngineType v{.write = ktGenericSerial::write_value,
                               .allocate = ktGenericSerial::allocate_value,
                               .read = ktGenericSerial::read_value,
                               .copy = ktGenericSerial::copy_value,
                               .finish = ktGenericSerial::finish_value};
    register_serial_engine_type("kt_generic_value", v);
}
