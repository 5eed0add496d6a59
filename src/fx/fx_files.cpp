/*
 * Whole-file reads capped at 64 MiB, atomic-style writes through a synced temporary file renamed
 * over the target, 16.16 float packing, and six-byte magic tags for the fx data files. The
 * functions share no state.
 */
#include "fx/fx_files.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

bool kt_fx_read_file(const std::string& path, std::vector<uint8_t>& out)
{
    // 64L << 20 is 67,108,864 bytes, which is 64 MiB.
    constexpr long kMaxBytes = 64L << 20;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if(!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    // ftell at the end gives the size. A failed seek or a failed ftell leaves -1, which the check
    // below rejects.
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size <= kMaxBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if(ok)
    {
        out.resize(size_t(size));
        // An empty file leaves out empty and succeeds without calling fread.
        ok = size == 0 || std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}

bool kt_fx_write_file(const std::string& path, const uint8_t* bytes, size_t size)
{
    // Beside the target, so the rename stays within one file system.
    const std::string temp = path + ".saving" + std::to_string(long(getpid()));
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if(!f) return false;
    bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
    ok = std::fflush(f) == 0 && ok;
    // The flush moves buffered bytes to the descriptor, and fsync puts them on disk before the
    // rename makes them visible under the target name.
    if(ok) ok = fsync(fileno(f)) == 0;
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if(ok) std::filesystem::rename(temp, path, ec);
    // On any failure the temporary file is removed and the target keeps its old contents.
    if(!ok || ec)
    {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// The value is written as a sign bit, 15 bits of whole magnitude and a 16-bit fraction scaled by
// 32768. Non-finite values become 0. For 2.5: whole 2, fraction 0.5·32768 = 16384, sign 0. For
// -1.25: whole -1 is lowered to -2, fraction 0.75·32768 = 24576, sign 1.
void kt_fx_write_packed(BitStream& s, float value)
{
    if(!std::isfinite(value)) value = 0.0f;
    value = std::fmax(-32767.0f, std::fmin(32767.0f, value));
    int64_t whole = int64_t(value);
    if(value < 0.0f) whole -= 1;
    // Steps of 2^-15; the stored fraction may reach 1.0 (2^15), which fits.
    const int64_t fraction = std::llround(double(std::fabs(double(value) - double(whole))) * 32768.0);
    const bool negative = whole < 0;
    s.write_value(negative ? 1 : 0, 1);
    s.write_value(uint64_t(negative ? -whole : whole), 15);
    s.write_value(uint64_t(fraction), 16);
}

void kt_fx_write_magic(BitStream& s, const char* magic)
{
    // Reads magic[0..5], so magic must hold at least six characters.
    for(int i = 0; i < 6; ++i) s.write_u8(uint8_t(magic[i]));
}

bool kt_fx_read_magic(BitStream& s, const char* magic)
{
    // 48 bits is six bytes; a shorter stream fails before any byte is consumed.
    if(kt_fx_bits_left(s) < 48) return false;
    for(int i = 0; i < 6; ++i)
        if(s.read_u8() != uint8_t(magic[i])) return false;
    return true;
}
