#pragma once
// Output for code running inside a crashed process: a fixed buffer over a
// file descriptor, numbers formatted by hand. Nothing here allocates, locks
// or calls anything but write(2).

#include <cstddef>
#include <cstdint>

class ktCrashWriter {
public:
    explicit ktCrashWriter(int fd) : fd_(fd) {}
    ~ktCrashWriter() { flush(); }
    ktCrashWriter(const ktCrashWriter&) = delete;
    ktCrashWriter& operator=(const ktCrashWriter&) = delete;

    ktCrashWriter& text(const char* s);
    ktCrashWriter& bytes(const char* s, size_t n);
    ktCrashWriter& ch(char c) { return bytes(&c, 1); }
    ktCrashWriter& dec(int64_t value);
    // "0x" and 16 lower-case digits.
    ktCrashWriter& hex(uint64_t value);
    void flush();

private:
    int fd_;
    size_t used_ = 0;
    char buffer_[1024];
};

// Fixed-size text assembled without allocating (file names in the handler).
template <size_t N>
struct ktCrashPath {
    char text[N] = {};
    size_t length = 0;
    ktCrashPath& add(const char* s)
    {
        while(s && *s && length + 1 < N) text[length++] = *s++;
        text[length] = '\0';
        return *this;
    }
    ktCrashPath& add_dec(uint64_t value)
    {
        char digits[24];
        int n = 0;
        do digits[n++] = char('0' + value % 10);
        while((value /= 10) != 0 && n < 24);
        while(n > 0 && length + 1 < N) text[length++] = digits[--n];
        text[length] = '\0';
        return *this;
    }
};

// Copies a whole file into the writer's descriptor with read/write only.
// False when the source cannot be opened.
bool crash_copy_file(ktCrashWriter& out, const char* path);

// Copies the lines of a file-backed mapping from /proc/self/maps (the
// loaded modules) into the writer.
void crash_copy_module_maps(ktCrashWriter& out);
