#pragma once
// Typed views of script objects for scripts that do not know the class at
// compile time (the level editor above all): generic structs over script
// objects, generic arrays over script arrays, and generic values for one
// property or element. All are garbage collected with the main engine.

#include "core/ref_counted.h"
#include "core/value_types.h"

#include <angelscript.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ktGenericValue;
class ktScriptApi;
class ktRemoteScriptObject;

// What a script type is to generic code.
enum ktGenericKind : int {
    generic_none = 0,
    generic_bool = 1,
    generic_int8 = 2,
    generic_int16 = 3,
    generic_int32 = 4,
    generic_int64 = 5,
    generic_float = 6,
    generic_string = 7,
    generic_array = 8,
    generic_struct = 9,
    generic_vec2 = 10,
    generic_array_handle = 11,
    generic_struct_handle = 12,
};

int generic_kind_of(asIScriptEngine* engine, int type_id);

// Base of struct and array views: the viewed object (counted) and the value
// it was reached through (counted, so a view keeps its parent alive).
class ktGenericContainer : public ktRefCounted {
    // The object serializer reads and copies views field by field.
    friend struct ktGenericSerial;

public:
    ~ktGenericContainer() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    virtual void* element_address(uint32_t i) = 0;
    virtual const char* type_name() const = 0;
    // Whether the viewed object is known (fetched through the parent first).
    virtual bool resolve();
    virtual ktGenericValue* make_value(uint32_t i) = 0;

    // Drops every reference; the view answers null or 0 afterwards.
    virtual void unload();

    void* object() const { return object_; }
    asITypeInfo* object_type() const { return object_type_; }
    asIScriptEngine* object_engine() const { return object_type_ ? object_type_->GetEngine() : nullptr; }

protected:
    // Takes a reference to `object` (of `type`) and to `parent`.
    ktGenericContainer(void* object, asITypeInfo* type, bool all_properties, ktGenericValue* parent);

    bool all_properties_ = false;
    void* object_ = nullptr;
    asITypeInfo* object_type_ = nullptr;
    ktGenericValue* parent_ = nullptr;
    bool unloaded_ = false;
};

class ktGenericStruct : public ktGenericContainer {
    // The object serializer reads and copies views field by field.
    friend struct ktGenericSerial;

public:
    // A view of a script object; null for a null object. The new struct is
    // handed to the main collector.
    static ktGenericStruct* create(asIScriptObject* object, bool all_properties, ktGenericValue* parent = nullptr);

    void* element_address(uint32_t i) override;
    const char* type_name() const override { return "kt_generic_struct"; }
    ktGenericValue* make_value(uint32_t i) override;
    void unload() override;

    ktGenericValue* get_value(uint32_t i);
    ktGenericValue* get_value_by_name(const std::string& name);
    uint32_t num_properties() const { return uint32_t(entries_.size()); }
    std::string get_type_name() const;
    std::string get_property_name(uint32_t i) const;

private:
    ktGenericStruct(asIScriptObject* object, bool all_properties, ktGenericValue* parent);
    void build_entries();

    // (property name, property index), sorted by name byte-wise.
    std::vector<std::pair<std::string, int>> entries_;
};

class ktGenericArray : public ktGenericContainer {
    // The object serializer reads and copies views field by field.
    friend struct ktGenericSerial;

public:
    static ktGenericArray* create(void* array, asITypeInfo* type, ktGenericValue* parent = nullptr);

    void* element_address(uint32_t i) override;
    const char* type_name() const override { return "kt_generic_array"; }
    ktGenericValue* make_value(uint32_t i) override;

    uint32_t get_size() const;
    void resize(uint32_t size);
    int get_element_type() const;
    int get_base_element_type() const;
    ktGenericValue* get_value(uint32_t i);

private:
    ktGenericArray(void* array, asITypeInfo* type, ktGenericValue* parent);
};

class ktGenericValue : public ktRefCounted {
    // The object serializer reads and copies views field by field.
    friend struct ktGenericSerial;

public:
    // Counts a reference to the container.
    ktGenericValue(ktGenericContainer* container, uint32_t index, void* address, int type_id);
    ~ktGenericValue() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    int get_type_id() const { return kind_; }
    int element_type_id() const { return type_id_; }
    void* address() const { return address_; }
    ktGenericContainer* container() const { return container_; }

    bool get_bool();
    void set_bool(bool v);
    int8_t get_int8();
    void set_int8(int8_t v);
    int16_t get_int16();
    void set_int16(int16_t v);
    int32_t get_int32();
    void set_int32(int32_t v);
    int64_t get_int64();
    void set_int64(int64_t v);
    float get_float();
    void set_float(float v);
    std::string get_string();
    void set_string(const std::string& v);
    vec2 get_vec2();
    void set_vec2(const vec2& v);
    ktGenericArray* get_array();
    ktGenericStruct* get_struct();
    ktGenericArray* dereference_array();
    ktGenericStruct* dereference_struct();
    ktRemoteScriptObject* get_remote_object(ktScriptApi* api);

private:
    bool readable(int kind, bool setting);

    ktGenericContainer* container_ = nullptr;
    uint32_t index_ = 0;
    void* address_ = nullptr;
    int type_id_ = 0;
    int kind_ = generic_none;
};

// Hands a new engine object of a cross-module type to the main engine's
// collector (with the type the host cached, or by name).
void notify_cross_module_gc(ktRefCounted* object, const char* type_name);

// One line to the script error output: standard output and api_engine_puts.
void cross_module_message(const std::string& line);

// Every view of a plug-in object lets go of it (the plug-in engine is ending).
void unload_plugin_views();
