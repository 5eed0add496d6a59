#include "persist/bit_stream.h"

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/abort.h"

namespace {

uint64_t low_mask(uint32_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// Little-endian loads and stores of k <= 8 bytes. With k == 8 they compile to
// one move on little-endian machines, which is what the hot paths rely on.
uint64_t load_le(const uint8_t* p, uint32_t k)
{
    uint64_t v = 0;
    if constexpr(std::endian::native == std::endian::little)
    {
        std::memcpy(&v, p, k);
    }
    else
    {
        for(uint32_t j = 0; j < k; ++j) v |= uint64_t(p[j]) << (8 * j);
    }
    return v;
}

void store_le(uint8_t* p, uint64_t v, uint32_t k)
{
    if constexpr(std::endian::native == std::endian::little)
    {
        std::memcpy(p, &v, k);
    }
    else
    {
        for(uint32_t j = 0; j < k; ++j) p[j] = uint8_t(v >> (8 * j));
    }
}

// Largest piece one 64-bit read-modify-write can move at any bit offset.
constexpr uint32_t kWordBits = 57;
// Byte-multiple chunk for long unaligned copies.
constexpr uint32_t kChunkBits = 56;

uint8_t* allocate_zeroed(uint32_t size)
{
    if(size == 0) return nullptr;
    auto* p = static_cast<uint8_t*>(std::calloc(size, 1));
    if(!p) ktAbort("realloc failed");
    return p;
}

} // namespace

BitStream::BitStream(void* bytes, uint32_t size) : capacity_(bytes ? size : 0), buffer_(static_cast<uint8_t*>(bytes))
{
    update_limits();
}

BitStream::BitStream(uint32_t size) : capacity_(size), owns_buffer_(true), buffer_(allocate_zeroed(size))
{
    update_limits();
}

BitStream::~BitStream() { release(); }

BitStream::BitStream(BitStream&& other) noexcept
    : capacity_(std::exchange(other.capacity_, 0)), position_(std::exchange(other.position_, 0)),
      owns_buffer_(std::exchange(other.owns_buffer_, false)),
      counting_only_(std::exchange(other.counting_only_, false)), buffer_(std::exchange(other.buffer_, nullptr))
{
    update_limits();
    other.update_limits();
}

BitStream& BitStream::operator=(BitStream&& other) noexcept
{
    if(this != &other)
    {
        release();
        capacity_ = std::exchange(other.capacity_, 0);
        position_ = std::exchange(other.position_, 0);
        owns_buffer_ = std::exchange(other.owns_buffer_, false);
        counting_only_ = std::exchange(other.counting_only_, false);
        buffer_ = std::exchange(other.buffer_, nullptr);
        update_limits();
        other.update_limits();
    }
    return *this;
}

void BitStream::release()
{
    if(owns_buffer_) std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    owns_buffer_ = false;
    update_limits();
}

// Kept out of line: the common case is one compare at the call site.
void BitStream::reserve_bits(uint64_t bits)
{
    // The position is 32 bits wide: a stream past 2^32 bits cannot exist.
    if(bits > UINT32_MAX) ktAbort("realloc failed");
    uint64_t capacity = capacity_;
    while(capacity * 8 < bits) capacity = capacity * 3 / 2 + 10;
    if(capacity > UINT32_MAX) ktAbort("realloc failed");
    grow_to(uint32_t(capacity));
}

// One reallocation to the capacity the growth steps would have reached.
void BitStream::grow_to(uint32_t new_capacity)
{
    uint8_t* grown;
    if(owns_buffer_)
    {
        grown = static_cast<uint8_t*>(std::realloc(buffer_, new_capacity));
    }
    else
    {
        grown = static_cast<uint8_t*>(std::malloc(new_capacity));
        if(grown && capacity_ > 0) std::memcpy(grown, buffer_, capacity_);
    }
    if(!grown) ktAbort("realloc failed");
    std::memset(grown + capacity_, 0, new_capacity - capacity_);
    buffer_ = grown;
    capacity_ = new_capacity;
    owns_buffer_ = true;
    update_limits();
}

// Replaces bits [bit, bit+n) with the low n bits of value; every other bit,
// including those above in the last byte, keeps its value. n <= kWordBits.
// Appends go through 8-byte words at fixed offsets from the buffer start, so
// each write reloads exactly what the previous one stored and the CPU can
// forward it; a load straddling an earlier store would stall instead.
inline void BitStream::put_word(uint64_t bit, uint64_t value, uint32_t n)
{
    const uint64_t word_index = bit / 64;
    const uint32_t shift = uint32_t(bit % 64);
    if((word_index + 2) * 8 <= capacity_)
    {
        uint8_t* p = buffer_ + word_index * 8;
        const uint64_t mask = low_mask(n) << shift;
        store_le(p, (load_le(p, 8) & ~mask) | ((value << shift) & mask), 8);
        if(shift + n > 64)
        {
            const uint64_t high_mask = low_mask(shift + n - 64);
            store_le(p + 8, (load_le(p + 8, 8) & ~high_mask) | ((value >> (64 - shift)) & high_mask), 8);
        }
        return;
    }
    // Near the end of the buffer: touch only the bytes that exist.
    uint8_t* p = buffer_ + bit / 8;
    const uint32_t byte_shift = uint32_t(bit % 8);
    const uint32_t k = (byte_shift + n + 7) / 8;
    const uint64_t mask = low_mask(n) << byte_shift;
    store_le(p, (load_le(p, k) & ~mask) | ((value << byte_shift) & mask), k);
}

inline uint64_t BitStream::get_word(uint64_t bit, uint32_t n) const
{
    const uint8_t* p = buffer_ + bit / 8;
    const uint32_t shift = uint32_t(bit % 8);
    const uint32_t k = capacity_ - uint32_t(bit / 8) >= 8 ? 8 : (shift + n + 7) / 8;
    const uint64_t word = k == 8 ? load_le(p, 8) : load_le(p, k);
    return (word >> shift) & low_mask(n);
}

void BitStream::write_bits_slow(const void* source, uint32_t n)
{
    if(counting_only_)
    {
        position_ += n;
        return;
    }
    if(n == 0) return;
    if(!fits(n)) reserve_bits(uint64_t(position_) + n);
    const auto* src = static_cast<const uint8_t*>(source);
    const uint64_t start = position_;

    if(n <= kWordBits)
    {
        put_word(start, load_le(src, (n + 7) / 8), n);
    }
    else if(start % 8 == 0)
    {
        std::memcpy(buffer_ + start / 8, src, n / 8);
        if(n % 8) put_word(start + (n & ~7u), src[n / 8], n % 8);
    }
    else
    {
        uint32_t done = 0;
        for(; n - done >= kChunkBits; done += kChunkBits)
            put_word(start + done, load_le(src + done / 8, kChunkBits / 8), kChunkBits);
        if(const uint32_t rest = n - done) put_word(start + done, load_le(src + done / 8, (rest + 7) / 8), rest);
    }
    position_ += n;
}

bool BitStream::read_bits_slow(void* destination, uint32_t n)
{
    if(!readable(n)) return false;
    if(n == 0) return true;
    auto* dst = static_cast<uint8_t*>(destination);
    const uint64_t start = position_;

    if(start % 8 == 0)
    {
        std::memcpy(dst, buffer_ + start / 8, n / 8);
        if(n % 8) dst[n / 8] = uint8_t(buffer_[start / 8 + n / 8] & low_mask(n % 8));
    }
    else
    {
        uint32_t done = 0;
        for(; n - done >= kChunkBits; done += kChunkBits)
            store_le(dst + done / 8, get_word(start + done, kChunkBits), kChunkBits / 8);
        if(const uint32_t rest = n - done) store_le(dst + done / 8, get_word(start + done, rest), (rest + 7) / 8);
    }
    position_ += n;
    return true;
}

void BitStream::find_word()
{
    const uint32_t word = position_ >> 6;
    word_at_ = buffer_ + size_t(word) * 8;
    word_start_ = uint64_t(word) * 64;
}

void BitStream::write_value_slow(uint64_t value, uint32_t bits)
{
    // No word known under the position (first write, a jump): take that
    // word and the inline path.
    if(bits <= kFastBits && uint64_t(position_) + 128 <= fast_limit_)
    {
        find_word();
        write_value(value, bits);
        return;
    }
    assert(bits <= 64);
    if(counting_only_)
    {
        position_ += bits;
        return;
    }
    if(bits == 0) return;
    if(!fits(bits)) reserve_bits(uint64_t(position_) + bits);
    if(bits <= kWordBits)
    {
        put_word(position_, value, bits);
    }
    else
    {
        put_word(position_, value, 32);
        put_word(uint64_t(position_) + 32, value >> 32, bits - 32);
    }
    position_ += bits;
}

uint64_t BitStream::read_value_slow(uint32_t bits)
{
    assert(bits <= 64);
    if(bits == 0 || !readable(bits)) return 0;
    uint64_t value;
    if(bits <= kWordBits)
        value = get_word(position_, bits);
    else
        value = get_word(position_, 32) | get_word(uint64_t(position_) + 32, bits - 32) << 32;
    position_ += bits;
    return value;
}

void BitStream::reset()
{
    counting_only_ = false;
    update_limits();
    position_ = 0;
    if(buffer_) std::memset(buffer_, 0, capacity_);
}

uint8_t* BitStream::detach()
{
    owns_buffer_ = false;
    return buffer_;
}

void BitStream::attach(void* bytes, uint32_t size)
{
    release();
    buffer_ = static_cast<uint8_t*>(bytes);
    capacity_ = bytes ? size : 0;
    update_limits();
    position_ = 0;
}

void BitStream::resize(uint32_t size)
{
    uint8_t* fresh = allocate_zeroed(size);
    release();
    buffer_ = fresh;
    capacity_ = size;
    owns_buffer_ = true;
    update_limits();
    position_ = 0;
}
