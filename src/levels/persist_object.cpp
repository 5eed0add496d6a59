/*
 * Converts a script object's persisted properties into persist records and stores records back
 * into an object, using the engine's reflection. `Writer` walks the properties listed in the class
 * table in index order. It classifies each one with `kind_of` and copies its value, or recurses
 * into nested objects up to `kPersistMaxDepth`. `Applier` goes the other way: it looks up each
 * record's name in the class table and stores the value only when the declared type yields the
 * same codes. Each entry point resolves a fresh `TypeIds` for the object's engine. The bit-stream
 * wrappers use the host's class table.
 */
#include "levels/persist_object.h"

#include "persist/bit_stream.h"
#include "core/value_types.h"

#include <angelscript.h>
#include <scriptarray/scriptarray.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// The type ids records care about, for one engine.
struct TypeIds {
    // These stay -1 when the engine has no such type.
    int string_id = -1, vec2_id = -1;
    int array_ids[6] = {-1, -1, -1, -1, -1, -1}; // bool, int, uint, float, string, vec2
    // The order matches `array_ids`, so the index of a matching array id gives its element code.
    static constexpr uint8_t array_codes[6] = {persist_bool,  persist_int,    persist_uint,
                                               persist_float, persist_string, persist_vec2};

    explicit TypeIds(asIScriptEngine* engine)
    {
        if(!engine) return;
        // The host's cached ids are used when this is the host's built engine; otherwise each type
        // is looked up by its declaration.
        if(host_persist_type_ids(engine, string_id, vec2_id, array_ids)) return;
        string_id = engine->GetTypeIdByDecl("string");
        vec2_id = engine->GetTypeIdByDecl("vec2");
        const char* decls[6] = {"array<bool>",  "array<int>",    "array<uint>",
                                "array<float>", "array<string>", "array<vec2>"};
        for(int i = 0; i < 6; ++i) array_ids[i] = engine->GetTypeIdByDecl(decls[i]);
    }
};

// How a property (or an array element) is stored, decided by its type.
struct Kind {
    uint8_t code = persist_end;         // persist_end: records cannot hold it
    uint8_t element_code = persist_end; // arrays
};

bool is_script_object(int type_id) { return (type_id & asTYPEID_SCRIPTOBJECT) != 0; }

Kind kind_of(asIScriptEngine* engine, const TypeIds& ids, int type_id)
{
    // The handle bit is masked off, so a handle to a string or an array is classified like the
    // value itself; `value_address` later follows the handle.
    const int base = type_id & ~asTYPEID_OBJHANDLE;
    switch(base)
    {
    case asTYPEID_BOOL: return {persist_bool};
    case asTYPEID_INT32: return {persist_int};
    case asTYPEID_UINT32: return {persist_uint};
    case asTYPEID_FLOAT: return {persist_float};
    default: break;
    }
    if(base == ids.string_id) return {persist_string};
    if(base == ids.vec2_id) return {persist_vec2};
    for(int i = 0; i < 6; ++i)
        if(base == ids.array_ids[i]) return {persist_array, TypeIds::array_codes[i]};
    // Any script class is stored as a nested object.
    if(is_script_object(base)) return {persist_object};
    if(asITypeInfo* type = engine->GetTypeInfoById(base))
    {
        const char* name = type->GetName();
        // Any other array is an array of script objects, when its elements
        // are script objects at all.
        if(name && std::string(name) == "array" && is_script_object(type->GetSubTypeId()))
            return {persist_array, persist_object};
    }
    // The default Kind has code `persist_end`, which makes callers skip the property.
    return {};
}

// Property addresses: handles are followed (null gives null).
void* value_address(void* address, int type_id)
{
    // A handle property's slot holds the pointer to the value, so it is dereferenced once.
    if(address && (type_id & asTYPEID_OBJHANDLE)) return *static_cast<void**>(address);
    return address;
}

// Persisted properties of the object's class, in property index order.
std::vector<std::pair<int, std::string>> persisted(asIScriptObject* object, const ktPersistClassTable& classes)
{
    std::vector<std::pair<int, std::string>> props;
    asITypeInfo* type = object->GetObjectType();
    if(!type) return props;
    auto entry = classes.find(type->GetName());
    if(entry == classes.end()) return props;
    for(const auto& [name, index] : entry->second)
        if(index >= 0 && asUINT(index) < object->GetPropertyCount()) props.emplace_back(index, name);
    // Pairs sort by index first, which gives the property order of the object.
    std::sort(props.begin(), props.end());
    return props;
}

struct Writer {
    asIScriptEngine* engine;
    const TypeIds& ids;
    const ktPersistClassTable& classes;

    ktPersistRecords object_records(asIScriptObject* object, int depth)
    {
        ktPersistRecords out;
        // Deeper nesting (a cycle of handles, say) is written as empty objects.
        if(!object || depth >= kPersistMaxDepth) return out;
        for(const auto& [index, name] : persisted(object, classes))
        {
            const int type_id = object->GetPropertyTypeId(asUINT(index));
            const Kind kind = kind_of(engine, ids, type_id);
            if(kind.code == persist_end) continue;
            void* address = value_address(object->GetAddressOfProperty(asUINT(index)), type_id);
            // A null object handle is still written: `object_records(nullptr)` returns no fields,
            // so the record carries one empty field list.
            if(!address && kind.code != persist_object) continue; // a null handle to an array
            ktPersistRecord r;
            r.code = kind.code;
            r.element_code = kind.element_code;
            r.name = name;
            if(kind.code == persist_array)
                array_values(*static_cast<CScriptArray*>(address), kind.element_code, r, depth);
            else
                value(address, kind.code, r, depth);
            out.push_back(std::move(r));
        }
        return out;
    }

    void value(void* address, uint8_t code, ktPersistRecord& r, int depth)
    {
        switch(code)
        {
        case persist_bool: r.words.push_back(*static_cast<bool*>(address) ? 1 : 0); break;
        case persist_int:
        // Int and uint share the same 32-bit word; the sign is restored only when the value is
        // read back into an int32.
        case persist_uint: r.words.push_back(*static_cast<uint32_t*>(address)); break;
        case persist_float: r.floats.push_back(*static_cast<float*>(address)); break;
        case persist_string: r.strings.push_back(*static_cast<std::string*>(address)); break;
        case persist_vec2: {
            const vec2& v = *static_cast<vec2*>(address);
            r.floats.push_back(v.x);
            r.floats.push_back(v.y);
            break;
        }
        case persist_object:
            r.objects.push_back(object_records(static_cast<asIScriptObject*>(address), depth + 1));
            break;
        }
    }

    void array_values(CScriptArray& array, uint8_t element_code, ktPersistRecord& r, int depth)
    {
        const int element_type = array.GetElementTypeId();
        for(asUINT i = 0; i < array.GetSize(); ++i)
        {
            void* element = array.At(i);
            // Elements of an object array are handles, so each one is dereferenced; null elements
            // give empty objects, as for properties.
            if(element_code == persist_object) element = value_address(element, element_type);
            value(element, element_code, r, depth);
        }
    }
};

struct Applier {
    asIScriptEngine* engine;
    const TypeIds& ids;
    const ktPersistClassTable& classes;

    void apply(const ktPersistRecords& records, asIScriptObject* object, int depth)
    {
        // The depth cut-off matches the writer's, so a handle cycle cannot recurse without end
        // here either.
        if(!object || depth >= kPersistMaxDepth) return;
        asITypeInfo* type = object->GetObjectType();
        if(!type) return;
        auto entry = classes.find(type->GetName());
        if(entry == classes.end()) return;
        for(const ktPersistRecord& r : records)
        {
            // Unknown names are dropped.
            auto found = entry->second.find(r.name);
            if(found == entry->second.end()) continue;
            const int index = found->second;
            // A class table entry pointing past the object's properties is ignored.
            if(index < 0 || asUINT(index) >= object->GetPropertyCount()) continue;
            const int type_id = object->GetPropertyTypeId(asUINT(index));
            const Kind kind = kind_of(engine, ids, type_id);
            // A value is stored only under the code of the declared type.
            if(kind.code != r.code || kind.element_code != (r.code == persist_array ? r.element_code : 0)) continue;
            void* address = value_address(object->GetAddressOfProperty(asUINT(index)), type_id);
            // A null handle is skipped: no object or array is created to receive the record.
            if(!address) continue;
            if(r.code == persist_array)
                array(r, *static_cast<CScriptArray*>(address), depth);
            else if(r.value_count() > 0)
                value(r, 0, address, depth);
        }
    }

    void value(const ktPersistRecord& r, size_t i, void* address, int depth)
    {
        // `value_code()` supplies the element code for array records and the record's own code
        // otherwise, so this one switch serves both single values and array elements.
        switch(r.value_code())
        {
        case persist_bool: *static_cast<bool*>(address) = r.words[i] != 0; break;
        case persist_int:
        case persist_uint: *static_cast<uint32_t*>(address) = r.words[i]; break;
        case persist_float: *static_cast<float*>(address) = r.floats[i]; break;
        case persist_string: *static_cast<std::string*>(address) = r.strings[i]; break;
        // Element i of a vec2 record takes floats 2i and 2i+1.
        case persist_vec2: *static_cast<vec2*>(address) = vec2{r.floats[2 * i], r.floats[2 * i + 1]}; break;
        case persist_object:
            // Read into the referenced object when the property holds one.
            apply(r.objects[i], static_cast<asIScriptObject*>(address), depth + 1);
            break;
        }
    }

    void array(const ktPersistRecord& r, CScriptArray& target, int depth)
    {
        const asUINT count = asUINT(r.value_count());
        // The array takes the record's length, growing or shrinking; elements beyond the record
        // are dropped.
        target.Resize(count);
        if(target.GetSize() != count) return; // the array refused (size limit)
        const int element_type = target.GetElementTypeId();
        for(asUINT i = 0; i < count; ++i)
        {
            void* element = target.At(i);
            if(r.element_code == persist_object) element = value_address(element, element_type);
            // Null handle elements of an object array are skipped, so only objects already present
            // receive nested records.
            if(element) value(r, i, element, depth);
        }
    }
};

} // namespace

ktPersistRecords persist_records_of(asIScriptObject* object, const ktPersistClassTable& classes)
{
    if(!object) return {};
    asIScriptEngine* engine = object->GetEngine();
    // Type ids are resolved once per call and shared by every nested object.
    const TypeIds ids(engine);
    Writer writer{engine, ids, classes};
    return writer.object_records(object, 0);
}

void apply_persist_records(const ktPersistRecords& records, asIScriptObject* object, const ktPersistClassTable& classes)
{
    if(!object) return;
    asIScriptEngine* engine = object->GetEngine();
    const TypeIds ids(engine);
    Applier applier{engine, ids, classes};
    applier.apply(records, object, 0);
}

void write_persist_properties(BitStream& out, asIScriptObject* object)
{
    const ktPersistClassTable* classes = host_persist_classes();
    if(!classes || !object) return;
    // No end code is written here; the caller adds it.
    write_persist_records(out, persist_records_of(object, *classes));
}

bool read_persist_properties(BitStream& in, uint64_t limit_bits, asIScriptObject* object)
{
    ktPersistRecords records;
    const bool ended = read_persist_records(in, limit_bits, records);
    // Records are applied even when the stream ended without an end code, so every whole record
    // read before the break is still stored.
    if(const ktPersistClassTable* classes = host_persist_classes(); classes && object)
        apply_persist_records(records, object, *classes);
    return ended;
}

bool read_persist_properties(BitStream& in, asIScriptObject* object)
{
    // The limit is the stream's whole capacity in bits.
    return read_persist_properties(in, uint64_t(in.capacity()) * 8, object);
}
