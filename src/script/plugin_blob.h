#pragma once
// The compiled plug-in blob: the module's bytecode, then the metadata
// section "MW_ANN", the embed section "MW_EMB", the plug-in's source
// section "MW_SRC" and a trailer "MW_SIG" with the sections' offsets and a
// keyed hash made with this installation's key.
//
// The script library's bytecode loader trusts its input, so only a blob
// whose trailer proves it was written here reaches it; any other blob is
// compiled again from the source it carries, or refused.

#include "persist/bit_stream.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ktPluginMetadata {
    std::map<std::string, std::string> classes;                            // class -> text
    std::map<std::pair<std::string, std::string>, std::string> properties; // (class, property) -> text
    std::map<std::pair<std::string, std::string>, std::string> methods;    // (class, declaration) -> text
};

struct ktPluginEmbed {
    std::string name;
    std::string data;
};

struct ktPluginSource {
    std::string name; // relative to the plug-in's folder
    std::string text;
};

inline constexpr uint32_t kPluginTrailerBytes = 6 + 3 * 4 + 32;
inline constexpr uint32_t kPluginKeyBytes = 32;

// Section writers; each starts at a byte boundary.
void write_plugin_metadata(BitStream& out, const ktPluginMetadata& metadata);
void write_plugin_embeds(BitStream& out, const std::vector<ktPluginEmbed>& embeds);
void write_plugin_sources(BitStream& out, const std::vector<ktPluginSource>& sources);

// Section readers at the stream's position. A section whose magic does not
// match leaves the position where it was and gives nothing; a damaged one
// gives nothing and an error text.
std::optional<ktPluginMetadata> read_plugin_metadata(BitStream& in, std::string* error = nullptr);
std::optional<std::vector<ktPluginEmbed>> read_plugin_embeds(BitStream& in, std::string* error = nullptr);
std::optional<std::vector<ktPluginSource>> read_plugin_sources(BitStream& in, std::string* error = nullptr);

struct ktPluginTrailer {
    uint32_t metadata_offset = 0;
    uint32_t embeds_offset = 0;
    uint32_t sources_offset = 0;
};

// Appends the trailer: the three offsets and the keyed hash of everything
// before the hash.
std::string seal_plugin_blob(std::string body, const ktPluginTrailer& offsets, const uint8_t* key);
// The trailer, if the blob has a well-formed one (the hash is not checked).
std::optional<ktPluginTrailer> read_plugin_trailer(const std::string& blob);
// Whether the blob's keyed hash was made with `key`.
bool plugin_blob_sealed_with(const std::string& blob, const uint8_t* key);

// Everything a blob carries besides its bytecode, read from the offsets of
// its trailer; for blobs from elsewhere. Errors name what is wrong.
struct ktPluginBlobContents {
    ktPluginMetadata metadata;
    std::vector<ktPluginEmbed> embeds;
    std::vector<ktPluginSource> sources;
};
std::optional<ktPluginBlobContents> read_plugin_blob_contents(const std::string& blob, std::string& error);

// This installation's key, made on first use (a 0600 file in the user
// folder). False when it can neither be read nor made.
bool plugin_signing_key(uint8_t key[kPluginKeyBytes]);
