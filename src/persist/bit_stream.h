#pragma once
// The bit stream under every binary file and backend message. Values sit at
// any bit position, least significant bit first: bit k of the stream is bit
// (k mod 8) of byte k / 8. There is no padding unless a format calls align().

#include <cstdint>
#include <string>

class BitStream {
public:
    // Empty: no buffer; the first write allocates one.
    BitStream() = default;
    // Over existing bytes, not owned: writes land in them until the stream has
    // to grow, when it switches to an owned copy.
    BitStream(void* bytes, uint32_t size);
    // A new zero-filled owned buffer of `size` bytes.
    explicit BitStream(uint32_t size);
    ~BitStream();

    BitStream(BitStream&& other) noexcept;
    BitStream& operator=(BitStream&& other) noexcept;
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // Appends the n low-order bits of `source`. Grows by capacity*3/2+10 bytes
    // as often as needed; calls ktAbort("realloc failed") when it cannot.
    void write_bits(const void* source, uint32_t n);
    // Reads n bits into `destination` from its bit 0 and clears the unused high
    // bits of its last partial byte. Past the end nothing is read, the position
    // stays and false is returned.
    bool read_bits(void* destination, uint32_t n);

    void align();       // zero bits up to the next byte boundary
    void reset();       // position 0, counting off, whole buffer zeroed
    uint32_t byte_length() const { return uint32_t((uint64_t(position_) + 7) / 8); }

    uint8_t* data() const { return buffer_; }
    // Hands the buffer (from malloc: release it with std::free) to the caller.
    // The stream keeps using it as borrowed memory.
    uint8_t* detach();
    // Frees an owned buffer and reads from `bytes` (not owned), position 0.
    void attach(void* bytes, uint32_t size);
    // Replaces the buffer by a new zero-filled owned one, position 0.
    void resize(uint32_t size);

    uint32_t capacity() const { return capacity_; }
    uint32_t position() const { return position_; }
    void set_position(uint32_t bits) { position_ = bits; }
    bool owns_buffer() const { return owns_buffer_; }
    // While on, writes only advance the position: run a writer once this way to
    // learn the exact size of what it will write.
    bool counting_only() const { return counting_only_; }
    void set_counting_only(bool on) { counting_only_ = on; }

    // 6-bit text over "0-9A-Z_a-z". The count is not stored: formats write it.
    void write_text(const char* chars, uint32_t count);
    void write_text(const std::string& text) { write_text(text.data(), uint32_t(text.size())); }
    // A character without 6 bits left reads as '0' and does not move the position.
    std::string read_text(uint32_t count);

    // Degrees as 16 bits over a full turn; reads back in [0, 360).
    void write_angle(float degrees);
    float read_angle();

    // Fixed point: a bits of integer including the sign bit, b fraction bits at
    // a scale of 2^(b-1) (so the 1.0 of negative whole numbers fits).
    void write_packed_float(float value, uint32_t a, uint32_t b);
    float read_packed_float(uint32_t a, uint32_t b);

    // Typed helpers: the low `bits` of the value. Reads past the end return 0
    // (use read_bits to keep a destination's value instead); reads never sign-
    // extend, exactly like reading into a zeroed integer.
    void write_u8(uint8_t value, uint32_t bits = 8) { write_value(value, bits); }
    void write_u16(uint16_t value, uint32_t bits = 16) { write_value(value, bits); }
    void write_u32(uint32_t value, uint32_t bits = 32) { write_value(value, bits); }
    void write_u64(uint64_t value, uint32_t bits = 64) { write_value(value, bits); }
    void write_i32(int32_t value, uint32_t bits = 32) { write_value(uint32_t(value), bits); }
    void write_bool(bool value, uint32_t bits = 1) { write_value(value ? 1 : 0, bits); }
    void write_float(float value);  // the 32 IEEE bits

    uint8_t read_u8(uint32_t bits = 8) { return uint8_t(read_value(bits)); }
    uint16_t read_u16(uint32_t bits = 16) { return uint16_t(read_value(bits)); }
    uint32_t read_u32(uint32_t bits = 32) { return uint32_t(read_value(bits)); }
    uint64_t read_u64(uint32_t bits = 64) { return read_value(bits); }
    int32_t read_i32(uint32_t bits = 32) { return int32_t(uint32_t(read_value(bits))); }
    bool read_bool(uint32_t bits = 1) { return read_value(bits) != 0; }
    float read_float();

    // The word-sized core under the helpers: up to 64 bits.
    void write_value(uint64_t value, uint32_t bits);
    uint64_t read_value(uint32_t bits);

private:
    void reserve_bits(uint64_t bits);
    void grow_to(uint32_t new_capacity);
    void release();
    void put_word(uint64_t bit, uint64_t value, uint32_t n);
    uint64_t get_word(uint64_t bit, uint32_t n) const;
    // Both also keep the 32-bit position from wrapping.
    bool readable(uint32_t n) const
    {
        const uint64_t end = uint64_t(position_) + n;
        return end <= uint64_t(capacity_) * 8 && end <= UINT32_MAX;
    }
    bool fits(uint32_t n) const { return readable(n); }

    uint32_t capacity_ = 0;       // bytes
    uint32_t position_ = 0;       // bits; when writing, also the bits written
    bool owns_buffer_ = false;
    bool counting_only_ = false;
    uint8_t* buffer_ = nullptr;
};
