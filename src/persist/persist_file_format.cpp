// The bytes of the settings, statistics and fog preset files, with no
// script engine or file system involved (tools and fuzzing use this part).

#include "persist/bit_stream.h"
#include "persist/persist_files.h"

#include <cstring>

namespace {

// Writes one whole file: the kind's six magic characters as 48 bits, the version, the total
// length, the records and the end code. build_persist_file calls it twice with the same records,
// so both passes give the same number of bits.
void write_file(BitStream& out, ktPersistFileKind kind, uint32_t length, const ktPersistRecords& records)
{
    out.write_bits(persist_file_magic(kind), 48);
    out.write_u16(kPersistFileVersion);
    out.write_u32(length);
    write_persist_records(out, records);
    write_persist_end(out);
}

} // namespace

const char* persist_file_magic(ktPersistFileKind kind)
{
    switch(kind)
    {
    case ktPersistFileKind::config: return "MW_CFG";
    case ktPersistFileKind::stats: return "MW_STA";
    default: return "MW_FOG";
    }
}

std::string persist_file_name(ktPersistFileKind kind, uint32_t slot)
{
    switch(kind)
    {
    case ktPersistFileKind::config: return "user/mkconfig";
    case ktPersistFileKind::stats: return "user/stats" + std::to_string(slot);
    default: return "user/fog_presets";
    }
}

std::vector<uint8_t> build_persist_file(ktPersistFileKind kind, const ktPersistRecords& records)
{
    BitStream measure;
    measure.set_counting_only(true);
    // The first pass writes a zero length into a counting-only stream. The field always takes 32
    // bits, so its value cannot change the measured size, and the second pass fills a buffer of
    // exactly that size with the real length.
    write_file(measure, kind, 0, records);
    const uint32_t length = measure.byte_length();

    BitStream out(length);
    write_file(out, kind, length, records);
    return std::vector<uint8_t>(out.data(), out.data() + length);
}

bool parse_persist_file(ktPersistFileKind kind, const uint8_t* bytes, size_t size, ktPersistRecords& records)
{
    records.clear();
    // Input shorter than the six magic bytes, or with another kind's magic, is refused before any
    // stream is built.
    if(size < 6 || std::memcmp(bytes, persist_file_magic(kind), 6) != 0) return false;
    if(size > kPersistFileLimit) return false;
    BitStream in(const_cast<uint8_t*>(bytes), uint32_t(size));
    // Version and length are skipped without a check.
    in.set_position(48 + 16 + 32);
    // Reading starts at bit 96 (48 + 16 + 32, the 12-byte header). True only says the magic
    // matched; whatever records were read stay in `records`.
    read_persist_records(in, records);
    return true;
}
