// Decoding of WAV and Ogg Vorbis bytes, including hostile files.
#include "audio_fixture.h"

#include <cstring>

namespace {

// Little-endian bytes, low byte first: 16 becomes 10 00 00 00.
std::string u32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string fmt_chunk(uint32_t rate)
{
    // A PCM fmt chunk of size 16: format 1, 2 channels, the rate, byte rate = rate * 4 (two 16-bit
    // channels), block align 4, and 16 bits per sample.
    return "fmt " + u32(16) + std::string{1, 0, 2, 0} + u32(rate) + u32(rate * 4) + std::string{4, 0, 16, 0};
}

// The RIFF size counts the 4 bytes of "WAVE" plus every chunk.
std::string riff(const std::string& chunks) { return "RIFF" + u32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

bool wav(const std::string& bytes, ktPcm& pcm, std::string& error)
{
    return parse_wav(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), pcm, error);
}

} // namespace

TEST(SoundDecode, WavRoundTripKeepsSamplesAndRate)
{
    const ktPcm in = make_pcm(
        100, [](size_t i) { return int(i) * 3 - 150; }, [](size_t i) { return -int(i); }, 22050);
    ktPcm out;
    std::string error;
    ASSERT_TRUE(wav(encode_wav(in), out, error)) << error;
    EXPECT_EQ(out.sample_rate, 22050);
    EXPECT_EQ(out.samples, in.samples);
}

TEST(SoundDecode, WavSkipsUnknownChunksAndFindsData)
{
    const std::string data = "data" + u32(4) + std::string{1, 0, 2, 0};
    ktPcm out;
    std::string error;
    // The LIST chunk's size is an odd 3 and no pad byte follows, so the data chunk begins right
    // after "abc".
    ASSERT_TRUE(wav(riff(fmt_chunk(48000) + "LIST" + u32(3) + "abc" + data), out, error)) << error;
    EXPECT_EQ(out.sample_rate, 48000);
    // Data size 4 gives the two 16-bit samples 1 and 2.
    EXPECT_EQ(out.samples, (std::vector<int16_t>{1, 2}));
}

TEST(SoundDecode, HostileWavFilesGiveClearErrors)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        const char* error;
    };
    const std::string data4 = "data" + u32(4) + std::string{1, 0, 2, 0};
    // Each case pins both the result and the exact error text.
    const Case cases[] = {
        {"empty", "", false, "not RIFF\n"},
        {"garbage", "hello world, not a sound", false, "not RIFF\n"},
        {"riff but not wave", "RIFF" + u32(4) + "AVI ", false, "not WAVE\n"},
        {"riff cut short", "RIFF", false, "not WAVE\n"},
        {"no data chunk", riff(fmt_chunk(44100)), false, "WAV: no data chunk\n"},
        {"chunk size past the end", riff(fmt_chunk(44100) + "junk" + u32(0xfffffff0u) + "x" + data4), false,
         "WAV: no data chunk\n"},
        {"zero rate", riff(fmt_chunk(0) + data4), false, "WAV: bad sample rate\n"},
        {"huge rate", riff(fmt_chunk(0x7fffffff) + data4), false, "WAV: bad sample rate\n"},
        {"data size past the end keeps what is there", riff(fmt_chunk(44100) + "data" + u32(0xffffffffu) + "abcde"),
         true, ""},
        {"cut inside a chunk header", riff(fmt_chunk(44100) + "dat"), false, "WAV: no data chunk\n"},
        {"fmt chunk too short for a rate", riff("fmt " + u32(2) + "ab" + data4), true, ""},
    };
    for(const Case& c : cases)
    {
        ktPcm out;
        std::string error;
        // Each case gets a fresh output and error string, so nothing carries over between cases.
        EXPECT_EQ(wav(c.bytes, out, error), c.ok) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    ktPcm out;
    std::string error;
    // Reruns the oversized data case to count samples: only the 5 bytes present remain, giving two
    // samples.
    ASSERT_TRUE(wav(riff(fmt_chunk(44100) + "data" + u32(0xffffffffu) + "abcde"), out, error));
    EXPECT_EQ(out.samples.size(), 2u) << "an odd trailing byte is dropped";
}

TEST(SoundDecode, OggRoundTripHasTheSameLengthAndRate)
{
    const ktPcm in = tone_pcm(22050);
    const std::string ogg = encode_ogg(in, 0.4f);
    ASSERT_FALSE(ogg.empty());
    ktPcm out;
    ASSERT_TRUE(decode_ogg(reinterpret_cast<const uint8_t*>(ogg.data()), ogg.size(), out));
    // The decoder reports kRate and stereo for the tone, whatever length was asked of tone_pcm.
    EXPECT_EQ(out.sample_rate, kRate);
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.samples.size(), in.samples.size());
    // Lossy, but close: compare the energy of the left channel.
    double in_energy = 0, out_energy = 0;
    // Steps by 2 to read the left channel only. Energies within 5% accept lossy coding while still
    // catching a silent or clipped decode.
    for(size_t i = 0; i < in.samples.size(); i += 2)
    {
        in_energy += double(in.samples[i]) * in.samples[i];
        out_energy += double(out.samples[i]) * out.samples[i];
    }
    EXPECT_NEAR(out_energy / in_energy, 1.0, 0.05);
}

TEST(SoundDecode, HostileOggBytesFailWithoutCrashing)
{
    const std::string ogg = encode_ogg(tone_pcm(8000), 0.2f);
    ASSERT_GT(ogg.size(), 200u);
    // Empty input, a bare "OggS", 5000 bytes of 0xff, and two truncated copies of a valid file.
    std::vector<std::string> inputs = {"", "OggS", std::string(5000, '\xff'), ogg.substr(0, 60), ogg.substr(0, 3000)};
    std::string flipped = ogg;
    // Inverts every 37th byte from offset 100 on, leaving the first 100 bytes intact.
    for(size_t i = 100; i < flipped.size(); i += 37) flipped[i] = char(~flipped[i]);
    inputs.push_back(flipped);
    for(const std::string& bytes : inputs)
    {
        ktPcm out;
        decode_ogg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
        // Whatever the damage, the output must stay at or below 16000 samples.
        EXPECT_LE(out.samples.size(), 16000u);
    }
    ktPcm out;
    // Zero length and the all-0xff bytes must both report failure.
    EXPECT_FALSE(decode_ogg(reinterpret_cast<const uint8_t*>(inputs[0].data()), 0, out));
    EXPECT_FALSE(decode_ogg(reinterpret_cast<const uint8_t*>(inputs[2].data()), inputs[2].size(), out));
}

TEST(SoundDecode, SplitChannelsTakesAlternateSamples)
{
    std::vector<int16_t> l, r;
    // An odd count drops the trailing sample, so both channels stay the same length.
    split_channels({1, 2, 3, 4, 5}, l, r);
    EXPECT_EQ(l, (std::vector<int16_t>{1, 3}));
    EXPECT_EQ(r, (std::vector<int16_t>{2, 4}));
}
