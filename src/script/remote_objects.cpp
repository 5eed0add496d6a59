/*
 * Lets code hold the types, objects and methods of a loaded plug-in. Remote types, remote objects,
 * linked functions and linked objects are reference-counted wrappers; each keeps a reference to
 * its ktScriptApi and, through live(), stops touching the plug-in module once it is unloaded. A
 * linked function builds a call plan once, measuring where each argument slot lies in a prepared
 * context. invoke then copies primitive arguments straight into that frame and runs the method.
 * Methods without calls or loops run on an unbudgeted context, those that also cannot fault may
 * run inside the caller through call_in_caller, and the invoke_method templates are the generic
 * functions behind the invoke methods.
 */
#include "script/remote_objects.h"

#include "core/abort.h"
#include "core/log.h"
#include "script/generic_values.h"
#include "script/plugin_api.h"
#include "script/plugin_engine.h"
#include "script/script_host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

void hold(ktScriptApi* api)
{
    if(api) api->add_ref();
}

// The visitor works on a ktRefCounted*&; the copy is written back so that a visitor that drops the
// reference also clears `api`.
void visit_api(ktReferenceVisitor& visitor, ktScriptApi*& api)
{
    ktRefCounted* r = api;
    visitor.visit(r);
    api = static_cast<ktScriptApi*>(r);
}

// A plug-in's types and functions are only touched while it is loaded.
bool live(const ktScriptApi* api) { return api && !api->unloaded() && api->module(); }

// Both type ids go to stdout in hex before the game stops.
[[noreturn]] void type_mismatch(int expected, int given)
{
    std::printf("TYPE MISMATCH %x %x\n", unsigned(expected), unsigned(given));
    std::fflush(stdout);
    ktAbort("fail");
}

// Only the width matters here: signed and unsigned types of one size, and bool with the 8-bit
// types, share a setter.
void set_primitive(asIScriptContext* ctx, asUINT i, int type_id, const void* value)
{
    switch(type_id)
    {
    case asTYPEID_BOOL:
    case asTYPEID_INT8:
    case asTYPEID_UINT8: ctx->SetArgByte(i, *static_cast<const asBYTE*>(value)); break;
    case asTYPEID_INT16:
    case asTYPEID_UINT16: ctx->SetArgWord(i, *static_cast<const asWORD*>(value)); break;
    case asTYPEID_INT32:
    case asTYPEID_UINT32: ctx->SetArgDWord(i, *static_cast<const asDWORD*>(value)); break;
    case asTYPEID_INT64:
    case asTYPEID_UINT64: ctx->SetArgQWord(i, *static_cast<const asQWORD*>(value)); break;
    case asTYPEID_FLOAT: ctx->SetArgFloat(i, *static_cast<const float*>(value)); break;
    case asTYPEID_DOUBLE: ctx->SetArgDouble(i, *static_cast<const double*>(value)); break;
    default: ktAbort("Unsupported param type");
    }
}

// A primitive result, read where the context keeps it.
int64_t read_return(asIScriptContext* ctx, int type_id)
{
    if(type_id == asTYPEID_VOID) return 0;
    const void* v = ctx->GetAddressOfReturnValue();
    // No value in the context gives 0.
    if(!v) return 0;
    // memcpy reads the value without casting the pointer to the value's type.
    auto get = [v](auto value) {
        std::memcpy(&value, v, sizeof value);
        return value;
    };
    switch(type_id)
    {
    case asTYPEID_BOOL:
    case asTYPEID_UINT8: return get(uint8_t());
    // Narrow signed values sign-extend and unsigned ones zero-extend: an int8 of -1 gives -1, a
    // uint8 of 255 gives 255.
    case asTYPEID_INT8: return get(int8_t());
    case asTYPEID_INT16: return get(int16_t());
    case asTYPEID_UINT16: return get(uint16_t());
    case asTYPEID_INT32: return get(int32_t());
    case asTYPEID_UINT32: return get(uint32_t());
    case asTYPEID_INT64:
    // Both 64-bit kinds come back as int64, so a uint64 above INT64_MAX reads as negative.
    case asTYPEID_UINT64: return get(int64_t());
    // Floating results are truncated toward zero: 2.9 gives 2, -2.9 gives -2.
    case asTYPEID_FLOAT: return int64_t(get(float()));
    case asTYPEID_DOUBLE: return int64_t(get(double()));
    default: ktAbort("Unsupported return type");
    }
}

// These jumps have a signed offset in their next dword; straight_line_of refuses negative ones.
bool is_jump(asEBCInstr op)
{
    switch(op)
    {
    case asBC_JMP:
    case asBC_JZ:
    case asBC_JNZ:
    case asBC_JS:
    case asBC_JNS:
    case asBC_JP:
    case asBC_JNP:
    case asBC_JLowZ:
    case asBC_JLowNZ: return true;
    default: return false;
    }
}

// True when `fn` is script byte code that never jumps back and whose every
// instruction `accept` takes.
template <class Accept>
bool straight_line_of(asIScriptFunction* fn, Accept accept)
{
    if(!fn || fn->GetFuncType() != asFUNC_SCRIPT) return false;
    asUINT length = 0;
    const asDWORD* code = fn->GetByteCode(&length);
    if(!code) return false;
    for(asUINT pos = 0; pos < length;)
    {
        // The opcode is the first byte of the instruction's first dword.
        const asEBCInstr op = asEBCInstr(*reinterpret_cast<const asBYTE*>(code + pos));
        // An opcode past the table, or one the filter refuses, ends the walk with false.
        if(op >= asBC_MAXBYTECODE || !accept(op)) return false;
        // A negative offset jumps back and could loop; a jump with no operand dword left is
        // refused as well.
        if(is_jump(op) && (pos + 1 >= length || int32_t(code[pos + 1]) < 0)) return false;
        const asUINT size = asBCTypeSize[asBCInfo[op].type];
        // A size of 0 would never advance pos, so such an instruction is refused.
        if(size == 0) return false;
        pos += size;
    }
    return true;
}

// True when `fn` can only run its own straight-line code: no loop (no
// suspension point, no backward jump), and nothing that could run other
// script code on the same context — no script, interface, funcdef or
// imported call, no registered function (the add-ons and destructors run
// script callbacks nested on the active context), no object created,
// copied or released.
bool ends_on_its_own(asIScriptFunction* fn)
{
    // Only the listed opcodes are refused; any opcode not named here is accepted.
    return straight_line_of(fn, [](asEBCInstr op) {
        switch(op)
        {
        case asBC_SUSPEND:
        case asBC_CALL:
        case asBC_CALLSYS:
        case asBC_CALLBND:
        case asBC_CALLINTF:
        case asBC_CallPtr:
        case asBC_Thiscall1:
        case asBC_ALLOC:
        case asBC_FREE:
        case asBC_REFCPY:
        case asBC_RefCpyV:
        case asBC_COPY:
        case asBC_LOADOBJ:
        case asBC_STOREOBJ:
        case asBC_GETOBJ:
        case asBC_GETOBJREF:
        case asBC_Cast:
        case asBC_STR:
        case asBC_AllocMem:
        case asBC_SetListSize:
        case asBC_PshListElmnt:
        case asBC_SetListType: return false;
        default: return true;
        }
    });
}

// True when `fn` runs only instructions that can neither fault nor reach
// anything outside its own frame, `this` and constant globals: arithmetic
// without division, moves, comparisons, forward jumps and the return. Such a
// method may run on a context of module "main" (its engine never sees it).
bool cannot_fault(asIScriptFunction* fn)
{
    // Here it is the other way round: any opcode not named below is refused, division and modulo
    // included.
    return straight_line_of(fn, [](asEBCInstr op) {
        if(is_jump(op)) return true; // forward ones only, checked by the walk
        switch(op)
        {
        // A switch's table: it only ever jumps forward into its own jumps.
        case asBC_JMPP:
        case asBC_RET:
        case asBC_PshC4:
        case asBC_PshC8:
        case asBC_PshV4:
        case asBC_PshV8:
        case asBC_PshG4:
        case asBC_PSF:
        case asBC_PGA:
        case asBC_LDG:
        case asBC_LDV:
        case asBC_LdGRdR4:
        case asBC_LoadThisR: // `this` is never null here
        case asBC_NOT:
        case asBC_TZ:
        case asBC_TNZ:
        case asBC_TS:
        case asBC_TNS:
        case asBC_TP:
        case asBC_TNP:
        case asBC_ClrHi:
        case asBC_NEGi:
        case asBC_NEGf:
        case asBC_NEGd:
        case asBC_NEGi64:
        case asBC_INCi8:
        case asBC_INCi16:
        case asBC_INCi:
        case asBC_INCi64:
        case asBC_INCf:
        case asBC_INCd:
        case asBC_DECi8:
        case asBC_DECi16:
        case asBC_DECi:
        case asBC_DECi64:
        case asBC_DECf:
        case asBC_DECd:
        case asBC_IncVi:
        case asBC_DecVi:
        case asBC_BNOT:
        case asBC_BAND:
        case asBC_BOR:
        case asBC_BXOR:
        case asBC_BSLL:
        case asBC_BSRL:
        case asBC_BSRA:
        case asBC_BNOT64:
        case asBC_BAND64:
        case asBC_BOR64:
        case asBC_BXOR64:
        case asBC_BSLL64:
        case asBC_BSRL64:
        case asBC_BSRA64:
        case asBC_CMPi:
        case asBC_CMPu:
        case asBC_CMPf:
        case asBC_CMPd:
        case asBC_CMPIi:
        case asBC_CMPIu:
        case asBC_CMPIf:
        case asBC_CMPi64:
        case asBC_CMPu64:
        case asBC_ADDi:
        case asBC_SUBi:
        case asBC_MULi:
        case asBC_ADDIi:
        case asBC_SUBIi:
        case asBC_MULIi:
        case asBC_ADDf:
        case asBC_SUBf:
        case asBC_MULf:
        case asBC_ADDIf:
        case asBC_SUBIf:
        case asBC_MULIf:
        case asBC_ADDd:
        case asBC_SUBd:
        case asBC_MULd:
        case asBC_ADDi64:
        case asBC_SUBi64:
        case asBC_MULi64:
        case asBC_SetV1:
        case asBC_SetV2:
        case asBC_SetV4:
        case asBC_SetV8:
        case asBC_CpyVtoV4:
        case asBC_CpyVtoV8:
        case asBC_CpyVtoR4:
        case asBC_CpyVtoR8:
        case asBC_CpyRtoV4:
        case asBC_CpyRtoV8:
        case asBC_CpyGtoV4:
        case asBC_RDR1:
        case asBC_RDR2:
        case asBC_RDR4:
        case asBC_RDR8:
        case asBC_WRTV1:
        case asBC_WRTV2:
        case asBC_WRTV4:
        case asBC_WRTV8:
        case asBC_iTOb:
        case asBC_iTOw:
        case asBC_sbTOi:
        case asBC_swTOi:
        case asBC_ubTOi:
        case asBC_uwTOi:
        case asBC_iTOf:
        case asBC_fTOi:
        case asBC_uTOf:
        case asBC_fTOu:
        case asBC_dTOi:
        case asBC_dTOu:
        case asBC_dTOf:
        case asBC_iTOd:
        case asBC_uTOd:
        case asBC_fTOd:
        case asBC_i64TOi:
        case asBC_uTOi64:
        case asBC_iTOi64:
        case asBC_fTOi64:
        case asBC_dTOi64:
        case asBC_fTOu64:
        case asBC_dTOu64:
        case asBC_i64TOf:
        case asBC_u64TOf:
        case asBC_i64TOd:
        case asBC_u64TOd: return true;
        default: return false;
        }
    });
}

// Bytes a primitive fills in its slot; 0 for objects and any other id, which are never copied by
// width.
uint8_t primitive_width(int type_id)
{
    switch(type_id)
    {
    case asTYPEID_BOOL:
    case asTYPEID_INT8:
    case asTYPEID_UINT8: return 1;
    case asTYPEID_INT16:
    case asTYPEID_UINT16: return 2;
    case asTYPEID_INT32:
    case asTYPEID_UINT32:
    case asTYPEID_FLOAT: return 4;
    case asTYPEID_INT64:
    case asTYPEID_UINT64:
    case asTYPEID_DOUBLE: return 8;
    default: return 0;
    }
}

// The plan for calling `method`: how each parameter is passed and where its
// slot lies. Slot positions are asked of a context prepared with the method,
// so they are the library's own.
ktLinkedCallPlan make_call_plan(asIScriptFunction* method, const asITypeInfo* type)
{
    ktLinkedCallPlan plan;
    if(!method) return plan;
    plan.return_id = method->GetReturnTypeId();
    if(!type) type = method->GetObjectType();
    // The method is looked up again by declaration in `type`, so a base-class method planned for a
    // derived class finds the derived override, and that override is what runs directly.
    asIScriptFunction* own = type ? type->GetMethodByDecl(method->GetDeclaration(false, false, false), false) : nullptr;
    if(own && ends_on_its_own(own))
    {
        // bounded_type records the class the override was found in; invoke uses `direct` only for
        // objects of exactly that class.
        plan.bounded_type = type;
        plan.direct = own;
    }
    const int count = int(method->GetParamCount());
    // A method with more parameters than the plan holds gets a plan with no parameter entries.
    if(count > ktLinkedCallPlan::kMaxParams) return plan;

    // A context is needed only to measure slots, so none is taken for a method without parameters.
    asIScriptContext* ctx = count > 0 ? method->GetEngine()->RequestContext() : nullptr;
    const auto* first =
        ctx && ctx->Prepare(method) >= 0 ? static_cast<const uint8_t*>(ctx->GetAddressOfArg(0)) : nullptr;
    for(int i = 0; i < count; ++i)
    {
        ktLinkedCallPlan::Param& p = plan.params[i];
        method->GetParam(asUINT(i), &p.type_id, &p.flags);
        const auto* slot = first ? static_cast<const uint8_t*>(ctx->GetAddressOfArg(asUINT(i))) : nullptr;
        // Offsets are measured from argument 0's slot, the base invoke later writes from.
        p.offset = slot ? uint32_t(slot - first) : 0;
        using Pass = ktLinkedCallPlan::Pass;
        // `int &in` becomes in_ref, `&out` or `&inout` bad_ref, any object or handle object, a
        // plain primitive bytes, and any other non-object id past double unsupported.
        if(p.type_id & asTYPEID_MASK_OBJECT)
            p.pass = Pass::object;
        else if(p.flags & asTM_INOUTREF)
            p.pass = (p.flags & asTM_INOUTREF) != asTM_INREF ? Pass::bad_ref
                     : p.type_id > asTYPEID_DOUBLE           ? Pass::unsupported
                                                             : Pass::in_ref;
        else
            p.pass = p.type_id > asTYPEID_DOUBLE ? Pass::unsupported : Pass::bytes;
        p.width = primitive_width(p.type_id);
        // Without slot positions every argument goes through the setters.
        if(!slot && (p.pass == Pass::bytes || p.pass == Pass::in_ref)) p.pass = Pass::object;
    }
    if(ctx)
    {
        ctx->Unprepare();
        method->GetEngine()->ReturnContext(ctx);
    }
    plan.count = count;
    using Pass = ktLinkedCallPlan::Pass;
    // Running in the caller needs a direct method, only instructions cannot_fault allows, a void
    // or primitive return, and every argument copied into its slot.
    plan.in_caller = plan.direct && cannot_fault(plan.direct) && plan.return_id <= asTYPEID_DOUBLE &&
                     std::all_of(plan.params, plan.params + count, [](const ktLinkedCallPlan::Param& p) {
                         return p.pass == Pass::bytes || p.pass == Pass::in_ref;
                     });
    return plan;
}

} // namespace

// --- Remote types ------------------------------------------------------------------

ktRemoteScriptType::ktRemoteScriptType(ktScriptApi* api, asITypeInfo* type) : api_(api), type_(type) { hold(api_); }

ktRemoteScriptType* ktRemoteScriptType::create(ktScriptApi* api, asITypeInfo* type)
{
    if(!api || !type) return nullptr;
    auto* t = new ktRemoteScriptType(api, type);
    // Each new wrapper is reported under its engine type name, here and in the other create
    // functions.
    notify_cross_module_gc(t, "kt_remote_script_type");
    return t;
}

ktRemoteScriptType::~ktRemoteScriptType()
{
    if(api_) api_->release();
}

void ktRemoteScriptType::visit_references(ktReferenceVisitor& visitor) { visit_api(visitor, api_); }

// Null once the plug-in is unloaded, so every accessor below then returns its empty value.
asITypeInfo* ktRemoteScriptType::type() const { return live(api_) ? type_ : nullptr; }

ktRemoteScriptObject* ktRemoteScriptType::instantiate()
{
    asITypeInfo* t = type();
    if(!t) return nullptr;
    void* object = nullptr;
    {
        // The constructor runs as plug-in code, inside a call scope for api_.
        ktPluginCallScope scope(api_);
        object = t->GetEngine()->CreateScriptObject(t);
    }
    // A type that is not a script class, a registered type for instance, is refused after whatever
    // was made is released.
    if(!object || !(t->GetTypeId() & asTYPEID_SCRIPTOBJECT))
    {
        if(object) t->GetEngine()->ReleaseScriptObject(object, t);
        kt_log << "failed to create '" << t->GetName() << "' object\n";
        kt_log << "  make sure to provide a default constructor.\n";
        return nullptr;
    }
    auto* obj = static_cast<asIScriptObject*>(object);
    ktRemoteScriptObject* remote = ktRemoteScriptObject::create(api_, obj);
    obj->Release(); // the remote object holds its own reference
    return remote;
}

ktLinkedFunction* ktRemoteScriptType::find_method(const std::string& name)
{
    asITypeInfo* t = type();
    asIScriptFunction* method = t ? t->GetMethodByName(name.c_str(), true) : nullptr;
    // A class without a method by that name gives null and no linked function.
    return method ? ktLinkedFunction::create(api_, method, t->GetName()) : nullptr;
}

std::string ktRemoteScriptType::get_name()
{
    asITypeInfo* t = type();
    return t ? t->GetName() : "";
}

std::string ktRemoteScriptType::get_metadata()
{
    asITypeInfo* t = type();
    if(!t) return "";
    auto it = api_->metadata().classes.find(t->GetName());
    return it == api_->metadata().classes.end() ? "" : it->second;
}

std::string ktRemoteScriptType::get_var_metadata(const std::string& name)
{
    // Walks the base types, so metadata written on a base-class property is also found for derived
    // classes.
    for(asITypeInfo* t = type(); t; t = t->GetBaseType())
    {
        auto it = api_->metadata().properties.find({t->GetName(), name});
        if(it != api_->metadata().properties.end()) return it->second;
    }
    return "";
}

int ktRemoteScriptType::property_of_var(uint32_t i)
{
    // A derived type lists its base type's properties first; its own follow.
    for(asITypeInfo* t = type(); t; t = t->GetBaseType())
    {
        // Each class's own properties are numbered before its base's: with Base{a,b} and
        // Derived{c}, var 0 is c (property 2), var 1 is a, var 2 is b, and var 3 gives -1.
        const uint32_t inherited = t->GetBaseType() ? t->GetBaseType()->GetPropertyCount() : 0;
        const uint32_t own = t->GetPropertyCount() - inherited;
        if(i < own) return int(inherited + i);
        i -= own;
    }
    return -1;
}

uint32_t ktRemoteScriptType::num_vars()
{
    asITypeInfo* t = type();
    // Inherited properties are counted too, matching the numbering of property_of_var.
    return t ? t->GetPropertyCount() : 0;
}

std::string ktRemoteScriptType::get_var_name(uint32_t i)
{
    const int p = property_of_var(i);
    const char* name = nullptr;
    // The index was found through type(), so type() is not null here.
    if(p >= 0) type()->GetProperty(asUINT(p), &name);
    return name ? name : "";
}

int ktRemoteScriptType::get_var_type_id(uint32_t i)
{
    const int p = property_of_var(i);
    int type_id = 0;
    if(p < 0) return 0;
    type()->GetProperty(asUINT(p), nullptr, &type_id);
    // Returned as generic_kind_of's kind, not as the engine's type id.
    return generic_kind_of(type()->GetEngine(), type_id);
}

ktRemoteScriptType* ktRemoteScriptType::get_var_type(uint32_t i)
{
    const int p = property_of_var(i);
    int type_id = 0;
    if(p < 0) return nullptr;
    type()->GetProperty(asUINT(p), nullptr, &type_id);
    // Only object properties have a type to wrap; primitive ones give null.
    if(!(type_id & asTYPEID_MASK_OBJECT)) return nullptr;
    return create(api_, type()->GetEngine()->GetTypeInfoById(type_id));
}

ktRemoteScriptType* ktRemoteScriptType::get_sub_type()
{
    asITypeInfo* t = type();
    // The first template subtype, wrapped for the same plug-in.
    return t && t->GetSubTypeCount() > 0 ? create(api_, t->GetSubType(0)) : nullptr;
}

bool ktRemoteScriptType::implements(const std::string& interface_name)
{
    asITypeInfo* t = type();
    if(!t) return false;
    // The interface is looked up by name in the whole engine.
    asITypeInfo* interface_type = t->GetEngine()->GetTypeInfoByName(interface_name.c_str());
    return interface_type && t->Implements(interface_type);
}

// --- Remote objects ----------------------------------------------------------------

ktRemoteScriptObject::ktRemoteScriptObject(ktScriptApi* api, asIScriptObject* object)
    : api_(api), object_(object), object_type_(object ? object->GetObjectType() : nullptr)
{
    hold(api_);
    if(object_) object_->AddRef();
    // Listed with its api from the start; the destructor takes it off the list first.
    api_->add_remote(this);
}

ktRemoteScriptObject* ktRemoteScriptObject::create(ktScriptApi* api, asIScriptObject* object)
{
    if(!api) return nullptr;
    if(api->unloaded())
    {
        std::printf("creating remote script object on unloaded context\n");
        std::fflush(stdout);
    }
    // An unloaded api gets a wrapper with no object, so each call on it returns its empty result.
    auto* r = new ktRemoteScriptObject(api, api->unloaded() ? nullptr : object);
    notify_cross_module_gc(r, "kt_remote_script_object");
    return r;
}

ktRemoteScriptObject::~ktRemoteScriptObject()
{
    if(api_) api_->remove_remote(this);
    // The object is released before api_ is.
    drop_object();
    if(api_) api_->release();
}

void ktRemoteScriptObject::visit_references(ktReferenceVisitor& visitor)
{
    void* object = object_;
    visitor.visit_script(object, object_ ? object_->GetObjectType() : nullptr);
    // A releasing visitor clears the copy and has already released the object, so only the pointer
    // is cleared here.
    if(!object) object_ = nullptr;
    ktScriptApi* before = api_;
    visit_api(visitor, api_);
    if(before && !api_) before->remove_remote(this);
}

void ktRemoteScriptObject::drop_object()
{
    if(object_) object_->Release();
    object_ = nullptr;
}

ktRemoteScriptType* ktRemoteScriptObject::get_type()
{
    return object_ && live(api_) ? ktRemoteScriptType::create(api_, object_->GetObjectType()) : nullptr;
}

ktGenericStruct* ktRemoteScriptObject::get_vars()
{
    return object_ && live(api_) ? ktGenericStruct::create(object_, true) : nullptr;
}

int64_t ktRemoteScriptObject::invoke(ktLinkedFunction* function, int count, const int* type_ids, void* const* addresses,
                                     bool want_result, bool& ran)
{
    ran = false;
    asIScriptFunction* method = function ? function->method() : nullptr;
    // A missing method or object, or an unloaded plug-in, gives 0 with `ran` false.
    if(!method || !object_ || !live(api_)) return 0;
    const ktLinkedCallPlan& plan = function->plan();
    // The caller's argument count must match the plan, or nothing runs.
    if(plan.count != count) return 0;

    asIScriptEngine* engine = method->GetEngine();
    // A method that ends on its own runs without the budget's callback.
    asIScriptContext* ctx = nullptr;
    // The override in `direct` holds only for objects of exactly bounded_type; an object of a
    // subclass, which may override again, takes the budgeted path.
    if(plan.direct && object_type_ == plan.bounded_type)
    {
        ctx = take_unbudgeted_context(engine);
        // With no unbudgeted context free, the normal one is requested below.
        if(ctx) method = plan.direct;
    }
    const bool unbudgeted = ctx != nullptr;
    if(!ctx) ctx = engine->RequestContext();
    if(!ctx) return 0;
    int64_t result = 0;
    if(ctx->Prepare(method) >= 0 && ctx->SetObject(object_) >= 0)
    {
        // Arguments are written at the plan's offsets from argument 0's slot.
        auto* frame = count > 0 ? static_cast<uint8_t*>(ctx->GetAddressOfArg(0)) : nullptr;
        for(int i = 0; i < count; ++i)
        {
            const ktLinkedCallPlan::Param& p = plan.params[i];
            const int param_id = p.type_id;
            const int given_id = type_ids[i];
            void* given = addresses[i];
            switch(p.pass)
            {
            case ktLinkedCallPlan::Pass::bytes:
                if(param_id != given_id) type_mismatch(param_id, given_id);
                // Copies the value's width in bytes: 4 from `given` for an int.
                std::memcpy(frame + p.offset, given, p.width);
                break;
            case ktLinkedCallPlan::Pass::in_ref:
                if(param_id != given_id) type_mismatch(param_id, given_id);
                // A reference argument stores the caller's address itself, not the value.
                std::memcpy(frame + p.offset, &given, sizeof(given));
                break;
            case ktLinkedCallPlan::Pass::bad_ref:
                if(param_id != given_id) type_mismatch(param_id, given_id);
                // Out and inout references cannot be passed, so the game stops.
                ktAbort("Unexpected reference type");
            case ktLinkedCallPlan::Pass::unsupported:
                if(param_id != given_id) type_mismatch(param_id, given_id);
                ktAbort("Unsupported param type");
            case ktLinkedCallPlan::Pass::object:
                // Objects, and primitives whose slot could not be measured, go through the
                // setters.
                set_argument(ctx, asUINT(i), p.type_id, p.flags, given_id, given);
                break;
            }
        }
        // Only a finished run sets `ran`; an exception or suspension leaves it false and the
        // result 0.
        if(execute_plugin_context(ctx, api_) == asEXECUTION_FINISHED)
        {
            ran = true;
            if(want_result)
            {
                // Only void and primitive returns can be read.
                if(plan.return_id > asTYPEID_DOUBLE) ktAbort("Unsupported return type");
                result = read_return(ctx, plan.return_id);
            }
        }
    }
    // The context goes back to the pool it came from.
    if(unbudgeted)
        return_unbudgeted_context(ctx);
    else
        engine->ReturnContext(ctx);
    return result;
}

// Lets byte code run the method itself: the arguments are written into `frame`, `object` is set,
// and the method is returned; null sends the call to invoke instead.
asIScriptFunction* ktRemoteScriptObject::call_in_caller(ktLinkedFunction* function, int count, int result_type_id,
                                                        const int* type_ids, void* const* addresses, void** object,
                                                        asDWORD* frame) const
{
    if(!function || !object_) return nullptr;
    const ktLinkedCallPlan& plan = function->plan();
    if(!plan.in_caller || plan.count != count || object_type_ != plan.bounded_type) return nullptr;
    // A void result type means the caller discards the result; any other must equal the method's
    // own return type.
    if(result_type_id != asTYPEID_VOID && result_type_id != plan.return_id) return nullptr;
    // The linked function must belong to this object's plug-in, and that plug-in must still be
    // loaded.
    if(function->api() != api_ || !live(api_)) return nullptr;
    // A mismatch is left to invoke, which stops the game over it.
    for(int i = 0; i < count; ++i)
        if(type_ids[i] != plan.params[i].type_id) return nullptr;
    auto* bytes = reinterpret_cast<uint8_t*>(frame);
    for(int i = 0; i < count; ++i)
    {
        const ktLinkedCallPlan::Param& p = plan.params[i];
        // Same per-argument rule as invoke: a reference gets the address, a value its width in
        // bytes.
        uint8_t* slot = bytes + p.offset;
        if(p.pass == ktLinkedCallPlan::Pass::in_ref)
            std::memcpy(slot, &addresses[i], sizeof(void*));
        else if(p.width == 4)
            std::memcpy(slot, addresses[i], 4);
        else if(p.width == 8)
            std::memcpy(slot, addresses[i], 8);
        else if(p.width == 2)
            std::memcpy(slot, addresses[i], 2);
        else
            std::memcpy(slot, addresses[i], 1);
    }
    *object = object_;
    return plan.direct;
}

void ktRemoteScriptObject::set_argument(asIScriptContext* ctx, asUINT i, int param_id, asDWORD flags, int given_id,
                                        void* given) const
{
    if(param_id & asTYPEID_MASK_OBJECT)
    {
        // Object parameters need an object or handle, and a handle is dereferenced to the object
        // it points to.
        if(!(given_id & asTYPEID_MASK_OBJECT)) type_mismatch(param_id, given_id);
        void* object = (given_id & asTYPEID_OBJHANDLE) ? *static_cast<void**>(given) : given;
        if(param_id & asTYPEID_SCRIPTOBJECT)
        {
            // Only a remote object of this plug-in can stand for its own class.
            asITypeInfo* given_type = kt_script_host && kt_script_host->engine()
                                          ? kt_script_host->engine()->GetTypeInfoById(given_id)
                                          : nullptr;
            auto* remote = given_type && std::strcmp(given_type->GetName(), "kt_remote_script_object") == 0
                               ? static_cast<ktRemoteScriptObject*>(object)
                               : nullptr;
            // Anything else given for a script-class parameter, such as a remote object of another
            // plug-in, passes null.
            object = remote && remote->get_api() == api_ ? remote->object() : nullptr;
        }
        // By-reference object parameters get the address; others get the object.
        if(flags & asTM_INOUTREF)
            ctx->SetArgAddress(i, object);
        else
            ctx->SetArgObject(i, object);
        return;
    }
    // A primitive whose slot could not be located: the checked setters.
    if(param_id != given_id) type_mismatch(param_id, given_id);
    if(flags & asTM_INOUTREF)
    {
        if((flags & asTM_INOUTREF) != asTM_INREF) ktAbort("Unexpected reference type");
        if(param_id > asTYPEID_DOUBLE) ktAbort("Unsupported param type");
        ctx->SetArgAddress(i, given);
    }
    else
    {
        if(param_id > asTYPEID_DOUBLE) ktAbort("Unsupported param type");
        set_primitive(ctx, i, param_id, given);
    }
}

// --- Linked functions and objects -------------------------------------------------------

ktLinkedFunction::ktLinkedFunction(ktScriptApi* api, asIScriptFunction* method, const std::string& class_name)
    : api_(api), method_(method), class_name_(class_name), method_name_(method ? method->GetName() : ""),
      plan_(
          make_call_plan(method, api && api->module() ? api->module()->GetTypeInfoByName(class_name.c_str()) : nullptr))
{
    hold(api_);
}

ktLinkedFunction* ktLinkedFunction::create(ktScriptApi* api, asIScriptFunction* method, const std::string& class_name)
{
    // The plan is built once in the constructor, against the class named class_name in the plug-in
    // module, or against the method's own class when the module has none by that name.
    auto* f = new ktLinkedFunction(api, method, class_name);
    notify_cross_module_gc(f, "kt_linked_function");
    return f;
}

ktLinkedFunction::~ktLinkedFunction()
{
    if(api_) api_->release();
}

void ktLinkedFunction::visit_references(ktReferenceVisitor& visitor) { visit_api(visitor, api_); }

// Null once the plug-in is unloaded, which is what invoke and get_metadata test.
asIScriptFunction* ktLinkedFunction::method() const { return live(api_) ? method_ : nullptr; }

std::string ktLinkedFunction::get_metadata()
{
    asIScriptFunction* m = method();
    if(!m) return "";
    const std::string decl = m->GetDeclaration(false, false, false);
    const auto& methods = api_->metadata().methods;
    // An inherited method keeps the metadata it was written with in its base
    // class.
    asIScriptModule* module = api_->module();
    asITypeInfo* t = module ? module->GetTypeInfoByName(class_name_.c_str()) : nullptr;
    // With the class gone from the module, the metadata is looked up under class_name_ alone.
    if(!t)
    {
        auto it = methods.find({class_name_, decl});
        return it == methods.end() ? "" : it->second;
    }
    for(; t; t = t->GetBaseType())
    {
        auto it = methods.find({t->GetName(), decl});
        if(it != methods.end()) return it->second;
    }
    return "";
}

ktLinkedObject::ktLinkedObject(asIScriptObject* object)
    : object_(object), type_(object ? object->GetObjectType() : nullptr)
{
    // One reference, held for as long as the wrapper has the object.
    if(object_) object_->AddRef();
}

ktLinkedObject* ktLinkedObject::create(asIScriptObject* object)
{
    auto* l = new ktLinkedObject(object);
    notify_cross_module_gc(l, "kt_linked_object");
    return l;
}

ktLinkedObject::~ktLinkedObject()
{
    if(object_) object_->Release();
}

void ktLinkedObject::visit_references(ktReferenceVisitor& visitor)
{
    void* object = object_;
    visitor.visit_script(object, type_);
    // A releasing visitor leaves object_ null while type_ stays as it was.
    object_ = static_cast<asIScriptObject*>(object);
}

void ktLinkedObject::set_object(asIScriptObject* object)
{
    // The new object is counted before the old one is released, so setting the same object again
    // cannot drop its count to zero.
    if(object) object->AddRef();
    if(object_) object_->Release();
    object_ = object;
    type_ = object ? object->GetObjectType() : nullptr;
}

asIScriptObject* ktLinkedObject::get_object()
{
    // The caller receives its own reference and must release it.
    if(object_) object_->AddRef();
    return object_;
}

// --- The 21 invoke methods -----------------------------------------------------------------

namespace {

// Where the script library's generic interface keeps "?&in" arguments: after
// the linked function's handle, each argument as its address followed by its
// type id. Checked against the library's own accessors on the first call.
constexpr asUINT kHandleDwords = sizeof(void*) / 4;
// A handle, then one int per argument: with 8-byte pointers each argument takes 3 dwords, so
// argument 1's address is at dword 2 + 3 = 5 and its type id at dword 7.
constexpr asUINT kVarArgDwords = kHandleDwords + 1;

// The linked function and the "?&in" arguments straight from the argument
// area: the handle, then an address and a type id per argument.
inline ktLinkedFunction* read_var_args(const asDWORD* base, int count, int* type_ids, void** addresses)
{
    for(int i = 0; i < count; ++i)
    {
        const asDWORD* slot = base + kHandleDwords + asUINT(i) * kVarArgDwords;
        addresses[i] = *reinterpret_cast<void* const*>(slot);
        type_ids[i] = *reinterpret_cast<const int*>(slot + kHandleDwords);
    }
    return *reinterpret_cast<ktLinkedFunction* const*>(base);
}

enum class LayoutCheck : int {
    unknown,
    direct,
    accessors
};
// Decided once, by the first call with arguments, for the whole process.
std::atomic<LayoutCheck> g_layout{LayoutCheck::unknown};

bool layout_matches(asIScriptGeneric* gen, const asDWORD* base, int count)
{
    // Each value read directly must equal what the library's accessor returns.
    if(gen->GetArgObject(0) != *reinterpret_cast<void* const*>(base)) return false;
    for(int i = 0; i < count; ++i)
    {
        const asDWORD* slot = base + kHandleDwords + asUINT(i) * kVarArgDwords;
        if(gen->GetArgAddress(asUINT(i + 1)) != *reinterpret_cast<void* const*>(slot)) return false;
        if(gen->GetArgTypeId(asUINT(i + 1)) != *reinterpret_cast<const int*>(slot + kHandleDwords)) return false;
    }
    return true;
}

template <int Count, int ResultTypeId>
void invoke_method(asIScriptGeneric* gen)
{
    auto* self = static_cast<ktRemoteScriptObject*>(gen->GetObject());
    ktLinkedFunction* function = nullptr;
    int type_ids[6] = {};
    void* addresses[6] = {};
    const auto* base = static_cast<const asDWORD*>(gen->GetAddressOfArgs());
    LayoutCheck layout = g_layout.load(std::memory_order_relaxed);
    // Zero-argument calls decide nothing, as they have no "?&in" slots to compare.
    if(layout == LayoutCheck::unknown && Count > 0 && base)
    {
        layout = layout_matches(gen, base, Count) ? LayoutCheck::direct : LayoutCheck::accessors;
        g_layout.store(layout, std::memory_order_relaxed);
    }
    if(layout == LayoutCheck::direct)
    {
        function = read_var_args(base, Count, type_ids, addresses);
    }
    else
    {
        function = static_cast<ktLinkedFunction*>(gen->GetArgObject(0));
        for(int i = 0; i < Count; ++i)
        {
            type_ids[i] = gen->GetArgTypeId(asUINT(i + 1));
            addresses[i] = gen->GetArgAddress(asUINT(i + 1));
        }
    }
    bool ran = false;
    const int64_t result =
        self ? self->invoke(function, Count, type_ids, addresses, ResultTypeId != asTYPEID_VOID, ran) : 0;
    // A bool result is written as 0 or 1 and an int32 result is cut to 32 bits; a void call writes
    // nothing, and a call that did not run writes 0.
    if constexpr(ResultTypeId == asTYPEID_BOOL)
        *static_cast<asBYTE*>(gen->GetAddressOfReturnLocation()) = result != 0 ? 1 : 0;
    else if constexpr(ResultTypeId == asTYPEID_INT32)
        *static_cast<int32_t*>(gen->GetAddressOfReturnLocation()) = int32_t(result);
}

// Before each call from byte code: the method to run in its place, or null.
template <int Count, int ResultTypeId>
asIScriptFunction* invoke_method_in_caller(void* self, void* args, void** object, asDWORD* frame)
{
    // Until a call has shown where the "?&in" arguments lie, calls go the
    // long way; the handle always comes first.
    if(Count > 0 && g_layout.load(std::memory_order_relaxed) != LayoutCheck::direct) return nullptr;
    // At least one element, as an array cannot have zero.
    int type_ids[Count > 0 ? Count : 1] = {};
    void* addresses[Count > 0 ? Count : 1] = {};
    // `args` points at the handle, which the "?&in" arguments follow.
    ktLinkedFunction* function = read_var_args(static_cast<const asDWORD*>(args), Count, type_ids, addresses);
    return static_cast<const ktRemoteScriptObject*>(self)->call_in_caller(function, Count, ResultTypeId, type_ids,
                                                                          addresses, object, frame);
}

template <int ResultTypeId, int... Counts>
asGENFUNC_t pick(int count, std::integer_sequence<int, Counts...>)
{
    static constexpr asGENFUNC_t table[] = {&invoke_method<Counts, ResultTypeId>...};
    // One entry per argument count from 0 to kMaxParams; any other count gives null.
    return count >= 0 && count < int(sizeof...(Counts)) ? table[count] : nullptr;
}

template <int ResultTypeId, int... Counts>
asSHORTCUTFUNC_t pick_shortcut(int count, std::integer_sequence<int, Counts...>)
{
    static constexpr asSHORTCUTFUNC_t table[] = {&invoke_method_in_caller<Counts, ResultTypeId>...};
    return count >= 0 && count < int(sizeof...(Counts)) ? table[count] : nullptr;
}

} // namespace

// Only void, int32 and bool results have functions; any other id gives null.
asGENFUNC_t invoke_method_function(int count, int result_type_id)
{
    using Counts = std::make_integer_sequence<int, ktLinkedCallPlan::kMaxParams + 1>;
    switch(result_type_id)
    {
    case asTYPEID_VOID: return pick<asTYPEID_VOID>(count, Counts{});
    case asTYPEID_INT32: return pick<asTYPEID_INT32>(count, Counts{});
    case asTYPEID_BOOL: return pick<asTYPEID_BOOL>(count, Counts{});
    default: return nullptr;
    }
}

// The in-caller counterpart of invoke_method_function, with the same counts and result types.
asSHORTCUTFUNC_t invoke_method_shortcut(int count, int result_type_id)
{
    using Counts = std::make_integer_sequence<int, ktLinkedCallPlan::kMaxParams + 1>;
    switch(result_type_id)
    {
    case asTYPEID_VOID: return pick_shortcut<asTYPEID_VOID>(count, Counts{});
    case asTYPEID_INT32: return pick_shortcut<asTYPEID_INT32>(count, Counts{});
    case asTYPEID_BOOL: return pick_shortcut<asTYPEID_BOOL>(count, Counts{});
    default: return nullptr;
    }
}
