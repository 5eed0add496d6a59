#include "core/data_cache.h"

ktDataCache::~ktDataCache()
{
    for(auto& entry : m_entries)
        if(entry.second) entry.second->release();
}

bool ktDataCache::has_key(const std::string& key) const { return m_entries.find(key) != m_entries.end(); }

std::string ktDataCache::lookup(const std::string& key) const
{
    auto it = m_entries.find(key);
    return it == m_entries.end() ? std::string() : it->second->text;
}

void ktDataCache::insert(const std::string& key, const std::string& value)
{
    ktRefString*& slot = m_entries[key];
    if(!slot)
    {
        slot = new ktRefString(value);
        return;
    }
    // Shared with a copy: write into a private string instead. Building it
    // straight from the new value saves copying text that is overwritten.
    if(slot->ref_count() > 1)
    {
        ktRefString* shared = slot;
        slot = new ktRefString(value);
        shared->release();
        return;
    }
    slot->text = value;
}

ktDataCache* ktDataCache::copy() const
{
    auto* result = new ktDataCache;
    for(const auto& [key, text] : m_entries)
    {
        text->add_ref();
        result->m_entries.emplace_hint(result->m_entries.end(), key, text);
    }
    return result;
}
