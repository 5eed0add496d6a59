// libFuzzer target for the font metadata reader: tools/run-font-fuzz.sh
// builds it with clang (-fsanitize=fuzzer,address) and runs it for a bounded
// time on seeds written from small generated records.
//
// Built with MW_FONT_FUZZ_SEEDS instead, it is a small program that writes
// those seeds into the folder given as its argument.

#include "sprites/font_record.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> seed_record(uint32_t glyphs, uint32_t first)
{
    ktFontRecord r;
    r.size = 20;
    r.ascent = 18;
    for(uint32_t k = 0; k < glyphs; ++k)
    {
        r.glyphs.emplace_back(first + k, k);
        r.advances.emplace_back(first + k, int32_t(k % 13));
    }
    return serialize_font_record(r);
}

} // namespace

#ifdef MW_FONT_FUZZ_SEEDS
int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> seeds{seed_record(0, 0), seed_record(3, 65), seed_record(40, 1000)};
    for(size_t n = 0; n < seeds.size(); ++n)
    {
        const std::string path = std::string(argv[1]) + "/seed_record_" + std::to_string(n);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(seeds[n].data(), 1, seeds[n].size(), f) != seeds[n].size())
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
    ktFontRecord record;
    if(parse_font_record(data, size, record) != ktFontRecordStatus::ok) return 0;
    // Touch what layout touches: lookups inside and beyond the direct table.
    volatile int64_t sum = 0;
    for(uint32_t code : {0u, 10u, 65u, 1024u, 1025u, 0x20ACu, 0xFFFFFFFFu})
        sum = sum + record.frame(code) + record.advance(code);
    for(const auto& [code, frame] : record.glyphs) sum = sum + record.frame(code) + frame;
    return 0;
}
#endif
