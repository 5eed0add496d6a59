/*
 * Implements the streaming thread's request queue and its refill work. request() adds a reference
 * to the sound, puts it in a fixed ring of 128 entries under the lock, then posts the semaphore.
 * run() wakes, drains every pending entry through fill() while holding the lock, releases each
 * reference, records its CPU time and waits again. fill() decodes up to one decode buffer of
 * 16-bit PCM, jumping back to the loop point or the start when the stream loops, uploads it and
 * queues it on the stream's source. When nothing is uploaded it lowers buffers_in_flight instead.
 */
#include "audio/audio_stream.h"

#include "audio/audio_source.h"
#include "audio/audio_system.h"
#include "audio/sound_decode.h"

#include <AL/al.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <ctime>
#include <thread>

ktThreadAudio::ktThreadAudio(ktAudioSystem& system) : system_(system) {}

ktThreadAudio::~ktThreadAudio() { shutdown(); }

void ktThreadAudio::request(ktAudioSource& sound, uint32_t buffer, int32_t sample_rate)
{
    // The request is dropped before add_ref, so no reference is taken while the thread is not
    // running.
    if(!is_running()) return;
    sound.add_ref();
    if(buffer == 0) std::printf("Buffer == 0\n");
    std::unique_lock<std::recursive_mutex> guard(lock_);
    // While the ring is full the lock is let go during each yield, so run() can drain the ring.
    while(count_ == kRingSize)
    {
        guard.unlock();
        std::this_thread::yield();
        guard.lock();
    }
    // The write slot is read_index_ + count_ modulo 128; with read_index_ 126 and count_ 3 the
    // request goes to slot 1.
    ring_[(read_index_ + count_) % kRingSize] = Request{buffer, &sound, sample_rate};
    ++count_;
    guard.unlock();
    wake_.post();
}

void ktThreadAudio::run()
{
    while(is_running())
    {
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            const uint32_t pending = count_;
            // The batch size is read once and the whole batch runs under the lock, so a stop or
            // device replacement waits until the batch is done.
            for(uint32_t i = 0; i < pending; ++i)
            {
                const Request r = ring_[read_index_];
                ring_[read_index_].sound = nullptr;
                read_index_ = (read_index_ + 1) % kRingSize;
                fill(r);
                // Drops the reference request() took; this may be the sound's last reference.
                r.sound->release();
            }
            count_ = 0;
        }
        timespec cpu{};
        // The stored CPU time changes only when clock_gettime succeeds; otherwise the previous
        // value stays.
        if(clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
            cpu_seconds_.store(double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9, std::memory_order_relaxed);
        wake_.wait();
    }
}

void ktThreadAudio::clear_requests_locked()
{
    for(uint32_t i = 0; i < count_; ++i)
    {
        Request& r = ring_[(read_index_ + i) % kRingSize];
        ktAudioSource* sound = r.sound;
        r.sound = nullptr;
        // Each pending entry holds one reference taken by request().
        if(sound) sound->release();
    }
    count_ = 0;
}

void ktThreadAudio::shutdown()
{
    if(is_running())
    {
        clear_running();
        wake_.post();
    }
    // Joins after the wake-up; requests still queued once the thread has exited are released under
    // the lock.
    join();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    clear_requests_locked();
}

bool ktThreadAudio::idle()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return count_ == 0;
}

void ktThreadAudio::fill(const Request& r)
{
    ktAudioSource& s = *r.sound;
    // A sound stopped or never opened since the request was queued is skipped without touching
    // buffers_in_flight.
    if(!s.stream_active.load() || !s.decoder) return;

    uint8_t* out = system_.decode_buffer();
    const uint32_t capacity = ktAudioSystem::kDecodeBufferSize;
    uint32_t filled = 0;
    // Restarts in a row without a single decoded byte: a looping stream
    // that decodes nothing must not spin here for ever.
    int restarts = 0;
    while(filled < capacity)
    {
        int section = 0;
        // ov_read is asked for little-endian (0), 16-bit (2), signed (1) samples, appended after
        // what is already in the buffer.
        const long n =
            ov_read(s.decoder.get(), reinterpret_cast<char*>(out) + filled, int(capacity - filled), 0, 2, 1, &section);
        if(n > 0)
        {
            filled += uint32_t(n);
            restarts = 0;
            continue;
        }
        // Decoding stops on a decode error, at the end of a non-looping stream, or at a second end
        // in a row with no data. For example, a looping stream hits its end, restarts becomes 1
        // and it rewinds; if the next read returns 0 again, restarts becomes 2 and the loop ends.
        if(n < 0 || !s.looping || ++restarts > 1) break;
        // A nonzero loop point seeks, with lapping, to that PCM sample; a zero loop point reopens
        // the decoder from byte 0 of the in-memory file.
        if(s.loop_point != 0)
        {
            if(ov_pcm_seek_lap(s.decoder.get(), s.loop_point) != 0) break;
        }
        else
        {
            ov_clear(s.decoder.get());
            s.memory->position = 0;
            if(open_ogg_memory(s.decoder.get(), s.memory.get()) != 0) break;
        }
    }

    if(filled > 0)
    {
        // Clears any earlier error so the check after alBufferData reflects this upload only.
        alGetError();
        const ALenum format = s.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        alBufferData(r.buffer, format, out, ALsizei(filled), r.sample_rate);
        if(alGetError() == AL_NO_ERROR)
        {
            // The buffer is queued only while the sound still holds sources and is active;
            // otherwise the upload is dropped.
            if(s.has_sources && s.stream_active.load())
            {
                if(upload_observer) upload_observer(r.buffer, out, filled);
                alSourceQueueBuffers(s.left_source, 1, &r.buffer);
                ALint state = 0;
                alGetSourcei(s.left_source, AL_SOURCE_STATE, &state);
                // Restarts the source if it ran dry and stopped, or has not started yet.
                if(state != AL_PLAYING) alSourcePlay(s.left_source);
            }
            return;
        }
    }
    // Nothing was uploaded, so one outstanding buffer is counted out. The compare-exchange loop
    // never takes the count below zero.
    uint32_t in_flight = s.buffers_in_flight.load();
    while(in_flight > 0 && !s.buffers_in_flight.compare_exchange_weak(in_flight, in_flight - 1))
    {}
}
