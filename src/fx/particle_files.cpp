// The engine's side of the particle and emitter files: its tables to
// records and back (fx/particle_records.h has the bytes).

#include "fx/particle_files.h"

#include "core/log.h"
#include "core/run_mode.h"
#include "fx/fx_files.h"
#include "fx/particle_engine.h"
#include "fx/particle_records.h"

// Builds the particle file from the engine's type table. Null entries are skipped. Each sprite id
// goes back to a name through the engine's current sprite source, so the file holds names rather
// than ids, and an id that source doesn't know is written as the empty name it reports.
std::vector<uint8_t> kt_particle_file_bytes(const ktParticleEngine& engine)
{
    std::vector<ktParticleTypeRecord> records;
    for(const auto& [id, t] : engine.types())
    {
        if(!t) continue;
        ktParticleTypeRecord r;
        r.id = id;
        r.data = t->data;
        for(uint32_t sprite : t->sprites) r.sprites.push_back(engine.sprites().name_of(sprite));
        records.push_back(std::move(r));
    }
    return kt_particle_records_bytes(records);
}

// Builds the emitter file the same way. Entries with no type are left out. The six launch values
// go in the order the record's values array expects: density, density_add, direction,
// direction_add, speed, speed_add.
std::vector<uint8_t> kt_emitter_file_bytes(const ktParticleEngine& engine)
{
    std::vector<ktEmitterRecord> records;
    for(const auto& [id, p] : engine.prototypes())
    {
        if(!p) continue;
        ktEmitterRecord r;
        r.name = p->name;
        r.id = id;
        r.burst = p->burst;
        for(const ktEmitterEntry& e : p->entries)
            if(e.type)
                r.entries.push_back(
                    {e.type->id, {e.density, e.density_add, e.direction, e.direction_add, e.speed, e.speed_add}});
        records.push_back(std::move(r));
    }
    return kt_emitter_records_bytes(records);
}

bool kt_read_particle_file(ktParticleEngine& engine, const uint8_t* bytes, size_t size)
{
    std::vector<ktParticleTypeRecord> records;
    if(!kt_parse_particle_records(bytes, size, records)) return false;
    for(const ktParticleTypeRecord& r : records)
    {
        ktParticleType* t = engine.make_type(r.id);
        t->data = r.data;
        // add_sprite looks each name up in the engine's sprite source and drops names it doesn't
        // find, so a type can come back with fewer sprites than were saved.
        for(const std::string& name : r.sprites) t->add_sprite(name);
    }
    const auto& types = engine.types();
    // The next id is one past the largest id in the table, which is ordered by key: ids 3 and 7
    // give 8, and an empty table gives 1.
    engine.set_next_type_id(types.empty() ? 1 : types.rbegin()->first + 1);
    return true;
}

bool kt_read_emitter_file(ktParticleEngine& engine, const uint8_t* bytes, size_t size)
{
    std::vector<ktEmitterRecord> records;
    if(!kt_parse_emitter_records(bytes, size, records)) return false;
    for(const ktEmitterRecord& r : records)
    {
        ktParticleEmitterPrototype* p = engine.make_prototype(r.name, r.id);
        p->burst = r.burst;
        for(const ktEmitterEntryRecord& e : r.entries)
        {
            // An entry whose type id isn't in the type table is skipped, so the particle file has
            // to be loaded before the emitter file or every entry is lost.
            auto it = engine.types().find(e.type);
            if(it == engine.types().end() || !it->second) continue;
            // add_entry appends an entry with default values and takes a reference to the type;
            // the stored values then overwrite the defaults.
            p->add_entry(it->second);
            ktEmitterEntry& entry = p->entries.back();
            entry.density = e.values[0];
            entry.density_add = e.values[1];
            entry.direction = e.values[2];
            entry.direction_add = e.values[3];
            entry.speed = e.values[4];
            entry.speed_add = e.values[5];
        }
    }
    const auto& prototypes = engine.prototypes();
    engine.set_next_prototype_id(prototypes.empty() ? 1 : prototypes.rbegin()->first + 1);
    // The spark flag and sound name aren't part of the file, so every load sets them again on
    // these three prototypes by name.
    for(const char* name : {"sparks_ground", "sparks_roof", "sparks_wall"})
    {
        ktParticleEmitterPrototype* p = engine.prototype_by_name(name);
        p->spark = true;
        p->sound_name = "sfx_sparks";
    }
    return true;
}

// --- Engine methods that read and write the files ----------------------------------------------

void ktParticleEngine::save_particles()
{
    const std::vector<uint8_t> bytes = kt_particle_file_bytes(*this);
    // The bytes are built before the check. When kt_may_write refuses the path nothing is written,
    // and a failed write is only logged.
    if(!kt_may_write(kParticleDataPath)) return;
    if(!kt_fx_write_file(kParticleDataPath, bytes.data(), bytes.size())) kt_log << "Error writing particle data!\n";
}

void ktParticleEngine::save_emitters()
{
    const std::vector<uint8_t> bytes = kt_emitter_file_bytes(*this);
    if(!kt_may_write(kEmitterDataPath)) return;
    if(!kt_fx_write_file(kEmitterDataPath, bytes.data(), bytes.size())) kt_log << "Error writing emitter data!\n";
}

void ktParticleEngine::load_particles()
{
    std::vector<uint8_t> bytes;
    if(!kt_fx_read_file(kParticleDataPath, bytes))
    {
        kt_log << "Could not open particle data!\n";
        return;
    }
    // The reader logs why it refuses a file; its result is not used here.
    kt_read_particle_file(*this, bytes.data(), bytes.size());
}

void ktParticleEngine::load_emitters()
{
    std::vector<uint8_t> bytes;
    if(!kt_fx_read_file(kEmitterDataPath, bytes))
    {
        kt_log << "Could not open emitter data!\n";
        return;
    }
    kt_read_emitter_file(*this, bytes.data(), bytes.size());
}
