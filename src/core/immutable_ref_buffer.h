#pragma once
// A reference-counted block of bytes that never changes after creation. Many
// holders (library entries, playing streams, plug-in embeds, serializer
// blobs) share one copy.

#include "core/ref_counted.h"

#include <cstdint>
#include <string>
#include <string_view>

class ktImmutableRefBuffer : public ktRefCounted {
public:
    ktImmutableRefBuffer(const void* bytes, uint32_t size) : bytes_(static_cast<const char*>(bytes), bytes ? size : 0)
    {}
    explicit ktImmutableRefBuffer(std::string bytes) : bytes_(std::move(bytes)) {}

    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
    uint32_t size() const { return uint32_t(bytes_.size()); }
    std::string_view view() const { return bytes_; }

private:
    const std::string bytes_;
};
