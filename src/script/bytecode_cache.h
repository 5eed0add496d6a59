#pragma once
// The bytecode cache "content/scripts/main3": module "main" compiled, with
// the [persist] table that exists only at compile time. Written after every
// good build, read when the sources are missing or fail to build.

#include "persist/bit_stream.h"

#include <angelscript.h>

#include <string>
#include <vector>

class ktScriptHost;

inline constexpr const char* kByteCodeCachePath = "content/scripts/main3";

// The script library's binary stream over a bit stream. A read past the end
// yields zero bytes, does not move and reports the error to the library.
class ktScriptByteCodeStream : public asIBinaryStream {
public:
    explicit ktScriptByteCodeStream(BitStream& bits) : bits_(bits) {}
    int Read(void* ptr, asUINT size) override;
    int Write(const void* ptr, asUINT size) override;

private:
    BitStream& bits_;
};

// Writes the cache from the host's module "main" and persist table. The file
// is replaced only once the new one is complete. False on failure (logged).
bool save_bytecode_cache(ktScriptHost& host, const char* path = kByteCodeCachePath);

// Fills the persist table and loads module "main" from the cache. A missing
// file loads nothing; a damaged one logs "Script data invalid!" and loads
// nothing. True when the library accepted the bytecode.
bool load_bytecode_cache(ktScriptHost& host, const char* path = kByteCodeCachePath);
