/*
 * Saves and loads the persist file of each kind for a script object. Saving turns the object's
 * persist properties into records through the host's class table, builds the file bytes and writes
 * them atomically under the user folder. Loading reads the bytes under kPersistFileLimit, parses
 * them and applies the records back onto the object. Failures are never thrown: each is logged
 * with the kind's message and leaves the object untouched.
 */
#include "persist/persist_files.h"

#include "core/log.h"
#include "core/paths.h"
#include "levels/level_paths.h"
#include "levels/persist_object.h"
#include <filesystem>

namespace {

struct Messages {
    const char* save_failed;
    const char* open_failed;
    const char* load_failed;
};

// The tables are function statics, so the returned reference stays valid for the whole run. Any
// kind other than config and stats, fog_presets included, gets the fog messages.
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

} // namespace

std::string persist_file_path(ktPersistFileKind kind, uint32_t slot)
{
    return get_user_directory() + persist_file_name(kind, slot);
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
    // The parent folder is created first and its error is swallowed through ec. A folder that
    // cannot be made therefore shows up as a failed write below, logged with open_failed.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if(!write_level_bytes_atomic(path, bytes)) kt_log << text.open_failed;
}

void load_persist_file(ktPersistFileKind kind, asIScriptObject* object, uint32_t slot)
{
    const Messages& text = messages(kind);
    const std::string path = persist_file_path(kind, slot);
    std::vector<uint8_t> bytes;
    bool too_large = false;
    // A file over the limit logs load_failed. A missing or unreadable file is silent except for
    // stats, which log the path. In every case the object keeps the values the script constructed.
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
    // Records are applied only when both the object and the class table exist; otherwise the
    // parsed records are dropped without a message.
    if(object && classes) apply_persist_records(records, object, *classes);
}
