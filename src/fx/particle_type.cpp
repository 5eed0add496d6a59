/*
 * Implements particle types and global emitter prototypes for the script interface. A type keeps
 * sprite ids resolved by name through its engine's sprite source. A prototype holds a counted
 * reference to each entry's type: add_entry takes it, and remove_at and the destructor give it
 * back. A reference visitor can rewrite those pointers. Index-based accessors go through entry(),
 * which raises a script index error for a bad index, after which getters return 0 and setters do
 * nothing.
 */
#include "fx/particle_type.h"

#include "core/script_exception.h"
#include "fx/particle_engine.h"
#include "fx/particle_sprites.h"

// --- ktParticleType -----------------------------------------------------------------

void ktParticleType::add_sprite(const std::string& name)
{
    // With no engine, or a name the sprite source doesn't know (find gives 0), nothing is added.
    if(!engine) return;
    const uint32_t id = engine->sprites().find(name);
    if(id != 0) sprites.push_back(id);
}

void ktParticleType::remove_sprite_at(uint32_t i)
{
    if(i >= sprites.size())
    {
        script_index_error();
        return;
    }
    sprites.erase(sprites.begin() + i);
}

std::string ktParticleType::get_sprite_name_at(uint32_t i) const
{
    if(i >= sprites.size())
    {
        script_index_error();
        return "";
    }
    // A type whose engine is gone reports an empty name.
    return engine ? engine->sprites().name_of(sprites[i]) : std::string();
}

// --- ktParticleEmitterPrototype ---------------------------------------------------------

ktParticleEmitterPrototype::~ktParticleEmitterPrototype()
{
    for(ktEmitterEntry& e : entries)
        if(e.type) e.type->release();
}

void ktParticleEmitterPrototype::visit_references(ktReferenceVisitor& visitor)
{
    for(ktEmitterEntry& e : entries)
    {
        // The visitor may replace the pointer, so it is passed as the base type and cast back
        // afterwards.
        ktRefCounted* r = e.type;
        visitor.visit(r);
        e.type = static_cast<ktParticleType*>(r);
    }
}

void ktParticleEmitterPrototype::add_entry(ktParticleType* type)
{
    // A null type is stored as is; the destructor and remove_at skip releasing it.
    if(type) type->add_ref();
    ktEmitterEntry e;
    e.type = type;
    entries.push_back(e);
}

void ktParticleEmitterPrototype::add_particle_type(ktParticleType* type) { add_entry(type); }

void ktParticleEmitterPrototype::remove_at(uint32_t i)
{
    if(i >= entries.size())
    {
        script_index_error();
        return;
    }
    if(entries[i].type) entries[i].type->release();
    entries.erase(entries.begin() + i);
}

ktEmitterEntry* ktParticleEmitterPrototype::entry(uint32_t i)
{
    if(i < entries.size()) return &entries[i];
    script_index_error();
    return nullptr;
}

const ktEmitterEntry* ktParticleEmitterPrototype::entry(uint32_t i) const
{
    if(i < entries.size()) return &entries[i];
    script_index_error();
    return nullptr;
}

ktParticleType* ktParticleEmitterPrototype::get_particle_type_at(uint32_t i) const
{
    const ktEmitterEntry* e = entry(i);
    if(!e || !e->type) return nullptr;
    // The caller gets its own reference and must release it.
    e->type->add_ref();
    return e->type;
}

// Defines one getter and setter pair per entry field; the six uses below cover every launch value.
#define MW_ENTRY_FIELD(getter, setter, field)                                                                          \
    float ktParticleEmitterPrototype::getter(uint32_t i) const                                                         \
    {                                                                                                                  \
        const ktEmitterEntry* e = entry(i);                                                                            \
        return e ? e->field : 0.0f;                                                                                    \
    }                                                                                                                  \
    void ktParticleEmitterPrototype::setter(uint32_t i, float v)                                                       \
    {                                                                                                                  \
        if(ktEmitterEntry* e = entry(i)) e->field = v;                                                                 \
    }

MW_ENTRY_FIELD(get_density, set_density, density)
MW_ENTRY_FIELD(get_density_add, set_density_add, density_add)
MW_ENTRY_FIELD(get_direction, set_direction, direction)
MW_ENTRY_FIELD(get_direction_add, set_direction_add, direction_add)
MW_ENTRY_FIELD(get_speed, set_speed, speed)
MW_ENTRY_FIELD(get_speed_add, set_speed_add, speed_add)

#undef MW_ENTRY_FIELD
