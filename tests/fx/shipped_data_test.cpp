// The shipped effect data (content/data, built by tools/fxdata from
// content_src/data/effects.txt) loads into an engine on the built-in
// particle sprites, with every filth prototype the demo uses.

#include "fx/fx_files.h"
#include "fx/particle_engine.h"
#include "fx/particle_files.h"
#include "fx_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads a shipped file under the source tree into a vector. A failed read marks the test failed
// without stopping it.
std::vector<uint8_t> shipped(const char* name)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(kt_fx_read_file(std::string(MW_SOURCE_ROOT) + "/content/data/" + name, bytes)) << name;
    return bytes;
}

TEST(ShippedData, LoadsWithEverySpriteAndEntry)
{
    Ref<ktParticleEngine> e(new ktParticleEngine(nullptr, nullptr, nullptr, "particles"));
    const std::vector<uint8_t> prt = shipped("particle_info"), emt = shipped("emitter_info"),
                               wnd = shipped("wind_data");
    ASSERT_TRUE(kt_read_particle_file(*e, prt.data(), prt.size()));
    ASSERT_TRUE(kt_read_emitter_file(*e, emt.data(), emt.size()));
    EXPECT_GE(e->get_type_count(), 6u);
    // Type 0 is skipped because it carries no sprites.
    for(const auto& [id, t] : e->types())
        if(id != 0) EXPECT_FALSE(t->sprites.empty()) << "type " << id << " names a sprite the engine lacks";
    for(const char* name : {"dust_ground", "dust_wall", "dust_roof", "dust_ground_destroy", "leaf_ground",
                            "leaf_wall_destroy", "sparks_ground"})
    {
        Ref<ktParticleEmitterPrototype> p(e->get_global_emitter_name(name));
        EXPECT_FALSE(p->entries.empty()) << name;
        // Exactly the prototypes whose names contain "_destroy" must be bursts.
        EXPECT_EQ(p->burst, std::string(name).find("_destroy") != std::string::npos) << name;
    }
    ktFluidParameters wind;
    // The wind file must also parse, which fills `wind`.
    EXPECT_TRUE(kt_parse_wind_file(wnd.data(), wnd.size(), wind));
}

} // namespace
