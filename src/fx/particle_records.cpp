/*
 * Converts particle type and emitter records to bit-packed file bytes and back. Both writers hand
 * a lambda to two_pass, which writes the shared header of magic, version, byte length and record
 * count, then the records, running everything twice so the length field is right. Both parsers
 * check the magic and version, then test every count against the bits still left before reading.
 * They collect records in a local vector that replaces out only once the whole file has parsed.
 * Field order must match exactly between writer and parser, since nothing in the stream marks
 * where a field starts.
 */
#include "fx/particle_records.h"

#include "core/log.h"
#include "fx/fx_files.h"

#include <algorithm>

namespace {

using FloatField = float ktParticleTypeData::*;

// Packed float groups of a type record, in file order.
const FloatField kFloatFields[] = {
    &ktParticleTypeData::life,           &ktParticleTypeData::life_add,
    &ktParticleTypeData::frame,          &ktParticleTypeData::frame_add,
    &ktParticleTypeData::frame_speed,    &ktParticleTypeData::frame_speed_add,
    &ktParticleTypeData::rotation,       &ktParticleTypeData::rotation_add,
    &ktParticleTypeData::rotation_speed, &ktParticleTypeData::rotation_speed_add,
    &ktParticleTypeData::scale,          &ktParticleTypeData::scale_add,
    &ktParticleTypeData::x_scale,        &ktParticleTypeData::x_scale_add,
    &ktParticleTypeData::y_scale,        &ktParticleTypeData::y_scale_add,
    &ktParticleTypeData::x_scale_end,    &ktParticleTypeData::x_scale_end_add,
    &ktParticleTypeData::y_scale_end,    &ktParticleTypeData::y_scale_end_add,
    &ktParticleTypeData::x_friction,     &ktParticleTypeData::y_friction,
    &ktParticleTypeData::wind_scale,     &ktParticleTypeData::wind_scale_add,
    &ktParticleTypeData::gravity,        &ktParticleTypeData::gravity_direction,
};
// 26 fields. The array order is the file order, so reordering or inserting a field changes the
// layout and old files no longer line up.
constexpr uint32_t kFloatCount = sizeof kFloatFields / sizeof kFloatFields[0];
// The smallest type record: id, flags, three emitter ids, the floats and the
// sprite count.
constexpr uint64_t kMinTypeBits = 32 + 4 + 96 + kFloatCount * 32 + 16;
// The smallest emitter record: empty name, id, burst flag, entry count.
constexpr uint64_t kMinEmitterBits = 8 + 32 + 1 + 16;
// An emitter entry is a type id plus six packed floats, each counted at 32 bits like the minimum
// sizes above, so 224 bits; with 26 floats kMinTypeBits works out to 980.
constexpr uint64_t kEntryBits = 32 + 6 * 32;

// An 8-bit count and that many 6-bit characters; longer names are cut.
void write_name(BitStream& s, const std::string& name)
{
    // Names longer than 255 characters are cut to fit the 8-bit count: a 300-character name is
    // stored as its first 255.
    const uint32_t n = uint32_t(std::min<size_t>(name.size(), 255));
    s.write_u8(uint8_t(n));
    s.write_text(name.data(), n);
}

bool read_name(BitStream& s, std::string& out)
{
    // The count and then n six-bit characters are each checked against the bits left, so a damaged
    // count fails here instead of reading past the end.
    if(kt_fx_bits_left(s) < 8) return false;
    const uint32_t n = s.read_u8();
    if(kt_fx_bits_left(s) < uint64_t(n) * 6) return false;
    out = s.read_text(n);
    return true;
}

// The common head: magic, version (checked by the caller), length, count.
// Runs a writer twice: once counting to learn the length, then for real.
template <typename Writer>
std::vector<uint8_t> two_pass(const char* magic, uint16_t version, uint32_t count, const Writer& write)
{
    BitStream s;
    uint32_t length = 0;
    for(int pass = 0; pass < 2; ++pass)
    {
        s.reset();
        s.set_counting_only(pass == 0);
        kt_fx_write_magic(s, magic);
        s.write_u16(version);
        // The first pass writes 0 here. The field has a fixed width, so the counted size is
        // unchanged, and the second pass stores the real total.
        s.write_u32(length);
        s.write_u32(count);
        write(s);
        // The byte length of the whole file, header included.
        length = s.byte_length();
    }
    return std::vector<uint8_t>(s.data(), s.data() + s.byte_length());
}

} // namespace

std::vector<uint8_t> kt_particle_records_bytes(const std::vector<ktParticleTypeRecord>& types)
{
    return two_pass("MW_PRT", kParticleFileVersion, uint32_t(types.size()), [&types](BitStream& s) {
        for(const ktParticleTypeRecord& r : types)
        {
            const ktParticleTypeData& d = r.data;
            s.write_u32(r.id);
            s.write_bool(d.loop_animation);
            s.write_bool(d.flip_x);
            s.write_bool(d.flip_y);
            s.write_bool(d.collision_tile);
            s.write_u32(d.tile_emitter);
            s.write_u32(d.hitable_emitter);
            s.write_u32(d.hitbox_emitter);
            for(const FloatField f : kFloatFields) kt_fx_write_packed(s, d.*f);
            // At most 65535 sprite names fit the 16-bit count; any beyond that are dropped.
            const size_t n = std::min<size_t>(r.sprites.size(), 0xFFFF);
            s.write_u16(uint16_t(n));
            for(size_t i = 0; i < n; ++i) write_name(s, r.sprites[i]);
        }
    });
}

std::vector<uint8_t> kt_emitter_records_bytes(const std::vector<ktEmitterRecord>& emitters)
{
    return two_pass("MW_EMT", kEmitterFileVersion, uint32_t(emitters.size()), [&emitters](BitStream& s) {
        for(const ktEmitterRecord& r : emitters)
        {
            write_name(s, r.name);
            s.write_u32(r.id);
            s.write_bool(r.burst);
            const size_t n = std::min<size_t>(r.entries.size(), 0xFFFF);
            s.write_u16(uint16_t(n));
            for(size_t i = 0; i < n; ++i)
            {
                s.write_u32(r.entries[i].type);
                for(float v : r.entries[i].values) kt_fx_write_packed(s, v);
            }
        }
    });
}

bool kt_parse_particle_records(const uint8_t* bytes, size_t size, std::vector<ktParticleTypeRecord>& out)
{
    // The size is clamped to the stream's 32-bit length.
    BitStream s(const_cast<uint8_t*>(bytes), uint32_t(std::min<size_t>(size, UINT32_MAX)));
    if(!kt_fx_read_magic(s, "MW_PRT"))
    {
        kt_log << "Particle data invalid!\n";
        return false;
    }
    // Any version above 11110 is accepted, so 11111 and 11112 both load. A file too short to hold
    // the field is refused as out of date.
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
    // The stored length is read past and not compared with size; the per-record checks guard the
    // reads.
    s.read_u32(); // file length
    const uint32_t count = s.read_u32();
    std::vector<ktParticleTypeRecord> records;
    for(uint32_t i = 0; i < count; ++i)
    {
        // A count beyond what the bytes can hold is a damaged file.
        if(kt_fx_bits_left(s) < kMinTypeBits)
        {
            kt_log << "Particle data invalid!\n";
            return false;
        }
        ktParticleTypeRecord r;
        r.id = s.read_u32();
        r.data.loop_animation = s.read_bool();
        r.data.flip_x = s.read_bool();
        r.data.flip_y = s.read_bool();
        r.data.collision_tile = s.read_bool();
        r.data.tile_emitter = s.read_u32();
        r.data.hitable_emitter = s.read_u32();
        r.data.hitbox_emitter = s.read_u32();
        for(const FloatField f : kFloatFields) r.data.*f = kt_fx_read_packed(s);
        // The sprite count needs no check of its own, because each name is checked as it is read.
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
    // out is only replaced here, so a refusal leaves it as the caller had it.
    out = std::move(records);
    return true;
}

bool kt_parse_emitter_records(const uint8_t* bytes, size_t size, std::vector<ktEmitterRecord>& out)
{
    BitStream s(const_cast<uint8_t*>(bytes), uint32_t(std::min<size_t>(size, UINT32_MAX)));
    if(!kt_fx_read_magic(s, "MW_EMT"))
    {
        kt_log << "Emitter data invalid!\n";
        return false;
    }
    // Unlike the particle file, only exactly kEmitterFileVersion is accepted.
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
    s.read_u32(); // file length
    const uint32_t count = s.read_u32();
    std::vector<ktEmitterRecord> records;
    for(uint32_t i = 0; i < count; ++i)
    {
        ktEmitterRecord r;
        // The minimum record size is checked first, then the name with its own checks, then room
        // for the id, burst flag and 16-bit entry count.
        if(kt_fx_bits_left(s) < kMinEmitterBits || !read_name(s, r.name) || kt_fx_bits_left(s) < 32 + 1 + 16)
        {
            kt_log << "Emitter data invalid!\n";
            return false;
        }
        r.id = s.read_u32();
        r.burst = s.read_bool();
        const uint32_t entries = s.read_u16();
        // Entries are checked as one block before resizing. For example, 3 entries need 672 bits.
        // This way a damaged count of up to 65535 can't allocate records the bytes can't fill.
        if(kt_fx_bits_left(s) < uint64_t(entries) * kEntryBits)
        {
            kt_log << "Emitter data invalid!\n";
            return false;
        }
        r.entries.resize(entries);
        for(ktEmitterEntryRecord& e : r.entries)
        {
            e.type = s.read_u32();
            for(float& v : e.values) v = kt_fx_read_packed(s);
        }
        records.push_back(std::move(r));
    }
    out = std::move(records);
    return true;
}
