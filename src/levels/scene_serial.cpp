// How the object serializer writes, reads and copies a world scene: its
// sizes and level name, its level as the level file image it would save
// (tiles, filth, props and the persisted entities of every segment), its
// cameras and drawing settings, and its render scene, audio scene and wind
// fluid as objects of their own so that other handles to them stay shared.
// What lives only while the level runs (entities not persisted, collision
// shapes, a replay being recorded, checkpoints) is not kept: the scene comes
// back as after loading that level.

#include "audio/audio_scene.h"
#include "fx/fluid.h"
#include "levels/level_file.h"
#include "levels/level_io.h"
#include "persist/object_serializer.h"
#include "render/render_scene.h"
#include "world/scene.h"

#include <angelscript.h>

namespace {

// What a scene costs before its level: the render scene's cells, the
// segment store's tables, the fluid.
constexpr uint64_t kSceneBytes = 8ull << 20;

// As the scene caps them.
constexpr uint32_t kMaxTileLayers = 256;

int type_id(asIScriptEngine* engine, const char* decl) { return engine ? engine->GetTypeIdByDecl(decl) : -1; }

bool read_head(ktSerialReader& in, uint32_t& layers, uint32_t& sub_layers, std::string& name, uint32_t& source)
{
    return in.u32(layers) && in.u32(sub_layers) && in.string(name) && in.u32(source) && layers >= 1 &&
           layers <= kMaxTileLayers && sub_layers >= 1 && uint64_t(layers) * sub_layers <= ktRenderScene::kMaxCells;
}

} // namespace

struct ktSceneSerial {
    static bool write(ktSerialWriter& out, void* object)
    {
        auto* s = static_cast<ktScene*>(object);
        asIScriptEngine* se = out.engine();
        out.u32(s->layer_count());
        out.u32(s->sub_layer_count());
        if(!out.string(s->level_name)) return false;
        out.u32(uint32_t(s->level_source));
        if(s->segment_store())
        {
            const std::vector<uint8_t> level = kt_level_file_bytes(*s, nullptr);
            // A scene whose level cannot be written is not written at all.
            if(level.empty() || !out.blob(level.data(), uint32_t(level.size()))) return false;
        }
        else
        {
            out.no_blob();
        }
        out.u32(uint32_t(s->camera_count()));
        for(int32_t i = 0; i < s->camera_count(); ++i)
        {
            const camera c = s->get_camera(i);
            for(float v : {c.x, c.y, c.zoom, c.rotation, c.scale_x, c.scale_y}) out.f32(v);
        }
        out.u32(s->get_default_collision_layer());
        out.f32(s->get_prop_timer());
        out.u32(uint32_t(s->scale_props_override()));
        out.reference(s->render_scene_, type_id(se, "kt_render_scene"));
        out.reference(s->audio_scene_, type_id(se, "kt_audio_scene"));
        out.reference(s->fluid_wind_, type_id(se, "kt_fluid"));
        return true;
    }

    static void* allocate(ktSerialReader& in, asITypeInfo* type)
    {
        uint32_t layers, sub_layers, source;
        std::string name;
        if(!read_head(in, layers, sub_layers, name, source) || !in.reserve(kSceneBytes)) return nullptr;
        // Made as the scene factory makes one, without loading anything.
        auto* s = new ktScene(layers, sub_layers, name, in.engine());
        serial_track_new(in.engine(), s, type);
        serial_track_new(in.engine(), s->audio_scene_, in.engine()->GetTypeInfoByName("kt_audio_scene"));
        return s;
    }

    template <class T>
    static bool replace(ktSerialReader& in, T*& slot, const char* type_name, bool allow_null)
    {
        void* object = nullptr;
        const int id = type_id(in.engine(), type_name);
        if(id < 0 || !in.object(object, id, allow_null)) return false;
        auto* next = static_cast<T*>(object);
        if(next) next->add_ref();
        if(slot) slot->release();
        slot = next;
        return true;
    }

    static bool read(ktSerialReader& in, void* object)
    {
        auto* s = static_cast<ktScene*>(object);
        uint32_t layers, sub_layers, source, cameras;
        std::string name;
        std::vector<uint8_t> level;
        bool none;
        if(!read_head(in, layers, sub_layers, name, source) || name != s->level_name || !in.blob(level, none))
            return false;
        // A scene with a level name has a level; one without has none.
        if(none != !s->segment_store()) return false;
        s->level_source = int32_t(source);
        if(!none)
        {
            ktLevelFile file;
            ktLevelReadOptions options;
            options.data_limit = in.unreserved();
            if(read_level_file(level, file, options).status != ktLevelStatus::ok) return false;
            uint64_t inflated = 0;
            for(const ktLevelRegionData& r : file.regions)
            {
                for(const ktLevelBytes& b : r.segments)
                    if(b) inflated += b->size();
                if(r.backdrop) inflated += r.backdrop->size();
            }
            if(!in.reserve(inflated)) return false;
            kt_store_level_file(*s, file, nullptr);
        }
        if(!in.u32(cameras) || cameras < 1 || cameras > 64 || uint64_t(cameras) * 24 > in.remaining()) return false;
        s->set_camera_count(int32_t(cameras));
        for(uint32_t i = 0; i < cameras; ++i)
        {
            camera c;
            if(!in.f32(c.x) || !in.f32(c.y) || !in.f32(c.zoom) || !in.f32(c.rotation) || !in.f32(c.scale_x) ||
               !in.f32(c.scale_y))
                return false;
            s->set_camera(int32_t(i), c);
        }
        uint32_t collision_layer, scale_override;
        float prop_timer;
        if(!in.u32(collision_layer) || !in.f32(prop_timer) || !in.u32(scale_override)) return false;
        s->set_default_collision_layer(collision_layer);
        s->set_prop_timer(prop_timer);
        s->set_scale_props_override(int32_t(scale_override));
        // A scene always draws somewhere and sounds somewhere; the fluid
        // comes with a level.
        return replace(in, s->render_scene_, "kt_render_scene", false) &&
               replace(in, s->audio_scene_, "kt_audio_scene", false) && replace(in, s->fluid_wind_, "kt_fluid", true);
    }

    template <class T>
    static bool replace_copy(ktForkContext& fork, T*& slot, T* source, const char* type_name)
    {
        T* copy = source ? static_cast<T*>(fork.copy_of(source, type_id(fork.engine(), type_name))) : nullptr;
        if(source && !copy) return false;
        if(copy) copy->add_ref();
        if(slot) slot->release();
        slot = copy;
        return true;
    }

    static void* copy(ktForkContext& fork, void* source, asITypeInfo* type)
    {
        auto* from = static_cast<ktScene*>(source);
        auto* s = new ktScene(from->layer_count(), from->sub_layer_count(), from->level_name, fork.engine());
        s->level_source = from->level_source;
        bool ok = true;
        if(from->segment_store())
        {
            ktLevelFile file;
            const std::vector<uint8_t> level = kt_level_file_bytes(*from, nullptr);
            ok = !level.empty() && read_level_file(level, file).status == ktLevelStatus::ok;
            if(ok) kt_store_level_file(*s, file, nullptr);
        }
        s->set_camera_count(from->camera_count());
        for(int32_t i = 0; i < from->camera_count(); ++i) s->set_camera(i, from->get_camera(i));
        s->set_default_collision_layer(from->get_default_collision_layer());
        s->set_prop_timer(from->get_prop_timer());
        s->set_scale_props_override(from->scale_props_override());
        ok = ok && replace_copy(fork, s->render_scene_, from->render_scene_, "kt_render_scene") &&
             replace_copy(fork, s->audio_scene_, from->audio_scene_, "kt_audio_scene") &&
             replace_copy(fork, s->fluid_wind_, from->fluid_wind_, "kt_fluid");
        if(!ok)
        {
            s->release();
            return nullptr;
        }
        serial_track_new(fork.engine(), s, type);
        return s;
    }
};

void register_scene_serial_type()
{
    const ktSerialEngineType t{ktSceneSerial::write, ktSceneSerial::allocate, ktSceneSerial::read, ktSceneSerial::copy};
    register_serial_engine_type("kt_scene", t);
}
