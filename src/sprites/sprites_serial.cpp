// How the object serializer writes, reads and copies text fields, game
// sprite caches and builders. A text field keeps its text, font and layout
// settings and is laid out again; a sprite cache keeps its entries and the
// sprite sets each was built from, which are added again from the sets now
// loaded. A builder is work in progress of this process: nothing of it is
// written and it comes back new, with no entries (a sprite builder read
// back belongs to no set; a copy builds the set of the original).

#include "persist/object_serializer.h"
#include "sprites/font_builder.h"
#include "sprites/font_system.h"
#include "sprites/sprite_cache.h"
#include "sprites/sprite_manager.h"
#include "sprites/text_field.h"

namespace {

// --- kt_text_field -------------------------------------------------------------

// Text, font name and size, colour, width, horizontal and vertical alignment.
bool write_text_field(ktSerialWriter& out, void* object)
{
    const auto* t = static_cast<const ktTextField*>(object);
    if(!out.string(t->text()) || !out.string(t->font_name())) return false;
    out.u32(t->font_size());
    out.u32(t->colour());
    out.u32(uint32_t(t->width()));
    out.u32(t->align());
    out.u32(t->align_v());
    return true;
}

void* allocate_text_field(ktSerialReader&, asITypeInfo*) { return new ktTextField(); }

bool read_text_field(ktSerialReader& in, void* object)
{
    auto* t = static_cast<ktTextField*>(object);
    std::string text, font;
    uint32_t size, colour, width, align, align_v;
    if(!in.string(text) || !in.string(font) || !in.u32(size) || !in.u32(colour) || !in.u32(width) || !in.u32(align) ||
       !in.u32(align_v))
        return false;
    t->set_font(font, size);
    t->set_colour(colour);
    t->set_width(width);
    t->set_align(align);
    t->set_align_v(align_v);
    t->set_text(text);
    return true;
}

void* copy_text_field(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktTextField*>(source);
    auto* t = new ktTextField();
    t->set_font(from->font_name(), from->font_size());
    t->set_colour(from->colour());
    t->set_width(uint32_t(from->width()));
    t->set_align(from->align());
    t->set_align_v(from->align_v());
    t->set_text(from->text());
    return t;
}

// --- kt_game_sprite_cache -------------------------------------------------------

// Entry count; per entry its name, then its sprite set names in the order
// they were added.
bool write_sprite_cache(ktSerialWriter& out, void* object)
{
    const auto* cache = static_cast<const ktGameSpriteCache*>(object);
    out.u32(uint32_t(cache->entries().size()));
    for(const auto& [name, entry] : cache->entries())
    {
        if(!out.string(name)) return false;
        out.u32(uint32_t(entry->set_names().size()));
        for(const std::string& set : entry->set_names())
            if(!out.string(set)) return false;
    }
    return true;
}

void* allocate_sprite_cache(ktSerialReader&, asITypeInfo*) { return new ktGameSpriteCache(); }

void fill_entry(ktEntitySpritesCache* entry, const std::vector<std::string>& sets)
{
    if(!kt_sprite_manager) return;
    for(const std::string& set : sets) entry->add_sprite_set(*kt_sprite_manager, set);
}

bool read_sprite_cache(ktSerialReader& in, void* object)
{
    auto* cache = static_cast<ktGameSpriteCache*>(object);
    uint32_t n;
    if(!in.u32(n) || uint64_t(n) * 8 > in.remaining()) return false;
    for(uint32_t i = 0; i < n; ++i)
    {
        std::string name;
        uint32_t count;
        if(!in.string(name) || !in.u32(count) || uint64_t(count) * 4 > in.remaining()) return false;
        std::vector<std::string> sets(count);
        for(std::string& set : sets)
            if(!in.string(set)) return false;
        fill_entry(cache->entry(name), sets);
    }
    return true;
}

void* copy_sprite_cache(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktGameSpriteCache*>(source);
    auto* cache = new ktGameSpriteCache();
    for(const auto& [name, entry] : from->entries()) fill_entry(cache->entry(name), entry->set_names());
    return cache;
}

// --- kt_sprite_builder, kt_font_builder -------------------------------------------

void* allocate_sprite_builder(ktSerialReader&, asITypeInfo*)
{
    return kt_sprite_manager ? new ktSpriteBuilder(*kt_sprite_manager, std::string()) : nullptr;
}

void* copy_sprite_builder(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktSpriteBuilder*>(source);
    const bool loadable = from->set() ? from->set()->loadable : true;
    return new ktSpriteBuilder(from->manager(), from->set_name(), loadable);
}

void* allocate_font_builder(ktSerialReader&, asITypeInfo*)
{
    return kt_font_system ? new ktFontBuilder(*kt_font_system) : nullptr;
}

void* copy_font_builder(ktForkContext&, void* source, asITypeInfo*)
{
    return new ktFontBuilder(static_cast<const ktFontBuilder*>(source)->fonts());
}

} // namespace

void register_sprites_serial_types()
{
    const ktSerialEngineType builder{.write = serial_write_nothing,
                                     .allocate = allocate_sprite_builder,
                                     .read = serial_read_nothing,
                                     .copy = copy_sprite_builder,
                                     .ref_counted = true};
    register_serial_engine_type("kt_sprite_builder", builder);
    const ktSerialEngineType font_builder{.write = serial_write_nothing,
                                          .allocate = allocate_font_builder,
                                          .read = serial_read_nothing,
                                          .copy = copy_font_builder,
                                          .ref_counted = true};
    register_serial_engine_type("kt_font_builder", font_builder);
    register_serial_value_type("kt_entity_sprites");

    const ktSerialEngineType text{write_text_field, allocate_text_field, read_text_field, copy_text_field};
    register_serial_engine_type("kt_text_field", text);

    const ktSerialEngineType cache{write_sprite_cache, allocate_sprite_cache, read_sprite_cache, copy_sprite_cache};
    register_serial_engine_type("kt_game_sprite_cache", cache);
}
