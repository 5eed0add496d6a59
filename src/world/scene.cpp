// ktScene: lifecycle, tiles and their edges, layer settings, drawing tables.

#include "world/scene.h"

#include "audio/audio_scene.h"
#include "audio/audio_system.h"
#include "world/side_angles.h"

#include "render/render_scene.h"
#include "sprites/sprite_manager.h"
#include "core/script_exception.h"
#include "fx/fluid.h"
#include "fx/particle_engine.h"
#include "world/filth_particles.h"
#include "world/tile_shapes.h"
#include "world/collision_shape.h"
#include "world/entity.h"
#include "world/scene_prop.h"
#include "world/segment_blocks.h"

#include <angelscript.h>

#include <algorithm>

namespace {

// Tile layers stored per segment: level files address layers with 8 bits.
constexpr uint32_t kMaxTileLayers = 256;

} // namespace

// --- Lifecycle ---------------------------------------------------------------------

ktScene::ktScene(uint32_t layers, uint32_t sub_layers, const std::string& name, asIScriptEngine* engine)
    : engine_(engine), layer_count_(std::min(layers, kMaxTileLayers)), sub_layer_count_(sub_layers)
{
    // The render scene is sized from the requested layer count as given, while layer_count_ (used
    // by the tile store and every range check) is capped at kMaxTileLayers; its layer order is
    // reset here just as reset_for_level does for each new level.
    render_scene_ = new ktRenderScene(layers, sub_layers);
    render_scene_->reset_layer_order();
    audio_scene_ = new ktAudioScene(kt_audio);
    // record_filth_change refuses to push past kMaxFilthChanges, so reserving that many up front
    // means the change list never reallocates while a frame collects changes.
    filth_changes_.reserve(kMaxFilthChanges);
    // The scene starts with exactly one camera, so update_wind_obstacles has at least one window
    // to mark until more cameras are added.
    cameras_.push_back(camera{0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f});
    level_name = name;
    // An unnamed scene gets neither a segment store nor a wind fluid: store_cell then returns
    // false, recompute_edges and update_wind_obstacles return early, and reset_for_level only
    // resets the non-store state.
    if(!name.empty())
    {
        // The store is built with the capped layer_count_, matching the bound that store_cell and
        // recompute_edges check.
        store_ = std::make_unique<ktSegmentStore>(this, layer_count_);
        fluid_wind_ = new ktFluid(ktFluid::kSceneWidth, ktFluid::kSceneHeight);
    }
}

// Builds the scene, reports it and its audio scene to the script collector under their type names,
// and only then loads the named level, so both objects are already known to the collector while
// loading runs.
ktScene* ktScene::create(uint32_t layers, uint32_t sub_layers, const std::string& name, asIScriptObject* settings,
                         asIScriptEngine* engine)
{
    auto* scene = new ktScene(layers, sub_layers, name, engine);
    kt_world_notify_gc(engine, scene, "kt_scene");
    kt_world_notify_gc(engine, scene->audio_scene_, "kt_audio_scene");
    if(!name.empty()) kt_load_level(*scene, name, kt_level_source_content, settings);
    return scene;
}

// Clears only the pointers that still refer to this scene: entities in the live, pending and uid
// lists, collision shapes, and entities held by live segments; objects that belong elsewhere are
// left untouched.
void ktScene::detach_back_references()
{
    for(ktEntity* e : entities_)
        if(e && e->scene == this) e->scene = nullptr;
    for(ktEntity* e : pending_)
        if(e && e->scene == this) e->scene = nullptr;
    for(auto& [uid, e] : uid_map_)
        if(e && e->scene == this) e->scene = nullptr;
    for(ktCollisionShape* s : shapes_)
        if(s && s->scene() == this) s->detach();
    // Segment entities also lose their segment pointer, but only when it names the slot being
    // walked, so an entity that has moved to another segment keeps its link.
    if(store_)
        for(ktSceneSegment* slot : store_->live())
            for(ktEntity* e : slot->entities())
                if(e && e->segment == slot)
                {
                    if(e->scene == this) e->scene = nullptr;
                    e->segment = nullptr;
                }
}

ktScene::~ktScene()
{
    // Back references go first, so entities and shapes released below no longer point at a scene
    // that is half torn down.
    detach_back_references();
    release_results();
    release_prepared();
    // Each list is swapped or moved into a local before its elements are released, so any release
    // that reaches back into the scene finds the member already empty instead of a list being
    // iterated.
    std::vector<ktCollisionShape*> shapes;
    shapes.swap(shapes_);
    for(ktCollisionShape* s : shapes)
        if(s) s->release();
    std::vector<ktEntity*> pending;
    pending.swap(pending_);
    for(ktEntity* e : pending)
        if(e) e->release();
    // Moving out of a map does not promise to leave it empty; the explicit clear guarantees
    // uid_map_ holds nothing while its entries are released.
    auto uid_map = std::move(uid_map_);
    uid_map_.clear();
    for(auto& [uid, e] : uid_map)
        if(e) e->release();
    std::vector<ktEntity*> entities;
    entities.swap(entities_);
    for(ktEntity* e : entities)
        if(e) e->release();
    // The segment store is dropped only after every entity list is released, and before the
    // emitters and the shared render, audio and fluid objects.
    store_.reset();
    for(auto& table : filth_emitters_)
        for(ktRefCounted*& emitter : table)
            if(emitter)
            {
                // Each slot is nulled before its emitter is released, so the table never holds a
                // pointer to an emitter that has already been released.
                ktRefCounted* gone = emitter;
                emitter = nullptr;
                gone->release();
            }
    if(render_scene_) render_scene_->release();
    if(audio_scene_) audio_scene_->release();
    if(fluid_wind_) fluid_wind_->release();
}

void ktScene::visit_references(ktReferenceVisitor& visitor)
{
    // A releasing visit (the collector breaking a cycle) drops everything;
    // objects that outlive the scene must not point back at it.
    if(references_released()) detach_back_references();

    // The visitor works on ktRefCounted pointers; this converts a typed field, lets the visitor
    // read or replace it, and casts the result back so a nulled or swapped pointer is written into
    // the original field.
    auto visit_as = [&visitor](auto*& pointer) {
        ktRefCounted* r = pointer;
        visitor.visit(r);
        pointer = static_cast<std::remove_reference_t<decltype(pointer)>>(r);
    };
    visit_as(render_scene_);
    visit_as(fluid_wind_);
    visit_as(audio_scene_);
    // The particle sink is not visited as an object itself; it forwards the visit to whatever
    // references it holds.
    if(particle_sink_) particle_sink_->visit_references(visitor);
    for(ktEntity*& e : entities_) visit_as(e);
    for(ktEntity*& e : pending_) visit_as(e);
    for(auto& [uid, e] : uid_map_) visit_as(e);
    // Script objects go through visit_script with their type, or a null type for an empty slot,
    // and the possibly changed pointer is stored back.
    for(asIScriptObject*& o : prepared_)
    {
        void* object = o;
        visitor.visit_script(object, o ? o->GetObjectType() : nullptr);
        o = static_cast<asIScriptObject*>(object);
    }
    for(ktRefCounted*& r : results_) visitor.visit(r);
    for(auto& table : filth_emitters_)
        for(ktRefCounted*& emitter : table) visitor.visit(emitter);
    // Segments own entities and props, and each region's backdrop owns props too; all of them must
    // be reported or the collector would not see those references.
    if(store_)
    {
        for(ktSceneSegment* slot : store_->live())
        {
            for(ktEntity*& e : slot->entities()) visit_as(e);
            for(ktSceneProp*& p : slot->props()) visit_as(p);
        }
        for(auto& [coord, region] : store_->level_store().regions())
            if(region->backdrop)
                for(ktSceneProp*& p : region->backdrop->props()) visit_as(p);
    }
    for(ktCollisionShape*& s : shapes_) visit_as(s);
}

void ktScene::reset_for_level()
{
    // Restores the default collision layer so wind obstacles and other collision reads start from
    // it in the new level.
    collision_layer_ = kCollisionLayer;
    if(render_scene_) render_scene_->reset_layer_order();
    if(store_)
    {
        store_->clear();
        store_->level_store().clear();
        // store_cell keeps both filth counters up to date by adding differences, so after the
        // store is cleared they must be zeroed or they would keep counting the old level.
        store_->filth_total = 0;
        store_->filth_block_total = 0;
    }
    // A new level starts without checkpoint or backup settings.
    checkpoint_settings.clear();
    backup_settings.clear();
    clear_shapes();
}

// An out-of-range layer raises a script index error and returns false; the script-facing callers
// then simply return (or return an empty tile) without touching the store.
bool ktScene::layer_ok(uint32_t layer) const
{
    if(layer < layer_count_) return true;
    script_index_error("Tile layer out of range");
    return false;
}

// --- Tiles ---------------------------------------------------------------------------

namespace {

// Collision sides of a layer-19 cell that carry filth (1-8).
int filthed_sides(const ktTileCell& cell, const ktFilthElement& filth)
{
    // Counts sides with the collision edge bit set and a filth value from 1 to 8, giving 0 to 4;
    // for example two collision sides holding filth 3 and 0 count as 1.
    int n = 0;
    for(unsigned side = 0; side < 4; ++side)
    {
        const uint8_t v = filth.value(side);
        if((cell.edge(side) & kEdgeCollision) && v >= 1 && v <= 8) ++n;
    }
    return n;
}

} // namespace

// ktScene::filth_on_tile_write is defined with the filth code (filth.cpp).

bool ktScene::store_cell(int32_t x, int32_t y, uint32_t layer, const ktTileCell& cell)
{
    // Fails without a store, for a layer at or beyond layer_count_, when no segment holds the
    // tile, or when the layer cannot be written; only a true result means the cell was stored.
    if(!store_ || layer >= layer_count_) return false;
    ktSceneSegment* slot = store_->find_tile_segment(x, y);
    if(!slot) return false;
    // The filth hook runs before the segment layer is fetched, so it is called even if
    // layer_for_write later fails.
    if(layer == kFilthLayer) filth_on_tile_write(x, y, cell);

    // make_private may copy the segment's data, which is why recompute_side and recompute_caps
    // call store_cell only when a cell's bytes really change.
    ktImmutableSceneSegment& data = slot->make_private();
    ktTileCell* cells = data.layer_for_write(layer);
    if(!cells) return false;
    // Row-major index within the segment: tile (2*kSegmentTiles + 3, kSegmentTiles + 2) in slot
    // (2, 1) gives local column 3 and row 2, so index 3 + 2*kSegmentTiles.
    const uint32_t index =
        static_cast<uint32_t>((x - kSegmentTiles * slot->x()) + kSegmentTiles * (y - kSegmentTiles * slot->y()));
    const ktTileCell old = cells[index];

    // Adds -1, 0 or +1 depending on whether a filth block appears or disappears; this runs for
    // every layer, not only the filth layer.
    store_->filth_block_total += (kt_is_filth_block(cell) ? 1 : 0) - (kt_is_filth_block(old) ? 1 : 0);
    // The filth total is the change in filthed sides against the same filth element, so a write
    // that only changes collision edges still moves the count.
    if(layer == kFilthLayer && data.filth())
    {
        const ktFilthElement& filth = data.filth()[index];
        store_->filth_total += filthed_sides(cell, filth) - filthed_sides(old, filth);
    }
    cells[index] = cell;
    // Marks the segment data as changed once the new cell is in place.
    data.mark_changed();
    return true;
}

bool ktScene::write_cell(int32_t x, int32_t y, uint32_t layer, const ktTileCell& cell, bool recompute)
{
    if(!store_cell(x, y, layer, cell)) return false;
    // The new cell counts as visible only when it has a sprite tile and is not a filth block; that
    // flag decides how its own sides and its neighbours' facing sides are recomputed.
    if(recompute) recompute_edges(x, y, layer, cell.sprite_tile() != 0 && !kt_is_filth_block(cell));
    return true;
}

tile_info ktScene::get_tile(int32_t x, int32_t y, uint32_t layer)
{
    // An out-of-range layer yields an empty cell after the script error, instead of reading
    // outside the layer table.
    if(!layer_ok(layer)) return tile_info::make(ktTileCell::empty());
    return tile_info::make(cell_at(x, y, layer));
}

void ktScene::set_tile(int32_t x, int32_t y, uint32_t layer, bool solid, int16_t shape, uint8_t sprite_set,
                       uint8_t sprite_tile, uint8_t sprite_palette)
{
    if(!layer_ok(layer)) return;
    ktTileCell c = ktTileCell::empty();
    // The signed shape is narrowed to 8 bits, so out-of-range script values wrap rather than being
    // rejected.
    c.set_shape_solid(static_cast<uint8_t>(shape), solid);
    c.set_sprite_set(sprite_set);
    c.set_sprite_palette(sprite_palette);
    c.set_sprite_tile(sprite_tile);
    write_cell(x, y, layer, c, true);
}

void ktScene::set_tile_edges(int32_t x, int32_t y, uint32_t layer, bool solid, int16_t shape, uint8_t sprite_set,
                             uint8_t sprite_tile, uint8_t sprite_palette, uint8_t edge_top, uint8_t edge_bottom,
                             uint8_t edge_left, uint8_t edge_right, bool recompute)
{
    if(!layer_ok(layer)) return;
    ktTileCell c = ktTileCell::empty();
    c.set_shape_solid(static_cast<uint8_t>(shape), solid);
    c.set_sprite_set(sprite_set);
    c.set_sprite_palette(sprite_palette);
    c.set_sprite_tile(sprite_tile);
    // Edge values are masked to their low 4 bits before being stored.
    c.set_edge(kt_side_top, edge_top & 15);
    c.set_edge(kt_side_bottom, edge_bottom & 15);
    c.set_edge(kt_side_left, edge_left & 15);
    c.set_edge(kt_side_right, edge_right & 15);
    write_cell(x, y, layer, c, recompute);
}

void ktScene::set_tile_info(int32_t x, int32_t y, uint32_t layer, const tile_info& tile)
{
    set_tile_info_recompute(x, y, layer, tile, true);
}

void ktScene::set_tile_info_recompute(int32_t x, int32_t y, uint32_t layer, const tile_info& tile, bool recompute)
{
    if(!layer_ok(layer)) return;
    ktTileCell c = tile.cell;
    c.bytes[0] &= 0x9F; // bits 5-6 and byte 13 are always zero
    c.bytes[13] = 0;
    write_cell(x, y, layer, c, recompute);
}

// --- Edges and end caps ------------------------------------------------------------------

namespace {

using namespace kt_sides;

// One end of a side: capped, or joining a surface angle.
struct End {
    // An end starts capped with join angle 0; capped(own) records the tile's own angle, so a
    // capped end's difference from that angle is zero.
    bool cap = true;
    int join = 0;
    void capped(int own)
    {
        cap = true;
        join = own;
    }
    void joins(int a)
    {
        cap = false;
        join = a;
    }
};

} // namespace

// Recomputes bits 0 and 3 of one side from the tile across it; any side value other than top,
// bottom or left is treated as right.
void ktScene::recompute_side(int32_t x, int32_t y, uint32_t layer, unsigned side, bool flag)
{
    ktTileCell t = cell_at(x, y, layer);
    int nx = x, ny = y;
    switch(side)
    {
    case kt_side_top: ny = y - 1; break;
    case kt_side_bottom: ny = y + 1; break;
    case kt_side_left: nx = x - 1; break;
    default: nx = x + 1; break;
    }
    const ktTileCell n = cell_at(nx, ny, layer);
    const int na = kt_tile_shape(n.shape()).angle;
    const ktTileShape& shape = kt_tile_shape(t.shape());
    const int a = shape.angle;
    const int f = shape.offset;

    // v starts at 0 when both cells share sprite data, otherwise at 1 when the caller's flag is
    // set; the checks below may raise it to 9 or reset it to 0.
    int v = t.sprite_data() == n.sprite_data() ? 0 : (flag ? 1 : 0);
    // The neighbour leaves this side open when it is not solid or when its own surface angle faces
    // away from the side, e.g. a top neighbour with angle above 90 or below -90.
    bool open = !n.solid();
    switch(side)
    {
    case kt_side_top: open = open || na < -90 || na > 90; break;
    case kt_side_bottom: open = open || (in(na, -89, 89) && na != 0); break;
    case kt_side_left: open = open || na > 0; break;
    default: open = open || na < 0; break;
    }
    // A solid tile with an open neighbour sets both bits 0 and 3 (value 9).
    if(t.solid() && open) v = 9;

    // The tile's own shape angle then overrides: slopes that fully cover the side force 0, slopes
    // that expose it force 9, and shapes with offset 1 clear specific angles; e.g. on top, angle
    // 30 forces 9 while 64 forces 0.
    switch(side)
    {
    case kt_side_top:
        if(a > 45 || a < -45)
        {
            if(a == 64 || a == -64) v = 0;
        }
        else if(a != 0)
            v = 9;
        if(f == 1 && (a == 116 || a == -116)) v = 0;
        break;
    case kt_side_bottom:
        if(a == 116 || a == -116)
            v = 0;
        else if(a > 134 || a < -134)
            v = 9;
        if(f == 1 && (a == 64 || a == -64)) v = 0;
        break;
    case kt_side_left:
        if(a == -154 || a == -135 || a == -45 || a == -26)
            v = 0;
        else if(in(a, -134, -46))
            v = 9;
        if(f == 1 && (a == 26 || a == 154)) v = 0;
        break;
    default:
        if(a == 26 || a == 45 || a == 135 || a == 154)
            v = 0;
        else if(in(a, 46, 134))
            v = 9;
        if(f == 1 && (a == -26 || a == -154)) v = 0;
        break;
    }

    // Bits 0 and 3 from v; the side's cap bits cleared.
    ktTileCell out = t;
    out.set_edge(side, static_cast<uint8_t>(v & 9));
    // Storing only a changed cell avoids making a segment private for a no-op rewrite.
    if(!(out == t)) store_cell(x, y, layer, out);
}

// For each drawn or collision side, looks at six cells along it (the two neighbours and the cells
// beside each), decides whether each end is capped or joins a continuing surface, and stores the
// cap bits and end angles; the cell is written once at the end.
void ktScene::recompute_caps(int32_t x, int32_t y, uint32_t layer)
{
    const ktTileCell t = cell_at(x, y, layer);
    const ktTileShape& shape = kt_tile_shape(t.shape());
    const int angle = shape.angle;
    const int f = shape.offset;
    const uint16_t sprite = t.sprite_data();
    ktTileCell out = t;

    struct N {
        bool c; // continues the surface: solid with the same sprite data
        int a;  // whole-degree shape angle
    };
    // A cell continues the surface only when it is solid and has exactly this tile's sprite data;
    // its angle is the raw shape angle, converted per side below.
    auto at = [&](int32_t cx, int32_t cy) {
        const ktTileCell c = cell_at(cx, cy, layer);
        return N{c.solid() && c.sprite_data() == sprite, kt_tile_shape(c.shape()).angle};
    };
    auto active = [&](unsigned side) { return (t.edge(side) & (kEdgeDrawn | kEdgeCollision)) != 0; };
    // Keeps only bits 0 and 3 of the side, then adds the cap bit of each capped end and writes
    // both end angles.
    auto store = [&](unsigned side, const End& first, const End& second, int8_t d1, int8_t d2) {
        uint8_t v = static_cast<uint8_t>(out.edge(side) & 9);
        if(first.cap) v |= kEdgeCapFirst;
        if(second.cap) v |= kEdgeCapSecond;
        out.set_edge(side, v);
        out.set_end_angle(side, 0, d1);
        out.set_end_angle(side, 1, d2);
    };

    // Top side.
    if(active(kt_side_top))
    {
        const int e = top_angle(angle);
        // For a top angle of -26 (or 26) with offset 0, the left (or right) neighbour examined is
        // two columns away instead of one.
        const int32_t lc = (e == -26 && f == 0) ? x - 2 : x - 1;
        const int32_t rc = (e == 26 && f == 0) ? x + 2 : x + 1;
        N L = at(lc, y), R = at(rc, y), LU = at(lc, y - 1), LD = at(lc, y + 1), RU = at(rc, y - 1), RD = at(rc, y + 1);
        L.a = top_angle(L.a), R.a = top_angle(R.a), LU.a = top_angle(LU.a), LD.a = top_angle(LD.a);
        RU.a = top_angle(RU.a), RD.a = top_angle(RD.a);
        End le, re;
        le.capped(e);
        re.capped(e);
        if(!L.c && !LU.c)
            le.capped(e);
        else if(LU.c)
        {
            if(e >= 0 && in(LU.a, 1, 45))
                le.joins(LU.a);
            else
                le.capped(e);
        }
        else if(e < 0)
        {
            if(in(L.a, 1, 45))
                le.joins(L.a);
            else
                le.capped(e);
        }
        else
        {
            if(in(L.a, -45, 0))
                le.joins(L.a);
            else
                le.capped(e);
        }
        // Applied after the chain above, so a continuing cell below-left on a falling top can
        // still turn a capped left end into a join.
        if(LD.c && e < 0 && !L.c && in(LD.a, -45, 0)) le.joins(LD.a);

        if(!R.c && !RU.c)
            re.capped(e);
        else if(RU.c)
        {
            if(e <= 0 && in(RU.a, -45, -1))
                re.joins(RU.a);
            else
                re.capped(e);
        }
        else if(e > 0)
        {
            if(in(R.a, -45, -1))
                re.joins(R.a);
            else
                re.capped(e);
        }
        else
        {
            if(in(R.a, 0, 45))
                re.joins(R.a);
            else
                re.capped(e);
        }
        if(RD.c && e > 0 && !R.c && in(RD.a, 0, 45)) re.joins(RD.a);

        // The ±26 shapes force one end to join regardless of neighbours; joining the own angle e
        // makes that end's difference zero.
        if(e == 26)
        {
            if(f == 0)
                re.joins(26);
            else
                le.joins(e);
        }
        else if(e == -26)
        {
            if(f == 0)
                le.joins(-26);
            else
                re.joins(e);
        }
        // End angles are half the difference between the joined and own angle: a flat top (e = 0)
        // joining a 30-degree neighbour passes half(30), a capped end passes half(0).
        store(kt_side_top, le, re, half(le.join - e), half(re.join - e));
    }

    // Bottom side.
    if(active(kt_side_bottom))
    {
        const int c = bottom_angle(angle);
        const int32_t lc = (angle == -154 && f == 0) ? x - 2 : x - 1;
        const int32_t rc = (angle == 154 && f == 0) ? x + 2 : x + 1;
        N L = at(lc, y), R = at(rc, y), LU = at(lc, y - 1), LD = at(lc, y + 1), RU = at(rc, y - 1), RD = at(rc, y + 1);
        L.a = bottom_angle(L.a), R.a = bottom_angle(R.a), LU.a = bottom_angle(LU.a), LD.a = bottom_angle(LD.a);
        RU.a = bottom_angle(RU.a), RD.a = bottom_angle(RD.a);
        End le, re;
        le.capped(c);
        re.capped(c);
        if(L.c && !LD.c)
        {
            if(in(c, -179, -91) && in(L.a, 91, 179)) le.joins(L.a);
            if(c > 90 && (L.a == 180 || L.a <= -135)) le.joins(L.a);
        }
        if(LU.c && c < -90 && !L.c && (LU.a == 180 || LU.a <= -135)) le.joins(LU.a);
        if(LD.c && c > 90 && in(LD.a, 135, 154)) le.joins(LD.a);

        if(R.c && !RD.c)
        {
            if(in(c, 135, 154) && in(R.a, -154, -135)) re.joins(R.a);
            if((c == 180 || c < -134) && R.a > 134) re.joins(R.a);
        }
        if(RU.c && in(c, 135, 154) && !R.c && RU.a > 134) re.joins(RU.a);
        if(RD.c && (c == 180 || c < -134) && in(RD.a, -154, -135)) re.joins(RD.a);

        if(angle == -154)
        {
            if(f == 0)
                le.joins(c);
            else
                re.joins(-154);
        }
        else if(angle == 154)
        {
            if(f == 0)
                re.joins(154);
            else
                le.joins(c);
        }
        // Bottom differences pass through wrap180 because bottom angles sit near ±180, where a
        // plain difference such as 170 - (-170) = 340 crosses the seam.
        store(kt_side_bottom, le, re, half(wrap180(le.join - c)), half(wrap180(re.join - c)));
    }

    // Left side.
    if(active(kt_side_left))
    {
        const int m = left_angle(angle);
        const int32_t ur = (angle == -64 && f == 0) ? y - 2 : y - 1;
        const int32_t dr = (angle == -116 && f == 0) ? y + 2 : y + 1;
        N U = at(x, ur), D = at(x, dr), UL = at(x - 1, ur), DL = at(x - 1, dr), UR = at(x + 1, ur), DR = at(x + 1, dr);
        U.a = left_angle(U.a), D.a = left_angle(D.a), UL.a = left_angle(UL.a), DL.a = left_angle(DL.a);
        UR.a = left_angle(UR.a), DR.a = left_angle(DR.a);
        End ue, de;
        ue.capped(m);
        de.capped(m);
        if(!U.c && !UL.c)
            ue.capped(m);
        else if(UL.c)
        {
            if(m <= -90 && UL.a == -116)
                ue.joins(-116);
            else
                ue.capped(m);
        }
        else if(m > -90)
        {
            if(U.a == -116)
                ue.joins(-116);
            else
                ue.capped(m);
        }
        else
        {
            if(in(U.a, -90, -64))
                ue.joins(U.a);
            else
                ue.capped(m);
        }
        if(UR.c && m > -90 && !U.c && in(UR.a, -90, -64)) ue.joins(UR.a);

        if(DL.c && m >= -90 && DL.a == -64) de.joins(-64);
        if(D.c && !DL.c)
        {
            if(m >= -90 && in(D.a, -116, -90))
                de.joins(D.a);
            else if(m < -90 && D.a == -64)
                de.joins(-64);
        }
        if(DR.c && m < -90 && !D.c && in(DR.a, -116, -90)) de.joins(DR.a);

        if(angle == -116)
        {
            if(f == 0)
                de.joins(-116);
            else
                ue.joins(m);
        }
        else if(angle == -64)
        {
            if(f == 0)
                ue.joins(m);
            else
                de.joins(-64);
        }
        // The left side subtracts in the other order (own minus joined) than top, bottom and
        // right, so end angle signs follow that side's orientation.
        store(kt_side_left, ue, de, half(m - ue.join), half(m - de.join));
    }

    // Right side.
    if(active(kt_side_right))
    {
        const int r = right_angle(angle);
        const int32_t ur = (angle == 64 && f == 0) ? y - 2 : y - 1;
        const int32_t dr = (angle == 116 && f == 0) ? y + 2 : y + 1;
        N U = at(x, ur), D = at(x, dr), UL = at(x - 1, ur), DL = at(x - 1, dr), UR = at(x + 1, ur), DR = at(x + 1, dr);
        U.a = right_angle(U.a), D.a = right_angle(D.a), UL.a = right_angle(UL.a), DL.a = right_angle(DL.a);
        UR.a = right_angle(UR.a), DR.a = right_angle(DR.a);
        End ue, de;
        ue.capped(r);
        de.capped(r);
        // Unlike the left side, the upper end is capped whenever the cell above does not continue
        // or the cell above-right does; only then are the angle rules applied.
        if(!U.c || UR.c)
            ue.capped(r);
        else if(r < 90)
        {
            if(U.a == 116)
                ue.joins(116);
            else
                ue.capped(r);
        }
        else
        {
            if(in(U.a, 64, 90))
                ue.joins(U.a);
            else
                ue.capped(r);
        }
        if(UL.c && r < 90 && !U.c && in(UL.a, 64, 90)) ue.joins(UL.a);
        if(UR.c && r > 89 && UR.a == 116) ue.joins(116);

        if(DL.c && r > 90 && !D.c)
        {
            if(in(DL.a, 90, 116))
                de.joins(DL.a);
            else
                de.capped(r);
        }
        else if(D.c)
        {
            if(DR.c)
                de.capped(r);
            else if((r < 91 && in(D.a, 90, 116)) || (r >= 91 && in(D.a, 64, 89)))
                de.joins(D.a);
            else
                de.capped(r);
        }
        else
            de.capped(r);
        // Runs after the lower-end chain, so a continuing 64-degree cell below-right can override
        // a cap when r is at most 90.
        if(DR.c && r <= 90 && DR.a == 64) de.joins(64);

        if(angle == 64)
        {
            if(f == 0)
                ue.joins(r);
            else
                de.joins(64);
        }
        else if(angle == 116)
        {
            if(f == 0)
                de.joins(116);
            else
                ue.joins(r);
        }
        store(kt_side_right, ue, de, half(ue.join - r), half(de.join - r));
    }

    if(!(out == t)) store_cell(x, y, layer, out);
}

// Recomputes the four sides of the written cell, the facing side of each of its four neighbours,
// then the caps of the whole 3x3 block; sides come first because recompute_caps reads the edge
// bits they set.
void ktScene::recompute_edges(int32_t x, int32_t y, uint32_t layer, bool visible)
{
    if(!store_ || layer >= layer_count_) return;
    // Recomputations rewrite only cells whose bytes change, so segments that
    // end up unchanged are neither copied nor given new layer arrays.
    recompute_side(x, y, layer, kt_side_top, visible);
    recompute_side(x, y, layer, kt_side_bottom, visible);
    recompute_side(x, y, layer, kt_side_left, visible);
    recompute_side(x, y, layer, kt_side_right, visible);
    // Neighbours get the inverted visibility flag, so a side shared by a visible and a hidden cell
    // is marked from both directions consistently.
    recompute_side(x, y - 1, layer, kt_side_bottom, !visible);
    recompute_side(x, y + 1, layer, kt_side_top, !visible);
    recompute_side(x - 1, y, layer, kt_side_right, !visible);
    recompute_side(x + 1, y, layer, kt_side_left, !visible);
    for(int32_t cx = x - 1; cx <= x + 1; ++cx)
        for(int32_t cy = y - 1; cy <= y + 1; ++cy) recompute_caps(cx, cy, layer);
}

// --- Render scene and layer settings -----------------------------------------------------

ktRenderScene* ktScene::get_render_scene() const
{
    // Returns a new reference for the caller, who must release it; null is returned without a
    // reference when there is no render scene.
    if(render_scene_) render_scene_->add_ref();
    return render_scene_;
}

void ktScene::set_render_scene(ktRenderScene* scene)
{
    // The new scene is referenced before the old one is released, so passing the current scene
    // again never drops it to zero references.
    if(scene) scene->add_ref();
    ktRenderScene* old = render_scene_;
    render_scene_ = scene;
    if(old) old->release();
}

void ktScene::set_layer_visible(uint32_t layer, bool visible)
{
    if(!render_scene_) return;
    // Applies the same visibility to every sub-layer of the layer; the layer itself is passed on
    // without a range check here.
    for(uint32_t s = 0; s < render_scene_->sub_layer_count(); ++s) render_scene_->set_cell_visible(layer, s, visible);
}

void ktScene::set_layer_fog(uint32_t layer, uint32_t fog)
{
    if(!render_scene_) return;
    for(uint32_t s = 0; s < render_scene_->sub_layer_count(); ++s) render_scene_->set_cell_fog(layer, s, fog);
}

void ktScene::set_layer_scale(uint32_t layer, float scale)
{
    if(!render_scene_) return;
    // Only the detail choice uses a clamped layer: layers above 5 get detail 1, lower layers get
    // 2/scale, e.g. scale 0.5 gives 4; the cells themselves get the unclamped layer.
    const uint32_t clamped = std::min(layer, render_scene_->layer_count() - 1);
    const float detail = clamped > 5 ? 1.0f : 2.0f / scale;
    for(uint32_t s = 0; s < render_scene_->sub_layer_count(); ++s)
    {
        render_scene_->set_cell_scale(layer, s, scale);
        render_scene_->set_cell_detail_factor(layer, s, detail);
    }
}

void ktScene::set_sub_layer_visible(uint32_t layer, uint32_t sub_layer, bool visible)
{
    if(render_scene_) render_scene_->set_cell_visible(layer, sub_layer, visible);
}

void ktScene::set_sub_layer_fog(uint32_t layer, uint32_t sub_layer, uint32_t fog)
{
    if(render_scene_) render_scene_->set_cell_fog(layer, sub_layer, fog);
}

void ktScene::set_sub_layer_scale(uint32_t layer, uint32_t sub_layer, float scale)
{
    if(render_scene_) render_scene_->set_cell_scale(layer, sub_layer, scale);
}

float ktScene::get_sub_layer_scale(uint32_t layer, uint32_t sub_layer) const
{
    // Without a render scene the neutral scale 1 is reported.
    return render_scene_ ? render_scene_->cell_parameters(layer, sub_layer).scale : 1.0f;
}

// Star getters report 0 when there is no render scene.
float ktScene::get_star_scale_top() const { return render_scene_ ? render_scene_->star_settings().scale_top : 0.0f; }
float ktScene::get_star_scale_middle() const
{
    return render_scene_ ? render_scene_->star_settings().scale_middle : 0.0f;
}
float ktScene::get_star_scale_bottom() const
{
    return render_scene_ ? render_scene_->star_settings().scale_bottom : 0.0f;
}
float ktScene::get_star_gradient_middle() const
{
    return render_scene_ ? render_scene_->star_settings().gradient_middle : 0.0f;
}

namespace {

// Reads the whole star settings, changes one field through the callback and writes the whole
// struct back, so the other fields keep their values.
template <typename F>
void change_stars(ktRenderScene* scene, F change)
{
    if(!scene) return;
    ktStarSettings s = scene->star_settings();
    change(s);
    scene->set_star_settings(s);
}

} // namespace

void ktScene::set_star_scale_top(float v)
{
    change_stars(render_scene_, [v](ktStarSettings& s) { s.scale_top = v; });
}
void ktScene::set_star_scale_middle(float v)
{
    change_stars(render_scene_, [v](ktStarSettings& s) { s.scale_middle = v; });
}
void ktScene::set_star_scale_bottom(float v)
{
    change_stars(render_scene_, [v](ktStarSettings& s) { s.scale_bottom = v; });
}
void ktScene::set_star_gradient_middle(float v)
{
    change_stars(render_scene_, [v](ktStarSettings& s) { s.gradient_middle = v; });
}

// --- Drawing tables ------------------------------------------------------------------------

void ktScene::set_tileset_index(const std::string& set, uint32_t number)
{
    // Binds the name to the number through the global sprite manager in the scene's drawing
    // tables.
    draw_tables_.bind_tile_set(kt_sprite_manager, set, number);
}

void ktScene::set_filth_index(const std::string& set, uint32_t number)
{
    draw_tables_.bind_filth(kt_sprite_manager, set, number);
}

void ktScene::set_prop_set_index(const std::string& set, uint32_t number)
{
    draw_tables_.bind_prop_set(kt_sprite_manager, set, number);
}

void ktScene::set_prop_group_index(const std::string& group, uint32_t number)
{
    draw_tables_.bind_prop_group(kt_sprite_manager, group, number);
}

void ktScene::set_star_sprite(const std::string& set, const std::string& sprite)
{
    draw_tables_.bind_star(kt_sprite_manager, set, sprite);
}

// Only the buffer name is stored in the drawing tables.
void ktScene::set_sprite_buffer(const std::string& name) { draw_tables_.tile_buffer = name; }
void ktScene::set_sprite_buffer_props(const std::string& name) { draw_tables_.prop_buffer = name; }

// --- Filth change list ------------------------------------------------------------------------

void ktScene::record_filth_change(int32_t kind, vec2 position)
{
    // Changes beyond kMaxFilthChanges are silently dropped.
    if(filth_changes_.size() < kMaxFilthChanges) filth_changes_.push_back({kind, position});
}

// --- Particle engine and wind fluid ---------------------------------------------------------

void ktScene::set_particle_engine(ktParticleEngine* engine)
{
    // The old sink stays alive until the state has killed its emitters.
    std::unique_ptr<ktParticleFilthSink> old = std::move(particle_sink_);
    // A null engine leaves no sink, after which particle_engine returns null.
    if(engine) particle_sink_ = std::make_unique<ktParticleFilthSink>(engine);
    // The emitter state gets the new sink (or null) while old is still alive; old is destroyed
    // only when this function returns.
    filth_emitter_state_.set_sink(particle_sink_.get());
}

ktParticleEngine* ktScene::particle_engine() const { return particle_sink_ ? particle_sink_->engine() : nullptr; }

ktFluid* ktScene::get_fluid_wind() const
{
    // Returns a new reference for the caller to release, or null for a scene without a level.
    if(fluid_wind_) fluid_wind_->add_ref();
    return fluid_wind_;
}

void ktScene::update_wind_obstacles()
{
    if(!fluid_wind_) return;
    // Each camera marks a w by h tile window on its tile: dx runs from -w/2 to w - w/2 - 1, so w =
    // 5 gives -2..2 and w = 4 gives -2..1.
    const int32_t w = int32_t(fluid_wind_->width()), h = int32_t(fluid_wind_->height());
    for(const camera& c : cameras_)
    {
        // Camera positions are in pixels; the window is centred on the tile containing them.
        const int32_t cx = kt_pixel_to_tile(c.x), cy = kt_pixel_to_tile(c.y);
        for(int32_t dy = -h / 2; dy < h - h / 2; ++dy)
            for(int32_t dx = -w / 2; dx < w - w / 2; ++dx)
            {
                // Wrapping arithmetic: far-off cameras stay defined.
                const int32_t x = int32_t(uint32_t(cx) + uint32_t(dx)), y = int32_t(uint32_t(cy) + uint32_t(dy));
                ktTileCell cell;
                // Obstacles come from the scene's current collision layer, which reset_for_level
                // sets back to kCollisionLayer.
                read_cell(x, y, collision_layer_, cell);
                // Only solid cells with a flat shape (angle 0) block the wind; sloped solid tiles
                // are left open to it.
                fluid_wind_->set_solid(x, y, cell.solid() && kt_tile_shape(cell.shape()).angle == 0);
            }
    }
}
