// Script bindings of audio: kt_sound, the library and volume functions,
// and kt_audio_scene. Every function holds the
// script host's host mutex while it runs (workers may play sounds too).

#include "audio/audio_scene.h"
#include "audio/audio_source.h"
#include "audio/audio_system.h"
#include "audio/particle_sound_bridge.h"
#include "core/immutable_ref_buffer.h"
#include "fx/particle_sprites.h"
#include "script/plugin_api.h"
#include "script/ref_counted_api.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "script/script_host.h"

#include <mutex>
#include <string>

namespace {

// Held for the duration of one script-visible audio call.
class HostLock {
public:
    // Locks only when a script host exists; with none, the call runs unlocked. The mutex is
    // recursive, so a thread that already holds it can enter without deadlocking.
    HostLock()
    {
        if(kt_script_host)
        {
            mutex_ = &kt_script_host->host_mutex;
            mutex_->lock();
        }
    }
    ~HostLock()
    {
        // Only a mutex that this object locked is unlocked.
        if(mutex_) mutex_->unlock();
    }
    // Copying is deleted so each lock is released exactly once.
    HostLock(const HostLock&) = delete;
    HostLock& operator=(const HostLock&) = delete;

private:
    std::recursive_mutex* mutex_ = nullptr;
};

// --- kt_sound ----------------------------------------------------------------

void sound_stop(ktAudioSource* self)
{
    // Each kt_sound method takes the lock before touching the source and releases it on return,
    // even when the call returns a value.
    HostLock lock;
    self->stop();
}
bool sound_is_playing(ktAudioSource* self)
{
    HostLock lock;
    return self->is_playing();
}
// With asCALL_CDECL_OBJLAST the script object arrives as the last parameter, so every method puts
// self after the script's own arguments.
void sound_set_volume(float v, ktAudioSource* self)
{
    HostLock lock;
    self->set_volume(v);
}
float sound_get_volume(ktAudioSource* self)
{
    HostLock lock;
    return self->get_volume();
}
void sound_set_position(float x, float y, ktAudioSource* self)
{
    HostLock lock;
    self->set_position(x, y);
}
std::string sound_get_name(ktAudioSource* self)
{
    HostLock lock;
    return self->get_sound_name();
}
float sound_get_time_scale(ktAudioSource* self)
{
    HostLock lock;
    return self->get_time_scale();
}
void sound_set_time_scale(float t, ktAudioSource* self)
{
    HostLock lock;
    self->set_time_scale(t);
}
void sound_set_is_script(bool s, ktAudioSource* self)
{
    HostLock lock;
    self->set_is_script(s);
}
bool sound_is_script(ktAudioSource* self)
{
    HostLock lock;
    return self->is_script();
}
bool sound_get_positional(ktAudioSource* self)
{
    HostLock lock;
    return self->get_positional();
}
void sound_set_positional(bool p, ktAudioSource* self)
{
    HostLock lock;
    self->set_positional(p);
}

// --- Global functions (generic convention) -----------------------------------

const std::string& string_arg(asIScriptGeneric* gen, unsigned i)
{
    // Under the generic convention, GetArgObject gives the address of a string argument, which
    // stays valid for the length of the call.
    return *static_cast<const std::string*>(gen->GetArgObject(i));
}

void load_sound(asIScriptGeneric* gen)
{
    HostLock lock;
    // The load is skipped without notice when there is no audio system or it has not started.
    if(kt_audio && kt_audio->started()) kt_audio->load_sound(string_arg(gen, 0), string_arg(gen, 1));
}

void load_stream(asIScriptGeneric* gen)
{
    HostLock lock;
    if(kt_audio && kt_audio->started())
        kt_audio->load_stream(string_arg(gen, 0), string_arg(gen, 1), gen->GetArgDWord(2));
}

void load_script_stream(asIScriptGeneric* gen)
{
    HostLock lock;
    if(kt_audio && kt_audio->started())
        kt_audio->load_script_stream(string_arg(gen, 0), string_arg(gen, 1), gen->GetArgDWord(2));
}

void clear_script_sounds(asIScriptGeneric*)
{
    HostLock lock;
    if(kt_audio) kt_audio->clear_script_sounds();
}

void set_volume_sfx(asIScriptGeneric* gen)
{
    HostLock lock;
    // Volumes are stored whenever an audio system exists, started or not.
    if(kt_audio) kt_audio->volume_sfx = gen->GetArgFloat(0);
}

void set_volume_music(asIScriptGeneric* gen)
{
    HostLock lock;
    if(kt_audio) kt_audio->volume_music = gen->GetArgFloat(0);
}

void set_volume_ambience(asIScriptGeneric* gen)
{
    HostLock lock;
    if(kt_audio) kt_audio->volume_ambience = gen->GetArgFloat(0);
}

// --- kt_audio_scene ----------------------------------------------------------

ktAudioSource* scene_play_sound(const std::string& name, float x, float y, bool looping, float volume, bool positional,
                                ktAudioScene* self)
{
    // The scene methods take the same lock and pass straight through to ktAudioScene.
    HostLock lock;
    return self->play_sound(name, x, y, looping, volume, positional);
}

ktAudioSource* scene_play_stream(const std::string& name, uint32_t category, float x, float y, bool looping,
                                 float volume, ktAudioScene* self)
{
    HostLock lock;
    return self->play_stream(name, category, x, y, looping, volume);
}

ktAudioSource* scene_play_script_stream(const std::string& name, uint32_t category, float x, float y, bool looping,
                                        float volume, ktAudioScene* self)
{
    HostLock lock;
    return self->play_script_stream(name, category, x, y, looping, volume);
}

void scene_update_sounds(float sfx, float music, float ambience, const vec3& position, const vec3& velocity,
                         ktAudioScene* self)
{
    HostLock lock;
    self->update_sounds(sfx, music, ambience, position, velocity);
}

void scene_mute(bool sounds, bool streams, ktAudioScene* self)
{
    HostLock lock;
    self->mute(sounds, streams);
}

void scene_reparent_sources(ktAudioScene* other, ktAudioScene* self)
{
    HostLock lock;
    self->reparent_sources(other);
}

void scene_stop_script_audio(ktAudioScene* self)
{
    HostLock lock;
    self->stop_script_audio();
}

// Pairs a method declaration with its native function for the methods helper.
struct Method {
    const char* decl;
    asSFuncPtr fn;
};

// Registers each listed method on the named type with the object-last cdecl convention and checks
// it under its declaration.
void methods(asIScriptEngine* engine, const char* type, std::initializer_list<Method> list)
{
    for(const Method& m : list)
        MW_CHECK(engine->RegisterObjectMethod(type, m.decl, m.fn, asCALL_CDECL_OBJLAST), m.decl);
}

} // namespace

// Plug-in embeds become script streams (the caller holds the host mutex).
void load_embed_as_stream(ktImmutableRefBuffer* data, const std::string& name, uint32_t loop_point)
{
    // The buffer's bytes are copied into a string as the stream data under the given name; unlike
    // the script binding this does not check that the system has started.
    if(kt_audio && data) kt_audio->load_script_stream(std::string(data->view()), name, loop_point);
}

// How the object serializer handles sounds and audio scenes (audio_serial.cpp).
void register_audio_serial_types();

// Registers the serial handling and hooks first, then kt_sound and its methods, then the generic
// globals, then kt_audio_scene.
void register_audio_api(asIScriptEngine* engine)
{
    register_audio_serial_types();
    // Plug-in embeds and particle sounds reach audio through these hooks.
    kt_embed_stream_loader = load_embed_as_stream;
    kt_particle_sound_hook = play_particle_sound;
    register_ref_type(engine, "kt_sound", false);
    methods(engine, "kt_sound",
            {
                {"void stop()", asFUNCTION(sound_stop)},
                {"bool is_playing()", asFUNCTION(sound_is_playing)},
                {"void set_volume(float v)", asFUNCTION(sound_set_volume)},
                {"float get_volume()", asFUNCTION(sound_get_volume)},
                {"void set_position(float x, float y)", asFUNCTION(sound_set_position)},
                {"string get_sound_name()", asFUNCTION(sound_get_name)},
                {"float get_time_scale()", asFUNCTION(sound_get_time_scale)},
                {"void set_time_scale(float)", asFUNCTION(sound_set_time_scale)},
                {"void set_is_script(bool)", asFUNCTION(sound_set_is_script)},
                {"bool is_script()", asFUNCTION(sound_is_script)},
                {"bool get_positional()", asFUNCTION(sound_get_positional)},
                {"void set_positional(bool)", asFUNCTION(sound_set_positional)},
            });

    struct Global {
        const char* decl;
        asSFuncPtr fn;
    };
    // The global functions use asCALL_GENERIC and read their arguments from asIScriptGeneric.
    for(const Global& g : {
            Global{"void load_sound(const string &in, const string &in)", asFUNCTION(load_sound)},
            Global{"void load_stream(const string &in, const string &in, uint)", asFUNCTION(load_stream)},
            Global{"void load_script_stream(const string &in, const string &in, uint)", asFUNCTION(load_script_stream)},
            Global{"void clear_script_sounds()", asFUNCTION(clear_script_sounds)},
            Global{"void set_volume_sfx(float)", asFUNCTION(set_volume_sfx)},
            Global{"void set_volume_music(float)", asFUNCTION(set_volume_music)},
            Global{"void set_volume_ambience(float)", asFUNCTION(set_volume_ambience)},
        })
        MW_CHECK(engine->RegisterGlobalFunction(g.decl, g.fn, asCALL_GENERIC), g.decl);

    // kt_audio_scene comes after kt_sound because its methods return kt_sound@ handles.
    register_ref_type(engine, "kt_audio_scene", true);
    // The @+ on reparent_sources lets the engine handle the argument's reference count, so the
    // native side neither adds nor releases one.
    methods(
        engine, "kt_audio_scene",
        {
            {"kt_sound@ play_sound(const string &in, float, float, bool, float, bool)", asFUNCTION(scene_play_sound)},
            {"kt_sound@ play_stream(const string &in, uint, float, float, bool, float)", asFUNCTION(scene_play_stream)},
            {"kt_sound@ play_script_stream(const string &in, uint, float, float, bool, float)",
             asFUNCTION(scene_play_script_stream)},
            {"void update_sounds(float, float, float, const vec3 &in, const vec3 &in)",
             asFUNCTION(scene_update_sounds)},
            {"void mute(bool, bool)", asFUNCTION(scene_mute)},
            {"void reparent_sources(kt_audio_scene@+)", asFUNCTION(scene_reparent_sources)},
            {"void stop_script_audio()", asFUNCTION(scene_stop_script_audio)},
        });
}
