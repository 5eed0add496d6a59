// PNG reading and writing: round trips, the refusal messages, and hostile or
// truncated bytes that must fail cleanly.

#include "core/log.h"
#include "core/temp_folder.h"
#include "render/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

// Every test logs into its own file; take() returns what was logged since the
// previous take().
class PngTest : public ::testing::Test {
protected:
    // Stdout is captured for the whole test, and the log goes to a file inside this test's own
    // temporary folder.
    void SetUp() override
    {
        testing::internal::CaptureStdout();
        log_open((folder_ / "test.log").c_str());
    }
    void TearDown() override
    {
        log_close();
        // Failure reports went into the capture too: show them.
        const std::string captured = testing::internal::GetCapturedStdout();
        // The captured output is printed only when the test failed, so passing tests stay quiet.
        if(HasFailure()) std::fputs(captured.c_str(), stderr);
    }

    std::string take()
    {
        // The log is reopened on every call and read from taken_, the count of bytes already
        // returned, so only new lines come back.
        std::ifstream in(folder_ / "test.log", std::ios::binary);
        in.seekg(std::streamoff(taken_));
        std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        taken_ += fresh.size();
        return fresh;
    }

    TempFolder folder_;
    size_t taken_ = 0;
};

// The same seed always gives the same image; every 32-bit value, alpha included, is random, so
// round trips exercise all four channels.
ktImage test_image(int32_t width, int32_t height, uint32_t seed)
{
    ktImage image = ktImage::make(width, height);
    std::mt19937 random(seed);
    for(uint32_t& p : image.pixels) p = uint32_t(random());
    return image;
}

// Encodes raw rows with libpng directly, in any colour type, depth and
// interlace, to build inputs the engine's writer never produces.
std::vector<uint8_t> encode_raw(uint32_t width, uint32_t height, int colour_type, int depth, int interlace,
                                const std::vector<uint8_t>& rows)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to here; the structs are freed and an empty vector is
    // returned.
    if(setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng refused the test image";
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, depth, colour_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> pointers(height);
    // rows must hold height × row_bytes bytes, with row_bytes worked out by libpng from width,
    // depth and colour type.
    for(uint32_t y = 0; y < height; ++y) pointers[y] = const_cast<png_bytep>(rows.data() + y * row_bytes);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Writes most significant byte first, the order PNG uses for chunk lengths and CRCs.
    for(int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// A signature, an IHDR declaring the given size as 8-bit RGBA, and a tiny
// IDAT that holds (much) less than that: every chunk CRC is right.
std::vector<uint8_t> header_only_png(uint32_t width, uint32_t height, int interlace = 0)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
        put32(out, uint32_t(data.size()));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        // The CRC covers the type and data but not the length, which is why start is taken after
        // the length is written.
        put32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    std::vector<uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, uint8_t(interlace)});
    chunk("IHDR", ihdr);
    std::vector<uint8_t> zeros(64, 0);
    std::vector<uint8_t> idat(compressBound(uLong(zeros.size())));
    uLongf idat_size = uLongf(idat.size());
    // 64 compressed zero bytes make a valid zlib stream far shorter than any declared image needs.
    compress(idat.data(), &idat_size, zeros.data(), uLong(zeros.size()));
    idat.resize(idat_size);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return out;
}

} // namespace

TEST_F(PngTest, FileRoundTripKeepsEveryPixel)
{
    const ktImage image = test_image(37, 23, 1);
    const std::string path = folder_ / "image.png";
    ASSERT_TRUE(write_png_file(path, image));
    ktImage back;
    ASSERT_TRUE(read_png_file(path, back));
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 23);
    EXPECT_EQ(back.pixels, image.pixels);
    // A successful round trip logs nothing.
    EXPECT_EQ(take(), "");
}

TEST_F(PngTest, MemoryRoundTripAndByteOrder)
{
    // One pixel 0xAARRGGBB must be stored as the bytes R, G, B, A.
    ktImage image = ktImage::make(2, 1);
    image.pixels = {0x80112233u, 0xFFAABBCCu};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(write_png_bytes(image, bytes));
    ktImage back;
    ASSERT_TRUE(read_png_memory(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.pixels, image.pixels);

    // The same pixels written by libpng from raw R, G, B, A bytes read the same.
    const auto raw =
        encode_raw(2, 1, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE, {0x11, 0x22, 0x33, 0x80, 0xAA, 0xBB, 0xCC, 0xFF});
    // Bytes encoded by libpng itself must decode to the same 0xAARRGGBB values, which pins the
    // byte order without relying on the engine's writer.
    ASSERT_TRUE(read_png_memory(raw.data(), raw.size(), back));
    EXPECT_EQ(back.pixels, image.pixels);

    const ktImage big = test_image(300, 200, 2);
    ASSERT_TRUE(write_png_bytes(big, bytes));
    ASSERT_TRUE(read_png_memory(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.pixels, big.pixels);
}

TEST_F(PngTest, InterlacedRgbaReads)
{
    const ktImage image = test_image(19, 13, 3);
    std::vector<uint8_t> rows;
    for(uint32_t p : image.pixels)
        rows.insert(rows.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    const auto bytes = encode_raw(19, 13, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7, rows);
    ktImage back;
    ASSERT_TRUE(read_png_memory(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST_F(PngTest, OtherChannelCountsAndDepthsAreRefused)
{
    struct Case {
        const char* name;
        int colour_type;
        int depth;
        size_t bytes_per_pixel;
    };
    const Case cases[] = {
        {"RGB 8", PNG_COLOR_TYPE_RGB, 8, 3},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, 1},
        {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
        {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16, 8},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bytes = encode_raw(4, 3, c.colour_type, c.depth, PNG_INTERLACE_NONE,
                                      std::vector<uint8_t>(4 * 3 * c.bytes_per_pixel, 0x7F));
        // back starts as 1 × 1 so the test can see that a refusal leaves it empty.
        ktImage back = ktImage::make(1, 1);
        EXPECT_FALSE(read_png_memory(bytes.data(), bytes.size(), back));
        EXPECT_EQ(take(), "Incorrect number of channels or bit depth in png\n");
        EXPECT_TRUE(back.pixels.empty());

        const std::string path = folder_ / "refused.png";
        write_file(path, std::string(bytes.begin(), bytes.end()));
        EXPECT_FALSE(read_png_file(path, back));
        // The file reader logs the same message as the memory reader.
        EXPECT_EQ(take(), "Incorrect number of channels or bit depth in png\n");
    }
}

TEST_F(PngTest, BadSignatureAndMissingFile)
{
    const std::string path = folder_ / "not.png";
    write_file(path, "GIF89a and some more bytes");
    ktImage back;
    EXPECT_FALSE(read_png_file(path, back));
    EXPECT_EQ(take(), "Could not validate png " + path + "\n");

    // 4 bytes is fewer than the 8-byte PNG signature.
    write_file(path, "\x89PNG"); // shorter than a signature
    EXPECT_FALSE(read_png_file(path, back));
    EXPECT_EQ(take(), "Could not validate png " + path + "\n");

    const std::string missing = folder_ / "missing.png";
    EXPECT_FALSE(read_png_file(missing, back));
    EXPECT_EQ(take(), "Could not open " + missing + "\n");

    const char text[] = "not a png at all";
    EXPECT_FALSE(read_png_memory(text, sizeof(text), back));
    EXPECT_EQ(take(), "Could not validate png from memory\n");
    // A null pointer with zero size fails validation like any other short input.
    EXPECT_FALSE(read_png_memory(nullptr, 0, back));
    EXPECT_EQ(take(), "Could not validate png from memory\n");
}

// Every cut point of a valid file fails with a log line and an empty image.
TEST_F(PngTest, TruncatedBytesFailCleanlyAtEveryCut)
{
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(write_png_bytes(test_image(40, 30, 4), bytes));
    const std::string path = folder_ / "cut.png";
    for(size_t cut = 0; cut < bytes.size(); ++cut)
    {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ktImage back;
        // Cutting only the IEND chunk (12 bytes) leaves every row readable.
        const bool rows_complete = cut >= bytes.size() - 12;
        EXPECT_EQ(read_png_memory(bytes.data(), cut, back), rows_complete);
        if(!rows_complete)
        {
            EXPECT_TRUE(back.pixels.empty());
            EXPECT_EQ(back.width, 0);
            EXPECT_FALSE(take().empty());
        }
        // The file path is checked only on every 97th cut to keep the test short.
        if(cut % 97 == 0)
        {
            write_file(path, std::string(bytes.begin(), bytes.begin() + long(cut)));
            EXPECT_EQ(read_png_file(path, back), rows_complete);
            if(!rows_complete)
            {
                EXPECT_FALSE(take().empty());
            }
        }
        // Drains whatever this cut logged so the next take starts fresh.
        take();
    }
}

// Seeded random corruption after the signature: never a crash; a read that
// succeeds gives a consistent image, one that fails says so.
TEST_F(PngTest, RandomCorruptionNeverCrashes)
{
    std::vector<uint8_t> original;
    ASSERT_TRUE(write_png_bytes(test_image(24, 24, 5), original));
    std::mt19937 random(12345);
    int failures = 0;
    for(int round = 0; round < 600; ++round)
    {
        std::vector<uint8_t> bytes = original;
        const int flips = 1 + int(random() % 8);
        // Changes stay past the 8-byte signature so reads reach the chunk parser; every fifth
        // round also truncates.
        for(int i = 0; i < flips; ++i) bytes[8 + random() % (bytes.size() - 8)] = uint8_t(random());
        if(round % 5 == 0) bytes.resize(8 + random() % (bytes.size() - 8));
        ktImage back;
        if(read_png_memory(bytes.data(), bytes.size(), back))
        {
            EXPECT_TRUE(back.valid());
        }
        else
        {
            ++failures;
            EXPECT_TRUE(back.pixels.empty());
            EXPECT_FALSE(take().empty());
        }
    }
    // Chunk CRCs catch most damage, so more than 300 of the 600 rounds must fail.
    EXPECT_GT(failures, 300);

    // Pure garbage behind a valid signature.
    for(int round = 0; round < 200; ++round)
    {
        std::vector<uint8_t> bytes(8 + random() % 400);
        for(uint8_t& b : bytes) b = uint8_t(random());
        // The real signature is copied in so the garbage reaches chunk parsing.
        std::memcpy(bytes.data(), original.data(), 8);
        ktImage back;
        EXPECT_FALSE(read_png_memory(bytes.data(), bytes.size(), back));
        EXPECT_FALSE(take().empty());
    }
}

TEST_F(PngTest, HugeDeclaredSizesAreRefused)
{
    struct Case {
        uint32_t width, height;
        int interlace;
        const char* expected;
    };
    // A width or height above 16384 is stopped by libpng's user limit while reading IHDR; 16384 ×
    // 16384 passes that and is refused by the engine's own size check, interlaced or not.
    const Case cases[] = {
        {100000, 100000, 0,
         "Could not read png from memory: Invalid IHDR data (Image height exceeds user limit in IHDR)\n"},
        {16385, 1, 0, "Could not read png from memory: Invalid IHDR data (Image width exceeds user limit in IHDR)\n"},
        {1, 16385, 0, "Could not read png from memory: Invalid IHDR data (Image height exceeds user limit in IHDR)\n"},
        {16384, 16384, 0, "Png too large: 16384 x 16384\n"},
        {16384, 16384, 1, "Png too large: 16384 x 16384\n"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const auto bytes = header_only_png(c.width, c.height, c.interlace);
        ktImage back;
        EXPECT_FALSE(read_png_memory(bytes.data(), bytes.size(), back));
        EXPECT_EQ(take(), c.expected);
        EXPECT_TRUE(back.pixels.empty());
    }

    // Within the limits but with almost no data: fails on the missing rows
    // (the non-interlaced reader only grows as far as the data goes).
    const auto bytes = header_only_png(16384, 4096);
    ktImage back;
    EXPECT_FALSE(read_png_memory(bytes.data(), bytes.size(), back));
    EXPECT_NE(take().find("Could not read png from memory: "), std::string::npos);
}

TEST_F(PngTest, WritingRefusesBadImagesAndKeepsTheOldFile)
{
    const std::string path = folder_ / "keep.png";
    ASSERT_TRUE(write_png_file(path, test_image(5, 5, 6)));
    // Keeps the file's bytes so the refused write below can be shown to leave it untouched.
    const std::string before = read_file(path);

    ktImage broken = ktImage::make(5, 5);
    // One pixel short of width × height.
    broken.pixels.pop_back();
    EXPECT_FALSE(write_png_file(path, broken));
    EXPECT_EQ(take(), "Could not write png " + path + ": the image has no pixels or the wrong number of them\n");
    EXPECT_EQ(read_file(path), before);

    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_FALSE(write_png_bytes(ktImage{}, bytes));
    // A refused write empties the output vector instead of leaving its old bytes.
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(take().empty());

    const std::string unreachable = folder_ / "no_such_folder/out.png";
    EXPECT_FALSE(write_png_file(unreachable, test_image(2, 2, 7)));
    // The folder does not exist, so opening the file fails.
    EXPECT_EQ(take(), "Error opening file " + unreachable + " to write.\n");

    // Overwriting replaces the file whole and leaves no temporary behind.
    const ktImage replacement = test_image(9, 4, 8);
    ASSERT_TRUE(write_png_file(path, replacement));
    ktImage back;
    ASSERT_TRUE(read_png_file(path, back));
    EXPECT_EQ(back.pixels, replacement.pixels);
    size_t entries = 0;
    for(const auto& entry : fs::directory_iterator(folder_.path()))
        if(entry.path().extension() != ".log") ++entries;
    EXPECT_EQ(entries, 1u);
}
