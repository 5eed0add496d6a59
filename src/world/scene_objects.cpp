// ktScene: entities, props, collision shapes, overlap queries, prepared
// lists, cameras and the streaming entry points.

#include "world/scene.h"

#include "core/log.h"
#include "render/render_scene.h"
#include "sprites/sprite_manager.h"
#include "core/script_exception.h"
#include "world/collision_shape.h"
#include "world/entity.h"
#include "world/scene_prop.h"

#include <angelscript.h>

#include <algorithm>
#include <cmath>

// --- Entities ------------------------------------------------------------------------

void ktScene::add_entity(ktEntity* e)
{
    // Already in this scene is a no-op; from another scene it is first removed there.
    if(!e || e->scene == this) return;
    if(e->scene) e->scene->remove_entity(e);
    // Checked after that removal, so when the list is full the entity ends up in neither scene.
    if(entities_.size() >= kMaxEntities) return;
    // Reference owned by entities_.
    e->add_ref();
    entities_.push_back(e);
    e->scene = this;
    // stepping 1 is what prepare_step and prepare_draw select on.
    e->stepping = 1;
}

// Drops the scene's references to an entity from the uid map and the
// entity list, where it holds them.
void ktScene::forget_entity(ktEntity* e)
{
    auto mapped = uid_map_.find(e->uid);
    // The map reference is dropped only when the uid maps to this very entity; another entity
    // under the same uid is left in place.
    if(mapped != uid_map_.end() && mapped->second == e)
    {
        uid_map_.erase(mapped);
        e->release();
    }
    auto it = std::find(entities_.begin(), entities_.end(), e);
    if(it != entities_.end())
    {
        entities_.erase(it);
        // stepping is cleared only when the entity was in the list.
        e->stepping = 0;
        e->release();
    }
}

bool ktScene::remove_entity(ktEntity* e)
{
    if(!e || e->scene != this) return false;
    // With a store, pending_ holds an extra reference until process_pending takes it out of its
    // segment; without one nothing is queued.
    e->state = kt_entity_pending_remove;
    e->scene = nullptr;
    if(store_)
    {
        e->add_ref();
        pending_.push_back(e);
    }
    // Runs after the pending reference is taken, so the entity outlives losing the list and map
    // references.
    forget_entity(e);
    return true;
}

// The entity is not stepped from entities_; it waits in pending_ with its own reference until
// process_pending places it in a segment.
void ktScene::add_entity_streaming(ktEntity* e, bool persist)
{
    if(!e) return;
    e->scene = this;
    e->stepping = 0;
    e->stream_step = 1;
    e->stream_out = 1;
    e->stream_persist = persist ? 1 : 0;
    e->initialised = 0;
    e->state = kt_entity_pending_place;
    e->add_ref();
    pending_.push_back(e);
    // Only persistent entities get a uid and a uid map entry.
    if(!persist) return;
    if(e->uid == 0)
    {
        e->uid = next_entity_uid;
        ++next_entity_uid;
    }
    // Keeps next_entity_uid above every uid seen, e.g. uid 41 with next 10 makes next 42;
    // UINT32_MAX is left alone so it does not wrap to 0.
    if(next_entity_uid < e->uid + 1 && e->uid != UINT32_MAX) next_entity_uid = e->uid + 1;
    // operator[] inserts a null slot when the uid is new.
    ktEntity*& slot = uid_map_[e->uid];
    // Already mapped to this entity: no second reference.
    if(slot == e) return;
    e->add_ref();
    ktEntity* old = slot;
    slot = e;
    // Another entity under this uid loses its map reference.
    if(old) old->release();
}

void ktScene::drop_unloaded_entity(ktEntity* e)
{
    // Its pending_ entry, if any, stays and is only released by process_pending, since the state
    // is now free.
    e->state = kt_entity_free;
    e->segment = nullptr;
    forget_entity(e);
    if(e->scene == this) e->scene = nullptr;
}

void ktScene::drop_pending_placements()
{
    // Entries stay in pending_; process_pending releases their references.
    for(ktEntity* e : pending_)
        if(e && e->state == kt_entity_pending_place && e->scene == this) drop_unloaded_entity(e);
}

void ktScene::restore_entity(ktEntity* e, bool stepping, uint8_t state, int32_t sx, int32_t sy)
{
    // Only entities attached to no scene are restored.
    if(!e || e->scene) return;
    if(stepping) add_entity(e);
    if(state == kt_entity_placed || state == kt_entity_pending_place)
    {
        // The segment is made live first: its stored copy of this entity
        // (same uid) must not come back as a second one.
        ktSceneSegment* slot = state == kt_entity_placed && store_ ? store_->load_segment(sx, sy) : nullptr;
        // Other pending placements with the same persistent uid are dropped so only e remains.
        if(e->stream_persist && e->uid != 0)
            for(ktEntity* other : pending_)
                if(other && other != e && other->uid == e->uid && other->state == kt_entity_pending_place &&
                   other->scene == this)
                    drop_unloaded_entity(other);
        // Through the streaming entry for the uid map; the flags are the
        // entity's own, not those of a newly streamed one.
        const uint8_t flags[4] = {e->initialised, e->stream_step, e->stream_out, e->stream_persist};
        add_entity_streaming(e, e->stream_persist != 0);
        e->initialised = flags[0];
        e->stream_step = flags[1];
        e->stream_out = flags[2];
        e->stream_persist = flags[3];
        // add_entity_streaming zeroes stepping; it is restored from entities_ membership.
        e->stepping = std::find(entities_.begin(), entities_.end(), e) != entities_.end() ? 1 : 0;
        // With its segment live, e is taken back out of pending_ and placed now, and the pending
        // reference is released.
        if(slot && !pending_.empty() && pending_.back() == e)
        {
            pending_.pop_back();
            slot->place_entity(e);
            e->release();
        }
    }
    // Set in every case, also for states neither branch handles.
    e->scene = this;
}

ktEntity* ktScene::entity_by_uid(uint32_t uid) const
{
    auto it = uid_map_.find(uid);
    // Borrowed pointer: no reference is added, unlike get_entity_by_uid.
    return it == uid_map_.end() ? nullptr : it->second;
}

asIScriptObject* ktScene::get_entity_by_uid(uint32_t uid) const
{
    ktEntity* e = entity_by_uid(uid);
    asIScriptObject* o = e ? e->script_object() : nullptr;
    // The script handle carries a reference for the caller.
    if(o) o->AddRef();
    return o;
}

// --- Props -------------------------------------------------------------------------------

ktSceneSegment* ktScene::prop_slot_for(const ktSceneProp& p, bool by_record)
{
    if(!store_) return nullptr;
    // Backdrop props file by region into backdrop slots; the rest by segment.
    if(p.is_backdrop())
    {
        // by_record looks where the prop's filed_x and filed_y say, not where its x and y point
        // now.
        if(by_record) return store_->backdrop_slot(p.filed_x, p.filed_y);
        return store_->backdrop_slot(kt_pixel_to_region(p.x), kt_pixel_to_region(p.y));
    }
    if(by_record) return store_->find(p.filed_x, p.filed_y);
    return store_->find(kt_pixel_to_segment(p.x), kt_pixel_to_segment(p.y));
}

void ktScene::add_prop(ktSceneProp* p)
{
    if(!p) return;
    // Without a slot the prop is not filed but still gets a uid.
    if(ktSceneSegment* slot = prop_slot_for(*p, false)) slot->file_prop(p);
    if(p->uid == 0) p->uid = next_prop_uid++;
}

void ktScene::remove_prop(ktSceneProp* p)
{
    // Props that are not filed are ignored.
    if(!p || !p->filed) return;
    if(ktSceneSegment* slot = prop_slot_for(*p, true)) slot->unfile_prop(p);
}

ktSceneProp* ktScene::get_prop_by_uid(uint32_t uid) const
{
    if(!store_) return nullptr;
    // Linear search through the props of every live segment; a match is returned with a reference
    // added.
    for(const ktSceneSegment* slot : store_->live())
        for(ktSceneProp* p : slot->props())
            if(p && p->uid == uid)
            {
                p->add_ref();
                return p;
            }
    return nullptr;
}

// --- Collision shapes and overlap queries ---------------------------------------------------

ktCollisionShape* ktScene::add_collision(ktEntity* e, const kt_rectangle& r, float x, float y, uint32_t type)
{
    // The rectangle is offset by (x, y) into world coordinates.
    auto* shape = new ktCollisionShape(this, e, {r.top + y, r.left + x, r.bottom + y, r.right + x}, type);
    // Reuses the first hole left by remove_shape, so other shapes keep their positions.
    auto empty = std::find(shapes_.begin(), shapes_.end(), nullptr);
    if(empty != shapes_.end())
        *empty = shape;
    else
        shapes_.push_back(shape);
    shape->add_ref(); // one for the list, one for the caller
    kt_world_notify_gc(engine_, shape, "kt_collision_shape");
    return shape;
}

int32_t ktScene::remove_collision(ktEntity*, uint32_t) { return 0; }

void ktScene::remove_shape(ktCollisionShape* shape)
{
    auto it = std::find(shapes_.begin(), shapes_.end(), shape);
    if(it == shapes_.end() || !shape) return;
    *it = nullptr;
    shape->detach();
    shape->release();
}

void ktScene::insert_shape(ktCollisionShape* shape)
{
    // Only shapes attached to no scene are inserted.
    if(!shape || shape->scene()) return;
    auto empty = std::find(shapes_.begin(), shapes_.end(), nullptr);
    if(empty != shapes_.end())
        *empty = shape;
    else
        shapes_.push_back(shape);
    shape->add_ref();
    shape->attach(this);
}

void ktScene::clear_shapes()
{
    std::vector<ktCollisionShape*> shapes;
    // The list is emptied before detaching, so shapes_ is already empty while they are detached
    // and released.
    shapes.swap(shapes_);
    for(ktCollisionShape* s : shapes)
        if(s)
        {
            s->detach();
            s->release();
        }
}

namespace {

// [a0, a1] and [b0, b1] overlap; touching intervals do not.
bool intervals_overlap(float a0, float a1, float b0, float b1)
{
    // Touching does not count, e.g. [0, 10] and [10, 20] fail every clause, while [0, 10] and [5,
    // 20] pass.
    return (a0 >= b0 && a0 < b1) || (a1 > b0 && a1 <= b1) || (a0 <= b0 && b0 < a1) || (a1 >= b1 && b1 > a0);
}

bool rectangles_overlap(const kt_rectangle& q, const kt_rectangle& r)
{
    return intervals_overlap(q.left, q.right, r.left, r.right) && intervals_overlap(q.top, q.bottom, r.top, r.bottom);
}

} // namespace

void ktScene::release_results()
{
    std::vector<ktRefCounted*> results;
    // Swapped out first so the list is empty while entries are released.
    results.swap(results_);
    for(ktRefCounted* r : results)
        if(r) r->release();
}

void ktScene::clear_collision_lists() { release_results(); }

int32_t ktScene::get_collision_rect(const kt_rectangle& q, uint32_t type)
{
    // Results from any earlier query are released; each new entry holds a reference until the next
    // query or clear.
    release_results();
    results_are_props_ = false;
    for(ktCollisionShape* s : shapes_)
    {
        if(results_.size() >= kMaxCollisionResults) break;
        // Only shapes of the given type that belong to an entity; an entity with several matching
        // shapes is listed once per shape.
        if(!s || s->get_type() != type || !s->entity()) continue;
        if(!rectangles_overlap(q, s->rect())) continue;
        s->entity()->add_ref();
        results_.push_back(s->entity());
    }
    return static_cast<int32_t>(results_.size());
}

asIScriptObject* ktScene::get_collision_index(int32_t i) const
{
    if(i < 0 || static_cast<size_t>(i) >= results_.size()) return nullptr;
    // The list was filled by get_prop_collision_rect and holds props, not entities.
    if(results_are_props_)
    {
        kt_log << "PROP COLLISION IS NOT CORRECT TYPE!!!!!!!!!!\n";
        return nullptr;
    }
    auto* e = static_cast<ktEntity*>(results_[static_cast<size_t>(i)]);
    asIScriptObject* o = e ? e->script_object() : nullptr;
    if(o) o->AddRef();
    return o;
}

namespace {

// Bounds of a prop's sprite (its first frame in the prop's palette) in its
// own coordinates; a prop without a sprite is a point at its position.
kt_rectangle prop_sprite_bounds(const ktWorldDrawTables& tables, const ktSceneProp& p)
{
    // An id of 0 means the prop has no sprite.
    const uint32_t id = tables.prop_sprite(kt_prop_key(p.prop_set, p.prop_group, p.prop_index));
    const ktSprite* sprite = id && kt_sprite_manager ? kt_sprite_manager->sprite(id) : nullptr;
    const ktSpriteFrame* f = sprite ? sprite->frame(0, p.palette) : nullptr;
    if(!f) return {0.0f, 0.0f, 0.0f, 0.0f};
    return {float(f->rect[0]), float(f->rect[1]), float(f->rect[2]), float(f->rect[3])};
}

struct ViewMap {
    // Camera centre, cosine and sine of its rotation, and zoom times scale per axis.
    float cx, cy, c, s, zx, zy;
    // Camera space of a world point on a layer of parallax scale k.
    void apply(float x, float y, float k, float& ox, float& oy) const
    {
        const float dx = x - cx, dy = y - cy;
        // E.g. camera at (100, 0), no rotation, zoom 2, k 1: world (110, 0) maps to (20, 0).
        ox = k * (c * dx - s * dy) * zx;
        oy = k * (s * dx + c * dy) * zy;
    }
};

kt_rectangle box_of(const float (&xs)[4], const float (&ys)[4])
{
    // Fields in the order used in add_collision: top, left, bottom, right.
    kt_rectangle r{ys[0], xs[0], ys[0], xs[0]};
    for(int i = 1; i < 4; ++i)
    {
        r.left = std::min(r.left, xs[i]);
        r.right = std::max(r.right, xs[i]);
        r.top = std::min(r.top, ys[i]);
        r.bottom = std::max(r.bottom, ys[i]);
    }
    return r;
}

} // namespace

int32_t ktScene::get_prop_collision_rect(const kt_rectangle& q)
{
    release_results();
    results_are_props_ = true;
    // Without a store no props are searched, though earlier results are still released.
    if(!store_) return 0;

    // With no cameras a default camera is used; otherwise camera 0, whatever the current one is.
    const camera& cam = cameras_.empty() ? camera{0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f} : cameras_[0];
    const float rad = cam.rotation * 0.017453294f;
    const ViewMap view{cam.x, cam.y, std::cos(rad), std::sin(rad), cam.zoom * cam.scale_x, cam.zoom * cam.scale_y};

    float qx[4], qy[4];
    view.apply(q.left, q.top, 1.0f, qx[0], qy[0]);
    view.apply(q.right, q.top, 1.0f, qx[1], qy[1]);
    view.apply(q.right, q.bottom, 1.0f, qx[2], qy[2]);
    view.apply(q.left, q.bottom, 1.0f, qx[3], qy[3]);
    // The query is compared in camera space as the box around its four mapped corners.
    const kt_rectangle query = box_of(qx, qy);

    auto test = [&](ktSceneProp* p) {
        if(!p || results_.size() >= kMaxCollisionResults) return;
        const kt_rectangle b = prop_sprite_bounds(draw_tables_, *p);
        const float pr = p->rotation * 0.017453294f;
        const float pc = std::cos(pr), ps = std::sin(pr);
        // Parallax scale of the prop's layer; 1 without a render scene.
        const float k = render_scene_ ? render_scene_->cell_parameters(p->layer_group, p->layer_sub).scale : 1.0f;
        const float lx[4] = {b.left, b.right, b.right, b.left};
        const float ly[4] = {b.top, b.top, b.bottom, b.bottom};
        float vx[4], vy[4];
        for(int i = 0; i < 4; ++i)
        {
            const float sx = lx[i] * p->scale_x, sy = ly[i] * p->scale_y;
            // Corners are scaled, rotated by the prop's rotation, moved to its position, then
            // mapped with its parallax.
            view.apply(p->x + pc * sx - ps * sy, p->y + ps * sx + pc * sy, k, vx[i], vy[i]);
        }
        // A prop hits when the boxes around both mapped shapes overlap.
        if(!rectangles_overlap(query, box_of(vx, vy))) return;
        p->add_ref();
        results_.push_back(p);
    };

    for(const ktSceneSegment* slot : store_->live())
        for(ktSceneProp* p : slot->props()) test(p);
    const int32_t rx = kt_pixel_to_region(cam.x), ry = kt_pixel_to_region(cam.y);
    // Backdrop regions from two before to three after the camera's region on each axis, e.g.
    // region 10 covers 8 to 13.
    for(int32_t y = ry - 2; y <= ry + 3; ++y)
        for(int32_t x = rx - 2; x <= rx + 3; ++x)
            if(const ktLevelRegion* region = store_->level_store().find(x, y); region && region->backdrop)
                for(ktSceneProp* p : region->backdrop->props()) test(p);
    return static_cast<int32_t>(results_.size());
}

ktSceneProp* ktScene::get_prop_collision_index(int32_t i) const
{
    if(i < 0 || static_cast<size_t>(i) >= results_.size()) return nullptr;
    if(!results_are_props_)
    {
        kt_log << "PROP COLLISION IS NOT CORRECT TYPE!!!!!!!!!!\n";
        return nullptr;
    }
    auto* p = static_cast<ktSceneProp*>(results_[static_cast<size_t>(i)]);
    // Returned with a reference for the caller.
    if(p) p->add_ref();
    return p;
}

// --- Prepared elements -------------------------------------------------------------------

void ktScene::release_prepared()
{
    std::vector<asIScriptObject*> prepared;
    // Swapped out first so the list is empty while handles are released.
    prepared.swap(prepared_);
    for(asIScriptObject* o : prepared)
        if(o) o->Release();
}

void ktScene::append_prepared(ktEntity* e)
{
    // The list holds at most kMaxPrepared; the rest are not handed out.
    if(!e || prepared_.size() >= kMaxPrepared) return;
    asIScriptObject* o = e->script_object();
    // Entities without a script object are skipped.
    if(!o) return;
    o->AddRef();
    prepared_.push_back(o);
}

void ktScene::append_segment_entities(const ktSceneSegment& slot, bool filter)
{
    // Segment bounds widened by 16 px on each side; filtered lists keep only entities inside them.
    const float left = static_cast<float>(kSegmentPixels) * static_cast<float>(slot.x()) - 16.0f;
    const float top = static_cast<float>(kSegmentPixels) * static_cast<float>(slot.y()) - 16.0f;
    const float right = left + static_cast<float>(kSegmentPixels) + 32.0f;
    const float bottom = top + static_cast<float>(kSegmentPixels) + 32.0f;
    for(ktEntity* e : slot.entities())
    {
        // Only entities placed in the segment are listed.
        if(!e || e->state != kt_entity_placed) continue;
        if(filter)
        {
            const float x = e->x(), y = e->y();
            if(!(x >= left && x <= right && y >= top && y <= bottom)) continue;
        }
        append_prepared(e);
    }
}

int32_t ktScene::prepare_all()
{
    release_prepared();
    // Every scene entity, stepping or not, plus filtered entities of every live segment.
    for(ktEntity* e : entities_) append_prepared(e);
    if(store_)
        for(const ktSceneSegment* slot : store_->live()) append_segment_entities(*slot, true);
    return prepared_count();
}

int32_t ktScene::prepare_step()
{
    release_prepared();
    for(ktEntity* e : entities_)
        if(e && e->stepping == 1) append_prepared(e);
    if(!store_) return prepared_count();
    const uint32_t w = store_->step_size();
    // A fresh stamp per call; a segment in the windows of two foci is listed once.
    const uint32_t stamp = store_->next_visit_stamp();
    for(const ktSegmentCoord& f : store_->foci())
        for(int32_t sy = ktSegmentStore::window_first(f.y, w); sy <= ktSegmentStore::window_last(f.y, w); ++sy)
            for(int32_t sx = ktSegmentStore::window_first(f.x, w); sx <= ktSegmentStore::window_last(f.x, w); ++sx)
            {
                ktSceneSegment* slot = store_->find(sx, sy);
                if(!slot || slot->visit_stamp == stamp) continue;
                slot->visit_stamp = stamp;
                append_segment_entities(*slot, true);
            }
    return prepared_count();
}

int32_t ktScene::prepare_draw(int32_t camera_index)
{
    release_prepared();
    // An invalid index keeps the current camera.
    if(camera_index >= 0 && camera_index < camera_count())
    {
        current_camera_ = camera_index;
        if(render_scene_) render_scene_->set_camera(cameras_[static_cast<size_t>(camera_index)]);
    }
    for(ktEntity* e : entities_)
        if(e && e->stepping == 1) append_prepared(e);
    if(!store_ || cameras_.empty()) return prepared_count();
    const camera& cam = cameras_[static_cast<size_t>(current_camera_)];
    const int32_t fx = kt_pixel_to_segment(cam.x), fy = kt_pixel_to_segment(cam.y);
    const uint32_t w = store_->step_size();
    // Segments in the step window around the camera's segment, unfiltered.
    for(int32_t sy = ktSegmentStore::window_first(fy, w); sy <= ktSegmentStore::window_last(fy, w); ++sy)
        for(int32_t sx = ktSegmentStore::window_first(fx, w); sx <= ktSegmentStore::window_last(fx, w); ++sx)
            if(const ktSceneSegment* slot = store_->find(sx, sy)) append_segment_entities(*slot, false);
    return prepared_count();
}

int32_t ktScene::prepare_step_initialise()
{
    release_prepared();
    // Each pending entity is handed out once, on the first call after it was queued.
    for(ktEntity* e : pending_)
        if(e && !e->initialised) append_prepared(e);
    for(ktEntity* e : pending_)
        if(e) e->initialised = 1;
    return prepared_count();
}

// Entities placed in segments about to unload, then entities pending removal.
int32_t ktScene::prepare_step_stream_out()
{
    release_prepared();
    if(store_)
        for(const ktSceneSegment* slot : store_->unload_list())
            for(ktEntity* e : slot->entities())
                if(e && e->state == kt_entity_placed) append_prepared(e);
    for(ktEntity* e : pending_)
        if(e && e->state == kt_entity_pending_remove) append_prepared(e);
    return prepared_count();
}

asIScriptObject* ktScene::get_prepared_element(int32_t i) const
{
    if(i < 0 || static_cast<size_t>(i) >= prepared_.size()) return nullptr;
    asIScriptObject* o = prepared_[static_cast<size_t>(i)];
    if(o) o->AddRef();
    return o;
}

// --- Cameras ---------------------------------------------------------------------------------

camera ktScene::get_camera(int32_t i) const
{
    // Out of range raises a script index error and returns a default camera.
    if(i < 0 || i >= camera_count())
    {
        script_index_error("Camera index out of range");
        return camera{0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
    }
    return cameras_[static_cast<size_t>(i)];
}

void ktScene::set_camera(int32_t i, const camera& c)
{
    // Out of range is ignored without an error.
    if(i >= 0 && i < camera_count()) cameras_[static_cast<size_t>(i)] = c;
}

void ktScene::set_camera_count(int32_t n)
{
    // Bounded like the other lists: a camera is a stream focus.
    n = std::clamp<int32_t>(n, 0, 64);
    cameras_.resize(static_cast<size_t>(n), camera{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    // Keeps the current camera index valid after shrinking.
    if(current_camera_ >= n) current_camera_ = 0;
}

// --- Streaming ------------------------------------------------------------------------------------

void ktScene::update()
{
    if(!store_) return;
    stream_foci_.clear();
    // One stream focus per camera: the segment under its position.
    for(const camera& c : cameras_) stream_foci_.push_back({kt_pixel_to_segment(c.x), kt_pixel_to_segment(c.y)});
    store_->stream(stream_foci_);
    store_->maintain();
    update_wind_obstacles();
}

void ktScene::process_pending()
{
    // Queued unloads run before pending entities are placed or removed.
    if(store_) store_->unload_queued();
    std::vector<ktEntity*> list;
    // pending_ is emptied; each entry's reference is released at the end of its pass.
    list.swap(pending_);
    // Own segment first, then the four neighbours, then the diagonals.
    static const int32_t kTries[9][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for(ktEntity* e : list)
    {
        if(!e) continue;
        // Entries another scene has taken over since are only released.
        if(e->state == kt_entity_pending_place && e->scene == this)
        {
            const int32_t sx = kt_pixel_to_segment(e->x()), sy = kt_pixel_to_segment(e->y());
            for(const auto& t : kTries)
            {
                // The first segment found takes the entity; if none exists it stays pending with
                // no segment.
                ktSceneSegment* slot = store_ ? store_->find(sx + t[0], sy + t[1]) : nullptr;
                if(!slot)
                {
                    kt_log << "Failed to find segment for entity " << e->uid << "\n";
                    continue;
                }
                slot->place_entity(e);
                break;
            }
        }
        else if(e->state == kt_entity_pending_remove && (!e->segment || e->segment->store() == store_.get()))
        {
            // Removal touches a segment only in this scene's store.
            if(e->segment) e->segment->take_entity(e);
            e->state = kt_entity_free;
        }
        // Every entry's pending reference is released, including those another scene has taken.
        e->release();
    }
}

void ktScene::set_stream_sizes(uint32_t stream, uint32_t step)
{
    // Without a store the sizes are ignored.
    if(store_) store_->set_stream_sizes(stream, step);
}

// The filth hooks (filth_on_activate, filth_on_unload, filth_flush) are
// defined with the filth code in filth.cpp.
