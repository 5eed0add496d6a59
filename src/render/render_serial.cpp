// How the object serializer writes, reads and copies render scenes: the
// camera, the device map, the cells' settings and the layer order. Queued
// quads belong to the frame being drawn and are never kept.

#include "persist/object_serializer.h"
#include "render/render_scene.h"

#include <cmath>
#include <vector>

// Screen size from a stored half size; bytes from elsewhere may hold anything.
static int device_size(float half)
{
    // Rejects zero, negative and NaN (the negated comparison is true for NaN) and anything past a
    // million, returning 0. Otherwise it doubles and rounds to the nearest int, so a stored 640.0
    // gives 1280 and 640.5 gives 1281.
    if(!(half > 0.0f) || half > 1.0e6f) return 0;
    return int(std::lround(half * 2.0f));
}

// What one cell costs a scene: its quad chain, parameters and order entry.
constexpr uint64_t kRenderCellBytes = sizeof(ktQuadChain) + sizeof(ktCellParameters) + 4;

// Gives the serializer four callbacks for ktRenderScene: write lays the fields out in one fixed
// order, allocate reads the counts to build a scene of the right shape, read fills that scene, and
// copy clones a live one.
struct ktRenderSceneSerial {
    static bool write(ktSerialWriter& out, void* object)
    {
        const auto* s = static_cast<const ktRenderScene*>(object);
        // The field order here is the format: read_counts and read walk the same sequence, so a
        // field added or moved here must be matched in both.
        for(float v : {s->camera_.x, s->camera_.y, s->camera_.zoom, s->camera_.rotation}) out.f32(v);
        const ktAffine& d = s->device_;
        for(float v : {d.tx, d.ty, d.xx, d.xy, d.yx, d.yy}) out.f32(v);
        // Sizes are stored as halves and device_size doubles them back on reading, so a 1280 x 720
        // device is written as 640 and 360.
        out.f32(float(s->device_width_) / 2.0f);
        out.f32(float(s->device_height_) / 2.0f);
        out.boolean(s->glass_);
        out.u32(s->slot_);
        out.u32(s->cell_count());
        out.u32(s->layers_);
        out.u32(s->sub_layers_);
        const ktStarSettings& st = s->stars_;
        for(float v : {st.scale_top, st.scale_middle, st.scale_bottom, st.gradient_middle}) out.f32(v);
        out.u32(s->trail_layer_);
        out.u32(s->trail_sub_layer_);
        out.u32(uint32_t(s->order_.size()));
        for(uint32_t o : s->order_) out.u32(o);
        // Each cell's parameters follow the order list with no count of their own; read takes
        // exactly as many as the cell count.
        for(const ktCellParameters& p : s->parameters_)
        {
            out.u32(p.fog);
            out.boolean(p.visible);
            out.f32(p.detail_factor);
            out.f32(p.scale);
        }
        return true;
    }

    // The counts come after the fixed head: camera (4 floats), device map
    // (6), two half sizes, the glass flag and the slot.
    static bool read_counts(ktSerialReader& in, uint32_t& cells, uint32_t& layers, uint32_t& sub_layers)
    {
        float f;
        for(int i = 0; i < 12; ++i)
            if(!in.f32(f)) return false;
        bool glass;
        uint32_t slot;
        if(!in.boolean(glass) || !in.u32(slot) || !in.u32(cells) || !in.u32(layers) || !in.u32(sub_layers))
            return false;
        // Accepts only a nonempty grid no larger than kMaxCells whose cells equal layers times
        // sub-layers. The product is taken in 64 bits so a product past 32 bits cannot wrap into a
        // match; 3 layers by 4 sub-layers needs 12 cells.
        return layers >= 1 && sub_layers >= 1 && cells <= ktRenderScene::kMaxCells &&
               uint64_t(layers) * sub_layers == cells;
    }

    static void* allocate(ktSerialReader& in, asITypeInfo*)
    {
        uint32_t cells, layers, sub_layers;
        // The scene is built only once the counts pass and the reader's reserve call accepts cells
        // times kRenderCellBytes; either failure returns null instead of a scene.
        if(!read_counts(in, cells, layers, sub_layers) || !in.reserve(uint64_t(cells) * kRenderCellBytes))
            return nullptr;
        return new ktRenderScene(layers, sub_layers);
    }

    static bool read(ktSerialReader& in, void* object)
    {
        auto* s = static_cast<ktRenderScene*>(object);
        // Starts from the scene's own camera, so any camera member not in the stream keeps its
        // current value.
        camera cam = s->camera_;
        ktAffine d;
        float half_w, half_h;
        bool glass;
        uint32_t slot, cells, layers, sub_layers;
        if(!in.f32(cam.x) || !in.f32(cam.y) || !in.f32(cam.zoom) || !in.f32(cam.rotation) || !in.f32(d.tx) ||
           !in.f32(d.ty) || !in.f32(d.xx) || !in.f32(d.xy) || !in.f32(d.yx) || !in.f32(d.yy) || !in.f32(half_w) ||
           !in.f32(half_h) || !in.boolean(glass) || !in.u32(slot) || !in.u32(cells) || !in.u32(layers) ||
           !in.u32(sub_layers))
            return false;
        // The stored shape must match the scene's, which allocate built from these same counts; a
        // mismatch fails the whole read.
        if(cells != s->cell_count() || layers != s->layers_ || sub_layers != s->sub_layers_) return false;
        ktStarSettings st;
        uint32_t trail_layer, trail_sub, order_count;
        if(!in.f32(st.scale_top) || !in.f32(st.scale_middle) || !in.f32(st.scale_bottom) ||
           !in.f32(st.gradient_middle) || !in.u32(trail_layer) || !in.u32(trail_sub) || !in.u32(order_count) ||
           order_count != cells)
            return false;
        // The order is a permutation of the cells, as every scene keeps it.
        std::vector<uint32_t> order(order_count);
        std::vector<bool> seen(order_count, false);
        for(uint32_t& o : order)
        {
            // Each entry must be below the count and not seen before: with 3 cells, 2 0 1 passes
            // while 0 0 or a 3 fails.
            if(!in.u32(o) || o >= order_count || seen[o]) return false;
            seen[o] = true;
        }
        std::vector<ktCellParameters> parameters(cells);
        for(ktCellParameters& p : parameters)
            if(!in.u32(p.fog) || !in.boolean(p.visible) || !in.f32(p.detail_factor) || !in.f32(p.scale)) return false;
        // Nothing is stored until every field has been read and checked, so a failed read leaves
        // the scene as it was.
        s->camera_ = cam;
        s->set_device(d, device_size(half_w), device_size(half_h));
        s->glass_ = glass;
        s->slot_ = slot;
        s->stars_ = st;
        s->trail_layer_ = trail_layer;
        s->trail_sub_layer_ = trail_sub;
        s->order_ = std::move(order);
        s->parameters_ = std::move(parameters);
        return true;
    }

    static void* copy(ktForkContext&, void* source, asITypeInfo*)
    {
        const auto* from = static_cast<const ktRenderScene*>(source);
        // Copies more than write saves: the script transform and viewport come across too, and the
        // device goes through set_device as in read.
        auto* s = new ktRenderScene(from->layers_, from->sub_layers_);
        s->camera_ = from->camera_;
        s->script_transform_ = from->script_transform_;
        s->set_device(from->device_, from->device_width_, from->device_height_);
        s->viewport_ = from->viewport_;
        s->glass_ = from->glass_;
        s->slot_ = from->slot_;
        s->stars_ = from->stars_;
        s->trail_layer_ = from->trail_layer_;
        s->trail_sub_layer_ = from->trail_sub_layer_;
        s->order_ = from->order_;
        s->parameters_ = from->parameters_;
        return s;
    }
};

void register_render_serial_types()
{
    const ktSerialEngineType t{ktRenderSceneSerial::write, ktRenderSceneSerial::allocate, ktRenderSceneSerial::read,
                               ktRenderSceneSerial::copy};
    register_serial_engine_type("kt_render_scene", t);
}
