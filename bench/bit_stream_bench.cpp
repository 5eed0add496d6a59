// Bit stream throughput on a field mix like a level or replay file's: small
// odd-width integers, an aligned run of bytes, 6-bit names and packed floats.
// BM_Memcpy copies the same number of bytes as the upper bound to compare with.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "persist/bit_stream.h"

namespace {

// Each pass writes or reads this many records; every byte count reported below comes from one such
// pass.
constexpr int kRecords = 2000;
constexpr uint32_t kBlobBytes = 16;

// Each record packs a 3-bit field, 13- and 11-bit signed fields, one flag, two packed floats, an
// angle and 14 characters of text. It then pads to a byte boundary and writes the 16-byte blob, so
// the blob goes through the aligned path.
void write_records(BitStream& bs)
{
    static const uint8_t blob[kBlobBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for(int i = 0; i < kRecords; ++i)
    {
        bs.write_u32(uint32_t(i) & 7, 3); // kind
        bs.write_i32(i * 37, 13);         // tile x
        bs.write_i32(i * 11, 11);         // tile y
        bs.write_bool(i & 1);
        bs.write_packed_float(float(i % 500) * 0.25f - 60.0f, 12, 6);
        bs.write_packed_float(float(i % 97) * 0.5f, 10, 4);
        bs.write_angle(float(i % 360));
        bs.write_text("enemy_slime_01", 14);
        bs.align();
        bs.write_bits(blob, kBlobBytes * 8); // whole bytes, aligned
        // The product wraps in 32 bits, so this field gets varied high bits instead of the small
        // counters used above.
        bs.write_u32(uint32_t(i) * 2654435761u, 27);
    }
}

// This must mirror write_records field by field with the same widths; one mismatch shifts every
// later field and the reads turn to garbage.
void read_records(BitStream& bs)
{
    uint8_t blob[kBlobBytes];
    for(int i = 0; i < kRecords; ++i)
    {
        benchmark::DoNotOptimize(bs.read_u32(3));
        benchmark::DoNotOptimize(bs.read_i32(13));
        benchmark::DoNotOptimize(bs.read_i32(11));
        benchmark::DoNotOptimize(bs.read_bool());
        benchmark::DoNotOptimize(bs.read_packed_float(12, 6));
        benchmark::DoNotOptimize(bs.read_packed_float(10, 4));
        benchmark::DoNotOptimize(bs.read_angle());
        benchmark::DoNotOptimize(bs.read_text(14));
        // Rounds the bit position up to a multiple of 8, the reader's side of align(): 61 becomes
        // 64, and 64 stays 64.
        bs.set_position((bs.position() + 7) / 8 * 8);
        bs.read_bits(blob, kBlobBytes * 8);
        benchmark::DoNotOptimize(blob);
        benchmark::DoNotOptimize(bs.read_u32(27));
    }
}

// A counting-only stream runs the whole write sequence and yields the byte length of one pass, so
// buffers can be sized before any timing.
uint32_t record_bytes()
{
    BitStream counter;
    counter.set_counting_only(true);
    write_records(counter);
    return counter.byte_length();
}

void BM_BitStreamWrite(benchmark::State& state)
{
    // Sized to exactly one pass, so rewriting from position 0 never has to grow the buffer.
    BitStream bs(record_bytes());
    for(auto _ : state)
    {
        bs.set_position(0); // rewrite in place: measures packing, not growth
        write_records(bs);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bs.byte_length());
}
BENCHMARK(BM_BitStreamWrite);

void BM_BitStreamRead(benchmark::State& state)
{
    // Written once, outside the timed loop; each iteration rewinds and decodes the same bits.
    BitStream bs;
    write_records(bs);
    const uint32_t bytes = bs.byte_length();
    for(auto _ : state)
    {
        bs.set_position(0);
        read_records(bs);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_BitStreamRead);

// A fresh stream per iteration, so the time includes growing from empty and freeing. The
// difference from BM_BitStreamWrite is the cost of growth.
void BM_BitStreamGrowFromEmpty(benchmark::State& state)
{
    uint32_t bytes = 0;
    for(auto _ : state)
    {
        BitStream bs;
        write_records(bs);
        bytes = bs.byte_length();
        benchmark::DoNotOptimize(bs.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_BitStreamGrowFromEmpty);

void BM_Memcpy(benchmark::State& state)
{
    // Copies exactly one pass's byte count, so its bytes-per-second is directly comparable with
    // the three stream benchmarks.
    const uint32_t bytes = record_bytes();
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for(auto _ : state)
    {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_Memcpy);

} // namespace

BENCHMARK_MAIN();
