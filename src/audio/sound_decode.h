#pragma once
// Decoding of sound files into 16-bit samples: WAV (RIFF chunks) and Ogg
// Vorbis from bytes in memory. Pure functions without any device, so hostile
// files can be fed to them directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// 16-bit signed samples, interleaved as the file stores them.
struct ktPcm {
    std::vector<int16_t> samples;
    int32_t sample_rate = 0;
    int32_t channels = 2;
};

// More decoded audio than this is refused: a tiny hostile Ogg file must not
// expand into gigabytes.
inline constexpr size_t kMaxDecodedBytes = 256u << 20;

// Reads a RIFF/WAVE file. On failure returns false and sets `error` to the
// message to print ("not RIFF\n", "not WAVE\n", or one of our own).
bool parse_wav(const uint8_t* data, size_t size, ktPcm& out, std::string& error);

// Decodes a whole Ogg Vorbis file held in memory. False on any decoder error
// (nothing useful in `out` then).
bool decode_ogg(const uint8_t* data, size_t size, ktPcm& out);

// Splits interleaved samples alternately into a left and a right array.
void split_channels(const std::vector<int16_t>& interleaved, std::vector<int16_t>& left, std::vector<int16_t>& right);

// Reads a whole file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);

// Reader state for the decoder's memory callbacks: the data, its size and
// the read position.
struct ktOggMemory {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
};

// Opens a decoder over a ktOggMemory with the four memory callbacks (read,
// seek, close, tell). `memory` must outlive the decoder. 0 on success, the
// decoder's negative error code otherwise.
struct OggVorbis_File;
int open_ogg_memory(OggVorbis_File* decoder, ktOggMemory* memory);
