/*
 * Builds WAV and Ogg Vorbis files as bytes in a std::string. encode_wav writes a 44-byte PCM
 * header and then the samples little-endian. encode_ogg sets up libvorbisenc, flushes the three
 * header packets onto their own pages, then feeds the samples 4096 frames at a time through
 * analysis, bitrate management and Ogg paging until a page carrying end-of-stream is written, and
 * finally clears every libvorbis and libogg state.
 */
#include "audio/sound_encode.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>

namespace {

void put_u32(std::string& out, uint32_t v)
{
    for(int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i) & 0xff));
}

void put_u16(std::string& out, uint16_t v)
{
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}

void append_page(std::string& out, const ogg_page& page)
{
    out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
    out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
}

} // namespace

std::string encode_wav(const ktPcm& pcm)
{
    const uint32_t channels = uint32_t(std::max(pcm.channels, 1));
    const uint32_t data_bytes = uint32_t(pcm.samples.size() * 2);
    std::string out = "RIFF";
    // RIFF size counts everything after this field: 36 header bytes plus the data, so 1000 samples
    // give 2000 + 36 = 2036.
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, uint16_t(channels));
    put_u32(out, uint32_t(pcm.sample_rate));
    // Byte rate: 44100 Hz stereo gives 44100 × 2 × 2 = 176400.
    put_u32(out, uint32_t(pcm.sample_rate) * channels * 2);
    // Block align: bytes per frame, 4 for stereo.
    put_u16(out, uint16_t(channels * 2));
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for(int16_t s : pcm.samples) put_u16(out, uint16_t(s));
    return out;
}

std::string encode_ogg(const ktPcm& pcm, float quality, int serial)
{
    const int channels = std::max(pcm.channels, 1);
    vorbis_info info;
    vorbis_info_init(&info);
    // An unsupported rate, channel count or quality yields the empty string.
    if(vorbis_encode_init_vbr(&info, channels, pcm.sample_rate, quality) != 0)
    {
        vorbis_info_clear(&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "mopwright soundbuild");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);

    std::string out;
    ogg_packet header, header_comment, header_code;
    vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &header_comment);
    ogg_stream_packetin(&stream, &header_code);
    ogg_page page;
    while(ogg_stream_flush(&stream, &page)) append_page(out, page);

    const size_t frames = pcm.samples.size() / size_t(channels);
    size_t at = 0;
    bool end = false;
    while(!end)
    {
        // Once every frame is fed, n is 0 and wrote(0) tells the encoder input has ended, so it
        // drains and marks the last page end-of-stream.
        const size_t n = std::min<size_t>(4096, frames - at);
        if(n == 0)
        {
            vorbis_analysis_wrote(&dsp, 0);
        }
        else
        {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            for(size_t i = 0; i < n; ++i)
                for(int c = 0; c < channels; ++c)
                    buffer[c][i] = pcm.samples[(at + i) * size_t(channels) + size_t(c)] / 32768.0f;
            vorbis_analysis_wrote(&dsp, int(n));
            at += n;
        }
        while(vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while(vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while(ogg_stream_pageout(&stream, &page))
                {
                    append_page(out, page);
                    // The loop ends only after the end-of-stream page has been appended.
                    if(ogg_page_eos(&page)) end = true;
                }
            }
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}
