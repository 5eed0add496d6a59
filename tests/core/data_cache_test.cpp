/*
 * ktDataCache maps string keys to ref-counted ktRefString values and is freed through release().
 * copy() shares each value string with the original; insert replaces the string in place when the
 * cache holds the only reference and gives the writer a new one when it is shared. lookup on a
 * missing key returns empty text and adds no entry. CacheRef releases a cache at the end of each
 * test.
 */
#include "core/data_cache.h"

#include <gtest/gtest.h>

namespace {

// Releases the cache at the end of a test, as a script handle would.
struct CacheRef {
    ktDataCache* cache;
    // The cache is ref-counted, so it is released and not deleted.
    ~CacheRef() { cache->release(); }
    ktDataCache* operator->() const { return cache; }
};

TEST(DataCache, EmptyCacheHasNoKeysAndLooksUpEmptyText)
{
    CacheRef cache{new ktDataCache};
    // Even the empty key is absent from a new cache.
    EXPECT_FALSE(cache->has_key(""));
    EXPECT_FALSE(cache->has_key("save"));
    EXPECT_EQ(cache->lookup("save"), "");
    EXPECT_FALSE(cache->has_key("save")); // lookup does not create the entry
}

TEST(DataCache, InsertStoresAndReplacesValues)
{
    CacheRef cache{new ktDataCache};
    cache->insert("level", "one");
    cache->insert("empty", "");
    EXPECT_TRUE(cache->has_key("level"));
    EXPECT_TRUE(cache->has_key("empty"));
    EXPECT_EQ(cache->lookup("level"), "one");

    // An unshared value is written in place.
    ktRefString* before = cache->entries().at("level");
    // The value has an embedded NUL and length 3, so values are stored by length, not up to a
    // terminator.
    cache->insert("level", std::string("t\0o", 3));
    // Reference count 1 lets the string be rewritten in place, so the pointer stays the same.
    EXPECT_EQ(cache->entries().at("level"), before);
    EXPECT_EQ(cache->lookup("level"), std::string("t\0o", 3));
}

TEST(DataCache, CopySharesStringsUntilOneSideWrites)
{
    CacheRef original{new ktDataCache};
    original->insert("a", "1");
    original->insert("b", "2");
    CacheRef copy{original->copy()};

    ktRefString* shared_a = original->entries().at("a");
    EXPECT_EQ(copy->entries().at("a"), shared_a);
    // One reference for each cache holding it.
    EXPECT_EQ(shared_a->ref_count(), 2);

    // Writing a shared value gives the original a new string; the old one is left to the copy,
    // whose count falls to 1.
    original->insert("a", "changed");
    original->insert("c", "new");
    EXPECT_EQ(original->lookup("a"), "changed");
    EXPECT_EQ(copy->lookup("a"), "1");
    EXPECT_FALSE(copy->has_key("c"));
    EXPECT_EQ(shared_a->ref_count(), 1); // now the copy's alone

    // "b" is still shared, so this time it is the copy that gets a new string, and the original
    // keeps "2".
    copy->insert("b", "copy's");
    EXPECT_EQ(original->lookup("b"), "2");
    EXPECT_EQ(copy->lookup("b"), "copy's");
}

TEST(DataCache, ValuesOutliveTheCacheTheyWereCopiedFrom)
{
    auto* original = new ktDataCache;
    original->insert("k", "v");
    CacheRef copy{original->copy()};
    // The value keeps living with count 1 after its first owner is released.
    original->release();
    EXPECT_EQ(copy->lookup("k"), "v");
    EXPECT_EQ(copy->entries().at("k")->ref_count(), 1);
}

} // namespace
