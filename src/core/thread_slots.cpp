#include "core/thread_slots.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// One thread's values, indexed by key. The owning thread and free_key (from
// any thread) both touch it, so it carries its own small lock; that lock is
// never contended in practice.
struct SlotStorage {
    std::mutex mutex;
    std::vector<void*> values;
};

struct KeyInfo {
    bool in_use = false;
    ktSlotDestroy destroy = nullptr;
};

struct Registry {
    std::mutex mutex;
    std::vector<SlotStorage*> storages;
    std::vector<unsigned> freed;
    std::vector<KeyInfo> keys;
};

// Created on first use and never destroyed: keys are taken by static
// initialisers and freed by static destructors in any order.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// Unregisters the thread's storage when the thread ends, under the registry
// lock, so a concurrent free_key never walks into a dead storage.
struct ThreadStorageHolder {
    SlotStorage* storage = nullptr;
    bool gone = false;

    ~ThreadStorageHolder()
    {
        gone = true;
        if(!storage) return;
        std::vector<std::pair<ktSlotDestroy, void*>> doomed;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            std::erase(r.storages, storage);
            for(std::size_t key = 0; key < storage->values.size(); ++key)
            {
                void* value = storage->values[key];
                if(value && key < r.keys.size() && r.keys[key].in_use && r.keys[key].destroy)
                    doomed.emplace_back(r.keys[key].destroy, value);
            }
        }
        delete storage;
        storage = nullptr;
        // Outside the lock: a destroy function may use the slots itself.
        for(auto& [destroy, value] : doomed) destroy(value);
    }
};

thread_local ThreadStorageHolder t_holder;

// Null only while the thread is being torn down.
SlotStorage* own_storage()
{
    ThreadStorageHolder& holder = t_holder;
    if(holder.storage || holder.gone) return holder.storage;
    auto* storage = new SlotStorage;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.storages.push_back(storage);
    holder.storage = storage;
    return storage;
}

} // namespace

unsigned take_key(ktSlotDestroy destroy)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    unsigned key;
    if(!r.freed.empty())
    {
        key = r.freed.back();
        r.freed.pop_back();
    }
    else
    {
        key = static_cast<unsigned>(r.keys.size());
        r.keys.emplace_back();
    }
    r.keys[key] = KeyInfo{true, destroy};
    return key;
}

void free_key(unsigned key)
{
    ktSlotDestroy destroy;
    std::vector<void*> doomed;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        if(key >= r.keys.size() || !r.keys[key].in_use) return;
        destroy = r.keys[key].destroy;
        r.keys[key] = KeyInfo{};
        r.freed.push_back(key);
        for(SlotStorage* storage : r.storages)
        {
            std::lock_guard storage_lock(storage->mutex);
            if(key < storage->values.size() && storage->values[key])
            {
                doomed.push_back(storage->values[key]);
                storage->values[key] = nullptr;
            }
        }
    }
    if(destroy)
        for(void* value : doomed) destroy(value);
}

void* get_thread_slot(unsigned key)
{
    SlotStorage* storage = own_storage();
    if(!storage) return nullptr;
    std::lock_guard lock(storage->mutex);
    return key < storage->values.size() ? storage->values[key] : nullptr;
}

bool set_thread_slot(unsigned key, void* value)
{
    SlotStorage* storage = own_storage();
    if(!storage) return false;
    std::lock_guard lock(storage->mutex);
    if(key >= storage->values.size()) storage->values.resize(key + 1, nullptr);
    storage->values[key] = value;
    return true;
}

std::size_t thread_slot_storage_count()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.storages.size();
}
