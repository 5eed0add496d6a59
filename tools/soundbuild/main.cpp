// soundbuild: makes the demo's sounds from readable descriptions.
//
//   soundbuild <description.txt> <out.wav|out.ogg>
//
// The description language is in synth.h. The output format follows the
// extension: 16-bit stereo WAV, or Ogg Vorbis through libvorbisenc. Files
// are written to a temporary name and renamed, so a failed run never
// leaves half a sound behind.

#include "audio/sound_encode.h"
#include "synth.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if(argc != 3)
    {
        std::fprintf(stderr, "usage: soundbuild <description.txt> <out.wav|out.ogg>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if(!in)
    {
        std::fprintf(stderr, "soundbuild: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ktSynthResult sound = synthesize(text);
    if(!sound.error.empty())
    {
        std::fprintf(stderr, "soundbuild: %s: %s\n", argv[1], sound.error.c_str());
        return 1;
    }
    const std::filesystem::path out = argv[2];
    std::string bytes;
    if(out.extension() == ".wav")
        bytes = encode_wav(sound.pcm);
    else if(out.extension() == ".ogg")
        bytes = encode_ogg(sound.pcm, sound.quality);
    if(bytes.empty())
    {
        std::fprintf(stderr, "soundbuild: cannot encode %s (use .wav or .ogg)\n", argv[2]);
        return 1;
    }
    std::error_code ignored;
    std::filesystem::create_directories(out.parent_path(), ignored);
    const std::filesystem::path temp = out.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary);
        file.write(bytes.data(), std::streamsize(bytes.size()));
        if(!file.flush())
        {
            std::fprintf(stderr, "soundbuild: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    std::filesystem::rename(temp, out);
    return 0;
}
