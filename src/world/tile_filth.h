#pragma once
// Filth storage of the collision layer: one 12-byte element per tile, and
// the per-segment bookkeeping of recent changes. Only the storage lives here;
// the rules that fill it belong to the filth code.
//
//   bytes 0-1  the four filth values, 16-bit little-endian word: top in bits
//              0-3, bottom 4-7, left 8-11, right 12-15
//   bytes 2-9  per side (top, bottom, left, right) two signed half-angle
//              deltas of the filth run's ends (first end, second end)
//   byte 10    end-cap bits: top 0-1, bottom 2-3, left 4-5, right 6-7 (first
//              end in the lower bit)
//   byte 11    zero
//
// Values: 0 clean, 1-8 filth, 9-15 spikes.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <unordered_map>

struct ktFilthElement {
    uint8_t bytes[12];

    uint16_t word() const { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
    void set_word(uint16_t w)
    {
        bytes[0] = static_cast<uint8_t>(w & 0xFF);
        bytes[1] = static_cast<uint8_t>(w >> 8);
    }
    uint8_t value(unsigned side) const { return static_cast<uint8_t>((word() >> (4 * side)) & 0xF); }
    void set_value(unsigned side, uint8_t v)
    {
        uint16_t w = word() & static_cast<uint16_t>(~(0xFu << (4 * side)));
        set_word(static_cast<uint16_t>(w | ((v & 0xFu) << (4 * side))));
    }
    int8_t end_delta(unsigned side, unsigned end) const { return static_cast<int8_t>(bytes[2 + 2 * side + end]); }
    void set_end_delta(unsigned side, unsigned end, int8_t v) { bytes[2 + 2 * side + end] = static_cast<uint8_t>(v); }
    bool end_cap(unsigned side, unsigned end) const { return ((bytes[10] >> (2 * side + end)) & 1u) != 0; }
    void set_end_cap(unsigned side, unsigned end, bool cap)
    {
        const uint8_t bit = static_cast<uint8_t>(1u << (2 * side + end));
        bytes[10] = cap ? static_cast<uint8_t>(bytes[10] | bit) : static_cast<uint8_t>(bytes[10] & ~bit);
    }
    bool is_zero() const
    {
        static const uint8_t zero[12] = {};
        return std::memcmp(bytes, zero, sizeof bytes) == 0;
    }
};

static_assert(sizeof(ktFilthElement) == 12 && std::is_trivially_copyable_v<ktFilthElement>);

// Side key of the filth maps: local x | local y << 4 | side << 8.
inline uint16_t kt_filth_side_key(unsigned x, unsigned y, unsigned side)
{
    return static_cast<uint16_t>((x & 15u) | ((y & 15u) << 4) | ((side & 3u) << 8));
}

struct ktFilthRecentChange {
    uint8_t value = 0;    // recorded value
    uint8_t remarked = 0; // set again since the last flush
};

struct ktFilthPendingRefresh {
    int32_t angle = 0;       // the side's shape angle
    int32_t offset = 0;      // and offset
    uint8_t first_value = 0; // value before the first change since the last flush
    uint8_t latest_value = 0;
};

// Per segment data, not copied when the data is made private.
struct ktFilthMaps {
    std::unordered_map<uint16_t, ktFilthRecentChange> recent_changes;
    std::unordered_map<uint16_t, ktFilthPendingRefresh> pending_refreshes;

    bool empty() const { return recent_changes.empty() && pending_refreshes.empty(); }
    void clear()
    {
        recent_changes.clear();
        pending_refreshes.clear();
    }
};
