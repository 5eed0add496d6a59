// Box queries (ground, roof, walls) and ray casts against one tile layer.
// Only sides with the collision bit (edge bit 3) take part. Nothing here
// allocates or changes the scene.

#include "world/scene.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>

namespace {

// Smallest width and height make_box allows, so a flat or point query box still spans a sliver and
// its probes have a range.
constexpr float kMinExtent = 0.0001f;
constexpr float kDegToRad = 0.017453294f;
constexpr float kRadToDeg = 57.295776f;
// Shape corners are stored in tile units; multiplying by this turns them into pixels within a
// cell.
constexpr float kTile = static_cast<float>(kTileSize);

// Rounds .5 away from zero, e.g. 2.5 gives 3, -2.5 gives -3 and -2.4 gives -2; turns float angles
// into the integer type and angle fields.
int32_t round_half_away(float v)
{
    return static_cast<int32_t>(v >= 0.0f ? std::floor(v + 0.5f) : std::ceil(v - 0.5f));
}

// Reads cells of one layer, remembering the last segment looked up.
class CellReader {
public:
    // With a null store every lookup yields null, so every probe misses.
    CellReader(const ktSegmentStore* store, uint32_t layer) : store_(store), layer_(layer) {}

    // The cell, or null when the segment or its layer array is missing.
    const ktTileCell* cell(int32_t tx, int32_t ty)
    {
        // The segment coordinates are the cache key; consecutive tiles in one segment reuse the
        // cached layer pointer.
        const int32_t sx = kt_tile_to_segment(tx);
        const int32_t sy = kt_tile_to_segment(ty);
        // The store is queried only when the segment changes, so a scan along one row or column
        // costs one find per segment crossed.
        if(!have_ || sx != sx_ || sy != sy_)
        {
            have_ = true;
            sx_ = sx;
            sy_ = sy;
            const ktSceneSegment* s = store_ ? store_->find(sx, sy) : nullptr;
            // A missing segment or layer is cached as null too, so further tiles of that segment
            // fail without another lookup.
            cells_ = s ? s->data().layer(layer_) : nullptr;
        }
        if(!cells_) return nullptr;
        // Row-major index relative to the segment's first tile: local column plus local row times
        // kSegmentTiles.
        return &cells_[(tx - kSegmentTiles * sx_) + kSegmentTiles * (ty - kSegmentTiles * sy_)];
    }

    // After cell() gave null: the whole segment layer is empty, so a scan
    // can jump to the segment's far border. The segment's tile range:
    int32_t segment_first_x() const { return kSegmentTiles * sx_; }
    // Both read the segment cached by the last cell() call, so they are only meaningful after one.
    int32_t segment_first_y() const { return kSegmentTiles * sy_; }

private:
    const ktSegmentStore* store_;
    uint32_t layer_;
    bool have_ = false;
    int32_t sx_ = 0;
    int32_t sy_ = 0;
    const ktTileCell* cells_ = nullptr;
};

// Result of one probe; at is a pixel coordinate on the scanned axis, angle is in degrees.
struct ProbeHit {
    bool hit = false;
    float at = 0.0f;    // coordinate along the scan
    float angle = 0.0f; // reported surface angle
};

// y of the line through corners i and j of a shape at local x (pixels).
float line_y(const ktTileShape& s, int i, int j, float lx)
{
    // Corners are in tile units; with corner y values of half a tile and zero at the left and
    // right edges, lx halfway across gives a quarter tile (scaled to pixels).
    const float x0 = s.x[i] * kTile, x1 = s.x[j] * kTile;
    const float y0 = s.y[i] * kTile, y1 = s.y[j] * kTile;
    // A vertical side has no single y at lx, so its upper end is used, which also avoids dividing
    // by zero.
    if(x1 == x0) return std::min(y0, y1);
    return y0 + (lx - x0) / (x1 - x0) * (y1 - y0);
}

float line_x(const ktTileShape& s, int i, int j, float ly)
{
    const float x0 = s.x[i] * kTile, x1 = s.x[j] * kTile;
    const float y0 = s.y[i] * kTile, y1 = s.y[j] * kTile;
    // A horizontal side has no single x at ly, so its left end is used, avoiding a division by
    // zero.
    if(y1 == y0) return std::min(x0, x1);
    return x0 + (ly - y0) / (y1 - y0) * (x1 - x0);
}

// Scans rows top to bottom at a fixed x for a floor surface.
ProbeHit probe_ground(CellReader& r, float x, float y_start, float y_end)
{
    ProbeHit h;
    // The column is fixed; rows run from y_start's row down to y_end's row inclusive.
    const int32_t col = kt_pixel_to_tile(x);
    const int32_t first = kt_pixel_to_tile(y_start), last = kt_pixel_to_tile(y_end);
    // x local to the column, as line_y expects.
    const float lx = x - kTile * static_cast<float>(col);
    for(int32_t row = first; row <= last; ++row)
    {
        const ktTileCell* c = r.cell(col, row);
        if(!c)
        {
            // With no cells here, jumps to the segment's last row so the loop's ++row enters the
            // next segment; max keeps the scan from moving back.
            row = std::max(row, r.segment_first_y() + kSegmentTiles - 1);
            continue;
        }
        // A cell counts only when solid and its top edge carries the collision bit.
        if(!c->solid() || !(c->edge(kt_side_top) & kEdgeCollision)) continue;
        const ktTileShape& s = kt_tile_shape(c->shape());
        // Shapes whose angle is exactly 64 or -64 are never reported by this probe.
        if(s.angle == 64 || s.angle == -64) continue;
        // Surface y: the row's top plus the line through corners 0 and 1, the shape's top side.
        const float sy = kTile * static_cast<float>(row) + line_y(s, 0, 1, lx);
        const bool floor_shape = s.angle >= -64 && s.angle <= 64;
        // The surface must lie strictly above the bottom of the scan.
        if(!(sy < y_end)) continue;
        // Steeper shapes must also lie at or below y_start; floor shapes in the first row count
        // even when their surface is above y_start.
        if(!floor_shape && sy < y_start) continue;
        h.hit = true;
        h.at = sy;
        // Steeper shapes are reported as flat (0 degrees).
        h.angle = floor_shape ? s.exact_angle : 0.0f;
        // The first hit going down is returned, so the topmost qualifying surface wins.
        return h;
    }
    return h;
}

// Scans rows bottom to top at a fixed x for a ceiling surface.
ProbeHit probe_roof(CellReader& r, float x, float y_start, float y_end)
{
    ProbeHit h;
    const int32_t col = kt_pixel_to_tile(x);
    // Called with y_start below y_end, so rows run upward from y_start's row to y_end's row.
    const int32_t first = kt_pixel_to_tile(y_start), last = kt_pixel_to_tile(y_end);
    const float lx = x - kTile * static_cast<float>(col);
    for(int32_t row = first; row >= last; --row)
    {
        const ktTileCell* c = r.cell(col, row);
        if(!c)
        {
            // With no cells here, jumps to the segment's first row so --row enters the segment
            // above.
            row = std::min(row, r.segment_first_y());
            continue;
        }
        // A cell counts only when solid and its bottom edge carries the collision bit.
        if(!c->solid() || !(c->edge(kt_side_bottom) & kEdgeCollision)) continue;
        const ktTileShape& s = kt_tile_shape(c->shape());
        // Shapes whose angle is exactly 116 or -116 are never reported by this probe.
        if(s.angle == 116 || s.angle == -116) continue;
        // Surface y from the line through corners 3 and 2, the shape's bottom side.
        const float sy = kTile * static_cast<float>(row) + line_y(s, 3, 2, lx);
        const bool roof_shape = s.angle > 115 || s.angle < -115;
        if(!(sy > y_end)) continue;
        // Hits must lie strictly below y_end; shapes outside the roof range must also be at or
        // above y_start; those report 180 degrees.
        if(!roof_shape && sy > y_start) continue;
        h.hit = true;
        h.at = sy;
        h.angle = roof_shape ? s.exact_angle : 180.0f;
        return h;
    }
    return h;
}

// Scans columns left to right at a fixed y for the left side of a tile.
ProbeHit probe_right(CellReader& r, float y, float x_start, float x_end)
{
    ProbeHit h;
    const int32_t row = kt_pixel_to_tile(y);
    const int32_t first = kt_pixel_to_tile(x_start), last = kt_pixel_to_tile(x_end);
    const float ly = y - kTile * static_cast<float>(row);
    for(int32_t col = first; col <= last; ++col)
    {
        const ktTileCell* c = r.cell(col, row);
        if(!c)
        {
            // With no cells here, jumps to the segment's last column so ++col enters the next
            // segment.
            col = std::max(col, r.segment_first_x() + kSegmentTiles - 1);
            continue;
        }
        // A cell counts only when solid and its left edge carries the collision bit.
        if(!c->solid() || !(c->edge(kt_side_left) & kEdgeCollision)) continue;
        const ktTileShape& s = kt_tile_shape(c->shape());
        // Shapes with any of these four angles are never reported by this probe.
        if(s.angle == -154 || s.angle == -135 || s.angle == -45 || s.angle == -26) continue;
        // Surface x from the line through corners 0 and 3, the shape's left side.
        const float sx = kTile * static_cast<float>(col) + line_x(s, 0, 3, ly);
        // The surface must lie strictly inside the scanned span.
        if(!(sx > x_start && sx < x_end)) continue;
        h.hit = true;
        h.at = sx;
        // Angles from -135 to -45 are reported as they are; any other shape reports a plain -90
        // wall.
        h.angle = (s.angle >= -135 && s.angle <= -45) ? s.exact_angle : -90.0f;
        return h;
    }
    return h;
}

// Scans columns right to left at a fixed y for the right side of a tile.
ProbeHit probe_left(CellReader& r, float y, float x_start, float x_end)
{
    ProbeHit h;
    const int32_t row = kt_pixel_to_tile(y);
    const int32_t first = kt_pixel_to_tile(x_start), last = kt_pixel_to_tile(x_end);
    const float ly = y - kTile * static_cast<float>(row);
    for(int32_t col = first; col >= last; --col)
    {
        const ktTileCell* c = r.cell(col, row);
        if(!c)
        {
            // With no cells here, jumps to the segment's first column so --col enters the segment
            // to the left.
            col = std::min(col, r.segment_first_x());
            continue;
        }
        if(!c->solid() || !(c->edge(kt_side_right) & kEdgeCollision)) continue;
        const ktTileShape& s = kt_tile_shape(c->shape());
        // Shapes with any of these four angles are never reported by this probe.
        if(s.angle == 26 || s.angle == 45 || s.angle == 135 || s.angle == 154) continue;
        // Surface x from the line through corners 1 and 2, the shape's right side.
        const float sx = kTile * static_cast<float>(col) + line_x(s, 1, 2, ly);
        // Here x_start is the right end, so the surface must lie strictly between x_end and
        // x_start.
        if(!(sx > x_end && sx < x_start)) continue;
        h.hit = true;
        h.at = sx;
        // Angles from 45 to 135 are reported as they are; any other shape reports a plain 90 wall.
        h.angle = (s.angle >= 45 && s.angle <= 135) ? s.exact_angle : 90.0f;
        return h;
    }
    return h;
}

// Normalised query box: x0 <= x1 and y0 <= y1.
struct Box {
    float x0, y0, x1, y1;
};

Box make_box(float x1, float y1, float x2, float y2)
{
    // Corners may come in any order, e.g. (10, 5, 4, 5) gives x 4..10 and y 5..5.0001 after the
    // extent check.
    Box b{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    if(b.x1 - b.x0 < kMinExtent) b.x1 = b.x0 + kMinExtent;
    if(b.y1 - b.y0 < kMinExtent) b.y1 = b.y0 + kMinExtent;
    return b;
}

// Sends seven probes at evenly spaced x across the box (i / 6 from x0 to x1); ground probes scan
// from the top down, roof probes from the bottom up.
tile_collision vertical_query(const ktSegmentStore* store, uint32_t layer, float x1, float y1, float x2, float y2,
                              bool ground)
{
    tile_collision out{};
    const Box b = make_box(x1, y1, x2, y2);
    CellReader reader(store, layer);
    const float cx = (b.x0 + b.x1) * 0.5f;
    // Twice the width exceeds any probe's distance from the centre (at most half the width), so
    // the first hit always sets nearest.
    float best = 2.0f * (b.x1 - b.x0);
    float sum = 0.0f;
    int count = 0;
    float nearest = 0.0f;
    for(int i = 0; i <= 6; ++i)
    {
        const float f = static_cast<float>(i) / 6.0f;
        const float px = (1.0f - f) * b.x0 + f * b.x1;
        const ProbeHit h = ground ? probe_ground(reader, px, b.y0, b.y1) : probe_roof(reader, px, b.y1, b.y0);
        if(!h.hit) continue;
        out.is_solid = true;
        sum += h.angle;
        ++count;
        const float d = std::fabs(px - cx);
        // Strict < keeps the earlier probe on ties, so for equal distances the left probe wins.
        if(d < best)
        {
            best = d;
            // Extends the surface from the probe to the box centre along its angle, e.g. a 45
            // degree hit at y 100 found 4 px right of centre gives 100 - 1 * 4 = 96.
            out.outside_y = h.at - std::tan(h.angle * kDegToRad) * (px - cx);
            nearest = h.angle;
        }
    }
    if(count)
    {
        // angle is the mean of all hit angles truncated toward zero (hits 10 and 11 give 10),
        // while type is the rounded angle of the hit nearest the centre.
        out.angle = static_cast<int32_t>(sum / static_cast<float>(count));
        out.type = round_half_away(nearest);
    }
    return out;
}

// Sends seventeen probes across the height; right walls are probed top to bottom, left walls
// bottom to top.
tile_collision wall_query(const ktSegmentStore* store, uint32_t layer, float taper, float x1, float y1, float x2,
                          float y2, bool right)
{
    tile_collision out{};
    const Box b = make_box(x1, y1, x2, y2);
    CellReader reader(store, layer);
    const float cy = (b.y0 + b.y1) * 0.5f;
    float best = 2.0f * (b.x1 - b.x0);
    float sum = 0.0f;
    int count = 0;
    float nearest = 0.0f;
    // outside starts at the box side being probed and can only move inward.
    float outside = right ? b.x1 : b.x0;
    for(int i = 0; i <= 16; ++i)
    {
        const float f = static_cast<float>(i) / 16.0f;
        const float py = right ? (1.0f - f) * b.y0 + f * b.y1 : (1.0f - f) * b.y1 + f * b.y0;
        // Rows away from the centre probe a shorter span, e.g. taper 0.5 and a row 8 px from
        // centre stops the scan 4 px short of the far side.
        const float r = taper * std::fabs(py - cy);
        ProbeHit h;
        if(right)
        {
            h = probe_right(reader, py, b.x0, b.x1 - r);
            // Adding r back maps the hit to where the untapered box side would touch it; min keeps
            // the deepest contact.
            if(h.hit) outside = std::min(outside, h.at + r);
        }
        else
        {
            h = probe_left(reader, py, b.x1, b.x0 + r);
            // Mirror of the right case: subtracting r and keeping the maximum.
            if(h.hit) outside = std::max(outside, h.at - r);
        }
        if(!h.hit) continue;
        out.is_solid = true;
        sum += h.angle;
        ++count;
        const float d = std::fabs(py - cy);
        if(d < best)
        {
            best = d;
            nearest = h.angle;
        }
    }
    if(count)
    {
        // outside_x, angle and type are only written when a probe hit; otherwise the result stays
        // zero-initialised.
        out.outside_x = outside;
        out.angle = static_cast<int32_t>(sum / static_cast<float>(count));
        out.type = round_half_away(nearest);
    }
    return out;
}

// Angles of the four sides of every shape (side i from corner i to i + 1):
// 0 a flat top, 90 a right side, 180 a bottom, 270 a left side.
struct SideAngles {
    // Degrees per shape and side, filled once by the constructor.
    float angle[kTileShapeCount][4];
    SideAngles()
    {
        for(unsigned s = 0; s < kTileShapeCount; ++s)
        {
            const ktTileShape& sh = kt_tile_shape(s);
            for(int i = 0; i < 4; ++i)
            {
                const int j = (i + 1) & 3;
                // Rotates the side direction by 90 degrees; e.g. a top side from (0,0) to (1,0)
                // gives atan2(-1, 0) = -90, plus 90 gives 0.
                angle[s][i] = std::atan2(sh.x[i] - sh.x[j], sh.y[j] - sh.y[i]) * kRadToDeg + 90.0f;
            }
        }
    }
};

const SideAngles& side_angles()
{
    // Function-local static: the table is built on first use only.
    static const SideAngles table;
    return table;
}

// Side i of a shape (0 top, 1 right, 2 bottom, 3 left) as a cell side and
// its bit in the edge mask.
constexpr unsigned kShapeSideToCellSide[4] = {kt_side_top, kt_side_right, kt_side_bottom, kt_side_left};

// Bit n of mask enables cell side n; callers without a mask pass 15, bits 0 to 3.
tile_collision ray_cast(const ktSegmentStore* store, uint32_t layer, float x1, float y1, float x2, float y2,
                        int32_t mask)
{
    tile_collision out{};
    CellReader reader(store, layer);
    // Cells by a true floor: the walk keeps entry points inside their cell.
    // Far-off coordinates are kept well inside the int range so the walk and
    // its bounding box cannot overflow (such rays stop at the safety check).
    auto cell_of = [](float v) { return std::clamp(kt_pixel_floor_tile(v), -(1 << 30), 1 << 30); };
    // Start and end cells of the walk.
    const int32_t sx = cell_of(x1), sy = cell_of(y1);
    const int32_t ex = cell_of(x2), ey = cell_of(y2);
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A zero-length ray divides by 1 instead, so the direction and steps become zero and no cell
    // is tested.
    const float norm = length < 1e-7f ? 1.0f : length;
    const float ux = dx / norm, uy = dy / norm;
    const float big = std::max(std::fabs(ux), std::fabs(uy));
    // Steps are scaled so the larger component is ±1, e.g. direction (0.6, 0.8) gives steps (0.75,
    // 1).
    const float stepx = big > 0.0f ? ux / big : 0.0f;
    const float stepy = big > 0.0f ? uy / big : 0.0f;
    // Cell box of the ray with a one-cell margin; leaving it ends the walk as a miss.
    const int32_t min_x = std::min(sx, ex) - 1, max_x = std::max(sx, ex) + 1;
    const int32_t min_y = std::min(sy, ey) - 1, max_y = std::max(sy, ey) + 1;
    const SideAngles& angles = side_angles();

    int32_t cx = sx, cy = sy;
    // Entry point of the walk, local to the current cell in pixels.
    float px = x1 - kTile * static_cast<float>(cx), py = y1 - kTile * static_cast<float>(cy);
    // Fraction along the ray of the nearest crossing accepted so far; 1 is the end point.
    float best_t = 1.0f;
    bool hit = false;
    int32_t hit_x = 0, hit_y = 0;
    unsigned hit_side = 0;
    float hit_angle = 0.0f;

    for(;;)
    {
        const ktTileCell* c = reader.cell(cx, cy);
        if(c && c->solid() && length > 0.0f)
        {
            // An out-of-range shape index falls back to shape 0.
            const unsigned shape_index = c->shape() < kTileShapeCount ? c->shape() : 0;
            const ktTileShape& shape = kt_tile_shape(shape_index);
            // The segment in cell-local pixels.
            const float ox = kTile * static_cast<float>(cx), oy = kTile * static_cast<float>(cy);
            const float ax = x1 - ox, ay = y1 - oy, bx = x2 - ox, by = y2 - oy;
            bool cell_hit = false;
            for(int i = 0; i < 4; ++i)
            {
                const int j = (i + 1) & 3;
                const float p1x = shape.x[i] * kTile, p1y = shape.y[i] * kTile;
                const float p2x = shape.x[j] * kTile, p2y = shape.y[j] * kTile;
                // A side whose corners coincide has no direction and is skipped.
                if(p1x == p2x && p1y == p2y) continue;
                // A side sharing a corner exactly with either ray end is skipped.
                if((p1x == ax && p1y == ay) || (p1x == bx && p1y == by) || (p2x == ax && p2y == ay) ||
                   (p2x == bx && p2y == by))
                    continue;
                // Signed distances of the side's corners from the ray line; equal nonzero signs
                // mean the side does not cross it.
                const float d1 = ux * (p1y - ay) - uy * (p1x - ax);
                const float d2 = ux * (p2y - ay) - uy * (p2x - ax);
                if((d1 > 0.0f && d2 > 0.0f) || (d1 < 0.0f && d2 < 0.0f)) continue;
                const float q1 = ux * (p1x - ax) + uy * (p1y - ay);
                const float q2 = ux * (p2x - ax) + uy * (p2y - ay);
                // Interpolates the projection to the crossing, e.g. d1 -2, d2 2, q1 10, q2 14 give
                // s 12; a side lying on the ray gives NaN, which the next test rejects.
                const float s = q2 + (q1 - q2) * d2 / (d2 - d1);
                if(!(s >= 0.0f && s <= length)) continue;
                const float t = s / length;
                // <= lets a later side at the same distance replace an earlier one.
                if(!(t <= best_t)) continue;
                const unsigned side = kShapeSideToCellSide[i];
                if(!(c->edge(side) & kEdgeCollision) || !((mask >> side) & 1)) continue;
                // best_t moves before the facing test, so a nearer back-facing side cancels a
                // farther front-facing hit in this cell.
                best_t = t;
                const float theta = angles.angle[shape_index][i];
                const float sin_t = fast_sine(theta * kDegToRad);
                // Cosine as the sine shifted by a quarter turn.
                const float cos_t = fast_sine(theta * kDegToRad + 1.5707964f);
                // Accepts rays moving into the side, e.g. a top side (theta 0) needs dy >= 0 and a
                // right side (theta 90) needs dx <= 0.
                if(sin_t * dx - cos_t * dy <= 0.0f)
                {
                    hit = cell_hit = true;
                    hit_x = cx;
                    hit_y = cy;
                    hit_side = side;
                    hit_angle = theta;
                }
                else
                {
                    // Leaving solid ground through a side facing away.
                    hit = cell_hit = false;
                }
            }
            // Cells are visited in ray order, so the first cell with an accepted hit ends the
            // walk.
            if(cell_hit) break;
        }

        // An axis counts as done once the end column is reached in the travel direction, or at
        // once if the ray barely moves on it.
        const bool past_x = stepx > 1e-5f ? cx >= ex : (stepx < -1e-5f ? cx <= ex : true);
        const bool past_y = stepy > 1e-5f ? cy >= ey : (stepy < -1e-5f ? cy <= ey : true);
        if(past_x && past_y) break;
        // Guards against a walk that drifts out of the ray's cell box.
        if(cx < min_x || cx > max_x || cy < min_y || cy > max_y)
        {
            kt_log << "Breaking out of raycast\n";
            hit = false;
            break;
        }

        // Next cell: a vertical crossing first, else a horizontal one.
        bool moved = false;
        if(stepy != 0.0f)
        {
            const float border = stepy < 0.0f ? 0.0f : kTile;
            // t is measured in step units; the crossing is used only if ahead and within the
            // cell's width.
            const float t = (border - py) / stepy;
            const float nx = px + t * stepx;
            if(t >= 0.0f && nx >= 0.0f && nx <= kTile)
            {
                cy += stepy < 0.0f ? -1 : 1;
                px = nx;
                // Entry is placed on the opposite border of the new cell.
                py = stepy < 0.0f ? kTile : 0.0f;
                moved = true;
            }
        }
        if(!moved && stepx != 0.0f)
        {
            const float border = stepx < 0.0f ? 0.0f : kTile;
            // Left or right border, tried only when no top or bottom crossing was taken.
            const float t = (border - px) / stepx;
            const float ny = py + t * stepy;
            if(t >= 0.0f && ny >= 0.0f && ny <= kTile)
            {
                cx += stepx < 0.0f ? -1 : 1;
                px = stepx < 0.0f ? kTile : 0.0f;
                py = ny;
                moved = true;
            }
        }
        if(!moved)
        {
            // Numerical corner case: half a cell further along the ray.
            const float wx = kTile * static_cast<float>(cx) + px + stepx * (kTile * 0.5f);
            const float wy = kTile * static_cast<float>(cy) + py + stepy * (kTile * 0.5f);
            const int32_t nx = kt_pixel_floor_tile(wx), ny = kt_pixel_floor_tile(wy);
            // With no movement at all the walk would repeat the same cell forever.
            if(nx == cx && ny == cy && stepx == 0.0f && stepy == 0.0f) break;
            cx = nx;
            cy = ny;
            px = wx - kTile * static_cast<float>(cx);
            py = wy - kTile * static_cast<float>(cy);
        }
    }

    if(hit)
    {
        out.x = hit_x;
        out.y = hit_y;
        // Exit point interpolated at best_t between the ray ends.
        out.outside_x = (1.0f - best_t) * x1 + best_t * x2;
        out.outside_y = (1.0f - best_t) * y1 + best_t * y2;
        // type and angle both hold the hit side's rounded angle; edge holds the cell side.
        out.type = out.angle = round_half_away(hit_angle);
        out.edge = static_cast<int32_t>(hit_side);
        out.is_solid = true;
    }
    return out;
}

} // namespace

tile_collision ktScene::collision_ground(float x1, float y1, float x2, float y2) const
{
    // The plain queries use the scene's collision layer; the _ex variants take one.
    return collision_ground_ex(x1, y1, x2, y2, collision_layer_);
}
tile_collision ktScene::collision_roof(float x1, float y1, float x2, float y2) const
{
    return collision_roof_ex(x1, y1, x2, y2, collision_layer_);
}
tile_collision ktScene::collision_left(float x1, float y1, float x2, float y2) const
{
    return collision_left_ex(x1, y1, x2, y2, collision_layer_);
}
tile_collision ktScene::collision_right(float x1, float y1, float x2, float y2) const
{
    return collision_right_ex(x1, y1, x2, y2, collision_layer_);
}
tile_collision ktScene::collision_ground_ex(float x1, float y1, float x2, float y2, uint32_t layer) const
{
    return vertical_query(store_.get(), layer, x1, y1, x2, y2, true);
}
tile_collision ktScene::collision_roof_ex(float x1, float y1, float x2, float y2, uint32_t layer) const
{
    return vertical_query(store_.get(), layer, x1, y1, x2, y2, false);
}
tile_collision ktScene::collision_left_ex(float x1, float y1, float x2, float y2, uint32_t layer) const
{
    // Wall queries pass the scene's wall_taper_ to shorten probes away from the centre row.
    return wall_query(store_.get(), layer, wall_taper_, x1, y1, x2, y2, false);
}
tile_collision ktScene::collision_right_ex(float x1, float y1, float x2, float y2, uint32_t layer) const
{
    return wall_query(store_.get(), layer, wall_taper_, x1, y1, x2, y2, true);
}
tile_collision ktScene::ray_cast_tiles(float x1, float y1, float x2, float y2) const
{
    // All four side bits set.
    return ray_cast(store_.get(), collision_layer_, x1, y1, x2, y2, 15);
}
tile_collision ktScene::ray_cast_tiles_mask(float x1, float y1, float x2, float y2, int32_t mask) const
{
    return ray_cast(store_.get(), collision_layer_, x1, y1, x2, y2, mask);
}
tile_collision ktScene::ray_cast_tiles_ex(float x1, float y1, float x2, float y2, uint32_t layer) const
{
    return ray_cast(store_.get(), layer, x1, y1, x2, y2, 15);
}
tile_collision ktScene::ray_cast_tiles_ex_mask(float x1, float y1, float x2, float y2, uint32_t layer,
                                               int32_t mask) const
{
    return ray_cast(store_.get(), layer, x1, y1, x2, y2, mask);
}
