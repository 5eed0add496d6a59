#pragma once
// Handles from module "main" into plug-in code: plug-in types and objects,
// plug-in methods to invoke with up to six arguments, and the holder of a
// main-module object handed to plug-ins. Garbage collected with the main
// engine; after the plug-in is unloaded every call does nothing.

#include "core/ref_counted.h"

#include <angelscript.h>

#include <cstdint>
#include <string>

class ktScriptApi;
class ktGenericStruct;
class ktLinkedFunction;
class ktRemoteScriptObject;

class ktRemoteScriptType : public ktRefCounted {
public:
    static ktRemoteScriptType* create(ktScriptApi* api, asITypeInfo* type);
    ~ktRemoteScriptType() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    ktRemoteScriptObject* instantiate();
    ktLinkedFunction* find_method(const std::string& name);
    std::string get_name();
    std::string get_metadata();
    std::string get_var_metadata(const std::string& name);
    uint32_t num_vars();
    std::string get_var_name(uint32_t i);
    int get_var_type_id(uint32_t i);
    ktRemoteScriptType* get_var_type(uint32_t i);
    ktRemoteScriptType* get_sub_type();
    bool implements(const std::string& interface_name);
    ktScriptApi* get_api() const { return api_; }

    asITypeInfo* type() const;

private:
    ktRemoteScriptType(ktScriptApi* api, asITypeInfo* type);
    // Property index of var i: the type's own properties first, then each
    // base type's in turn. -1 when out of range.
    int property_of_var(uint32_t i);

    ktScriptApi* api_ = nullptr;
    asITypeInfo* type_ = nullptr;
};

class ktRemoteScriptObject : public ktRefCounted {
public:
    // Records the new object in the API's live set.
    static ktRemoteScriptObject* create(ktScriptApi* api, asIScriptObject* object);
    ~ktRemoteScriptObject() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    bool valid() const { return object_ != nullptr; }
    asIScriptObject* object() const { return object_; }
    ktScriptApi* get_api() const { return api_; }
    ktRemoteScriptType* get_type();
    ktGenericStruct* get_vars();

    // Lets go of the plug-in object (the plug-in is being unloaded).
    void drop_object();

    // Calls a method with the given arguments; the result as an int (0 when
    // nothing ran). The argument type ids and addresses are those of "?&in".
    int64_t invoke(ktLinkedFunction* function, int count, const int* type_ids, void* const* addresses, bool want_result,
                   bool& ran);

    // The method the calling context may run in place of invoke, as an
    // ordinary script call (its object in *object, its arguments written to
    // `frame`), when the plan allows that; null leaves the call to invoke.
    asIScriptFunction* call_in_caller(ktLinkedFunction* function, int count, int result_type_id, const int* type_ids,
                                      void* const* addresses, void** object, asDWORD* frame) const;

private:
    ktRemoteScriptObject(ktScriptApi* api, asIScriptObject* object);
    // Passes an object argument, or a primitive the plan could not place.
    void set_argument(asIScriptContext* ctx, asUINT i, int param_id, asDWORD flags, int given_id, void* given) const;

    ktScriptApi* api_ = nullptr;
    asIScriptObject* object_ = nullptr;
    // The object's type while it is held (an object never changes type).
    const asITypeInfo* object_type_ = nullptr;
};

// How a linked function's parameters are passed, worked out once when the
// function is found: calls then check types and copy values without asking
// the script library about the method again.
struct ktLinkedCallPlan {
    enum class Pass : uint8_t {
        bytes,       // a primitive by value: `width` bytes into the frame
        in_ref,      // a primitive by &in: its address into the frame
        object,      // an object or handle: through the context's setters
        bad_ref,     // a primitive by &out or &inout: stops the game
        unsupported, // a primitive the call cannot pass: stops the game
    };
    struct Param {
        int type_id = 0;
        asDWORD flags = 0;
        Pass pass = Pass::unsupported;
        uint8_t width = 0;
        uint32_t offset = 0; // bytes from the first argument's slot
    };
    static constexpr int kMaxParams = 6;

    int count = -1; // -1: the method takes more than kMaxParams parameters
    int return_id = 0;
    Param params[kMaxParams];
    // On an object of exactly `bounded_type` the call runs `direct` (that
    // type's own implementation), which runs only its own straight-line code
    // (no loops, no calls, no objects made or released), so it needs no time
    // budget. Null otherwise.
    const asITypeInfo* bounded_type = nullptr;
    asIScriptFunction* direct = nullptr;
    // `direct` also cannot fault (no division, no handle to follow) and takes
    // only primitives: the caller's own context then runs it, as if module
    // "main" had called it.
    bool in_caller = false;
};

class ktLinkedFunction : public ktRefCounted {
public:
    static ktLinkedFunction* create(ktScriptApi* api, asIScriptFunction* method, const std::string& class_name);
    ~ktLinkedFunction() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    std::string get_metadata();
    asIScriptFunction* method() const;
    ktScriptApi* api() const { return api_; }
    const ktLinkedCallPlan& plan() const { return plan_; }

private:
    ktLinkedFunction(ktScriptApi* api, asIScriptFunction* method, const std::string& class_name);

    ktScriptApi* api_ = nullptr;
    asIScriptFunction* method_ = nullptr;
    std::string class_name_;
    std::string method_name_;
    ktLinkedCallPlan plan_;
};

class ktLinkedObject : public ktRefCounted {
public:
    // Takes a reference to the object.
    static ktLinkedObject* create(asIScriptObject* object);
    ~ktLinkedObject() override;
    void visit_references(ktReferenceVisitor& visitor) override;

    asIScriptObject* object() const { return object_; }
    // The object with a new reference, or null.
    asIScriptObject* get_object();
    // Holds `object` (counted) instead; for a holder read back from bytes.
    void set_object(asIScriptObject* object);

private:
    explicit ktLinkedObject(asIScriptObject* object);

    asIScriptObject* object_ = nullptr;
    asITypeInfo* type_ = nullptr;
};

// The generic functions behind invoke_method_v0 … invoke_method_z6: `count`
// arguments after the linked function, the result as `result_type_id`
// (asTYPEID_VOID, asTYPEID_INT32 or asTYPEID_BOOL).
asGENFUNC_t invoke_method_function(int count, int result_type_id);
// Their shortcuts: straight-line methods run as plain script calls.
asSHORTCUTFUNC_t invoke_method_shortcut(int count, int result_type_id);
