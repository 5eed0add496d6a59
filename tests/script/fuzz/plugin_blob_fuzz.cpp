// libFuzzer target for the plug-in blob readers: the trailer, the keyed
// hash check and the metadata, embed and source sections, read both from
// the trailer's offsets and in sequence. tools/run-plugin-fuzz.sh builds it
// with clang (-fsanitize=fuzzer,address) and runs it for a bounded time.
//
// Built with MW_PLUGIN_FUZZ_SEEDS instead, it writes a few well-formed
// blobs into the folder given as its argument.

#include "script/plugin_blob.h"

#include <cstdio>
#include <string>

namespace {

const uint8_t kKey[kPluginKeyBytes] = {7, 7, 7};

std::string sample_blob(int variant)
{
    BitStream out;
    const char fake_bytecode[] = "not really bytecode";
    out.write_bits(fake_bytecode, 8 * (sizeof fake_bytecode));
    ktPluginTrailer t;
    t.metadata_offset = out.byte_length();
    ktPluginMetadata m;
    m.classes["door"] = "trigger";
    if(variant > 0) m.properties[{"door", "width"}] = "label";
    if(variant > 1) m.methods[{"door", "void open(int)"}] = "action";
    write_plugin_metadata(out, m);
    t.embeds_offset = out.byte_length();
    write_plugin_embeds(out, {{"picture", std::string(variant * 40, 'x')}});
    t.sources_offset = out.byte_length();
    write_plugin_sources(out, {{"door.as", "class door { int width; }"}, {"inc/a.as", "int a() { return 1; }"}});
    return seal_plugin_blob(std::string(reinterpret_cast<const char*>(out.data()), out.byte_length()), t, kKey);
}

} // namespace

#ifdef MW_PLUGIN_FUZZ_SEEDS
int main(int argc, char** argv)
{
    if(argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for(int v = 0; v < 3; ++v)
    {
        const std::string blob = sample_blob(v);
        const std::string path = std::string(argv[1]) + "/seed_blob_" + std::to_string(v);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if(!f || std::fwrite(blob.data(), 1, blob.size(), f) != blob.size()) return 1;
        std::fclose(f);
    }
    return 0;
}
#else
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string blob(reinterpret_cast<const char*>(data), size);
    (void)plugin_blob_sealed_with(blob, kKey);
    std::string error;
    (void)read_plugin_blob_contents(blob, error);
    std::string copy = blob;
    BitStream in(copy.data(), uint32_t(copy.size()));
    (void)read_plugin_metadata(in);
    (void)read_plugin_embeds(in);
    (void)read_plugin_sources(in);
    return 0;
}
#endif
