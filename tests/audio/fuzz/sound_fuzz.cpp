// libFuzzer target for the sound loading paths: the WAV chunk walk, the
// whole-file Ogg decode of load_sound, and the streaming decode over memory
// with the loop seeks the streaming thread makes. Built and run by
// tools/run-sound-fuzz.sh.
//
// Built with -DMW_SOUND_FUZZ_SEEDS instead, it is a small program that
// writes seed files (WAV and Ogg made by the engine's encoders) into the
// folder given as its argument.

#include "audio/sound_decode.h"

#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void exercise_stream(const uint8_t* data, size_t size)
{
    ktOggMemory memory{data, uint32_t(size), 0};
    OggVorbis_File decoder;
    if(open_ogg_memory(&decoder, &memory) != 0) return;
    char buffer[24576];
    int section = 0;
    int loops = 0;
    for(int reads = 0; reads < 4096; ++reads)
    {
        const long n = ov_read(&decoder, buffer, sizeof buffer, 0, 2, 1, &section);
        if(n < 0) break;
        if(n == 0)
        {
            if(++loops > 2) break;
            // Loop to a sample position as a looping stream with a loop
            // point does, then to the start.
            if(ov_pcm_seek_lap(&decoder, loops == 1 ? 1000 : 0) != 0) break;
        }
    }
    ov_clear(&decoder);
}

} // namespace

#ifndef MW_SOUND_FUZZ_SEEDS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ktPcm pcm;
    std::string error;
    parse_wav(data, size, pcm, error);
    ktPcm ogg;
    decode_ogg(data, size, ogg);
    exercise_stream(data, size);
    return 0;
}

#else

#include "audio/sound_encode.h"

#include <cmath>
#include <fstream>

int main(int argc, char** argv)
{
    if(argc != 2) return 2;
    const std::string dir = argv[1];
    ktPcm pcm;
    pcm.sample_rate = 22050;
    pcm.channels = 2;
    for(int i = 0; i < 6000; ++i)
    {
        pcm.samples.push_back(int16_t(8000 * std::sin(i * 0.05)));
        pcm.samples.push_back(int16_t(i * 5));
    }
    auto write = [&dir](const char* name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    write("stereo.wav", encode_wav(pcm));
    write("stereo.ogg", encode_ogg(pcm, 0.1f));
    ktPcm mono = pcm;
    mono.channels = 1;
    mono.samples.resize(3000);
    write("mono.ogg", encode_ogg(mono, 0.0f));
    write("mono.wav", encode_wav(mono));
    return 0;
}

#endif
