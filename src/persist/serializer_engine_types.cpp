// The engine type the serializer handles itself: the data cache of the
// core, the one layer below it.

#include "core/data_cache.h"
#include "persist/object_serializer.h"

namespace {

// Writes the entry count, then each key and its text. An entry without a value is written as empty
// text. Returns false as soon as a string is too long to be read back.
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

// The cache makes its own copy. The fork context is unused because entries hold only text and
// reference no other objects.
void* copy_data_cache(ktForkContext&, void* source, asITypeInfo*) { return static_cast<ktDataCache*>(source)->copy(); }

} // namespace

void add_builtin_serial_types(std::map<std::string, ktSerialEngineType>& registry)
{
    // Marked ref_counted, which puts the cache under the two-reference reading rule. No finish
    // step is given because nothing in a cache depends on other objects.
    const ktSerialEngineType cache{.write = write_data_cache,
                                   .allocate = allocate_data_cache,
                                   .read = read_data_cache,
                                   .copy = copy_data_cache,
                                   .ref_counted = true};
    // operator[] replaces any handling already registered under this script name.
    registry["kt_data_cache"] = cache;
}
