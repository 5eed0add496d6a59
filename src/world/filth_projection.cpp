// project_tile_filth: filth spread (or cleaned) along a cone of rays from a
// grid of points over a box, onto the sides of nearby solid tiles that the
// rays reach first.

#include "world/filth.h"

#include "world/scene.h"
#include "world/segment_store.h"
#include "world/tile_shapes.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDegToRad = 0.017453294f;
// A side is taken outside the cone only when the cone's axis, carried as
// far as the side, passes further than one tile from its midpoint.
constexpr float kConeFallback = 48.0f * 48.0f;

// Corners of side k (top, bottom, left, right) of a shape.
constexpr int kSideCorners[4][2] = {{0, 1}, {2, 3}, {3, 0}, {1, 2}};

bool finite(float v) { return std::isfinite(v); }

// Grid points along one axis: trunc(|extent / 24|) + 1, bounded.
int32_t sample_count(float extent)
{
    const float n = std::floor(std::fabs(extent / 24.0f)) + 1.0f;
    return static_cast<int32_t>(std::min(n, static_cast<float>(kFilthProjectionMaxSamples)));
}

float fraction(int32_t i, int32_t count)
{
    return count == 1 ? 0.5f : static_cast<float>(i) / static_cast<float>(count - 1);
}

// Reads layer-19 cells and filth elements, keeping the last segment found:
// the tiles around a sample point mostly share one.
class TileReader {
public:
    explicit TileReader(const ktSegmentStore& store) : store_(store) {}

    // False (and empty results) where no segment is live.
    bool read(int32_t x, int32_t y, ktTileCell& cell, ktFilthElement& filth)
    {
        const int32_t sx = kt_tile_to_segment(x), sy = kt_tile_to_segment(y);
        if(!slot_ || sx != sx_ || sy != sy_)
        {
            slot_ = store_.find(sx, sy);
            sx_ = sx;
            sy_ = sy;
        }
        if(!slot_)
        {
            cell = ktTileCell::empty();
            return false;
        }
        const uint32_t index =
            static_cast<uint32_t>((x - kSegmentTiles * sx) + kSegmentTiles * (y - kSegmentTiles * sy));
        cell = slot_->data().cell(kFilthLayer, index);
        if(cell.solid()) filth = slot_->data().filth_element(index);
        return true;
    }

private:
    const ktSegmentStore& store_;
    const ktSceneSegment* slot_ = nullptr;
    int32_t sx_ = 0;
    int32_t sy_ = 0;
};

} // namespace

uint32_t kt_project_tile_filth(ktScene& scene, const ktFilthProjection& p)
{
    scene.clear_filth_changes();
    if(!scene.segment_store()) return 0;
    // Positions, sizes or angles that are not numbers project nothing.
    if(!finite(p.x) || !finite(p.y) || !finite(p.width) || !finite(p.height) || !finite(p.direction) ||
       !finite(p.spread) || !finite(p.reach))
        return 0;

    const int32_t columns = sample_count(p.width);
    const int32_t rows = sample_count(p.height);
    const float dir_x = std::sin(p.direction * kDegToRad);
    const float dir_y = -std::cos(p.direction * kDegToRad);
    const float cone = std::cos(p.spread * 0.5f * kDegToRad);
    const float reach = p.reach;
    const float radius_tiles = std::floor((reach + 24.0f) / 48.0f);
    const int32_t radius =
        static_cast<int32_t>(std::clamp(radius_tiles, 1.0f, static_cast<float>(kFilthProjectionMaxRadius)));
    const float left = p.x - p.width * 0.5f;
    const float top = p.y - p.height * 0.5f;

    TileReader reader(*scene.segment_store());
    uint32_t total = 0;
    for(int32_t i = 0; i < columns; ++i)
    {
        const float px = left + fraction(i, columns) * p.width;
        for(int32_t j = 0; j < rows; ++j)
        {
            const float py = top + fraction(j, rows) * p.height;
            const int32_t tx = kt_pixel_to_tile(px), ty = kt_pixel_to_tile(py);
            for(int32_t dx = -radius; dx <= radius; ++dx)
                for(int32_t dy = -radius; dy <= radius; ++dy)
                {
                    const int32_t x = tx + dx, y = ty + dy;
                    ktTileCell cell;
                    ktFilthElement current{};
                    if(!reader.read(x, y, cell, current) || !cell.solid()) continue;
                    const ktTileShape& shape = kt_tile_shape(cell.shape());
                    bool marked[4] = {false, false, false, false};
                    // Whether the set below can change anything even where
                    // no side is marked (filth on a side the rules clear).
                    bool settled = true;
                    for(unsigned k = 0; k < 4; ++k)
                    {
                        const uint8_t kept =
                            kt_filth_side_result(cell, current, k, current.value(k), p.replace_spikes, p.replace_kinds);
                        settled = settled && kept == current.value(k);
                        // Only sides where being marked makes a difference
                        // need their ray: an allowed collision side (rays
                        // hit nothing else) whose value would change.
                        if(!p.sides[k] || !(cell.edge(k) & kEdgeCollision)) continue;
                        if(kt_filth_side_result(cell, current, k, p.value, p.replace_spikes, p.replace_kinds) == kept)
                            continue;
                        const int a = kSideCorners[k][0], b = kSideCorners[k][1];
                        const float mx =
                            static_cast<float>(kTileSize) * static_cast<float>(x) + 24.0f * (shape.x[a] + shape.x[b]);
                        const float my =
                            static_cast<float>(kTileSize) * static_cast<float>(y) + 24.0f * (shape.y[a] + shape.y[b]);
                        float ux = mx - px, uy = my - py;
                        const float distance = std::sqrt(ux * ux + uy * uy);
                        if(distance > reach) continue;
                        if(distance > 0.0000001f)
                        {
                            ux /= distance;
                            uy /= distance;
                        }
                        if(ux * dir_x + uy * dir_y < cone)
                        {
                            const float qx = px + distance * dir_x - mx, qy = py + distance * dir_y - my;
                            if(qx * qx + qy * qy > kConeFallback) continue;
                        }
                        // Only the first hit up to this side matters, so a
                        // ray far longer than the way to it is cut to two
                        // tiles past the side.
                        const float length = std::min(reach, distance + 96.0f);
                        const tile_collision hit = scene.ray_cast_tiles(px, py, px + length * ux, py + length * uy);
                        marked[k] = hit.is_solid && hit.x == x && hit.y == y && hit.edge == static_cast<int32_t>(k);
                    }
                    if(settled && !marked[0] && !marked[1] && !marked[2] && !marked[3]) continue;
                    total += kt_set_tile_filth_sides(scene, x, y, p.value, p.replace_spikes, p.replace_kinds, marked[0],
                                                     marked[1], marked[2], marked[3]);
                }
        }
    }
    return total;
}
