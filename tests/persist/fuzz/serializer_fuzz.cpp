// libFuzzer target for the object serializer's reader: tools/run-persist-
// fuzz.sh builds it with clang from the script library, the serializer and
// the few engine sources they need, and runs it for a bounded time on seeds
// written from script-built graphs.
//
// Every input is read; a graph that comes back is copied and written again,
// so half-plausible graphs go through the copier and the writer too.
//
// Built with MW_SERIALIZER_FUZZ_SEEDS instead, it is a small program that
// writes the seeds into the folder given as its argument.

#include "persist/object_serializer.h"

#include <angelscript.h>
#include <scriptarray/scriptarray.h>
#include <scriptdictionary/scriptdictionary.h>
#include <scriptstdstring/scriptstdstring.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct vec2 {
    float x, y;
};

const char* kModule = R"(
enum colour { red = 1, blue = 7 }
funcdef int callback(int);
int twice(int x) { return x * 2; }
interface shape {}
class part { int weight; string name; vec2 at; }
class node : serializable, shape
{
    string label;
    node@ next;
    shape@ as_shape;
    array<node@> kids;
    array<string> tags;
    array<vec2> points;
    array<array<int>> grid;
    dictionary bag;
    part inner;
    colour tint;
    int8 small;
    uint64 huge;
    double precise;
    callback@ plain;
    callback@ bound;
    int scale = 1;
    int times(int x) { return x * scale; }
}
class leaf : serializable { float value; bool on; uint16 code; }

serializable@ graph(int variant)
{
    if(variant == 1) { leaf l; l.value = -2.5; l.on = true; l.code = 0xbeef; return l; }
    node a; node b; node c;
    a.label = "a"; b.label = "b";
    @a.next = b; @b.next = a; @c.next = c;
    @a.as_shape = c;
    a.kids = {b, null, c};
    a.tags = {"x", "", "zz"};
    vec2 p; p.x = 1; p.y = 2;
    a.points = {p, p};
    a.grid = {{1, 2}, {}, {3}};
    a.bag.set("count", 42);
    a.bag.set("ratio", 0.25);
    a.bag.set("text", "hello");
    @a.bag["peer"] = b;
    a.bag.set("flag", true);
    part q; q.name = "q";
    a.bag.set("part", q);
    a.inner.weight = 9; a.inner.name = "mop";
    a.tint = blue; a.small = -5; a.huge = 0xfedcba9876543210; a.precise = 1.0 / 3.0;
    @a.plain = twice;
    @a.bound = callback(b.times);
    if(variant == 2) return c;
    return a;
}
)";

// Quiet while fuzzing (hostile type names make the library complain), loud
// while the module is built.
bool quiet = false;
void message(const asSMessageInfo* info, void*)
{
    if(!quiet) std::fprintf(stderr, "%s (%d, %d): %s\n", info->section, info->row, info->col, info->message);
}

struct Engine {
    asIScriptEngine* engine = nullptr;
    asIScriptModule* module = nullptr;

    Engine()
    {
        engine = asCreateScriptEngine();
        engine->SetMessageCallback(asFUNCTION(message), nullptr, asCALL_CDECL);
        RegisterScriptArray(engine, true);
        RegisterStdString(engine);
        RegisterScriptDictionary(engine);
        engine->RegisterInterface("serializable");
        engine->RegisterObjectType("vec2", sizeof(vec2),
                                   asOBJ_VALUE | asOBJ_POD | asOBJ_APP_CLASS | asOBJ_APP_CLASS_ALLFLOATS);
        engine->RegisterObjectProperty("vec2", "float x", 0);
        engine->RegisterObjectProperty("vec2", "float y", 4);
        module = engine->GetModule("main", asGM_ALWAYS_CREATE);
        module->AddScriptSection("fuzz", kModule);
        if(module->Build() < 0)
        {
            std::fprintf(stderr, "the fuzz module does not build\n");
            std::abort();
        }
        quiet = true;
    }
};

Engine& shared()
{
    static Engine e;
    return e;
}

} // namespace

#ifdef MW_SERIALIZER_FUZZ_SEEDS
int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    Engine& e = shared();
    asIScriptContext* ctx = e.engine->CreateContext();
    for(int variant = 0; variant < 3; ++variant)
    {
        ctx->Prepare(e.module->GetFunctionByDecl("serializable@ graph(int)"));
        ctx->SetArgDWord(0, asDWORD(variant));
        if(ctx->Execute() != asEXECUTION_FINISHED) return 1;
        auto* root = static_cast<asIScriptObject*>(ctx->GetReturnObject());
        std::vector<uint8_t> bytes;
        std::string error;
        if(!serialize_object_graph(e.engine, e.module, root, bytes, error))
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/seed_graph_" + std::to_string(variant);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        std::fclose(f);
    }
    ctx->Release();
    e.engine->ShutDownAndRelease();
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Engine& e = shared();
    std::string error;
    asIScriptObject* root = deserialize_object_graph(e.engine, e.module, data, size, error);
    if(root)
    {
        if(asIScriptObject* copy = fork_object_graph(e.engine, root, error)) copy->Release();
        std::vector<uint8_t> again;
        serialize_object_graph(e.engine, e.module, root, again, error);
        root->Release();
    }
    // Everything the input made goes now. The library keeps some pointers at
    // 4-byte offsets, where the leak checker cannot see them: objects left
    // to a later collection would look leaked.
    e.engine->GarbageCollect(asGC_FULL_CYCLE);
    return 0;
}
#endif
