#pragma once

#include <atomic>
#include <cstdint>

class ktRefCounted;
class asITypeInfo; // the script library's type record; only passed through

// Walks the counted references an object holds. The script host derives the
// concrete visitors (report to the collector, drop references); engine types
// only need to hand every reference they own to visit().
class ktReferenceVisitor {
public:
    virtual ~ktReferenceVisitor() = default;
    // The reference is passed by reference so a releasing visitor can clear it.
    virtual void visit(ktRefCounted*& reference) = 0;
    // A reference to a script object (not an engine object) of the given
    // script type; a releasing visitor clears it. Visitors that only care
    // about engine objects can leave this alone.
    virtual void visit_script(void*& object, asITypeInfo* type) {}
};

// Base of every engine object a script can hold. New objects start with one
// reference; the release that reaches zero deletes the object. The count is
// atomic because script workers may hold handles too.
class ktRefCounted {
public:
    ktRefCounted() = default;
    ktRefCounted(const ktRefCounted&) = delete;
    ktRefCounted& operator=(const ktRefCounted&) = delete;

    virtual ~ktRefCounted() = default;
    // Reports every counted reference this object holds; plain types hold none.
    virtual void visit_references(ktReferenceVisitor& visitor);

    void add_ref();
    void release();
    int ref_count() const { return m_ref_count.load(std::memory_order_acquire); }

    // Collector protocol: any add_ref or release clears the flag, which tells
    // the collector the object was touched since it last looked.
    void set_gc_flag() { m_gc_flag.store(1, std::memory_order_relaxed); }
    bool get_gc_flag() const { return m_gc_flag.load(std::memory_order_relaxed) != 0; }
    // Reports the references unless they were already released.
    void enumerate_references(ktReferenceVisitor& visitor);
    // Lets the visitor drop every reference, once; used to break cycles.
    void release_all_references(ktReferenceVisitor& visitor);
    bool references_released() const { return m_references_released != 0; }

private:
    std::atomic<std::int32_t> m_ref_count{1};
    // One byte each; atomic so a worker's add_ref does not race the collector.
    std::atomic<std::uint8_t> m_gc_flag{0};
    std::uint8_t m_references_released = 0;
};
