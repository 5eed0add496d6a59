/*
 * Implements the crash writer's buffered output and two copy helpers, using only open, read, write
 * and close on fixed stack buffers. One helper streams a whole file through the writer; the other
 * streams the file-backed lines of /proc/self/maps. Every formatter ends in bytes(), which batches
 * into the 1024-byte buffer and falls back to write_all for flushes and oversized data, so output
 * reaches the descriptor in call order.
 */
#include "platform/crash_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Loops because write(2) may accept only part of the data; EINTR retries, while any other error or
// a zero-length write gives up with false.
bool write_all(int fd, const char* s, size_t n)
{
    while(n > 0)
    {
        const ssize_t w = ::write(fd, s, n);
        if(w < 0 && errno == EINTR) continue;
        if(w <= 0) return false;
        s += w;
        n -= size_t(w);
    }
    return true;
}

} // namespace

ktCrashWriter& ktCrashWriter::bytes(const char* s, size_t n)
{
    // Data at least as large as the buffer bypasses it, but the buffered bytes are written first
    // so the order on the descriptor is kept.
    if(n >= sizeof buffer_)
    {
        flush();
        write_all(fd_, s, n);
        return *this;
    }
    // Example: with 1000 bytes used and 30 more arriving, the 1000 are written out first and the
    // 30 start a fresh buffer.
    if(used_ + n > sizeof buffer_) flush();
    for(size_t i = 0; i < n; ++i) buffer_[used_ + i] = s[i];
    used_ += n;
    return *this;
}

ktCrashWriter& ktCrashWriter::text(const char* s)
{
    if(!s) return *this;
    size_t n = 0;
    while(s[n]) ++n;
    return bytes(s, n);
}

ktCrashWriter& ktCrashWriter::dec(int64_t value)
{
    char digits[24];
    int n = 0;
    // The magnitude is taken in unsigned arithmetic so INT64_MIN, whose negation overflows
    // int64_t, still prints; digits come out least significant first and are reversed below.
    uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    do digits[n++] = char('0' + magnitude % 10);
    while((magnitude /= 10) != 0);
    if(value < 0) digits[n++] = '-';
    char out[24];
    for(int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return bytes(out, size_t(n));
}

ktCrashWriter& ktCrashWriter::hex(uint64_t value)
{
    char out[18] = {'0', 'x'};
    for(int i = 0; i < 16; ++i) out[2 + i] = "0123456789abcdef"[(value >> (60 - 4 * i)) & 0xF];
    return bytes(out, sizeof out);
}

void ktCrashWriter::flush()
{
    if(used_ > 0) write_all(fd_, buffer_, used_);
    used_ = 0;
}

bool crash_copy_file(ktCrashWriter& out, const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if(fd < 0) return false;
    char chunk[4096];
    for(;;)
    {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        out.bytes(chunk, size_t(n));
    }
    ::close(fd);
    return true;
}

void crash_copy_module_maps(ktCrashWriter& out)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return;
    // Lines longer than the buffer (very long paths) are dropped whole.
    char line[1024];
    size_t length = 0;
    bool overlong = false;
    char chunk[4096];
    for(;;)
    {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if(n < 0 && errno == EINTR) continue;
        if(n <= 0) break;
        for(ssize_t i = 0; i < n; ++i)
        {
            const char c = chunk[i];
            if(c != '\n')
            {
                if(length < sizeof line)
                    line[length++] = c;
                else
                    overlong = true;
                continue;
            }
            // The path column starts at the first '/' after the five fields;
            // anonymous mappings, stacks and [vdso] carry none.
            bool file_backed = false;
            for(size_t k = 0; k < length; ++k)
                if(line[k] == '/')
                {
                    file_backed = true;
                    break;
                }
            if(file_backed && !overlong)
            {
                out.bytes(line, length);
                out.ch('\n');
            }
            // Both must reset at each newline, or one long line would cause the lines after it to
            // be dropped too.
            length = 0;
            overlong = false;
        }
    }
    ::close(fd);
}
