#pragma once
// A reference-counted block of bytes that never changes after creation:
// embedded plug-in files, in-memory sound streams, serializer blobs.

#include "core/ref_counted.h"

#include <cstdint>
#include <string>
#include <string_view>

class ktImmutableRefBuffer : public ktRefCounted {
public:
    explicit ktImmutableRefBuffer(std::string bytes) : bytes_(std::move(bytes)) {}

    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
    uint32_t size() const { return uint32_t(bytes_.size()); }
    std::string_view view() const { return bytes_; }

private:
    const std::string bytes_;
};
