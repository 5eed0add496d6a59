// libFuzzer target for the reader of the settings, statistics and fog
// preset files (the header and the persist records after it); built and run
// by tools/run-persist-fuzz.sh. Built with MW_PERSIST_FILE_FUZZ_SEEDS it
// writes seed files into the folder given as its argument instead.

#include "levels/persist_record.h"
#include "persist/persist_files.h"

#include <cstdio>
#include <string>

#ifdef MW_PERSIST_FILE_FUZZ_SEEDS
int main(int argc, char** argv)
{
    if(argc != 2) return 2;
    ktPersistRecords records = {
        ktPersistRecord::make_float("volume", -0.25f), ktPersistRecord::make_int("jump_key", 32),
        ktPersistRecord::make_string("name", "Ada"),   ktPersistRecord::make_bool("fullscreen", true),
        ktPersistRecord::make_vec2("spawn", 1.5f, -2),
    };
    ktPersistRecord keys = ktPersistRecord::make_array("keys", persist_int);
    keys.words = {1, 2, 3};
    records.push_back(keys);
    records.push_back(ktPersistRecord::make_object("tool", {ktPersistRecord::make_uint("weight", 7)}));
    int n = 0;
    for(ktPersistFileKind kind : {ktPersistFileKind::config, ktPersistFileKind::stats, ktPersistFileKind::fog_presets})
    {
        const auto bytes = build_persist_file(kind, records);
        const std::string path = std::string(argv[1]) + "/seed_file_" + std::to_string(n++);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        std::fclose(f);
    }
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for(ktPersistFileKind kind : {ktPersistFileKind::config, ktPersistFileKind::stats, ktPersistFileKind::fog_presets})
    {
        ktPersistRecords records;
        if(parse_persist_file(kind, data, size, records))
        {
            // What was read writes again.
            build_persist_file(kind, records);
            describe_persist_records(records);
        }
    }
    return 0;
}
#endif
