#pragma once
// A reference-counted block of bytes that never changes after creation. Many
// holders (library entries, playing streams) share one copy.

#include "core/ref_counted.h"

#include <cstdint>
#include <cstring>
#include <memory>

class ktImmutableRefBuffer : public ktRefCounted {
public:
    ktImmutableRefBuffer(const void* bytes, uint32_t size) : m_data(new uint8_t[size ? size : 1]), m_size(size)
    {
        if(size) std::memcpy(m_data.get(), bytes, size);
    }

    const uint8_t* data() const { return m_data.get(); }
    uint32_t size() const { return m_size; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size;
};
