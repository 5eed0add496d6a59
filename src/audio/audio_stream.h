#pragma once
// ktThreadAudio: the streaming thread. Producers (the audio scenes, on the
// main thread) queue one request per device buffer to refill; the thread
// decodes the stream's next 24576 bytes into it and queues it on the
// stream's source. Its lock guards the request ring, every fill and every
// stop of a sound, so a stop never races a fill of the same sound.

#include "core/thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class ktAudioSource;
class ktAudioSystem;

class ktThreadAudio : public ktThread {
public:
    static constexpr uint32_t kRingSize = 128;

    explicit ktThreadAudio(ktAudioSystem& system);
    ~ktThreadAudio() override;

    void run() override;

    // Queues a refill of `buffer` for `sound` (any thread). Dropped when the
    // thread is not running; spins with a yield while the ring is full.
    void request(ktAudioSource& sound, uint32_t buffer, int32_t sample_rate);
    // Drops every pending request (releasing their sound references).
    // Caller holds the lock.
    void clear_requests_locked();
    // Clears running, wakes the thread and joins it; pending requests are
    // released.
    void shutdown();
    // True when no request is pending (tests wait on it).
    bool idle();

    std::recursive_mutex& lock() { return lock_; }

    // CPU seconds the thread has used so far (updated after every pass).
    double cpu_seconds() const { return cpu_seconds_.load(std::memory_order_relaxed); }

    // Test hook: sees every upload (buffer, bytes) as it happens.
    std::function<void(uint32_t, const uint8_t*, uint32_t)> upload_observer;

private:
    struct Request {
        uint32_t buffer = 0;
        ktAudioSource* sound = nullptr;
        int32_t sample_rate = 0;
    };
    void fill(const Request& r);

    ktAudioSystem& system_;
    Request ring_[kRingSize];
    uint32_t count_ = 0;
    uint32_t read_index_ = 0;
    std::recursive_mutex lock_;
    ktSemaphore wake_;
    std::atomic<double> cpu_seconds_{0.0};
};
