// The object serializer through the registered script functions and
// directly: byte layout, round trips of graphs with shared handles, cycles,
// containers, delegates and engine objects, copies in memory, and hostile
// byte strings (cuts, mutations, wrong types, huge counts).
#include "persist/object_serializer.h"
#include "script/script_api.h"

#include "support/script_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Registers every script API the test modules use; register_token below calls it first and then
// adds its own type to the same engine.
void register_interface(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_thread_api(engine);
    register_serializer_api(engine);
    register_render_api(engine);
    register_world_api(engine);
}

// Keeps only hex digits, so spaces can group the expected bytes for reading, then turns each pair
// into one byte; an odd digit left at the end is dropped, e.g. "0A 1" gives {0x0A}.
std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for(char c : text)
        if(std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for(size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Most significant byte first, the order the serializer's 32-bit words have in the expected
// layout: be32(0x2D) gives 00 00 00 2D.
std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A type's index in the known-types table, as the serializer builds it:
// engine object types, then the module's, sorted by name.
uint32_t known_index(asIScriptEngine* engine, asIScriptModule* module, const char* name)
{
    // Collects engine types before module types so that stable_sort keeps that order between equal
    // names, as the comment above describes.
    std::vector<asITypeInfo*> list;
    for(asUINT i = 0; i < engine->GetObjectTypeCount(); ++i) list.push_back(engine->GetObjectTypeByIndex(i));
    for(asUINT i = 0; i < module->GetObjectTypeCount(); ++i) list.push_back(module->GetObjectTypeByIndex(i));
    std::stable_sort(list.begin(), list.end(),
                     [](asITypeInfo* a, asITypeInfo* b) { return std::strcmp(a->GetName(), b->GetName()) < 0; });
    for(uint32_t i = 0; i < list.size(); ++i)
        if(std::strcmp(list[i]->GetName(), name) == 0) return i;
    // A missing name fails the test but still returns 0, so the caller's expected bytes carry on
    // and the byte comparison also fails.
    ADD_FAILURE() << "no type " << name;
    return 0;
}

// The field order fixes the expected bytes: uint16 as 1234, int64 as eight bytes, bool as 01,
// float 1.5 as 3FC00000, self as object index 2, the null handle as 0 and the array as object
// index 3.
const char* kLayoutModule = R"(
class holder : serializable
{
    uint16 h = 0x1234;
    int64 big = 0x0102030405060708;
    bool flag = true;
    float f = 1.5;
    holder@ self;
    holder@ none;
    array<int> list = {7, -1};
    holder() { @self = this; }
}
holder@ make() { return holder(); }
)";

// build() returns only a; b and c are reached through its handles, so check() on a copy also
// proves that they were copied and relinked.
const char* kGraphModule = R"(
enum colour { red = 1, green = 2, blue = 0x7fffffff }
funcdef int callback(int);
int twice(int x) { return x * 2; }

interface shape {}
class part { int weight; string name; }
class base_node : serializable, shape
{
    string label;
}
class node : base_node
{
    node@ next;
    node@ other;
    shape@ as_shape;
    array<node@> kids;
    array<string> tags;
    array<vec2> points;
    array<array<int>> grid;
    array<colour> colours;
    dictionary bag;
    vec2 pos;
    kt_rectangle box;
    kt_transform frame;
    part inner;
    colour tint;
    int8 small;
    uint64 huge;
    double precise;
    callback@ plain;
    callback@ bound;
    kt_data_cache@ cache;
    kt_prop@ decor;
    int scale = 1;
    int times(int x) { return x * scale; }
}

node@ build()
{
    node a; node b; node c;
    a.label = "a"; b.label = "b"; c.label = "c";
    @a.next = b; @b.next = a;            // a cycle
    @a.other = c; @b.other = c;          // shared
    @a.as_shape = c;                     // through an interface
    a.kids = {b, null, c, c};
    a.tags = {"x", "", "zz"};
    a.points = {vec2(1, 2), vec2(-3.5, 4)};
    a.grid = {{1, 2}, {}, {3}};
    a.colours = {red, blue};
    a.bag.set("count", 42);
    a.bag.set("ratio", 0.25);
    a.bag.set("text", "hello");
    @a.bag["peer"] = b;
    a.bag.set("flag", true);
    part q; q.weight = 3; q.name = "bucket";
    a.bag.set("part", q);
    a.bag["nothing"];
    a.pos = vec2(10, -20);
    a.box = kt_rectangle(1, 2, 3, 4);
    a.frame.position = vec2(5, 6);
    a.frame.matrix.xx = 1; a.frame.matrix.yy = -1;
    a.inner.weight = 9; a.inner.name = "mop";
    a.tint = blue;
    a.small = -5;
    a.huge = 0xfedcba9876543210;
    a.precise = 1.0 / 3.0;
    @a.plain = twice;
    a.scale = 3;
    @a.bound = callback(a.times);
    kt_data_cache k; k.insert("best", "12.5"); k.insert("name", "bob");
    @a.cache = k; @c.cache = k;
    kt_prop p; p.set_x(-12.5); p.set_y(48); p.set_rotation(90); p.set_prop_set(3); p.set_palette(2);
    @a.decor = p; @b.decor = p;
    return a;
}

void check(node@ a)
{
    test_expect(a !is null, "root");
    if(a is null) return;
    node@ b = a.next; node@ c = a.other;
    test_expect(a.label == "a" && b.label == "b" && c.label == "c", "labels");
    test_expect(b.next is a, "cycle");
    test_expect(b.other is c, "shared");
    test_expect(a.as_shape is c, "interface handle");
    test_expect(c.next is null && c.other is null, "nulls");
    test_expect(a.kids.length() == 4 && a.kids[0] is b && a.kids[1] is null && a.kids[2] is c && a.kids[3] is c, "kids");
    test_expect(a.tags.length() == 3 && a.tags[0] == "x" && a.tags[1] == "" && a.tags[2] == "zz", "tags");
    test_expect(a.points.length() == 2 && a.points[1].x == -3.5 && a.points[1].y == 4, "points");
    test_expect(a.grid.length() == 3 && a.grid[0].length() == 2 && a.grid[0][1] == 2 && a.grid[1].length() == 0 &&
                a.grid[2][0] == 3, "grid");
    test_expect(a.colours.length() == 2 && a.colours[1] == blue, "enum array");
    int64 count = 0; double ratio = 0; string text; bool flag = false;
    test_expect(a.bag.get("count", count) && count == 42, "dictionary int");
    test_expect(a.bag.get("ratio", ratio) && ratio == 0.25, "dictionary double");
    test_expect(a.bag.get("text", text) && text == "hello", "dictionary string");
    test_expect(a.bag.get("flag", flag) && flag, "dictionary bool");
    test_expect(cast<node>(a.bag["peer"]) is b, "dictionary handle");
    part got;
    test_expect(a.bag.get("part", got) && got.weight == 3 && got.name == "bucket", "dictionary value object");
    test_expect(a.bag.exists("nothing") && a.bag.getKeys().length() == 7, "dictionary entry without a value");
    test_expect(a.pos == vec2(10, -20), "vec2");
    test_expect(a.box.left == 1 && a.box.top == 2 && a.box.right == 4 && a.box.bottom == 6, "rectangle");
    test_expect(a.frame.position == vec2(5, 6) && a.frame.matrix.xx == 1 && a.frame.matrix.yy == -1, "transform");
    test_expect(a.inner.weight == 9 && a.inner.name == "mop", "inline object");
    test_expect(a.tint == blue && a.small == -5 && a.huge == 0xfedcba9876543210, "enum and integers");
    test_expect(a.precise == 1.0 / 3.0, "double");
    test_expect(a.plain !is null && a.plain(4) == 8, "function handle");
    test_expect(a.bound !is null && a.bound(4) == 12, "delegate");
    test_expect(a.cache !is null && a.cache is c.cache && a.cache.lookup("best") == "12.5" &&
                a.cache.lookup("name") == "bob", "data cache");
    test_expect(a.decor !is null && a.decor is b.decor && a.decor.get_x() == -12.5 && a.decor.get_y() == 48 &&
                a.decor.get_rotation() == 90 && a.decor.get_prop_set() == 3 && a.decor.get_palette() == 2 &&
                a.decor.get_scale_x() == 1,
                "prop");
    // The delegate is bound to the new a, not the old one.
    a.scale = 5;
    test_expect(a.bound(1) == 5, "delegate object");
}

void round_trip()
{
    node@ a = build();
    string bytes = serialize_object(a);
    test_expect(bytes.length() > 0, "written");
    node@ r = cast<node>(deserialize_object(bytes));
    test_expect(r !is a, "a new graph");
    check(r);
    // The original is untouched.
    check(a);
}

void fork()
{
    node@ a = build();
    node@ f = cast<node>(fork_object(a));
    test_expect(f !is a && f.next !is a.next && f.other !is a.other, "copies");
    check(f);
    check(a);
    test_expect(f.cache !is a.cache && f.decor !is a.decor, "engine objects are copied");
}

void null_root()
{
    test_expect(serialize_object(null) == "");
    test_expect(fork_object(null) is null);
    test_expect(deserialize_object("") is null);
    test_expect(deserialize_object("not a graph at all") is null);
}

string graph_bytes() { return serialize_object(build()); }

// A lock belongs to the running process and has no writer: nothing is
// written or copied, and the graph is left alone.
class locked : serializable { kt_lock@ guard = kt_lock(); node@ n = build(); }
void unsupported()
{
    locked x;
    test_expect(serialize_object(x) == "", "not written");
    test_expect(fork_object(x) is null, "not copied");
    check(x.n);
}
)";

// Each test gets a fresh harness and engine built by register_interface, so modules and garbage
// from one test never reach the next.
class ObjectSerializerTest : public ::testing::Test {
protected:
    ScriptHarness harness{register_interface};
};

TEST_F(ObjectSerializerTest, ByteLayoutOfASmallGraph)
{
    asIScriptModule* module = harness.build(kLayoutModule);
    ASSERT_TRUE(module);
    // The returned handle is kept past the call with an extra reference, which the last line of
    // the test releases.
    auto* root = static_cast<asIScriptObject*>(harness.call("holder@ make()")->GetReturnObject());
    ASSERT_TRUE(root);
    root->AddRef();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serialize_object_graph(harness.engine(), module, root, bytes, error)) << error;

    // Object 1 is the root record's owner, 2 the holder (met first through
    // the root record, then again through `self`), 3 its array.
    std::vector<uint8_t> expected = hex("00000003  00000001 00000000  00000002 00000008  00000003 0000002D  00000000");
    append(expected, hex("00000003 00000002")); // root record
    // The holder record is 6 bytes plus its 4-byte type index, then 27 bytes of fields, 37 in all,
    // so the array's offset is 8 + 37 = 45, the 0x2D in the table above.
    append(expected, hex("00000001 01 00"));
    append(expected, be32(known_index(harness.engine(), module, "holder")));
    append(expected, hex("1234 01020304 05060708 01 3FC00000 00000002 00000000 00000003"));
    // Not in the table (a template instance): named by its declaration, in
    // the engine's own spelling for the default array type.
    append(expected, hex("00000001 01 01 00000005"));
    const std::string decl = "int[]";
    expected.insert(expected.end(), decl.begin(), decl.end());
    // Element count 2, then 7 and -1 as two's complement FFFFFFFF.
    append(expected, hex("00000002 00000007 FFFFFFFF"));
    auto text = [](const std::vector<uint8_t>& b) {
        std::string t;
        char two[4];
        for(uint8_t c : b)
        {
            std::snprintf(two, sizeof two, "%02x ", c);
            t += two;
        }
        return t;
    };
    // Both sides are compared as hex text, so a mismatch prints two readable byte dumps.
    EXPECT_EQ(text(bytes), text(expected));

    asIScriptObject* back = deserialize_object_graph(harness.engine(), module, bytes.data(), bytes.size(), error);
    ASSERT_TRUE(back) << error;
    // Property 4 is self, after h, big, flag and f; pointing back at the read object shows the
    // cycle was relinked.
    EXPECT_EQ(*static_cast<asIScriptObject**>(back->GetAddressOfProperty(4)), back); // self
    back->Release();
    root->Release();
}

TEST_F(ObjectSerializerTest, RoundTripKeepsSharedHandlesCyclesAndContainers)
{
    // These tests only run a script function; its test_expect calls carry the checks.
    ASSERT_TRUE(harness.build(kGraphModule));
    harness.call("void round_trip()");
}

TEST_F(ObjectSerializerTest, ForkCopiesTheWholeGraph)
{
    ASSERT_TRUE(harness.build(kGraphModule));
    harness.call("void fork()");
}

TEST_F(ObjectSerializerTest, TypesWithoutAWriterGiveNothing)
{
    ASSERT_TRUE(harness.build(kGraphModule));
    harness.call("void unsupported()");
}

TEST_F(ObjectSerializerTest, NullAndEmptyInputs)
{
    ASSERT_TRUE(harness.build(kGraphModule));
    harness.call("void null_root()");
}

class HostileBytesTest : public ObjectSerializerTest {
protected:
    // Each hostile-bytes test starts from the bytes of a freshly built graph, checked to be well
    // over a hundred bytes so that the tests below have a whole table and records to damage.
    void SetUp() override
    {
        module = harness.build(kGraphModule);
        ASSERT_TRUE(module);
        const std::string text = harness.call_string("string graph_bytes()");
        bytes.assign(text.begin(), text.end());
        ASSERT_GT(bytes.size(), 100u);
    }

    // Null with an error, or a whole graph; never a crash.
    bool reads(const std::vector<uint8_t>& data, std::string* error_out = nullptr)
    {
        std::string error;
        asIScriptObject* root = deserialize_object_graph(harness.engine(), module, data.data(), data.size(), error);
        if(error_out) *error_out = error;
        if(!root)
        {
            EXPECT_FALSE(error.empty());
            return false;
        }
        root->Release();
        return true;
    }

    // Writes v big-endian over four bytes at `at`; the caller must keep at + 4 within the data.
    void set32(std::vector<uint8_t>& data, size_t at, uint32_t v)
    {
        const auto b = be32(v);
        std::copy(b.begin(), b.end(), data.begin() + std::ptrdiff_t(at));
    }
    uint32_t get32(const std::vector<uint8_t>& data, size_t at)
    {
        return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) |
               data[at + 3];
    }
    // Start of the record area: the object count word, 8 bytes per table entry, and the priority
    // count word; for the layout test's three objects and empty list that is 4 + 24 + 4 = 32,
    // where the root record begins.
    size_t record_area() { return 4 + size_t(get32(bytes, 0)) * 8 + 4; }
    // Indices count from 1: entry index sits at 4 + (index - 1) * 8 and its record offset in the
    // word after it.
    size_t record_at(uint32_t index) { return record_area() + get32(bytes, 4 + (index - 1) * 8 + 4); }

    asIScriptModule* module = nullptr;
    std::vector<uint8_t> bytes;
};

TEST_F(HostileBytesTest, EveryCutFailsCleanly)
{
    // The whole bytes must read, so each failure below comes from the cut alone.
    EXPECT_TRUE(reads(bytes));
    // Every strict prefix, from empty up to one byte short, must be refused with a message.
    for(size_t n = 0; n < bytes.size(); ++n)
    {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        cut.shrink_to_fit(); // so a read past the end is seen by the sanitizer build
        EXPECT_FALSE(reads(cut)) << "cut at " << n;
    }
    // The whole read above left a cycle between a and b that releasing the root cannot free;
    // collecting clears it before the engine goes.
    harness.engine()->GarbageCollect();
}

TEST_F(HostileBytesTest, MutationsNeverCrash)
{
    // A fixed seed repeats the same 3000 mutated inputs on every run, so a crash can be
    // reproduced.
    std::mt19937 random(1234);
    for(int round = 0; round < 3000; ++round)
    {
        std::vector<uint8_t> data = bytes;
        const int changes = 1 + int(random() % 4);
        for(int i = 0; i < changes; ++i)
        {
            const size_t at = random() % data.size();
            // Three kinds of change: a random byte, one flipped bit, or a 32-bit word set to all
            // ones or to 0..63, small values that can pass as counts, indices or offsets; the word
            // write is skipped when it would not fit.
            switch(random() % 3)
            {
            case 0: data[at] = uint8_t(random()); break;
            case 1: data[at] ^= uint8_t(1u << (random() % 8)); break;
            default:
                if(at + 4 <= data.size()) set32(data, at, random() % 2 ? 0xFFFFFFFFu : uint32_t(random() % 64));
            }
        }
        // The result does not matter, only that the read returns; reads() still expects a message
        // on failure.
        reads(data);
        // Graphs that survive mutation can hold cycles, so garbage is collected every 200 rounds
        // and not only at the end.
        if(round % 200 == 0) harness.engine()->GarbageCollect();
    }
    harness.engine()->GarbageCollect();
}

TEST_F(HostileBytesTest, HugeCountsAndBadTablesAreRefused)
{
    std::string error;
    // A huge object table.
    std::vector<uint8_t> data = bytes;
    // 0x7FFFFFFF entries would need 8 bytes each, far more than the data holds.
    set32(data, 0, 0x7FFFFFFF);
    EXPECT_FALSE(reads(data, &error));
    EXPECT_EQ(error, "failed to read the object table");
    // Indices out of order.
    data = bytes;
    // The first table entry must have index 1; 2 there is out of order.
    set32(data, 4, 2);
    EXPECT_FALSE(reads(data));
    // A huge priority list.
    data = bytes;
    // The priority count follows the table, at 4 + count * 8.
    set32(data, 4 + get32(bytes, 0) * 8, 0xFFFFFFF0);
    EXPECT_FALSE(reads(data, &error));
    EXPECT_EQ(error, "failed to read the priority list");
    // A record offset past the end.
    data = bytes;
    // Byte 16 is the offset word of table entry 2 (entry 2 starts at 4 + 8 = 12), so object 2's
    // record offset points past the end.
    set32(data, 8 + 8, 0xFFFFFF00);
    EXPECT_FALSE(reads(data, &error));
    EXPECT_EQ(error, "failed to read type");
    // A record type nothing allocates.
    data = bytes;
    // Overwrites the first word of object 2's record, 00000001 in the layout test, with 7.
    set32(data, record_at(2), 7);
    EXPECT_FALSE(reads(data, &error));
    EXPECT_EQ(error, "no allocator for type");
}

TEST_F(HostileBytesTest, UnknownClassesAndWrongTypesAreRefused)
{
    std::string error;
    // The root record points at object 2; the root's descriptor names an
    // unknown class by declaration.
    std::vector<uint8_t> data(bytes.begin(), bytes.begin() + std::ptrdiff_t(record_at(2)));
    append(data, hex("00000001 01 01"));
    const std::string name = "no_such_class";
    append(data, be32(uint32_t(name.size())));
    data.insert(data.end(), name.begin(), name.end());
    // Keep the record area's later offsets valid: pad the rest.
    data.resize(std::max(data.size(), bytes.size()), 0);
    EXPECT_FALSE(reads(data, &error));
    EXPECT_EQ(error, "unknown type no_such_class");

    // The root pointing at the owner record, or at a non-serializable object.
    data = bytes;
    // The word after the root record's first word is the root's object index, 2 in the layout
    // test; 1 makes the root its own owner record.
    set32(data, record_at(1) + 4, 1);
    EXPECT_FALSE(reads(data, &error));
    EXPECT_EQ(error, "inflation of object failed");
    // The other objects are tried as the root too: a node is a valid root and reads, but an object
    // that is not serializable must fail with the same message.
    for(uint32_t index = 3; index <= get32(bytes, 0); ++index)
    {
        data = bytes;
        set32(data, record_at(1) + 4, index);
        std::string e;
        if(reads(data, &e)) continue; // another node: a valid graph
        EXPECT_EQ(e, "inflation of object failed");
    }
    harness.engine()->GarbageCollect();
}

} // namespace

// --- an engine type added through the registry --------------------------

#include "core/ref_counted.h"
#include "script/ref_counted_api.h"

namespace {

// An engine object holding one script object, written as a priority object.
class TestToken : public ktRefCounted {
public:
    // Drops the one reference hold() or read took on the held object.
    ~TestToken() override
    {
        if(held) held->Release();
    }
    // The visitor receives the pointer by reference and may replace it, so the value it leaves is
    // stored back in held.
    void visit_references(ktReferenceVisitor& visitor) override
    {
        if(!held) return;
        void* object = held;
        visitor.visit_script(object, held->GetObjectType());
        held = static_cast<asIScriptObject*>(object);
    }
    // Adds the new reference before releasing the old one, so holding the object already held
    // never lets its count reach zero.
    void hold(asIScriptObject* object)
    {
        if(object) object->AddRef();
        if(held) held->Release();
        held = object;
    }
    // Returns with an added reference for the caller, as a script handle return takes ownership.
    asIScriptObject* get_held() const
    {
        if(held) held->AddRef();
        return held;
    }

    uint32_t value = 0;
    asIScriptObject* held = nullptr;
};

TestToken* token_factory() { return new TestToken(); }

// Registers the engine API, then test_token with a factory, its value property and handle methods,
// then the serial callbacks for the same name.
void register_token(asIScriptEngine* engine)
{
    register_interface(engine);
    register_ref_type(engine, "test_token", false);
    engine->RegisterObjectBehaviour("test_token", asBEHAVE_FACTORY, "test_token@ f()", asFUNCTION(token_factory),
                                    asCALL_CDECL);
    engine->RegisterObjectProperty("test_token", "uint value", asOFFSET(TestToken, value));
    // @+ makes the engine handle references around the call, so hold() adds its own reference to
    // keep the object.
    engine->RegisterObjectMethod("test_token", "void hold(serializable@+)", asMETHOD(TestToken, hold), asCALL_THISCALL);
    engine->RegisterObjectMethod("test_token", "serializable@ get_held() const", asMETHOD(TestToken, get_held),
                                 asCALL_THISCALL);

    ktSerialEngineType type;
    // Marks the token as a priority object, then writes its value and its held object as a
    // reference, with type id 0 when nothing is held.
    type.write = [](ktSerialWriter& out, void* object) {
        auto* t = static_cast<TestToken*>(object);
        out.mark_priority();
        out.u32(t->value);
        out.reference(t->held, t->held ? t->held->GetTypeId() : 0);
        return true;
    };
    // Only constructs the token; read() fills it afterwards.
    type.allocate = [](ktSerialReader&, asITypeInfo*) -> void* { return new TestToken(); };
    type.read = [](ktSerialReader& in, void* object) {
        auto* t = static_cast<TestToken*>(object);
        void* held = nullptr;
        // Fails on a short value or a reference that does not read as a serializable object.
        if(!in.u32(t->value) || !in.object(held, in.engine()->GetTypeIdByDecl("serializable"))) return false;
        t->held = static_cast<asIScriptObject*>(held);
        // One reference to keep, one for the first finalisation pass.
        if(t->held)
        {
            t->held->AddRef();
            t->held->AddRef();
        }
        return true;
    };
    // fork.copy_of gives the held object's counterpart in the new graph, and hold() takes its own
    // reference to it.
    type.copy = [](ktForkContext& fork, void* source, asITypeInfo*) -> void* {
        auto* from = static_cast<TestToken*>(source);
        auto* t = new TestToken();
        t->value = from->value;
        if(from->held) t->hold(static_cast<asIScriptObject*>(fork.copy_of(from->held, from->held->GetTypeId())));
        return t;
    };
    type.ref_counted = true;
    register_serial_engine_type("test_token", type);
}

const char* kTokenModule = R"(
class item : serializable { int v; }
class holder : serializable { item@ first; test_token@ token; item@ last; }
holder@ make()
{
    holder h;
    item i; i.v = 17;
    @h.first = i;
    test_token t; t.value = 5; t.hold(i);
    @h.token = t;
    return h;
}
bool check(holder@ h)
{
    return h !is null && h.token.value == 5 && h.token.get_held() is h.first && cast<item>(h.first).v == 17;
}
)";

TEST(ObjectSerializerRegistryTest, EngineTypesWrittenByTheirOwnWriterAsPriorityObjects)
{
    ScriptHarness harness(register_token);
    asIScriptModule* module = harness.build(kTokenModule);
    ASSERT_TRUE(module);
    auto* root = static_cast<asIScriptObject*>(harness.call("holder@ make()")->GetReturnObject());
    root->AddRef();
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(serialize_object_graph(harness.engine(), module, root, bytes, error)) << error;
    // Objects: 1 owner, 2 holder, 3 item, 4 token; the token is listed as a
    // priority object.
    ASSERT_GE(bytes.size(), 4u + 4 * 8 + 8);
    // Low byte of the object count: owner, holder, item and token make 4.
    EXPECT_EQ(bytes[3], 4);
    // The priority list follows the 4-byte count and four 8-byte table entries: 4 + 32 = 36; it
    // should hold one entry, object 4.
    const size_t priority = 4 + 4 * 8;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + priority, bytes.begin() + priority + 8), hex("00000001 00000004"));

    asIScriptObject* back = deserialize_object_graph(harness.engine(), module, bytes.data(), bytes.size(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(harness.call_bool("bool check(holder@)", [&](asIScriptContext* c) { c->SetArgObject(0, back); }));
    // The item is held by the holder and by the token, nothing more.
    auto* first = *static_cast<asIScriptObject**>(back->GetAddressOfProperty(0));
    ASSERT_TRUE(first);
    // AddRef returns the new count: holder, token and this call make 3, so reading left no extra
    // reference.
    EXPECT_EQ(first->AddRef(), 3);
    first->Release();

    std::string fork_error;
    // Forks the read graph, so copy() runs against a graph built by read().
    asIScriptObject* copy = fork_object_graph(harness.engine(), back, fork_error);
    ASSERT_TRUE(copy) << fork_error;
    EXPECT_TRUE(harness.call_bool("bool check(holder@)", [&](asIScriptContext* c) { c->SetArgObject(0, copy); }));
    copy->Release();
    back->Release();
    root->Release();
}

} // namespace
