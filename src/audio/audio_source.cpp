/*
 * Implements stopping, the play-state query and the per-frame mix of one sound. mix() turns the
 * offset from the listener into a gain, a pitch and two ear positions on a circle of radius 100.
 * It stores these in `applied`, and apply_mix() writes that record to the device sources, so the
 * same state can be sent again after the device is replaced. Stopping takes the streaming lock,
 * gives the sources back to the system's pools and closes any decoder.
 */
#include "audio/audio_source.h"

#include "audio/audio_system.h"
#include "audio/sound_decode.h"
#include "core/immutable_ref_buffer.h"

#include <AL/al.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

ktAudioSource::ktAudioSource(ktAudioSystem* s) : system(s) {}

ktAudioSource::~ktAudioSource()
{
    // Stops only when device sources or a decoder are held; the stream data reference is dropped
    // afterwards in either case.
    if(has_sources || decoder) stop();
    if(stream_data) stream_data->release();
}

void ktAudioSource::stop()
{
    // Without a system there are no device ids to touch, so only the flags that make is_playing
    // report true are cleared.
    if(!system)
    {
        looping = false;
        is_stream = false;
        return;
    }
    // Holding the streaming thread's lock means no fill of this sound can run while it is being
    // stopped.
    std::lock_guard<std::recursive_mutex> guard(system->stream_lock());
    stop_locked();
}

void ktAudioSource::stop_locked()
{
    if(has_sources)
    {
        alSourceStop(left_source);
        // A stream slot has no right source; its right_source is 0.
        if(!holds_stream_slot) alSourceStop(right_source);
        // stream_active is cleared before the buffers are detached, so any fill that runs after
        // the lock is released skips this sound.
        if(stream_active.load())
        {
            stream_active = false;
            // A stopped source lets go of every queued buffer at once.
            alSourcei(left_source, AL_BUFFER, 0);
        }
        // For a stream the second entry is 0, and the loop skips zero ids.
        const uint32_t sources[2] = {left_source, holds_stream_slot ? 0u : right_source};
        for(uint32_t id : sources)
        {
            if(!id) continue;
            alSourceStop(id);
            alSourceRewind(id);
            alSourcei(id, AL_BUFFER, 0);
        }
        // Puts the ids back in the free pools, zeroes both source ids and removes the sound from
        // the system's tracked list.
        system->return_sources(*this);
    }
    if(decoder)
    {
        ov_clear(decoder.get());
        decoder.reset();
    }
    stream_active = false;
    looping = false;
    is_stream = false;
}

bool ktAudioSource::is_playing() const
{
    // A looping sound counts as playing whatever the device reports, even with no sources.
    if(looping) return true;
    // For an active stream, playing means some of its buffers are still outstanding; fill lowers
    // buffers_in_flight whenever a refill uploads nothing.
    if(is_stream && stream_active.load()) return buffers_in_flight.load() != 0;
    if(!has_sources || !system) return false;
    ALint state = 0;
    alGetSourcei(left_source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

namespace {

// Where one ear's source sits: on a circle of radius 100 around the
// listener, facing it; u is the sideways share (-1 left, 1 right).
void ear_position(float offset, float spread, float out[3])
{
    // Example: with dx = 0 and lz = -10, spread is about 200 and offset is -200, so u = -1 and the
    // left source sits at (-100, 0, 0). A 0/0 NaN is treated as fully left.
    float u = offset / spread;
    if(std::isnan(u)) u = -1.0f;
    u = std::clamp(u, -1.0f, 1.0f);
    out[0] = u;
    out[1] = 0.0f;
    // sqrt(1 - u²) keeps the point on the unit circle on the +z side.
    out[2] = std::sqrt(1.0f - u * u);
}

void place(uint32_t source, const float ear[3])
{
    alSource3f(source, AL_POSITION, 100.0f * ear[0], 0.0f, 100.0f * ear[2]);
    alSource3f(source, AL_DIRECTION, -ear[0], 0.0f, -ear[2]);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
}

} // namespace

void ktAudioSource::mix(float category_time_scale, float lx, float ly, float lz)
{
    if(!has_sources) return;
    const float pitch = category_time_scale * time_scale;
    float dx = 0.0f, dy = 0.0f, dz = 0.0f;
    if(positional)
    {
        dx = x - lx;
        dy = y - ly;
        dz = -lz;
    }
    // Example: with dx = dy = dz = 0, depth = 400, distance = 400/512 ≈ 0.78, which is raised to
    // 1, so gain = min(1.3 - 1/3, 1) ≈ 0.97. The gain reaches 0 once distance reaches 3.9, about
    // 1997 units.
    const float depth = std::max(dz + 400.0f, 100.0f);
    const float distance = std::sqrt(dx * dx + dy * dy + depth * depth) / 512.0f;
    float gain = std::min(1.3f - std::max(distance, 1.0f) / 3.0f, 1.0f);
    if(gain < 0.0f) gain = 0.0f;
    // The smallest normal float keeps the spread away from 0.
    float spread = FLT_MIN - 20.0f * lz;
    float ear = 200.0f;
    const bool flat_stream = is_stream && !positional;
    // A non-positional stream gets full gain and no ear placement at all: below, has_left and
    // has_right both come out false for it.
    if(flat_stream)
    {
        spread = 1.0f;
        dx = 0.0f;
        gain = 1.0f;
        ear = 0.0f;
    }
    gain *= system ? system->category_volume(category) : 1.0f;
    // A pitch below 1e-5 mutes the sound.
    if(pitch < 0.00001f) gain = 0.0f;

    // Gain is only written for a positive pitch. With a pitch of exactly 0 or less, the device
    // keeps its previous gain.
    applied.set_gain = pitch > 0.0f;
    if(applied.set_gain) applied.gain = gain * volume;
    applied.pitch = pitch;
    applied.has_left = !flat_stream;
    applied.has_right = !is_stream;
    if(applied.has_left) ear_position(dx - ear, spread, applied.left);
    if(applied.has_right) ear_position(dx + ear, spread, applied.right);
    apply_mix();
}

void ktAudioSource::apply_mix() const
{
    if(!has_sources) return;
    // Streams use only the left source; the zero entry is skipped.
    const uint32_t sources[2] = {left_source, is_stream ? 0u : right_source};
    for(uint32_t id : sources)
    {
        if(!id) continue;
        if(applied.set_gain) alSourcef(id, AL_GAIN, applied.gain);
        alSourcef(id, AL_PITCH, applied.pitch);
    }
    if(applied.has_left) place(left_source, applied.left);
    if(applied.has_right && right_source) place(right_source, applied.right);
}
