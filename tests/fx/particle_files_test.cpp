// The particle type file (MW_PRT) and the global emitter file (MW_EMT):
// layouts, round trips, versions, dropped entries, the spark emitters and
// damaged input.

#include "core/log.h"
#include "fx/fx_files.h"
#include "fx/particle_files.h"
#include "fx_fixture.h"
#include "persist/bit_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <random>
#include <vector>

namespace {

// Reads four bytes starting at `at` as a little-endian unsigned 32-bit value, low byte first;
// bytes 10 00 00 00 give 16. The caller keeps `at + 3` inside the vector, since indexing is
// unchecked.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A table of two types (1 and 4) with every kind of field set.
void fill_types(TestEngine& t)
{
    ktParticleType* a = t->make_type(1);
    a->add_sprite("four");
    a->add_sprite("eight");
    ktParticleTypeData& d = a->data;
    d.life = 0.5f;
    d.life_add = 1.0f / 3.0f;
    d.frame_speed = -2.25f;
    d.loop_animation = true;
    d.flip_y = true;
    d.collision_tile = true;
    d.tile_emitter = 7;
    d.hitbox_emitter = 0xFFFFFFFFu;
    d.gravity = 12.75f;
    d.gravity_direction = -90.0f;
    d.x_scale_end_add = 3.0f;
    d.wind_scale = 0.125f;
    ktParticleType* b = t->make_type(4);
    b->data.flip_x = true;
    b->data.x_friction = 0.03125f;
}

// The header is 16 bytes: a 6-byte magic, a 16-bit little-endian version at byte 6, the file
// length at byte 8 and the type count at byte 12. Records follow, bit-packed from bit 128.
TEST(ParticleFiles, ParticleFileHeaderAndFirstRecord)
{
    TestEngine t;
    fill_types(t);
    const std::vector<uint8_t> bytes = kt_particle_file_bytes(*t.engine);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), "MW_PRT", 6), 0);
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 11112);
    EXPECT_EQ(u32_at(bytes, 8), bytes.size()) << "file length";
    // fill_types made two types, yet the count is 3: the writer also writes type 0, which a fresh
    // engine already holds (a refused load below leaves exactly one type).
    EXPECT_EQ(u32_at(bytes, 12), 3u) << "types 0, 1 and 4";
    // Type 0 first: id, four flag bits, three ids, 26 packed floats, no sprites.
    BitStream s(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    s.set_position(16 * 8);
    EXPECT_EQ(s.read_u32(), 0u);
    // Skips the rest of type 0's fixed part: 32-bit id + 4 flag bits + three 32-bit ids (96) + 26
    // floats of 32 bits (832) = 964 bits, which lands on its 16-bit sprite count. The 4 flag bits
    // mean later fields are not byte-aligned.
    s.set_position(16 * 8 + 32 + 4 + 96 + 26 * 32);
    EXPECT_EQ(s.read_u16(), 0u);
    // Type 1: flags in order loop, flip_x, flip_y, collision_tile.
    EXPECT_EQ(s.read_u32(), 1u);
    // The one clear bit of 0b1101 is bit 1, flip_x's place, so loop sits in the lowest bit.
    EXPECT_EQ(s.read_value(4), 0b1101u);
    // The three ids in order: tile_emitter 7, hitable_emitter left at 0, and hitbox_emitter with
    // all bits set.
    EXPECT_EQ(s.read_u32(), 7u);
    EXPECT_EQ(s.read_u32(), 0u);
    EXPECT_EQ(s.read_u32(), 0xFFFFFFFFu);
    // Floats are 16.16 fixed point, 16 integer and 16 fraction bits, so 0.5 is stored exactly.
    EXPECT_EQ(s.read_packed_float(16, 16), 0.5f) << "life";
    // Skips the other 25 floats to the sprite count. Each sprite is then a u8 length followed by
    // that many characters of its name.
    s.set_position(s.position() + 25 * 32);
    EXPECT_EQ(s.read_u16(), 2u);
    EXPECT_EQ(s.read_u8(), 4u);
    EXPECT_EQ(s.read_text(4), "four");
}

TEST(ParticleFiles, ParticleRoundTrip)
{
    TestEngine t;
    fill_types(t);
    const std::vector<uint8_t> bytes = kt_particle_file_bytes(*t.engine);
    TestEngine u;
    ASSERT_TRUE(kt_read_particle_file(*u.engine, bytes.data(), bytes.size()));
    ASSERT_EQ(u->get_type_count(), 3u);
    // The next free id is one past the highest loaded id, 4.
    EXPECT_EQ(u->next_type_id(), 5u);
    const ktParticleType& a = *u->types().at(1);
    EXPECT_EQ(a.data.life, 0.5f) << "0.5 exactly";
    // 1/3 has no exact 16-bit fraction, so it only has to come back within one step of 1/65536.
    EXPECT_NEAR(a.data.life_add, 1.0f / 3.0f, 1.0 / 65536.0);
    EXPECT_EQ(a.data.frame_speed, -2.25f);
    EXPECT_TRUE(a.data.loop_animation);
    EXPECT_FALSE(a.data.flip_x);
    EXPECT_TRUE(a.data.flip_y);
    EXPECT_TRUE(a.data.collision_tile);
    EXPECT_EQ(a.data.tile_emitter, 7u);
    EXPECT_EQ(a.data.hitable_emitter, 0u);
    EXPECT_EQ(a.data.hitbox_emitter, 0xFFFFFFFFu);
    EXPECT_EQ(a.data.gravity, 12.75f);
    EXPECT_EQ(a.data.gravity_direction, -90.0f);
    EXPECT_EQ(a.data.x_scale_end_add, 3.0f);
    EXPECT_EQ(a.data.wind_scale, 0.125f);
    // Sprites travel as names and come back as the ids the reading engine holds for "four" and
    // "eight".
    EXPECT_EQ(a.sprites, (std::vector<uint32_t>{7, 9}));
    EXPECT_TRUE(u->types().at(4)->data.flip_x);
    EXPECT_EQ(u->types().at(4)->data.x_friction, 0.03125f);
    // Identical bytes on the second save show the first load lost no field and the rounding does
    // not drift.
    EXPECT_EQ(kt_particle_file_bytes(*u.engine), bytes) << "saving again gives the same bytes";
}

TEST(ParticleFiles, ParticleVersions)
{
    TestEngine t;
    fill_types(t);
    std::vector<uint8_t> bytes = kt_particle_file_bytes(*t.engine);
    // The list does not include the writer's own 11112. Only 11111 loads; 11110 and 100 are
    // refused as out of date.
    for(const uint16_t version : {uint16_t(11111), uint16_t(11110), uint16_t(100)})
    {
        // Patches the little-endian version in place. Every other byte stays as written across the
        // iterations.
        bytes[6] = uint8_t(version & 0xFF);
        bytes[7] = uint8_t(version >> 8);
        TestEngine u;
        LogCapture log;
        const bool loaded = kt_read_particle_file(*u.engine, bytes.data(), bytes.size());
        EXPECT_EQ(loaded, version == 11111) << version;
        // A refused file leaves only the type the engine started with.
        EXPECT_EQ(u->get_type_count(), loaded ? 3u : 1u);
        if(!loaded) EXPECT_NE(log.text().find("Particle data out of date!.\n"), std::string::npos);
    }
}

// The emitter header repeats the particle layout with magic MW_EMT, version 1 and the prototype
// count at byte 12. Each prototype then holds a u8 name length, the name, a u32 id, a 1-bit burst
// flag and a u16 entry count. Each entry is a u32 type id followed by packed floats, density
// first.
TEST(ParticleFiles, EmitterLayoutRoundTripAndDroppedEntries)
{
    TestEngine t;
    fill_types(t);
    ktParticleEmitterPrototype* p = t->make_prototype("dust_ground", 3);
    p->burst = true;
    p->add_entry(t->types().at(1));
    p->entries[0].density = 2.5f;
    p->entries[0].direction = -45.0f;
    p->entries[0].speed_add = 1.0f / 3.0f;
    p->add_entry(t->types().at(4));
    t->make_prototype("leaf", 8)->add_entry(t->types().at(0));
    const std::vector<uint8_t> bytes = kt_emitter_file_bytes(*t.engine);
    EXPECT_EQ(std::memcmp(bytes.data(), "MW_EMT", 6), 0);
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 1);
    EXPECT_EQ(u32_at(bytes, 8), bytes.size());
    EXPECT_EQ(u32_at(bytes, 12), 2u);
    BitStream s(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    s.set_position(16 * 8);
    EXPECT_EQ(s.read_u8(), 11u);
    EXPECT_EQ(s.read_text(11), "dust_ground");
    EXPECT_EQ(s.read_u32(), 3u);
    EXPECT_TRUE(s.read_bool());
    EXPECT_EQ(s.read_u16(), 2u);
    EXPECT_EQ(s.read_u32(), 1u);
    EXPECT_EQ(s.read_packed_float(16, 16), 2.5f);

    // The reader knows only types 0 and 1: the entry of type 4 is dropped.
    TestEngine u;
    // The reader holds types 0 and 1 only.
    u->make_type(1);
    ASSERT_TRUE(kt_read_emitter_file(*u.engine, bytes.data(), bytes.size()));
    const ktParticleEmitterPrototype& d = *u->prototypes().at(3);
    EXPECT_EQ(d.name, "dust_ground");
    EXPECT_TRUE(d.burst);
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].type, u->types().at(1));
    EXPECT_EQ(d.entries[0].density, 2.5f);
    // density_add was never set here. 0.0001 is not a whole number of 1/65536 steps, so a
    // tolerance of two steps is allowed.
    EXPECT_NEAR(d.entries[0].density_add, 0.0001f, 1.0 / 32768.0);
    EXPECT_EQ(d.entries[0].direction, -45.0f);
    EXPECT_NEAR(d.entries[0].speed_add, 1.0f / 3.0f, 1.0 / 65536.0);
    EXPECT_EQ(d.entries[0].speed, 5.0f);
    // "leaf" keeps its entry because it uses type 0, which every engine has.
    Ref<ktParticleEmitterPrototype> by_name(u->get_global_emitter_name("leaf"));
    EXPECT_EQ(by_name->id, 8u);
    EXPECT_EQ(by_name->entries.size(), 1u);
}

// Loading adds three spark emitters with ids counting on from one past the highest loaded id, 20.
// The count becomes the 2 loaded prototypes plus 3.
TEST(ParticleFiles, SparkEmittersExistAfterLoading)
{
    TestEngine t;
    t->make_prototype("a", 4);
    t->make_prototype("b", 20);
    const std::vector<uint8_t> bytes = kt_emitter_file_bytes(*t.engine);
    TestEngine u;
    ASSERT_TRUE(kt_read_emitter_file(*u.engine, bytes.data(), bytes.size()));
    uint32_t ids[3];
    int i = 0;
    for(const char* name : {"sparks_ground", "sparks_roof", "sparks_wall"})
    {
        Ref<ktParticleEmitterPrototype> p(u->get_global_emitter_name(name));
        EXPECT_TRUE(p->spark);
        EXPECT_EQ(p->sound_name, "sfx_sparks");
        ids[i++] = p->id;
    }
    EXPECT_EQ(ids[0], 21u);
    EXPECT_EQ(ids[1], 22u);
    EXPECT_EQ(ids[2], 23u);
    EXPECT_EQ(u->get_global_count(), 5u);

    // Spark emitters that are in the file keep their ids and get the flag.
    const std::vector<uint8_t> again = kt_emitter_file_bytes(*u.engine);
    TestEngine v;
    ASSERT_TRUE(kt_read_emitter_file(*v.engine, again.data(), again.size()));
    Ref<ktParticleEmitterPrototype> w(v->get_global_emitter_name("sparks_wall"));
    EXPECT_EQ(w->id, 23u);
    EXPECT_TRUE(w->spark);
    EXPECT_EQ(v->get_global_count(), 5u);
}

// Every case must fail, log its message and leave what the engine already held unchanged. Here
// that is type 0 plus type 9, whose life of 4 must survive.
TEST(ParticleFiles, RefusedFilesLeaveTheTablesAlone)
{
    TestEngine t;
    fill_types(t);
    t->make_prototype("x", 2)->add_entry(t->types().at(1));
    const std::vector<uint8_t> prt = kt_particle_file_bytes(*t.engine);
    const std::vector<uint8_t> emt = kt_emitter_file_bytes(*t.engine);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    std::vector<uint8_t> wrong_magic = prt;
    // Changes the fourth character of the magic.
    wrong_magic[3] = 'X';
    std::vector<uint8_t> emt_version = emt;
    emt_version[6] = 2;
    std::vector<uint8_t> huge_count = prt;
    // Byte 15 is the high byte of the count at byte 12, which pushes the count to at least
    // 0x7F000000 records, far more than the bytes can hold.
    huge_count[15] = 0x7F;
    std::vector<uint8_t> huge_entries = emt;
    // A 7-byte cut ends inside the version field, so it reports "out of date" and not "invalid".
    // Cutting the last 3 bytes leaves the final record short.
    const Case particle_cases[] = {
        {"empty", {}, "Particle data invalid!\n"},
        {"wrong magic", wrong_magic, "Particle data invalid!\n"},
        {"cut in the header", std::vector<uint8_t>(prt.begin(), prt.begin() + 7), "Particle data out of date!.\n"},
        {"cut in a record", std::vector<uint8_t>(prt.begin(), prt.end() - 3), "Particle data invalid!\n"},
        {"count beyond the bytes", huge_count, "Particle data invalid!\n"},
    };
    for(const Case& c : particle_cases)
    {
        SCOPED_TRACE(c.what);
        TestEngine u;
        u->make_type(9)->data.life = 4.0f;
        LogCapture log;
        EXPECT_FALSE(kt_read_particle_file(*u.engine, c.bytes.data(), c.bytes.size()));
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        EXPECT_EQ(u->get_type_count(), 2u);
        EXPECT_EQ(u->types().at(9)->data.life, 4.0f);
    }
    // A particle file fails the emitter magic check. Version 2 is newer than the 1 the writer
    // emits.
    const Case emitter_cases[] = {
        {"particle file", prt, "Emitter data invalid!\n"},
        {"version 2", emt_version, "Emitter data out of date!.\n"},
        {"cut", std::vector<uint8_t>(emt.begin(), emt.end() - 1), "Emitter data invalid!\n"},
    };
    for(const Case& c : emitter_cases)
    {
        SCOPED_TRACE(c.what);
        TestEngine u;
        LogCapture log;
        EXPECT_FALSE(kt_read_emitter_file(*u.engine, c.bytes.data(), c.bytes.size()));
        EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
        // Unlike a successful load, a refused one must not add the spark emitters either.
        EXPECT_EQ(u->get_global_count(), 0u) << "not even the spark emitters";
    }
}

// Random damage never crashes a reader.
TEST(ParticleFiles, DamagedBytesAreSurvived)
{
    TestEngine t;
    fill_types(t);
    t->make_prototype("x", 2)->add_entry(t->types().at(1));
    const std::vector<uint8_t> files[2] = {kt_particle_file_bytes(*t.engine), kt_emitter_file_bytes(*t.engine)};
    // A fixed seed makes every run apply the same damage.
    std::mt19937 rng(14);
    LogCapture log;
    for(int round = 0; round < 400; ++round)
    {
        // Rounds alternate between the particle file and the emitter file.
        std::vector<uint8_t> b = files[round % 2];
        // Flips between 1 and 8 random bits anywhere in the file.
        const int flips = 1 + int(rng() % 8);
        for(int i = 0; i < flips; ++i) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
        // About one round in three also truncates the buffer to a random shorter length, which can
        // be zero.
        if(rng() % 3 == 0) b.resize(rng() % b.size());
        TestEngine u;
        // Both readers get every damaged buffer and their results are ignored. The test only
        // requires that each call returns.
        kt_read_particle_file(*u.engine, b.data(), b.size());
        kt_read_emitter_file(*u.engine, b.data(), b.size());
    }
}

TEST(ParticleFiles, PackedFloatsRoundToTheNearestStep)
{
    for(const float v : {0.5f, 1.0f / 3.0f, -1.0f / 3.0f, -2.0f, 0.0001f, 1234.567f, -0.75f, 30000.75f})
    {
        BitStream s;
        kt_fx_write_packed(s, v);
        EXPECT_EQ(s.byte_length(), 4u);
        BitStream r(s.data(), 4);
        // Allows one 16.16 step of error, plus 0.001 for values above 1000 in magnitude.
        EXPECT_NEAR(r.read_packed_float(16, 16), v, 1.0 / 65536.0 + 1e-3 * (std::fabs(v) > 1000)) << v;
    }
}

TEST(ParticleFiles, EngineSaveAndLoadThroughContentData)
{
    // The engine works in a folder of its own with content/data inside.
    const auto saved = std::filesystem::current_path();
    // Naming the folder after the process id keeps concurrent test runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("mw_fx_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "content" / "data");
    // The current directory is process-wide, so it is restored before the folder is removed at the
    // end.
    std::filesystem::current_path(dir);
    {
        TestEngine t;
        fill_types(t);
        t->make_prototype("dust_ground", 2)->add_entry(t->types().at(4));
        t->save_particles();
        t->save_emitters();
        TestEngine u;
        u->load_particles();
        u->load_emitters();
        EXPECT_EQ(u->get_type_count(), 3u);
        // One saved prototype plus the three spark emitters added on load.
        EXPECT_EQ(u->get_global_count(), 4u);
        EXPECT_EQ(kt_particle_file_bytes(*u.engine), kt_particle_file_bytes(*t.engine));
    }
    {
        // With content gone, both opens fail. Saving also fails because content/data no longer
        // exists to write into.
        std::filesystem::remove_all(dir / "content");
        TestEngine u;
        LogCapture log;
        u->load_particles();
        u->load_emitters();
        u->save_particles();
        EXPECT_NE(log.text().find("Could not open particle data!\n"), std::string::npos);
        EXPECT_NE(log.text().find("Could not open emitter data!\n"), std::string::npos);
        EXPECT_NE(log.text().find("Error writing particle data!\n"), std::string::npos);
    }
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(dir);
}

} // namespace
