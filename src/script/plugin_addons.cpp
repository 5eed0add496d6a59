/*
 * Registers the plug-in engine's string, array, dictionary and math types. Operations that grow a
 * value first ask plugin_memory_allows and then pay for what the value holds. Strings report their
 * heap blocks through plugin_string_track, plugin_string_changed and plugin_string_untrack. Arrays
 * and dictionaries are subclasses of the add-on types: each keeps a reference to the
 * ktPluginMemory current when it was made and the amount charged to it. Each change corrects that
 * amount through recharge, and the destructor gives the amount back. When the budget refuses, the
 * operation leaves the value as it was, or returns an empty string or null.
 */
#include "script/plugin_addons.h"

#include "script/plugin_memory.h"

#include <scriptarray/scriptarray.h>
#include <scriptdictionary/scriptdictionary.h>
#include <scriptmath/scriptmath.h>

// The string add-on's helpers (formatting, parsing, searching) are used as
// they are, so plug-in strings behave exactly like those of module "main";
// its file is compiled here once more with its public names changed.
#define GetStdStringFactorySingleton kt_plugin_string_factory
#define CStdStringFactory ktPluginStringFactory
#define CStdStringFactoryCleaner ktPluginStringFactoryCleaner
#define parseFloat kt_plugin_parse_float
// The add-on's own registration functions get names that nothing calls, because this file
// registers the string type itself, with budget checks in place of the plain behaviours.
#define RegisterStdString_Native kt_plugin_unused_register_string_native
#define RegisterStdString_Generic kt_plugin_unused_register_string_generic
#define RegisterStdString kt_plugin_unused_register_string
#include <scriptstdstring/scriptstdstring.cpp>
#undef RegisterStdString
#undef RegisterStdString_Generic
#undef RegisterStdString_Native
#undef parseFloat
#undef CStdStringFactoryCleaner
#undef CStdStringFactory
#undef GetStdStringFactorySingleton

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

void check(int r, const char* what)
{
    // Any failed registration ends the process after printing the item's name and the engine's
    // error code.
    if(r < 0)
    {
        std::fprintf(stderr, "Failed to register plugin add-on '%s' (%d)\n", what, r);
        std::abort();
    }
}

// --- Strings ---------------------------------------------------------------------------

// What a string of `length` characters holds on the heap.
int64_t string_need(int64_t length) { return length > 15 ? length + 1 : 0; }

// Whether plug-in code may make `s` `length` characters long.
bool string_may_grow(const std::string& s, int64_t length)
{
    // A length within the current capacity needs no new block, so it is always allowed.
    if(length <= int64_t(s.capacity())) return true;
    // Only the difference is asked for: the heap a string of the new length needs, minus what the
    // string is already counted as holding. string_need prices a length over 15 at length + 1 and
    // 15 or fewer at 0. For example, growing to 40 characters asks for 41 bytes less whatever
    // plugin_string_bytes reports.
    return plugin_memory_allows(nullptr, string_need(length) - plugin_string_bytes(s));
}

// Whether plug-in code may make a new string of `length` characters.
bool string_may_make(int64_t length) { return plugin_memory_allows(nullptr, string_need(length)); }

// Runs `change` on `s` when it may grow to `length`, keeping its block paid for.
template <class Change>
std::string& grow_string(std::string& s, int64_t length, Change change)
{
    // If refused, the string is returned untouched and the change never runs.
    if(!string_may_grow(s, length)) return s;
    // The old buffer address lets plugin_string_changed tell whether the change moved the string
    // to a new block.
    const char* before = s.data();
    change();
    plugin_string_changed(before, s);
    return s;
}

std::string made(std::string s)
{
    // A new result is counted before it is handed back to the script.
    plugin_string_track(s);
    return s;
}

// Room a number takes when written (more than any of the formats needs).
constexpr int64_t kNumberChars = 64;

// Built in the memory the engine gives, with no check, since string_need prices an empty string at
// 0.
void ps_construct(std::string* self) { new (self) std::string(); }

void ps_copy_construct(const std::string& other, std::string* self)
{
    // If refused, the copy becomes an empty string rather than failing the construction.
    if(!string_may_make(int64_t(other.size())))
    {
        new (self) std::string();
        return;
    }
    new (self) std::string(other);
    plugin_string_track(*self);
}

void ps_destruct(std::string* self)
{
    // The string is untracked before the destructor frees the block it was counted for.
    plugin_string_untrack(*self);
    self->~basic_string();
}

std::string& ps_assign(const std::string& other, std::string& self)
{
    // Self-assignment returns at once, before any check or tracking.
    if(&other == &self) return self;
    return grow_string(self, int64_t(other.size()), [&] { self = other; });
}

std::string& ps_add_assign(const std::string& other, std::string& self)
{
    // The check uses the summed length, so strings of 10 and 20 characters ask about 30.
    return grow_string(self, int64_t(self.size()) + int64_t(other.size()), [&] { self += other; });
}

std::string ps_add(const std::string& a, const std::string& b)
{
    // If refused, the sum is an empty string and neither operand changes.
    if(!string_may_make(int64_t(a.size()) + int64_t(b.size()))) return std::string();
    return made(a + b);
}

void ps_resize(asUINT length, std::string& self)
{
    grow_string(self, int64_t(length), [&] { StringResize(length, self); });
}

void ps_insert(unsigned int pos, const std::string& other, std::string& self)
{
    grow_string(self, int64_t(self.size()) + int64_t(other.size()), [&] { StringInsert(pos, other, self); });
}

void ps_erase(unsigned int pos, int count, std::string& self)
{
    // Erasing never lengthens the string, so the check on the current size always passes. The
    // wrapper is still used so that plugin_string_changed sees any move of the block.
    grow_string(self, int64_t(self.size()), [&] { StringErase(pos, count, self); });
}

std::string ps_substr(asUINT start, int count, const std::string& self)
{
    // rest is what lies after start, and 0 when start is past the end. A negative count takes all
    // of rest, otherwise at most count. For example, with size 10 and start 4, count -1 asks 6,
    // count 3 asks 3 and count 50 asks 6.
    const int64_t rest = start < self.size() ? int64_t(self.size() - start) : 0;
    if(!string_may_make(count < 0 ? rest : std::min<int64_t>(rest, count))) return std::string();
    return made(StringSubString(start, count, self));
}

// Assigning, appending and adding a number or bool: the text is short, but
// the string may still grow or move.
template <class T, std::string& (*F)(T, std::string&)>
std::string& ps_assign_value(T value, std::string& self)
{
    // The text of a number or bool is taken as at most kNumberChars long, so assigning asks room
    // for 64 characters whatever the value.
    return grow_string(self, kNumberChars, [&] { F(value, self); });
}

template <class T, std::string& (*F)(T, std::string&)>
std::string& ps_add_assign_value(T value, std::string& self)
{
    // Appending asks for the current length plus 64.
    return grow_string(self, int64_t(self.size()) + kNumberChars, [&] { F(value, self); });
}

template <class T, std::string (*F)(const std::string&, T)>
std::string ps_add_value(const std::string& self, T value)
{
    // If refused, the sum is an empty string.
    if(!string_may_make(int64_t(self.size()) + kNumberChars)) return std::string();
    return made(F(self, value));
}

template <class T, std::string (*F)(T, const std::string&)>
std::string ps_add_value_r(T value, const std::string& self)
{
    if(!string_may_make(int64_t(self.size()) + kNumberChars)) return std::string();
    return made(F(value, self));
}

std::string ps_format_int(asINT64 value, const std::string& options, asUINT width)
{
    // The width pads the result, so it is added to the room asked for.
    if(!string_may_make(int64_t(width) + kNumberChars)) return std::string();
    return made(formatInt(value, options, width));
}

std::string ps_format_uint(asQWORD value, const std::string& options, asUINT width)
{
    if(!string_may_make(int64_t(width) + kNumberChars)) return std::string();
    return made(formatUInt(value, options, width));
}

std::string ps_format_float(double value, const std::string& options, asUINT width, asUINT precision)
{
    // The add-on sizes its buffer as width + precision + 50 in 32 bits.
    if(!string_may_make(int64_t(width) + int64_t(precision) + kNumberChars)) return std::string();
    // Returns empty when width + precision + 50 would not fit in 32 bits, before formatFloat is
    // ever called.
    if(int64_t(width) + int64_t(precision) + 50 > int64_t(UINT32_MAX)) return std::string();
    return made(formatFloat(value, options, width, precision));
}

void register_plugin_string(asIScriptEngine* e)
{
    // Registered as a value type with std::string's traits, so the engine reserves
    // sizeof(std::string) in place and calls the behaviours registered below.
    check(e->RegisterObjectType("string", sizeof(std::string), asOBJ_VALUE | asGetTypeTraits<std::string>()), "string");
    // String literals come from the renamed add-on's factory.
    check(e->RegisterStringFactory("string", kt_plugin_string_factory()), "string factory");
    check(e->RegisterObjectBehaviour("string", asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(ps_construct),
                                     asCALL_CDECL_OBJLAST),
          "string()");
    check(e->RegisterObjectBehaviour("string", asBEHAVE_CONSTRUCT, "void f(const string &in)",
                                     asFUNCTION(ps_copy_construct), asCALL_CDECL_OBJLAST),
          "string(string)");
    check(e->RegisterObjectBehaviour("string", asBEHAVE_DESTRUCT, "void f()", asFUNCTION(ps_destruct),
                                     asCALL_CDECL_OBJLAST),
          "~string");

    struct Method {
        const char* decl;
        asSFuncPtr fn;
        asDWORD conv;
    };
    // Methods that only read or compare are bound straight to the add-on's functions: equality,
    // comparison, length, isEmpty, indexing and the finds. Methods that can make or grow a string
    // go through the wrappers above. The convention is OBJFIRST where the string is the first
    // parameter (opEquals, opCmp, opAdd) and OBJLAST elsewhere.
    const Method methods[] = {
        {"string &opAssign(const string &in)", asFUNCTION(ps_assign), asCALL_CDECL_OBJLAST},
        {"string &opAddAssign(const string &in)", asFUNCTION(ps_add_assign), asCALL_CDECL_OBJLAST},
        {"bool opEquals(const string &in) const", asFUNCTION(StringEquals), asCALL_CDECL_OBJFIRST},
        {"int opCmp(const string &in) const", asFUNCTION(StringCmp), asCALL_CDECL_OBJFIRST},
        {"string opAdd(const string &in) const", asFUNCTION(ps_add), asCALL_CDECL_OBJFIRST},
        {"uint length() const", asFUNCTION(StringLength), asCALL_CDECL_OBJLAST},
        {"void resize(uint)", asFUNCTION(ps_resize), asCALL_CDECL_OBJLAST},
        {"bool isEmpty() const", asFUNCTION(StringIsEmpty), asCALL_CDECL_OBJLAST},
        {"uint8 &opIndex(uint)", asFUNCTION(StringCharAt), asCALL_CDECL_OBJLAST},
        {"const uint8 &opIndex(uint) const", asFUNCTION(StringCharAt), asCALL_CDECL_OBJLAST},

        {"string &opAssign(double)", asFUNCTION((ps_assign_value<double, AssignDoubleToString>)), asCALL_CDECL_OBJLAST},
        {"string &opAddAssign(double)", asFUNCTION((ps_add_assign_value<double, AddAssignDoubleToString>)),
         asCALL_CDECL_OBJLAST},
        {"string opAdd(double) const", asFUNCTION((ps_add_value<double, AddStringDouble>)), asCALL_CDECL_OBJFIRST},
        {"string opAdd_r(double) const", asFUNCTION((ps_add_value_r<double, AddDoubleString>)), asCALL_CDECL_OBJLAST},

        {"string &opAssign(float)", asFUNCTION((ps_assign_value<float, AssignFloatToString>)), asCALL_CDECL_OBJLAST},
        {"string &opAddAssign(float)", asFUNCTION((ps_add_assign_value<float, AddAssignFloatToString>)),
         asCALL_CDECL_OBJLAST},
        {"string opAdd(float) const", asFUNCTION((ps_add_value<float, AddStringFloat>)), asCALL_CDECL_OBJFIRST},
        {"string opAdd_r(float) const", asFUNCTION((ps_add_value_r<float, AddFloatString>)), asCALL_CDECL_OBJLAST},

        {"string &opAssign(int64)", asFUNCTION((ps_assign_value<asINT64, AssignInt64ToString>)), asCALL_CDECL_OBJLAST},
        {"string &opAddAssign(int64)", asFUNCTION((ps_add_assign_value<asINT64, AddAssignInt64ToString>)),
         asCALL_CDECL_OBJLAST},
        {"string opAdd(int64) const", asFUNCTION((ps_add_value<asINT64, AddStringInt64>)), asCALL_CDECL_OBJFIRST},
        {"string opAdd_r(int64) const", asFUNCTION((ps_add_value_r<asINT64, AddInt64String>)), asCALL_CDECL_OBJLAST},

        {"string &opAssign(uint64)", asFUNCTION((ps_assign_value<asQWORD, AssignUInt64ToString>)),
         asCALL_CDECL_OBJLAST},
        {"string &opAddAssign(uint64)", asFUNCTION((ps_add_assign_value<asQWORD, AddAssignUInt64ToString>)),
         asCALL_CDECL_OBJLAST},
        {"string opAdd(uint64) const", asFUNCTION((ps_add_value<asQWORD, AddStringUInt64>)), asCALL_CDECL_OBJFIRST},
        {"string opAdd_r(uint64) const", asFUNCTION((ps_add_value_r<asQWORD, AddUInt64String>)), asCALL_CDECL_OBJLAST},

        {"string &opAssign(bool)", asFUNCTION((ps_assign_value<bool, AssignBoolToString>)), asCALL_CDECL_OBJLAST},
        {"string &opAddAssign(bool)", asFUNCTION((ps_add_assign_value<bool, AddAssignBoolToString>)),
         asCALL_CDECL_OBJLAST},
        {"string opAdd(bool) const", asFUNCTION((ps_add_value<bool, AddStringBool>)), asCALL_CDECL_OBJFIRST},
        {"string opAdd_r(bool) const", asFUNCTION((ps_add_value_r<bool, AddBoolString>)), asCALL_CDECL_OBJLAST},

        {"string substr(uint start = 0, int count = -1) const", asFUNCTION(ps_substr), asCALL_CDECL_OBJLAST},
        {"int findFirst(const string &in, uint start = 0) const", asFUNCTION(StringFindFirst), asCALL_CDECL_OBJLAST},
        {"int findFirstOf(const string &in, uint start = 0) const", asFUNCTION(StringFindFirstOf),
         asCALL_CDECL_OBJLAST},
        {"int findFirstNotOf(const string &in, uint start = 0) const", asFUNCTION(StringFindFirstNotOf),
         asCALL_CDECL_OBJLAST},
        {"int findLast(const string &in, int start = -1) const", asFUNCTION(StringFindLast), asCALL_CDECL_OBJLAST},
        {"int findLastOf(const string &in, int start = -1) const", asFUNCTION(StringFindLastOf), asCALL_CDECL_OBJLAST},
        {"int findLastNotOf(const string &in, int start = -1) const", asFUNCTION(StringFindLastNotOf),
         asCALL_CDECL_OBJLAST},
        {"void insert(uint pos, const string &in other)", asFUNCTION(ps_insert), asCALL_CDECL_OBJLAST},
        {"void erase(uint pos, int count = -1)", asFUNCTION(ps_erase), asCALL_CDECL_OBJLAST},
    };
    // Entries are registered in table order, and the process stops at the first failure.
    for(const Method& m : methods) check(e->RegisterObjectMethod("string", m.decl, m.fn, m.conv), m.decl);

    check(e->RegisterGlobalFunction("string formatInt(int64 val, const string &in options = \"\", uint width = 0)",
                                    asFUNCTION(ps_format_int), asCALL_CDECL),
          "formatInt");
    check(e->RegisterGlobalFunction("string formatUInt(uint64 val, const string &in options = \"\", uint width = 0)",
                                    asFUNCTION(ps_format_uint), asCALL_CDECL),
          "formatUInt");
    check(e->RegisterGlobalFunction(
              "string formatFloat(double val, const string &in options = \"\", uint width = 0, uint precision = 0)",
              asFUNCTION(ps_format_float), asCALL_CDECL),
          "formatFloat");
    // Parsing makes no string, so parseInt and parseUInt are the add-on's own functions.
    check(e->RegisterGlobalFunction("int64 parseInt(const string &in, uint base = 10, uint &out byteCount = 0)",
                                    asFUNCTION(parseInt), asCALL_CDECL),
          "parseInt");
    check(e->RegisterGlobalFunction("uint64 parseUInt(const string &in, uint base = 10, uint &out byteCount = 0)",
                                    asFUNCTION(parseUInt), asCALL_CDECL),
          "parseUInt");
    // kt_plugin_parse_float is the add-on's parseFloat under its new name.
    check(e->RegisterGlobalFunction("double parseFloat(const string &in, uint &out byteCount = 0)",
                                    asFUNCTION(kt_plugin_parse_float), asCALL_CDECL),
          "parseFloat");
}

// --- Arrays ------------------------------------------------------------------------------

// The head of the add-on's element buffer.
struct ArrayBufferHead {
    // max_elements is the buffer's capacity, which ktPluginArray::capacity reads. num_elements is
    // the element count.
    asDWORD max_elements;
    asDWORD num_elements;
};

// What an array's elements cost: the slot in its buffer, and for elements
// made with it (values, script objects) the object too. Arrays and
// dictionaries held as elements pay for themselves.
struct ElementCost {
    // Bytes per buffer slot, paid for every slot of the capacity.
    int64_t slot = 0;
    // Bytes per separately made element, paid only for elements in use.
    int64_t object = 0;
};

ElementCost element_cost(asITypeInfo* array_type)
{
    asIScriptEngine* engine = array_type->GetEngine();
    const int id = array_type->GetSubTypeId();
    // A primitive fills its slot directly; for example, array<int> costs 4 bytes a slot and
    // nothing else.
    if(!(id & asTYPEID_MASK_OBJECT)) return {int64_t(engine->GetSizeOfPrimitiveType(id)), 0};
    // A handle holds only a pointer. What it points at is paid for wherever it was made.
    if(id & asTYPEID_OBJHANDLE) return {int64_t(sizeof(void*)), 0};
    asITypeInfo* sub = engine->GetTypeInfoById(id);
    const asDWORD flags = sub ? sub->GetFlags() : 0;
    // Sixteen bytes for the allocator's own book-keeping.
    if(flags & (asOBJ_VALUE | asOBJ_SCRIPT_OBJECT)) return {int64_t(sizeof(void*)), int64_t(sub->GetSize()) + 16};
    // Other reference types, such as arrays and dictionaries, pay for themselves through their own
    // charge.
    return {int64_t(sizeof(void*)), 0};
}

class ktPluginArray : public CScriptArray {
public:
    static int64_t footprint(const ElementCost& cost, int64_t capacity, int64_t count)
    {
        // For example, array<int> with capacity 10 and 8 elements costs sizeof(ktPluginArray) +
        // 40.
        return int64_t(sizeof(ktPluginArray)) + capacity * cost.slot + count * cost.object;
    }

    // Null, with a script exception, when the budget does not allow it.
    template <class... Args>
    static CScriptArray* make(asITypeInfo* type, int64_t count, Args... args)
    {
        const ElementCost cost = element_cost(type);
        // The check assumes the capacity equals the count. recharge then pays for the capacity the
        // add-on actually chose.
        if(!plugin_memory_allows(nullptr, footprint(cost, count, count))) return nullptr;
        void* mem = asAllocMem(sizeof(ktPluginArray));
        if(!mem)
        {
            // The script sees an exception only when a context is running.
            if(asIScriptContext* ctx = asGetActiveContext()) ctx->SetException("Out of memory");
            return nullptr;
        }
        // Placement new into the engine's allocator. The arguments go to the matching CScriptArray
        // constructor.
        auto* array = new (mem) ktPluginArray(cost, args...);
        // charged_ starts at 0, so the first recharge pays the whole footprint.
        array->recharge();
        return array;
    }

    ~ktPluginArray() override
    {
        // Gives back everything still charged, then drops the reference the constructor took. The
        // ktPluginMemory therefore outlives every array charged to it.
        memory_->charge(-charged_);
        memory_->release();
    }

    // Whether the array may hold `count` elements.
    bool may_hold(int64_t count) const
    {
        // The capacity never counts below what the buffer already has, and only growth over
        // charged_ is asked for. For example, an array<int> with capacity 10 and 10 elements,
        // asked about 12, wants 8 more bytes. A count of 0 asks for no more than is already
        // charged.
        return plugin_memory_allows(memory_, footprint(cost_, std::max(capacity(), count), count) - charged_);
    }

    // Pays for what it holds now.
    void recharge()
    {
        // The difference can be negative after removals, which gives bytes back.
        const int64_t now = footprint(cost_, capacity(), GetSize());
        memory_->charge(now - charged_);
        charged_ = now;
    }

private:
    template <class... Args>
    explicit ktPluginArray(const ElementCost& cost, Args... args)
        : CScriptArray(args...), cost_(cost), memory_(current_plugin_memory())
    {
        // The reference is held until the destructor, so the charge can be returned there.
        memory_->add_ref();
    }

    // An array with no buffer yet has capacity 0.
    int64_t capacity() const { return buffer ? int64_t(reinterpret_cast<ArrayBufferHead*>(buffer)->max_elements) : 0; }

    ElementCost cost_;
    ktPluginMemory* memory_;
    int64_t charged_ = 0;
};

// Passing a zero length and then the type selects CScriptArray's (length, type) constructor.
CScriptArray* pa_factory(asITypeInfo* type) { return ktPluginArray::make(type, 0, asUINT(0), type); }

CScriptArray* pa_factory_length(asITypeInfo* type, asUINT length)
{
    return ktPluginArray::make(type, length, length, type);
}

CScriptArray* pa_factory_value(asITypeInfo* type, asUINT length, void* value)
{
    // The add-on's constructor fills each of the length elements from value.
    return ktPluginArray::make(type, length, length, value, type);
}

CScriptArray* pa_list_factory(asITypeInfo* type, void* list)
{
    asUINT count = 0;
    // The list buffer begins with the element count, and memcpy reads it without assuming
    // alignment.
    std::memcpy(&count, list, sizeof count);
    return ktPluginArray::make(type, count, type, list);
}

// Runs `change` when the array may hold `count` elements, then pays for
// what it holds.
template <class Change>
void change_array(CScriptArray* array, int64_t count, Change change)
{
    // Arrays not made by the factories here skip both the check and the charge.
    auto* own = dynamic_cast<ktPluginArray*>(array);
    // If refused, the change does not run and the array stays as it was, with no error.
    if(own && !own->may_hold(count)) return;
    change();
    if(own) own->recharge();
}

CScriptArray& pa_assign(const CScriptArray& other, CScriptArray* self)
{
    change_array(self, other.GetSize(), [&] { *self = other; });
    return *self;
}

void pa_insert_at(asUINT index, void* value, CScriptArray* self)
{
    // Inserting one element asks about size + 1.
    change_array(self, int64_t(self->GetSize()) + 1, [&] { self->InsertAt(index, value); });
}

void pa_insert_array_at(asUINT index, const CScriptArray& other, CScriptArray* self)
{
    change_array(self, int64_t(self->GetSize()) + other.GetSize(), [&] { self->InsertAt(index, other); });
}

void pa_insert_last(void* value, CScriptArray* self)
{
    change_array(self, int64_t(self->GetSize()) + 1, [&] { self->InsertLast(value); });
}

void pa_remove_at(asUINT index, CScriptArray* self)
{
    // Removing only shrinks the array, so 0 is passed and the check asks for no more than is held.
    // recharge then gives back the costs of the removed elements.
    change_array(self, 0, [&] { self->RemoveAt(index); });
}

void pa_remove_last(CScriptArray* self)
{
    change_array(self, 0, [&] { self->RemoveLast(); });
}

void pa_remove_range(asUINT start, asUINT count, CScriptArray* self)
{
    change_array(self, 0, [&] { self->RemoveRange(start, count); });
}

void pa_reserve(asUINT count, CScriptArray* self)
{
    // Reserving below the current size is priced at the size, since the elements remain.
    change_array(self, std::max<int64_t>(count, self->GetSize()), [&] { self->Reserve(count); });
}

void pa_resize(asUINT count, CScriptArray* self)
{
    change_array(self, count, [&] { self->Resize(count); });
}

bool type_has_default_constructor(asITypeInfo* type)
{
    for(asUINT n = 0; n < type->GetBehaviourCount(); ++n)
    {
        asEBehaviours behaviour;
        asIScriptFunction* fn = type->GetBehaviourByIndex(n, &behaviour);
        // Only a constructor with no parameters counts.
        if(behaviour == asBEHAVE_CONSTRUCT && fn->GetParamCount() == 0) return true;
    }
    return false;
}

bool type_has_default_factory(asITypeInfo* type)
{
    for(asUINT n = 0; n < type->GetFactoryCount(); ++n)
        if(type->GetFactoryByIndex(n)->GetParamCount() == 0) return true;
    return false;
}

// Which element types an array can have, and whether it needs the garbage
// collector: the add-on's rules.
bool pa_template_callback(asITypeInfo* type, bool& no_gc)
{
    asIScriptEngine* engine = type->GetEngine();
    const int id = type->GetSubTypeId();
    // An array of void is refused.
    if(id == asTYPEID_VOID) return false;
    if((id & asTYPEID_MASK_OBJECT) && !(id & asTYPEID_OBJHANDLE))
    {
        asITypeInfo* sub = engine->GetTypeInfoById(id);
        const asDWORD flags = sub->GetFlags();
        // Non-POD values need a default constructor, because the array default-constructs its
        // elements.
        if((flags & asOBJ_VALUE) && !(flags & asOBJ_POD))
        {
            if(!type_has_default_constructor(sub))
            {
                engine->WriteMessage("array", 0, 0, asMSGTYPE_ERROR, "The subtype has no default constructor");
                return false;
            }
        }
        else if(flags & asOBJ_REF)
        {
            // Reference-type elements are made by a default factory and then assigned by value. If
            // value assignment for reference types is disallowed, or there is no default factory,
            // the subtype is refused.
            if(engine->GetEngineProperty(asEP_DISALLOW_VALUE_ASSIGN_FOR_REF_TYPE) || !type_has_default_factory(sub))
            {
                engine->WriteMessage("array", 0, 0, asMSGTYPE_ERROR, "The subtype has no default factory");
                return false;
            }
        }
        // An element type the collector does not track cannot form a cycle through the array, so
        // the array needs no collection.
        if(!(flags & asOBJ_GC)) no_gc = true;
    }
    else if(!(id & asTYPEID_OBJHANDLE))
    {
        // Primitive elements never hold references.
        no_gc = true;
    }
    else
    {
        asITypeInfo* sub = engine->GetTypeInfoById(id);
        const asDWORD flags = sub->GetFlags();
        // A handle can form a cycle if its type is collected, or if it is a script class that can
        // be inherited from, since a derived class may be collected.
        if(!(flags & asOBJ_GC) && (!(flags & asOBJ_SCRIPT_OBJECT) || (flags & asOBJ_NOINHERIT))) no_gc = true;
    }
    return true;
}

// The add-on keeps a comparison cache in each array type's user data.
constexpr asPWORD kArrayCache = 1000;

void free_array_cache(asITypeInfo* type)
{
    // The cache is freed with the engine's allocator. A type with no cache holds null and is
    // skipped.
    if(void* cache = type->GetUserData(kArrayCache)) asFreeMem(cache);
}

void register_plugin_array(asIScriptEngine* e)
{
    // Set before the type exists, so every array type's cache is freed along with that type.
    e->SetTypeInfoUserDataCleanupCallback(free_array_cache, kArrayCache);
    // Size 0, because instances come only from the factories. asOBJ_GC is set on the template, and
    // the template callback clears collection for subtypes that cannot form cycles.
    check(e->RegisterObjectType("array<class T>", 0, asOBJ_REF | asOBJ_GC | asOBJ_TEMPLATE), "array");
    struct Behaviour {
        asEBehaviours behaviour;
        const char* decl;
        asSFuncPtr fn;
        asDWORD conv;
    };
    // Reference counting, the collector flags and reference walking come from CScriptArray itself.
    // Only the factories differ from the add-on's.
    const Behaviour behaviours[] = {
        {asBEHAVE_TEMPLATE_CALLBACK, "bool f(int&in, bool&out)", asFUNCTION(pa_template_callback), asCALL_CDECL},
        {asBEHAVE_FACTORY, "array<T>@ f(int&in)", asFUNCTION(pa_factory), asCALL_CDECL},
        {asBEHAVE_FACTORY, "array<T>@ f(int&in, uint length) explicit", asFUNCTION(pa_factory_length), asCALL_CDECL},
        {asBEHAVE_FACTORY, "array<T>@ f(int&in, uint length, const T &in value)", asFUNCTION(pa_factory_value),
         asCALL_CDECL},
        {asBEHAVE_LIST_FACTORY, "array<T>@ f(int&in type, int&in list) {repeat T}", asFUNCTION(pa_list_factory),
         asCALL_CDECL},
        {asBEHAVE_ADDREF, "void f()", asMETHOD(CScriptArray, AddRef), asCALL_THISCALL},
        {asBEHAVE_RELEASE, "void f()", asMETHOD(CScriptArray, Release), asCALL_THISCALL},
        {asBEHAVE_GETREFCOUNT, "int f()", asMETHOD(CScriptArray, GetRefCount), asCALL_THISCALL},
        {asBEHAVE_SETGCFLAG, "void f()", asMETHOD(CScriptArray, SetFlag), asCALL_THISCALL},
        {asBEHAVE_GETGCFLAG, "bool f()", asMETHOD(CScriptArray, GetFlag), asCALL_THISCALL},
        {asBEHAVE_ENUMREFS, "void f(int&in)", asMETHOD(CScriptArray, EnumReferences), asCALL_THISCALL},
        {asBEHAVE_RELEASEREFS, "void f(int&in)", asMETHOD(CScriptArray, ReleaseAllHandles), asCALL_THISCALL},
    };
    for(const Behaviour& b : behaviours)
        check(e->RegisterObjectBehaviour("array<T>", b.behaviour, b.decl, b.fn, b.conv), b.decl);

    check(
        e->RegisterFuncdef("bool array<T>::less(const T&in if_handle_then_const a, const T&in if_handle_then_const b)"),
        "array<T>::less");
    struct Method {
        const char* decl;
        asSFuncPtr fn;
        asDWORD conv;
    };
    // Indexing, sorting, reversing, finding and comparing keep the size, so they are bound
    // straight to CScriptArray. Methods that can change the size pass through the budget wrappers.
    const Method methods[] = {
        {"T &opIndex(uint index)", asMETHODPR(CScriptArray, At, (asUINT), void*), asCALL_THISCALL},
        {"const T &opIndex(uint index) const", asMETHODPR(CScriptArray, At, (asUINT) const, const void*),
         asCALL_THISCALL},
        {"array<T> &opAssign(const array<T>&in)", asFUNCTION(pa_assign), asCALL_CDECL_OBJLAST},
        {"void insertAt(uint index, const T&in value)", asFUNCTION(pa_insert_at), asCALL_CDECL_OBJLAST},
        {"void insertAt(uint index, const array<T>& arr)", asFUNCTION(pa_insert_array_at), asCALL_CDECL_OBJLAST},
        {"void insertLast(const T&in value)", asFUNCTION(pa_insert_last), asCALL_CDECL_OBJLAST},
        {"void removeAt(uint index)", asFUNCTION(pa_remove_at), asCALL_CDECL_OBJLAST},
        {"void removeLast()", asFUNCTION(pa_remove_last), asCALL_CDECL_OBJLAST},
        {"void removeRange(uint start, uint count)", asFUNCTION(pa_remove_range), asCALL_CDECL_OBJLAST},
        {"uint length() const", asMETHOD(CScriptArray, GetSize), asCALL_THISCALL},
        {"void reserve(uint length)", asFUNCTION(pa_reserve), asCALL_CDECL_OBJLAST},
        {"void resize(uint length)", asFUNCTION(pa_resize), asCALL_CDECL_OBJLAST},
        {"void sortAsc()", asMETHODPR(CScriptArray, SortAsc, (), void), asCALL_THISCALL},
        {"void sortAsc(uint startAt, uint count)", asMETHODPR(CScriptArray, SortAsc, (asUINT, asUINT), void),
         asCALL_THISCALL},
        {"void sortDesc()", asMETHODPR(CScriptArray, SortDesc, (), void), asCALL_THISCALL},
        {"void sortDesc(uint startAt, uint count)", asMETHODPR(CScriptArray, SortDesc, (asUINT, asUINT), void),
         asCALL_THISCALL},
        {"void reverse()", asMETHOD(CScriptArray, Reverse), asCALL_THISCALL},
        {"int find(const T&in if_handle_then_const value) const", asMETHODPR(CScriptArray, Find, (void*) const, int),
         asCALL_THISCALL},
        {"int find(uint startAt, const T&in if_handle_then_const value) const",
         asMETHODPR(CScriptArray, Find, (asUINT, void*) const, int), asCALL_THISCALL},
        {"int findByRef(const T&in if_handle_then_const value) const",
         asMETHODPR(CScriptArray, FindByRef, (void*) const, int), asCALL_THISCALL},
        {"int findByRef(uint startAt, const T&in if_handle_then_const value) const",
         asMETHODPR(CScriptArray, FindByRef, (asUINT, void*) const, int), asCALL_THISCALL},
        {"bool opEquals(const array<T>&in) const", asMETHOD(CScriptArray, operator==), asCALL_THISCALL},
        {"bool isEmpty() const", asMETHOD(CScriptArray, IsEmpty), asCALL_THISCALL},
        {"void sort(const less &in, uint startAt = 0, uint count = uint(-1))",
         asMETHODPR(CScriptArray, Sort, (asIScriptFunction*, asUINT, asUINT), void), asCALL_THISCALL},
    };
    for(const Method& m : methods) check(e->RegisterObjectMethod("array<T>", m.decl, m.fn, m.conv), m.decl);
    // Makes T[] mean array<T> in the plug-in engine.
    check(e->RegisterDefaultArrayType("array<T>"), "default array");
}

// --- split and join ----------------------------------------------------------------------

CScriptArray* ps_split(const std::string& delimiter, const std::string& self)
{
    asIScriptContext* ctx = asGetActiveContext();
    // Returns null when no context is running or array<string> is not registered.
    asITypeInfo* type = ctx ? ctx->GetEngine()->GetTypeInfoByDecl("array<string>") : nullptr;
    if(!type) return nullptr;
    // An empty delimiter would find itself at the same place forever; the
    // whole string is then the one part.
    size_t count = 1;
    // Each search restarts after the whole delimiter, so matches never overlap. Splitting "a,,b"
    // on "," finds two commas and gives three parts: "a", "" and "b".
    if(!delimiter.empty())
        for(size_t at = self.find(delimiter); at != std::string::npos; at = self.find(delimiter, at + delimiter.size()))
            ++count;
    const ElementCost cost = element_cost(type);
    // Asks for the array with its slots, plus the text and one byte per part: all the parts'
    // characters with a terminator each.
    if(!plugin_memory_allows(nullptr, ktPluginArray::footprint(cost, int64_t(count), int64_t(count)) +
                                          int64_t(self.size()) + int64_t(count)))
        return nullptr;
    // The factory checks the budget again and starts the array's own charge.
    CScriptArray* array = pa_factory_length(type, asUINT(count));
    if(!array) return nullptr;
    size_t start = 0;
    for(asUINT i = 0; i < count; ++i)
    {
        // The last part runs to the end of the string, so its delimiter search is skipped.
        const size_t at = i + 1 < count ? self.find(delimiter, start) : self.size();
        auto* part = static_cast<std::string*>(array->At(i));
        // For "a,,b", the second part starts at 2 and ends at the comma at 2, so it is empty.
        part->assign(self, start, at - start);
        // Each part is counted once it is filled. The empty strings the array made asked for
        // nothing.
        plugin_string_track(*part);
        // Moves past the delimiter just found.
        start = at + delimiter.size();
    }
    return array;
}

std::string ps_join(const CScriptArray& parts, const std::string& delimiter)
{
    const asUINT count = parts.GetSize();
    int64_t length = 0;
    for(asUINT i = 0; i < count; ++i) length += int64_t(static_cast<const std::string*>(parts.At(i))->size());
    // For example, "ab" and "c" joined with ", " make 2 + 1 + 2 = 5 characters. An empty array
    // makes an empty string.
    if(count > 1) length += int64_t(count - 1) * int64_t(delimiter.size());
    if(!string_may_make(length)) return std::string();
    std::string out;
    // Reserving the full length gives one block, the one the check allowed.
    out.reserve(size_t(length));
    for(asUINT i = 0; i < count; ++i)
    {
        if(i) out += delimiter;
        out += *static_cast<const std::string*>(parts.At(i));
    }
    return made(std::move(out));
}

// --- Dictionaries ------------------------------------------------------------------------

// The add-on's per-engine cache, in the layout it reads.
constexpr asPWORD kDictionaryCache = 1003;
struct DictionaryCache {
    asITypeInfo* dictionary_type;
    asITypeInfo* array_type;
    asITypeInfo* key_type;
};

void free_dictionary_cache(asIScriptEngine* engine)
{
    // Runs when the engine is released and deletes the cache registered below.
    delete static_cast<DictionaryCache*>(engine->GetUserData(kDictionaryCache));
}

class ktPluginDictionary : public CScriptDictionary {
public:
    // A key's entry: the key, the value slot and the table's own nodes.
    static int64_t entry_cost(const std::string& key) { return int64_t(key.size()) + 1 + 96; }

    static CScriptDictionary* make(asIScriptEngine* engine)
    {
        // Only the dictionary itself is checked here. recharge then pays for it.
        if(!plugin_memory_allows(nullptr, int64_t(sizeof(ktPluginDictionary)))) return nullptr;
        void* mem = asAllocMem(sizeof(ktPluginDictionary));
        if(!mem) return nullptr;
        // Placement new into the engine's allocator.
        auto* d = new (mem) ktPluginDictionary(engine);
        d->recharge();
        return d;
    }

    static CScriptDictionary* make_list(asBYTE* list)
    {
        if(!plugin_memory_allows(nullptr, int64_t(sizeof(ktPluginDictionary)))) return nullptr;
        void* mem = asAllocMem(sizeof(ktPluginDictionary));
        if(!mem) return nullptr;
        // The list constructor fills entries from the initialisation list, and the recharge that
        // follows pays for each of them.
        auto* d = new (mem) ktPluginDictionary(list);
        d->recharge();
        return d;
    }

    ~ktPluginDictionary() override
    {
        // Gives back everything still charged, then drops the reference the constructor took.
        memory_->charge(-charged_);
        memory_->release();
    }

    // Whether a new entry for `key` may be made (true when it is there already).
    static bool may_add(CScriptDictionary* self, const std::string& key)
    {
        auto* own = dynamic_cast<ktPluginDictionary*>(self);
        // Dictionaries not made here, and keys already present, need nothing new.
        if(!own || own->dict.count(key)) return true;
        // For example, a new key "hp" asks for 2 + 1 + 96 = 99 bytes.
        return plugin_memory_allows(own->memory_, entry_cost(key));
    }

    // Pays for what it holds now; the table is walked only when entries went.
    static void recharge(CScriptDictionary* self)
    {
        // Dictionaries not made here are skipped.
        if(auto* own = dynamic_cast<ktPluginDictionary*>(self)) own->recharge();
    }

    static bool may_copy(CScriptDictionary* self, const CScriptDictionary& other)
    {
        auto* own = dynamic_cast<ktPluginDictionary*>(self);
        if(!own) return true;
        int64_t want = int64_t(sizeof(ktPluginDictionary));
        // The whole of other is priced, and only the excess over charged_ is asked for. Copying
        // keys "a" and "bc" into an empty dictionary asks 98 + 99 bytes.
        for(auto it = other.begin(); it != other.end(); ++it) want += entry_cost(it.GetKey());
        return plugin_memory_allows(own->memory_, want - own->charged_);
    }

private:
    explicit ktPluginDictionary(asIScriptEngine* engine) : CScriptDictionary(engine), memory_(current_plugin_memory())
    {
        // Held until the destructor, so the charge can be returned there.
        memory_->add_ref();
    }
    explicit ktPluginDictionary(asBYTE* list) : CScriptDictionary(list), memory_(current_plugin_memory())
    {
        memory_->add_ref();
    }

    void recharge()
    {
        int64_t now = int64_t(sizeof(ktPluginDictionary));
        // Walks every key, so the cost grows with the table. Callers adding one new key use
        // add_entry instead.
        for(const auto& [key, value] : dict) now += entry_cost(key);
        memory_->charge(now - charged_);
        charged_ = now;
    }

    friend void add_entry(CScriptDictionary* self, const std::string& key);

    ktPluginMemory* memory_;
    int64_t charged_ = 0;
};

// Pays for one new entry without walking the table.
void add_entry(CScriptDictionary* self, const std::string& key)
{
    if(auto* own = dynamic_cast<ktPluginDictionary*>(self))
    {
        const int64_t cost = ktPluginDictionary::entry_cost(key);
        // Keeps charged_ equal to what recharge would compute, so later recharges charge only real
        // differences.
        own->memory_->charge(cost);
        own->charged_ += cost;
    }
}

void pd_factory(asIScriptGeneric* gen)
{
    *static_cast<CScriptDictionary**>(gen->GetAddressOfReturnLocation()) = ktPluginDictionary::make(gen->GetEngine());
}
CScriptDictionary* pd_list_factory(asBYTE* list) { return ktPluginDictionary::make_list(list); }

CScriptDictionary& pd_assign(const CScriptDictionary& other, CScriptDictionary* self)
{
    // Self-assignment and a refused copy both leave the dictionary as it was.
    if(&other == self || !ktPluginDictionary::may_copy(self, other)) return *self;
    *self = other;
    // The copy can both add and drop keys, so the whole table is priced again.
    ktPluginDictionary::recharge(self);
    return *self;
}

template <class T>
void pd_set(const std::string& key, T value, CScriptDictionary* self)
{
    if(!ktPluginDictionary::may_add(self, key)) return;
    // Read before Set, since afterwards the key always exists.
    const bool is_new = !self->Exists(key);
    self->Set(key, value);
    // Replacing the value of an existing key charges nothing more.
    if(is_new) add_entry(self, key);
}

void pd_set_any(const std::string& key, void* value, int type_id, CScriptDictionary* self)
{
    if(!ktPluginDictionary::may_add(self, key)) return;
    const bool is_new = !self->Exists(key);
    self->Set(key, value, type_id);
    // Only a key that was absent before Set is paid for.
    if(is_new) add_entry(self, key);
}

CScriptDictValue* pd_index(const std::string& key, CScriptDictionary* self)
{
    // Indexing creates a missing key, so it is checked like set. If refused, null is returned in
    // place of the value.
    if(!ktPluginDictionary::may_add(self, key)) return nullptr;
    const bool is_new = !self->Exists(key);
    CScriptDictValue* value = (*self)[key];
    if(is_new) add_entry(self, key);
    return value;
}

bool pd_delete(const std::string& key, CScriptDictionary* self)
{
    const bool gone = self->Delete(key);
    // Only an actual removal walks the table again.
    if(gone) ktPluginDictionary::recharge(self);
    return gone;
}

void pd_delete_all(CScriptDictionary* self)
{
    // Every entry goes, so recharge prices the empty table and gives back the rest.
    self->DeleteAll();
    ktPluginDictionary::recharge(self);
}

CScriptArray* pd_keys(const CScriptDictionary* self)
{
    asIScriptContext* ctx = asGetActiveContext();
    // The cache set up by register_plugin_dictionary supplies the array<string> type. Without a
    // context or a cache the result is null.
    auto* cache = ctx ? static_cast<DictionaryCache*>(ctx->GetEngine()->GetUserData(kDictionaryCache)) : nullptr;
    if(!cache) return nullptr;
    int64_t count = 0, key_bytes = 0;
    for(auto it = self->begin(); it != self->end(); ++it, ++count)
        key_bytes += string_need(int64_t(it.GetKey().size()));
    const ElementCost cost = element_cost(cache->array_type);
    if(!plugin_memory_allows(nullptr, ktPluginArray::footprint(cost, count, count) + key_bytes)) return nullptr;
    // The keys array is made at the full count, and each slot is then assigned in table order.
    CScriptArray* keys = pa_factory_length(cache->array_type, asUINT(count));
    if(!keys) return nullptr;
    asUINT i = 0;
    for(auto it = self->begin(); it != self->end(); ++it)
    {
        auto* key = static_cast<std::string*>(keys->At(i++));
        *key = it.GetKey();
        plugin_string_track(*key);
    }
    return keys;
}

// dictionaryValue: the add-on's behaviour, with the engine of the running
// context.
asIScriptEngine* active_engine()
{
    asIScriptContext* ctx = asGetActiveContext();
    // Null when no script is running.
    return ctx ? ctx->GetEngine() : nullptr;
}

// Built in the memory the engine gives, holding no value.
void pdv_construct(void* mem) { new (mem) CScriptDictValue(); }

void pdv_destruct(CScriptDictValue* self)
{
    // The held value is freed only when a running context supplies the engine.
    if(asIScriptEngine* engine = active_engine()) self->FreeValue(engine);
    self->~CScriptDictValue();
}

CScriptDictValue& pdv_assign_any(void* ref, int type_id, CScriptDictValue* self)
{
    if(asIScriptEngine* engine = active_engine()) self->Set(engine, ref, type_id);
    return *self;
}

CScriptDictValue& pdv_assign(const CScriptDictValue& other, CScriptDictValue* self)
{
    if(asIScriptEngine* engine = active_engine()) self->Set(engine, const_cast<CScriptDictValue&>(other));
    return *self;
}

CScriptDictValue& pdv_assign_double(double value, CScriptDictValue* self)
{
    // A double is stored with the double type id.
    return pdv_assign_any(&value, asTYPEID_DOUBLE, self);
}

CScriptDictValue& pdv_assign_int(asINT64 value, CScriptDictValue* self)
{
    // Integers are stored as int64, whatever integer type the script assigned.
    return pdv_assign_any(&value, asTYPEID_INT64, self);
}

void pdv_cast(void* ref, int type_id, CScriptDictValue* self)
{
    if(asIScriptEngine* engine = active_engine()) self->Get(engine, ref, type_id);
}

asINT64 pdv_conv_int(CScriptDictValue* self)
{
    // Starts at 0, which is what comes back when no context runs or Get does not fill it.
    asINT64 value = 0;
    pdv_cast(&value, asTYPEID_INT64, self);
    return value;
}

double pdv_conv_double(CScriptDictValue* self)
{
    double value = 0;
    pdv_cast(&value, asTYPEID_DOUBLE, self);
    return value;
}

void register_plugin_dictionary(asIScriptEngine* e)
{
    struct Behaviour {
        const char* type;
        asEBehaviours behaviour;
        const char* decl;
        asSFuncPtr fn;
        asDWORD conv;
    };
    struct Method {
        const char* type;
        const char* decl;
        asSFuncPtr fn;
        asDWORD conv;
    };

    // dictionaryValue is a value type that acts as a handle for handle assignment. It is collected
    // because it can hold handles.
    check(e->RegisterObjectType("dictionaryValue", sizeof(CScriptDictValue),
                                asOBJ_VALUE | asOBJ_ASHANDLE | asOBJ_GC | asGetTypeTraits<CScriptDictValue>()),
          "dictionaryValue");
    // Registered with the add-on's base size. Instances come from the factories, which allocate
    // the larger ktPluginDictionary.
    check(e->RegisterObjectType("dictionary", sizeof(CScriptDictionary), asOBJ_REF | asOBJ_GC), "dictionary");

    // Counting, the collector flags and reference walking come from the add-on. The factories are
    // the only dictionary behaviours replaced.
    const Behaviour behaviours[] = {
        {"dictionaryValue", asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(pdv_construct), asCALL_CDECL_OBJLAST},
        {"dictionaryValue", asBEHAVE_DESTRUCT, "void f()", asFUNCTION(pdv_destruct), asCALL_CDECL_OBJLAST},
        {"dictionaryValue", asBEHAVE_ENUMREFS, "void f(int&in)", asMETHOD(CScriptDictValue, EnumReferences),
         asCALL_THISCALL},
        {"dictionaryValue", asBEHAVE_RELEASEREFS, "void f(int&in)", asMETHOD(CScriptDictValue, FreeValue),
         asCALL_THISCALL},
        {"dictionary", asBEHAVE_FACTORY, "dictionary@ f()", asFUNCTION(pd_factory), asCALL_GENERIC},
        {"dictionary", asBEHAVE_LIST_FACTORY, "dictionary @f(int &in) {repeat {string, ?}}",
         asFUNCTION(pd_list_factory), asCALL_CDECL},
        {"dictionary", asBEHAVE_ADDREF, "void f()", asMETHOD(CScriptDictionary, AddRef), asCALL_THISCALL},
        {"dictionary", asBEHAVE_RELEASE, "void f()", asMETHOD(CScriptDictionary, Release), asCALL_THISCALL},
        {"dictionary", asBEHAVE_GETREFCOUNT, "int f()", asMETHOD(CScriptDictionary, GetRefCount), asCALL_THISCALL},
        {"dictionary", asBEHAVE_SETGCFLAG, "void f()", asMETHOD(CScriptDictionary, SetGCFlag), asCALL_THISCALL},
        {"dictionary", asBEHAVE_GETGCFLAG, "bool f()", asMETHOD(CScriptDictionary, GetGCFlag), asCALL_THISCALL},
        {"dictionary", asBEHAVE_ENUMREFS, "void f(int&in)", asMETHOD(CScriptDictionary, EnumReferences),
         asCALL_THISCALL},
        {"dictionary", asBEHAVE_RELEASEREFS, "void f(int&in)", asMETHOD(CScriptDictionary, ReleaseAllReferences),
         asCALL_THISCALL},
    };
    for(const Behaviour& b : behaviours)
        check(e->RegisterObjectBehaviour(b.type, b.behaviour, b.decl, b.fn, b.conv), b.decl);

    // Reads go straight to CScriptDictionary. Assignment, set, opIndex, delete, deleteAll and
    // getKeys go through the wrappers that price entries.
    const Method methods[] = {
        {"dictionaryValue", "dictionaryValue &opAssign(const dictionaryValue &in)", asFUNCTION(pdv_assign),
         asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "dictionaryValue &opHndlAssign(const ?&in)", asFUNCTION(pdv_assign_any),
         asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "dictionaryValue &opHndlAssign(const dictionaryValue &in)", asFUNCTION(pdv_assign),
         asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "dictionaryValue &opAssign(const ?&in)", asFUNCTION(pdv_assign_any), asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "dictionaryValue &opAssign(double)", asFUNCTION(pdv_assign_double), asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "dictionaryValue &opAssign(int64)", asFUNCTION(pdv_assign_int), asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "void opCast(?&out)", asFUNCTION(pdv_cast), asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "void opConv(?&out)", asFUNCTION(pdv_cast), asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "int64 opConv()", asFUNCTION(pdv_conv_int), asCALL_CDECL_OBJLAST},
        {"dictionaryValue", "double opConv()", asFUNCTION(pdv_conv_double), asCALL_CDECL_OBJLAST},

        {"dictionary", "dictionary &opAssign(const dictionary &in)", asFUNCTION(pd_assign), asCALL_CDECL_OBJLAST},
        {"dictionary", "void set(const string &in, const ?&in)", asFUNCTION(pd_set_any), asCALL_CDECL_OBJLAST},
        {"dictionary", "bool get(const string &in, ?&out) const",
         asMETHODPR(CScriptDictionary, Get, (const dictKey_t&, void*, int) const, bool), asCALL_THISCALL},
        {"dictionary", "void set(const string &in, const int64&in)", asFUNCTION(pd_set<const asINT64&>),
         asCALL_CDECL_OBJLAST},
        {"dictionary", "bool get(const string &in, int64&out) const",
         asMETHODPR(CScriptDictionary, Get, (const dictKey_t&, asINT64&) const, bool), asCALL_THISCALL},
        {"dictionary", "void set(const string &in, const double&in)", asFUNCTION(pd_set<const double&>),
         asCALL_CDECL_OBJLAST},
        {"dictionary", "bool get(const string &in, double&out) const",
         asMETHODPR(CScriptDictionary, Get, (const dictKey_t&, double&) const, bool), asCALL_THISCALL},
        {"dictionary", "bool exists(const string &in) const", asMETHOD(CScriptDictionary, Exists), asCALL_THISCALL},
        {"dictionary", "bool isEmpty() const", asMETHOD(CScriptDictionary, IsEmpty), asCALL_THISCALL},
        {"dictionary", "uint getSize() const", asMETHOD(CScriptDictionary, GetSize), asCALL_THISCALL},
        {"dictionary", "bool delete(const string &in)", asFUNCTION(pd_delete), asCALL_CDECL_OBJLAST},
        {"dictionary", "void deleteAll()", asFUNCTION(pd_delete_all), asCALL_CDECL_OBJLAST},
        {"dictionary", "array<string> @getKeys() const", asFUNCTION(pd_keys), asCALL_CDECL_OBJLAST},
        {"dictionary", "dictionaryValue &opIndex(const string &in)", asFUNCTION(pd_index), asCALL_CDECL_OBJLAST},
        {"dictionary", "const dictionaryValue &opIndex(const string &in) const",
         asMETHODPR(CScriptDictionary, operator[], (const dictKey_t&) const, const CScriptDictValue*), asCALL_THISCALL},
    };
    for(const Method& m : methods) check(e->RegisterObjectMethod(m.type, m.decl, m.fn, m.conv), m.decl);

    // Looked up after registration, since it names the types just registered.
    auto* cache = new DictionaryCache{e->GetTypeInfoByName("dictionary"), e->GetTypeInfoByDecl("array<string>"),
                                      e->GetTypeInfoByDecl("string")};
    e->SetUserData(cache, kDictionaryCache);
    // The cleanup runs when the engine is released.
    e->SetEngineUserDataCleanupCallback(free_dictionary_cache, kDictionaryCache);
}

} // namespace

void register_plugin_addons(asIScriptEngine* engine)
{
    // The engine is marked before any type is registered on it.
    mark_plugin_memory_engine(engine);
    register_plugin_array(engine);
    register_plugin_string(engine);
    // split is registered once both array<string> and string exist, since its declaration names
    // them.
    check(engine->RegisterObjectMethod("string", "array<string>@ split(const string &in) const", asFUNCTION(ps_split),
                                       asCALL_CDECL_OBJLAST),
          "split");
    check(engine->RegisterGlobalFunction("string join(const array<string> &in, const string &in)", asFUNCTION(ps_join),
                                         asCALL_CDECL),
          "join");
    // The dictionary comes after array and string, because its cache looks up array<string> and
    // string.
    register_plugin_dictionary(engine);
    // The math functions are registered as the add-on provides them, with no budget wrapper.
    RegisterScriptMath(engine);
}
