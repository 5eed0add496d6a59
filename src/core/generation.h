#pragma once
// Process-wide change stamps: every call returns a new value (never 0), so a
// stamp remembered by a cache can only match the state it was taken from,
// even across objects created at the same address.

#include <atomic>
#include <cstdint>

inline uint64_t kt_next_generation()
{
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
