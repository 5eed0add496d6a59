/*
 * Saves and loads the compiled script module together with the host's persist table as one file.
 * The file holds the magic, version, file size, the table, the library's bytecode, and an
 * eight-byte trailer of a CRC-32 and a tag. Saving serialises twice, first into a counting stream
 * to learn the size, then for real, and swaps a temporary file in. Loading checks magic and
 * trailer before the library sees any byte, then reads the table and passes the rest through
 * ktScriptByteCodeStream.
 */
#include "script/bytecode_cache.h"

#include "core/log.h"
#include "core/run_mode.h"
#include "script/script_host.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr char kMagic[] = "MW_CAS";
constexpr uint16_t kVersion = 1;
// A check word closes the file: the script library's loader trusts its input,
// so damaged bytes must be caught before they reach it. Loaders that do not
// know the trailer stop at the end of the bytecode and never see it.
constexpr char kTrailerTag[] = "MWCK";
constexpr uint32_t kTrailerBytes = 8;

void write_name(BitStream& bits, const std::string& name)
{
    // Names longer than 255 bytes are cut to 255 so the length fits the one-byte prefix.
    const uint32_t n = name.size() > 255 ? 255 : uint32_t(name.size());
    bits.write_u8(uint8_t(n));
    bits.write_bits(name.data(), n * 8);
}

std::string read_name(BitStream& bits)
{
    const uint32_t n = bits.read_u8();
    std::string name(n, '\0');
    // A name cut short by the end of data comes back empty rather than partly filled.
    if(n && !bits.read_bits(name.data(), n * 8)) return std::string();
    return name;
}

// Fields 1 to 6 of the file; run once counting and once writing.
bool serialise(BitStream& bits, ktScriptHost& host, asIScriptModule* module, uint32_t file_size)
{
    bits.write_bits(kMagic, 48);
    bits.write_u16(kVersion);
    bits.write_u32(file_size);
    const auto& table = host.persist_table();
    bits.write_u32(uint32_t(table.size()));
    for(const auto& [name, properties] : table) // std::map: byte-wise name order
    {
        bits.write_u32(uint32_t(properties.size()));
        write_name(bits, name);
        for(const std::string& p : properties) write_name(bits, p);
    }
    ktScriptByteCodeStream stream(bits);
    return module->SaveByteCode(&stream, false) >= 0;
}

// zlib CRC-32 seeded with crc32(0, Z_NULL, 0), over the body bytes before the trailer.
uint32_t check_word(const uint8_t* bytes, uint32_t size) { return uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes, size)); }

} // namespace

int ktScriptByteCodeStream::Read(void* ptr, asUINT size)
{
    auto* out = static_cast<uint8_t*>(ptr);
    bool short_read = false;
    for(asUINT i = 0; i < size; ++i)
    {
        uint8_t byte = 0;
        // Once one byte is missing, every later byte is zero too, so the library never gets data
        // mixed with leftovers.
        if(!bits_.read_bits(&byte, 8)) short_read = true;
        out[i] = short_read ? 0 : byte;
    }
    return short_read ? -1 : int(size);
}

int ktScriptByteCodeStream::Write(const void* ptr, asUINT size)
{
    bits_.write_bits(ptr, size * 8);
    return int(size);
}

bool save_bytecode_cache(ktScriptHost& host, const char* path)
{
    asIScriptModule* module = host.engine() ? host.engine()->GetModule(kModuleName, asGM_ONLY_IF_EXISTS) : nullptr;
    if(!module || !kt_may_write(path)) return false;

    BitStream counting;
    counting.set_counting_only(true);
    if(!serialise(counting, host, module, 0)) return false;
    const uint32_t bits = counting.position();
    // Rounds bits up to whole bytes: 13 bits give 2 bytes, 16 give 2, 0 gives 0.
    const uint32_t body = bits == 0 ? 0 : (bits - 1) / 8 + 1;
    const uint32_t total = body + kTrailerBytes;

    BitStream out(total);
    serialise(out, host, module, total);
    // The trailer starts at the first byte boundary after the body, so the CRC covers exactly the
    // bytes the loader checks.
    out.set_position(body * 8);
    out.write_u32(check_word(out.data(), body));
    out.write_bits(kTrailerTag, 32);

    // Write beside the old cache and swap it in, so a crash mid-write keeps
    // the last good cache.
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if(!f)
    {
        kt_log << "Could not write " << path << "\n";
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, total, f) == total;
    const bool closed = std::fclose(f) == 0;
    if(!written || !closed || std::rename(tmp.c_str(), path) != 0)
    {
        std::remove(tmp.c_str());
        kt_log << "Could not write " << path << "\n";
        return false;
    }
    return true;
}

bool load_bytecode_cache(ktScriptHost& host, const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if(!file) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    // A file too large for a 32-bit size is emptied, so it fails the size check below and is
    // logged as invalid.
    if(bytes.size() > 0xFFFFFFF0u) bytes.clear();

    BitStream bits(bytes.data(), uint32_t(bytes.size()));
    char magic[6] = {};
    bits.read_bits(magic, 48);
    const uint32_t size = uint32_t(bytes.size());
    const bool magic_ok = std::memcmp(magic, kMagic, 6) == 0;
    const bool trailer_ok =
        size >= 6 + 2 + 4 + 4 + kTrailerBytes && std::memcmp(&bytes[size - 4], kTrailerTag, 4) == 0 && [&] {
            uint32_t stored = 0;
            std::memcpy(&stored, &bytes[size - 8], 4);
            return stored == check_word(bytes.data(), size - kTrailerBytes);
        }();
    if(!magic_ok || !trailer_ok)
    {
        kt_log << "Script data invalid!\n";
        return false;
    }

    // The library reads up to the check word only.
    bits.attach(bytes.data(), size - kTrailerBytes);
    bits.set_position(48);
    bits.read_u16(); // version and size are not needed to read the file
    bits.read_u32();
    const uint32_t classes = bits.read_u32();
    auto& table = host.persist_table();
    // The bound on position stops a class count larger than the data from running on through empty
    // reads.
    for(uint32_t c = 0; c < classes && bits.position() < bits.capacity() * 8; ++c)
    {
        const uint32_t count = bits.read_u32();
        // operator[] creates the entry; a name repeated in the file appends its properties to that
        // one entry.
        auto& entry = table[read_name(bits)];
        for(uint32_t p = 0; p < count && bits.position() < bits.capacity() * 8; ++p) entry.push_back(read_name(bits));
    }

    asIScriptModule* module = host.engine()->GetModule(kModuleName, asGM_CREATE_IF_NOT_EXISTS);
    if(!module) return false;
    ktScriptByteCodeStream stream(bits);
    return module->LoadByteCode(&stream) >= 0;
}
