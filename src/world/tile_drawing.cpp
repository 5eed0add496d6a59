/*
 * Draws the world layers of a scene: tile bodies, edge strips and caps, filth, the props of live
 * segments and region backdrops, and a hashed star field. Each public function turns the current
 * camera's view into spans of tile, segment, region or star-cell coordinates, cut to a maximum
 * around the camera, and looks segments up in the segment store. Tiles go out through ctx.sink as
 * polygons, bands and framed sprites. At full detail into a render sink that can cache,
 * fresh_cache records each segment layer's quads once, and draw_layer replays them until cells,
 * filth, draw tables or sprites change. kt_draw_hash values choose frame variants, so each tile
 * draws the same way every frame.
 */
#include "world/tile_drawing.h"

#include "render/screen_size.h"
#include "sprites/sprite_draw.h"
#include "sprites/sprite_manager.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world/scene_segment.h"
#include "world/tile_shapes.h"
#include "world/world_draw_hash.h"
#include "world/render_draw_sink.h"
#include "world/world_draw_sink.h"
#include "world/world_draw_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Tile size in pixels: tile coordinates times this give world pixels, and tiles in odd columns or
// rows start this far into an image.
constexpr float kTile = 48.0f;
// Degrees to radians (pi / 180).
constexpr float kDegrees = 0.017453292f;
// A 48 px run with a 24 px rise has a side of sqrt(48² + 24²) ≈ 53.7 = 48 × 1.118 px.
constexpr float kSlopeStretch = 1.1180340f;    // sqrt(1.25): the sides of two-tile slopes
// 72 × 0.9428 ≈ 67.9 px, the 48√2 diagonal of one tile.
constexpr float kDiagonalStretch = 0.9428090f; // sqrt(2) * 2 / 3: 72 texels over a 45-degree side
// Views so wide that walking them would stall the frame (a camera zoomed to
// nothing) are cut to this many segments around the camera on each axis.
constexpr int32_t kMaxSegmentSpan = 512;

// Sides and caps mostly turn by whole degrees: their sines come from a
// table of the same approximation.
struct SineTable {
    // One entry per whole degree from -360 to 360; degree d is at index d + 360.
    float v[721];
    SineTable()
    {
        for(int d = -360; d <= 360; ++d) v[d + 360] = fast_sine(float(d) * kDegrees);
    }
};
const SineTable kSines;

float sine_deg(float degrees)
{
    const int d = int(degrees);
    if(float(d) == degrees && d >= -360 && d <= 360) return kSines.v[d + 360];
    return fast_sine(degrees * kDegrees);
}
// Because this is computed as 90 - x, whole degrees also hit the table: cosine_deg(0) reads
// v[450].
float cosine_deg(float degrees) { return sine_deg(90.0f - degrees); }

// Floor of a float as a tile-like coordinate, saturated.
int32_t floor_to_int(float v)
{
    const float f = std::floor(v);
    // NaN is the only value for which f == f is false, and it maps to 0.
    if(!(f == f)) return 0;
    // Values are saturated at ±1e9, so an enormous view cannot overflow int32. For example,
    // floor_to_int(-0.5) is -1.
    if(f >= 1.0e9f) return 1000000000;
    if(f <= -1.0e9f) return -1000000000;
    return int32_t(f);
}

struct Span {
    int32_t first, last;
};

// An inclusive range [floor(lo), floor(hi)], cut around `centre` when huge.
Span span(float lo, float hi, int32_t centre, int32_t max_span)
{
    Span s{floor_to_int(lo), floor_to_int(hi)};
    // The width is compared in 64-bit to avoid overflow. For example, [-2000, 2000] with max_span
    // 512 around 0 is cut to [-512, 512]; spans of at most 2 × max_span are kept whole.
    if(int64_t(s.last) - int64_t(s.first) > int64_t(2) * max_span)
    {
        s.first = std::max(s.first, centre - max_span);
        s.last = std::min(s.last, centre + max_span);
    }
    return s;
}

ktDrawPicture picture(const ktSprite& sprite, uint32_t id, uint32_t frame, uint32_t palette)
{
    // The frame record is looked up here and may be null; every emitter checks it before drawing.
    return {&sprite, id, frame, palette, sprite.frame(frame, palette)};
}

// --- Strips ---------------------------------------------------------------------

// One strip laid along a side. Horizontal strips run along the frame's x
// axis (top and bottom edges, all filth), vertical ones along its y axis
// (walls).
struct Strip {
    // Horizontal strips map the band along x, vertical ones along y.
    bool vertical = false;
    // s is where the band starts along the image and len is its length in texels.
    float s = 0.0f, len = 48.0f;
    // Stretches the along axis from texels to world pixels.
    float factor = 1.0f;
    float rotation = 0.0f;      // degrees
    float x = 0.0f, y = 0.0f;   // anchor corner plus offset, pixels
    float d1 = 0.0f, d2 = 0.0f; // end deltas, degrees
    // Flips the across axis of vertical strips; -1 is used for right walls.
    float mirror = 1.0f;
};

// Cuts the strip's band out of the frame image and emits it as a quad. The ends are slanted by the
// two end deltas and the quad is rotated and moved to the anchor in world space.
void emit_strip(const ktWorldDrawContext& ctx, uint32_t layer, uint32_t sub, const ktDrawPicture& pic, const Strip& st)
{
    const ktSpriteFrame* f = pic.record;
    if(!f || f->piece_count == 0) return;
    const float top = f->rect[0], left = f->rect[1], bottom = f->rect[2], right = f->rect[3];
    // Band along the strip (a) and across it (b), clamped into the image.
    float a0, a1, b0, b1;
    if(!st.vertical)
    {
        // The along range is clamped into the image. The across range is a fixed ±48 band, clamped
        // the same way.
        a0 = std::clamp(st.s, left, right);
        a1 = std::clamp(st.s + st.len, left, right);
        b0 = std::clamp(-48.0f, top, bottom);
        b1 = std::clamp(48.0f, top, bottom);
    }
    else
    {
        a0 = std::clamp(st.s, top, bottom);
        a1 = std::clamp(st.s + st.len, top, bottom);
        b0 = std::clamp(-48.0f, left, right);
        b1 = std::clamp(48.0f, left, right);
    }
    // An empty band (the image misses it, or NaN) emits nothing.
    if(!(a0 < a1) || !(b0 < b1)) return;
    // A zero delta skips tan and leaves that end square.
    const float t1 = st.d1 != 0.0f ? std::tan(st.d1 * kDegrees) : 0.0f;
    const float t2 = st.d2 != 0.0f ? std::tan(st.d2 * kDegrees) : 0.0f;
    // Ends cut at the half angles: shift along the strip by the position
    // across it, with a little overlap (k = 1 on the near side, 1.5 far).
    const float start_near = a0 - (b0 * t1 + 1.0f * std::fabs(t1));
    // Worked case: d1 = 45 gives t1 ≈ 1. With the band at -48..48, start_near = a0 + 47 and
    // start_far = a0 - 49.5, so the start end slants across the strip.
    const float start_far = a0 - (b1 * t1 + 1.5f * std::fabs(t1));
    const float end_near = a1 - (b0 * t2 - 1.0f * std::fabs(t2));
    const float end_far = a1 - (b1 * t2 - 1.5f * std::fabs(t2));
    // Whole-degree rotations take the table path.
    const float c = cosine_deg(st.rotation), s = sine_deg(st.rotation);
    // Corners in band order: (a0, b0), (a1, b0), (a1, b1), (a0, b1).
    const float along[4] = {start_near, end_near, end_far, start_far};
    const float across[4] = {b0, b0, b1, b1};
    float world[8];
    for(int k = 0; k < 4; ++k)
    {
        if(!st.vertical)
        {
            // Horizontal: along becomes the local x (stretched) and across the local y, rotated,
            // then moved to the anchor.
            const float fx = st.factor * along[k], y = across[k];
            world[2 * k] = fx * c - y * s + st.x;
            world[2 * k + 1] = fx * s + y * c + st.y;
        }
        else
        {
            // Vertical: across becomes the local x (mirrored) and along the local y (stretched).
            const float mx = st.mirror * across[k], fy = st.factor * along[k];
            world[2 * k] = mx * c - fy * s + st.x;
            world[2 * k + 1] = mx * s + fy * c + st.y;
        }
    }
    float rect[4];
    float ordered[8];
    if(!st.vertical)
    {
        // For horizontal strips frame x is along, so the band corners already follow frame order.
        rect[0] = a0;
        rect[1] = b0;
        rect[2] = a1;
        rect[3] = b1;
        std::copy(world, world + 8, ordered);
    }
    else
    {
        // Frame x is across the strip: the band's top-left is (b0, a0) and
        // its corners in frame order are (b0, a0), (b1, a0), (b1, a1), (b0, a1).
        rect[0] = b0;
        rect[1] = a0;
        rect[2] = b1;
        rect[3] = a1;
        // Frame corner 1, which is (b1, a0), is band corner 3, which is (a0, b1); corner 3 is band
        // corner 1. Corners 0 and 2 stay where they are.
        const int from[4] = {0, 3, 2, 1};
        for(int k = 0; k < 4; ++k)
        {
            ordered[2 * k] = world[2 * from[k]];
            ordered[2 * k + 1] = world[2 * from[k] + 1];
        }
    }
    // rect is the source rectangle in the frame and ordered holds the four world corners in the
    // same corner order.
    ctx.sink.band(layer, sub, pic, rect, ordered);
}

// Places a cap frame with its origin at a tile corner given in tile units. mirror negates the x
// column, so right-side caps are reflected.
void emit_cap(const ktWorldDrawContext& ctx, uint32_t layer, uint32_t sub, const ktDrawPicture& pic, float cx, float cy,
              float rotation, float mirror)
{
    if(!pic.record || pic.record->piece_count == 0) return;
    const float c = cosine_deg(rotation), s = sine_deg(rotation);
    ktAffine m;
    m.tx = kTile * cx;
    m.ty = kTile * cy;
    m.xx = c * mirror;
    m.xy = -s;
    m.yx = s * mirror;
    m.yy = c;
    ctx.sink.frame(layer, sub, pic, m);
}

struct Corner {
    float x, y;
};

// One row of the side tables: where the strip lies and where its caps go.
struct SideLayout {
    Strip strip;
    Corner first, second; // cap corners, tile units
    float cap_rotation = 0.0f;
};

// --- Edges -------------------------------------------------------------------------

SideLayout edge_layout(unsigned side, int32_t x, int32_t y, const ktTileShape& shape)
{
    // Works out where a side's 48-texel strip lies and which tile corners its caps go on. Odd
    // tiles take the image's second 48 texels, and the anchor is pulled back by that amount, so
    // neighbouring tiles continue the image.
    const int a = shape.angle;
    const float e = shape.exact_angle;
    const bool off = shape.offset != 0;
    // For example x = 3 gives P = 48, so that tile draws texels 48..96 at world x 144..192.
    const float P = (x & 1) ? 48.0f : 0.0f, Q = (y & 1) ? 48.0f : 0.0f;
    const float fx = float(x), fy = float(y);
    SideLayout r;
    Strip& st = r.strip;
    // (ax, ay) is the anchoring tile corner in tile units; (ox, oy) is an extra offset in pixels.
    float ax = fx, ay = fy, ox = 0.0f, oy = 0.0f;
    switch(side)
    {
    case kt_side_top:
        st.s = P;
        // The ±26 branches are the half-height slopes: the pull-back is P across and P/2 along y,
        // the run and rise of a 1-in-2 slope. Offset shapes sit a further 24 px, half a tile,
        // along y.
        if(a == 26)
        {
            ox = -P, oy = off ? 24.0f - P / 2 : -P / 2;
            st.factor = kSlopeStretch, st.rotation = e;
            r.first = {fx, fy}, r.second = {fx + 1, fy + 1}, r.cap_rotation = 26;
        }
        else if(a == -26)
        {
            ay = fy + (off ? 1 : 0);
            ox = -P, oy = off ? P / 2 : 24.0f + P / 2;
            st.factor = kSlopeStretch, st.rotation = e;
            r.first = {fx, fy + 1}, r.second = {fx + 1, fy}, r.cap_rotation = -26;
        }
        else if(a == 45 || a == -45)
        {
            if(a == -45) ay = fy + 1;
            // 45-degree sides always draw the full 72-texel band from 0, with no odd-tile offset.
            st.s = 0, st.len = 72, st.factor = kDiagonalStretch, st.rotation = float(a);
            r.first = {fx, ay}, r.second = {fx + 1, a == 45 ? fy + 1 : fy}, r.cap_rotation = float(a);
        }
        else
        {
            // Flat top: ox = -P puts texel P at the tile's left edge.
            ox = -P;
            r.first = {fx, fy}, r.second = {fx + 1, fy};
            // The cap turns only with top-facing angles; any other angle caps flat.
            r.cap_rotation = (a >= -89 && a <= 89) ? float(a) : 0.0f;
        }
        break;
    case kt_side_bottom:
        st.s = P;
        if(a == 135)
        {
            ay = fy + 1;
            st.s = 0, st.len = 72, st.factor = kDiagonalStretch, st.rotation = 315;
            r.first = {fx, fy + 1}, r.second = {fx + 1, fy}, r.cap_rotation = 315;
        }
        else if(a == -135)
        {
            st.s = 0, st.len = 72, st.factor = kDiagonalStretch, st.rotation = 45;
            r.first = {fx, fy}, r.second = {fx + 1, fy + 1}, r.cap_rotation = 45;
        }
        else if(a == 154)
        {
            ay = off ? fy : fy + 1;
            ox = -P, oy = off ? 24.0f + P / 2 : P / 2;
            st.factor = kSlopeStretch, st.rotation = e + 180.0f;
            r.first = {fx, fy + 1}, r.second = {fx + 1, fy}, r.cap_rotation = 334;
        }
        else if(a == -154)
        {
            ox = -P, oy = off ? -P / 2 : 24.0f - P / 2;
            st.factor = kSlopeStretch, st.rotation = e + 180.0f;
            r.first = {fx, fy}, r.second = {fx + 1, fy + 1}, r.cap_rotation = 26;
        }
        else
        {
            // Bottom sides are anchored on the tile's lower row.
            ay = fy + 1;
            ox = -P;
            r.first = {fx, fy + 1}, r.second = {fx + 1, fy + 1};
            // Cap turn for flat bottoms: angles in [-90, 90] use 360, the rest a + 180.
            r.cap_rotation = (a >= -90 && a <= 90) ? 360.0f : float(a + 180);
        }
        break;
    case kt_side_left:
        // Walls run along y and use Q, the odd-row offset, in the same way P is used for columns.
        st.vertical = true, st.s = Q, st.mirror = 1.0f;
        if(a == -64)
        {
            ax = fx + (off ? 1 : 0);
            ox = off ? Q / 2 : 24.0f + Q / 2, oy = -Q;
            st.factor = kSlopeStretch, st.rotation = e + 90.0f;
            r.first = {fx + 1, fy}, r.second = {fx, fy + 1}, r.cap_rotation = 26;
        }
        else if(a == -116)
        {
            ox = off ? 24.0f - Q / 2 : -Q / 2, oy = -Q;
            st.factor = kSlopeStretch, st.rotation = e + 90.0f;
            r.first = {fx, fy}, r.second = {fx + 1, fy + 1}, r.cap_rotation = -26;
        }
        else
        {
            oy = -Q;
            // For example a = -80 gives a rotation of 10; a non-negative angle is treated as -90
            // and gives 0.
            st.rotation = float((a < 0 ? a : -90) + 90);
            r.first = {fx, fy}, r.second = {fx, fy + 1}, r.cap_rotation = st.rotation;
        }
        break;
    default: // right
        // Right walls share the left walls' frames and are drawn mirrored.
        st.vertical = true, st.s = Q, st.mirror = -1.0f;
        if(a == 64)
        {
            ox = off ? -Q / 2 : 24.0f - Q / 2, oy = -Q;
            st.factor = kSlopeStretch, st.rotation = e - 90.0f;
            r.first = {fx, fy}, r.second = {fx + 1, fy + 1}, r.cap_rotation = -26;
        }
        else if(a == 116)
        {
            ax = fx + 1 - (off ? 1 : 0);
            ox = off ? 24.0f + Q / 2 : Q / 2, oy = -Q;
            st.factor = kSlopeStretch, st.rotation = e - 90.0f;
            r.first = {fx + 1, fy}, r.second = {fx, fy + 1}, r.cap_rotation = 26;
        }
        else
        {
            ax = fx + 1;
            oy = -Q;
            // For example a = 100 gives 10; a non-positive angle is treated as 90 and gives 0.
            st.rotation = float((a > 0 ? a : 90) - 90);
            r.first = {fx + 1, fy}, r.second = {fx + 1, fy + 1}, r.cap_rotation = st.rotation;
        }
        break;
    }
    // The anchor is converted from tile units to pixels, then the pixel offset is added.
    st.x = kTile * ax + ox;
    st.y = kTile * ay + oy;
    return r;
}

// Strip frame, first cap frame, second cap frame and sub-layer of each side.
struct EdgeFrames {
    // divisor picks the strip variant from the tile hash; strip is the first of three strip
    // frames; sub is the sub-layer.
    uint32_t divisor, strip, first_cap, second_cap, sub;
};
constexpr EdgeFrames kEdgeFrames[4] = {
    {432, 16, 15, 19, kSubTopEdges},
    {632, 21, 20, 24, kSubBottomEdges},
    {728, 26, 25, 29, kSubWalls},
    {152, 26, 25, 29, kSubWalls},
};

// Draws each side that is marked drawn or collision: a strip with end deltas from the cell, plus
// cap frames where the cap bits are set.
void draw_edges(const ktWorldDrawContext& ctx, uint32_t layer, int32_t x, int32_t y, const ktTileCell& cell,
                const ktSprite& sprite, uint32_t id, uint32_t h)
{
    const ktTileShape& shape = kt_tile_shape(cell.shape());
    const uint32_t palette = cell.sprite_palette();
    for(unsigned side = 0; side < 4; ++side)
    {
        const uint8_t edge = cell.edge(side);
        if(!(edge & (kEdgeDrawn | kEdgeCollision))) continue;
        const EdgeFrames& ef = kEdgeFrames[side];
        SideLayout lay = edge_layout(side, x, y, shape);
        // These are the signed end angles stored in the cell, used as degrees.
        lay.strip.d1 = cell.end_angle(side, 0);
        lay.strip.d2 = cell.end_angle(side, 1);
        // The frame is strip + (h / divisor) % 3. For example h = 1000 on the top side gives 2, so
        // frame 18.
        emit_strip(ctx, layer, ef.sub, picture(sprite, id, ef.strip + (h / ef.divisor) % 3, palette), lay.strip);
        const float mirror = side == kt_side_right ? -1.0f : 1.0f;
        if(edge & kEdgeCapFirst)
            emit_cap(ctx, layer, ef.sub, picture(sprite, id, ef.first_cap, palette), lay.first.x, lay.first.y,
                     lay.cap_rotation, mirror);
        if(edge & kEdgeCapSecond)
            emit_cap(ctx, layer, ef.sub, picture(sprite, id, ef.second_cap, palette), lay.second.x, lay.second.y,
                     lay.cap_rotation, mirror);
    }
}

// --- Filth -------------------------------------------------------------------------

struct FilthLayout {
    Strip strip;
    Corner cap0, cap6;
    float cap_rotation = 0.0f;
    // Split sides draw a second piece with a different frame.
    bool split = false;               // 45-degree sides: a piece of 48 and one of 24
    float second_x = 0, second_y = 0; // the second piece's offset
};

// Like edge_layout, but every filth strip draws texels 0..48 with no odd-tile offset. Bottom and
// left strips are anchored at the far corner and run backwards. cap0 and cap6 are the corners for
// frames 0 and 6.
FilthLayout filth_layout(unsigned side, int32_t x, int32_t y, const ktTileShape& shape)
{
    const int a = shape.angle;
    const float e = shape.exact_angle;
    const bool off = shape.offset != 0;
    const float fx = float(x), fy = float(y);
    FilthLayout r;
    Strip& st = r.strip;
    st.s = 0;
    st.len = 48;
    float ax = fx, ay = fy, ox = 0, oy = 0;
    switch(side)
    {
    case kt_side_top:
        if(a == 26)
        {
            oy = off ? 24.0f : 0.0f;
            st.factor = kSlopeStretch, st.rotation = e;
            r.cap0 = {fx, fy}, r.cap6 = {fx + 1, fy + 1}, r.cap_rotation = 26;
        }
        else if(a == -26)
        {
            ay = fy + (off ? 1 : 0);
            oy = off ? 0.0f : 24.0f;
            st.factor = kSlopeStretch, st.rotation = e;
            r.cap0 = {fx, fy + 1}, r.cap6 = {fx + 1, fy}, r.cap_rotation = -26;
        }
        else if(a == 45 || a == -45)
        {
            if(a == -45) ay = fy + 1;
            // An offset of 32 px on each axis is 32√2 ≈ 45.25 = 48 × kDiagonalStretch, so the
            // second piece starts where the first 48-texel piece ends.
            r.split = true, r.second_x = 32, r.second_y = a == 45 ? 32.0f : -32.0f;
            st.factor = kDiagonalStretch, st.rotation = e;
            r.cap0 = {ax, ay}, r.cap6 = {fx + 1, a == 45 ? fy + 1 : fy}, r.cap_rotation = float(a);
        }
        else
        {
            r.cap0 = {fx, fy}, r.cap6 = {fx + 1, fy}, r.cap_rotation = 0;
        }
        break;
    case kt_side_bottom:
        if(a == 135 || a == -135)
        {
            ax = fx + 1, ay = a == 135 ? fy : fy + 1;
            r.split = true, r.second_x = -32, r.second_y = a == 135 ? 32.0f : -32.0f;
            st.factor = kDiagonalStretch, st.rotation = e;
            r.cap0 = {ax, ay}, r.cap6 = {fx, a == 135 ? fy + 1 : fy}, r.cap_rotation = float(a);
        }
        else if(a == 154)
        {
            ax = fx + 1;
            oy = off ? 0.0f : 24.0f;
            st.factor = kSlopeStretch, st.rotation = e;
            r.cap0 = {fx + 1, fy}, r.cap6 = {fx, fy + 1}, r.cap_rotation = 154;
        }
        else if(a == -154)
        {
            ax = fx + 1, ay = off ? fy : fy + 1;
            oy = off ? 24.0f : 0.0f;
            st.factor = kSlopeStretch, st.rotation = e;
            r.cap0 = {fx + 1, fy + 1}, r.cap6 = {fx, fy}, r.cap_rotation = -154;
        }
        else
        {
            ax = fx + 1, ay = fy + 1;
            // A flat bottom is anchored bottom-right and turned 180 degrees, so it runs right to
            // left; kFilthStartEnd swaps its ends to match.
            st.rotation = 180;
            r.cap0 = {fx + 1, fy + 1}, r.cap6 = {fx, fy + 1}, r.cap_rotation = 180;
        }
        break;
    case kt_side_left:
        if(a == -64)
        {
            ay = fy + 1;
            ox = off ? 24.0f : 0.0f;
            st.factor = kSlopeStretch, st.rotation = e;
            r.cap0 = {fx, fy + 1}, r.cap6 = {fx + 1, fy}, r.cap_rotation = -64;
        }
        else if(a == -116)
        {
            ax = fx + (off ? 1 : 0), ay = fy + 1;
            ox = off ? 0.0f : 24.0f;
            st.factor = kSlopeStretch, st.rotation = e;
            r.cap0 = {fx + 1, fy + 1}, r.cap6 = {fx, fy}, r.cap_rotation = -116;
        }
        else
        {
            ay = fy + 1;
            // Anchored at the lower corner, so the strip runs upward.
            st.rotation = float(a < 0 ? a : -90);
            r.cap0 = {fx, fy + 1}, r.cap6 = {fx, fy}, r.cap_rotation = st.rotation;
        }
        break;
    default: // right
        if(a == 64)
        {
            ox = off ? 0.0f : 24.0f;
            st.factor = kSlopeStretch, st.rotation = e;
            r.cap0 = {fx + 1, fy + 1}, r.cap6 = {fx, fy}, r.cap_rotation = 64;
        }
        else if(a == 116)
        {
            ax = fx + 1 - (off ? 1 : 0);
            ox = off ? 24.0f : 0.0f;
            st.factor = kSlopeStretch, st.rotation = e;
            r.cap0 = {fx, fy + 1}, r.cap6 = {fx + 1, fy}, r.cap_rotation = 116;
        }
        else
        {
            ax = fx + 1;
            st.rotation = float(a > 0 ? a : 90);
            r.cap0 = {fx + 1, fy + 1}, r.cap6 = {fx + 1, fy}, r.cap_rotation = st.rotation;
        }
        break;
    }
    st.x = kTile * ax + ox;
    st.y = kTile * ay + oy;
    return r;
}

// Per-side divisors of the filth hash; the quotient picks the frame variant.
constexpr uint32_t kFilthDivisors[4] = {1254, 533, 632, 862};
// Delta bytes (end index) in the order each strip runs: top 2, 3; bottom
// 5, 4; left 7, 6; right 8, 9.
constexpr unsigned kFilthStartEnd[4] = {0, 1, 1, 0};

// Draws each side with a non-zero filth value using that value's sprite: one strip (or two for
// split sides) with frames 1 to 5, plus caps with frames 0 and 6.
void draw_filth(const ktWorldDrawContext& ctx, int32_t x, int32_t y, const ktTileCell& cell,
                const ktFilthElement& filth)
{
    const ktWorldDrawTables& tables = ctx.scene.draw_tables();
    const ktTileShape& shape = kt_tile_shape(cell.shape());
    const uint32_t g = kt_draw_hash::filth(x, y);
    for(unsigned side = 0; side < 4; ++side)
    {
        const uint8_t v = filth.value(side);
        if(v == 0) continue;
        // A value with no sprite id, or a sprite that is not loaded, skips the side.
        const uint32_t id = tables.filth_sprite(v);
        const ktSprite* sprite = id ? ctx.sprites->sprite(id) : nullptr;
        if(!sprite) continue;
        // Values up to 8 go on the filth sub-layer and higher ones on the spikes sub-layer.
        const uint32_t sub = v <= 8 ? kSubFilth : kSubSpikes;
        const uint32_t q = g / kFilthDivisors[side];
        FilthLayout lay = filth_layout(side, x, y, shape);
        const unsigned start = kFilthStartEnd[side];
        // d1 is the delta at the end where the strip begins. For example, the bottom side starts
        // at end 1.
        const float d1 = filth.end_delta(side, start), d2 = filth.end_delta(side, 1 - start);
        if(!lay.split)
        {
            lay.strip.d1 = d1;
            lay.strip.d2 = d2;
            emit_strip(ctx, kFilthLayer, sub, picture(*sprite, id, q % 5 + 1, 0), lay.strip);
        }
        else
        {
            Strip first = lay.strip;
            first.d1 = d1;
            // The inner ends where the two pieces meet stay square.
            first.d2 = 0;
            emit_strip(ctx, kFilthLayer, sub, picture(*sprite, id, q % 5 + 1, 0), first);
            Strip second = lay.strip;
            second.len = 24;
            second.x += lay.second_x;
            second.y += lay.second_y;
            second.d1 = 0;
            second.d2 = d2;
            // The second piece always gets a different frame from the first. For example q % 5 = 4
            // gives frames 5 and 2.
            emit_strip(ctx, kFilthLayer, sub, picture(*sprite, id, (q % 5 + 2) % 5 + 1, 0), second);
        }
        // Frame 0 caps the top side's first end and the other sides' second.
        const bool cap0 = filth.end_cap(side, side == kt_side_top ? 0 : 1);
        const bool cap6 = filth.end_cap(side, side == kt_side_top ? 1 : 0);
        const float mirror = side == kt_side_right ? -1.0f : 1.0f;
        if(cap0)
            emit_cap(ctx, kFilthLayer, sub, picture(*sprite, id, 0, 0), lay.cap0.x, lay.cap0.y, lay.cap_rotation,
                     mirror);
        if(cap6)
            emit_cap(ctx, kFilthLayer, sub, picture(*sprite, id, 6, 0), lay.cap6.x, lay.cap6.y, lay.cap_rotation,
                     mirror);
    }
}

// --- Tiles ---------------------------------------------------------------------------

void draw_body(const ktWorldDrawContext& ctx, uint32_t layer, int32_t x, int32_t y, const ktTileCell& cell,
               const ktSprite& sprite, uint32_t id, uint32_t h)
{
    // Any of 15 frames can be chosen by the hash; zoomed out uses h = 0 and so frame 0.
    const ktDrawPicture pic = picture(sprite, id, h % 15, cell.sprite_palette());
    if(!pic.record || pic.record->piece_count == 0) return;
    const ktTileShape& shape = kt_tile_shape(cell.shape());
    // As with edges, odd tiles take the image's second 48 texels, so a 2×2 block of tiles covers a
    // 96×96 area of the image.
    const float px = (x & 1) ? kTile : 0.0f, py = (y & 1) ? kTile : 0.0f;
    const float wx = kTile * float(x), wy = kTile * float(y);
    float frame_points[8], world_points[8];
    for(int k = 0; k < 4; ++k)
    {
        // The same shape corners are placed once in frame space for texturing and once in world
        // space.
        frame_points[2 * k] = shape.x[k] * kTile + px;
        frame_points[2 * k + 1] = shape.y[k] * kTile + py;
        world_points[2 * k] = shape.x[k] * kTile + wx;
        world_points[2 * k + 1] = shape.y[k] * kTile + wy;
    }
    ctx.sink.polygon(layer, kSubBodies, pic, frame_points, world_points);
}

bool stored_block_exists(const ktSegmentStore& store, int32_t sx, int32_t sy)
{
    const ktLevelRegion* region = store.level_store().find(kt_segment_to_region(sx), kt_segment_to_region(sy));
    // True when the newest stored block (current over base) exists for the segment.
    return region && region->newest_block(kt_region_block_index(sx, sy));
}

// One cell: its body, then at full detail its edges and filth.
void draw_cell(const ktWorldDrawContext& ctx, uint32_t layer, int32_t x, int32_t y, const ktTileCell& cell,
               const ktFilthElement* filth, bool zoomed_out, bool show_unsprited)
{
    // Non-solid cells draw nothing.
    if(!cell.solid()) return;
    const uint32_t id = ctx.scene.draw_tables().tile_sprite(cell.sprite_set(), cell.sprite_tile());
    const ktSprite* sprite = id && ctx.sprites ? ctx.sprites->sprite(id) : nullptr;
    if(!sprite)
    {
        // The marker rectangle appears only when the tables have no sprite id for the tile, not
        // when a known sprite failed to load.
        if(show_unsprited && !id)
            ctx.sink.rectangle(layer, kSubBodies, kTile * float(x), kTile * float(y), kTile * float(x + 1),
                               kTile * float(y + 1), 0x55FFFFFF);
        return;
    }
    // The hash fixes the frame variants per position and layer.
    const uint32_t h = zoomed_out ? 0 : kt_draw_hash::tile(x, y, layer);
    draw_body(ctx, layer, x, y, cell, *sprite, id, h);
    // Zoomed out, only bodies are drawn.
    if(zoomed_out) return;
    draw_edges(ctx, layer, x, y, cell, *sprite, id, h);
    // Filth is drawn only when one of its first two bytes is non-zero.
    if(filth && (filth->bytes[0] | filth->bytes[1])) draw_filth(ctx, x, y, cell, *filth);
}

// The segment layer's quad cache, rebuilt through the sink when anything it
// was built from changed since.
const ktTileLayerCache& fresh_cache(const ktWorldDrawContext& ctx, ktRenderDrawSink& sink, const ktSceneSegment& seg,
                                    uint32_t layer, const ktTileCell* cells, const ktFilthElement* filth)
{
    // Each segment keeps one cache per layer.
    ktTileLayerCache& c = seg.draw_cache(layer);
    const uint32_t n = seg.data().cell_count();
    const uint64_t tables = ctx.scene.draw_tables().generation;
    const uint64_t sprites = ctx.sprites->generation();
    // The cache is reused only if the table and sprite generations, the sprite manager, and byte
    // copies of the cells and filth all match. This costs a compare of the whole layer on every
    // call.
    const bool same =
        c.valid && c.tables_generation == tables && c.sprites == ctx.sprites && c.sprites_generation == sprites &&
        c.cells.size() == n && std::memcmp(c.cells.data(), cells, n * sizeof(ktTileCell)) == 0 &&
        (filth ? c.filth.size() == n && std::memcmp(c.filth.data(), filth, n * sizeof(ktFilthElement)) == 0
               : c.filth.empty());
    if(same) return c;
    // The copies are kept for the next compare.
    c.cells.assign(cells, cells + n);
    if(filth)
        c.filth.assign(filth, filth + n);
    else
        c.filth.clear();
    c.quads.clear();
    const int32_t bx = seg.x() * kSegmentTiles, by = seg.y() * kSegmentTiles;
    sink.record_into(&c.quads);
    for(int32_t ly = 0; ly < kSegmentTiles; ++ly)
        for(int32_t lx = 0; lx < kSegmentTiles; ++lx)
        {
            const int32_t index = lx + kSegmentTiles * ly;
            // Every quad is tagged with its cell index, and cells are walked in order, so the
            // quads end up sorted by index; draw_layer's partition_point depends on this.
            sink.record_tile(uint16_t(index));
            // Recorded as full detail with no marker rectangles, the only mode in which draw_layer
            // uses the cache.
            draw_cell(ctx, layer, bx + lx, by + ly, cells[index], filth ? &filth[index] : nullptr, false, false);
        }
    // Recording stops so that later draws go to the frame.
    sink.record_into(nullptr);
    c.valid = true;
    c.tables_generation = tables;
    c.sprites = ctx.sprites;
    c.sprites_generation = sprites;
    return c;
}

// Draws the visible cells of one layer segment by segment, from the cache or cell by cell. Zoomed
// out, segments that are not live but have stored blocks are shown as outlines.
void draw_layer(const ktWorldDrawContext& ctx, uint32_t layer, bool zoomed_out, bool show_unsprited)
{
    const ktScene& scene = ctx.scene;
    const ktSegmentStore* store = scene.segment_store();
    if(!store) return;
    // The view is in tile units, with a 6-tile margin.
    const kt_rectangle view = kt_world_view(ctx, layer, kSubBodies, kTile, 6.0f);
    const camera cam = scene.get_camera(scene.current_camera());
    const int32_t ctx_tile = kt_pixel_to_tile(cam.x), cty_tile = kt_pixel_to_tile(cam.y);
    const Span tx = span(view.left, view.right, ctx_tile, kMaxSegmentSpan * kSegmentTiles);
    const Span ty = span(view.top, view.bottom, cty_tile, kMaxSegmentSpan * kSegmentTiles);
    // Full-detail drawing into the frame's render sink replays each
    // segment's recorded quads; everything else is drawn cell by cell.
    ktRenderDrawSink* cached = !zoomed_out && !show_unsprited && ctx.sprites ? ctx.sink.render_sink() : nullptr;
    // Sinks that cannot cache fall back to drawing cell by cell.
    if(cached && !cached->can_cache()) cached = nullptr;
    // Walks the segments that hold the first and last tiles of the span.
    for(int32_t sy = kt_tile_to_segment(ty.first); sy <= kt_tile_to_segment(ty.last); ++sy)
        for(int32_t sx = kt_tile_to_segment(tx.first); sx <= kt_tile_to_segment(tx.last); ++sx)
        {
            const ktSceneSegment* seg = store->find(sx, sy);
            if(!seg)
            {
                // Outlines are drawn only zoomed out, and only where the level store has a block
                // to load.
                if(zoomed_out && stored_block_exists(*store, sx, sy))
                {
                    const float x0 = float(sx) * kSegmentPixels, y0 = float(sy) * kSegmentPixels;
                    ctx.sink.rectangle(kFilthLayer, kSubBodies, x0, y0, x0 + kSegmentPixels, y0 + kSegmentPixels,
                                       0x44FFFFFF);
                }
                continue;
            }
            const ktTileCell* cells = seg->data().layer(layer);
            // A segment without cells on this layer draws nothing.
            if(!cells) continue;
            // Filth exists only on kFilthLayer.
            const ktFilthElement* filth = layer == kFilthLayer ? seg->data().filth() : nullptr;
            const int32_t bx = sx * kSegmentTiles, by = sy * kSegmentTiles;
            // The visible span is clipped to this segment's local cells: a view starting 5 tiles
            // into it gives lx0 = 5, and one ending past it gives lx1 = kSegmentTiles - 1.
            const int32_t lx0 = std::max(tx.first - bx, 0), lx1 = std::min(tx.last - bx, kSegmentTiles - 1);
            const int32_t ly0 = std::max(ty.first - by, 0), ly1 = std::min(ty.last - by, kSegmentTiles - 1);
            // Only segments of full size use the cache, whose indexing assumes kSegmentTiles cells
            // per row.
            if(cached && seg->size() == uint32_t(kSegmentTiles))
            {
                const ktTileLayerCache& c = fresh_cache(ctx, *cached, *seg, layer, cells, filth);
                // Quads are stored in cell order: rows before the view are
                // skipped at once and the first row after it ends the walk.
                const uint16_t first = uint16_t(lx0 + kSegmentTiles * ly0), last = uint16_t(lx1 + kSegmentTiles * ly1);
                // Binary search to the first quad at or after the first visible index, which
                // relies on the ascending order of the recording.
                auto it = std::partition_point(c.quads.begin(), c.quads.end(),
                                               [first](const ktCachedTileQuad& q) { return q.tile < first; });
                const bool full_rows = lx0 == 0 && lx1 == kSegmentTiles - 1;
                for(; it != c.quads.end() && it->tile <= last; ++it)
                {
                    const int32_t lx = it->tile % kSegmentTiles;
                    // When the view covers whole rows every column is in range, so the check is
                    // skipped.
                    if(!full_rows && (lx < lx0 || lx > lx1)) continue;
                    cached->queue_cached(layer, *it);
                }
                continue;
            }
            // Full detail without a usable cache, or zoomed out or with markers: cells are drawn
            // directly.
            for(int32_t ly = ly0; ly <= ly1; ++ly)
                for(int32_t lx = lx0; lx <= lx1; ++lx)
                {
                    const int32_t index = lx + kSegmentTiles * ly;
                    draw_cell(ctx, layer, bx + lx, by + ly, cells[index], filth ? &filth[index] : nullptr, zoomed_out,
                              show_unsprited);
                }
        }
}

// --- Props -----------------------------------------------------------------------------

void draw_prop(const ktWorldDrawContext& ctx, const ktSceneProp& p)
{
    // Looks up the prop's sprite by set, group and index, and draws one frame animated by the prop
    // timer.
    const ktWorldDrawTables& tables = ctx.scene.draw_tables();
    const uint32_t id = tables.prop_sprite(kt_prop_key(p.prop_set, p.prop_group, p.prop_index));
    const ktSprite* sprite = id ? ctx.sprites->sprite(id) : nullptr;
    if(!sprite) return;
    const uint32_t count = sprite->frames_per_palette();
    // A sprite with no frames in a palette draws nothing.
    if(count == 0) return;
    // The hash takes the truncated position, so a prop that moves can change its animation phase.
    const uint32_t h = kt_draw_hash::prop(kt_trunc_to_int(p.x), kt_trunc_to_int(p.y), p.uid, p.layer_group);
    const int64_t ticks = int64_t(kt_trunc_to_int(ctx.scene.get_prop_timer() * 12.0f));
    // For example h = 1226 and ticks = 5 with 4 frames: (2 + 5) % 4 = 3.
    const uint32_t frame = uint32_t((uint64_t(h / 613) + uint64_t(ticks)) % count);
    ktSpriteTransform t;
    t.x = p.x;
    t.y = p.y;
    t.rotation = p.rotation;
    t.scale_x = p.scale_x;
    t.scale_y = p.scale_y;
    ctx.sink.sprite(p.layer_group, p.layer_sub, picture(*sprite, id, frame, p.palette), t, kWhite, ktDrawBuffer::props);
}

} // namespace

void kt_world_screen_size(float& width, float& height)
{
    width = float(script_screen_width(kt_screen));
    height = float(script_screen_height(kt_screen));
}

bool kt_world_zoomed_out(const ktScene& scene)
{
    // Only camera 0's zoom counts; with no cameras the world is never zoomed out.
    return scene.camera_count() > 0 && scene.get_camera(0).zoom < kZoomOutThreshold;
}

kt_rectangle kt_world_view(const ktWorldDrawContext& ctx, uint32_t layer, uint32_t sub_layer, float unit, float margin)
{
    const ktRenderScene* rs = ctx.scene.render_scene();
    // A layer scale that is missing, non-positive or NaN is treated as 1.
    float k = rs ? rs->cell_parameters(layer, sub_layer).scale : 1.0f;
    if(!(k > 0.0f)) k = 1.0f;
    const camera cam = ctx.scene.get_camera(ctx.scene.current_camera());
    // The box is (screen / unit + margin) / k units wide. For example 1920 px at unit 48 with
    // margin 6 is 46 tiles, or 92 at k = 0.5.
    return cam.get_bounds((ctx.screen_width / unit + margin) / k, (ctx.screen_height / unit + margin) / k, 1.0f / unit);
}

void kt_draw_tiles(const ktWorldDrawContext& ctx, uint32_t first_layer, uint32_t last_layer, bool show_unsprited)
{
    const ktRenderScene* rs = ctx.scene.render_scene();
    if(!rs) return;
    const bool zoomed_out = kt_world_zoomed_out(ctx.scene);
    // The last layer is limited by both the scene's and the render scene's layer counts.
    const uint32_t end = std::min(last_layer, std::min(ctx.scene.layer_count(), rs->layer_count()) - 1);
    for(uint32_t layer = first_layer; layer <= end; ++layer)
    {
        if(!rs->cell_parameters(layer, kSubBodies).visible) continue;
        // Zoomed out, only the default collision layer and kCollisionLayer are drawn.
        if(zoomed_out && layer != ctx.scene.get_default_collision_layer() && layer != kCollisionLayer) continue;
        draw_layer(ctx, layer, zoomed_out, show_unsprited);
    }
}

void kt_draw_props(const ktWorldDrawContext& ctx)
{
    const ktSegmentStore* store = ctx.scene.segment_store();
    if(!store || !ctx.sprites || kt_world_zoomed_out(ctx.scene)) return;
    // The view is in segment units, with a 2-segment margin.
    const kt_rectangle view = kt_world_view(ctx, 6, 0, float(kSegmentPixels), 2.0f);
    const camera cam = ctx.scene.get_camera(ctx.scene.current_camera());
    const Span xs = span(view.left, view.right, kt_pixel_to_segment(cam.x), kMaxSegmentSpan);
    const Span ys = span(view.top, view.bottom, kt_pixel_to_segment(cam.y), kMaxSegmentSpan);
    // The walk reaches one segment beyond the span on each side, so props filed in a neighbour
    // just outside the view are drawn too.
    for(int32_t sy = ys.first - 1; sy <= ys.last + 1; ++sy)
        for(int32_t sx = xs.first - 1; sx <= xs.last + 1; ++sx)
            if(const ktSceneSegment* seg = store->find(sx, sy))
                for(const ktSceneProp* p : seg->props())
                    if(p) draw_prop(ctx, *p);
}

void kt_draw_backdrop_props(const ktWorldDrawContext& ctx)
{
    const ktSegmentStore* store = ctx.scene.segment_store();
    if(!store || !ctx.sprites || kt_world_zoomed_out(ctx.scene)) return;
    const kt_rectangle view = kt_world_view(ctx, 0, 0, float(kRegionPixels), 2.0f);
    const camera cam = ctx.scene.get_camera(ctx.scene.current_camera());
    const Span xs = span(view.left, view.right, kt_pixel_to_region(cam.x), kMaxSegmentSpan);
    const Span ys = span(view.top, view.bottom, kt_pixel_to_region(cam.y), kMaxSegmentSpan);
    for(int32_t ry = ys.first - 1; ry <= ys.last + 1; ++ry)
        for(int32_t rx = xs.first - 1; rx <= xs.last + 1; ++rx)
        {
            // Regions without a backdrop slot are skipped; no backdrop is made here.
            const ktLevelRegion* region = store->level_store().find(rx, ry);
            if(!region || !region->backdrop) continue;
            for(const ktSceneProp* p : region->backdrop->props())
                if(p) draw_prop(ctx, *p);
        }
}

void kt_draw_stars(const ktWorldDrawContext& ctx, uint32_t layer, uint32_t sub_layer)
{
    const ktRenderScene* rs = ctx.scene.render_scene();
    if(!rs || !ctx.sprites || kt_world_zoomed_out(ctx.scene)) return;
    const ktStarSettings& st = rs->star_settings();
    // Nothing is drawn when the brightness scales are nearly zero.
    if(st.scale_top + 2.0f * st.scale_bottom < 0.01f) return;
    const uint32_t id = ctx.scene.draw_tables().star_sprite;
    const ktSprite* sprite = id ? ctx.sprites->sprite(id) : nullptr;
    if(!sprite) return;
    // Stars are placed two per 2048 px cell, so the field has no stored state.
    constexpr float kCell = 2048.0f;
    const kt_rectangle view = kt_world_view(ctx, layer, sub_layer, 1.0f, 0.0f);
    const camera cam = ctx.scene.get_camera(ctx.scene.current_camera());
    const int32_t ci = floor_to_int(cam.x / kCell), cj = floor_to_int(cam.y / kCell);
    // The cell span is cut to 64 cells around the camera's cell.
    const Span is = span(view.left / kCell, view.right / kCell, ci, 64);
    const Span js = span(view.top / kCell, view.bottom / kCell, cj, 64);
    // g is the gradient point: a fraction gradient_middle of the way down the view.
    const float g = view.top + st.gradient_middle * (view.bottom - view.top);
    for(int32_t j = js.first - 1; j <= js.last + 1; ++j)
        for(int32_t i = is.first - 1; i <= is.last + 1; ++i)
            for(uint32_t k = 0; k < 2; ++k)
            {
                const uint32_t u = kt_draw_hash::star(i, j, k);
                // The low 16 bits of the hash set x within the cell and the high 16 bits set y.
                const float x = float(i) * kCell + 350.0f + float(u & 0xFFFF) * 0.031250477f;
                const float y0 = float(j) * kCell + float(u >> 16) * 0.031250477f;
                // Brightness runs top -> middle above the gradient point and
                // middle -> bottom below it; stars beyond the view keep the
                // value at its edge.
                float brightness;
                if(y0 <= g)
                {
                    // Above g, t goes from 0 at the view top to 1 at g. For example top 0, g 500
                    // and y0 250 give t = 0.5, halfway from scale_top to scale_middle. When g is
                    // not below the top, t is 1.
                    const float t = g > view.top ? std::clamp((y0 - view.top) / (g - view.top), 0.0f, 1.0f) : 1.0f;
                    brightness = st.scale_top + (st.scale_middle - st.scale_top) * t;
                }
                else
                {
                    // Below g, t goes from 0 at g to 1 at the view bottom; it is 0 when the bottom
                    // is not below g.
                    const float t = view.bottom > g ? std::clamp((y0 - g) / (view.bottom - g), 0.0f, 1.0f) : 0.0f;
                    brightness = st.scale_middle + (st.scale_bottom - st.scale_middle) * t;
                }
                brightness = std::max(brightness, 0.0f);
                // The xor gives another set of bits for alpha and colour from the same hash.
                const uint32_t v = u ^ 0xA9DE9B73u;
                // Alpha is taken from the top byte and scaled by brightness; only the low 8 bits
                // are kept.
                const uint32_t alpha = uint32_t(int64_t((float(v >> 24) * 0.7f + 76.5f) * brightness)) & 0xFF;
                const uint32_t red = uint32_t(float((v >> 16) & 0xFF) * 0.15f + 216.75f);
                const uint32_t green = uint32_t(float((v >> 8) & 0xFF) * 0.15f + 216.75f);
                const uint32_t blue = uint32_t(float(v & 0xFF) * 0.25f + 191.25f);
                ktSpriteTransform t;
                t.x = x;
                t.y = y0 + 350.0f;
                // Rotation, scale and frame each come from a different quotient of the same hash.
                t.rotation = float((u / 5556) % 360);
                // Stars are never drawn smaller than 0.7.
                const float scale = std::max(float((u / 2662) % 255) * 0.004313726f, 0.7f);
                t.scale_x = t.scale_y = scale;
                ctx.sink.sprite(layer, sub_layer, picture(*sprite, id, (u / 1541) % 3, 0), t,
                                (alpha << 24) | (red << 16) | (green << 8) | blue, ktDrawBuffer::tiles);
            }
}
