#pragma once
// A layered drawing surface with its own camera (script type
// kt_render_scene). Quads are queued into cells (layer x sub-layer) during
// the scripts' draw call; the frame build collects every registered scene in
// depth order and the scenes are emptied afterwards.
//
// Engine code (world, sprites, text, particles) draws through queue(), the
// camera setter and the cell parameter accessors; scripts reach the same
// operations through the primitives below.

#include "core/ref_counted.h"
#include "render/batch_builder.h"
#include "render/quad.h"
#include "render/quad_pool.h"
#include "core/value_types.h"

#include <cstdint>
#include <cstring>
#include <vector>

class ktRenderFrame;

// Per-cell drawing parameters.
struct ktCellParameters {
    uint32_t fog = 0; // ARGB: rgb the fog colour, alpha its amount
    bool visible = true;
    float detail_factor = 1.0f; // sprite scale factor
    float scale = 1.0f;         // parallax: scales the device transform
};

// Star backdrop settings read by the world's star drawing.
struct ktStarSettings {
    float scale_top = 1.0f;
    float scale_middle = 0.4f;
    float scale_bottom = 0.0f;
    float gradient_middle = 0.5f;
};

// x' = tx + xx x + xy y, y' = ty + yx x + yy y.
struct ktAffine {
    float tx = 0.0f, ty = 0.0f, xx = 1.0f, xy = 0.0f, yx = 0.0f, yy = 1.0f;

    float apply_x(float x, float y) const { return tx + xx * x + xy * y; }
    float apply_y(float x, float y) const { return ty + yx * x + yy * y; }
    // This map applied after `inner`.
    ktAffine after(const ktAffine& inner) const;
    ktAffine scaled(float s) const { return {tx * s, ty * s, xx * s, xy * s, yx * s, yy * s}; }
};

// The world-to-device map of a camera on a screen of half size hw x hh.
ktAffine camera_transform(const camera& cam, float half_width, float half_height);

// A rectangle about (cx, cy) with x axis A and y axis B: corners
// centre -A/2 -B/2, +A/2 -B/2, +A/2 +B/2, -A/2 +B/2, texture coordinates
// (0,0) (1,0) (1,1) (0,1), z 0, w 1, white, key 0.
ktQuad make_box_quad(float cx, float cy, float ax, float ay, float bx, float by);
// The same for an axis-aligned w x h box rotated by `degrees`.
ktQuad make_rotated_quad(float cx, float cy, float w, float h, float degrees);

// Whether a quad in device coordinates lies wholly outside the view.
bool quad_outside_view(const ktQuad& quad);

class ktRenderScene : public ktRefCounted {
public:
    // Zero counts are taken as 1; the cell count is capped at kMaxCells.
    static constexpr uint32_t kMaxCells = 65536;

    ktRenderScene(uint32_t layers, uint32_t sub_layers);
    ~ktRenderScene() override;

    uint32_t layer_count() const { return layers_; }
    uint32_t sub_layer_count() const { return sub_layers_; }
    uint32_t cell_count() const { return layers_ * sub_layers_; }

    // --- Queuing -----------------------------------------------------------
    // Transforms (unless the quad is already in device space), culls, takes
    // the cell's fog colour into the key and stores a copy in the cell.
    // Returns the stored quad for the caller to finish, or nullptr when the
    // cell is hidden, the quad lies off screen or the frame's pool is spent.
    // The returned quad is the cell's newest: it stays open for changes
    // until the next quad is queued into the same cell, or the frame is
    // collected.
    ktQuad* queue(uint32_t layer, uint32_t sub_layer, const ktQuad& quad);
    // The same for callers that need nothing back but whether it was stored.
    bool queue_quad(uint32_t layer, uint32_t sub_layer, const ktQuad& quad);
    // The same for callers that finish the quad at once, on a quad of their
    // own that is used as scratch: it gets the cell's fog (and its screen
    // texture coordinates), then `finish(quad)` runs only when the quad is
    // stored and may change its key, texture coordinates and colours; the
    // positions stored are the transformed ones. Returns whether it was.
    template <class Finish>
    bool queue_finished(uint32_t layer, uint32_t sub_layer, ktQuad& quad, Finish&& finish);
    // The same for a quad given as rows, as the pool keeps it: world
    // positions in x and y, one colour on every corner, spare texture floats
    // of 0 (`extra` is not read). Stores exactly what queue_finished stores
    // for the same quad, without building the full quad first.
    template <class Finish>
    bool queue_rows(uint32_t layer, uint32_t sub_layer, ktStoredQuad& quad, Finish&& finish);

    // Cell a quad of (layer, sub-layer) is stored in (after the layer order)
    // and the cell whose parameters apply to it (before it). Both clamp.
    uint32_t storage_cell(uint32_t layer, uint32_t sub_layer) const;
    uint32_t parameter_cell(uint32_t layer, uint32_t sub_layer) const;

    // Number of quads stored in a cell this frame.
    uint32_t quads_in_cell(uint32_t cell) const;

    // --- Camera and transforms --------------------------------------------
    void set_camera(const camera& cam);
    const camera& get_camera() const { return camera_; }
    // A point (x, y) becomes (p5 + p1 x + p2 y, p6 + p3 x + p4 y) before the
    // camera applies.
    void set_script_transform(float p1, float p2, float p3, float p4, float p5, float p6);
    void reset_script_transform();
    // Camera after script transform, for the current screen size.
    const ktAffine& device_transform();

    // --- Cell parameters (layer, sub-layer; clamped) ------------------------
    const ktCellParameters& cell_parameters(uint32_t layer, uint32_t sub_layer) const
    {
        return parameters_[clamp_layer(layer) * sub_layers_ + clamp_sub(sub_layer)];
    }
    void set_cell_parameters(uint32_t layer, uint32_t sub_layer, const ktCellParameters& p);
    void set_cell_fog(uint32_t layer, uint32_t sub_layer, uint32_t fog);
    void set_cell_visible(uint32_t layer, uint32_t sub_layer, bool visible);
    void set_cell_scale(uint32_t layer, uint32_t sub_layer, float scale);
    void set_cell_detail_factor(uint32_t layer, uint32_t sub_layer, float factor);
    float detail_factor(uint32_t layer, uint32_t sub_layer) const;

    const ktStarSettings& star_settings() const { return stars_; }
    void set_star_settings(const ktStarSettings& s) { stars_ = s; }

    void set_viewport(float x, float y, float w, float h) { viewport_ = {x, y, w, h}; }
    const ktViewport& viewport() const { return viewport_; }

    // --- Layer order ------------------------------------------------------
    void reset_layer_order();
    // Swaps two order entries; indices beyond the table change nothing.
    void swap_layer_order(uint32_t a, uint32_t b);
    // The order entry of a layer (clamped to the table).
    uint32_t layer_position(uint32_t layer) const;

    // --- Primitives (world units, ARGB colours) ---------------------------
    bool draw_rectangle(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2, float rotation,
                        uint32_t colour);
    bool draw_line(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2, float width,
                   uint32_t colour);
    // Corner colours top-left, top-right, bottom-right, bottom-left.
    bool draw_gradient(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2, uint32_t c0,
                       uint32_t c1, uint32_t c2, uint32_t c3);
    bool draw_gradient_dithered(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2, uint32_t c0,
                                uint32_t c1, uint32_t c2, uint32_t c3);
    void draw_rectangle_glass(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2,
                              float rotation, uint32_t colour);
    // New world positions of the four corners of the cell's latest quad.
    bool update_last_quad(uint32_t layer, uint32_t sub_layer, const float corners[8]);
    // Refreshes the blurred copy under later glass panes of the cell from
    // the whole view.
    void update_glass_texture(uint32_t layer, uint32_t sub_layer);

    // Trails: markers around the trail sprites of one cell.
    void begin_trail(uint32_t layer, uint32_t sub_layer);
    void end_trail();
    uint32_t trail_layer() const { return trail_layer_; }
    uint32_t trail_sub_layer() const { return trail_sub_layer_; }

    bool glass_used() const { return glass_; }

    // --- Registration -----------------------------------------------------
    uint32_t slot() const { return slot_; }
    void set_slot(uint32_t slot) { slot_ = slot; }
    // Puts the scene back into its slot of the frame.
    void swap_in();
    // Star settings and the parameters of every cell both scenes have.
    void copy_render_settings(const ktRenderScene* other);

    // --- Frame side (ktRenderFrame) -----------------------------------------
    // Appends the runs of opaque quads (last cell to first), then of
    // translucent ones (first cell to last) with their depths for `slot`.
    void collect(std::vector<ktFrameRun>& runs, uint32_t slot);
    // The same quads as whole quads with their depths, appended to a list
    // (for inspection; they stay valid until the scene is emptied).
    void collect(ktDrawList& list, uint32_t slot);
    // Empties every cell and clears the glass flag.
    void clear_frame();
    // Each scene is collected once per frame even if it holds two slots.
    bool mark_collected(uint64_t round);

private:
    // The object serializer keeps and restores the scene's settings.
    friend struct ktRenderSceneSerial;
    // A cell's quads this frame: the chain (which counts them), and how
    // many of them are translucent (counted as quads are closed, when their
    // key is final).
    struct Cell {
        ktQuadChain chain;
        uint32_t translucent = 0;
        bool open = false; // its newest quad is open
    };
    static_assert(sizeof(Cell) <= 32, "a cell stays within half a cache line");
    // The newest quad of a cell, kept whole while callers may still change
    // it; its slot in the chain is taken already. Cells share these by
    // index modulo their count.
    struct OpenQuad {
        ktQuad quad;
        ktStoredQuad* slot = nullptr;
        uint32_t cell = kNoCell;
        uint32_t extra = 0; // extra record the slot had, when reopened
        bool listed = false;
    };
    static constexpr uint32_t kNoCell = UINT32_MAX;
    static constexpr uint32_t kMaxOpenQuads = 1024;

    ktQuadChunkPool* pool() const;
    // Forgets chains from an earlier frame of the pool.
    void refresh_cells(const ktQuadChunkPool& pool);
    void reset_cells();
    OpenQuad& open_entry(uint32_t cell) { return open_[cell < open_.size() ? cell : cell % open_.size()]; }
    // Stores an open quad into its slot.
    void close(OpenQuad& o, ktQuadChunkPool& pool);
    void close_all(ktQuadChunkPool& pool);
    // Makes the cell's newest stored quad open again, or returns nullptr.
    ktQuad* reopen(uint32_t cell, ktQuadChunkPool& pool);
    // Transform, cull and cell choice shared by both queue forms: device
    // positions, the storage cell and the cell's fog, or false when the
    // quad is not queued.
    struct Prepared {
        alignas(16) float x[4];
        alignas(16) float y[4];
        uint32_t cell;
        uint32_t fog;
    };
    bool prepare(uint32_t layer, uint32_t sub_layer, const ktQuad& quad, ktQuadChunkPool& pool, Prepared& out);
    // The same from rows: out.x and out.y hold the positions on the way in.
    bool prepare_rows(uint32_t layer, uint32_t sub_layer, uint64_t key, ktQuadChunkPool& pool, Prepared& out);
    // The queued copy: device positions at depth z, the cell's fog, screen
    // texture coordinates when asked for.
    static void fill(ktQuad& out, const ktQuad& in, const Prepared& at, float z);
    void refresh_transform();
    // Whether the device map was made for the current screen size.
    bool device_is_current() const;
#if defined(__SSE2__)
    // Four corners from world to device coordinates through the device map
    // scaled by `scale`.
    void map_to_device(__m128& x, __m128& y, float scale);
#endif
    // Sets the device map (made for a screen of w x h) and its lanes.
    void set_device(const ktAffine& map, int w, int h);
    // queue_quad for every quad (the quick form takes those without screen
    // texture coordinates).
    bool queue_quad_general(uint32_t layer, uint32_t sub_layer, const ktQuad& quad, ktQuadChunkPool& pool);
    // Depth of the quads of a storage cell in the given slot.
    float cell_depth(uint32_t cell, uint32_t slot) const;
    uint32_t clamp_layer(uint32_t layer) const { return layer < layers_ ? layer : layers_ - 1; }
    uint32_t clamp_sub(uint32_t sub) const { return sub < sub_layers_ ? sub : sub_layers_ - 1; }
    // Queues a line of the glass pane's frame (world units).
    void glass_edge(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2);

    uint32_t layers_;
    uint32_t sub_layers_;
    std::vector<Cell> cells_;
    std::vector<OpenQuad> open_;
    std::vector<uint32_t> open_list_; // entries that may be open
    std::vector<ktQuad> listed_;      // quads handed out as a list
    uint64_t cells_generation_ = 0;
    std::vector<uint32_t> order_;
    std::vector<ktCellParameters> parameters_;
    camera camera_{0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
    ktAffine script_transform_;
    ktAffine device_;
    // The device map's factors tx, ty, xx, xy, yx, yy, each repeated in
    // four lanes: four corners are mapped at once with them.
    alignas(16) float device_lanes_[6][4] = {};
    int device_width_ = 0; // screen size the device map was made for
    int device_height_ = 0;
    ktViewport viewport_;
    ktStarSettings stars_;
    bool glass_ = false;
    uint32_t slot_ = 0;
    uint32_t trail_layer_ = 0;
    uint32_t trail_sub_layer_ = 0;
    uint64_t collected_round_ = 0;
};

template <class Finish>
bool ktRenderScene::queue_finished(uint32_t layer, uint32_t sub_layer, ktQuad& quad, Finish&& finish)
{
    ktQuadChunkPool* p = pool();
    if(!p) return false;
    Prepared at;
    if(!prepare(layer, sub_layer, quad, *p, at)) return false;
    // Whatever is open in the cell is older than this quad.
    Cell& c = cells_[at.cell];
    if(c.open) close(open_entry(at.cell), *p);
    ktStoredQuad* slot = c.chain.next_slot(*p);
    if(!slot) return false;
    quad.key = key_with_fog(quad.key, at.fog);
    if(key_flags(quad.key) & kQuadScreenUv) [[unlikely]]
        for(int i = 0; i < 4; ++i)
        {
            quad.uv[i].x = (at.x[i] + 1.0f) * 0.5f;
            quad.uv[i].y = (at.y[i] + 1.0f) * 0.5f;
        }
    finish(quad);
    store_quad(*slot, quad, *p, at.x, at.y);
    if(key_flags(quad.key) & kQuadTranslucent) ++c.translucent;
    return true;
}

template <class Finish>
bool ktRenderScene::queue_rows(uint32_t layer, uint32_t sub_layer, ktStoredQuad& quad, Finish&& finish)
{
    ktQuadChunkPool* p = pool();
    if(!p) return false;
    Prepared at;
    std::memcpy(at.x, quad.x, sizeof at.x);
    std::memcpy(at.y, quad.y, sizeof at.y);
    if(!prepare_rows(layer, sub_layer, quad.key, *p, at)) return false;
    // Whatever is open in the cell is older than this quad.
    Cell& c = cells_[at.cell];
    if(c.open) close(open_entry(at.cell), *p);
    ktStoredQuad* slot = c.chain.next_slot(*p);
    if(!slot) return false;
    quad.key = key_with_fog(quad.key, at.fog);
    if(key_flags(quad.key) & kQuadScreenUv) [[unlikely]]
        for(int i = 0; i < 4; ++i)
        {
            quad.u[i] = (at.x[i] + 1.0f) * 0.5f;
            quad.v[i] = (at.y[i] + 1.0f) * 0.5f;
        }
    finish(quad);
    // Field by field, each read as it was written: a whole-record copy of
    // the stack quad would read 16-byte blocks straddling the rows' stores
    // (the rows sit 8 bytes into a block), which stalls on every quad.
    slot->key = quad.key;
    std::memcpy(slot->x, at.x, sizeof at.x);
    std::memcpy(slot->y, at.y, sizeof at.y);
    std::memcpy(slot->u, quad.u, sizeof quad.u);
    std::memcpy(slot->v, quad.v, sizeof quad.v);
    slot->colour = quad.colour;
    slot->sprite_page = quad.sprite_page;
    slot->extra = 0;
    if(key_flags(quad.key) & kQuadTranslucent) ++c.translucent;
    return true;
}
