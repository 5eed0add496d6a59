#include "fx/particle_files.h"

#include "core/log.h"
#include "fx/fx_files.h"
#include "fx/particle_engine.h"

#include <algorithm>
#include <string>

namespace {

using FloatField = float ktParticleTypeData::*;

// Packed float groups of a type record, in file order.
const FloatField kFloatFields[] = {
    &ktParticleTypeData::life,          &ktParticleTypeData::life_add,
    &ktParticleTypeData::frame,         &ktParticleTypeData::frame_add,
    &ktParticleTypeData::frame_speed,   &ktParticleTypeData::frame_speed_add,
    &ktParticleTypeData::rotation,      &ktParticleTypeData::rotation_add,
    &ktParticleTypeData::rotation_speed, &ktParticleTypeData::rotation_speed_add,
    &ktParticleTypeData::scale,         &ktParticleTypeData::scale_add,
    &ktParticleTypeData::x_scale,       &ktParticleTypeData::x_scale_add,
    &ktParticleTypeData::y_scale,       &ktParticleTypeData::y_scale_add,
    &ktParticleTypeData::x_scale_end,   &ktParticleTypeData::x_scale_end_add,
    &ktParticleTypeData::y_scale_end,   &ktParticleTypeData::y_scale_end_add,
    &ktParticleTypeData::x_friction,    &ktParticleTypeData::y_friction,
    &ktParticleTypeData::wind_scale,    &ktParticleTypeData::wind_scale_add,
    &ktParticleTypeData::gravity,       &ktParticleTypeData::gravity_direction,
};
constexpr uint32_t kFloatCount = sizeof kFloatFields / sizeof kFloatFields[0];
// The smallest type record: id, flags, three emitter ids, the floats and the
// sprite count.
constexpr uint64_t kMinTypeBits = 32 + 4 + 96 + kFloatCount * 32 + 16;
// The smallest emitter record: empty name, id, burst flag, entry count.
constexpr uint64_t kMinEmitterBits = 8 + 32 + 1 + 16;
constexpr uint64_t kEntryBits = 32 + 6 * 32;

void write_magic(BitStream& s, const char* magic)
{
    for(int i = 0; i < 6; ++i) s.write_u8(uint8_t(magic[i]));
}

bool read_magic(BitStream& s, const char* magic)
{
    if(kt_fx_bits_left(s) < 48) return false;
    for(int i = 0; i < 6; ++i)
        if(s.read_u8() != uint8_t(magic[i])) return false;
    return true;
}

// An 8-bit count and that many 6-bit characters; longer names are cut.
void write_name(BitStream& s, const std::string& name)
{
    const uint32_t n = uint32_t(std::min<size_t>(name.size(), 255));
    s.write_u8(uint8_t(n));
    s.write_text(name.data(), n);
}

bool read_name(BitStream& s, std::string& out)
{
    if(kt_fx_bits_left(s) < 8) return false;
    const uint32_t n = s.read_u8();
    if(kt_fx_bits_left(s) < uint64_t(n) * 6) return false;
    out = s.read_text(n);
    return true;
}

// Runs a writer twice: once counting to learn the length, then for real.
template <typename Writer>
std::vector<uint8_t> two_pass(const Writer& write)
{
    BitStream s;
    uint32_t length = 0;
    for(int pass = 0; pass < 2; ++pass)
    {
        s.reset();
        s.set_counting_only(pass == 0);
        write(s, length);
        length = s.byte_length();
    }
    return std::vector<uint8_t>(s.data(), s.data() + s.byte_length());
}

struct TypeRecord {
    uint32_t id;
    ktParticleTypeData data;
    std::vector<std::string> sprites;
};

struct EntryRecord {
    uint32_t type;
    float values[6];
};

struct EmitterRecord {
    std::string name;
    uint32_t id;
    bool burst;
    std::vector<EntryRecord> entries;
};

} // namespace

std::vector<uint8_t> kt_particle_file_bytes(const ktParticleEngine& engine)
{
    return two_pass([&engine](BitStream& s, uint32_t length) {
        write_magic(s, "MW_PRT");
        s.write_u16(kParticleFileVersion);
        s.write_u32(length);
        uint32_t count = 0;
        for(const auto& [id, t] : engine.types()) count += t ? 1 : 0;
        s.write_u32(count);
        for(const auto& [id, t] : engine.types())
        {
            if(!t) continue;
            const ktParticleTypeData& d = t->data;
            s.write_u32(id);
            s.write_bool(d.loop_animation);
            s.write_bool(d.flip_x);
            s.write_bool(d.flip_y);
            s.write_bool(d.collision_tile);
            s.write_u32(d.tile_emitter);
            s.write_u32(d.hitable_emitter);
            s.write_u32(d.hitbox_emitter);
            for(const FloatField f : kFloatFields) kt_fx_write_packed(s, d.*f);
            std::vector<std::string> names;
            for(uint32_t sprite : t->sprites)
                if(names.size() < 0xFFFF) names.push_back(engine.sprites().name_of(sprite));
            s.write_u16(uint16_t(names.size()));
            for(const std::string& name : names) write_name(s, name);
        }
    });
}

bool kt_read_particle_file(ktParticleEngine& engine, const uint8_t* bytes, size_t size)
{
    BitStream s(const_cast<uint8_t*>(bytes), uint32_t(std::min<size_t>(size, UINT32_MAX)));
    if(!read_magic(s, "MW_PRT"))
    {
        kt_log << "Particle data invalid!\n";
        return false;
    }
    if(kt_fx_bits_left(s) < 16 || s.read_u16() <= 11110)
    {
        kt_log << "Particle data out of date!.\n";
        return false;
    }
    if(kt_fx_bits_left(s) < 64)
    {
        kt_log << "Particle data invalid!\n";
        return false;
    }
    s.read_u32();  // file length
    const uint32_t count = s.read_u32();
    std::vector<TypeRecord> records;
    for(uint32_t i = 0; i < count; ++i)
    {
        // A count beyond what the bytes can hold is a damaged file.
        if(kt_fx_bits_left(s) < kMinTypeBits)
        {
            kt_log << "Particle data invalid!\n";
            return false;
        }
        TypeRecord r;
        r.id = s.read_u32();
        r.data.loop_animation = s.read_bool();
        r.data.flip_x = s.read_bool();
        r.data.flip_y = s.read_bool();
        r.data.collision_tile = s.read_bool();
        r.data.tile_emitter = s.read_u32();
        r.data.hitable_emitter = s.read_u32();
        r.data.hitbox_emitter = s.read_u32();
        for(const FloatField f : kFloatFields) r.data.*f = kt_fx_read_packed(s);
        const uint32_t sprites = s.read_u16();
        for(uint32_t k = 0; k < sprites; ++k)
        {
            std::string name;
            if(!read_name(s, name))
            {
                kt_log << "Particle data invalid!\n";
                return false;
            }
            r.sprites.push_back(std::move(name));
        }
        records.push_back(std::move(r));
    }
    for(const TypeRecord& r : records)
    {
        ktParticleType* t = engine.make_type(r.id);
        t->data = r.data;
        for(const std::string& name : r.sprites) t->add_sprite(name);
    }
    const auto& types = engine.types();
    engine.set_next_type_id(types.empty() ? 1 : types.rbegin()->first + 1);
    return true;
}

std::vector<uint8_t> kt_emitter_file_bytes(const ktParticleEngine& engine)
{
    return two_pass([&engine](BitStream& s, uint32_t length) {
        write_magic(s, "MW_EMT");
        s.write_u16(kEmitterFileVersion);
        s.write_u32(length);
        uint32_t count = 0;
        for(const auto& [id, p] : engine.prototypes()) count += p ? 1 : 0;
        s.write_u32(count);
        for(const auto& [id, p] : engine.prototypes())
        {
            if(!p) continue;
            write_name(s, p->name);
            s.write_u32(id);
            s.write_bool(p->burst);
            std::vector<const ktEmitterEntry*> entries;
            for(const ktEmitterEntry& e : p->entries)
                if(e.type && entries.size() < 0xFFFF) entries.push_back(&e);
            s.write_u16(uint16_t(entries.size()));
            for(const ktEmitterEntry* e : entries)
            {
                s.write_u32(e->type->id);
                for(float v : {e->density, e->density_add, e->direction, e->direction_add, e->speed, e->speed_add})
                    kt_fx_write_packed(s, v);
            }
        }
    });
}

bool kt_read_emitter_file(ktParticleEngine& engine, const uint8_t* bytes, size_t size)
{
    BitStream s(const_cast<uint8_t*>(bytes), uint32_t(std::min<size_t>(size, UINT32_MAX)));
    if(!read_magic(s, "MW_EMT"))
    {
        kt_log << "Emitter data invalid!\n";
        return false;
    }
    if(kt_fx_bits_left(s) < 16 || s.read_u16() != kEmitterFileVersion)
    {
        kt_log << "Emitter data out of date!.\n";
        return false;
    }
    if(kt_fx_bits_left(s) < 64)
    {
        kt_log << "Emitter data invalid!\n";
        return false;
    }
    s.read_u32();  // file length
    const uint32_t count = s.read_u32();
    std::vector<EmitterRecord> records;
    for(uint32_t i = 0; i < count; ++i)
    {
        EmitterRecord r;
        if(kt_fx_bits_left(s) < kMinEmitterBits || !read_name(s, r.name) || kt_fx_bits_left(s) < 32 + 1 + 16)
        {
            kt_log << "Emitter data invalid!\n";
            return false;
        }
        r.id = s.read_u32();
        r.burst = s.read_bool();
        const uint32_t entries = s.read_u16();
        if(kt_fx_bits_left(s) < uint64_t(entries) * kEntryBits)
        {
            kt_log << "Emitter data invalid!\n";
            return false;
        }
        r.entries.resize(entries);
        for(EntryRecord& e : r.entries)
        {
            e.type = s.read_u32();
            for(float& v : e.values) v = kt_fx_read_packed(s);
        }
        records.push_back(std::move(r));
    }
    for(const EmitterRecord& r : records)
    {
        ktParticleEmitterPrototype* p = engine.make_prototype(r.name, r.id);
        p->burst = r.burst;
        for(const EntryRecord& e : r.entries)
        {
            auto it = engine.types().find(e.type);
            if(it == engine.types().end() || !it->second) continue;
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
    if(!kt_fx_write_file(kParticleDataPath, bytes.data(), bytes.size())) kt_log << "Error writing particle data!\n";
}

void ktParticleEngine::save_emitters()
{
    const std::vector<uint8_t> bytes = kt_emitter_file_bytes(*this);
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
