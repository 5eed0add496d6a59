/*
 * Turns draw requests for sprite frames into textured quads queued on a render scene. A frame is
 * made of pieces, each on a texture page. polygon, band and frame work out which part of each
 * piece a request covers. They give every corner a texture coordinate relative to its piece and a
 * world position, then pass four corners at a time to queue. queue either appends the quad to the
 * recording list or hands it to queue_quad, which fills the one reusable ktQuad and submits it.
 * sprite goes through queue_sprite instead, and queued_ counts the quads and rectangles the scene
 * accepted.
 */
#include "world/render_draw_sink.h"

#include "render/quad.h"
#include "render/render_scene.h"
#include "sprites/sprite_buffer.h"
#include "sprites/sprite_draw.h"
#include "sprites/sprite_set.h"

#include <algorithm>

namespace {

// A polygon of at most 4 + 4 corners (a quadrilateral clipped by a
// rectangle), in frame coordinates with the world point of each.
struct Polygon {
    // Frame and world coordinates are carried side by side, so clipping interpolates both with the
    // same parameter.
    float fx[12], fy[12], wx[12], wy[12];
    int n = 0;
};

// Keeps the part of `in` on the inner side of one rectangle edge: axis 0 is
// x, 1 is y; `keep_greater` keeps coordinates >= bound.
void clip_edge(const Polygon& in, Polygon& out, int axis, float bound, bool keep_greater)
{
    out.n = 0;
    for(int i = 0; i < in.n; ++i)
    {
        // Wraps round to corner 0, so the closing edge from the last corner back to the first is
        // clipped as well.
        const int j = (i + 1) % in.n;
        const float ci = axis ? in.fy[i] : in.fx[i];
        const float cj = axis ? in.fy[j] : in.fx[j];
        const bool ii = keep_greater ? ci >= bound : ci <= bound;
        const bool ij = keep_greater ? cj >= bound : cj <= bound;
        // A kept corner is copied as it is; an edge running from inside to outside adds its start
        // and the crossing point, and one running from outside to inside adds only the crossing
        // point.
        if(ii)
        {
            out.fx[out.n] = in.fx[i], out.fy[out.n] = in.fy[i], out.wx[out.n] = in.wx[i], out.wy[out.n] = in.wy[i];
            ++out.n;
        }
        if(ii != ij)
        {
            // ii != ij ensures ci != cj. For example, ci = 0, cj = 10 and bound 4 give t = 0.4,
            // and the world point moves by the same fraction.
            const float t = (bound - ci) / (cj - ci);
            out.fx[out.n] = in.fx[i] + (in.fx[j] - in.fx[i]) * t;
            out.fy[out.n] = in.fy[i] + (in.fy[j] - in.fy[i]) * t;
            out.wx[out.n] = in.wx[i] + (in.wx[j] - in.wx[i]) * t;
            out.wy[out.n] = in.wy[i] + (in.wy[j] - in.wy[i]) * t;
            ++out.n;
        }
    }
}

// The eight floats are the corners top-left, top-right, bottom-right, bottom-left. u runs along
// the top and bottom edges and v between them, so u = 0.5, v = 0 gives the midpoint of the top
// edge.
float bilerp(const float p[8], int axis, float u, float v)
{
    const float top = p[axis] + (p[2 + axis] - p[axis]) * u;
    const float bottom = p[6 + axis] + (p[4 + axis] - p[6 + axis]) * u;
    return top + (bottom - top) * v;
}

} // namespace

void ktRenderDrawSink::rectangle(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2,
                                 uint32_t colour)
{
    // Counted only when the scene accepted the rectangle.
    if(scene_.draw_rectangle(layer, sub_layer, x1, y1, x2, y2, 0.0f, colour)) ++queued_;
}

ktRenderDrawSink::ktRenderDrawSink(ktRenderScene& scene, ktSpriteBuffer* tiles, ktSpriteBuffer* props)
    : scene_(scene), tiles_(tiles), props_(props)
{
    // All corners start at z 0, w 1 and white; queue_quad later overwrites only x and y of the
    // positions and uvs.
    for(int c = 0; c < 4; ++c)
    {
        quad_.position[c] = {0.0f, 0.0f, 0.0f, 1.0f};
        quad_.uv[c] = {0.0f, 0.0f, 0.0f, 0.0f};
        quad_.colour[c] = {1.0f, 1.0f, 1.0f, 1.0f};
    }
}

void ktRenderDrawSink::queue(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& pic, uint16_t page,
                             const float uv[8], const float xy[8])
{
    // While recording, the quad goes into the cache list with the current tile instead of the
    // scene, and queued_ is not changed.
    if(recording_)
    {
        ktCachedTileQuad& c = recording_->emplace_back();
        c.set = pic.sprite->set;
        std::copy(uv, uv + 8, c.uv);
        std::copy(xy, xy + 8, c.xy);
        c.tile = tile_;
        c.page = page;
        c.sub_layer = uint8_t(sub_layer);
        c.translucent = pic.record->translucent != 0;
        return;
    }
    queue_quad(layer, sub_layer, *pic.sprite->set, pic.record->translucent, page, uv, xy);
}

void ktRenderDrawSink::queue_quad(uint32_t layer, uint32_t sub_layer, const ktSpriteSet& set, bool translucent,
                                  uint16_t page, const float uv[8], const float xy[8])
{
    ktQuad& q = quad_;
    // The texture is always the tile buffer's; a translucent frame adds kQuadTranslucent to the
    // state key.
    q.key = make_state_key(tiles_->texture_id(), kCodeMain, translucent ? kQuadTranslucent : 0, 0);
    q.sprite_page = page;
    for(int c = 0; c < 4; ++c)
    {
        q.position[c].x = xy[2 * c];
        q.position[c].y = xy[2 * c + 1];
        q.uv[c].x = uv[2 * c];
        q.uv[c].y = uv[2 * c + 1];
    }
    // The set id fills the high 16 bits and the page the low ones, so set 3, page 5 gives 0x30005.
    // The hash picks one of kPageCache slots, and a different key landing there replaces the
    // entry.
    const uint32_t key = (set.id << 16) | page;
    PageSlot& cached = pages_[(key ^ (key >> 16) * 7u) % kPageCache];
    // The page's place in the sprite buffer is looked up once per draw call
    // and page; later quads of the page only add the same offset.
    const bool stored = scene_.queue_finished(layer, sub_layer, q, [&](ktQuad& quad) {
        // The stored offset is reused only when this slot last held the same set and page.
        if(cached.key == key)
        {
            for(ktVec4& t : quad.uv)
            {
                t.x += cached.du;
                t.y += cached.dv;
            }
            return;
        }
        const float u0 = quad.uv[0].x, v0 = quad.uv[0].y;
        // The offset is the shift resolve applied to corner 0's uv. It is stored only when resolve
        // succeeds and the divisor is 1, so a buffer with any other divisor resolves every quad.
        if(tiles_->resolve(quad, set) && tiles_->divisor() == 1) cached = {key, quad.uv[0].x - u0, quad.uv[0].y - v0};
    });
    if(stored) ++queued_;
}

void ktRenderDrawSink::polygon(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& pic,
                               const float frame_points[8], const float world_points[8])
{
    if(!tiles_ || !pic.record || !pic.sprite->set) return;
    const ktSpriteFrame& f = *pic.record;
    // Bounding box of the four frame points, used to find one piece that holds all of them.
    float lo_x = frame_points[0], hi_x = lo_x, lo_y = frame_points[1], hi_y = lo_y;
    for(int k = 1; k < 4; ++k)
    {
        lo_x = std::min(lo_x, frame_points[2 * k]), hi_x = std::max(hi_x, frame_points[2 * k]);
        lo_y = std::min(lo_y, frame_points[2 * k + 1]), hi_y = std::max(hi_y, frame_points[2 * k + 1]);
    }
    // Usually one piece holds the whole tile: one quad, no cutting.
    for(uint32_t k = 0; k < f.piece_count; ++k)
    {
        const ktSpritePiece& p = pic.sprite->pieces[f.first_piece + k];
        // Piece bounds are moved by the piece offset into frame coordinates, and the uvs below
        // take that offset off again to land in piece space.
        if(lo_x >= float(p.left + p.x_offset) && hi_x <= float(p.right + p.x_offset) &&
           lo_y >= float(p.top + p.y_offset) && hi_y <= float(p.bottom + p.y_offset))
        {
            float uv[8];
            for(int m = 0; m < 4; ++m)
            {
                uv[2 * m] = frame_points[2 * m] - float(p.x_offset);
                uv[2 * m + 1] = frame_points[2 * m + 1] - float(p.y_offset);
            }
            // The whole polygon comes from one piece, so it is queued with the caller's world
            // points unchanged.
            queue(layer, sub_layer, pic, p.page, uv, world_points);
            return;
        }
    }
    Polygon start;
    for(int k = 0; k < 4; ++k)
    {
        const float fx = frame_points[2 * k], fy = frame_points[2 * k + 1];
        // Shapes repeat corners for their missing sides.
        if(start.n && fx == start.fx[start.n - 1] && fy == start.fy[start.n - 1]) continue;
        start.fx[start.n] = fx, start.fy[start.n] = fy;
        start.wx[start.n] = world_points[2 * k], start.wy[start.n] = world_points[2 * k + 1];
        ++start.n;
    }
    while(start.n > 1 && start.fx[0] == start.fx[start.n - 1] && start.fy[0] == start.fy[start.n - 1]) --start.n;
    if(start.n < 3) return;
    for(uint32_t k = 0; k < f.piece_count; ++k)
    {
        const ktSpritePiece& p = pic.sprite->pieces[f.first_piece + k];
        const float l = float(p.left + p.x_offset), r = float(p.right + p.x_offset);
        const float t = float(p.top + p.y_offset), b = float(p.bottom + p.y_offset);
        Polygon a, c;
        // Clipped against the piece's left, right, top and bottom edges in turn, alternating
        // between a and c, so the result ends in c.
        clip_edge(start, a, 0, l, true);
        clip_edge(a, c, 0, r, false);
        clip_edge(c, a, 1, t, true);
        clip_edge(a, c, 1, b, false);
        if(c.n < 3) continue;
        // A fan of quads (the last one may be a triangle with a repeated corner).
        for(int i = 1; i + 1 < c.n; i += 2)
        {
            // Quads fan out from corner 0. With five corners, i = 1 gives (0,1,2,3) and i = 3
            // gives (0,3,4,4), a triangle with corner 4 repeated.
            const int idx[4] = {0, i, i + 1, std::min(i + 2, c.n - 1)};
            float uv[8], xy[8];
            for(int m = 0; m < 4; ++m)
            {
                uv[2 * m] = c.fx[idx[m]] - float(p.x_offset);
                uv[2 * m + 1] = c.fy[idx[m]] - float(p.y_offset);
                xy[2 * m] = c.wx[idx[m]];
                xy[2 * m + 1] = c.wy[idx[m]];
            }
            queue(layer, sub_layer, pic, p.page, uv, xy);
        }
    }
}

void ktRenderDrawSink::band(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& pic, const float rect[4],
                            const float world_points[8])
{
    if(!tiles_ || !pic.record || !pic.sprite->set) return;
    const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    const float w = x1 - x0, h = y1 - y0;
    // A zero, negative or NaN width or height draws nothing, which also keeps the divisions below
    // away from zero.
    if(!(w > 0.0f) || !(h > 0.0f)) return;
    const ktSpriteFrame& f = *pic.record;
    for(uint32_t k = 0; k < f.piece_count; ++k)
    {
        const ktSpritePiece& p = pic.sprite->pieces[f.first_piece + k];
        // The band is intersected with each piece, and pieces it does not overlap are skipped.
        const float l = std::max(x0, float(p.left + p.x_offset)), r = std::min(x1, float(p.right + p.x_offset));
        const float t = std::max(y0, float(p.top + p.y_offset)), b = std::min(y1, float(p.bottom + p.y_offset));
        if(!(l < r) || !(t < b)) continue;
        const float fx[4] = {l, r, r, l}, fy[4] = {t, t, b, b};
        float uv[8], xy[8];
        if(l == x0 && r == x1 && t == y0 && b == y1)
        {
            // The piece holds the whole band: its corners are the band's.
            for(int m = 0; m < 4; ++m)
            {
                uv[2 * m] = fx[m] - float(p.x_offset);
                uv[2 * m + 1] = fy[m] - float(p.y_offset);
            }
            queue(layer, sub_layer, pic, p.page, uv, world_points);
            continue;
        }
        for(int m = 0; m < 4; ++m)
        {
            // u and v locate the clipped corner within the band, and bilerp maps it onto the world
            // quad. A piece covering the band's left half gets world corners from the left edge
            // out to the midpoints of the top and bottom edges.
            const float u = (fx[m] - x0) / w, v = (fy[m] - y0) / h;
            uv[2 * m] = fx[m] - float(p.x_offset);
            uv[2 * m + 1] = fy[m] - float(p.y_offset);
            xy[2 * m] = bilerp(world_points, 0, u, v);
            xy[2 * m + 1] = bilerp(world_points, 1, u, v);
        }
        queue(layer, sub_layer, pic, p.page, uv, xy);
    }
}

// Each piece is drawn whole, with its frame corners carried into the world by the affine map.
void ktRenderDrawSink::frame(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& pic, const ktAffine& map)
{
    if(!tiles_ || !pic.record || !pic.sprite->set) return;
    const ktSpriteFrame& f = *pic.record;
    for(uint32_t k = 0; k < f.piece_count; ++k)
    {
        const ktSpritePiece& p = pic.sprite->pieces[f.first_piece + k];
        const float l = float(p.left + p.x_offset), r = float(p.right + p.x_offset);
        const float t = float(p.top + p.y_offset), b = float(p.bottom + p.y_offset);
        const float fx[4] = {l, r, r, l}, fy[4] = {t, t, b, b};
        float uv[8], xy[8];
        for(int m = 0; m < 4; ++m)
        {
            uv[2 * m] = fx[m] - float(p.x_offset);
            uv[2 * m + 1] = fy[m] - float(p.y_offset);
            xy[2 * m] = map.apply_x(fx[m], fy[m]);
            xy[2 * m + 1] = map.apply_y(fx[m], fy[m]);
        }
        queue(layer, sub_layer, pic, p.page, uv, xy);
    }
}

void ktRenderDrawSink::sprite(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& pic,
                              const ktSpriteTransform& transform, uint32_t colour, ktDrawBuffer buffer)
{
    // ktDrawBuffer::props draws from the props buffer, and any other value uses the tiles buffer.
    ktSpriteBuffer* b = buffer == ktDrawBuffer::props ? props_ : tiles_;
    if(!b || !pic.sprite) return;
    // queue_sprite's return value is added to queued_ as the number of quads it queued.
    queued_ += queue_sprite(scene_, layer, sub_layer, *pic.sprite, pic.frame, pic.palette, transform, colour, *b);
}
