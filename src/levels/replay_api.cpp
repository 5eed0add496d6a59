// Script bindings of replays: the value types replay_state and replay_frame
// and the kt_scene replay methods. A scene made with a level name gets its
// replay state on first use; in a scene without one the methods do nothing
// and return zeroes.

#include "levels/replay.h"
#include "persist/object_serializer.h"
#include "script/script_api.h"
#include "script/script_binding.h"
#include "world/scene.h"

#include <angelscript.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Creates the replay lazily, only when segment_store() is non-null, and keeps it in the scene's
// shared pointer so later calls reuse it. For any other scene it returns null, and every wrapper
// below falls back to a zero, false or empty result without creating anything.
ktReplay* replay_of(ktScene* scene)
{
    if(!scene->replay && scene->segment_store()) scene->replay = std::make_shared<ktReplay>();
    return scene->replay.get();
}

// Construct behaviours for the two value types: default construction in a script zero-fills the
// whole struct. A new replay_frame therefore has is_valid 0, and a new replay_state has every
// channel at 0.
void state_default(replay_state* self) { std::memset(static_cast<void*>(self), 0, sizeof *self); }
void frame_default(replay_frame* self) { std::memset(static_cast<void*>(self), 0, sizeof *self); }

// Accessors take the object as their first argument, matching asCALL_CDECL_OBJFIRST at
// registration. They expose the frame fields that are not registered as properties.
uint32_t frame_get_frame(const replay_frame* f) { return f->frame; }
int32_t frame_get_x(const replay_frame* f) { return f->x; }
int32_t frame_get_y(const replay_frame* f) { return f->y; }
int32_t frame_get_x_speed(const replay_frame* f) { return f->x_speed; }
int32_t frame_get_y_speed(const replay_frame* f) { return f->y_speed; }
void frame_set_frame(replay_frame* f, uint32_t v) { f->frame = v; }
void frame_set_x(replay_frame* f, int32_t v) { f->x = v; }
void frame_set_y(replay_frame* f, int32_t v) { f->y = v; }
void frame_set_x_speed(replay_frame* f, int32_t v) { f->x_speed = v; }
void frame_set_y_speed(replay_frame* f, int32_t v) { f->y_speed = v; }

// Each wrapper forwards to the scene's replay; the void ones do nothing when the scene has none.
void start_recording(ktScene* s, uint32_t players, const std::string& level, int32_t format)
{
    if(ktReplay* r = replay_of(s)) r->start_recording(players, level, format);
}
void next_frame(ktScene* s)
{
    if(ktReplay* r = replay_of(s)) r->next_frame();
}
void finish_recording(ktScene* s)
{
    if(ktReplay* r = replay_of(s)) r->finish_recording();
}
void start_playback(ktScene* s)
{
    if(ktReplay* r = replay_of(s)) r->start_playback();
}
void set_state(ktScene* s, uint32_t player, const replay_state& state)
{
    if(ktReplay* r = replay_of(s)) r->set_state(player, state);
}
replay_state get_state(ktScene* s, uint32_t player)
{
    ktReplay* r = replay_of(s);
    return r ? r->get_state(player) : replay_state{};
}
uint32_t get_uid(ktScene* s, uint32_t uid)
{
    ktReplay* r = replay_of(s);
    return r ? r->get_uid(uid) : 0;
}
void add_frame(ktScene* s, uint32_t track, const replay_frame& frame)
{
    if(ktReplay* r = replay_of(s)) r->add_frame(track, frame);
}
replay_frame get_frame(ktScene* s, uint32_t track)
{
    ktReplay* r = replay_of(s);
    return r ? r->get_frame(track) : replay_frame{};
}
uint32_t get_character(ktScene* s, uint32_t player)
{
    ktReplay* r = replay_of(s);
    return r ? r->get_character(player) : 0;
}
uint32_t set_character(ktScene* s, uint32_t player, uint32_t character)
{
    ktReplay* r = replay_of(s);
    return r ? r->set_character(player, character) : 0;
}
// Counts every recorded step, including the closing one that finish_recording adds.
uint32_t get_frame_count(ktScene* s)
{
    ktReplay* r = replay_of(s);
    return r ? r->recorded_frames() : 0;
}
uint32_t get_num_players(ktScene* s)
{
    ktReplay* r = replay_of(s);
    return r ? r->num_players() : 0;
}
std::string get_level_name(ktScene* s)
{
    ktReplay* r = replay_of(s);
    return r ? r->level_name() : std::string();
}
std::string get_user_name(ktScene* s)
{
    ktReplay* r = replay_of(s);
    return r ? r->user_name() : std::string();
}
// 1 for any nonzero format; 0 for format 0 or when there is no replay.
int32_t format_version(ktScene* s)
{
    ktReplay* r = replay_of(s);
    return r ? r->format_version() : 0;
}
// False only when there is no replay, since ktReplay::clear_entities always returns true.
bool clear_entities(ktScene* s)
{
    ktReplay* r = replay_of(s);
    return r ? r->clear_entities() : false;
}
// False both when the scene has no replay and when writing fails.
bool save_to_file(ktScene* s, const std::string& path)
{
    ktReplay* r = replay_of(s);
    return r && r->save_to_file(path);
}
// 0 when there is no replay, the same as a failed load.
uint32_t load_from_file(ktScene* s, const std::string& path)
{
    ktReplay* r = replay_of(s);
    return r ? r->load_from_file(path) : 0;
}

// AngelScript needs these flags to pass the native struct by value, as get_state and get_frame
// return it. POD lets it copy bytes without behaviours, the traits come from the C++ type, and
// ALLINTS declares that every member is an integer.
template <typename T>
asDWORD value_flags()
{
    return asOBJ_VALUE | asOBJ_POD | asGetTypeTraits<T>() | asOBJ_APP_CLASS_ALLINTS;
}

// A declaration paired with its native function, so each table below is registered by one loop.
struct Entry {
    const char* decl;
    asSFuncPtr pointer;
};

// The object serializer writes a frame as its six fields (only is_valid is
// a script property; the others have accessors).
bool write_frame(ktSerialWriter& out, const void* value)
{
    const auto* f = static_cast<const replay_frame*>(value);
    // Each field goes out as 32 bits in the order frame, x, y, x_speed, y_speed, is_valid. Signed
    // fields are cast, so x = -1 is written as 0xFFFFFFFF and read_frame's int32_t cast restores
    // -1.
    for(int32_t v : {int32_t(f->frame), f->x, f->y, f->x_speed, f->y_speed, int32_t(f->is_valid)}) out.u32(uint32_t(v));
    return true;
}

// All six words are read before the frame is touched, so short input returns false and leaves the
// value as it was. The order must match write_frame.
bool read_frame(ktSerialReader& in, void* value)
{
    uint32_t v[6];
    for(uint32_t& field : v)
        if(!in.u32(field)) return false;
    auto* f = static_cast<replay_frame*>(value);
    f->frame = v[0];
    f->x = int32_t(v[1]);
    f->y = int32_t(v[2]);
    f->x_speed = int32_t(v[3]);
    f->y_speed = int32_t(v[4]);
    f->is_valid = v[5];
    return true;
}

} // namespace

void register_replay_api(asIScriptEngine* engine)
{
    // The type must be registered before its properties and before the scene methods whose
    // declarations name it.
    MW_CHECK(engine->RegisterObjectType("replay_state", sizeof(replay_state), value_flags<replay_state>()),
             "replay_state");
    MW_CHECK(engine->RegisterObjectBehaviour("replay_state", asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(state_default),
                                             asCALL_CDECL_OBJLAST),
             "replay_state constructor");
    // Names are in channel order: property c is placed at byte offset c * 4. replay_state's fields
    // must therefore be consecutive int32_t values in this order.
    const char* members[kReplayChannels] = {"x_intent",    "y_intent",     "jump_intent",  "dash_intent",
                                            "fall_intent", "light_intent", "heavy_intent", "taunt_intent",
                                            "mouse_x",     "mouse_y",      "mouse_state"};
    for(uint32_t c = 0; c < kReplayChannels; ++c)
    {
        const std::string decl = std::string("int ") + members[c];
        MW_CHECK(engine->RegisterObjectProperty("replay_state", decl.c_str(), int(c * sizeof(int32_t))), decl.c_str());
    }

    MW_CHECK(engine->RegisterObjectType("replay_frame", sizeof(replay_frame), value_flags<replay_frame>()),
             "replay_frame");
    MW_CHECK(engine->RegisterObjectBehaviour("replay_frame", asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(frame_default),
                                             asCALL_CDECL_OBJLAST),
             "replay_frame constructor");
    // is_valid is the only frame field scripts can read or write directly; the others go through
    // the get_ and set_ methods.
    MW_CHECK(engine->RegisterObjectProperty("replay_frame", "uint is_valid", int(offsetof(replay_frame, is_valid))),
             "replay_frame::is_valid");
    const Entry frame_methods[] = {
        {"uint get_frame()", asFUNCTION(frame_get_frame)},
        {"int get_x()", asFUNCTION(frame_get_x)},
        {"int get_y()", asFUNCTION(frame_get_y)},
        {"int get_x_speed()", asFUNCTION(frame_get_x_speed)},
        {"int get_y_speed()", asFUNCTION(frame_get_y_speed)},
        {"void set_frame(uint)", asFUNCTION(frame_set_frame)},
        {"void set_x(int)", asFUNCTION(frame_set_x)},
        {"void set_y(int)", asFUNCTION(frame_set_y)},
        {"void set_x_speed(int)", asFUNCTION(frame_set_x_speed)},
        {"void set_y_speed(int)", asFUNCTION(frame_set_y_speed)},
    };
    // OBJFIRST passes the replay_frame pointer as the first argument of each free function.
    for(const Entry& m : frame_methods)
        MW_CHECK(engine->RegisterObjectMethod("replay_frame", m.decl, m.pointer, asCALL_CDECL_OBJFIRST), m.decl);
    // A state is its eleven channel properties.
    register_serial_value_type("replay_state");
    // The custom writer and reader make the serializer store all six fields, not only the one
    // property.
    register_serial_value_type("replay_frame", ktSerialValueType{write_frame, read_frame});

    // replay_initialise_request and replay_load_from_request come with the
    // HTTP requests (kt_http_request); the bytes they need are
    // ktReplay::bytes() and ktReplay::load().
    const Entry scene_methods[] = {
        {"void replay_start_recording(uint32, const string &in, int)", asFUNCTION(start_recording)},
        {"void replay_next_frame()", asFUNCTION(next_frame)},
        {"void replay_finish_recording()", asFUNCTION(finish_recording)},
        {"void replay_start_playback()", asFUNCTION(start_playback)},
        {"void replay_set_state(uint, const replay_state &in)", asFUNCTION(set_state)},
        {"replay_state replay_get_state(uint)", asFUNCTION(get_state)},
        {"uint replay_get_uid(uint)", asFUNCTION(get_uid)},
        {"void replay_add_frame(uint, const replay_frame &in)", asFUNCTION(add_frame)},
        {"replay_frame replay_get_frame(uint)", asFUNCTION(get_frame)},
        {"uint replay_get_character(uint)", asFUNCTION(get_character)},
        {"uint replay_set_character(uint, uint)", asFUNCTION(set_character)},
        {"uint replay_get_num_players()", asFUNCTION(get_num_players)},
        // The steps a recording holds (a loaded replay's too), so a script
        // playing one back knows where it ends.
        {"uint replay_get_frame_count()", asFUNCTION(get_frame_count)},
        {"string replay_get_level_name()", asFUNCTION(get_level_name)},
        {"string replay_get_user_name()", asFUNCTION(get_user_name)},
        {"int replay_format_version()", asFUNCTION(format_version)},
        {"bool replay_clear_entities()", asFUNCTION(clear_entities)},
        {"uint replay_load_from_file(const string &in)", asFUNCTION(load_from_file)},
        // The file form that replay_load_from_file reads, for games that keep
        // their runs without a score server.
        {"bool replay_save_to_file(const string &in)", asFUNCTION(save_to_file)},
    };
    // Registered on kt_scene with the scene pointer as the first argument, so each script call
    // reaches the wrappers with its own scene and therefore its own replay.
    for(const Entry& m : scene_methods)
        MW_CHECK(engine->RegisterObjectMethod("kt_scene", m.decl, m.pointer, asCALL_CDECL_OBJFIRST), m.decl);
}
