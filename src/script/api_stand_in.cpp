/*
 * Reads text in the form dump_script_interface writes and registers the same interface into an
 * engine, with every function, behaviour and method bound to one generic function that does no
 * work. read_items turns the text into a flat list of items, each with its namespace and owning
 * type. register_into then walks that list in four passes, so that every declaration finds the
 * types and funcdefs it names. The string factory and the memory behind global properties live in
 * the object's Storage, and the engine is given pointers into it.
 */
#include "script/api_stand_in.h"

#include "script/api_words.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Every stand-in: a template callback accepts every instance, anything
// else does nothing.
void stand_in(asIScriptGeneric* gen)
{
    // Any function declared to return bool, template callbacks among them, answers true; for any
    // other function no return value is set.
    if(gen->GetFunction()->GetReturnTypeId() == asTYPEID_BOOL) gen->SetReturnByte(1);
}

// Each string constant gets the same address, and releasing one always succeeds.
class StandInStringFactory : public asIStringFactory {
public:
    // The compiler only keeps the pointer; nothing ever reads through it.
    const void* GetStringConstant(const char*, asUINT) override { return &placeholder_; }
    int ReleaseStringConstant(const void*) override { return 0; }
    // Every constant reads back as empty: the library copies constants
    // through this when a module is kept, so it must succeed.
    int GetRawStringData(const void*, char*, asUINT* length) const override
    {
        if(length) *length = 0;
        return 0;
    }

private:
    alignas(16) char placeholder_[64] = {};
};

// Leading spaces and tabs are dropped; at the end a carriage return is dropped as well, so text
// with CRLF line ends reads the same.
std::string trim(const std::string& s)
{
    size_t a = 0;
    size_t b = s.size();
    while(a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while(b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// rfind starting at 0 can only match at position 0, so this is a prefix test.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string without_semicolon(const std::string& s)
{
    // Only one trailing ';' is removed.
    return !s.empty() && s.back() == ';' ? s.substr(0, s.size() - 1) : s;
}

// One declaration of the dump with where it stands.
struct Item {
    // Which registration call the item takes and in which pass.
    enum Kind {
        object_type,
        interface_type,
        enum_type,
        enum_value,
        typedef_decl,
        funcdef,
        child_funcdef,
        behaviour,
        method,
        property,
        interface_method,
        global_function,
        global_property,
        string_factory,
        default_array
    } kind;
    // Namespace parts joined with "::", such as "a::b"; empty for the global namespace.
    std::string ns;
    std::string owner; // the class or enum a member belongs to
    std::string text;
    // Used only by behaviour items.
    asEBehaviours beh = asBEHAVE_CONSTRUCT;
    // flags and size come from the "//@ type" line and are used only by object_type items.
    asDWORD flags = 0;
    int size = 0;
    // Line in the text, for error messages.
    int line = 0;
};

// Splits the dump into items; false with `error` on a line it cannot place.
bool read_items(const std::string& text, std::vector<Item>& items, std::string* error)
{
    // The text is read line by line. Only namespaces nest; class, interface and enum blocks are
    // one level deep and may open only outside another block.
    std::istringstream in(text);
    std::string raw;
    std::vector<std::string> ns_stack;
    std::string owner;
    Item::Kind block = Item::object_type; // the kind of the open block
    bool in_block = false;
    // Set by a "//@ type" line and taken by the next class line; a class without one fails.
    asDWORD pending_flags = 0;
    int pending_size = 0;
    bool have_pending_type = false;
    int line_no = 0;
    // The namespace stack {"a", "b"} reads as "a::b".
    auto current_ns = [&] {
        std::string ns;
        for(const std::string& part : ns_stack) ns += (ns.empty() ? "" : "::") + part;
        return ns;
    };
    // Records the line number with the message and returns false, so every failure site can return
    // its result.
    auto fail = [&](const std::string& what) {
        if(error) *error = "line " + std::to_string(line_no) + ": " + what;
        return false;
    };
    while(std::getline(in, raw))
    {
        ++line_no;
        std::string line = trim(raw);
        if(line.empty()) continue;
        Item item{};
        item.line = line_no;
        if(starts_with(line, "//@ "))
        {
            // The first word after "//@ " picks the kind, and the rest of the line is its text.
            std::istringstream words(line.substr(4));
            std::string word;
            words >> word;
            std::string rest;
            std::getline(words, rest);
            rest = trim(rest);
            if(word == "type")
            {
                // "0x1 8" gives flags 1 and size 8; strtoull with base 16 accepts the 0x prefix.
                std::istringstream nums(rest);
                std::string hex;
                nums >> hex >> pending_size;
                pending_flags = asDWORD(std::strtoull(hex.c_str(), nullptr, 16));
                have_pending_type = true;
                continue;
            }
            if(word == "string_factory" || word == "default_array")
            {
                item.kind = word == "string_factory" ? Item::string_factory : Item::default_array;
                item.text = rest;
                items.push_back(item);
                continue;
            }
            // Any other word is taken as a behaviour and is accepted only inside a class block.
            // Inside an interface or enum, outside any block, or with an unknown word, reading
            // stops.
            if(!in_block || block != Item::object_type || !behaviour_from_word(word, &item.beh))
                return fail("unexpected " + line);
            item.kind = Item::behaviour;
            item.ns = current_ns();
            item.owner = owner;
            item.text = rest;
            items.push_back(item);
            continue;
        }
        // Plain comments, such as the header lines, carry nothing to register.
        if(starts_with(line, "//")) continue;
        // Inside a block a lone "}" ends the block; outside one, braces close namespaces.
        if(in_block && line == "}")
        {
            in_block = false;
            continue;
        }
        if(!in_block)
        {
            // Namespace openers and closers may stand several on one line.
            if(starts_with(line, "namespace ") || line[0] == '}')
            {
                std::istringstream words(line);
                std::string word;
                // "namespace a { namespace b {" pushes a and b; "}}" pops two, and one more closer
                // than there are open namespaces fails.
                while(words >> word)
                {
                    if(word == "namespace")
                    {
                        std::string name;
                        std::string brace;
                        words >> name >> brace;
                        if(brace != "{") return fail("bad namespace: " + line);
                        ns_stack.push_back(name);
                    }
                    else
                    {
                        for(char c : word)
                        {
                            if(c != '}' || ns_stack.empty()) return fail("bad closer: " + line);
                            ns_stack.pop_back();
                        }
                    }
                }
                continue;
            }
            item.ns = current_ns();
            if(starts_with(line, "class ") || starts_with(line, "interface ") || starts_with(line, "enum "))
            {
                if(line.back() != '{') return fail("block without '{': " + line);
                const size_t space = line.find(' ');
                // The name lies between the first space and the closing " {": "enum Colour {"
                // gives "Colour".
                std::string name = trim(line.substr(space + 1, line.size() - space - 2));
                if(starts_with(line, "class "))
                {
                    if(!have_pending_type) return fail("class without its type line: " + line);
                    item.kind = Item::object_type;
                    item.flags = pending_flags;
                    item.size = pending_size;
                    have_pending_type = false;
                    // "array<T>" registers as "array<class T>".
                    item.text = name;
                    const size_t lt = name.find('<');
                    if(lt != std::string::npos)
                    {
                        std::string decl = name.substr(0, lt + 1);
                        std::string subs = name.substr(lt + 1, name.size() - lt - 2);
                        std::istringstream parts(subs);
                        std::string part;
                        bool first = true;
                        // Each comma-separated subtype gets "class " in front: "map<K, V>" becomes
                        // "map<class K, class V>".
                        while(std::getline(parts, part, ','))
                        {
                            decl += (first ? "class " : ", class ") + trim(part);
                            first = false;
                        }
                        item.text = decl + ">";
                    }
                }
                else
                {
                    item.kind = starts_with(line, "interface ") ? Item::interface_type : Item::enum_type;
                    item.text = name;
                }
                // Members up to the closing "}" take this name as their owner.
                owner = name;
                block = item.kind;
                in_block = true;
                items.push_back(item);
                continue;
            }
            if(starts_with(line, "typedef "))
            {
                item.kind = Item::typedef_decl;
                item.text = without_semicolon(line.substr(8));
            }
            else if(starts_with(line, "funcdef "))
            {
                item.kind = Item::funcdef;
                item.text = without_semicolon(line.substr(8));
            }
            else if(line.back() == ';')
            {
                // Outside blocks, a line with '(' is a global function, and any other line ending
                // in ';' is a global property.
                item.kind = line.find('(') != std::string::npos ? Item::global_function : Item::global_property;
                item.text = without_semicolon(line);
            }
            else
                return fail("cannot read: " + line);
            items.push_back(item);
            continue;
        }
        item.ns = current_ns();
        item.owner = owner;
        if(block == Item::enum_type)
        {
            item.kind = Item::enum_value;
            // "Red = 2," becomes "Red = 2"; the value is read at registration.
            item.text = line.back() == ',' ? line.substr(0, line.size() - 1) : line;
            items.push_back(item);
            continue;
        }
        if(line.back() != ';') return fail("member without ';': " + line);
        line = without_semicolon(line);
        if(block == Item::interface_type)
        {
            item.kind = Item::interface_method;
            item.text = line;
            items.push_back(item);
            continue;
        }
        // What a script writes for constructors, factories and the
        // destructor is only shown; the "//@" line above registers it.
        const std::string plain_name = owner.substr(0, owner.find('<'));
        // "array<T>" gives the plain name "array", so both "array(...)" and "~array(...)" are
        // skipped.
        if(starts_with(line, (plain_name + "(").c_str()) || starts_with(line, ("~" + plain_name + "(").c_str()))
            continue;
        // Child funcdefs keep their declaration without the owner; register_into puts the owner
        // in.
        if(starts_with(line, "funcdef "))
        {
            item.kind = Item::child_funcdef;
            item.text = line.substr(8);
        }
        else
        {
            item.kind = line.find('(') != std::string::npos ? Item::method : Item::property;
            item.text = line;
        }
        items.push_back(item);
    }
    // A block or namespace still open at the end makes the whole text fail.
    if(in_block || !ns_stack.empty()) return fail("unclosed block at the end");
    return true;
}

} // namespace

// Owned by the interface object through a pointer; the engine is handed the string factory and
// each global's buffer from here.
struct ktStandInInterface::Storage {
    StandInStringFactory string_factory;
    std::vector<std::unique_ptr<double[]>> globals;
};

ktStandInInterface::ktStandInInterface() : storage_(std::make_unique<Storage>()) {}
ktStandInInterface::~ktStandInInterface() = default;

// Every line is read before anything is registered, so text that does not parse leaves the engine
// untouched.
bool ktStandInInterface::register_into(asIScriptEngine* engine, const std::string& text, std::string* error)
{
    std::vector<Item> items;
    if(!read_items(text, items, error)) return false;

    const asSFuncPtr fn = asFUNCTION(stand_in);
    // Each item sets the default namespace, and the one found here is put back on every return.
    const std::string default_ns = engine->GetDefaultNamespace();
    // AngelScript reports errors as negative codes; the message gives the item's line, its text
    // and the code.
    auto check = [&](int r, const Item& item) {
        if(r >= 0) return true;
        if(error) *error = "line " + std::to_string(item.line) + ": " + item.text + " (" + std::to_string(r) + ")";
        return false;
    };
    // The owner in the form members are registered with: "array<T>".
    auto owner_decl = [](const Item& item) { return item.owner; };

    // Types first, so every declaration after them finds what it names; then
    // the default array and funcdefs, which members and globals may use.
    const int passes = 4;
    // Pass 0 registers object types, interfaces, enums with their values, and typedefs; pass 1 the
    // default array, the string factory and funcdefs; pass 2 behaviours, methods, properties and
    // interface methods; pass 3 global functions and properties.
    for(int pass = 0; pass < passes; ++pass)
    {
        for(const Item& item : items)
        {
            engine->SetDefaultNamespace(item.ns.c_str());
            // An item not registered in this pass keeps r at 0, which counts as success.
            int r = 0;
            switch(item.kind)
            {
            case Item::object_type:
                if(pass == 0) r = engine->RegisterObjectType(item.text.c_str(), item.size, item.flags);
                break;
            case Item::interface_type:
                if(pass == 0) r = engine->RegisterInterface(item.text.c_str());
                break;
            case Item::enum_type:
                if(pass == 0) r = engine->RegisterEnum(item.text.c_str());
                break;
            case Item::enum_value:
                if(pass == 0)
                {
                    const size_t eq = item.text.find('=');
                    const std::string name = trim(item.text.substr(0, eq));
                    // "Red = 2" gives the name Red and the value 2; an entry without '=' gets 0.
                    const int value = eq == std::string::npos ? 0 : std::atoi(item.text.c_str() + eq + 1);
                    r = engine->RegisterEnumValue(item.owner.c_str(), name.c_str(), value);
                }
                break;
            case Item::typedef_decl:
                if(pass == 0)
                {
                    // "float real" registers real as a name for float: the last space separates
                    // the two, and RegisterTypedef takes the new name first.
                    const size_t space = item.text.rfind(' ');
                    r = engine->RegisterTypedef(item.text.substr(space + 1).c_str(),
                                                item.text.substr(0, space).c_str());
                }
                break;
            case Item::default_array:
                if(pass == 1) r = engine->RegisterDefaultArrayType(item.text.c_str());
                break;
            case Item::string_factory:
                if(pass == 1) r = engine->RegisterStringFactory(item.text.c_str(), &storage_->string_factory);
                break;
            case Item::funcdef:
                if(pass == 1) r = engine->RegisterFuncdef(item.text.c_str());
                break;
            case Item::child_funcdef:
                if(pass == 1)
                {
                    // "bool less(...)" inside array<T> registers as "bool array<T>::less(...)".
                    const size_t open = item.text.find('(');
                    // The name starts after the last space before '(', so the owner and "::" go
                    // right in front of it.
                    const size_t space = item.text.rfind(' ', open);
                    const std::string decl =
                        item.text.substr(0, space + 1) + owner_decl(item) + "::" + item.text.substr(space + 1);
                    r = engine->RegisterFuncdef(decl.c_str());
                }
                break;
            case Item::behaviour:
                if(pass == 2)
                    r = engine->RegisterObjectBehaviour(owner_decl(item).c_str(), item.beh, item.text.c_str(), fn,
                                                        asCALL_GENERIC);
                break;
            case Item::method:
                if(pass == 2)
                    r = engine->RegisterObjectMethod(owner_decl(item).c_str(), item.text.c_str(), fn, asCALL_GENERIC);
                break;
            case Item::property:
                if(pass == 2) r = engine->RegisterObjectProperty(owner_decl(item).c_str(), item.text.c_str(), 0);
                break;
            case Item::interface_method:
                if(pass == 2) r = engine->RegisterInterfaceMethod(item.owner.c_str(), item.text.c_str());
                break;
            case Item::global_function:
                if(pass == 3) r = engine->RegisterGlobalFunction(item.text.c_str(), fn, asCALL_GENERIC);
                break;
            case Item::global_property:
                if(pass == 3)
                {
                    // Room for any registered value type; never read.
                    storage_->globals.push_back(std::make_unique<double[]>(64));
                    r = engine->RegisterGlobalProperty(item.text.c_str(), storage_->globals.back().get());
                }
                break;
            }
            // Registration stops at the first failure; whatever earlier items registered stays in
            // the engine.
            if(!check(r, item))
            {
                engine->SetDefaultNamespace(default_ns.c_str());
                return false;
            }
        }
    }
    engine->SetDefaultNamespace(default_ns.c_str());
    return true;
}
