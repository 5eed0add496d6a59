// The engine types the serializer handles itself.

#include "core/data_cache.h"
#include "persist/object_serializer.h"
#include "world/scene_prop.h"

#include <cstring>

namespace {

bool write_data_cache(ktSerialWriter& out, void* object)
{
    const auto& entries = static_cast<ktDataCache*>(object)->entries();
    out.u32(uint32_t(entries.size()));
    for(const auto& [key, value] : entries)
        if(!out.string(key) || !out.string(value ? value->text : std::string())) return false;
    return true;
}

void* allocate_data_cache(ktSerialReader&, asITypeInfo*) { return new ktDataCache(); }

bool read_data_cache(ktSerialReader& in, void* object)
{
    auto* cache = static_cast<ktDataCache*>(object);
    uint32_t n;
    // Two string lengths per entry at least.
    if(!in.u32(n) || uint64_t(n) * 8 > in.remaining()) return false;
    for(uint32_t i = 0; i < n; ++i)
    {
        std::string key, value;
        if(!in.string(key) || !in.string(value)) return false;
        cache->insert(key, value);
    }
    return true;
}

void* copy_data_cache(ktForkContext&, void* source, asITypeInfo*) { return static_cast<ktDataCache*>(source)->copy(); }

// A prop: its fourteen fields, 4 bytes each. It comes back on its own, not
// filed in any scene.
template <class T>
uint32_t bits_of(T v)
{
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

bool write_prop(ktSerialWriter& out, void* object)
{
    const auto* p = static_cast<const ktSceneProp*>(object);
    const uint32_t fields[14] = {p->uid,
                                 bits_of(p->x),
                                 bits_of(p->y),
                                 bits_of(p->rotation),
                                 bits_of(p->scale_x),
                                 bits_of(p->scale_y),
                                 p->prop_set,
                                 p->prop_group,
                                 p->prop_index,
                                 p->palette,
                                 p->layer_group,
                                 p->layer_sub,
                                 bits_of(p->filed_x),
                                 bits_of(p->filed_y)};
    for(uint32_t f : fields) out.u32(f);
    return true;
}

void* allocate_prop(ktSerialReader&, asITypeInfo*) { return new ktSceneProp(); }

bool read_prop(ktSerialReader& in, void* object)
{
    auto* p = static_cast<ktSceneProp*>(object);
    uint32_t f[14];
    for(uint32_t& v : f)
        if(!in.u32(v)) return false;
    p->uid = f[0];
    std::memcpy(&p->x, &f[1], 4);
    std::memcpy(&p->y, &f[2], 4);
    std::memcpy(&p->rotation, &f[3], 4);
    std::memcpy(&p->scale_x, &f[4], 4);
    std::memcpy(&p->scale_y, &f[5], 4);
    p->prop_set = f[6];
    p->prop_group = f[7];
    p->prop_index = f[8];
    p->palette = f[9];
    p->layer_group = f[10];
    p->layer_sub = f[11];
    std::memcpy(&p->filed_x, &f[12], 4);
    std::memcpy(&p->filed_y, &f[13], 4);
    p->filed = false;
    return true;
}

void* copy_prop(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktSceneProp*>(source);
    auto* p = new ktSceneProp();
    p->uid = from->uid;
    p->x = from->x;
    p->y = from->y;
    p->rotation = from->rotation;
    p->scale_x = from->scale_x;
    p->scale_y = from->scale_y;
    p->prop_set = from->prop_set;
    p->prop_group = from->prop_group;
    p->prop_index = from->prop_index;
    p->palette = from->palette;
    p->layer_group = from->layer_group;
    p->layer_sub = from->layer_sub;
    p->filed_x = from->filed_x;
    p->filed_y = from->filed_y;
    return p;
}

// Objects tied to the running process (open files, transfers, sockets,
// builders) carry nothing across: they come back new and idle.
bool write_nothing(ktSerialWriter&, void*) { return true; }

void* allocate_fresh(ktSerialReader& in, asITypeInfo* type) { return in.engine()->CreateScriptObject(type); }

bool read_nothing(ktSerialReader&, void*) { return true; }

void* copy_fresh(ktForkContext& fork, void*, asITypeInfo* type) { return fork.engine()->CreateScriptObject(type); }

} // namespace

void add_builtin_serial_types(std::map<std::string, ktSerialEngineType>& registry)
{
    const ktSerialEngineType cache{.write = write_data_cache,
                                   .allocate = allocate_data_cache,
                                   .read = read_data_cache,
                                   .copy = copy_data_cache,
                                   .ref_counted = true};
    registry["kt_data_cache"] = cache;

    const ktSerialEngineType prop{
        .write = write_prop, .allocate = allocate_prop, .read = read_prop, .copy = copy_prop, .ref_counted = true};
    registry["kt_prop"] = prop;

    const ktSerialEngineType fresh{write_nothing, allocate_fresh, read_nothing, copy_fresh};
    for(const char* name : {"file", "kt_http_request", "kt_sprite_builder", "kt_font_builder", "kt_socket"})
        registry.emplace(name, fresh);
}
