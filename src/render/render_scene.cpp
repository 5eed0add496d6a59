/*
 * Queues one render scene's quads into a grid of cells, one per layer and sub-layer, whose chunk
 * chains come from the global frame's pool. Each quad is mapped through the device transform
 * (script transform, then camera, then division by half the screen size). It is dropped when all
 * four corners lie beyond one edge of the [-1, 1] view, and is otherwise appended to the cell that
 * the layer order picks. queue_quad handles the usual quad in registers and hands anything rarer
 * to queue_quad_general. queue and reopen leave a quad editable until something closes it. collect
 * turns the cells into runs for the frame, and a change in the pool's generation tells the scene
 * that its chains are stale.
 */
#include "render/render_scene.h"

#include "core/run_mode.h"
#include "render/render_frame.h"
#include "render/screen_size.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Multiplying degrees by this gives radians.
constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;

#if defined(__SSE2__)
// Four corners through x' = tx + xx x + xy y, y' = ty + yx x + yy y: the
// same operations in the same order as one corner at a time
// (ktAffine::apply_x, apply_y), so the results are the same to the bit.
inline void map_corners(__m128& x, __m128& y, __m128 tx, __m128 ty, __m128 xx, __m128 xy, __m128 yx, __m128 yy)
{
    const __m128 nx = _mm_add_ps(_mm_add_ps(tx, _mm_mul_ps(xx, x)), _mm_mul_ps(xy, y));
    const __m128 ny = _mm_add_ps(_mm_add_ps(ty, _mm_mul_ps(yx, x)), _mm_mul_ps(yy, y));
    x = nx;
    y = ny;
}

// Whether all four corners (device coordinates) lie beyond one edge of the
// view. The four tests give a byte per corner, packed test by test into the
// four words of one register: a word of all ones is a test every corner met.
inline bool corners_outside_view(__m128 x, __m128 y)
{
    const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f);
    // Saturating packs keep an all-ones mask as all ones and zero as zero, so after both packs
    // each 32-bit word holds one test's four corner bytes. A NaN corner compares false in every
    // test, so such a quad is never culled here.
    const __m128i xs =
        _mm_packs_epi32(_mm_castps_si128(_mm_cmpgt_ps(x, one)), _mm_castps_si128(_mm_cmplt_ps(x, minus_one)));
    const __m128i ys =
        _mm_packs_epi32(_mm_castps_si128(_mm_cmpgt_ps(y, one)), _mm_castps_si128(_mm_cmplt_ps(y, minus_one)));
    const __m128i tests = _mm_packs_epi16(xs, ys);
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(tests, _mm_set1_epi32(-1)))) != 0;
}
#endif

} // namespace

ktAffine ktAffine::after(const ktAffine& i) const
{
    ktAffine r;
    // The result applies i first and this second: with i a shift of tx = 5 and this a doubling (xx
    // = 2), r.tx = 2 * 5 = 10.
    r.xx = xx * i.xx + xy * i.yx;
    r.xy = xx * i.xy + xy * i.yy;
    r.tx = xx * i.tx + xy * i.ty + tx;
    r.yx = yx * i.xx + yy * i.yx;
    r.yy = yx * i.xy + yy * i.yy;
    r.ty = yx * i.tx + yy * i.ty + ty;
    return r;
}

ktAffine camera_transform(const camera& cam, float hw, float hh)
{
    const float a = cam.rotation * kDegrees;
    const float zx = cam.zoom * cam.scale_x;
    const float zy = cam.zoom * cam.scale_y;
    const float c = std::cos(a);
    const float s = std::sin(a);
    ktAffine t;
    // Dividing by the half sizes maps the visible area onto [-1, 1]. For example, a camera at
    // (100, 50) with zoom 1, no rotation and hw = 640 maps x = 740 to (740 - 100) / 640 = 1, the
    // right edge.
    t.xx = c * zx / hw;
    t.xy = -s * zy / hw;
    t.yx = s * zx / hh;
    t.yy = c * zy / hh;
    // The translation makes the camera position itself map to the origin.
    t.tx = -(t.xx * cam.x + t.xy * cam.y);
    t.ty = -(t.yx * cam.x + t.yy * cam.y);
    return t;
}

ktQuad make_box_quad(float cx, float cy, float ax, float ay, float bx, float by)
{
    ktQuad q;
    // a is the edge from corner 0 to corner 1 and b the edge from corner 1 to corner 2, so the
    // corners run -a-b, +a-b, +a+b, -a+b around the centre, with texture coordinates from (0, 0)
    // to (1, 1) in the same order.
    const float hax = ax * 0.5f, hay = ay * 0.5f, hbx = bx * 0.5f, hby = by * 0.5f;
    q.position[0] = {cx - hax - hbx, cy - hay - hby, 0.0f, 1.0f};
    q.position[1] = {cx + hax - hbx, cy + hay - hby, 0.0f, 1.0f};
    q.position[2] = {cx + hax + hbx, cy + hay + hby, 0.0f, 1.0f};
    q.position[3] = {cx - hax + hbx, cy - hay + hby, 0.0f, 1.0f};
    q.uv[0] = {0.0f, 0.0f, 0.0f, 0.0f};
    q.uv[1] = {1.0f, 0.0f, 0.0f, 0.0f};
    q.uv[2] = {1.0f, 1.0f, 0.0f, 0.0f};
    q.uv[3] = {0.0f, 1.0f, 0.0f, 0.0f};
    for(ktVec4& c : q.colour) c = {1.0f, 1.0f, 1.0f, 1.0f};
    return q;
}

ktQuad make_rotated_quad(float cx, float cy, float w, float h, float degrees)
{
    const float r = degrees * kDegrees;
    const float c = std::cos(r);
    const float s = std::sin(r);
    // At 0 degrees a = (w, 0) and b = (0, h), an axis-aligned box; other angles turn both edges
    // about the centre.
    return make_box_quad(cx, cy, c * w, s * w, -s * h, c * h);
}

bool quad_outside_view(const ktQuad& q)
{
    const ktVec4* p = q.position;
    // A quad is dropped only when all four corners lie beyond the same edge; one whose corners lie
    // beyond different edges is kept.
    return (p[0].x > 1.0f && p[1].x > 1.0f && p[2].x > 1.0f && p[3].x > 1.0f) ||
           (p[0].x < -1.0f && p[1].x < -1.0f && p[2].x < -1.0f && p[3].x < -1.0f) ||
           (p[0].y > 1.0f && p[1].y > 1.0f && p[2].y > 1.0f && p[3].y > 1.0f) ||
           (p[0].y < -1.0f && p[1].y < -1.0f && p[2].y < -1.0f && p[3].y < -1.0f);
}

ktRenderScene::ktRenderScene(uint32_t layers, uint32_t sub_layers)
{
    // Both counts are at least 1 and their product is at most kMaxCells: zero layers become one,
    // and sub_layers is capped at kMaxCells / layers_.
    layers_ = std::clamp<uint32_t>(layers, 1, kMaxCells);
    sub_layers_ = std::clamp<uint32_t>(sub_layers, 1, kMaxCells / layers_);
    const uint32_t n = cell_count();
    cells_.resize(n);
    // There can be fewer open entries than cells, so cells sharing an entry take turns: opening a
    // quad closes whatever quad the entry held.
    open_.resize(std::min(n, kMaxOpenQuads));
    open_list_.reserve(open_.size());
    parameters_.resize(n);
    order_.resize(n);
    reset_layer_order();
    refresh_transform();
}

ktRenderScene::~ktRenderScene()
{
    // Leaves every frame slot it held, so the frame keeps no pointer to a destroyed scene.
    if(kt_render_frame) kt_render_frame->forget(this);
}

// Without a pool nothing is queued: a headless run draws nothing, so every
// drawing call stops here at once.
ktQuadChunkPool* ktRenderScene::pool() const
{
    return kt_render_frame && !kt_headless() ? &kt_render_frame->pool() : nullptr;
}

void ktRenderScene::refresh_cells(const ktQuadChunkPool& pool)
{
    // A generation other than the one the cells were filled under means their chains belong to an
    // earlier pool state, so they are dropped before any use.
    if(cells_generation_ == pool.generation()) [[likely]]
        return;
    reset_cells();
    cells_generation_ = pool.generation();
}

void ktRenderScene::close(OpenQuad& o, ktQuadChunkPool& pool)
{
    // The edited quad is written into the slot reserved when it was opened. Its translucency is
    // counted only now because reopen took that count back.
    store_quad(*o.slot, o.quad, pool, o.extra);
    Cell& c = cells_[o.cell];
    if(key_flags(o.quad.key) & kQuadTranslucent) ++c.translucent;
    c.open = false;
    o.cell = kNoCell;
}

void ktRenderScene::close_all(ktQuadChunkPool& pool)
{
    for(uint32_t i : open_list_)
    {
        OpenQuad& o = open_[i];
        if(o.cell != kNoCell) close(o, pool);
        // Entries are unlisted even when already closed, so the next open lists them again.
        o.listed = false;
    }
    open_list_.clear();
}

ktQuad* ktRenderScene::reopen(uint32_t cell, ktQuadChunkPool& pool)
{
    OpenQuad& o = open_entry(cell);
    // The cell's quad is already open: the same copy is returned and edits continue.
    if(o.cell == cell) return &o.quad;
    ktStoredQuad* last = cells_[cell].chain.last_quad();
    // An empty cell has nothing to reopen.
    if(!last) return nullptr;
    if(o.cell != kNoCell) close(o, pool);
    load_quad(o.quad, *last, pool, cell_depth(cell, slot_));
    // Counting out here and back in at close keeps the tally exact: a cell whose one translucent
    // quad is last goes from 1 to 0 while it is open, then back to 1.
    if(key_flags(last->key) & kQuadTranslucent) --cells_[cell].translucent;
    o.slot = last;
    o.cell = cell;
    o.extra = last->extra;
    cells_[cell].open = true;
    if(!o.listed)
    {
        o.listed = true;
        // The entry's index comes from its address in open_, which nothing resizes after the
        // constructor, so the returned quad pointer stays put.
        open_list_.push_back(uint32_t(&o - open_.data()));
    }
    return &o.quad;
}

uint32_t ktRenderScene::storage_cell(uint32_t layer, uint32_t sub_layer) const
{
    // Storage follows the layer order while parameters follow the layer number. After
    // swap_layer_order(0, 2) with 4 sub-layers, layer 0 sub-layer 1 stores in cell 9 but reads the
    // parameters of cell 1. The 64-bit product and the min keep the index below cell_count().
    const uint64_t cell = uint64_t(order_[clamp_layer(layer)]) * sub_layers_ + clamp_sub(sub_layer);
    return uint32_t(std::min<uint64_t>(cell, cell_count() - 1));
}

uint32_t ktRenderScene::parameter_cell(uint32_t layer, uint32_t sub_layer) const
{
    return clamp_layer(layer) * sub_layers_ + clamp_sub(sub_layer);
}

uint32_t ktRenderScene::quads_in_cell(uint32_t cell) const
{
    const ktQuadChunkPool* p = pool();
    // Zero while headless, for a cell out of range, or when the cells are stale.
    if(!p || cell >= cells_.size() || cells_generation_ != p->generation()) return 0;
    uint32_t n = 0;
    for(const ktQuadChunk* c = cells_[cell].chain.first; c; c = c->next) n += c->count;
    return n;
}

void ktRenderScene::refresh_transform()
{
    const int w = script_screen_width(kt_screen);
    const int h = script_screen_height(kt_screen);
    // after() applies the script transform before the camera. The half sizes come from the current
    // screen size, which set_device records for device_is_current.
    set_device(camera_transform(camera_, float(w) / 2.0f, float(h) / 2.0f).after(script_transform_), w, h);
}

void ktRenderScene::set_device(const ktAffine& map, int w, int h)
{
    device_ = map;
    device_width_ = w;
    device_height_ = h;
    const float factors[6] = {map.tx, map.ty, map.xx, map.xy, map.yx, map.yy};
    // Each factor fills four lanes so map_to_device can load it as a register of four equal
    // values.
    for(int i = 0; i < 6; ++i)
        for(float& lane : device_lanes_[i]) lane = factors[i];
}

bool ktRenderScene::device_is_current() const
{
    // The screen size can change under a scene (resize, emulated size); the
    // map follows it instead of keeping the size it was made for. Checked
    // per quad, so read inline rather than through the size functions.
    const int w = kt_screen.emu_width != 0 ? kt_screen.emu_width : kt_screen.render_width;
    // A nonzero emulated size wins over the render size.
    const int h = kt_screen.emu_height != 0 ? kt_screen.emu_height : kt_screen.render_height;
    return w == device_width_ && h == device_height_;
}

const ktAffine& ktRenderScene::device_transform()
{
    if(!device_is_current()) [[unlikely]]
        refresh_transform();
    return device_;
}

void ktRenderScene::set_camera(const camera& cam)
{
    camera_ = cam;
    refresh_transform();
}

void ktRenderScene::set_script_transform(float p1, float p2, float p3, float p4, float p5, float p6)
{
    script_transform_ = {p5, p6, p1, p2, p3, p4};
    refresh_transform();
}

void ktRenderScene::reset_script_transform()
{
    script_transform_ = ktAffine{};
    refresh_transform();
}

#if defined(__SSE2__)
inline void ktRenderScene::map_to_device(__m128& x, __m128& y, float scale)
{
    const ktAffine& d = device_;
    // Scaling by 1 changes no bit: the usual cell takes the lanes as they are.
    if(scale == 1.0f) [[likely]]
    {
        const float(*f)[4] = device_lanes_;
        map_corners(x, y, _mm_load_ps(f[0]), _mm_load_ps(f[1]), _mm_load_ps(f[2]), _mm_load_ps(f[3]), _mm_load_ps(f[4]),
                    _mm_load_ps(f[5]));
        return;
    }
    // A scaled cell builds its registers from a scaled copy of the map on every quad.
    const ktAffine t = d.scaled(scale);
    map_corners(x, y, _mm_set1_ps(t.tx), _mm_set1_ps(t.ty), _mm_set1_ps(t.xx), _mm_set1_ps(t.xy), _mm_set1_ps(t.yx),
                _mm_set1_ps(t.yy));
}
#endif

bool ktRenderScene::prepare(uint32_t layer, uint32_t sub_layer, const ktQuad& quad, ktQuadChunkPool& pool,
                            Prepared& out)
{
#if defined(__SSE2__)
    const ktVec4* p = quad.position;
    // The unpacks and moves turn the four x, y pairs into one register of x values and one of y
    // values, the layout prepare_rows loads from out.x and out.y.
    const __m128 a = _mm_unpacklo_ps(_mm_loadu_ps(&p[0].x), _mm_loadu_ps(&p[1].x)); // x0 x1 y0 y1
    const __m128 b = _mm_unpacklo_ps(_mm_loadu_ps(&p[2].x), _mm_loadu_ps(&p[3].x)); // x2 x3 y2 y3
    _mm_store_ps(out.x, _mm_movelh_ps(a, b));
    _mm_store_ps(out.y, _mm_movehl_ps(b, a));
#else
    for(int i = 0; i < 4; ++i)
    {
        out.x[i] = quad.position[i].x;
        out.y[i] = quad.position[i].y;
    }
#endif
    return prepare_rows(layer, sub_layer, quad.key, pool, out);
}

bool ktRenderScene::prepare_rows(uint32_t layer, uint32_t sub_layer, uint64_t key, ktQuadChunkPool& pool, Prepared& out)
{
    const uint32_t lc = clamp_layer(layer);
    const uint32_t sc = clamp_sub(sub_layer);
    const ktCellParameters& params = parameters_[lc * sub_layers_ + sc];
    // Invisible cells drop quads before any mapping.
    if(!params.visible) return false;

#if defined(__SSE2__)
    // The four corners at once; the same operations in the same order as
    // one corner at a time, so the results are the same to the bit.
    __m128 x = _mm_load_ps(out.x);
    __m128 y = _mm_load_ps(out.y);
    // Device-space quads are taken as already in view coordinates.
    if(!(key_flags(key) & kQuadDeviceSpace))
    {
        // Called only for its refresh: map_to_device reads the lanes that the refresh updates.
        device_transform(); // follows a new screen size
        map_to_device(x, y, params.scale);
    }
    if(corners_outside_view(x, y)) return false;
    _mm_store_ps(out.x, x);
    _mm_store_ps(out.y, y);
#else
    float* x = out.x;
    float* y = out.y;
    if(!(key_flags(key) & kQuadDeviceSpace))
    {
        // Scaling by 1 changes no bit: skip it for the usual cell.
        const ktAffine& d = device_transform();
        const ktAffine t = params.scale == 1.0f ? d : d.scaled(params.scale);
        for(int i = 0; i < 4; ++i)
        {
            const float px = x[i], py = y[i];
            x[i] = t.apply_x(px, py);
            y[i] = t.apply_y(px, py);
        }
    }
    if((x[0] > 1.0f && x[1] > 1.0f && x[2] > 1.0f && x[3] > 1.0f) ||
       (x[0] < -1.0f && x[1] < -1.0f && x[2] < -1.0f && x[3] < -1.0f) ||
       (y[0] > 1.0f && y[1] > 1.0f && y[2] > 1.0f && y[3] > 1.0f) ||
       (y[0] < -1.0f && y[1] < -1.0f && y[2] < -1.0f && y[3] < -1.0f))
        return false;
#endif

    // Refreshed only after the cull, so a dropped quad leaves stale cells as they are.
    refresh_cells(pool);
    out.cell = std::min(order_[lc] * sub_layers_ + sc, cell_count() - 1);
    out.fog = params.fog;
    return true;
}

namespace {

// The end of a queued quad that needs an extra record: a call of its own,
// so the usual quad's queue calls nothing.
[[gnu::noinline]] bool store_with_extra(ktStoredQuad& to, const ktQuad& from, ktQuadChunkPool& pool)
{
    store_quad_extra(to, from, pool, 0);
    return true;
}

} // namespace

bool ktRenderScene::queue_quad(uint32_t layer, uint32_t sub_layer, const ktQuad& quad)
{
    ktQuadChunkPool* p = pool();
    if(!p) return false;
#if defined(__SSE2__)
    // Every quad a frame draws passes here. The usual one goes straight from
    // the caller's quad into its slot with its corners in registers, and
    // calls nothing: anything rarer (screen texture coordinates, a new
    // screen size, the frame's first quad in the scene, an open quad in the
    // cell) is handed whole to the general form before anything is changed.
    if(key_flags(quad.key) & kQuadScreenUv) [[unlikely]]
        return queue_quad_general(layer, sub_layer, quad, *p);
    const uint32_t lc = clamp_layer(layer);
    const uint32_t sc = clamp_sub(sub_layer);
    const ktCellParameters& params = parameters_[lc * sub_layers_ + sc];
    // This repeats prepare_rows inline so the corners stay in registers; every exit before the
    // slot is reserved leaves the cell unchanged.
    if(!params.visible) return false;
    const ktVec4* corner = quad.position;
    const __m128 a = _mm_unpacklo_ps(_mm_loadu_ps(&corner[0].x), _mm_loadu_ps(&corner[1].x)); // x0 x1 y0 y1
    const __m128 b = _mm_unpacklo_ps(_mm_loadu_ps(&corner[2].x), _mm_loadu_ps(&corner[3].x)); // x2 x3 y2 y3
    __m128 x = _mm_movelh_ps(a, b);
    __m128 y = _mm_movehl_ps(b, a);
    if(!(key_flags(quad.key) & kQuadDeviceSpace))
    {
        if(!device_is_current()) [[unlikely]]
            return queue_quad_general(layer, sub_layer, quad, *p);
        map_to_device(x, y, params.scale);
    }
    if(corners_outside_view(x, y)) return false;
    // On the general path, refresh_cells resets the stale cells.
    if(cells_generation_ != p->generation()) [[unlikely]]
        return queue_quad_general(layer, sub_layer, quad, *p);
    const uint32_t cell = std::min(order_[lc] * sub_layers_ + sc, cell_count() - 1);
    Cell& c = cells_[cell];
    // Whatever is open in the cell is older than this quad: closed first.
    if(c.open) [[unlikely]]
        return queue_quad_general(layer, sub_layer, quad, *p);
    ktStoredQuad* slot = c.chain.next_slot(*p);
    // Without a slot the quad is dropped and nothing is counted.
    if(!slot) [[unlikely]]
        return false;
    if(key_flags(quad.key) & kQuadTranslucent) ++c.translucent;
    // The cell's fog goes into the stored key.
    slot->key = key_with_fog(quad.key, params.fog);
    _mm_storeu_ps(slot->x, x);
    _mm_storeu_ps(slot->y, y);
    // A false result means the quad needs an extra record, which the out-of-line call adds to the
    // same slot.
    if(!store_plain_surface(*slot, quad)) [[unlikely]]
        return store_with_extra(*slot, quad, *p);
    return true;
#else
    return queue_quad_general(layer, sub_layer, quad, *p);
#endif
}

bool ktRenderScene::queue_quad_general(uint32_t layer, uint32_t sub_layer, const ktQuad& quad, ktQuadChunkPool& pool)
{
    ktQuadChunkPool* p = &pool;
    Prepared at;
    if(!prepare(layer, sub_layer, quad, *p, at)) return false;
    // Whatever is open in the cell is older than this quad.
    Cell& c = cells_[at.cell];
    // The open quad already holds an earlier slot, so closing it writes it in place and the chain
    // stays in queue order.
    if(c.open) close(open_entry(at.cell), *p);
    ktStoredQuad* slot = c.chain.next_slot(*p);
    if(!slot) return false;
    if(key_flags(quad.key) & kQuadScreenUv) [[unlikely]]
    {
        // Screen-UV quads go through fill, which derives their texture coordinates from the mapped
        // corners.
        ktQuad q;
        fill(q, quad, at, 0.0f);
        store_quad(*slot, q, *p);
    }
    else
    {
        store_quad(*slot, quad, *p, at.x, at.y);
        // The key is set after store_quad, so the fogged key is the one kept.
        slot->key = key_with_fog(quad.key, at.fog);
    }
    if(key_flags(quad.key) & kQuadTranslucent) ++c.translucent;
    return true;
}

void ktRenderScene::fill(ktQuad& out, const ktQuad& in, const Prepared& at, float z)
{
    out.next = nullptr;
    out.sprite_page = in.sprite_page;
    out.key = key_with_fog(in.key, at.fog);
    for(int i = 0; i < 4; ++i) out.position[i] = {at.x[i], at.y[i], z, 1.0f};
    if(key_flags(in.key) & kQuadScreenUv)
    {
        // Mapped corners become screen texture coordinates: x = -1 gives u = 0 and x = 1 gives u =
        // 1, likewise for y. The last two components come from the input quad.
        for(int i = 0; i < 4; ++i)
            out.uv[i] = {(at.x[i] + 1.0f) * 0.5f, (at.y[i] + 1.0f) * 0.5f, in.uv[i].z, in.uv[i].w};
    }
    else
    {
        for(int i = 0; i < 4; ++i) out.uv[i] = in.uv[i];
    }
    for(int i = 0; i < 4; ++i) out.colour[i] = in.colour[i];
}

ktQuad* ktRenderScene::queue(uint32_t layer, uint32_t sub_layer, const ktQuad& quad)
{
    ktQuadChunkPool* p = pool();
    if(!p) return nullptr;
    Prepared at;
    if(!prepare(layer, sub_layer, quad, *p, at)) return nullptr;
    // The returned quad stays editable until a later queue or reopen using this entry, a general
    // queue into the same cell, or collect closes it, or until reset_cells drops it unstored.
    OpenQuad& o = open_entry(at.cell);
    if(o.cell != kNoCell) close(o, *p);
    Cell& c = cells_[at.cell];
    ktStoredQuad* slot = c.chain.next_slot(*p);
    if(!slot) return nullptr;
    // The open copy carries its depth because it is a whole quad; close writes it into the
    // reserved slot.
    fill(o.quad, quad, at, cell_depth(at.cell, slot_));
    o.slot = slot;
    o.cell = at.cell;
    o.extra = 0;
    c.open = true;
    if(!o.listed)
    {
        o.listed = true;
        open_list_.push_back(uint32_t(&o - open_.data()));
    }
    return &o.quad;
}

float ktRenderScene::cell_depth(uint32_t cell, uint32_t slot) const
{
    // Each slot takes a band of 0.03125 (1/32) and each cell a share of it. With 16 cells, cell 4
    // in slot 1 gets 0.999 - (0.25 + 1) * 0.03125 = 0.9599375. Higher cells and slots get smaller
    // depths, and slots below 32 stay above 0.
    return 0.999f - (float(cell) / float(cell_count()) + float(slot)) * 0.03125f;
}

void ktRenderScene::set_cell_parameters(uint32_t layer, uint32_t sub_layer, const ktCellParameters& p)
{
    // The setters index by layer number, not layer order, so a cell's parameters stay with its
    // layer when the order is swapped.
    parameters_[parameter_cell(layer, sub_layer)] = p;
}

void ktRenderScene::set_cell_fog(uint32_t layer, uint32_t sub_layer, uint32_t fog)
{
    parameters_[parameter_cell(layer, sub_layer)].fog = fog;
}

void ktRenderScene::set_cell_visible(uint32_t layer, uint32_t sub_layer, bool visible)
{
    parameters_[parameter_cell(layer, sub_layer)].visible = visible;
}

void ktRenderScene::set_cell_scale(uint32_t layer, uint32_t sub_layer, float scale)
{
    parameters_[parameter_cell(layer, sub_layer)].scale = scale;
}

void ktRenderScene::set_cell_detail_factor(uint32_t layer, uint32_t sub_layer, float factor)
{
    parameters_[parameter_cell(layer, sub_layer)].detail_factor = factor;
}

float ktRenderScene::detail_factor(uint32_t layer, uint32_t sub_layer) const
{
    return parameters_[parameter_cell(layer, sub_layer)].detail_factor;
}

void ktRenderScene::reset_layer_order()
{
    for(uint32_t n = 0; n < order_.size(); ++n) order_[n] = n;
}

void ktRenderScene::swap_layer_order(uint32_t a, uint32_t b)
{
    // Indices past the table are ignored rather than clamped.
    if(a >= order_.size() || b >= order_.size()) return;
    std::swap(order_[a], order_[b]);
}

uint32_t ktRenderScene::layer_position(uint32_t layer) const
{
    // A layer past the table reads the last entry.
    return order_[std::min<size_t>(layer, order_.size() - 1)];
}

bool ktRenderScene::draw_rectangle(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2,
                                   float rotation, uint32_t colour)
{
    ktQuad q = make_rotated_quad((x1 + x2) * 0.5f, (y1 + y2) * 0.5f, x2 - x1, y2 - y1, rotation);
    // Flat colour is always flagged translucent, whatever the colour's alpha, so these quads go
    // through the translucent pass.
    q.key = make_state_key(0, kCodeFlatColour, kQuadTinted | kQuadTranslucent, 0);
    const ktVec4 c = colour_to_vec4(colour);
    for(ktVec4& v : q.colour) v = c;
    return queue_quad(layer, sub_layer, q);
}

bool ktRenderScene::draw_line(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2, float width,
                              uint32_t colour)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    // a runs along the line and b across it. From (0, 0) to (10, 0) with width 2 the corners are
    // (0, -1), (10, -1), (10, 1), (0, 1). Equal end points give atan2(0, 0) = 0 and a zero-length
    // box.
    const float length = std::sqrt(dx * dx + dy * dy);
    const float a = std::atan2(dy, dx);
    const float c = std::cos(a);
    const float s = std::sin(a);
    ktQuad q = make_box_quad((x1 + x2) * 0.5f, (y1 + y2) * 0.5f, c * length, s * length, -s * width, c * width);
    q.key = make_state_key(0, kCodeFlatColour, kQuadTinted | kQuadTranslucent, 0);
    const ktVec4 col = colour_to_vec4(colour);
    for(ktVec4& v : q.colour) v = col;
    return queue_quad(layer, sub_layer, q);
}

bool ktRenderScene::draw_gradient(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2,
                                  uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
    ktQuad q = make_box_quad((x1 + x2) * 0.5f, (y1 + y2) * 0.5f, x2 - x1, 0.0f, 0.0f, y2 - y1);
    q.key = make_state_key(0, kCodeFlatColour, kQuadTinted | kQuadTranslucent, 0);
    // With x1 < x2 and y1 < y2, c0 to c3 go to (x1, y1), (x2, y1), (x2, y2), (x1, y2).
    q.colour[0] = colour_to_vec4(c0);
    q.colour[1] = colour_to_vec4(c1);
    q.colour[2] = colour_to_vec4(c2);
    q.colour[3] = colour_to_vec4(c3);
    return queue_quad(layer, sub_layer, q);
}

bool ktRenderScene::draw_gradient_dithered(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2,
                                           uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
    // The noise texture id comes from the frame, so nothing is drawn without one.
    if(!kt_render_frame) return false;
    ktQuad q = make_box_quad((x1 + x2) * 0.5f, (y1 + y2) * 0.5f, x2 - x1, 0.0f, 0.0f, y2 - y1);
    // Only the top-left colour decides whether the gradient is blended.
    const uint8_t flags = (c0 >> 24) < 0xFF ? 0x1A : 0x0A;
    q.key = make_state_key(kt_render_frame->noise_texture, kCodeDitheredGradient, flags, 0);
    q.colour[0] = colour_to_vec4(c0);
    q.colour[1] = colour_to_vec4(c1);
    q.colour[2] = colour_to_vec4(c2);
    q.colour[3] = colour_to_vec4(c3);
    return queue_quad(layer, sub_layer, q);
}

void ktRenderScene::glass_edge(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2)
{
    draw_line(layer, sub_layer, x1, y1, x2, y2, 2.0f, 0x0FFFFFFF);
}

void ktRenderScene::draw_rectangle_glass(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2,
                                         float rotation, uint32_t colour)
{
    if(!kt_render_frame) return;
    const float cx = (x1 + x2) * 0.5f;
    const float cy = (y1 + y2) * 0.5f;
    const float w = x2 - x1;
    const float h = y2 - y1;

    // The blurred copy of what lies under the pane, a little larger.
    ktQuad blur = make_rotated_quad(cx, cy, w + 10.0f, h + 10.0f, rotation);
    blur.key = make_state_key(kt_render_frame->main_target, kCodeBlurX, kQuadScreenUv | kQuadTranslucent, 0);
    // The result is not checked: the pane is queued even when the blur is culled.
    queue_quad(layer, sub_layer, blur);

    // The pane samples that copy, so it must come after it: it always goes
    // into the translucent pass, where the blur quad is drawn. An opaque
    // colour blends to the same picture.
    ktQuad pane = make_rotated_quad(cx, cy, w, h, rotation);
    uint8_t flags = kQuadScreenUv | kQuadTranslucent;
    // Only the RGB part decides tinting: 0x80FFFFFF, white at any alpha, is untinted.
    if((colour & 0x00FFFFFF) != 0x00FFFFFF) flags |= kQuadTinted;
    pane.key = make_state_key(kt_render_frame->half_target, kCodeGlass, flags, 0);
    const ktVec4 c = colour_to_vec4(colour);
    for(ktVec4& v : pane.colour) v = c;
    // The flag is set only when the pane was queued, so a culled or invisible pane leaves it
    // unset.
    if(queue_quad(layer, sub_layer, pane)) glass_ = true;

    const ktVec4* p = pane.position; // world corners, before queuing
    // The edges go into the same cell after the pane, so they are stored after it.
    glass_edge(layer, sub_layer, p[0].x, p[0].y, p[1].x, p[1].y);
    glass_edge(layer, sub_layer, p[1].x, p[1].y, p[2].x, p[2].y);
    glass_edge(layer, sub_layer, p[2].x, p[2].y, p[3].x, p[3].y);
    glass_edge(layer, sub_layer, p[3].x, p[3].y, p[0].x, p[0].y);
}

bool ktRenderScene::update_last_quad(uint32_t layer, uint32_t sub_layer, const float corners[8])
{
    ktQuadChunkPool* p = pool();
    if(!p) return false;
    refresh_cells(*p);
    // The cell is picked by layer order, as in queue, while the scale below comes from the layer's
    // own parameters.
    ktQuad* q = reopen(storage_cell(layer, sub_layer), *p);
    if(!q) return false;
    // Device-space quads take the new corners as given. Other quads are mapped as they were when
    // queued, but are not culled again.
    if(key_flags(q->key) & kQuadDeviceSpace)
    {
        for(int i = 0; i < 4; ++i)
        {
            q->position[i].x = corners[2 * i];
            q->position[i].y = corners[2 * i + 1];
        }
    }
    else
    {
        const ktAffine t = device_transform().scaled(parameters_[parameter_cell(layer, sub_layer)].scale);
        for(int i = 0; i < 4; ++i)
        {
            q->position[i].x = t.apply_x(corners[2 * i], corners[2 * i + 1]);
            q->position[i].y = t.apply_y(corners[2 * i], corners[2 * i + 1]);
        }
    }
    return true;
}

void ktRenderScene::update_glass_texture(uint32_t layer, uint32_t sub_layer)
{
    if(!kt_render_frame) return;
    // Centre (0, 0) and edges of 2 give corners at -1 and 1, so with the device-space flag the
    // quad covers the whole view.
    ktQuad blur = make_box_quad(0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 2.0f);
    blur.key = make_state_key(kt_render_frame->main_target, kCodeBlurX,
                              kQuadDeviceSpace | kQuadScreenUv | kQuadTranslucent, 0);
    queue_quad(layer, sub_layer, blur);
}

void ktRenderScene::begin_trail(uint32_t layer, uint32_t sub_layer)
{
    // end_trail reuses this layer and sub-layer.
    trail_layer_ = layer;
    trail_sub_layer_ = sub_layer;
    // A unit box at the camera position carries the begin code; the end marker is built the same
    // way.
    ktQuad marker = make_box_quad(camera_.x, camera_.y, 1.0f, 0.0f, 0.0f, 1.0f);
    marker.key = make_state_key(0, kCodeTrailBegin, 0, 0);
    queue_quad(layer, sub_layer, marker);
}

void ktRenderScene::end_trail()
{
    ktQuad marker = make_box_quad(camera_.x, camera_.y, 1.0f, 0.0f, 0.0f, 1.0f);
    marker.key = make_state_key(0, kCodeTrailEnd, 0, 0);
    queue_quad(trail_layer_, trail_sub_layer_, marker);
}

void ktRenderScene::swap_in()
{
    if(kt_render_frame) kt_render_frame->swap_in(this);
}

void ktRenderScene::copy_render_settings(const ktRenderScene* other)
{
    if(!other || other == this) return;
    stars_ = other->stars_;
    // When the scenes differ in size, only the common prefix of the parameter tables is copied; a
    // null or self argument changes nothing.
    const size_t n = std::min(parameters_.size(), other->parameters_.size());
    std::copy_n(other->parameters_.begin(), n, parameters_.begin());
}

void ktRenderScene::collect(std::vector<ktFrameRun>& runs, uint32_t slot)
{
    ktQuadChunkPool* p = pool();
    // Headless or stale scenes add no runs; collect_scenes still gives them a marker.
    if(!p || cells_generation_ != p->generation()) return;
    // Open quads are written first so the chains hold every queued quad.
    close_all(*p);
    const uint32_t n = cell_count();
    // Cells whose quads are all of one kind are taken whole; mixed cells are
    // walked once per pass, each pass taking its own kind.
    bool any_translucent = false;
    // The opaque pass runs from the highest cell, which has the smallest depth, down to cell 0;
    // empty and all-translucent cells are skipped here.
    for(uint32_t cell = n; cell-- > 0;)
    {
        const Cell& c = cells_[cell];
        any_translucent = any_translucent || c.translucent != 0;
        if(c.chain.count == 0 || c.translucent == c.chain.count) continue;
        ktFrameRun run;
        run.kind = ktFrameRun::kChain;
        run.filter = c.translucent ? ktFrameRun::kOpaqueOnly : ktFrameRun::kAll;
        run.z = cell_depth(cell, slot);
        run.chain = c.chain.first;
        runs.push_back(run);
    }
    if(!any_translucent) return;
    for(uint32_t cell = 0; cell < n; ++cell)
    {
        const Cell& c = cells_[cell];
        if(c.translucent == 0) continue;
        ktFrameRun run;
        run.kind = ktFrameRun::kChain;
        // For example, a cell of 5 quads with 2 translucent gives a kOpaqueOnly run in the first
        // pass and a kTranslucentOnly run here, while a cell with 3 of 3 translucent appears only
        // here, as kAll.
        run.filter = c.translucent == c.chain.count ? ktFrameRun::kAll : ktFrameRun::kTranslucentOnly;
        run.z = cell_depth(cell, slot);
        run.chain = c.chain.first;
        runs.push_back(run);
    }
}

void ktRenderScene::collect(ktDrawList& list, uint32_t slot)
{
    std::vector<ktFrameRun> runs;
    // The same filter as the frame's draw list is applied, and the whole quads are kept in
    // listed_, whose pointers are taken only once it is complete.
    collect(runs, slot);
    const ktQuadChunkPool* p = pool();
    listed_.clear();
    for(const ktFrameRun& run : runs)
        for(const ktQuadChunk* c = run.chain; c; c = c->next)
            for(uint32_t i = 0; i < c->count; ++i)
            {
                const ktStoredQuad& q = c->quads[i];
                const bool translucent = (key_flags(q.key) & kQuadTranslucent) != 0;
                if(run.filter != ktFrameRun::kAll && translucent != (run.filter == ktFrameRun::kTranslucentOnly))
                    continue;
                listed_.emplace_back();
                load_quad(listed_.back(), q, *p, run.z);
            }
    for(ktQuad& q : listed_) list.append(&q);
}

void ktRenderScene::clear_frame()
{
    // Open quads are dropped unstored along with the chains.
    reset_cells();
    glass_ = false;
}

void ktRenderScene::reset_cells()
{
    for(Cell& c : cells_) c = Cell{};
    for(uint32_t i : open_list_)
    {
        open_[i].cell = kNoCell;
        open_[i].listed = false;
    }
    open_list_.clear();
}

bool ktRenderScene::mark_collected(uint64_t round)
{
    // True only the first time a round is seen.
    if(collected_round_ == round) return false;
    collected_round_ = round;
    return true;
}
