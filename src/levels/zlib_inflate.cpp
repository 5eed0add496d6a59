/*
 * Inflates one zlib stream into a buffer that starts small and doubles only when inflate fills it.
 * The buffer is capped at limit + 1 bytes, so a stream longer than the limit is caught without
 * holding more than that. On any failure the output is emptied.
 */
#include "levels/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>

bool inflate_limited(const uint8_t* data, size_t size, uint32_t limit, std::vector<uint8_t>& out)
{
    out.clear();
    if(size > UINT32_MAX) return false;
    z_stream z{};
    if(inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    const size_t room = size_t(limit) + 1; // one more shows a stream too long
    // For example, a 1000-byte input with limit 65536 gives room 65537 and a first capacity of
    // min(65537, max(4000, 4096)) = 4096, which then grows 8192, 16384 and so on up to 65537.
    size_t capacity = std::min<size_t>(room, std::max<size_t>(size * 4, 4096));
    out.resize(capacity);
    int result = Z_OK;
    while(true)
    {
        z.next_out = out.data() + z.total_out;
        z.avail_out = uInt(capacity - z.total_out);
        result = inflate(&z, Z_NO_FLUSH);
        if(result == Z_STREAM_END) break;
        if(result != Z_OK && result != Z_BUF_ERROR) break;
        if(z.total_out > limit) break;
        if(z.avail_out == 0 && capacity < room)
        {
            capacity = std::min(room, capacity * 2);
            out.resize(capacity);
            continue;
        }
        // Output space is still left here, so Z_BUF_ERROR or used-up input means the stream ended
        // early; the result is not Z_STREAM_END and the call returns false.
        if(result == Z_BUF_ERROR || z.avail_in == 0) break;
    }
    const bool ok = result == Z_STREAM_END && z.total_out <= limit;
    out.resize(ok ? size_t(z.total_out) : 0);
    inflateEnd(&z);
    return ok;
}
