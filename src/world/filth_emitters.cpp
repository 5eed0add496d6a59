// Emitters bound to filth: prototype names, where a side's emitters sit,
// the refresh of one side, and the scene's emitter state.

#include "world/filth_emitters.h"

#include "world/filth.h"
#include "world/scene.h"
#include "world/tile_shapes.h"

#include <string>
#include <vector>

namespace {

// Base names of the kinds with emitters, by kind.
const char* kind_name(unsigned kind)
{
    switch(kind)
    {
    case 1: return "dust";
    case 2: return "leaf";
    case 3: return "trash";
    case 4: return "slime";
    case 5: return "polygons";
    case 12: return "sparks";
    // Every other kind yields null, which leaves all of its slots empty in the name tables.
    default: return nullptr;
    }
}

// All names, built once: [table][kind * 3 + surface].
struct PrototypeNames {
    // Indexed by table, then by kind * 3 + surface; slots of kinds without a base name stay as
    // empty strings.
    std::string names[3][kFilthPrototypes];
    PrototypeNames()
    {
        // Surface order follows ktFilthSurface and suffix order follows ktFilthEmitterTable, so
        // table 1, kind 4, surface 2 builds "slime_wall_create" into slot 14.
        static const char* const surfaces[3] = {"_ground", "_roof", "_wall"};
        static const char* const suffixes[3] = {"", "_create", "_destroy"};
        for(unsigned table = 0; table < 3; ++table)
            for(unsigned kind = 0; kind < kFilthKinds; ++kind)
            {
                const char* base = kind_name(kind);
                // Kind 12 gets ambient names only, so its create and destroy slots stay empty.
                if(!base || (table != kt_filth_ambient && kind == 12)) continue;
                for(unsigned surface = 0; surface < 3; ++surface)
                    names[table][kind * 3 + surface] = std::string(base) + surfaces[surface] + suffixes[table];
            }
    }
};

const PrototypeNames& prototype_names()
{
    // A function-local static built on first call and never modified afterwards, so the c_str
    // pointers handed out stay valid from then on.
    static const PrototypeNames names;
    return names;
}

// Kinds 1-5 have create and destroy bursts; kind 12, which has an ambient emitter only, is tested
// separately by the callers.
bool has_emitters(uint8_t kind) { return kind >= 1 && kind <= 5; }

// A burst's area: 48 along the surface, 48 across (24 for slime).
void burst_area(unsigned side, uint8_t kind, float& width, float& height)
{
    const float across = kind == 4 ? 24.0f : 48.0f;
    // Top and bottom sides run horizontally, so 48 goes to the width; wall sides swap the two
    // sizes.
    if(side <= kt_side_bottom)
    {
        width = 48.0f;
        height = across;
    }
    else
    {
        width = across;
        height = 48.0f;
    }
}

} // namespace

const char* kt_filth_prototype_name(ktFilthEmitterTable table, unsigned kind, unsigned surface)
{
    // Out-of-range arguments return null instead of indexing past the tables.
    if(table > kt_filth_destroy || kind >= kFilthKinds || surface > 2) return nullptr;
    const std::string& name = prototype_names().names[table][kind * 3 + surface];
    // An empty slot means this table has no prototype for the kind on that surface.
    return name.empty() ? nullptr : name.c_str();
}

ktFilthEmitterPlace kt_filth_emitter_place(int32_t x, int32_t y, unsigned side, int32_t g, int32_t f)
{
    const float px = static_cast<float>(kTileSize) * static_cast<float>(x);
    const float py = static_cast<float>(kTileSize) * static_cast<float>(y);
    // Value-initialised, so rotation is 0 and flip is false unless a case below sets them.
    ktFilthEmitterPlace p{};
    switch(side)
    {
    case kt_side_top:
        p.x = px + 24.0f;
        p.y = py;
        // Top sides take the shape's angle only within ±45 degrees. A 45-degree slope moves the
        // point 24 down, and a 26-degree slope moves it 12 down for offset 0 or 36 down for any
        // other offset.
        if(g >= -45 && g <= 45)
        {
            p.rotation = static_cast<float>(g);
            if(g == 45 || g == -45)
                p.y += 24.0f;
            else if(g == 26 || g == -26)
                p.y += f == 0 ? 12.0f : 36.0f;
        }
        break;
    case kt_side_bottom:
        p.x = px + 24.0f;
        p.y = py + 48.0f;
        // Angles near 180 are measured from 180, so g = 154 gives rotation -26 and moves the point
        // up by 12 or 36.
        if(g > 134 || g < -134)
        {
            p.rotation = static_cast<float>(g - 180);
            if(g == 154 || g == -154) p.y -= f == 0 ? 12.0f : 36.0f;
        }
        break;
    case kt_side_left:
        p.x = px;
        p.y = py + 24.0f;
        // Left-side emitters are always flipped, and without a matching angle they get rotation
        // -180; g = -90 gives the same -180.
        p.flip = true;
        if(g >= -134 && g <= -46)
        {
            p.rotation = static_cast<float>(g - 90);
            if(g == -64 || g == -116) p.x += f == 0 ? 12.0f : 36.0f;
        }
        else
            p.rotation = -180.0f;
        break;
    // Any side other than top, bottom or left is placed as a right side.
    default:
        p.x = px + 48.0f;
        p.y = py + 24.0f;
        // Measured from 90, so g = 64 gives rotation -26 and moves the point left by 12 or 36
        // depending on the offset.
        if(g >= 46 && g <= 134)
        {
            p.rotation = static_cast<float>(g - 90);
            if(g == 64 || g == 116) p.x -= f == 0 ? 12.0f : 36.0f;
        }
        break;
    }
    return p;
}

void kt_filth_refresh_side(ktScene& scene, int32_t x, int32_t y, unsigned side, int32_t angle, int32_t offset,
                           uint8_t old_value, uint8_t new_value, bool effects)
{
    ktFilthEmitterState& state = scene.filth_emitters();
    ktFilthEmitterSink* sink = state.sink();
    // With no sink, the refresh touches neither emitters nor the recorded ambient ids.
    if(!sink) return;
    const ktFilthSide key{x, y, static_cast<uint8_t>(side)};
    // The side's earlier ambient emitter is killed first, so each side holds at most one, even
    // when the value has not changed.
    state.kill_ambient(key);

    // Place and surface are worked out once and shared by the ambient emitter and both bursts;
    // only the table, kind, prototype, sub-layer and size change between them.
    const ktFilthEmitterPlace place = kt_filth_emitter_place(x, y, side, angle, offset);
    const ktFilthSurface surface = kt_filth_surface(side);
    ktFilthEmission e{};
    e.surface = surface;
    e.side = static_cast<uint8_t>(side);
    e.layer = kFilthEmitterLayer;
    e.x = place.x;
    e.y = place.y;
    e.rotation = place.rotation;
    e.flip = place.flip;
    e.tile_x = x;
    e.tile_y = y;

    if(new_value != 0)
    {
        // A non-zero value with no ambient prototype ends the refresh here, so no burst follows
        // for either value.
        if(!has_emitters(new_value) && new_value != 12) return;
        e.table = kt_filth_ambient;
        e.kind = new_value;
        e.prototype = kt_filth_prototype_name(kt_filth_ambient, new_value, surface);
        e.sub_layer = 0;
        // The ambient area is a 16-pixel strip along the side.
        e.width = side <= kt_side_bottom ? 48.0f : 16.0f;
        e.height = side <= kt_side_bottom ? 16.0f : 48.0f;
        const uint64_t id = sink->create_emitter(e);
        // A failed ambient create is not recorded and ends the refresh, so neither burst fires.
        if(id == 0) return;
        state.keep_ambient(key, id);
        if(effects)
        {
            // With effects on, a value of 12 ends the refresh here, since sparks have no create or
            // destroy prototypes.
            if(new_value == 12) return;
            e.table = kt_filth_create;
            e.prototype = kt_filth_prototype_name(kt_filth_create, new_value, surface);
            // Create bursts use sub-layer 17 and destroy bursts 16, while slime bursts of both
            // kinds use 9.
            e.sub_layer = new_value == 4 ? 9 : 17;
            burst_area(side, new_value, e.width, e.height);
            // A failed create burst also skips the destroy burst of the old value.
            if(sink->create_emitter(e) == 0) return;
        }
    }
    // Reached when new_value is 0 or after a successful create burst. The destroy burst keeps the
    // same place but takes the old kind's prototype and area.
    if(effects && has_emitters(old_value))
    {
        e.table = kt_filth_destroy;
        e.kind = old_value;
        e.prototype = kt_filth_prototype_name(kt_filth_destroy, old_value, surface);
        e.sub_layer = old_value == 4 ? 9 : 16;
        burst_area(side, old_value, e.width, e.height);
        sink->create_emitter(e);
    }
}

void kt_filth_show_tile(ktScene& scene, int32_t x, int32_t y, const ktTileCell& cell)
{
    if(!scene.filth_emitters().sink()) return;
    const ktFilthElement filth = kt_get_tile_filth(scene, x, y);
    const ktTileShape& shape = kt_tile_shape(cell.shape());
    // For a solid filth block, each side's value comes from the cell: its sprite set where the
    // edge is non-zero, else 0.
    const bool block = cell.solid() && kt_is_filth_block(cell);
    for(unsigned side = 0; side < 4; ++side)
    {
        uint8_t value = filth.value(side);
        if(block) value = cell.edge(side) != 0 ? cell.sprite_set() : 0;
        // Old value 0 and effects off rebuild only the ambient emitters, without any burst.
        kt_filth_refresh_side(scene, x, y, side, shape.angle, shape.offset, 0, value, false);
    }
}

void kt_set_filth_emitter_sink(ktScene& scene, ktFilthEmitterSink* sink) { scene.filth_emitters().set_sink(sink); }

// --- ktFilthEmitterState ---------------------------------------------------------------

ktFilthEmitterState::~ktFilthEmitterState() { set_sink(nullptr); }

void ktFilthEmitterState::set_sink(ktFilthEmitterSink* sink)
{
    // Even the same sink is bound again (its tables rebuilt), as a new one.
    if(sink) sink->attach();
    // The ambient emitters are killed while sink_ still holds the old sink, so each kill reaches
    // the sink that made it.
    kill_all_ambient();
    ktFilthEmitterSink* old = sink_;
    sink_ = sink;
    if(old) old->detach();
    // Prototypes are bound only once the new sink is stored and attached.
    if(sink_) sink_->bind_prototypes();
}

void ktFilthEmitterState::kill_ambient(const ktFilthSide& side)
{
    auto it = ambient_.find(side);
    if(it == ambient_.end()) return;
    const uint64_t id = it->second;
    // The entry is erased before the kill call, so the map no longer holds the id while the sink
    // runs.
    ambient_.erase(it);
    if(sink_) sink_->kill_emitter(id);
}

void ktFilthEmitterState::keep_ambient(const ktFilthSide& side, uint64_t id) { ambient_[side] = id; }

void ktFilthEmitterState::kill_ambient_in(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    if(ambient_.empty()) return;
    // Matches are gathered first and erased afterwards, because erasing from ambient_ while
    // iterating it would invalidate the loop's iterator.
    std::vector<std::pair<ktFilthSide, uint64_t>> doomed;
    for(const auto& [side, id] : ambient_)
        if(side.x >= x0 && side.x <= x1 && side.y >= y0 && side.y <= y1) doomed.emplace_back(side, id);
    for(const auto& [side, id] : doomed)
    {
        ambient_.erase(side);
        if(sink_) sink_->kill_emitter(id);
    }
}

void ktFilthEmitterState::kill_all_ambient()
{
    std::unordered_map<ktFilthSide, uint64_t, ktFilthSideHash> all;
    // Swapping the map out first leaves ambient_ empty before any kill_emitter call runs.
    all.swap(ambient_);
    if(sink_)
        for(const auto& [side, id] : all) sink_->kill_emitter(id);
}
