#pragma once
// Persist property records: how the [persist] properties of a script object
// are stored in a bit stream, as self-describing records matched by property
// name, so that data written by one version of the scripts loads into
// another.
//
// A record is a 4-bit type code, a 6-bit name length, the name in 6-bit
// characters and the value (for arrays: the element code, a 16-bit count and
// the elements). Code 0 ends a sequence.
//
// This header is the pure data side: records as values, written to and read
// from bits with no script engine involved (level readers, tools and fuzzing
// use it). persist_object.h moves records in and out of script objects.

#include <cstdint>
#include <string>
#include <vector>

class BitStream;

enum ktPersistCode : uint8_t {
    persist_end = 0,
    persist_bool = 1,
    persist_int = 2,
    persist_uint = 3,
    persist_float = 4,   // packed float 32.32
    persist_string = 5,  // 16-bit length chunks of at most 65535 bytes
    persist_vec2 = 10,   // two packed floats 32.32
    persist_object = 14, // nested records ended by a code 0
    persist_array = 15,  // element code, 16-bit count, elements
};

// True for the codes a value (or an array element) can have.
bool persist_value_code(uint8_t code);

// Longest string chunk; a string of length L takes L / 65535 + 1 chunks.
inline constexpr uint32_t kPersistChunk = 65535;
// Property names are cut to this many characters.
inline constexpr uint32_t kPersistNameMax = 63;
// Nested objects deeper than this are neither written nor read: a cycle of
// handles must not recurse forever, and hostile data must not blow the stack.
inline constexpr int kPersistMaxDepth = 32;

struct ktPersistRecord;
using ktPersistRecords = std::vector<ktPersistRecord>;

// One property. Plain records hold one value, arrays one per element, in the
// vector that fits the (element) code. Strings are whole: chunks are joined
// when read and cut again when written.
struct ktPersistRecord {
    uint8_t code = persist_end;
    uint8_t element_code = persist_end; // arrays only
    std::string name;

    std::vector<uint32_t> words;           // bool (0 or 1), int, uint
    std::vector<float> floats;             // float; vec2 as x, y pairs
    std::vector<std::string> strings;      // string
    std::vector<ktPersistRecords> objects; // nested objects

    // The code the values are stored under (the element code for arrays).
    uint8_t value_code() const { return code == persist_array ? element_code : code; }
    // Number of values (elements for arrays; 1 for plain records).
    size_t value_count() const;

    bool operator==(const ktPersistRecord&) const = default;

    // Builders for plain records.
    static ktPersistRecord make_bool(const std::string& name, bool v);
    static ktPersistRecord make_int(const std::string& name, int32_t v);
    static ktPersistRecord make_uint(const std::string& name, uint32_t v);
    static ktPersistRecord make_float(const std::string& name, float v);
    static ktPersistRecord make_string(const std::string& name, const std::string& v);
    static ktPersistRecord make_vec2(const std::string& name, float x, float y);
    static ktPersistRecord make_object(const std::string& name, ktPersistRecords fields);
    // An empty array of the element code; fill the matching vector.
    static ktPersistRecord make_array(const std::string& name, uint8_t element_code);
};

// Writes the records, without an end code. Long strings become several
// chunks: a plain string property then appears as several consecutive
// records of the same name, a string array counts its extra chunks.
void write_persist_records(BitStream& out, const ktPersistRecords& records);
// The 4-bit 0 that ends a sequence.
void write_persist_end(BitStream& out);

// Reads records until a code 0 (returns true) or until the data ends
// (returns false); `limit_bits` is where the data ends (clamped to the
// stream's capacity). A record cut off by the end, or one that cannot be
// parsed (an unknown code, a count the data cannot hold, nesting too deep),
// ends the reading with false and is not kept; the records before it are.
// Nothing is allocated beyond what the remaining bits can hold.
bool read_persist_records(BitStream& in, uint64_t limit_bits, ktPersistRecords& out);
bool read_persist_records(BitStream& in, ktPersistRecords& out);

// Finds the first record of that name, or null.
const ktPersistRecord* find_persist_record(const ktPersistRecords& records, const std::string& name);

// One line per record ("name: code = value"), nested objects indented; for
// the level tool and test failure messages. Long values are shortened.
std::string describe_persist_records(const ktPersistRecords& records, int indent = 0);
// The script type a record code stands for ("int", "vec2", ...), "?" if none.
const char* persist_type_name(uint8_t code);
