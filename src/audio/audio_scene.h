#pragma once
// ktAudioScene (script type kt_audio_scene): the sounds of one world scene,
// its listener and per-category time scales. Once per frame update_sounds()
// drops finished sounds, mixes the rest into the fake stereo image and hands
// finished stream buffers to the streaming thread.

#include "core/ref_counted.h"
#include "core/value_types.h"

#include <cstdint>
#include <string>
#include <vector>

class ktAudioSource;
class ktAudioSystem;

class ktAudioScene : public ktRefCounted {
public:
    // `system` may be null (no audio): every play then fails as without
    // free sources.
    explicit ktAudioScene(ktAudioSystem* system);
    ~ktAudioScene() override;

    // Stops and releases every sound when the visitor releases (the
    // collector breaking a cycle, or the scene going away).
    void visit_references(ktReferenceVisitor& visitor) override;

    ktAudioSource* play_sound(const std::string& name, float x, float y, bool looping, float volume, bool positional);
    ktAudioSource* play_stream(const std::string& name, uint32_t category, float x, float y, bool looping,
                               float volume);
    ktAudioSource* play_script_stream(const std::string& name, uint32_t category, float x, float y, bool looping,
                                      float volume);
    void update_sounds(float sfx_time_scale, float music_time_scale, float ambience_time_scale,
                       const vec3& listener_position, const vec3& listener_velocity);
    void mute(bool sounds, bool streams);
    void reparent_sources(ktAudioScene* other);
    void stop_script_audio();

    float category_time_scale(uint32_t category) const;
    const std::vector<ktAudioSource*>& sounds() const { return sounds_; }
    const vec3& listener_position() const { return listener_position_; }
    const vec3& listener_velocity() const { return listener_velocity_; }

    // The scene's own settings, as kept by the object serializer.
    struct Settings {
        float sfx_time_scale = 1.0f;
        float music_time_scale = 1.0f;
        float ambience_time_scale = 1.0f;
        vec3 listener_position{0.0f, 0.0f, 0.0f};
        vec3 listener_velocity{0.0f, 0.0f, 0.0f};
        bool sounds_muted = false;
        bool streams_muted = false;
    };
    Settings settings() const;
    void restore_settings(const Settings& s);
    // Lists a sound as this scene's; the scene keeps the caller's reference.
    void adopt_sound(ktAudioSource* sound);

private:
    ktAudioSource* start_stream(const std::string& name, uint32_t category, float x, float y, bool looping,
                                float volume, bool script);
    void mix(ktAudioSource& sound);
    // Stops the sound and drops the list's reference (the caller removes it).
    static void drop(ktAudioSource* sound);

    ktAudioSystem* system_;
    std::vector<ktAudioSource*> sounds_;
    float sfx_time_scale_ = 1.0f;
    float music_time_scale_ = 1.0f;
    float ambience_time_scale_ = 1.0f;
    vec3 listener_position_{0.0f, 0.0f, 0.0f};
    vec3 listener_velocity_{0.0f, 0.0f, 0.0f};
    bool sounds_muted_ = false;
    bool streams_muted_ = false;
};
