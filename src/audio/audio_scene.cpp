/*
 * Holds the audio sources one scene has started, with one reference per entry in sounds_, and
 * mixes them against the scene's listener and per-category time scales. play_sound and
 * start_stream build a source, take OpenAL sources or a stream slot from the system, start it and
 * append it. update_sounds, called per frame, drops finished non-looping entries, remixes the rest
 * and hands processed stream buffers back to the system for refilling. mute, stop_script_audio,
 * reparent_sources and visit_references change the list in place, and drop is the one path that
 * stops and releases an entry.
 */
#include "audio/audio_scene.h"

#include "audio/audio_source.h"
#include "audio/audio_system.h"
#include "core/immutable_ref_buffer.h"

#include <AL/al.h>

#include <cstdio>

ktAudioScene::ktAudioScene(ktAudioSystem* system) : system_(system) {}

ktAudioScene::~ktAudioScene()
{
    // Each held entry is stopped and released once; clearing afterwards leaves no dangling
    // pointers.
    for(ktAudioSource* s : sounds_) drop(s);
    sounds_.clear();
}

void ktAudioScene::drop(ktAudioSource* sound)
{
    if(!sound) return;
    sound->stop();
    sound->release();
}

// The visitor may replace an entry or set it to null, so the pointer is written back and nulls are
// erased afterwards; stopping first on a releasing visit keeps a source from playing on after the
// scene lets it go.
void ktAudioScene::visit_references(ktReferenceVisitor& visitor)
{
    // A releasing visit must leave nothing playing that no one can stop.
    if(references_released())
        for(ktAudioSource* s : sounds_)
            if(s) s->stop();
    for(ktAudioSource*& s : sounds_)
    {
        ktRefCounted* r = s;
        visitor.visit(r);
        s = static_cast<ktAudioSource*>(r);
    }
    std::erase(sounds_, nullptr);
}

// Categories are 0 for sfx, 1 for music and 2 for ambience; any other value plays at scale 1.
float ktAudioScene::category_time_scale(uint32_t category) const
{
    switch(category)
    {
    case 0: return sfx_time_scale_;
    case 1: return music_time_scale_;
    case 2: return ambience_time_scale_;
    default: return 1.0f;
    }
}

void ktAudioScene::mix(ktAudioSource& sound)
{
    sound.mix(category_time_scale(sound.category), listener_position_.x, listener_position_.y, listener_position_.z);
}

ktAudioSource* ktAudioScene::play_sound(const std::string& name, float x, float y, bool looping, float volume,
                                        bool positional)
{
    // A muted scene still returns a handle, built with a null system and kept out of sounds_, so
    // script calls on it have no system to use.
    if(sounds_muted_) return new ktAudioSource(nullptr);
    if(!system_) return nullptr;
    // Only the first entry in list order that is neither a stream, a stream-slot holder nor
    // looping is ended, and only one per call.
    if(system_->free_sound_source_count() == 0)
    {
        // Make room by ending the oldest one-shot sound of this scene.
        for(auto it = sounds_.begin(); it != sounds_.end(); ++it)
        {
            ktAudioSource* s = *it;
            if(s->is_stream || s->holds_stream_slot || s->looping) continue;
            sounds_.erase(it);
            drop(s);
            break;
        }
    }
    const std::pair<uint32_t, uint32_t>* buffers = system_->find_sound(name);
    if(!buffers) return nullptr;
    // Two free sources are needed, one per ear, so with one free this prints and returns null.
    if(system_->free_sound_source_count() <= 1)
    {
        std::printf("Can't play sound, no sources free!\n");
        return nullptr;
    }
    auto* s = new ktAudioSource(system_);
    s->sound_name = name;
    s->positional = positional;
    system_->take_sound_sources(*s);
    s->looping = looping;
    s->volume = volume;
    s->x = x;
    s->y = y;
    s->category = 0;
    s->channel_buffers[0] = buffers->first;
    s->channel_buffers[1] = buffers->second;
    // Both sources are stopped before the rewind so the new buffer can be attached to each.
    alSourceStop(s->left_source);
    alSourceStop(s->right_source);
    s->mix(sfx_time_scale_, listener_position_.x, listener_position_.y, listener_position_.z);
    const ALuint sources[2] = {s->left_source, s->right_source};
    const ALuint channel_buffers[2] = {buffers->first, buffers->second};
    for(int i = 0; i < 2; ++i)
    {
        alSourceRewind(sources[i]);
        alSourcei(sources[i], AL_BUFFER, ALint(channel_buffers[i]));
        alSourcei(sources[i], AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
        alSourcef(sources[i], AL_REFERENCE_DISTANCE, 10000.0f);
    }
    // Both ears start on the same sample.
    alSourcePlayv(2, sources);
    // This reference belongs to the sounds_ entry and is released by drop.
    s->add_ref();
    sounds_.push_back(s);
    return s;
}

ktAudioSource* ktAudioScene::start_stream(const std::string& name, uint32_t category, float x, float y, bool looping,
                                          float volume, bool script)
{
    if(streams_muted_) return new ktAudioSource(nullptr);
    auto* s = new ktAudioSource(system_);
    s->sound_name = name;
    s->category = category;
    s->positional = false;
    // Without a slot or a matching stream entry the source is still listed and returned, but with
    // is_stream left unset and nothing started.
    if(system_ && system_->take_stream_slot(*s))
    {
        s->looping = looping;
        if(const ktStreamEntry* entry = system_->find_stream(name, script))
        {
            alSourceStop(s->left_source);
            // The source keeps its own reference to the shared stream data.
            entry->data->add_ref();
            s->stream_data = entry->data;
            s->loop_point = entry->loop_point;
            s->is_stream = true;
            s->volume = volume;
            s->x = x;
            s->y = y;
            mix(*s);
            system_->start_stream(*s);
        }
    }
    s->add_ref();
    sounds_.push_back(s);
    return s;
}

ktAudioSource* ktAudioScene::play_stream(const std::string& name, uint32_t category, float x, float y, bool looping,
                                         float volume)
{
    return start_stream(name, category, x, y, looping, volume, false);
}

ktAudioSource* ktAudioScene::play_script_stream(const std::string& name, uint32_t category, float x, float y,
                                                bool looping, float volume)
{
    return start_stream(name, category, x, y, looping, volume, true);
}

void ktAudioScene::update_sounds(float sfx_time_scale, float music_time_scale, float ambience_time_scale,
                                 const vec3& listener_position, const vec3& listener_velocity)
{
    if(system_) system_->check_device();
    sfx_time_scale_ = sfx_time_scale;
    music_time_scale_ = music_time_scale;
    ambience_time_scale_ = ambience_time_scale;
    listener_position_ = listener_position;
    listener_velocity_ = listener_velocity;

    // The list is compacted in place in its original order: for [a finished, b, c], b moves to
    // index 0, c to index 1, and the size becomes 2.
    size_t kept = 0;
    for(size_t i = 0; i < sounds_.size(); ++i)
    {
        ktAudioSource* s = sounds_[i];
        if(!s->looping && !s->is_playing())
        {
            drop(s);
            continue;
        }
        sounds_[kept++] = s;
        if(!sounds_muted_) mix(*s);
        // Processed buffers are counted and unqueued on the left source only, and each goes back
        // to the system to be refilled.
        if(s->is_stream && s->stream_active.load() && s->has_sources)
        {
            ALint processed = 0;
            alGetSourcei(s->left_source, AL_BUFFERS_PROCESSED, &processed);
            while(processed-- > 0)
            {
                ALuint buffer = 0;
                alSourceUnqueueBuffers(s->left_source, 1, &buffer);
                system_->request_refill(*s, buffer);
            }
        }
    }
    sounds_.resize(kept);
}

// The flags also turn later play calls into dummy handles; with sounds true and streams false,
// one-shots are dropped and streams kept.
void ktAudioScene::mute(bool sounds, bool streams)
{
    sounds_muted_ = sounds;
    streams_muted_ = streams;
    size_t kept = 0;
    for(ktAudioSource* s : sounds_)
    {
        const bool stream = s->is_stream || s->holds_stream_slot;
        if(stream ? streams : sounds)
            drop(s);
        else
            sounds_[kept++] = s;
    }
    sounds_.resize(kept);
}

// Pointers move without touching reference counts, and other's list is emptied so each reference
// stays held by one scene.
void ktAudioScene::reparent_sources(ktAudioScene* other)
{
    if(!other || other == this) return;
    sounds_.insert(sounds_.end(), other->sounds_.begin(), other->sounds_.end());
    other->sounds_.clear();
}

// Only the mixing settings and mute flags are captured; the list of sources is not.
ktAudioScene::Settings ktAudioScene::settings() const
{
    return {sfx_time_scale_,    music_time_scale_, ambience_time_scale_, listener_position_,
            listener_velocity_, sounds_muted_,     streams_muted_};
}

void ktAudioScene::restore_settings(const Settings& s)
{
    sfx_time_scale_ = s.sfx_time_scale;
    music_time_scale_ = s.music_time_scale;
    ambience_time_scale_ = s.ambience_time_scale;
    listener_position_ = s.listener_position;
    listener_velocity_ = s.listener_velocity;
    sounds_muted_ = s.sounds_muted;
    streams_muted_ = s.streams_muted;
}

// No reference is added: the scene takes over one the caller already holds, and drop will release
// it.
void ktAudioScene::adopt_sound(ktAudioSource* sound)
{
    if(sound) sounds_.push_back(sound);
}

// Only playing script sources that are streams or looping are stopped; they stay listed, and
// update_sounds drops non-looping ones once they stop playing.
void ktAudioScene::stop_script_audio()
{
    for(ktAudioSource* s : sounds_)
        if(s->is_playing() && s->script && (s->is_stream || s->looping)) s->stop();
}
