#pragma once
// Persist property records to and from script objects, by reflection.
//
// Which properties are persisted comes from the script host's class table
// (class name -> persisted property name -> property index, inherited
// properties included). Records are matched by name: a value is stored only
// when the record's code fits the property's declared type, so renamed,
// removed or retyped properties simply keep their defaults.

#include "levels/persist_record.h"

#include <map>
#include <string>

class asIScriptEngine;
class asIScriptObject;
class BitStream;

// class name -> persisted property name -> property index
using ktPersistClassTable = std::map<std::string, std::map<std::string, int>>;

// The live host's class table, or null when there is no script host.
const ktPersistClassTable* host_persist_classes();
// The main engine's cached type ids of string, vec2 and the six record
// array types; false when `engine` is not the host's or not built yet.
bool host_persist_type_ids(asIScriptEngine* engine, int& string_id, int& vec2_id, int array_ids[6]);

// The records of an object's persisted properties, in property index order
// (inherited ones first). Properties of types records cannot hold are
// skipped. Nested objects are followed to a fixed depth.
ktPersistRecords persist_records_of(asIScriptObject* object, const ktPersistClassTable& classes);

// Stores the records into the object's persisted properties by name.
void apply_persist_records(const ktPersistRecords& records, asIScriptObject* object,
                           const ktPersistClassTable& classes);

// Straight to and from a bit stream, with the live host's class table.
// Writing does not add the end code; reading stops at an end code (true) or
// at the end of the data (false), storing every whole record read.
void write_persist_properties(BitStream& out, asIScriptObject* object);
bool read_persist_properties(BitStream& in, asIScriptObject* object);
bool read_persist_properties(BitStream& in, uint64_t limit_bits, asIScriptObject* object);
