// This installation's key for sealing plug-in blobs.

#include "script/plugin_blob.h"

#include "core/log.h"
#include "core/paths.h"

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Fills `key` with the stored key, or makes and stores a new random one; false when libsodium
// cannot start or a new key cannot be saved.
bool plugin_signing_key(uint8_t key[kPluginKeyBytes])
{
    if(sodium_init() < 0) return false;
    const std::string path = get_user_directory() + "plugin.key";
    if(FILE* f = std::fopen(path.c_str(), "rb"))
    {
        // A file shorter than the key counts as missing, so a new key replaces it.
        const size_t got = std::fread(key, 1, kPluginKeyBytes, f);
        std::fclose(f);
        if(got == kPluginKeyBytes) return true;
    }
    // Made once: written beside and renamed, so a crash never leaves half a key.
    randombytes_buf(key, kPluginKeyBytes);
    const std::string temp = path + ".tmp";
    // Mode 0600 lets only the owning user read or write the key file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if(fd < 0)
    {
        kt_log << "Could not write the plugin key file\n";
        return false;
    }
    // The data is flushed to disk before the rename, so the renamed file already holds every byte
    // of the key.
    const bool written = ::write(fd, key, kPluginKeyBytes) == ssize_t(kPluginKeyBytes) && ::fsync(fd) == 0;
    ::close(fd);
    if(!written || std::rename(temp.c_str(), path.c_str()) != 0)
    {
        std::remove(temp.c_str());
        kt_log << "Could not write the plugin key file\n";
        return false;
    }
    return true;
}
