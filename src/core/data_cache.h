#pragma once

#include "core/ref_counted.h"

#include <map>
#include <string>
#include <utility>

// One counted string, shared between copies of a data cache.
class ktRefString : public ktRefCounted {
public:
    explicit ktRefString(std::string value) : text(std::move(value)) {}
    std::string text;
};

// An ordered string-to-string store for script state (save games kept in
// memory, for instance). Copies share their string objects and a write to a
// shared one replaces it first, so copying is cheap and copies stay
// independent. No lock of its own: scripts serialise concurrent writers.
class ktDataCache : public ktRefCounted {
public:
    using Entries = std::map<std::string, ktRefString*>;

    ktDataCache() = default;
    ~ktDataCache() override;

    bool has_key(const std::string& key) const;
    // Empty text when the key is missing; scripts check has_key first.
    std::string lookup(const std::string& key) const;
    void insert(const std::string& key, const std::string& value);

    // A new cache (one reference, owned by the caller) sharing every string.
    ktDataCache* copy() const;
    const Entries& entries() const { return m_entries; }

private:
    Entries m_entries;
};
