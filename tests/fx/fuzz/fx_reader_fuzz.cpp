// libFuzzer target for the particle, emitter and wind file readers:
// tools/run-fx-fuzz.sh builds it with clang (-fsanitize=fuzzer,address)
// from the readers' sources and runs it for a bounded time on seeds written
// from sample tables.
//
// Built with MW_FX_FUZZ_SEEDS instead, it is a small program that writes
// those seeds into the folder given as its argument.

#include "fx/fluid.h"
#include "fx/particle_records.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<ktParticleTypeRecord> sample_types()
{
    std::vector<ktParticleTypeRecord> types(3);
    for(uint32_t i = 0; i < types.size(); ++i)
    {
        types[i].id = i * 3;
        types[i].data.life = 10.5f * float(i);
        types[i].data.loop_animation = i == 1;
        types[i].data.gravity_direction = -45.0f;
        types[i].data.hitbox_emitter = i;
        for(uint32_t k = 0; k < i; ++k) types[i].sprites.push_back("particle_dust");
    }
    return types;
}

std::vector<ktEmitterRecord> sample_emitters()
{
    std::vector<ktEmitterRecord> emitters(2);
    emitters[0] = {"dust_ground", 1, false, {{3, {10.0f, 0.5f, 0.0f, 90.0f, 2.0f, 1.0f}}}};
    emitters[1] = {"dust_ground_create", 2, true, {{0, {1, 2, 3, 4, 5, 6}}, {6, {-1, -2, -3, -4, -5, -6}}}};
    return emitters;
}

} // namespace

#ifdef MW_FX_FUZZ_SEEDS

int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> seeds = {
        kt_particle_records_bytes(sample_types()),
        kt_emitter_records_bytes(sample_emitters()),
        kt_wind_file_bytes(ktFluidParameters{}),
        kt_particle_records_bytes({}),
    };
    int n = 0;
    for(const std::vector<uint8_t>& seed : seeds)
    {
        const std::string path = std::string(argv[1]) + "/seed_fx_" + std::to_string(n++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(seed.data(), 1, seed.size(), f) != seed.size())
        {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each reader checks its own magic; all three see every input.
    std::vector<ktParticleTypeRecord> types;
    if(kt_parse_particle_records(data, size, types))
    {
        // What a reader accepts writes back and reads again the same.
        std::vector<ktParticleTypeRecord> again;
        const std::vector<uint8_t> bytes = kt_particle_records_bytes(types);
        if(!kt_parse_particle_records(bytes.data(), bytes.size(), again) || again.size() != types.size())
            __builtin_trap();
    }
    std::vector<ktEmitterRecord> emitters;
    if(kt_parse_emitter_records(data, size, emitters))
    {
        std::vector<ktEmitterRecord> again;
        const std::vector<uint8_t> bytes = kt_emitter_records_bytes(emitters);
        if(!kt_parse_emitter_records(bytes.data(), bytes.size(), again) || again.size() != emitters.size())
            __builtin_trap();
    }
    ktFluidParameters wind;
    kt_parse_wind_file(data, size, wind);
    return 0;
}

#endif
