// How the object serializer writes, reads and copies sounds and audio
// scenes. A sound comes back silent, keeping its name, volume, time scale
// and script flag; an audio scene keeps its settings and its sounds.

#include "audio/audio_scene.h"
#include "audio/audio_source.h"
#include "audio/audio_system.h"
#include "persist/object_serializer.h"

namespace {

// Only the name, volume, time scale and script flag are written; position, category, looping and
// any device state are left out, which is why a read sound comes back silent. The result is false
// only when the name string fails to write.
bool write_sound(ktSerialWriter& out, void* object)
{
    const auto* s = static_cast<const ktAudioSource*>(object);
    if(!out.string(s->sound_name)) return false;
    out.f32(s->volume);
    out.f32(s->time_scale);
    out.boolean(s->script);
    return true;
}

// The new sound has no audio system, so it can never take device sources; read_sound then fills in
// its stored fields.
void* allocate_sound(ktSerialReader&, asITypeInfo*) { return new ktAudioSource(nullptr); }

bool read_sound(ktSerialReader& in, void* object)
{
    auto* s = static_cast<ktAudioSource*>(object);
    // Fields are read in the order write_sound wrote them. The && chain stops at the first failed
    // read and leaves the remaining fields at their defaults.
    return in.string(s->sound_name) && in.f32(s->volume) && in.f32(s->time_scale) && in.boolean(s->script);
}

// Copies the same four fields as the writer onto a new sound without a system, so the copy is a
// silent placeholder just like a read sound.
void* copy_sound(ktForkContext&, void* source, asITypeInfo*)
{
    const auto* from = static_cast<const ktAudioSource*>(source);
    auto* s = new ktAudioSource(nullptr);
    s->sound_name = from->sound_name;
    s->volume = from->volume;
    s->time_scale = from->time_scale;
    s->script = from->script;
    return s;
}

void write_vec3(ktSerialWriter& out, const vec3& v)
{
    out.f32(v.x);
    out.f32(v.y);
    out.f32(v.z);
}

bool read_vec3(ktSerialReader& in, vec3& v) { return in.f32(v.x) && in.f32(v.y) && in.f32(v.z); }

// Settings go out first in a fixed order, then the sound count, then one reference per sound;
// read_audio_scene expects exactly this order.
bool write_audio_scene(ktSerialWriter& out, void* object)
{
    const auto* scene = static_cast<const ktAudioScene*>(object);
    const ktAudioScene::Settings s = scene->settings();
    out.f32(s.sfx_time_scale);
    out.f32(s.music_time_scale);
    out.f32(s.ambience_time_scale);
    write_vec3(out, s.listener_position);
    write_vec3(out, s.listener_velocity);
    out.boolean(s.sounds_muted);
    out.boolean(s.streams_muted);
    const int sound_type = out.engine()->GetTypeIdByDecl("kt_sound");
    // A missing kt_sound type fails the write after the settings are already in the output.
    if(sound_type < 0) return false;
    out.u32(uint32_t(scene->sounds().size()));
    for(ktAudioSource* sound : scene->sounds()) out.reference(sound, sound_type);
    return true;
}

void* allocate_audio_scene(ktSerialReader& in, asITypeInfo* type)
{
    // kt_audio may be null here, and then the scene can play nothing.
    auto* scene = new ktAudioScene(kt_audio);
    serial_track_new(in.engine(), scene, type);
    return scene;
}

bool read_audio_scene(ktSerialReader& in, void* object)
{
    auto* scene = static_cast<ktAudioScene*>(object);
    ktAudioScene::Settings s;
    uint32_t n;
    // A count whose n * 4 exceeds the remaining bytes is rejected before any sound is read; the
    // 64-bit product cannot wrap for n near 2^32. For example, n = 1000 with 100 bytes left gives
    // 4000 > 100 and fails.
    if(!in.f32(s.sfx_time_scale) || !in.f32(s.music_time_scale) || !in.f32(s.ambience_time_scale) ||
       !read_vec3(in, s.listener_position) || !read_vec3(in, s.listener_velocity) || !in.boolean(s.sounds_muted) ||
       !in.boolean(s.streams_muted) || !in.u32(n) || uint64_t(n) * 4 > in.remaining())
        return false;
    const int sound_type = in.engine()->GetTypeIdByDecl("kt_sound");
    if(sound_type < 0) return false;
    // Settings are applied only after the whole header and the type lookup have succeeded.
    scene->restore_settings(s);
    for(uint32_t i = 0; i < n; ++i)
    {
        void* sound = nullptr;
        // A scene lists no empty slots.
        if(!in.object(sound, sound_type, false)) return false;
        // adopt_sound keeps the caller's reference, so one reference is added first for the
        // scene's list to own.
        static_cast<ktAudioSource*>(sound)->add_ref();
        scene->adopt_sound(static_cast<ktAudioSource*>(sound));
    }
    return true;
}

void* copy_audio_scene(ktForkContext& fork, void* source, asITypeInfo* type)
{
    const auto* from = static_cast<const ktAudioScene*>(source);
    const int sound_type = fork.engine()->GetTypeIdByDecl("kt_sound");
    if(sound_type < 0) return nullptr;
    auto* scene = new ktAudioScene(kt_audio);
    scene->restore_settings(from->settings());
    for(ktAudioSource* sound : from->sounds())
    {
        auto* copy = static_cast<ktAudioSource*>(fork.copy_of(sound, sound_type));
        // If any sound fails to copy, the half-built scene is released and null is returned;
        // serial_track_new runs only once every sound has been copied.
        if(!copy)
        {
            scene->release();
            return nullptr;
        }
        copy->add_ref();
        scene->adopt_sound(copy);
    }
    serial_track_new(fork.engine(), scene, type);
    return scene;
}

} // namespace

void register_audio_serial_types()
{
    const ktSerialEngineType sound{write_sound, allocate_sound, read_sound, copy_sound};
    register_serial_engine_type("kt_sound", sound);

    const ktSerialEngineType scene{write_audio_scene, allocate_audio_scene, read_audio_scene, copy_audio_scene};
    register_serial_engine_type("kt_audio_scene", scene);
}
