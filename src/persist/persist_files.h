#pragma once
// The player's settings, statistics (per slot) and fog presets: the
// [persist] properties of a script object as persist records in a small bit
// stream file in the user folder.
//
//   magic    48 bits  "MW_CFG", "MW_STA" or "MW_FOG"
//   version  16 bits  1
//   length   32 bits  size of the whole file in bytes
//   records  ...      the object's persist records
//   end       4 bits  0
//
// Records are matched by property name when read, so files written by older
// scripts load what still fits; a missing or foreign file leaves the object
// as the script constructed it. Files are replaced through a temporary file,
// so a crash mid-save keeps the previous one.

#include "levels/persist_record.h"

#include <cstdint>
#include <string>
#include <vector>

class asIScriptObject;

enum class ktPersistFileKind {
    config,
    stats,
    fog_presets,
};

// The magic of a kind ("MW_CFG", "MW_STA", "MW_FOG").
const char* persist_file_magic(ktPersistFileKind kind);
// The file relative to the user folder: "user/mkconfig", "user/stats" + slot,
// "user/fog_presets".
std::string persist_file_name(ktPersistFileKind kind, uint32_t slot = 0);
// The same under the user folder.
std::string persist_file_path(ktPersistFileKind kind, uint32_t slot = 0);

inline constexpr uint16_t kPersistFileVersion = 1;
// Files larger than this are not ours.
inline constexpr uint64_t kPersistFileLimit = 64u << 20;

// The whole file for a set of records: measured once with a counting-only
// stream, then written into a buffer of exactly that size.
std::vector<uint8_t> build_persist_file(ktPersistFileKind kind, const ktPersistRecords& records);

// Parses a file's bytes. False when the magic is not the kind's (the version
// and the length field are not checked). Records are read until the end code
// or until the data ends; a damaged record ends the reading and the whole
// records before it are kept.
bool parse_persist_file(ktPersistFileKind kind, const uint8_t* bytes, size_t size, ktPersistRecords& records);

// What the script functions do, with the messages they log.
void save_persist_file(ktPersistFileKind kind, asIScriptObject* object, uint32_t slot = 0);
void load_persist_file(ktPersistFileKind kind, asIScriptObject* object, uint32_t slot = 0);
