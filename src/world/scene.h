#pragma once
// ktScene (script type kt_scene): the world of one loaded level. A layered
// tile grid with per-side edge information and the filth map on layer 19,
// the entities, props and collision shapes, the streamed segments, and the
// render scene, the wind fluid (scenes with a level name) and the audio
// scene.
//
// A scene created without a level name has no segment store: tile reads give
// the empty tile and writes do nothing.

#include "core/ref_counted.h"
#include "core/value_types.h"
#include "world/filth_emitters.h"
#include "world/segment_store.h"
#include "world/tile_types.h"
#include "world/world_draw_tables.h"
#include "world/world_units.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class asIScriptEngine;
class asIScriptObject;
class ktAudioScene;
class ktCollisionShape;
class ktEntity;
class ktFluid;
class ktParticleEngine;
class ktParticleFilthSink;
class ktRenderScene;
class ktReplay;
class ktSceneProp;

// One entry of the filth change list: a kind that appeared (k > 0) or was
// removed (-k), at the changed tile's top-left pixel.
struct ktFilthChange {
    int32_t kind;
    vec2 position;
};

class ktScene : public ktRefCounted {
public:
    static constexpr uint32_t kMaxEntities = 4096;
    static constexpr uint32_t kMaxPrepared = 4096;
    static constexpr uint32_t kMaxCollisionResults = 4096;
    static constexpr uint32_t kMaxFilthChanges = 128;
    static constexpr uint32_t kFirstEntityUid = 11;
    static constexpr uint32_t kFirstPropUid = 111;
    static constexpr float kDefaultWallTaper = 0.6f;

    // Creates the render scene (identity layer order), one camera, the
    // default collision layer 19 and, with a level name, the segment store.
    // Does not load a level; see create().
    ktScene(uint32_t layers, uint32_t sub_layers, const std::string& level_name, asIScriptEngine* engine);
    ~ktScene() override;

    // The script factory: makes the scene, hands it to the engine's
    // collector and loads the named level with the settings object.
    static ktScene* create(uint32_t layers, uint32_t sub_layers, const std::string& level_name,
                           asIScriptObject* settings, asIScriptEngine* engine);

    void visit_references(ktReferenceVisitor& visitor) override;

    uint32_t layer_count() const { return layer_count_; }
    uint32_t sub_layer_count() const { return sub_layer_count_; }
    asIScriptEngine* script_engine() const { return engine_; }
    ktSegmentStore* segment_store() const { return store_.get(); }

    // --- Tiles ----------------------------------------------------------------
    // Copies the cell (empty when the segment or layer array is missing).
    // Returns whether a segment existed. Never allocates.
    bool read_cell(int32_t x, int32_t y, uint32_t layer, ktTileCell& out) const
    {
        const ktSceneSegment* s = store_ ? store_->find_tile_segment(x, y) : nullptr;
        if(!s)
        {
            out = ktTileCell::empty();
            return false;
        }
        const ktTileCell* cells = s->data().layer(layer);
        if(!cells)
        {
            out = ktTileCell::empty();
            return true;
        }
        out = cells[(x - kSegmentTiles * s->x()) + kSegmentTiles * (y - kSegmentTiles * s->y())];
        return true;
    }
    ktTileCell cell_at(int32_t x, int32_t y, uint32_t layer) const
    {
        ktTileCell c;
        read_cell(x, y, layer, c);
        return c;
    }
    // Writes one cell (the engine-side write): filth refresh on layer 19,
    // copy-on-write, running totals, store, and with `recompute_edges` the
    // edges and end caps of the tile and its neighbours. Returns whether a
    // segment existed. Layers at or beyond the count are ignored.
    bool write_cell(int32_t x, int32_t y, uint32_t layer, const ktTileCell& cell, bool recompute_edges);
    // Recomputation of edges and end caps around (x, y) as after a write.
    void recompute_edges(int32_t x, int32_t y, uint32_t layer, bool visible);

    // Script methods (bad layer indices raise a script exception).
    tile_info get_tile(int32_t x, int32_t y, uint32_t layer);
    void set_tile(int32_t x, int32_t y, uint32_t layer, bool solid, int16_t shape, uint8_t sprite_set,
                  uint8_t sprite_tile, uint8_t sprite_palette);
    void set_tile_edges(int32_t x, int32_t y, uint32_t layer, bool solid, int16_t shape, uint8_t sprite_set,
                        uint8_t sprite_tile, uint8_t sprite_palette, uint8_t edge_top, uint8_t edge_bottom,
                        uint8_t edge_left, uint8_t edge_right, bool recompute);
    void set_tile_info(int32_t x, int32_t y, uint32_t layer, const tile_info& tile);
    void set_tile_info_recompute(int32_t x, int32_t y, uint32_t layer, const tile_info& tile, bool recompute);

    uint32_t get_default_collision_layer() const { return collision_layer_; }
    void set_default_collision_layer(uint32_t layer) { collision_layer_ = layer; }

    // --- Render scene and layer settings -------------------------------------
    ktRenderScene* render_scene() const { return render_scene_; }
    ktRenderScene* get_render_scene() const; // new reference, or null
    void set_render_scene(ktRenderScene* scene);
    void set_layer_visible(uint32_t layer, bool visible);
    void set_layer_fog(uint32_t layer, uint32_t fog);
    void set_layer_scale(uint32_t layer, float scale);
    void set_sub_layer_visible(uint32_t layer, uint32_t sub_layer, bool visible);
    void set_sub_layer_fog(uint32_t layer, uint32_t sub_layer, uint32_t fog);
    void set_sub_layer_scale(uint32_t layer, uint32_t sub_layer, float scale);
    float get_sub_layer_scale(uint32_t layer, uint32_t sub_layer) const;
    float get_star_scale_top() const;
    float get_star_scale_middle() const;
    float get_star_scale_bottom() const;
    float get_star_gradient_middle() const;
    void set_star_scale_top(float v);
    void set_star_scale_middle(float v);
    void set_star_scale_bottom(float v);
    void set_star_gradient_middle(float v);

    // --- Drawing tables and values kept for drawing --------------------------
    // Sprite ids stay 0 until sprite sets exist.
    void set_tileset_index(const std::string& set, uint32_t number);
    void set_filth_index(const std::string& set, uint32_t number);
    void set_prop_set_index(const std::string& set, uint32_t number);
    void set_prop_group_index(const std::string& group, uint32_t number);
    void set_star_sprite(const std::string& set, const std::string& sprite);
    void set_sprite_buffer(const std::string& name);
    void set_sprite_buffer_props(const std::string& name);
    float get_prop_timer() const { return prop_timer_; }
    void set_prop_timer(float t) { prop_timer_ = t; }
    int32_t scale_props_override() const { return scale_props_override_; }
    void set_scale_props_override(int32_t v) { scale_props_override_ = v; }
    uint32_t tile_sprite(uint32_t set, uint32_t tile) const { return draw_tables_.tile_sprite(set, tile); }
    const ktWorldDrawTables& draw_tables() const { return draw_tables_; }
    // Tile, prop and star drawing into the render scene (world/tile_drawing.h).
    void draw_tiles(uint32_t first_layer, uint32_t last_layer, bool show_unsprited);
    void draw_props(float dt);
    void draw_backdrop_props();
    void draw_stars(uint32_t layer, uint32_t sub_layer);

    // --- Collision queries (never allocate) ------------------------------------
    float wall_taper() const { return wall_taper_; }
    tile_collision collision_ground(float x1, float y1, float x2, float y2) const;
    tile_collision collision_roof(float x1, float y1, float x2, float y2) const;
    tile_collision collision_left(float x1, float y1, float x2, float y2) const;
    tile_collision collision_right(float x1, float y1, float x2, float y2) const;
    tile_collision collision_ground_ex(float x1, float y1, float x2, float y2, uint32_t layer) const;
    tile_collision collision_roof_ex(float x1, float y1, float x2, float y2, uint32_t layer) const;
    tile_collision collision_left_ex(float x1, float y1, float x2, float y2, uint32_t layer) const;
    tile_collision collision_right_ex(float x1, float y1, float x2, float y2, uint32_t layer) const;
    tile_collision ray_cast_tiles(float x1, float y1, float x2, float y2) const;
    tile_collision ray_cast_tiles_mask(float x1, float y1, float x2, float y2, int32_t mask) const;
    tile_collision ray_cast_tiles_ex(float x1, float y1, float x2, float y2, uint32_t layer) const;
    tile_collision ray_cast_tiles_ex_mask(float x1, float y1, float x2, float y2, uint32_t layer, int32_t mask) const;

    // --- Entities ---------------------------------------------------------------
    void add_entity(ktEntity* e);
    bool remove_entity(ktEntity* e);
    void add_entity_streaming(ktEntity* e, bool persist);
    // An entity of a segment being unloaded: state 0, out of its segment,
    // out of the uid map and the entity list. The caller keeps its own
    // reference.
    void drop_unloaded_entity(ktEntity* e);
    // Entities still waiting to be placed into a segment are forgotten as
    // unloaded ones (the pending list releases them): the world they were
    // meant for is being replaced (checkpoint, backup or save-game load).
    void drop_pending_placements();
    // Puts an entity read back or copied into the scene as it was: in the
    // entity list when stepping; placed into the live segment (sx, sy), or
    // waiting for placement when that segment is not live.
    void restore_entity(ktEntity* e, bool stepping, uint8_t state, int32_t sx, int32_t sy);
    asIScriptObject* get_entity_by_uid(uint32_t uid) const; // new reference
    ktEntity* entity_by_uid(uint32_t uid) const;            // no reference
    const std::vector<ktEntity*>& entity_list() const { return entities_; }
    const std::vector<ktEntity*>& pending_list() const { return pending_; }

    // --- Props --------------------------------------------------------------------
    void add_prop(ktSceneProp* p);
    void remove_prop(ktSceneProp* p);
    ktSceneProp* get_prop_by_uid(uint32_t uid) const; // new reference

    // --- Collision shapes and overlap queries ------------------------------------
    ktCollisionShape* add_collision(ktEntity* e, const kt_rectangle& r, float x, float y, uint32_t type);
    int32_t remove_collision(ktEntity* e, uint32_t type);
    int32_t get_collision_rect(const kt_rectangle& q, uint32_t type);
    asIScriptObject* get_collision_index(int32_t i) const;
    int32_t get_prop_collision_rect(const kt_rectangle& q);
    ktSceneProp* get_prop_collision_index(int32_t i) const;
    void clear_collision_lists();
    // The shape list (empty slots are null); shapes call this on remove().
    const std::vector<ktCollisionShape*>& shape_list() const { return shapes_; }
    void remove_shape(ktCollisionShape* shape);
    // Puts an existing shape (read back or copied) into the list.
    void insert_shape(ktCollisionShape* shape);
    void clear_shapes();

    // --- Prepared elements ---------------------------------------------------------
    int32_t prepare_all();
    int32_t prepare_step();
    int32_t prepare_draw(int32_t camera_index);
    int32_t prepare_step_initialise();
    int32_t prepare_step_stream_out();
    asIScriptObject* get_prepared_element(int32_t i) const; // new reference
    int32_t prepared_count() const { return static_cast<int32_t>(prepared_.size()); }

    // --- Cameras --------------------------------------------------------------------
    camera get_camera(int32_t i) const;
    void set_camera(int32_t i, const camera& c);
    void set_camera_count(int32_t n);
    int32_t camera_count() const { return static_cast<int32_t>(cameras_.size()); }
    int32_t current_camera() const { return current_camera_; }

    // --- Streaming ---------------------------------------------------------------------
    void update();
    void process_pending();
    void set_stream_sizes(uint32_t stream, uint32_t step);

    // --- Level ---------------------------------------------------------------------------
    // Prepares the scene for a new level: default collision layer 19,
    // identity layer order, segment store emptied (level store included),
    // collision shapes dropped, running totals 0.
    void reset_for_level();
    std::string level_name;
    int32_t level_source = 0;           // ktLevelSource
    std::vector<uint8_t> level_picture; // the level's picture bytes, empty if none
    uint32_t next_entity_uid = kFirstEntityUid;
    uint32_t next_prop_uid = kFirstPropUid;
    // The replay state (levels/replay.h), made by the replay methods on
    // first use in a scene with a level; null until then.
    std::shared_ptr<ktReplay> replay;
    // Checkpoint and backup settings: the [persist] records of the level
    // settings object, serialized; empty when none was taken.
    std::vector<uint8_t> checkpoint_settings;
    std::vector<uint8_t> backup_settings;

    // --- Filth storage (rules come with the filth code) ------------------------------------
    const std::vector<ktFilthChange>& filth_changes() const { return filth_changes_; }
    // Appends unless the list is full (128).
    void record_filth_change(int32_t kind, vec2 position);
    void clear_filth_changes() { filth_changes_.clear(); }

    // Filth hooks of the segment store, filled in by the filth code: a tile
    // of a newly activated segment (its filthed sides are recorded as new
    // and its emitters refreshed), a slot being unloaded (its ambient
    // emitters die), and the flush of a live segment's filth changes.
    void filth_on_activate(ktSceneSegment& slot, int32_t x, int32_t y);
    void filth_on_unload(ktSceneSegment& slot);
    void filth_flush(ktSceneSegment& slot);
    // The particle engine side of filth: the emitter sink and the ambient
    // emitters of the sides (world/filth_emitters.h).
    ktFilthEmitterState& filth_emitters() { return filth_emitter_state_; }
    // The particle engine filth emitters go to (null for none); setting it
    // rebinds the emitter tables.
    void set_particle_engine(ktParticleEngine* engine);
    ktParticleEngine* particle_engine() const;

    // --- Wind fluid and audio scene ---------------------------------------------------------------
    ktAudioScene* audio_scene() const { return audio_scene_; }
    ktFluid* fluid_wind() const { return fluid_wind_; }
    ktFluid* get_fluid_wind() const; // new reference, or null

private:
    // The object serializer puts a scene's own audio scene and fluid back.
    friend struct ktSceneSerial;

    void forget_entity(ktEntity* e);
    // Plain store of a cell into a live segment: steps 1-6 of a write.
    bool store_cell(int32_t x, int32_t y, uint32_t layer, const ktTileCell& cell);
    void recompute_side(int32_t x, int32_t y, uint32_t layer, unsigned side, bool flag);
    void recompute_caps(int32_t x, int32_t y, uint32_t layer);
    // Filth hook of a tile write on layer 19, run before the cell is stored:
    // the new cell's sides show their current filth (emitters refreshed
    // without effects). Filled in by the filth code.
    void filth_on_tile_write(int32_t x, int32_t y, const ktTileCell& cell);
    // Marks the fluid cells of full solid tiles around each camera.
    void update_wind_obstacles();

    // Clears the scene and segment pointers of entities and shapes the scene
    // holds, so none dangles once the scene is gone.
    void detach_back_references();
    void release_prepared();
    void append_prepared(ktEntity* e);
    void append_segment_entities(const ktSceneSegment& slot, bool filter);
    void release_results();
    bool layer_ok(uint32_t layer) const;
    ktSceneSegment* prop_slot_for(const ktSceneProp& p, bool create_backdrop);

    asIScriptEngine* engine_;
    uint32_t layer_count_;
    uint32_t sub_layer_count_;
    ktRenderScene* render_scene_ = nullptr;
    ktAudioScene* audio_scene_ = nullptr;
    ktFluid* fluid_wind_ = nullptr;
    std::unique_ptr<ktSegmentStore> store_;

    uint32_t collision_layer_ = kCollisionLayer;
    float wall_taper_ = kDefaultWallTaper;
    float prop_timer_ = 0.0f;
    int32_t scale_props_override_ = 0;

    ktWorldDrawTables draw_tables_;

    std::vector<ktFilthChange> filth_changes_;
    // Ambient, create and destroy emitter prototypes (16 kinds x 3 surfaces);
    // empty until the particle engine exists.
    ktRefCounted* filth_emitters_[3][48] = {};
    // Declared before the emitter state, which still kills through it.
    std::unique_ptr<ktParticleFilthSink> particle_sink_;
    ktFilthEmitterState filth_emitter_state_;

    std::vector<ktEntity*> entities_;
    std::unordered_map<uint32_t, ktEntity*> uid_map_;
    std::vector<ktEntity*> pending_;
    std::vector<asIScriptObject*> prepared_;
    // Results of the last overlap query: entities or props.
    std::vector<ktRefCounted*> results_;
    bool results_are_props_ = false;
    std::vector<ktCollisionShape*> shapes_;
    std::vector<camera> cameras_;
    std::vector<ktSegmentCoord> stream_foci_; // reused by update(): no allocation per frame
    int32_t current_camera_ = 0;
};

// Hands a new engine object of a garbage-collected world type to the
// script engine's collector (no-op without an engine or type).
void kt_world_notify_gc(asIScriptEngine* engine, ktRefCounted* object, const char* type_name);
