#include "render/png.h"

#include "core/log.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// libpng reports errors by longjmp to the setjmp in the function that drives
// it. The functions holding that setjmp (decode_rows, encode_rows) keep no
// objects with destructors in their own frame, and the callbacks that can be
// left by longjmp (error, read and write functions) hold only plain values;
// the png structures, files and buffers are owned one frame further up.

namespace {

// Ancillary chunks (text, profiles) may not take more than this each, nor
// come in larger numbers than kMaxCachedChunks.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(8) << 20;
constexpr png_uint_32 kMaxCachedChunks = 128;

// What an error message names: "Could not read png <name>: <libpng text>",
// followed by the last warning in brackets when there was one (libpng
// explains a refused header, such as a size over the limits, by a warning
// just before its error).
struct ErrorLabel {
    const char* action;
    const char* name;
    char last_warning[160] = {};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message)
{
    auto* label = static_cast<ErrorLabel*>(png_get_error_ptr(png));
    if(label)
    {
        kt_log << label->action << label->name << ": " << (message ? message : "unknown error");
        if(label->last_warning[0]) kt_log << " (" << label->last_warning << ")";
        kt_log << "\n";
    }
    png_longjmp(png, 1);
}

// Warnings alone (a bad CRC in an ancillary chunk, an odd colour profile)
// are not worth a line: the image either decodes or fails with an error,
// whose line then carries the last warning.
void on_png_warning(png_structp png, png_const_charp message)
{
    auto* label = static_cast<ErrorLabel*>(png_get_error_ptr(png));
    if(label && message) std::snprintf(label->last_warning, sizeof(label->last_warning), "%s", message);
}

struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t position;
};

void read_from_memory(png_structp png, png_bytep destination, png_size_t length)
{
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if(length > source->size - source->position) png_error(png, "unexpected end of data");
    std::memcpy(destination, source->data + source->position, length);
    source->position += length;
}

struct ByteSink {
    std::vector<uint8_t>* out;
};

void write_to_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
    bool stored = true;
    try
    {
        sink->out->insert(sink->out->end(), data, data + length);
    }
    catch(const std::bad_alloc&)
    {
        stored = false;
    }
    // Outside the handler: longjmp must not leave a live exception behind.
    if(!stored) png_error(png, "out of memory");
}

void flush_bytes(png_structp) {}

struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs()
    {
        if(png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs()
    {
        if(png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

struct FileCloser {
    FILE* file;
    ~FileCloser()
    {
        if(file) std::fclose(file);
    }
};

// Turns the bytes R, G, B, A of each pixel into 0xAARRGGBB in place.
void rgba_bytes_to_argb(uint32_t* pixels, size_t count)
{
    auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    for(size_t i = 0; i < count; ++i)
    {
        const uint8_t* p = bytes + i * 4;
        pixels[i] = argb(p[3], p[0], p[1], p[2]);
    }
}

// Reads header and rows into `out`. The signature has been read and checked
// already. A non-interlaced image grows its pixel array one row at a time,
// so truncated data never makes the reader take more memory than the rows
// that are really there; an interlaced one needs all rows at once, bounded
// by the size limits.
bool decode_rows(png_structp png, png_infop info, ktImage& out)
{
    if(setjmp(png_jmpbuf(png))) return false;

    png_set_user_limits(png, kPngMaxDimension, kPngMaxDimension);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_chunk_cache_max(png, kMaxCachedChunks);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    if(png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8)
    {
        kt_log << "Incorrect number of channels or bit depth in png\n";
        return false;
    }
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if(uint64_t(width) * uint64_t(height) * 4 > kPngMaxPixelBytes)
    {
        kt_log << "Png too large: " << uint32_t(width) << " x " << uint32_t(height) << "\n";
        return false;
    }

    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if(png_get_rowbytes(png, info) != size_t(width) * 4)
    {
        kt_log << "Incorrect number of channels or bit depth in png\n";
        return false;
    }

    out.width = int32_t(width);
    out.height = int32_t(height);
    if(passes > 1) out.pixels.assign(size_t(width) * height, 0);
    for(int pass = 0; pass < passes; ++pass)
    {
        for(png_uint_32 y = 0; y < height; ++y)
        {
            if(out.pixels.size() < size_t(y + 1) * width) out.pixels.resize(size_t(y + 1) * width);
            png_read_row(png, reinterpret_cast<png_bytep>(out.pixels.data() + size_t(y) * width), nullptr);
        }
    }
    rgba_bytes_to_argb(out.pixels.data(), out.pixels.size());
    return true;
}

// Runs decode_rows over an already started reader; empties `out` on failure.
bool decode(ReadStructs& structs, ktImage& out, const char* name)
{
    bool ok = false;
    try
    {
        ok = decode_rows(structs.png, structs.info, out);
    }
    catch(const std::bad_alloc&)
    {
        kt_log << "Not enough memory to read png " << name << "\n";
    }
    if(!ok) out = ktImage{};
    return ok;
}

bool encode_rows(png_structp png, png_infop info, const ktImage& image, uint8_t* row)
{
    if(setjmp(png_jmpbuf(png))) return false;

    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for(int32_t y = 0; y < image.height; ++y)
    {
        const uint32_t* source = image.pixels.data() + size_t(y) * size_t(image.width);
        for(int32_t x = 0; x < image.width; ++x)
        {
            const uint32_t p = source[x];
            row[x * 4 + 0] = uint8_t(p >> 16);
            row[x * 4 + 1] = uint8_t(p >> 8);
            row[x * 4 + 2] = uint8_t(p);
            row[x * 4 + 3] = uint8_t(p >> 24);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    return true;
}

// Encodes `image` into `out`; `name` is what error lines call the target.
bool encode(const ktImage& image, std::vector<uint8_t>& out, const char* name)
{
    out.clear();
    if(!image.valid())
    {
        kt_log << "Could not write png " << name << ": the image has no pixels or the wrong number of them\n";
        return false;
    }
    ErrorLabel label{"Could not write png ", name};
    WriteStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &label, on_png_error, on_png_warning);
    if(!structs.png)
    {
        kt_log << "[write_png_file] png_create_write_struct failed.\n";
        return false;
    }
    structs.info = png_create_info_struct(structs.png);
    if(!structs.info)
    {
        kt_log << "[write_png_file] png_create_info_struct failed.\n";
        return false;
    }
    ByteSink sink{&out};
    png_set_write_fn(structs.png, &sink, write_to_bytes, flush_bytes);

    bool ok = false;
    try
    {
        std::vector<uint8_t> row(size_t(image.width) * 4);
        ok = encode_rows(structs.png, structs.info, image, row.data());
    }
    catch(const std::bad_alloc&)
    {
        kt_log << "Not enough memory to write png " << name << "\n";
    }
    if(!ok) out.clear();
    return ok;
}

// Writes all of `bytes` to `fd`, retrying short writes.
bool write_all(int fd, const uint8_t* bytes, size_t size)
{
    while(size > 0)
    {
        const ssize_t written = ::write(fd, bytes, size);
        if(written < 0)
        {
            if(errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace

bool read_png_file(const std::string& path, ktImage& out)
{
    out = ktImage{};
    FileCloser file{std::fopen(path.c_str(), "rb")};
    if(!file.file)
    {
        kt_log << "Could not open " << path << "\n";
        return false;
    }
    png_byte signature[8];
    if(std::fread(signature, 1, sizeof(signature), file.file) != sizeof(signature) ||
       png_sig_cmp(signature, 0, sizeof(signature)) != 0)
    {
        kt_log << "Could not validate png " << path << "\n";
        return false;
    }

    ErrorLabel label{"Could not read png ", path.c_str()};
    ReadStructs structs;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &label, on_png_error, on_png_warning);
    if(!structs.png)
    {
        kt_log << "Could not open " << path << "\n";
        return false;
    }
    structs.info = png_create_info_struct(structs.png);
    if(!structs.info)
    {
        kt_log << "Could not create png info struct\n";
        return false;
    }
    png_init_io(structs.png, file.file);
    return decode(structs, out, path.c_str());
}

bool read_png_memory(const void* data, size_t size, ktImage& out)
{
    out = ktImage{};
    MemorySource source{static_cast<const uint8_t*>(data), size, 8};
    if(!data || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0)
    {
        kt_log << "Could not validate png from memory\n";
        return false;
    }

    ErrorLabel label{"Could not read png ", "from memory"};
    ReadStructs structs;
    structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &label, on_png_error, on_png_warning);
    if(!structs.png)
    {
        kt_log << "Could not open png from memory\n";
        return false;
    }
    structs.info = png_create_info_struct(structs.png);
    if(!structs.info)
    {
        kt_log << "Could not create png info struct\n";
        return false;
    }
    png_set_read_fn(structs.png, &source, read_from_memory);
    return decode(structs, out, "from memory");
}

bool write_png_bytes(const ktImage& image, std::vector<uint8_t>& out) { return encode(image, out, "to memory"); }

bool write_png_file(const std::string& path, const ktImage& image)
{
    std::vector<uint8_t> bytes;
    if(!encode(image, bytes, path.c_str())) return false;

    // A unique neighbour of the target, renamed over it once complete.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if(fd < 0)
    {
        kt_log << "Error opening file " << path << " to write.\n";
        return false;
    }
    fchmod(fd, 0644);
    const bool written = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if(!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        kt_log << "Error writing file " << path << "\n";
        return false;
    }
    return true;
}
