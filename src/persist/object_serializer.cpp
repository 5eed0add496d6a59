/*
 * Turns a graph of script objects reachable from one root into bytes, reads such bytes back into a
 * new graph, and deep-copies a graph in memory. Each type is first sorted into a Kind by classify,
 * and the Kind picks how a payload is written, read or copied; engine and value types come from
 * process-wide registries filled under a mutex. The writer gives every object an index when it is
 * first referenced and queues it, so each object's record is written once. After the records it
 * appends an offset table and a priority list, then rotates the buffer so the tables come first.
 * The reader parses the tables and allocates every object (priority ones first, function handles
 * last), then fills each record, runs deferred steps and engine finishers, and finally drops its
 * own references so that only the root's stays. The copier maps each source to one copy and fills
 * containers from a work stack; dictionaries holding objects by value are filled once those copies
 * are finished.
 */
#include "persist/object_serializer.h"

#include "core/ref_counted.h"
#include "persist/bit_stream.h"

#include <scriptarray/scriptarray.h>
#include <scriptdictionary/scriptdictionary.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

// ---------------------------------------------------------------------------
// Types: what kind of payload a script type has.
// ---------------------------------------------------------------------------

namespace {

// Chosen by classify. none marks a type with no payload of its own: handle-only, namespaced,
// template definitions, interfaces, abstract classes or unknown ids. primitive and enumeration are
// held inline rather than as objects.
enum class Kind {
    none,
    primitive,
    enumeration,
    script_class,
    function,
    array,
    dictionary,
    string,
    value,
    engine,
};

// Result of classify: type is null for primitives and unknown ids, engine_type is set only when
// the engine registry has the name, and value_type only for Kind::value.
struct TypeKind {
    Kind kind = Kind::none;
    asITypeInfo* type = nullptr;
    const ktSerialEngineType* engine_type = nullptr;
    const ktSerialValueType* value_type = nullptr; // for Kind::value
};

// Inline payloads (values inside values, dictionaries by value inside
// dictionaries) nest no deeper than this: hostile bytes must not recurse
// without end.
constexpr int kMaxInlineDepth = 16;
// Declarations looked up by text are short; a long one is not ours.
constexpr size_t kMaxDeclaration = 512;

// A function-local static, so the map exists on first use whatever the order of static
// initialisation; find_engine_type fills it with the built-in types the first time it runs.
std::map<std::string, ktSerialEngineType>& engine_registry()
{
    static std::map<std::string, ktSerialEngineType> registry;
    return registry;
}

// The value types of the script interface, written field by field.
std::map<std::string, ktSerialValueType>& value_registry()
{
    static std::map<std::string, ktSerialValueType> registry;
    return registry;
}

// Taken by the two register functions while they insert.
std::mutex& registry_mutex()
{
    static std::mutex m;
    return m;
}

// Returns a pointer into the std::map; map nodes keep their address when other names are inserted,
// so the pointer stays usable while the entry exists.
const ktSerialValueType* find_value_type(const std::string& name)
{
    auto& r = value_registry();
    auto it = r.find(name);
    return it == r.end() ? nullptr : &it->second;
}

// call_once adds the built-in types before the very first lookup of any name, even an empty one,
// so every caller sees them.
const ktSerialEngineType* find_engine_type(const char* name)
{
    static std::once_flag once;
    std::call_once(once, [] { add_builtin_serial_types(engine_registry()); });
    auto& r = engine_registry();
    auto it = r.find(name);
    return it == r.end() ? nullptr : &it->second;
}

// True for bool through double in the engine's type-id order; void and every id above double
// (enums, objects) are excluded.
bool is_primitive(int type_id) { return type_id > asTYPEID_VOID && type_id <= asTYPEID_DOUBLE; }

// The order of the tests matters: enums and funcdefs are caught before the script-object test, and
// namespaced types are refused before any match by name, so a namespaced "string" is never taken
// for the built-in one. The engine registry is checked before the value registry, so a name found
// in both is treated as an engine type.
TypeKind classify(asIScriptEngine* engine, int type_id)
{
    TypeKind k;
    // The handle bit is stripped, so T and T@ classify alike.
    type_id &= ~asTYPEID_OBJHANDLE;
    // Ids up to double are void or primitive; void stays Kind::none.
    if(type_id <= asTYPEID_DOUBLE)
    {
        if(is_primitive(type_id)) k.kind = Kind::primitive;
        return k;
    }
    asITypeInfo* ti = engine->GetTypeInfoById(type_id);
    // An id the engine does not know gives Kind::none.
    if(!ti) return k;
    k.type = ti;
    const asDWORD flags = ti->GetFlags();
    if(flags & asOBJ_ENUM)
    {
        k.kind = Kind::enumeration;
        return k;
    }
    if(flags & asOBJ_FUNCDEF)
    {
        k.kind = Kind::function;
        return k;
    }
    if(flags & asOBJ_SCRIPT_OBJECT)
    {
        // Interfaces have no size; neither they nor abstract classes have
        // instances of their own.
        if(ti->GetSize() > 0 && !(flags & asOBJ_ABSTRACT)) k.kind = Kind::script_class;
        return k;
    }
    const std::string name = ti->GetName();
    const char* ns = ti->GetNamespace();
    // Any type in a non-empty namespace stays none, whatever its name.
    if(ns && *ns) return k;
    // A template type counts only as a concrete array instance with one subtype; every other
    // template gives none.
    if(flags & asOBJ_TEMPLATE)
    {
        // An instance, not the template itself.
        if(name == "array" && ti->GetSubTypeCount() == 1)
        {
            asITypeInfo* sub = ti->GetSubType(0);
            // A subtype flagged asOBJ_TEMPLATE_SUBTYPE is the placeholder of the template
            // definition itself (array<T>), which has no instances.
            if(!sub || !(sub->GetFlags() & asOBJ_TEMPLATE_SUBTYPE)) k.kind = Kind::array;
        }
        return k;
    }
    // A dictionary must be a reference type and a string a value type; otherwise the name falls
    // through to the registries.
    if(name == "dictionary" && (flags & asOBJ_REF))
        k.kind = Kind::dictionary;
    else if(name == "string" && (flags & asOBJ_VALUE))
        k.kind = Kind::string;
    else if((k.engine_type = find_engine_type(name.c_str())))
        k.kind = Kind::engine;
    else if((flags & asOBJ_VALUE) && (k.value_type = find_value_type(name)))
        k.kind = Kind::value;
    return k;
}

// True for script classes and interfaces, which carry asOBJ_SCRIPT_OBJECT; funcdefs are excluded
// explicitly.
bool is_script_class_type(asITypeInfo* ti)
{
    return ti && (ti->GetFlags() & asOBJ_SCRIPT_OBJECT) && !(ti->GetFlags() & asOBJ_FUNCDEF);
}

// The type an object is written as: script objects by their own class.
int dynamic_type_id(asIScriptEngine* engine, void* object, int type_id)
{
    // For a script object the concrete class wins: a handle declared as an interface that holds an
    // object of class Circle gives Circle's id. Other types keep the declared id without the
    // handle bit.
    type_id &= ~asTYPEID_OBJHANDLE;
    asITypeInfo* ti = engine->GetTypeInfoById(type_id);
    if(object && is_script_class_type(ti)) return static_cast<asIScriptObject*>(object)->GetTypeId();
    return type_id;
}

// Function objects are counted through asIScriptFunction; everything else goes through the engine
// with its type. A null object or type does nothing.
void add_ref(asIScriptEngine* engine, void* object, asITypeInfo* type)
{
    if(!object || !type) return;
    if(type->GetFlags() & asOBJ_FUNCDEF)
        static_cast<asIScriptFunction*>(object)->AddRef();
    else
        engine->AddRefScriptObject(object, type);
}

// The counterpart of add_ref, with the same split between functions and other objects and the same
// no-op on null.
void release(asIScriptEngine* engine, void* object, asITypeInfo* type)
{
    if(!object || !type) return;
    if(type->GetFlags() & asOBJ_FUNCDEF)
        static_cast<asIScriptFunction*>(object)->Release();
    else
        engine->ReleaseScriptObject(object, type);
}

// Looks for a factory taking no parameters. The reader checks this before putting a script class
// by value into a dictionary.
bool has_default_factory(asITypeInfo* ti)
{
    for(asUINT i = 0; i < ti->GetFactoryCount(); ++i)
        if(ti->GetFactoryByIndex(i)->GetParamCount() == 0) return true;
    return false;
}

// Property i of a type: where it sits and how it is held.
struct Property {
    // A member's type id as the engine reports it, including the handle bit.
    int type_id = 0;
    int offset = 0;
    bool by_reference = false; // the slot holds a pointer to the object
};

// Asks the engine for the property's id, offset and reference flag. A non-handle member of a
// reference type is also stored as a pointer in its slot, so it is marked by_reference even if the
// engine did not report it that way.
Property property_of(asITypeInfo* ti, asUINT i)
{
    Property p;
    bool is_reference = false;
    ti->GetProperty(i, nullptr, &p.type_id, nullptr, nullptr, &p.offset, &is_reference);
    p.by_reference = is_reference;
    if(!(p.type_id & asTYPEID_OBJHANDLE) && (p.type_id & asTYPEID_MASK_OBJECT))
    {
        asITypeInfo* pt = ti->GetEngine()->GetTypeInfoById(p.type_id);
        if(pt && (pt->GetFlags() & asOBJ_REF)) p.by_reference = true;
    }
    return p;
}

// Kinds and property lists looked up once per run: a graph has many
// objects of few types.
class TypeCache {
public:
    explicit TypeCache(asIScriptEngine* engine) : engine_(engine) {}

    const TypeKind& kind(int type_id)
    {
        // Keyed without the handle bit, so T and T@ share one entry.
        type_id &= ~asTYPEID_OBJHANDLE;
        auto it = kinds_.find(type_id);
        if(it == kinds_.end()) it = kinds_.emplace(type_id, classify(engine_, type_id)).first;
        return it->second;
    }

    // Built on the first request for a type info and kept in property order, which both writer and
    // reader walk in the same order.
    const std::vector<Property>& properties(asITypeInfo* ti)
    {
        auto it = properties_.find(ti);
        if(it == properties_.end())
        {
            std::vector<Property> list;
            for(asUINT i = 0; i < ti->GetPropertyCount(); ++i) list.push_back(property_of(ti, i));
            it = properties_.emplace(ti, std::move(list)).first;
        }
        return it->second;
    }

private:
    asIScriptEngine* engine_;
    std::unordered_map<int, TypeKind> kinds_;
    std::unordered_map<asITypeInfo*, std::vector<Property>> properties_;
};

// The known-types table: every object type registered with the engine and
// every object type of the module, by name. Kept while the engine and module
// list exactly the same types: an engine or module made anew can sit at the
// address of one gone, so the addresses alone say nothing.
struct KnownTypes {
    std::vector<asITypeInfo*> listed; // as the engine and module list them
    // Sorted by name with adjacent repeats of the same pointer removed; a position in this list is
    // the number written in a descriptor.
    std::vector<asITypeInfo*> list;
    // Reverse of list: type info to its position.
    std::map<asITypeInfo*, uint32_t> index;
};

// A single static table shared by every run under its own mutex. It is rebuilt whenever the engine
// and module list different types, or none at all. For example, types listed as b, a, c are sorted
// to a, b, c, so a descriptor for c carries 2. The writer and the reader must see the same listing
// for these numbers to agree.
const KnownTypes& known_types(asIScriptEngine* engine, asIScriptModule* module)
{
    static KnownTypes known;
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    const asUINT ec = engine->GetObjectTypeCount();
    // With no module only engine types are listed.
    const asUINT mc = module ? module->GetObjectTypeCount() : 0;
    std::vector<asITypeInfo*> listed;
    listed.reserve(ec + mc);
    for(asUINT i = 0; i < ec; ++i)
        if(asITypeInfo* t = engine->GetObjectTypeByIndex(i)) listed.push_back(t);
    for(asUINT i = 0; i < mc; ++i)
        if(asITypeInfo* t = module->GetObjectTypeByIndex(i)) listed.push_back(t);
    // An empty listing never counts as a match, so it is rebuilt on every call.
    if(listed == known.listed && !listed.empty()) return known;
    known = KnownTypes{};
    known.listed = listed;
    known.list = std::move(listed);
    // stable_sort keeps types with equal names in listing order, so the same listing always
    // produces the same indices.
    std::stable_sort(known.list.begin(), known.list.end(),
                     [](asITypeInfo* a, asITypeInfo* b) { return std::strcmp(a->GetName(), b->GetName()) < 0; });
    // std::unique removes only neighbouring repeats of one pointer.
    known.list.erase(std::unique(known.list.begin(), known.list.end()), known.list.end());
    for(uint32_t i = 0; i < known.list.size(); ++i) known.index.emplace(known.list[i], i);
    return known;
}

// Stands for the root record's owner (object index 1) in the reader's table.
char root_owner_marker;
// Its address marks slots holding segment or shape-list records, which are read only when
// something refers to them. Such slots have no type, so resolve never hands them out as objects.
char internal_marker;

} // namespace

// Adds or replaces an engine type by name; std::map's operator[] overwrites an earlier entry with
// the same name.
void register_serial_engine_type(const std::string& name, const ktSerialEngineType& type)
{
    find_engine_type(""); // the built-in ones first, so these replace them
    std::lock_guard<std::mutex> lock(registry_mutex());
    engine_registry()[name] = type;
}

// Value types have no built-in set; a later registration of the same name replaces the earlier
// one.
void register_serial_value_type(const std::string& name, const ktSerialValueType& type)
{
    std::lock_guard<std::mutex> lock(registry_mutex());
    value_registry()[name] = type;
}

// Tells whether a declaration names a type with a payload of its own. Null input, unknown
// declarations, handles, primitives, enums and types that classify as none all give false. It
// calls classify directly, without a cache.
bool serializer_handles_type(asIScriptEngine* engine, const char* declaration)
{
    if(!engine || !declaration) return false;
    const int type_id = engine->GetTypeIdByDecl(declaration);
    if(type_id < 0 || (type_id & asTYPEID_OBJHANDLE)) return false;
    const TypeKind k = classify(engine, type_id);
    return k.kind != Kind::none && k.kind != Kind::primitive && k.kind != Kind::enumeration;
}

// ---------------------------------------------------------------------------
// Writer primitives.
// ---------------------------------------------------------------------------

void ktSerialWriter::u16(uint16_t v)
{
    // Big-endian, high byte first: 0x1234 becomes 12 34.
    bytes_.push_back(uint8_t(v >> 8));
    bytes_.push_back(uint8_t(v));
}

// Big-endian: 0x01020304 becomes 01 02 03 04.
void ktSerialWriter::u32(uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    bytes_.insert(bytes_.end(), b, b + 4);
}

// The high 32 bits first, then the low, so the whole value is big-endian.
void ktSerialWriter::u64(uint64_t v)
{
    u32(uint32_t(v >> 32));
    u32(uint32_t(v));
}

// The raw IEEE bits are copied, so negative zero and NaN bit patterns come back exactly.
void ktSerialWriter::f32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

void ktSerialWriter::f64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(bits);
}

// A string of kSerialMaxString bytes or more writes nothing and returns false; otherwise a u32
// length comes before the bytes.
bool ktSerialWriter::string(const std::string& s)
{
    if(s.size() >= kSerialMaxString) return false;
    u32(uint32_t(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return true;
}

// Same limit and layout as string, for arbitrary bytes.
bool ktSerialWriter::blob(const void* data, uint32_t size)
{
    if(size >= kSerialMaxString) return false;
    u32(size);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return true;
}

// Layout: a counting flag byte, a u32 byte size, a u32 position, then the bytes. A counting-only
// stream keeps its position but writes size 0 and no data, which is what the reader expects.
void ktSerialWriter::bit_stream(const BitStream& stream)
{
    boolean(stream.counting_only());
    const uint32_t size = stream.counting_only() ? 0 : stream.byte_length();
    u32(size);
    u32(stream.position());
    if(size) bytes_.insert(bytes_.end(), stream.data(), stream.data() + size);
}

// Index 0 means null. The first time an object is seen it takes next_index_ and is queued under
// its dynamic type; later sightings reuse that index, so shared objects and cycles are written
// once. Example: root A gets 2 and B gets 3; when B refers back to A it writes 2.
void ktSerialWriter::reference(void* object, int type_id)
{
    if(!object)
    {
        u32(0);
        return;
    }
    auto [it, added] = indices_.emplace(object, next_index_);
    if(added)
    {
        queue_.push_back({object, dynamic_type_id(engine_, object, type_id), next_index_});
        ++next_index_;
    }
    u32(it->second);
}

// Shares the index space with objects and dedups by key. The queued item carries type id 0, the
// record tag and the callback that writes its body.
void ktSerialWriter::internal(const void* key, uint32_t record, void (*write)(ktSerialWriter&, const void*))
{
    if(!key)
    {
        u32(0);
        return;
    }
    auto [it, added] = indices_.emplace(key, next_index_);
    if(added)
    {
        queue_.push_back({const_cast<void*>(key), 0, next_index_, record, write});
        ++next_index_;
    }
    u32(it->second);
}

// ---------------------------------------------------------------------------
// Reader primitives.
// ---------------------------------------------------------------------------

bool ktSerialReader::take(const uint8_t*& p, size_t n)
{
    // Comparing the remaining length with n avoids pointer arithmetic past end_; on failure the
    // cursor stays where it was.
    if(size_t(end_ - at_) < n) return false;
    p = at_;
    at_ += n;
    return true;
}

bool ktSerialReader::u8(uint8_t& v)
{
    const uint8_t* p;
    if(!take(p, 1)) return false;
    v = p[0];
    return true;
}

bool ktSerialReader::u16(uint16_t& v)
{
    const uint8_t* p;
    if(!take(p, 2)) return false;
    // The big-endian mirror of ktSerialWriter::u16.
    v = uint16_t((p[0] << 8) | p[1]);
    return true;
}

bool ktSerialReader::u32(uint32_t& v)
{
    const uint8_t* p;
    if(!take(p, 4)) return false;
    // Rebuilds the big-endian order written by ktSerialWriter::u32.
    v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return true;
}

bool ktSerialReader::u64(uint64_t& v)
{
    uint32_t hi, lo;
    // Checking for 8 bytes first means a short input consumes nothing, instead of consuming the
    // high word alone.
    if(remaining() < 8 || !u32(hi) || !u32(lo)) return false;
    v = (uint64_t(hi) << 32) | lo;
    return true;
}

bool ktSerialReader::f32(float& v)
{
    uint32_t bits;
    if(!u32(bits)) return false;
    // The bits go back unchanged, mirroring f32 on the writer.
    std::memcpy(&v, &bits, 4);
    return true;
}

bool ktSerialReader::f64(double& v)
{
    uint64_t bits;
    if(!u64(bits)) return false;
    std::memcpy(&v, &bits, 8);
    return true;
}

// Any nonzero byte reads as true.
bool ktSerialReader::boolean(bool& v)
{
    uint8_t b;
    if(!u8(b)) return false;
    v = b != 0;
    return true;
}

// A length at or over kSerialMaxString, or longer than what is left, fails and leaves s unchanged.
bool ktSerialReader::string(std::string& s)
{
    uint32_t n;
    const uint8_t* p;
    if(!u32(n) || n >= kSerialMaxString || !take(p, n)) return false;
    s.assign(reinterpret_cast<const char*>(p), n);
    return true;
}

// A length of all ones stands for "none": it returns true with none set and data empty. Any other
// length is capped and must fit in the input.
bool ktSerialReader::blob(std::vector<uint8_t>& data, bool& none)
{
    uint32_t n;
    if(!u32(n)) return false;
    none = n == 0xFFFFFFFFu;
    data.clear();
    if(none) return true;
    const uint8_t* p;
    if(n >= kSerialMaxString || !take(p, n)) return false;
    data.assign(p, p + n);
    return true;
}

// The declared bytes are taken even for a counting stream, so the cursor always moves past the
// whole entry; a counting stream is rebuilt fresh with only its position.
bool ktSerialReader::bit_stream(BitStream& stream)
{
    uint8_t counting;
    uint32_t size, position;
    const uint8_t* p;
    if(!u8(counting) || !u32(size) || !u32(position) || size >= kSerialMaxString || !take(p, size)) return false;
    if(counting)
    {
        stream = BitStream();
        stream.set_counting_only(true);
        stream.set_position(position);
        return true;
    }
    // The position counts bits, so it may not exceed size × 8; the product is taken in 64 bits
    // because, for example, a size of 0x20000000 times 8 overflows 32 bits.
    if(uint64_t(position) > uint64_t(size) * 8) return false;
    stream.resize(size);
    if(size) std::memcpy(stream.data(), p, size);
    stream.set_position(position);
    return true;
}

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------

class ktSerializerWrite {
public:
    // The writer's engine lets reference compute the dynamic type of script objects.
    ktSerializerWrite(asIScriptEngine* engine, asIScriptModule* module)
        : engine_(engine), known_(known_types(engine, module)), types_(engine)
    {
        w_.engine_ = engine;
    }

    // Writes the root record, then drains the queue in index order. Objects reached from a record
    // are queued behind it, so records come out breadth first and every queued index gets exactly
    // one record.
    bool run(asIScriptObject* root, std::vector<uint8_t>& out)
    {
        // Index 1: the root record's owner; its record is the root record.
        const uint32_t owner = w_.next_index_++;
        // Entry 0 belongs to the null index and entry 1 to the owner, whose root record starts the
        // area at offset 0.
        std::vector<uint32_t> offsets = {0, 0};
        w_.u32(serial_record_root);
        // The root itself gets index 2.
        w_.reference(root, root->GetTypeId());
        (void)owner;

        std::vector<uint32_t> priority;
        // The queue grows while it is drained, so it is walked by position rather than by
        // iterator.
        for(size_t q = 0; q < w_.queue_.size(); ++q)
        {
            // The item is copied because writing its payload can push onto the queue and
            // reallocate it.
            const ktSerialWriter::Queued item = w_.queue_[q];
            if(offsets.size() <= item.index) offsets.resize(item.index + 1, 0);
            // Offsets count from the start of the record area, which is where the reader's area_
            // points after the tables.
            offsets[item.index] = uint32_t(w_.bytes_.size());
            // Reset for each record; a registered writer can set it while writing to ask that the
            // object be allocated before the others.
            w_.priority_current_ = false;
            if(item.internal)
            {
                w_.u32(item.record);
                item.internal(w_, item.object);
                continue;
            }
            w_.u32(serial_record_object);
            // Each object record is its tag, a type descriptor, then its payload.
            if(!descriptor(item.type_id) || !payload(item.object, item.type_id, 0)) return false;
            if(w_.priority_current_) priority.push_back(item.index);
            // Offsets are stored as u32, so the record area has to stay below that range.
            if(w_.bytes_.size() > 0xFFFFFFF0u) return fail("the graph is too large");
        }

        // The tables go after the records, then the buffer is rotated so they
        // come first.
        const size_t records = w_.bytes_.size();
        // Every index handed out so far, the owner included.
        const uint32_t count = w_.next_index_ - 1;
        w_.u32(count);
        for(uint32_t i = 1; i <= count; ++i)
        {
            w_.u32(i);
            // The owner has no queued entry and keeps offset 0, which is its root record.
            w_.u32(i < offsets.size() ? offsets[i] : 0);
        }
        // Priority indices are sorted because the reader accepts only strictly rising indices.
        std::sort(priority.begin(), priority.end());
        w_.u32(uint32_t(priority.size()));
        for(uint32_t i : priority) w_.u32(i);
        // Moves the tables in front of the records without touching the offsets: with 100 bytes of
        // records and 20 of tables, the tables take bytes 0–19 and offset 0 now means byte 20.
        std::rotate(w_.bytes_.begin(), w_.bytes_.begin() + std::ptrdiff_t(records), w_.bytes_.end());
        out = std::move(w_.bytes_);
        return true;
    }

    // Holds the first failure message only; later ones are dropped.
    std::string error;

private:
    bool fail(const std::string& text)
    {
        if(error.empty()) error = text;
        return false;
    }

    // Layout: a byte 1 (checked by the reader), then either 0 and a u32 index into the known-types
    // list, or 1 and the full declaration. Primitives have no type info and always go by
    // declaration. Objects of another engine are refused.
    bool descriptor(int type_id)
    {
        type_id &= ~asTYPEID_OBJHANDLE;
        asITypeInfo* ti = is_primitive(type_id) ? nullptr : engine_->GetTypeInfoById(type_id);
        if(ti && ti->GetEngine() != engine_) return fail("an object of another script engine");
        w_.u8(1);
        if(ti)
        {
            auto it = known_.index.find(ti);
            if(it != known_.index.end())
            {
                w_.u8(0);
                w_.u32(it->second);
                return true;
            }
        }
        const char* decl = engine_->GetTypeDeclaration(type_id, true);
        if(!decl) return fail("a type without a declaration");
        w_.u8(1);
        return w_.string(decl) || fail("a type declaration too long");
    }

    // Each width is written as raw unsigned bits, so signed values come back through the same bit
    // pattern; bool is written as 0 or 1.
    bool primitive(int type_id, const void* p)
    {
        switch(type_id)
        {
        case asTYPEID_BOOL: w_.u8(*static_cast<const bool*>(p) ? 1 : 0); return true;
        case asTYPEID_INT8:
        case asTYPEID_UINT8: w_.u8(*static_cast<const uint8_t*>(p)); return true;
        case asTYPEID_INT16:
        case asTYPEID_UINT16: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            w_.u16(v);
            return true;
        }
        case asTYPEID_INT32:
        case asTYPEID_UINT32: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            w_.u32(v);
            return true;
        }
        case asTYPEID_INT64:
        case asTYPEID_UINT64: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            w_.u64(v);
            return true;
        }
        case asTYPEID_FLOAT: {
            float v;
            std::memcpy(&v, p, 4);
            w_.f32(v);
            return true;
        }
        case asTYPEID_DOUBLE: {
            double v;
            std::memcpy(&v, p, 8);
            w_.f64(v);
            return true;
        }
        default: return fail("an unknown primitive type");
        }
    }

    // One property (or registered field) at `slot`.
    bool member(const Property& prop, const char* slot, int depth)
    {
        const int id = prop.type_id;
        if(is_primitive(id)) return primitive(id, slot);
        if(!(id & asTYPEID_MASK_OBJECT))
        {
            uint32_t v;
            std::memcpy(&v, slot, 4);
            w_.u32(v);
            return true;
        }
        if((id & asTYPEID_OBJHANDLE) || prop.by_reference)
        {
            void* object;
            std::memcpy(&object, slot, sizeof(void*));
            if(!(id & asTYPEID_OBJHANDLE) && !object) return fail("an empty value member");
            w_.reference(object, id);
            return true;
        }
        return payload(const_cast<char*>(slot), id, depth + 1);
    }

    // Depth counts inline nesting only; referenced objects start again at 0 in their own record,
    // so only values inside values can reach kMaxInlineDepth.
    bool payload(void* object, int type_id, int depth)
    {
        if(depth > kMaxInlineDepth) return fail("values nested too deeply");
        const TypeKind& k = types_.kind(type_id);
        switch(k.kind)
        {
        case Kind::script_class: {
            auto* so = static_cast<asIScriptObject*>(object);
            // Walks the properties of the object's own class, which the record's descriptor also
            // names.
            asITypeInfo* ti = so->GetObjectType();
            for(const Property& prop : types_.properties(ti))
            {
                if(!member(prop, static_cast<const char*>(object) + prop.offset, depth)) return false;
            }
            return true;
        }
        case Kind::function: return function(static_cast<asIScriptFunction*>(object));
        case Kind::array: {
            auto* a = static_cast<CScriptArray*>(object);
            const int element = a->GetElementTypeId();
            const asUINT n = a->GetSize();
            // Arrays write their length, then one entry per element in the element type's form.
            w_.u32(n);
            if(element & asTYPEID_OBJHANDLE)
            {
                for(asUINT i = 0; i < n; ++i) w_.reference(*static_cast<void**>(a->At(i)), element);
            }
            else if(element & asTYPEID_MASK_OBJECT)
            {
                // For non-handle object elements At returns the element itself, which is written
                // as a reference and becomes its own record.
                for(asUINT i = 0; i < n; ++i) w_.reference(a->At(i), element);
            }
            else if(!is_primitive(element))
            {
                // Enum elements are copied as 4 raw bytes.
                for(asUINT i = 0; i < n; ++i) w_.u32(*static_cast<const uint32_t*>(a->At(i)));
            }
            else
            {
                for(asUINT i = 0; i < n; ++i)
                    if(!primitive(element, a->At(i))) return false;
            }
            return true;
        }
        case Kind::dictionary: {
            auto* d = static_cast<CScriptDictionary*>(object);
            // Layout of each entry: the key, a has-value byte, then a handle byte, a descriptor
            // and the value. Empty entries end after the has-value byte.
            w_.u32(d->GetSize());
            for(auto it = d->begin(); it != d->end(); ++it)
            {
                if(!w_.string(it.GetKey())) return fail("a dictionary key too long");
                const int id = it.GetTypeId();
                if(id == asTYPEID_VOID)
                {
                    w_.u8(0);
                    continue;
                }
                w_.u8(1);
                const bool handle = (id & asTYPEID_OBJHANDLE) != 0;
                w_.u8(handle ? 1 : 0);
                if(!descriptor(id)) return false;
                const void* value = it.GetAddressOfValue();
                if(handle)
                    w_.reference(*static_cast<void* const*>(value), id);
                else if(is_primitive(id))
                {
                    if(!primitive(id, value)) return false;
                }
                else if(!(id & asTYPEID_MASK_OBJECT))
                    w_.u32(*static_cast<const uint32_t*>(value));
                else if(!payload(const_cast<void*>(value), id, depth + 1))
                    return false;
            }
            return true;
        }
        case Kind::string: return w_.string(*static_cast<const std::string*>(object)) || fail("a string too long");
        // A registered writer for the value type wins; otherwise its properties are written like a
        // script class's.
        case Kind::value:
            if(k.value_type && k.value_type->write)
                return k.value_type->write(w_, object) ||
                       fail(std::string("writing a ") + k.type->GetName() + " failed");
            for(const Property& prop : types_.properties(k.type))
            {
                if(!member(prop, static_cast<const char*>(object) + prop.offset, depth)) return false;
            }
            return true;
        // An engine type must have a write hook; the failure message names the type.
        case Kind::engine:
            if(!k.engine_type->write) return fail(std::string("no writer for type ") + k.type->GetName());
            return k.engine_type->write(w_, object) || fail(std::string("writing a ") + k.type->GetName() + " failed");
        // Kinds none, primitive and enumeration have no record payload of their own.
        default: {
            const char* decl = engine_->GetTypeDeclaration(type_id & ~asTYPEID_OBJHANDLE, true);
            return fail(std::string("no writer for type ") + (decl ? decl : "?"));
        }
        }
    }

    // Layout: a delegate byte, a byte 1, the module name (empty when there is none), the bound
    // object's type declaration (empty for a plain function), the function's declaration, and for
    // a delegate the reference to its bound object. A delegate is written as the method it calls
    // plus the object it is bound to.
    bool function(asIScriptFunction* f)
    {
        const bool delegate = f->GetFuncType() == asFUNC_DELEGATE;
        asIScriptFunction* target = delegate ? f->GetDelegateFunction() : f;
        if(!target || target->GetEngine() != engine_) return fail("a function of another script engine");
        w_.u8(delegate ? 1 : 0);
        w_.u8(1);
        const char* module = target->GetModuleName();
        w_.string(module ? module : "");
        std::string type_name;
        if(delegate)
        {
            asITypeInfo* dt = f->GetDelegateObjectType();
            const char* decl = dt ? engine_->GetTypeDeclaration(dt->GetTypeId(), true) : nullptr;
            if(!decl) return fail("a delegate without an object type");
            type_name = decl;
        }
        w_.string(type_name);
        w_.string(target->GetDeclaration(false, true, false));
        // Written last, so the bound object is queued after this record and gets its own record.
        if(delegate) w_.reference(f->GetDelegateObject(), f->GetDelegateObjectType()->GetTypeId());
        return true;
    }

    asIScriptEngine* engine_;
    // A reference to the shared static table returned by known_types.
    const KnownTypes& known_;
    TypeCache types_;
    ktSerialWriter w_;
};

// out is cleared on entry and again on failure, so a caller never sees part of a graph.
bool serialize_object_graph(asIScriptEngine* engine, asIScriptModule* module, asIScriptObject* root,
                            std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    if(!engine || !root)
    {
        error = "no object";
        return false;
    }
    ktSerializerWrite writer(engine, module);
    if(writer.run(root, out)) return true;
    error = writer.error;
    out.clear();
    return false;
}

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------

namespace {

// Drops one reference for every reference an engine object reports, leaving
// its fields as they are (first finalisation pass).
class ReleaseOnlyVisitor : public ktReferenceVisitor {
public:
    // Releases the reference without clearing the field, as the class comment requires.
    void visit(ktRefCounted*& reference) override
    {
        if(reference) reference->release();
    }
    // Script references held by engine objects are released through the same helper as everything
    // else.
    void visit_script(void*& object, asITypeInfo* type) override
    {
        if(object && type) release(type->GetEngine(), object, type);
    }
};

} // namespace

// Runs one read: its slot table maps each index to an allocated object, and ktSerialReader calls
// back through owner_ to resolve references while engine types read themselves.
class ktSerializerRead {
public:
    // Setting owner_ lets ktSerialReader::object, internal and any_object reach resolve and
    // internal here.
    ktSerializerRead(asIScriptEngine* engine, asIScriptModule* module)
        : engine_(engine), module_(module), known_(known_types(engine, module)), types_(engine)
    {
        r_.engine_ = engine;
        r_.owner_ = this;
    }

    // Releasing in the destructor frees every object allocated so far when a run stops part-way.
    ~ktSerializerRead() { release_all(); }

    // Every object is allocated before any payload is read, so a reference can be resolved
    // whatever the order of the records.
    asIScriptObject* run(const uint8_t* data, size_t size)
    {
        r_.begin_ = r_.at_ = data;
        r_.end_ = data + size;
        if(!read_tables()) return nullptr;

        // 1. Priority objects.
        for(uint32_t index : priority_)
            if(!allocate(index, "failed to allocate priority object")) return nullptr;
        // 2. The others; function handles last, since a delegate needs the
        //    object it is bound to.
        for(uint32_t index = 1; index < slots_.size(); ++index)
            if(!slots_[index].object && !slots_[index].deferred && !allocate(index, "failed to allocate object"))
                return nullptr;
        // Functions come after every object so a delegate can resolve the object it is bound to.
        for(uint32_t index = 1; index < slots_.size(); ++index)
            if(slots_[index].deferred && !allocate_function(index)) return nullptr;
        // 3. Inflation.
        for(uint32_t index = 1; index < slots_.size(); ++index)
            if(!inflate(index)) return nullptr;
        {
            // Steps queued by readers during inflation are taken out of the reader and run once,
            // in the order they were queued.
            std::vector<std::function<bool()>> steps;
            steps.swap(r_.later_);
            for(const auto& step : steps)
                if(!step()) return fail_null("finlization failed");
        }
        // Engine types get their finish hook in index order, after every payload and deferred
        // step.
        for(uint32_t index = 1; index < slots_.size(); ++index)
        {
            Slot& s = slots_[index];
            if(s.kind == Kind::engine && s.engine_type->finish && !s.engine_type->finish(r_, s.object))
                return fail_null("finlization failed");
        }
        if(!root_) return fail_null("no root object");
        // 4. Finalisation: the table's references go; the caller keeps the
        //    root's.
        asIScriptObject* root = root_;
        root_ = nullptr;
        release_all();
        return root;
    }

    std::string error;

    // Resolution of an object reference (ktSerialReader::object).
    bool resolve(uint32_t index, void*& out, int type_id, bool allow_null, bool exact, asITypeInfo** actual)
    {
        out = nullptr;
        if(index == 0) return allow_null;
        if(index >= slots_.size()) return false;
        const Slot& s = slots_[index];
        if(!s.object || !s.type) return false;
        type_id &= ~asTYPEID_OBJHANDLE;
        asITypeInfo* expected = engine_->GetTypeInfoById(type_id);
        if(!expected) return false;
        bool fits;
        if(expected->GetFlags() & asOBJ_FUNCDEF)
            fits =
                s.kind == Kind::function && static_cast<asIScriptFunction*>(s.object)->IsCompatibleWithTypeId(type_id);
        else if(is_script_class_type(expected))
            fits = s.kind == Kind::script_class &&
                   (s.type == expected || (!exact && (s.type->DerivesFrom(expected) || s.type->Implements(expected))));
        else
            fits = s.type == expected;
        if(!fits) return false;
        out = s.object;
        if(actual) *actual = s.type;
        return true;
    }

    // The index must name an internal slot with the same record tag. Its body is read in place
    // through read, and the cursor is put back just after the index, so several referrers can each
    // read the same record.
    bool internal(uint32_t record, const std::function<bool(ktSerialReader&)>& read, bool& none)
    {
        uint32_t index;
        none = false;
        if(!r_.u32(index)) return false;
        if(index == 0)
        {
            none = true;
            return true;
        }
        if(index >= slots_.size() || slots_[index].object != &internal_marker || slots_[index].record != record)
            return false;
        const uint8_t* back = r_.at_;
        uint32_t type;
        const bool ok = seek(index) && r_.u32(type) && type == record && read(r_);
        r_.at_ = back;
        return ok;
    }

    // Hands out any typed object without a type check; function slots and untyped slots are
    // refused.
    bool resolve_any(uint32_t index, void*& out, asITypeInfo*& type, bool allow_null)
    {
        out = nullptr;
        type = nullptr;
        if(index == 0) return allow_null;
        if(index >= slots_.size()) return false;
        const Slot& s = slots_[index];
        // The root record's owner has no type and is nothing to point at.
        if(!s.object || !s.type || s.kind == Kind::function) return false;
        out = s.object;
        type = s.type;
        return true;
    }

private:
    struct Slot {
        // Offset from area_ to this index's record.
        uint32_t offset = 0;
        // Set for every index in the table; read_tables makes that all of 1..n.
        bool listed = false;
        void* object = nullptr;
        asITypeInfo* type = nullptr; // null for the root record's owner
        Kind kind = Kind::none;
        const ktSerialEngineType* engine_type = nullptr;
        const ktSerialValueType* value_type = nullptr;
        int type_id = 0;
        // The record tag read at allocation.
        uint32_t record = 0;
        // A function slot whose object is built in a later pass by allocate_function.
        bool deferred = false;
        // Set before the payload is read, so an index is never inflated twice, even when
        // by_value_slot inflates it early.
        bool inflated = false;
    };

    bool fail(const std::string& text)
    {
        if(error.empty()) error = text;
        return false;
    }
    asIScriptObject* fail_null(const std::string& text)
    {
        fail(text);
        return nullptr;
    }

    // Each table entry takes 8 bytes, so a count with more entries than bytes left fails before
    // anything is allocated: n = 1000 needs 8000 bytes left.
    bool read_tables()
    {
        uint32_t n;
        if(!r_.u32(n) || uint64_t(n) * 8 > r_.remaining()) return fail("failed to read the object table");
        slots_.assign(size_t(n) + 1, Slot{});
        uint32_t previous = 0;
        for(uint32_t i = 0; i < n; ++i)
        {
            uint32_t index = 0, offset = 0;
            r_.u32(index);
            r_.u32(offset);
            // Indices rise and every one is listed: the table is 1..n.
            if(index <= previous || index > n) return fail("failed to read the object table");
            previous = index;
            slots_[index].offset = offset;
            slots_[index].listed = true;
        }
        uint32_t m;
        // Priority entries are 4 bytes each and must also rise strictly within 1..n, so none
        // repeats.
        if(!r_.u32(m) || uint64_t(m) * 4 > r_.remaining()) return fail("failed to read the priority list");
        previous = 0;
        for(uint32_t i = 0; i < m; ++i)
        {
            uint32_t index = 0;
            r_.u32(index);
            if(index <= previous || index > n) return fail("failed to read the priority list");
            previous = index;
            priority_.push_back(index);
        }
        // Record offsets count from here, where the writer's rotation put the first record.
        area_ = r_.at_;
        return true;
    }

    // The offset may point anywhere from area_ up to the end of the input; anything beyond fails.
    bool seek(uint32_t index)
    {
        const uint32_t offset = slots_[index].listed ? slots_[index].offset : 0;
        if(offset > size_t(r_.end_ - area_)) return false;
        r_.at_ = area_ + offset;
        return true;
    }

    // Mirrors the writer's descriptor. A declaration must be non-empty, at most kMaxDeclaration
    // bytes, with at most four '<' and no nul byte, before the engine parses it. It is looked up
    // in the module when there is one. Handle types are refused.
    bool read_descriptor(int& type_id)
    {
        uint8_t main, unknown;
        if(!r_.u8(main) || !r_.u8(unknown)) return false;
        if(main != 1) return fail("a type of another script engine");
        if(unknown == 0)
        {
            uint32_t i;
            if(!r_.u32(i) || i >= known_.list.size()) return false;
            type_id = known_.list[i]->GetTypeId();
            return true;
        }
        std::string decl;
        if(!r_.string(decl) || decl.empty() || decl.size() > kMaxDeclaration) return false;
        if(std::count(decl.begin(), decl.end(), '<') > 4 || decl.find('\0') != std::string::npos) return false;
        type_id = module_ ? module_->GetTypeIdByDecl(decl.c_str()) : engine_->GetTypeIdByDecl(decl.c_str());
        if(type_id < 0) return fail("unknown type " + decl);
        return (type_id & asTYPEID_OBJHANDLE) == 0;
    }

    // A fresh object of a type, ready to be read into (one reference).
    void* create(const TypeKind& k)
    {
        switch(k.kind)
        {
        case Kind::script_class: return engine_->CreateUninitializedScriptObject(k.type);
        case Kind::array:
        case Kind::dictionary:
        case Kind::string:
        case Kind::value: return engine_->CreateScriptObject(k.type);
        case Kind::engine: return k.engine_type->allocate ? k.engine_type->allocate(r_, k.type) : nullptr;
        default: return nullptr;
        }
    }

    // Reads only the record tag and the descriptor. A second allocation of the same index (for
    // example, a priority index met again) fails. The root and internal records get marker
    // addresses instead of objects. Functions are only marked deferred.
    bool allocate(uint32_t index, const char* failure)
    {
        Slot& s = slots_[index];
        if(s.object) return fail(failure);
        if(!seek(index) || !r_.u32(s.record)) return fail("failed to read type");
        if(s.record == serial_record_root)
        {
            s.object = &root_owner_marker;
            return true;
        }
        if(s.record == serial_record_segment || s.record == serial_record_shape_list)
        {
            // Read by whoever refers to it.
            s.object = &internal_marker;
            return true;
        }
        // Any other record tag is unknown and fails.
        if(s.record != serial_record_object) return fail("no allocator for type");
        int type_id = 0;
        if(!read_descriptor(type_id)) return fail(failure);
        const TypeKind& k = types_.kind(type_id);
        s.kind = k.kind;
        s.type = k.type;
        s.type_id = type_id;
        s.engine_type = k.engine_type;
        s.value_type = k.value_type;
        if(k.kind == Kind::function)
        {
            s.deferred = true;
            return true;
        }
        s.object = create(k);
        if(!s.object)
        {
            // Clearing the type keeps release_all from treating the slot as an object.
            s.type = nullptr;
            return fail(failure);
        }
        return true;
    }

    // A named module must already exist, while an empty name means engine-level functions. A
    // delegate looks its method up on the bound object's type, which may not be a template
    // instance, and resolves the bound object, allowing derived classes. A plain function is
    // looked up by declaration and gets a reference of its own, so release_all can release it like
    // a created delegate. Either way it must be compatible with the slot's funcdef type.
    bool allocate_function(uint32_t index)
    {
        Slot& s = slots_[index];
        const char* failure = "failed to allocate object";
        // Positioned after the descriptor.
        if(!seek(index)) return fail(failure);
        uint32_t record;
        int type_id;
        r_.u32(record);
        if(!read_descriptor(type_id)) return fail(failure);
        uint8_t delegate, main;
        std::string module_name, type_name, decl;
        if(!r_.u8(delegate) || !r_.u8(main) || !r_.string(module_name) || !r_.string(type_name) || !r_.string(decl))
            return fail(failure);
        if(main != 1 || decl.size() > kMaxDeclaration || type_name.size() > kMaxDeclaration) return fail(failure);
        asIScriptModule* module = nullptr;
        if(!module_name.empty())
        {
            module = engine_->GetModule(module_name.c_str(), asGM_ONLY_IF_EXISTS);
            if(!module) return fail(failure);
        }
        asIScriptFunction* f = nullptr;
        if(delegate)
        {
            if(type_name.empty() || type_name.find('<') != std::string::npos) return fail(failure);
            const int object_type_id =
                module ? module->GetTypeIdByDecl(type_name.c_str()) : engine_->GetTypeIdByDecl(type_name.c_str());
            asITypeInfo* ot = object_type_id > 0 ? engine_->GetTypeInfoById(object_type_id) : nullptr;
            if(!is_script_class_type(ot)) return fail(failure);
            asIScriptFunction* method = ot->GetMethodByDecl(decl.c_str());
            uint32_t object_index;
            void* object = nullptr;
            if(!method || !r_.u32(object_index) ||
               !resolve(object_index, object, object_type_id, false, false, nullptr))
                return fail(failure);
            f = engine_->CreateDelegate(method, object);
        }
        else
        {
            f = module ? module->GetFunctionByDecl(decl.c_str()) : engine_->GetGlobalFunctionByDecl(decl.c_str());
            if(f) f->AddRef();
        }
        if(!f) return fail(failure);
        if(!f->IsCompatibleWithTypeId(type_id))
        {
            f->Release();
            return fail(failure);
        }
        s.object = f;
        s.deferred = false;
        return true;
    }

    // The descriptor is read again and must give the id seen at allocation. For the root record,
    // the root must fit the "serializable" type, and the reader keeps a reference of its own to
    // it.
    bool inflate(uint32_t index)
    {
        Slot& s = slots_[index];
        if(s.inflated) return true;
        s.inflated = true;
        uint32_t record;
        if(!seek(index) || !r_.u32(record)) return fail("failed to read type id");
        if(record == serial_record_root)
        {
            uint32_t root_index;
            void* object = nullptr;
            const int serializable = engine_->GetTypeIdByDecl("serializable");
            if(!r_.u32(root_index) || serializable < 0 ||
               !resolve(root_index, object, serializable, false, false, nullptr))
                return fail("inflation of object failed");
            // A second root record replaces the first one held.
            if(root_) root_->Release();
            root_ = static_cast<asIScriptObject*>(object);
            root_->AddRef();
            return true;
        }
        // Internal records are read only by their referrers.
        if(record == serial_record_segment || record == serial_record_shape_list) return true;
        if(record != serial_record_object) return fail("no inflator for type id");
        int type_id;
        if(!read_descriptor(type_id) || type_id != s.type_id) return fail("inflation of object failed");
        if(s.kind == Kind::function) return true; // complete since allocation
        if(!payload(s.object, TypeKind{s.kind, s.type, s.engine_type, s.value_type}, 0))
            return fail("inflation of object failed");
        return true;
    }

    // Mirrors the writer's primitive: each width is read as raw unsigned bits and stored into the
    // slot.
    bool primitive(int type_id, void* p)
    {
        switch(type_id)
        {
        case asTYPEID_BOOL: {
            uint8_t v;
            if(!r_.u8(v)) return false;
            *static_cast<bool*>(p) = v != 0;
            return true;
        }
        case asTYPEID_INT8:
        case asTYPEID_UINT8: return r_.u8(*static_cast<uint8_t*>(p));
        case asTYPEID_INT16:
        case asTYPEID_UINT16: {
            uint16_t v;
            if(!r_.u16(v)) return false;
            std::memcpy(p, &v, 2);
            return true;
        }
        case asTYPEID_INT32:
        case asTYPEID_UINT32: {
            uint32_t v;
            if(!r_.u32(v)) return false;
            std::memcpy(p, &v, 4);
            return true;
        }
        case asTYPEID_INT64:
        case asTYPEID_UINT64: {
            uint64_t v;
            if(!r_.u64(v)) return false;
            std::memcpy(p, &v, 8);
            return true;
        }
        case asTYPEID_FLOAT: {
            float v;
            if(!r_.f32(v)) return false;
            std::memcpy(p, &v, 4);
            return true;
        }
        case asTYPEID_DOUBLE: {
            double v;
            if(!r_.f64(v)) return false;
            std::memcpy(p, &v, 8);
            return true;
        }
        default: return false;
        }
    }

    // Stores a reference into a handle slot, holding a reference of its own.
    bool handle_slot(void* slot, int type_id)
    {
        uint32_t index;
        void* object = nullptr;
        asITypeInfo* actual = nullptr;
        if(!r_.u32(index) || !resolve(index, object, type_id, true, false, &actual)) return false;
        void* old;
        std::memcpy(&old, slot, sizeof(void*));
        add_ref(engine_, object, actual);
        std::memcpy(slot, &object, sizeof(void*));
        if(old) release(engine_, old, engine_->GetTypeInfoById(type_id & ~asTYPEID_OBJHANDLE));
        return true;
    }

    // A member or element held through a pointer that is not a handle: a
    // reference type takes the referenced object itself, a value type a copy
    // of its value.
    bool by_value_slot(void* slot, int type_id)
    {
        uint32_t index;
        void* object = nullptr;
        if(!r_.u32(index) || !resolve(index, object, type_id, false, true, nullptr)) return false;
        asITypeInfo* ti = engine_->GetTypeInfoById(type_id);
        void* old;
        std::memcpy(&old, slot, sizeof(void*));
        if(!(ti->GetFlags() & asOBJ_REF) && !slots_[index].inflated)
        {
            // A value is copied: read it first. Values hold no references,
            // so this goes one level deep at most.
            const uint8_t* at = r_.at_;
            if(!inflate(index)) return false;
            r_.at_ = at;
        }
        if(ti->GetFlags() & asOBJ_REF)
        {
            add_ref(engine_, object, ti);
            std::memcpy(slot, &object, sizeof(void*));
            if(old) release(engine_, old, ti);
            return true;
        }
        return old && engine_->AssignScriptObject(old, object, ti) >= 0;
    }

    // Mirrors the writer's member dispatch; inline values go one level deeper.
    bool member(const Property& prop, char* slot, int depth)
    {
        const int id = prop.type_id;
        if(is_primitive(id)) return primitive(id, slot);
        if(!(id & asTYPEID_MASK_OBJECT)) return r_.u32(*reinterpret_cast<uint32_t*>(slot));
        if(id & asTYPEID_OBJHANDLE) return handle_slot(slot, id);
        if(prop.by_reference) return by_value_slot(slot, id);
        const TypeKind& k = types_.kind(id);
        return payload(slot, k, depth + 1);
    }

    // Reads a payload into an object that already exists. Each array element takes at least its
    // primitive size, or 4 bytes for enums and references, so a count that could not fit in the
    // remaining input fails before Resize: a million doubles need 8,000,000 bytes left.
    bool payload(void* object, const TypeKind& k, int depth)
    {
        if(depth > kMaxInlineDepth) return false;
        switch(k.kind)
        {
        case Kind::script_class: {
            asITypeInfo* ti = k.type;
            for(const Property& prop : types_.properties(ti))
            {
                if(!member(prop, static_cast<char*>(object) + prop.offset, depth)) return false;
            }
            return true;
        }
        case Kind::array: {
            auto* a = static_cast<CScriptArray*>(object);
            const int element = a->GetElementTypeId();
            uint32_t n;
            if(!r_.u32(n)) return false;
            size_t each = 4;
            if(is_primitive(element)) each = size_t(engine_->GetSizeOfPrimitiveType(element));
            if(each == 0 || uint64_t(n) * each > r_.remaining()) return false;
            a->Resize(n);
            if(a->GetSize() != n) return false;
            // For object elements the buffer holds one pointer per element, which the handle and
            // by-value readers fill in place.
            void** pointers = static_cast<void**>(a->GetBuffer());
            for(uint32_t i = 0; i < n; ++i)
            {
                bool ok;
                if(element & asTYPEID_OBJHANDLE)
                    ok = handle_slot(&pointers[i], element);
                else if(element & asTYPEID_MASK_OBJECT)
                    ok = by_value_slot(&pointers[i], element);
                else if(!is_primitive(element))
                    ok = r_.u32(*static_cast<uint32_t*>(a->At(i)));
                else
                    ok = primitive(element, a->At(i));
                if(!ok) return false;
            }
            return true;
        }
        case Kind::dictionary: return dictionary(static_cast<CScriptDictionary*>(object), depth);
        case Kind::string: return r_.string(*static_cast<std::string*>(object));
        case Kind::value:
            // A registered reader wins; otherwise the properties are read in the same order the
            // writer used.
            if(k.value_type && k.value_type->read) return k.value_type->read(r_, object);
            for(const Property& prop : types_.properties(k.type))
            {
                if(!member(prop, static_cast<char*>(object) + prop.offset, depth)) return false;
            }
            return true;
        // An engine type without a read hook fails.
        case Kind::engine: return k.engine_type->read && k.engine_type->read(r_, object);
        default: return false;
        }
    }

    // Each entry takes at least 5 bytes (the key length and the has-value byte), which bounds n by
    // the input. Empty entries are created through operator[]. Handles are resolved, null allowed,
    // and stored with the handle bit. Primitives and enums are read into an 8-byte aligned buffer,
    // then copied in by Set.
    bool dictionary(CScriptDictionary* d, int depth)
    {
        uint32_t n;
        if(!r_.u32(n) || uint64_t(n) * 5 > r_.remaining()) return false;
        for(uint32_t i = 0; i < n; ++i)
        {
            std::string key;
            uint8_t has;
            if(!r_.string(key) || !r_.u8(has)) return false;
            if(!has)
            {
                (*d)[key];
                continue;
            }
            uint8_t handle;
            int id;
            if(!r_.u8(handle) || !read_descriptor(id)) return false;
            if(handle)
            {
                uint32_t index;
                void* object = nullptr;
                if(is_primitive(id) || !(id & asTYPEID_MASK_OBJECT)) return false;
                if(!r_.u32(index) || !resolve(index, object, id, true, false, nullptr)) return false;
                d->Set(key, &object, id | asTYPEID_OBJHANDLE);
                continue;
            }
            if(is_primitive(id) || !(id & asTYPEID_MASK_OBJECT))
            {
                alignas(8) uint8_t value[8] = {};
                const bool ok = is_primitive(id) ? primitive(id, value) : r_.u32(*reinterpret_cast<uint32_t*>(value));
                if(!ok) return false;
                d->Set(key, value, id);
                continue;
            }
            // A value held by the dictionary: read into a fresh object, which
            // the dictionary copies.
            const TypeKind& k = types_.kind(id);
            // Engine objects and functions cannot be held by a dictionary by value.
            if(k.kind == Kind::engine || k.kind == Kind::function) return false;
            // The dictionary copies through the class's default factory.
            if(k.kind == Kind::script_class && !has_default_factory(k.type)) return false;
            // A value entry is read into a temporary, which Set copies; the temporary is released
            // whether or not reading worked.
            void* temp = create(k);
            if(!temp) return false;
            const bool ok = payload(temp, k, depth + 1);
            if(ok) d->Set(key, temp, id);
            release(engine_, temp, k.type);
            if(!ok) return false;
        }
        return true;
    }

    // The root's extra reference goes first. Pass one lets inflated, ref-counted engine objects
    // drop one reference for each reference they hold. Pass two drops the table's own reference to
    // every typed slot; the marker slots have no type and are skipped.
    void release_all()
    {
        if(root_)
        {
            root_->Release();
            root_ = nullptr;
        }
        // First pass: engine objects let go of the extra reference their
        // readers took for each reference they hold.
        for(Slot& s : slots_)
            if(s.object && s.inflated && s.kind == Kind::engine && s.engine_type->ref_counted)
            {
                ReleaseOnlyVisitor visitor;
                static_cast<ktRefCounted*>(s.object)->visit_references(visitor);
            }
        // Second pass: the table's own reference to every object.
        for(Slot& s : slots_)
        {
            if(s.object && s.type) release(engine_, s.object, s.type);
            s.object = nullptr;
        }
        slots_.clear();
    }

    asIScriptEngine* engine_;
    asIScriptModule* module_;
    const KnownTypes& known_;
    TypeCache types_;
    ktSerialReader r_;
    // Start of the record area; every offset counts from it.
    const uint8_t* area_ = nullptr;
    std::vector<Slot> slots_;
    std::vector<uint32_t> priority_;
    // The root with one reference of its own, set when the root record is inflated.
    asIScriptObject* root_ = nullptr;
};

// For registered readers: reads an index and resolves it with derived types accepted; without an
// owner it fails.
bool ktSerialReader::object(void*& out, int type_id, bool allow_null)
{
    uint32_t index;
    out = nullptr;
    return u32(index) && owner_ && owner_->resolve(index, out, type_id, allow_null, false, nullptr);
}

// Reads a lazily read internal record through the owning reader; without an owner it fails.
bool ktSerialReader::internal(uint32_t record, const std::function<bool(ktSerialReader&)>& read, bool& none)
{
    none = false;
    return owner_ && owner_->internal(record, read, none);
}

// Any typed object, with no type check; used when the reader does not know the type in advance.
bool ktSerialReader::any_object(void*& out, asITypeInfo*& type, bool allow_null)
{
    uint32_t index;
    out = nullptr;
    type = nullptr;
    return u32(index) && owner_ && owner_->resolve_any(index, out, type, allow_null);
}

// Null data is accepted only with size 0, which then fails while reading the tables.
asIScriptObject* deserialize_object_graph(asIScriptEngine* engine, asIScriptModule* module, const uint8_t* data,
                                          size_t size, std::string& error)
{
    if(!engine || (!data && size))
    {
        error = "no data";
        return nullptr;
    }
    ktSerializerRead reader(engine, module);
    asIScriptObject* root = reader.run(data, size);
    // A failure that left no message still gets "failed to read".
    if(!root) error = reader.error.empty() ? "failed to read" : reader.error;
    return root;
}

// ---------------------------------------------------------------------------
// Copying.
// ---------------------------------------------------------------------------

class ktForkRun {
public:
    // The context's owner_ lets engine copy hooks reach copy_of here, so they share the same map
    // of copies.
    explicit ktForkRun(asIScriptEngine* engine) : engine_(engine), types_(engine)
    {
        context_.engine_ = engine;
        context_.owner_ = this;
    }

    // Drops the map's reference to every copy; the root handed out has its own reference from run.
    ~ktForkRun()
    {
        for(auto& [source, copy] : copies_) release(engine_, copy.object, copy.type);
    }

    // Work is taken from the back, so containers are filled depth first. The outer loop runs until
    // both lists are empty, and late dictionary entries are set only once the pending fills are
    // done.
    asIScriptObject* run(asIScriptObject* root)
    {
        void* copy = copy_of(root, root->GetTypeId());
        if(!copy) return nullptr;
        while(!work_.empty() || !late_.empty())
        {
            while(!work_.empty())
            {
                Work item = work_.back();
                work_.pop_back();
                if(!fill(item)) return nullptr;
            }
            // Dictionaries that hold objects by value take copies of the
            // finished copies.
            std::vector<Late> late;
            late.swap(late_);
            for(Late& l : late) l.dictionary->Set(l.key, l.object, l.type_id);
        }
        // A failure recorded in error without a false return still rejects the copy.
        if(!error.empty()) return nullptr;
        auto* result = static_cast<asIScriptObject*>(copy);
        result->AddRef();
        return result;
    }

    // Copies are found by source address, so shared objects and cycles map to a single copy.
    // Script classes are created unconstructed, and arrays and dictionaries empty; all three are
    // queued for filling. Strings and values are copied at once. A plain function is shared with
    // an added reference, while a delegate is rebound to the copy of its object. Engine types copy
    // through their hook.
    void* copy_of(void* source, int type_id)
    {
        if(!source) return nullptr;
        type_id = dynamic_type_id(engine_, source, type_id);
        auto found = copies_.find(source);
        if(found != copies_.end()) return found->second.object;
        const TypeKind& k = types_.kind(type_id);
        void* copy = nullptr;
        switch(k.kind)
        {
        case Kind::script_class: copy = engine_->CreateUninitializedScriptObject(k.type); break;
        case Kind::array:
        case Kind::dictionary: copy = engine_->CreateScriptObject(k.type); break;
        case Kind::string:
        case Kind::value: copy = engine_->CreateScriptObjectCopy(source, k.type); break;
        case Kind::function: {
            auto* f = static_cast<asIScriptFunction*>(source);
            if(f->GetFuncType() == asFUNC_DELEGATE)
            {
                void* object = copy_of(f->GetDelegateObject(), f->GetDelegateObjectType()->GetTypeId());
                if(object) copy = engine_->CreateDelegate(f->GetDelegateFunction(), object);
            }
            else
            {
                f->AddRef();
                copy = f;
            }
            break;
        }
        case Kind::engine:
            if(k.engine_type->copy) copy = k.engine_type->copy(context_, source, k.type);
            break;
        default: break;
        }
        if(!copy)
        {
            if(error.empty()) error = "Unknown type to allocate";
            return nullptr;
        }
        copies_.emplace(source, Copy{copy, k.type});
        if(k.kind == Kind::script_class || k.kind == Kind::array || k.kind == Kind::dictionary)
            work_.push_back({source, copy, k});
        return copy;
    }

    std::string error;

private:
    // The copy and its type, so the copy can be released later.
    struct Copy {
        void* object;
        asITypeInfo* type;
    };
    // A container whose copy still needs its contents, with its kind.
    struct Work {
        void* source;
        void* copy;
        TypeKind kind;
    };
    // A dictionary entry to set once its copy is complete.
    struct Late {
        CScriptDictionary* dictionary;
        std::string key;
        void* object;
        int type_id;
    };

    bool fail(const char* text)
    {
        if(error.empty()) error = text;
        return false;
    }

    // A handle: the copy of what it points at, with a reference of its own.
    bool copy_handle(const void* source_slot, void* copy_slot, int type_id)
    {
        void* source;
        std::memcpy(&source, source_slot, sizeof(void*));
        void* copy = copy_of(source, type_id);
        if(source && !copy) return false;
        if(copy) add_ref(engine_, copy, copies_.at(source).type);
        void* old;
        std::memcpy(&old, copy_slot, sizeof(void*));
        std::memcpy(copy_slot, &copy, sizeof(void*));
        if(old) release(engine_, old, engine_->GetTypeInfoById(type_id & ~asTYPEID_OBJHANDLE));
        return true;
    }

    // An object held through a pointer that is not a handle.
    bool copy_by_value(const void* source_slot, void* copy_slot, int type_id)
    {
        asITypeInfo* ti = engine_->GetTypeInfoById(type_id);
        void* source;
        void* old;
        std::memcpy(&source, source_slot, sizeof(void*));
        std::memcpy(&old, copy_slot, sizeof(void*));
        if(!source || !ti) return fail("Unknown type to copy");
        if(ti->GetFlags() & asOBJ_REF)
        {
            void* copy = copy_of(source, type_id);
            if(!copy) return false;
            add_ref(engine_, copy, ti);
            std::memcpy(copy_slot, &copy, sizeof(void*));
            if(old) release(engine_, old, ti);
            return true;
        }
        return (old && engine_->AssignScriptObject(old, source, ti) >= 0) || fail("Unknown type to copy");
    }

    // Script-class properties follow the same dispatch as the writer: primitives and enums copied
    // raw, handles and pointer-held members through the helpers, inline values assigned by the
    // engine.
    bool fill(const Work& item)
    {
        switch(item.kind.kind)
        {
        case Kind::script_class: {
            asITypeInfo* ti = item.kind.type;
            for(const Property& p : types_.properties(ti))
            {
                const char* from = static_cast<const char*>(item.source) + p.offset;
                char* to = static_cast<char*>(item.copy) + p.offset;
                const int id = p.type_id;
                bool ok = true;
                if(is_primitive(id))
                    std::memcpy(to, from, size_t(engine_->GetSizeOfPrimitiveType(id)));
                else if(!(id & asTYPEID_MASK_OBJECT))
                    std::memcpy(to, from, 4);
                else if(id & asTYPEID_OBJHANDLE)
                    ok = copy_handle(from, to, id);
                else if(p.by_reference)
                    ok = copy_by_value(from, to, id);
                else
                    ok = engine_->AssignScriptObject(to, const_cast<char*>(from), engine_->GetTypeInfoById(id)) >= 0 ||
                         fail("Unknown type to copy");
                if(!ok) return false;
            }
            return true;
        }
        case Kind::array: {
            auto* from = static_cast<CScriptArray*>(item.source);
            auto* to = static_cast<CScriptArray*>(item.copy);
            const int element = from->GetElementTypeId();
            const asUINT n = from->GetSize();
            to->Resize(n);
            if(to->GetSize() != n) return fail("Unknown type to copy");
            // Primitive and enum elements copy in one block: n elements of 4 bytes each make 4n
            // bytes.
            if(!(element & asTYPEID_MASK_OBJECT))
            {
                const int size = is_primitive(element) ? engine_->GetSizeOfPrimitiveType(element) : 4;
                if(n) std::memcpy(to->GetBuffer(), from->GetBuffer(), size_t(n) * size_t(size));
                return true;
            }
            void** source = static_cast<void**>(from->GetBuffer());
            void** copy = static_cast<void**>(to->GetBuffer());
            for(asUINT i = 0; i < n; ++i)
            {
                const bool ok = (element & asTYPEID_OBJHANDLE) ? copy_handle(&source[i], &copy[i], element)
                                                               : copy_by_value(&source[i], &copy[i], element);
                if(!ok) return false;
            }
            return true;
        }
        case Kind::dictionary: {
            auto* from = static_cast<CScriptDictionary*>(item.source);
            auto* to = static_cast<CScriptDictionary*>(item.copy);
            for(auto it = from->begin(); it != from->end(); ++it)
            {
                const int id = it.GetTypeId();
                const void* value = it.GetAddressOfValue();
                // An empty entry is recreated empty.
                if(id == asTYPEID_VOID)
                {
                    (*to)[it.GetKey()];
                }
                else if(id & asTYPEID_OBJHANDLE)
                {
                    // A handle entry holds the copy of its target, and a null handle stays null.
                    void* source = *static_cast<void* const*>(value);
                    void* copy = copy_of(source, id);
                    if(source && !copy) return false;
                    to->Set(it.GetKey(), &copy, id);
                }
                else if(!(id & asTYPEID_MASK_OBJECT))
                {
                    to->Set(it.GetKey(), const_cast<void*>(value), id);
                }
                else
                {
                    asITypeInfo* ti = engine_->GetTypeInfoById(id);
                    if(!ti) return fail("Unknown type to copy");
                    if(ti->GetFlags() & asOBJ_REF)
                    {
                        // The copy may not be filled yet and Set takes a copy of it, so the entry
                        // waits in late_.
                        void* copy = copy_of(const_cast<void*>(value), id);
                        if(!copy) return false;
                        late_.push_back({to, it.GetKey(), copy, id});
                    }
                    else
                    {
                        // Value types are copied from the source by Set.
                        to->Set(it.GetKey(), const_cast<void*>(value), id);
                    }
                }
            }
            return true;
        }
        default: return fail("Unknown type to copy");
        }
    }

    asIScriptEngine* engine_;
    TypeCache types_;
    ktForkContext context_;
    std::unordered_map<void*, Copy> copies_;
    std::vector<Work> work_;
    std::vector<Late> late_;
};

// Without an owner there is nothing to copy into, and it returns null.
void* ktForkContext::copy_of(void* source, int type_id) { return owner_ ? owner_->copy_of(source, type_id) : nullptr; }

// Null input fails with "no object"; a failure without a message is reported as "Unknown type to
// copy".
asIScriptObject* fork_object_graph(asIScriptEngine* engine, asIScriptObject* root, std::string& error)
{
    if(!engine || !root)
    {
        error = "no object";
        return nullptr;
    }
    ktForkRun run(engine);
    asIScriptObject* copy = run.run(root);
    if(!copy) error = run.error.empty() ? "Unknown type to copy" : run.error;
    return copy;
}
