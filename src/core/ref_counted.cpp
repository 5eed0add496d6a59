/*
 * Counts references atomically, deletes the object on the last release, and lets the collector
 * report or drop an object's references, with dropping allowed at most once.
 */
#include "core/ref_counted.h"

void ktRefCounted::visit_references(ktReferenceVisitor&) {}

void ktRefCounted::add_ref()
{
    // Any touch tells the collector the object changed since it last looked.
    m_gc_flag.store(0, std::memory_order_relaxed);
    m_ref_count.fetch_add(1, std::memory_order_relaxed);
}

void ktRefCounted::release()
{
    m_gc_flag.store(0, std::memory_order_relaxed);
    // acq_rel: the deleting thread must see every write made by the others.
    if(m_ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void ktRefCounted::enumerate_references(ktReferenceVisitor& visitor)
{
    if(!m_references_released) visit_references(visitor);
}

void ktRefCounted::release_all_references(ktReferenceVisitor& visitor)
{
    if(m_references_released) return;
    // The flag is set before visiting, so a nested call made during the visit returns at once.
    m_references_released = 1;
    visit_references(visitor);
}
