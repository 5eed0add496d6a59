/*
 * Turns WAV and Ogg Vorbis bytes into 16-bit samples, and reads whole files from disk. parse_wav
 * walks the RIFF chunks itself. For Ogg, a ktOggMemory holding the data, its size and a read
 * position is handed to libvorbisfile through four callbacks (read, seek, close, tell), so the
 * decoder reads a byte range and never a file. That ktOggMemory must live until ov_clear;
 * decode_ogg keeps it on its own stack for the whole decode.
 */
#include "audio/sound_decode.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Little-endian; the top byte is widened first so shifting it by 24 cannot overflow a signed int.
uint32_t read_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

size_t memory_read(void* buffer, size_t size, size_t count, void* source)
{
    auto* m = static_cast<ktOggMemory*>(source);
    const size_t wanted = size * count;
    // Copies only what is left after the position: with size 100, position 90 and 32 wanted, 10
    // bytes come back. At the end it returns 0, which the decoder reads as end of data.
    const size_t n = std::min<size_t>(wanted, m->size - m->position);
    if(n) std::memcpy(buffer, m->data + m->position, n);
    m->position += uint32_t(n);
    return n;
}

int memory_seek(void* source, ogg_int64_t offset, int origin)
{
    auto* m = static_cast<ktOggMemory*>(source);
    // Negative offsets are clamped to the start: the position never leaves
    // the data.
    switch(origin)
    {
    // Offsets are clamped into 0..size: with size 100, -5 gives 0 and 200 gives 100.
    case SEEK_SET: m->position = uint32_t(std::clamp<ogg_int64_t>(offset, 0, m->size)); break;
    case SEEK_CUR: m->position = uint32_t(std::clamp<ogg_int64_t>(m->position + offset, 0, m->size)); break;
    case SEEK_END: m->position = m->size; break;
    default: std::printf("*** ERROR *** Unknown seek command in VorbisSeek\n"); break;
    }
    return 0;
}

int memory_close(void*) { return 0; }

long memory_tell(void* source) { return long(static_cast<ktOggMemory*>(source)->position); }

// Field order follows ov_callbacks: read, seek, close, tell.
const ov_callbacks kMemoryCallbacks = {memory_read, memory_seek, memory_close, memory_tell};

} // namespace

int open_ogg_memory(OggVorbis_File* decoder, ktOggMemory* memory)
{
    return ov_open_callbacks(memory, decoder, nullptr, 0, kMemoryCallbacks);
}

bool parse_wav(const uint8_t* data, size_t size, ktPcm& out, std::string& error)
{
    if(size < 4 || std::memcmp(data, "RIFF", 4) != 0)
    {
        error = "not RIFF\n";
        return false;
    }
    if(size < 12 || std::memcmp(data + 8, "WAVE", 4) != 0)
    {
        error = "not WAVE\n";
        return false;
    }
    int32_t rate = 44100;
    // Each chunk: 4-byte id, 32-bit size, contents. Sizes are checked
    // against what is left, never trusted.
    size_t at = 12;
    // Loops while a full 8-byte chunk header still fits.
    while(size - at >= 8)
    {
        const uint8_t* chunk = data + at;
        const uint32_t chunk_size = read_u32(chunk + 4);
        const size_t available = size - at - 8;
        if(std::memcmp(chunk, "fmt ", 4) == 0 && chunk_size >= 12 && available >= 12)
        {
            // The rate sits 4 bytes into the fmt contents, after the 16-bit format tag and channel
            // count.
            rate = int32_t(read_u32(chunk + 8 + 4));
            if(rate <= 0 || rate > 384000)
            {
                error = "WAV: bad sample rate\n";
                return false;
            }
        }
        else if(std::memcmp(chunk, "data", 4) == 0)
        {
            // A truncated file keeps the samples it has.
            const size_t bytes = std::min<size_t>(chunk_size, available) & ~size_t(1);
            out.samples.resize(bytes / 2);
            for(size_t i = 0; i < out.samples.size(); ++i)
                out.samples[i] = int16_t(chunk[8 + 2 * i] | chunk[8 + 2 * i + 1] << 8);
            out.sample_rate = rate;
            out.channels = 2;
            return true;
        }
        // A chunk claiming more bytes than remain ends the walk, so the offset never passes the
        // data.
        if(uint64_t(chunk_size) + 8 > size - at) break;
        at += size_t(chunk_size) + 8;
    }
    error = "WAV: no data chunk\n";
    return false;
}

bool decode_ogg(const uint8_t* data, size_t size, ktPcm& out)
{
    // ktOggMemory keeps a 32-bit size.
    if(size > UINT32_MAX) return false;
    ktOggMemory memory{data, uint32_t(size), 0};
    OggVorbis_File decoder;
    if(open_ogg_memory(&decoder, &memory) != 0) return false;
    std::vector<char> bytes;
    char chunk[32768];
    int section = 0;
    bool ok = true;
    for(;;)
    {
        // Requests little-endian (0), 16-bit (2), signed (1) samples.
        const long n = ov_read(&decoder, chunk, sizeof chunk, 0, 2, 1, &section);
        if(n == 0) break;
        // A negative result is a decoder error; the cap is checked before appending, so the buffer
        // never grows past kMaxDecodedBytes.
        if(n < 0 || bytes.size() + size_t(n) > kMaxDecodedBytes)
        {
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if(ok)
    {
        // The rate and channels of the logical stream being read at the end.
        vorbis_info* info = ov_info(&decoder, -1);
        ok = info && info->rate > 0 && info->rate <= 384000 && info->channels > 0;
        if(ok)
        {
            out.sample_rate = int32_t(info->rate);
            out.channels = info->channels;
            // Two bytes per sample; a trailing odd byte is dropped.
            out.samples.resize(bytes.size() / 2);
            if(!out.samples.empty()) std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * 2);
        }
    }
    // Runs on every path once the open succeeded, freeing the decoder state.
    ov_clear(&decoder);
    return ok;
}

void split_channels(const std::vector<int16_t>& interleaved, std::vector<int16_t>& left, std::vector<int16_t>& right)
{
    const size_t frames = interleaved.size() / 2;
    left.resize(frames);
    right.resize(frames);
    for(size_t i = 0; i < frames; ++i)
    {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if(!f) return false;
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    {
        // Keeps the file within the 32-bit size that ktOggMemory can hold.
        if(out.size() + n > UINT32_MAX)
        {
            std::fclose(f);
            return false;
        }
        out.insert(out.end(), chunk, chunk + n);
    }
    // fread returns 0 both at end of file and on error; ferror tells them apart.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}
