/*
 * Writes and reads the sections that follow a plug-in's bytecode in its blob, and seals the blob
 * with an HMAC-SHA256. Each section is a six-byte magic, a 32-bit count and entries made of
 * length-prefixed strings, written in the order metadata, embeds, sources. seal_plugin_blob
 * appends a trailer holding the three section offsets, then a MAC over everything before it.
 * read_plugin_trailer and plugin_blob_sealed_with check that trailer, and
 * read_plugin_blob_contents uses its offsets to read the sections without touching the bytecode.
 * The readers check every length against the bytes left before allocating or reading.
 */
#include "script/plugin_blob.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

namespace {

const char kMetadataMagic[] = "MW_ANN";
const char kEmbedsMagic[] = "MW_EMB";
const char kSourcesMagic[] = "MW_SRC";
const char kTrailerMagic[] = "MW_SIG";

uint32_t bytes_left(const BitStream& in)
{
    // Counted from the stream's bit position; a partial byte is not counted, and a position at or
    // past the end gives zero.
    const uint64_t total = uint64_t(in.capacity()) * 8;
    return in.position() >= total ? 0 : uint32_t((total - in.position()) / 8);
}

void write_counted(BitStream& out, const std::string& text)
{
    // A 32-bit length comes first, then the raw bytes; an empty string writes only the length.
    out.write_u32(uint32_t(text.size()));
    if(!text.empty()) out.write_bits(text.data(), uint32_t(text.size()) * 8);
}

bool read_counted(BitStream& in, std::string& text)
{
    if(bytes_left(in) < 4) return false;
    const uint32_t size = in.read_u32();
    // The length is checked against what is left before resizing, so a forged length cannot cause
    // a huge allocation.
    if(size > bytes_left(in)) return false;
    text.resize(size);
    return size == 0 || in.read_bits(text.data(), size * 8);
}

// Reads the six-byte magic; a mismatch restores the position.
bool read_magic(BitStream& in, const char* magic)
{
    const uint32_t start = in.position();
    char found[6] = {};
    if(bytes_left(in) < 6 || !in.read_bits(found, 48) || std::memcmp(found, magic, 6) != 0)
    {
        in.set_position(start);
        return false;
    }
    return true;
}

// A count of entries that each take at least `smallest` bytes must fit.
bool read_count(BitStream& in, uint32_t smallest, uint32_t& count)
{
    if(bytes_left(in) < 4) return false;
    count = in.read_u32();
    // Class entries take at least 8 bytes (two length prefixes) and property and method entries 12
    // (three). For example, a count of 1000 classes with 100 bytes left is refused since 8000 >
    // 100. The product is taken in 64 bits so it cannot wrap.
    return uint64_t(count) * smallest <= bytes_left(in);
}

template <class T>
std::optional<T> fail(std::string* error, const char* what)
{
    if(error) *error = what;
    return std::nullopt;
}

uint32_t read_le32(const std::string& s, size_t at)
{
    // Little-endian; this must match the byte order BitStream::write_u32 used when the trailer was
    // written.
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

} // namespace

void write_plugin_metadata(BitStream& out, const ktPluginMetadata& metadata)
{
    out.write_bits(kMetadataMagic, 48);
    // Maps are written in key order, one counted table each for classes, properties and methods,
    // and read_plugin_metadata reads them in that same order.
    out.write_u32(uint32_t(metadata.classes.size()));
    for(const auto& [name, text] : metadata.classes)
    {
        write_counted(out, name);
        write_counted(out, text);
    }
    out.write_u32(uint32_t(metadata.properties.size()));
    for(const auto& [key, text] : metadata.properties)
    {
        write_counted(out, key.first);
        write_counted(out, key.second);
        write_counted(out, text);
    }
    out.write_u32(uint32_t(metadata.methods.size()));
    for(const auto& [key, text] : metadata.methods)
    {
        write_counted(out, key.first);
        write_counted(out, key.second);
        write_counted(out, text);
    }
}

void write_plugin_embeds(BitStream& out, const std::vector<ktPluginEmbed>& embeds)
{
    out.write_bits(kEmbedsMagic, 48);
    out.write_u32(uint32_t(embeds.size()));
    for(const ktPluginEmbed& e : embeds)
    {
        write_counted(out, e.name);
        write_counted(out, e.data);
    }
}

void write_plugin_sources(BitStream& out, const std::vector<ktPluginSource>& sources)
{
    out.write_bits(kSourcesMagic, 48);
    out.write_u32(uint32_t(sources.size()));
    for(const ktPluginSource& s : sources)
    {
        write_counted(out, s.name);
        write_counted(out, s.text);
    }
}

std::optional<ktPluginMetadata> read_plugin_metadata(BitStream& in, std::string* error)
{
    if(!read_magic(in, kMetadataMagic)) return fail<ktPluginMetadata>(error, "no metadata section");
    ktPluginMetadata out;
    uint32_t count = 0;
    if(!read_count(in, 8, count)) return fail<ktPluginMetadata>(error, "metadata class count past the end");
    for(uint32_t i = 0; i < count; ++i)
    {
        std::string name, text;
        if(!read_counted(in, name) || !read_counted(in, text))
            return fail<ktPluginMetadata>(error, "metadata class entry cut short");
        out.classes[name] = text;
    }
    // Properties and methods share one layout, so one loop reads both in the order they were
    // written.
    for(auto* table : {&out.properties, &out.methods})
    {
        if(!read_count(in, 12, count)) return fail<ktPluginMetadata>(error, "metadata count past the end");
        for(uint32_t i = 0; i < count; ++i)
        {
            std::string a, b, text;
            if(!read_counted(in, a) || !read_counted(in, b) || !read_counted(in, text))
                return fail<ktPluginMetadata>(error, "metadata entry cut short");
            (*table)[{a, b}] = text;
        }
    }
    return out;
}

std::optional<std::vector<ktPluginEmbed>> read_plugin_embeds(BitStream& in, std::string* error)
{
    using Result = std::vector<ktPluginEmbed>;
    if(!read_magic(in, kEmbedsMagic)) return fail<Result>(error, "no embed section");
    uint32_t count = 0;
    if(!read_count(in, 8, count)) return fail<Result>(error, "embed count past the end");
    Result out;
    for(uint32_t i = 0; i < count; ++i)
    {
        ktPluginEmbed e;
        if(!read_counted(in, e.name) || !read_counted(in, e.data)) return fail<Result>(error, "embed cut short");
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::vector<ktPluginSource>> read_plugin_sources(BitStream& in, std::string* error)
{
    using Result = std::vector<ktPluginSource>;
    if(!read_magic(in, kSourcesMagic)) return fail<Result>(error, "no source section");
    uint32_t count = 0;
    if(!read_count(in, 8, count)) return fail<Result>(error, "source count past the end");
    Result out;
    for(uint32_t i = 0; i < count; ++i)
    {
        ktPluginSource s;
        if(!read_counted(in, s.name) || !read_counted(in, s.text)) return fail<Result>(error, "source cut short");
        out.push_back(std::move(s));
    }
    return out;
}

std::string seal_plugin_blob(std::string body, const ktPluginTrailer& offsets, const uint8_t* key)
{
    BitStream t;
    t.write_bits(kTrailerMagic, 48);
    t.write_u32(offsets.metadata_offset);
    t.write_u32(offsets.embeds_offset);
    t.write_u32(offsets.sources_offset);
    // The trailer goes in before the MAC is taken, so the MAC covers the offsets too; the MAC
    // itself is the last thing in the blob.
    body.append(reinterpret_cast<const char*>(t.data()), t.byte_length());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(body.data()), body.size(), key);
    body.append(reinterpret_cast<const char*>(mac), sizeof mac);
    return body;
}

std::optional<ktPluginTrailer> read_plugin_trailer(const std::string& blob)
{
    if(blob.size() < kPluginTrailerBytes) return std::nullopt;
    // The trailer sits a fixed distance from the end: the magic, then three offsets at +6, +10 and
    // +14.
    const size_t at = blob.size() - kPluginTrailerBytes;
    if(blob.compare(at, 6, kTrailerMagic) != 0) return std::nullopt;
    ktPluginTrailer t;
    t.metadata_offset = read_le32(blob, at + 6);
    t.embeds_offset = read_le32(blob, at + 10);
    t.sources_offset = read_le32(blob, at + 14);
    // The offsets must be in section order and start before the trailer; anything else is not
    // accepted as a trailer.
    if(!(t.metadata_offset <= t.embeds_offset && t.embeds_offset <= t.sources_offset && t.sources_offset < at))
        return std::nullopt;
    return t;
}

bool plugin_blob_sealed_with(const std::string& blob, const uint8_t* key)
{
    if(!read_plugin_trailer(blob)) return false;
    // The MAC is the last crypto_auth_hmacsha256_BYTES bytes. Everything before it, trailer
    // included, is what was signed.
    const size_t body = blob.size() - crypto_auth_hmacsha256_BYTES;
    return crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(blob.data()) + body,
                                         reinterpret_cast<const unsigned char*>(blob.data()), body, key) == 0;
}

std::optional<ktPluginBlobContents> read_plugin_blob_contents(const std::string& blob, std::string& error)
{
    const std::optional<ktPluginTrailer> trailer = read_plugin_trailer(blob);
    if(!trailer)
    {
        error = "no source to compile";
        return std::nullopt;
    }
    const uint32_t end = uint32_t(blob.size() - kPluginTrailerBytes);
    // A reader over just the sections, never over the bytecode.
    std::string sections = blob.substr(trailer->metadata_offset, end - trailer->metadata_offset);
    BitStream in(sections.data(), uint32_t(sections.size()));
    ktPluginBlobContents out;
    auto metadata = read_plugin_metadata(in, &error);
    if(!metadata) return std::nullopt;
    // For example, with metadata at byte 400 and embeds at byte 520, the embed reader starts at
    // bit (520 - 400) * 8 = 960.
    in.set_position((trailer->embeds_offset - trailer->metadata_offset) * 8);
    auto embeds = read_plugin_embeds(in, &error);
    if(!embeds) return std::nullopt;
    in.set_position((trailer->sources_offset - trailer->metadata_offset) * 8);
    auto sources = read_plugin_sources(in, &error);
    if(!sources) return std::nullopt;
    // A blob with no sources is refused, since load_script builds from the first source.
    if(sources->empty())
    {
        error = "no source to compile";
        return std::nullopt;
    }
    out.metadata = std::move(*metadata);
    out.embeds = std::move(*embeds);
    out.sources = std::move(*sources);
    return out;
}
