/*
 * Turns a sprite frame into quads. Each piece of the frame becomes one quad whose corners are the
 * piece's rectangle moved by its offsets, then scaled, rotated and placed at the transform's
 * position; the texture coordinates stay in page pixels. Main sprites go through piece_rows into
 * the scene's stored-row form. Trail sprites go through piece_quad into a full quad whose colour
 * and spare texture slots carry trail data. In both paths the sprite buffer resolves the page into
 * its slot only inside the callback the scene runs for quads it actually keeps.
 */
#include "sprites/sprite_draw.h"

#include "render/quad.h"
#include "render/quad_pool.h"
#include "render/render_scene.h"
#include "sprites/sprite_buffer.h"
#include "sprites/sprite_set.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Degrees to radians, pi / 180.
constexpr float kDegrees = 0.017453292f;

struct Placement {
    float x, y, cos_r, sin_r, sx, sy;

    // Scale first, then rotate, then translate. Example: rotation 90 gives cos about 0 and sin 1,
    // so local (10, 0) at scale 1 lands at about (x, y + 10).
    void corner(float lx, float ly, float& wx, float& wy) const
    {
        const float ax = lx * sx, ay = ly * sy;
        wx = x + cos_r * ax - sin_r * ay;
        wy = y + sin_r * ax + cos_r * ay;
    }
};

uint8_t sprite_flags(uint32_t colour, bool translucent)
{
    uint8_t flags = 0;
    // Tinted when any of R, G or B is below 255. Translucent when alpha is below 255 or the frame
    // has translucent pixels. Example: 0x80FFFFFF is untinted but translucent.
    if((colour & 0xFFFFFF) != 0xFFFFFF) flags |= kQuadTinted;
    if((colour >> 24) < 0xFF || translucent) flags |= kQuadTranslucent;
    return flags;
}

// The piece's quad in world units with page-relative texture coordinates.
void piece_quad(ktQuad& q, const ktSpritePiece& p, const Placement& at, const ktVec4& colour)
{
    // Corners run top-left, top-right, bottom-right, bottom-left. Positions include the offsets
    // and texture coordinates do not. Example: left 0, right 98, x_offset -50 gives x from -50 to
    // 48 and u from 0 to 98.
    const float l = float(p.left + p.x_offset), r = float(p.right + p.x_offset);
    const float t = float(p.top + p.y_offset), b = float(p.bottom + p.y_offset);
    const float lx[4] = {l, r, r, l}, ly[4] = {t, t, b, b};
    const float u[4] = {float(p.left), float(p.right), float(p.right), float(p.left)};
    const float v[4] = {float(p.top), float(p.top), float(p.bottom), float(p.bottom)};
    // placement returns exactly cos 1 and sin 0 only for rotation 0, so this shortcut never skips
    // a real rotation.
    if(at.sin_r == 0.0f && at.cos_r == 1.0f)
    {
        for(int c = 0; c < 4; ++c) set_vec4(q.position[c], at.x + lx[c] * at.sx, at.y + ly[c] * at.sy, 0.0f, 1.0f);
    }
    else
    {
        for(int c = 0; c < 4; ++c)
        {
            float wx, wy;
            at.corner(lx[c], ly[c], wx, wy);
            set_vec4(q.position[c], wx, wy, 0.0f, 1.0f);
        }
    }
    for(int c = 0; c < 4; ++c)
    {
        set_vec4(q.uv[c], u[c], v[c], 0.0f, 0.0f);
        q.colour[c] = colour;
    }
    q.sprite_page = p.page;
}

// The same piece as rows, in the form the quad pool keeps (the same
// operations as piece_quad, so the same bits).
void piece_rows(ktStoredQuad& q, const ktSpritePiece& p, const Placement& at)
{
#if defined(__SSE2__)
    const __m128 u = _mm_cvtepi32_ps(_mm_setr_epi32(p.left, p.right, p.right, p.left));
    const __m128 v = _mm_cvtepi32_ps(_mm_setr_epi32(p.top, p.top, p.bottom, p.bottom));
    // The offsets are added as integers before the conversion, as in the scalar path's
    // float(p.left + p.x_offset).
    const __m128 lx =
        _mm_cvtepi32_ps(_mm_add_epi32(_mm_setr_epi32(p.left, p.right, p.right, p.left), _mm_set1_epi32(p.x_offset)));
    const __m128 ly =
        _mm_cvtepi32_ps(_mm_add_epi32(_mm_setr_epi32(p.top, p.top, p.bottom, p.bottom), _mm_set1_epi32(p.y_offset)));
    _mm_storeu_ps(q.u, u);
    _mm_storeu_ps(q.v, v);
    if(at.sin_r == 0.0f && at.cos_r == 1.0f)
    {
        _mm_storeu_ps(q.x, _mm_add_ps(_mm_set1_ps(at.x), _mm_mul_ps(lx, _mm_set1_ps(at.sx))));
        _mm_storeu_ps(q.y, _mm_add_ps(_mm_set1_ps(at.y), _mm_mul_ps(ly, _mm_set1_ps(at.sy))));
    }
    else
    {
        const __m128 ax = _mm_mul_ps(lx, _mm_set1_ps(at.sx)), ay = _mm_mul_ps(ly, _mm_set1_ps(at.sy));
        const __m128 c = _mm_set1_ps(at.cos_r), s = _mm_set1_ps(at.sin_r);
        // Computed as (x + c*ax) - s*ay, the same order as Placement::corner uses.
        _mm_storeu_ps(q.x, _mm_sub_ps(_mm_add_ps(_mm_set1_ps(at.x), _mm_mul_ps(c, ax)), _mm_mul_ps(s, ay)));
        _mm_storeu_ps(q.y, _mm_add_ps(_mm_add_ps(_mm_set1_ps(at.y), _mm_mul_ps(s, ax)), _mm_mul_ps(c, ay)));
    }
#else
    const float pl = float(p.left), pr = float(p.right), pt = float(p.top), pb = float(p.bottom);
    const float l = float(p.left + p.x_offset), r = float(p.right + p.x_offset);
    const float t = float(p.top + p.y_offset), b = float(p.bottom + p.y_offset);
    const float lx[4] = {l, r, r, l}, ly[4] = {t, t, b, b};
    if(at.sin_r == 0.0f && at.cos_r == 1.0f)
    {
        for(int c = 0; c < 4; ++c)
        {
            q.x[c] = at.x + lx[c] * at.sx;
            q.y[c] = at.y + ly[c] * at.sy;
        }
    }
    else
    {
        for(int c = 0; c < 4; ++c) at.corner(lx[c], ly[c], q.x[c], q.y[c]);
    }
    const float u[4] = {pl, pr, pr, pl}, v[4] = {pt, pt, pb, pb};
    for(int c = 0; c < 4; ++c)
    {
        q.u[c] = u[c];
        q.v[c] = v[c];
    }
#endif
    q.sprite_page = p.page;
}

Placement placement(float x, float y, float rotation, float scale_x, float scale_y, float detail)
{
    // The cell's detail factor multiplies both scales, and zero rotation skips the trigonometry.
    if(rotation == 0.0f) return {x, y, 1.0f, 0.0f, scale_x * detail, scale_y * detail};
    const float a = rotation * kDegrees;
    return {x, y, std::cos(a), std::sin(a), scale_x * detail, scale_y * detail};
}

Placement placement(const ktSpriteTransform& t, float detail)
{
    return placement(t.x, t.y, t.rotation, t.scale_x, t.scale_y, detail);
}

} // namespace

uint32_t queue_sprite(ktRenderScene& scene, uint32_t layer, uint32_t sub_layer, const ktSprite& sprite, uint32_t frame,
                      uint32_t palette, const ktSpriteTransform& t, uint32_t colour, ktSpriteBuffer& buffer)
{
    return queue_sprite(scene, layer, sub_layer, sprite, frame, palette, t.x, t.y, t.rotation, t.scale_x, t.scale_y,
                        colour, buffer);
}

uint32_t queue_sprite(ktRenderScene& scene, uint32_t layer, uint32_t sub_layer, const ktSprite& sprite, uint32_t frame,
                      uint32_t palette, float x, float y, float rotation, float scale_x, float scale_y, uint32_t colour,
                      ktSpriteBuffer& buffer)
{
    const ktCellParameters& cell = scene.cell_parameters(layer, sub_layer);
    // Invisible cells and sprites with no set queue nothing.
    if(!cell.visible || !sprite.set) return 0;
    const ktSpriteFrame* f = sprite.frame(frame, palette);
    if(!f) return 0;
    const Placement at = placement(x, y, rotation, scale_x, scale_y, cell.detail_factor);
    // One state key serves every piece of the frame: the buffer's texture, the Main program and
    // the tint and translucency flags.
    const uint64_t key = make_state_key(buffer.texture_id(), kCodeMain, sprite_flags(colour, f->translucent != 0), 0);
    ktStoredQuad quad;
    quad.colour = colour_to_vec4(colour);
    uint32_t queued = 0;
    const ktSpritePiece* piece = sprite.pieces.data() + f->first_piece;
    for(uint32_t k = 0; k < f->piece_count; ++k)
    {
        // The key is written again for each piece, so nothing the previous piece's queuing left in
        // quad carries over.
        quad.key = key;
        piece_rows(quad, piece[k], at);
        // The page is resolved only for quads that are stored.
        if(scene.queue_rows(layer, sub_layer, quad, [&](ktStoredQuad& q) { buffer.resolve(q, *sprite.set); })) ++queued;
    }
    return queued;
}

uint32_t queue_trail_sprite(ktRenderScene& scene, const ktSprite& sprite, uint32_t frame, uint32_t colour, float k1,
                            float k2, float k3, const ktSpriteTransform& t, ktSpriteBuffer& buffer)
{
    const uint32_t layer = scene.trail_layer(), sub_layer = scene.trail_sub_layer();
    if(!scene.cell_parameters(layer, sub_layer).visible || !sprite.set) return 0;
    const ktSpriteFrame* f = sprite.frame(frame, 0);
    if(!f) return 0;
    const Placement at = placement(t, scene.detail_factor(layer, sub_layer));
    // The colour's alpha byte scaled to the range 0 to 1.
    const float alpha = float(colour >> 24) / 255.0f;
    ktQuad quad;
    quad.key = make_state_key(buffer.texture_id(), kCodeTrailSprite, sprite_flags(colour, f->translucent != 0), 0);
    uint32_t queued = 0;
    for(uint32_t k = 0; k < f->piece_count; ++k)
    {
        // The colour argument is empty because the loop below overwrites every colour slot with
        // trail data.
        piece_quad(quad, sprite.pieces[f->first_piece + k], at, {});
        for(int c = 0; c < 4; ++c)
        {
            // The spare z and w texture slots carry k1*k3 and k2*k3 to the trail program.
            quad.uv[c].z = k1 * k3;
            quad.uv[c].w = k2 * k3;
            // Each corner's colour holds its offset from the transform, with y measured from 48
            // above it, then alpha and 1. Example: corner (110, 60) with t at (100, 100) gives
            // (10, 8, alpha, 1).
            quad.colour[c] = {quad.position[c].x - t.x, quad.position[c].y - (t.y - 48.0f), alpha, 1.0f};
        }
        const auto finish = [&](ktQuad& q) {
            // Fog takes the colour with alpha forced to 255. The key change and the page resolve
            // happen only for quads the scene finishes.
            q.key = key_with_fog(q.key, colour | 0xFF000000);
            buffer.resolve(q, *sprite.set);
        };
        if(scene.queue_finished(layer, sub_layer, quad, finish)) ++queued;
    }
    return queued;
}
