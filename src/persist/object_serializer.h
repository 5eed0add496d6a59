#pragma once
// The object serializer: a graph of script objects and engine objects as one
// byte string and back, and the same graph copied in memory.
//
// Byte string: an object table (u32 count, then {u32 index, u32 offset} in
// index order), a priority list (u32 count, u32 indices), then the records.
// Each record starts with a u32 record type; integers are big-endian. Every
// object is written once however often it is referenced; references are
// object indices (0 is null, 1 is the root record's owner), so shared handles
// and cycles come back as they were.
//
// Reading never trusts the bytes: every length is checked before it is used,
// every reference must point at an object of a fitting type, and any problem
// gives an error text and no object at all (nothing half-built reaches the
// scripts).

#include <angelscript.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class BitStream;
class ktSerialReader;
class ktSerialWriter;
class ktForkContext;

// Record types.
enum : uint32_t {
    serial_record_object = 1,
    serial_record_list = 2, // the scene's lists of references
    serial_record_root = 3,
    // 4..8: the scene's internal parts (6..8 unused so far).
    serial_record_segment = 4,
    serial_record_shape_list = 5,
};

// Strings and blobs this long or longer are refused.
inline constexpr uint32_t kSerialMaxString = 0x40000000u;

// How an engine reference type is written, read and copied, by script type
// name. Writers reference other objects through ktSerialWriter::reference
// (which queues them); readers resolve them through ktSerialReader::object.
//
// Reference counting on reading: the reader's object table holds one
// reference to every object until the end. A reader of a type marked
// ref_counted takes two references for each resolved reference it stores:
// the first finalisation pass drops one for every reference the object
// reports to visit_references. Readers of the other types take exactly one.
struct ktSerialEngineType {
    bool (*write)(ktSerialWriter& out, void* object) = nullptr;
    // A new object holding one reference, or null.
    void* (*allocate)(ktSerialReader& in, asITypeInfo* type) = nullptr;
    bool (*read)(ktSerialReader& in, void* object) = nullptr;
    // A copy holding one reference (or null); references to other objects go
    // through ktForkContext::copy_of.
    void* (*copy)(ktForkContext& fork, void* source, asITypeInfo* type) = nullptr;
    // Optional: run once every object is read, in object order, for state
    // that depends on what other objects read (positions inside them).
    bool (*finish)(ktSerialReader& in, void* object) = nullptr;
    // The object derives from ktRefCounted (first finalisation pass).
    bool ref_counted = false;
};

// The engine types the serializer knows from the start (kt_data_cache, the
// one below it). Every other type is registered by the subsystem that owns
// it, at registration time.
void add_builtin_serial_types(std::map<std::string, ktSerialEngineType>& registry);

// Types tied to this process (open files, transfers, sockets, builders)
// carry nothing across: nothing is written and they come back new and idle.
// Their writer and reader are these two; the allocator and copy operation
// make the new object.
inline bool serial_write_nothing(ktSerialWriter&, void*) { return true; }
inline bool serial_read_nothing(ktSerialReader&, void*) { return true; }

// How a value type of the script interface is written: its data fields in a
// fixed order. Without functions of its own a value type is written as its
// registered properties in declaration order; types with fields that are no
// registered properties give both functions.
struct ktSerialValueType {
    bool (*write)(ktSerialWriter& out, const void* value) = nullptr;
    bool (*read)(ktSerialReader& in, void* value) = nullptr;
};

// Adds or replaces the handling of a value type. Call before the first use
// (registration time).
void register_serial_value_type(const std::string& name, const ktSerialValueType& type = {});

// Whether the serializer can write, read and copy objects of a type of
// `engine`, given by its declaration ("vec2", "array<int>", a script class):
// script classes, arrays, dictionaries, strings, function handles, and the
// value and engine types registered above.
bool serializer_handles_type(asIScriptEngine* engine, const char* declaration);

// Hands a new garbage-collected engine object (made by an allocator or a
// copy operation) to the script engine's collector; other types need nothing.
inline void serial_track_new(asIScriptEngine* engine, void* object, asITypeInfo* type)
{
    if(engine && object && type && (type->GetFlags() & asOBJ_GC))
        engine->NotifyGarbageCollectorOfNewObject(object, type);
}

// Adds or replaces the handling of an engine type. Call before the first use
// (registration time).
void register_serial_engine_type(const std::string& name, const ktSerialEngineType& type);

// Appends records. Used by the serializer and by engine type writers.
class ktSerialWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void f32(float v);
    void f64(double v);
    void boolean(bool v) { u8(v ? 1 : 0); }
    // False when the string is too long to be read back.
    bool string(const std::string& s);
    bool blob(const void* data, uint32_t size);
    void no_blob() { u32(0xFFFFFFFFu); }
    void bit_stream(const BitStream& stream);

    // Writes the object index of `object` (0 for null) and queues it for
    // writing as `type_id` (handle flag ignored); script objects are queued
    // with their own class.
    void reference(void* object, int type_id);
    // Writes the index of a record of type `record` (4..8) standing for
    // `key` (0 for null); the record, written once by `write`, holds what
    // its readers need to find the part again.
    void internal(const void* key, uint32_t record, void (*write)(ktSerialWriter& out, const void* key));
    // Marks the object whose record is being written as a priority object.
    void mark_priority() { priority_current_ = true; }

    asIScriptEngine* engine() const { return engine_; }

private:
    friend class ktSerializerWrite;
    asIScriptEngine* engine_ = nullptr;
    std::vector<uint8_t> bytes_;
    struct Queued {
        void* object;
        int type_id;
        uint32_t index;
        uint32_t record = 1;
        void (*internal)(ktSerialWriter&, const void*) = nullptr;
    };
    std::vector<Queued> queue_;
    std::unordered_map<const void*, uint32_t> indices_;
    uint32_t next_index_ = 1;
    bool priority_current_ = false;
};

// Reads records from a byte string that is never trusted.
class ktSerialReader {
public:
    bool u8(uint8_t& v);
    bool u16(uint16_t& v);
    bool u32(uint32_t& v);
    bool u64(uint64_t& v);
    bool f32(float& v);
    bool f64(double& v);
    bool boolean(bool& v);
    bool string(std::string& s);
    // `none` is set for the 0xFFFFFFFF length.
    bool blob(std::vector<uint8_t>& data, bool& none);
    bool bit_stream(BitStream& stream);

    // Reads an object index and gives the object it stands for, which must
    // be of `type_id` (a handle's declared type: derived classes and
    // implementations of interfaces fit). Index 0 gives null when
    // `allow_null`. False for an index outside the table, an object not yet
    // allocated or one of another type.
    bool object(void*& out, int type_id, bool allow_null = true);
    // The same for an object of any type (script class, array, engine
    // type), given with its type; `type` is null for null.
    bool any_object(void*& out, asITypeInfo*& type, bool allow_null = true);

    // Reads the index of a record of type `record` (4..8) and lets `read`
    // read that record's content; the read position then returns to just
    // after the index. Index 0 sets `none` and reads nothing.
    bool internal(uint32_t record, const std::function<bool(ktSerialReader&)>& read, bool& none);
    // Runs `step` once every object is read (before the finishing pass), in
    // the order given: for what depends on other objects being complete.
    void later(std::function<bool()> step) { later_.push_back(std::move(step)); }

    asIScriptEngine* engine() const { return engine_; }
    size_t remaining() const { return size_t(end_ - at_); }

    // Allocators whose object size the bytes choose (grids, cell tables)
    // claim that memory first: a few bytes must not make a read take
    // gigabytes. False once one read has claimed more than it may.
    uint64_t unreserved() const { return budget_; }
    bool reserve(uint64_t bytes)
    {
        if(bytes > budget_) return false;
        budget_ -= bytes;
        return true;
    }

private:
    friend class ktSerializerRead;
    bool take(const uint8_t*& p, size_t n);
    uint64_t budget_ = uint64_t(256) << 20;
    asIScriptEngine* engine_ = nullptr;
    const uint8_t* begin_ = nullptr;
    const uint8_t* at_ = nullptr;
    const uint8_t* end_ = nullptr;
    class ktSerializerRead* owner_ = nullptr;
    std::vector<std::function<bool()>> later_;
};

// Copying in memory: the map from source object to copy.
class ktForkContext {
public:
    // The copy of `source` (of `type_id`, handle flag ignored), made once;
    // the context holds its reference, so store it with an added reference.
    // Null for null; null with an error for a type that cannot be copied.
    void* copy_of(void* source, int type_id);
    asIScriptEngine* engine() const { return engine_; }

private:
    friend class ktForkRun;
    asIScriptEngine* engine_ = nullptr;
    class ktForkRun* owner_ = nullptr;
};

// Writes the graph under `root` (a script object). False with `error` set
// when something in it cannot be written.
bool serialize_object_graph(asIScriptEngine* engine, asIScriptModule* module, asIScriptObject* root,
                            std::vector<uint8_t>& out, std::string& error);

// Reads a graph; the root (which must implement `serializable`) comes back
// holding one reference for the caller. Null with `error` set on any fault.
asIScriptObject* deserialize_object_graph(asIScriptEngine* engine, asIScriptModule* module, const uint8_t* data,
                                          size_t size, std::string& error);

// Copies the graph under `root`; the copy holds one reference for the
// caller. Null with `error` set when something cannot be copied.
asIScriptObject* fork_object_graph(asIScriptEngine* engine, asIScriptObject* root, std::string& error);
