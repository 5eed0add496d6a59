/*
 * Tests ktRefCounted. A new object holds one reference and deletes itself on the last release.
 * add_ref and release clear the collector flag. The reference visitors reach an object's
 * references through visit_references until release_all_references has run once, and the count
 * stays exact under concurrent use. Tracked reports its destruction through a caller's bool,
 * Holder owns two references, and Counting and Releasing are the visitors.
 */
#include "core/ref_counted.h"

#include "core/test_threads.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class Tracked : public ktRefCounted {
public:
    explicit Tracked(bool* destroyed) : m_destroyed(destroyed) {}
    // This writes through the stored pointer, so the bool must outlive the object.
    ~Tracked() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

// Holds two counted references, the way a scene holds its sub-objects.
class Holder : public ktRefCounted {
public:
    ktRefCounted* first = new ktRefCounted;
    ktRefCounted* second = new ktRefCounted;
    ~Holder() override
    {
        // The null checks matter because Releasing sets the members to null before this destructor
        // runs.
        if(first) first->release();
        if(second) second->release();
    }
    void visit_references(ktReferenceVisitor& visitor) override
    {
        // The members are passed by reference, so a visitor can clear them.
        visitor.visit(first);
        visitor.visit(second);
    }
};

class Counting : public ktReferenceVisitor {
public:
    int visits = 0;
    void visit(ktRefCounted*&) override { ++visits; }
};

class Releasing : public ktReferenceVisitor {
public:
    void visit(ktRefCounted*& reference) override
    {
        if(reference) reference->release();
        // Clearing the reference keeps Holder's destructor from releasing the same object a second
        // time.
        reference = nullptr;
    }
};

TEST(RefCounted, StartsWithOneReferenceAndTheLastReleaseDestroys)
{
    bool destroyed = false;
    auto* object = new Tracked(&destroyed);
    EXPECT_EQ(object->ref_count(), 1);
    object->add_ref();
    EXPECT_EQ(object->ref_count(), 2);
    object->release();
    EXPECT_FALSE(destroyed);
    object->release();
    EXPECT_TRUE(destroyed);
}

TEST(RefCounted, AddRefAndReleaseClearTheCollectorFlag)
{
    auto* object = new ktRefCounted;
    EXPECT_FALSE(object->get_gc_flag());
    object->set_gc_flag();
    EXPECT_TRUE(object->get_gc_flag());
    object->add_ref();
    EXPECT_FALSE(object->get_gc_flag());
    object->set_gc_flag();
    object->release();
    EXPECT_FALSE(object->get_gc_flag());
    // The count went 1 → 2 → 1, so this release reaches zero and deletes the object.
    object->release();
}

TEST(RefCounted, ReferencesAreReleasedOnceAndNotEnumeratedAfterwards)
{
    auto* holder = new Holder;
    Counting counting;
    holder->enumerate_references(counting);
    EXPECT_EQ(counting.visits, 2);

    Releasing releasing;
    holder->release_all_references(releasing);
    EXPECT_TRUE(holder->references_released());
    EXPECT_EQ(holder->first, nullptr);

    counting.visits = 0;
    holder->enumerate_references(counting);
    // After the references have been released, both calls skip visit_references, so the count
    // stays 0.
    holder->release_all_references(counting);
    EXPECT_EQ(counting.visits, 0);
    // The holder's own count is still 1, so this deletes it, and its destructor sees two null
    // members.
    holder->release();
}

TEST(RefCounted, CountStaysExactUnderConcurrentUse)
{
    auto* object = new ktRefCounted;
    std::vector<std::unique_ptr<FunctionThread>> threads;
    for(int t = 0; t < 4; ++t)
    {
        threads.push_back(std::make_unique<FunctionThread>([object] {
            for(int i = 0; i < 10000; ++i)
            {
                object->add_ref();
                object->release();
            }
        }));
        ASSERT_TRUE(threads.back()->start());
    }
    for(auto& thread : threads) thread->join();
    // Each of the 4 threads does 10000 add/release pairs that cancel out, so any lost update would
    // leave the count away from 1.
    EXPECT_EQ(object->ref_count(), 1);
    object->release();
}

} // namespace
