#pragma once

#include <cstddef>

// Thread-local slots: one pointer per thread for each process-wide key.
//
// A slot starts as null in every thread. Only its own thread reads or writes
// it; the key's owner frees the key when the value is no longer wanted, which
// empties that key's slot in every thread. The optional destroy function is
// how a slot owns its object: it runs on every non-null value when the key is
// freed and, for the exiting thread's values, when a thread ends.

using ktSlotDestroy = void (*)(void* value);

// Most recently freed key first, otherwise the next number counting from 0.
unsigned take_key(ktSlotDestroy destroy = nullptr);
// Empties the key's slot in every thread (running the destroy function on the
// values) and makes the key available again. Freeing a key not in use does
// nothing.
void free_key(unsigned key);

// The calling thread's slot. Setting does not destroy the previous value; it
// is refused (false) only while the calling thread is being torn down.
void* get_thread_slot(unsigned key);
bool set_thread_slot(unsigned key, void* value);

// Number of threads whose slot storage is currently registered.
std::size_t thread_slot_storage_count();
