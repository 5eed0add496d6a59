#include "persist/persist_files.h"

#include "core/log.h"
#include "core/paths.h"
#include "levels/level_paths.h"
#include "levels/persist_object.h"
#include "persist/bit_stream.h"

#include <cstring>
#include <filesystem>

namespace {

struct Messages
{
    const char* save_failed;
    const char* open_failed;
    const char* load_failed;
};

const Messages& messages(ktPersistFileKind kind)
{
    static const Messages config = {"Error saving config!\n", "Error opening config to write!\n",
                                    "Error loading config!\n"};
    static const Messages stats = {"Error saving stats!\n", "Error opening stats file to write!\n",
                                   "Error loading stats!\n"};
    static const Messages fog = {"Error saving fog presets!\n", "Error opening fog presets to write!\n",
                                 "Error loading fog presets!\n"};
    switch(kind)
    {
    case ktPersistFileKind::config: return config;
    case ktPersistFileKind::stats: return stats;
    default: return fog;
    }
}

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

std::string persist_file_path(ktPersistFileKind kind, uint32_t slot)
{
    return get_user_directory() + persist_file_name(kind, slot);
}

std::vector<uint8_t> build_persist_file(ktPersistFileKind kind, const ktPersistRecords& records)
{
    BitStream measure;
    measure.set_counting_only(true);
    write_file(measure, kind, 0, records);
    const uint32_t length = measure.byte_length();

    BitStream out(length);
    write_file(out, kind, length, records);
    return std::vector<uint8_t>(out.data(), out.data() + length);
}

bool parse_persist_file(ktPersistFileKind kind, const uint8_t* bytes, size_t size, ktPersistRecords& records)
{
    records.clear();
    if(size < 6 || std::memcmp(bytes, persist_file_magic(kind), 6) != 0) return false;
    if(size > kPersistFileLimit) return false;
    BitStream in(const_cast<uint8_t*>(bytes), uint32_t(size));
    // Version and length are skipped without a check.
    in.set_position(48 + 16 + 32);
    read_persist_records(in, records);
    return true;
}

void save_persist_file(ktPersistFileKind kind, asIScriptObject* object, uint32_t slot)
{
    const Messages& text = messages(kind);
    const ktPersistClassTable* classes = host_persist_classes();
    if(!object || !classes)
    {
        kt_log << text.save_failed;
        return;
    }
    const std::vector<uint8_t> bytes = build_persist_file(kind, persist_records_of(object, *classes));
    const std::string path = persist_file_path(kind, slot);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if(!write_level_bytes_atomic(path, bytes)) kt_log << text.open_failed;
}

void load_persist_file(ktPersistFileKind kind, asIScriptObject* object, uint32_t slot)
{
    const Messages& text = messages(kind);
    const std::string path = persist_file_path(kind, slot);
    std::vector<uint8_t> bytes;
    bool too_large = false;
    if(!read_level_bytes(path, bytes, kPersistFileLimit, &too_large))
    {
        if(too_large)
            kt_log << text.load_failed;
        else if(kind == ktPersistFileKind::stats)
            kt_log << "Failed to open stats: " << path << "\n";
        return;
    }
    ktPersistRecords records;
    if(!parse_persist_file(kind, bytes.data(), bytes.size(), records))
    {
        kt_log << text.load_failed;
        return;
    }
    const ktPersistClassTable* classes = host_persist_classes();
    if(object && classes) apply_persist_records(records, object, *classes);
}
