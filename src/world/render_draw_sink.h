#pragma once
// The draw sink of a frame: cuts what the world's drawing emits along the
// pieces of each sprite frame and queues the parts as quads into the
// scene's render scene, resolving their pages through the tile or prop
// sprite buffer.

#include "render/quad.h"
#include "world/tile_quad_cache.h"
#include "world/world_draw_sink.h"

#include <vector>

class ktRenderScene;
class ktSpriteBuffer;

class ktRenderDrawSink : public ktWorldDrawSink {
public:
    // Buffers may be null: sprite pictures are then skipped.
    ktRenderDrawSink(ktRenderScene& scene, ktSpriteBuffer* tiles, ktSpriteBuffer* props);

    void rectangle(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2,
                   uint32_t colour) override;
    void polygon(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture, const float frame_points[8],
                 const float world_points[8]) override;
    void band(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture, const float rect[4],
              const float world_points[8]) override;
    void frame(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture, const ktAffine& map) override;
    void sprite(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture, const ktSpriteTransform& transform,
                uint32_t colour, ktDrawBuffer buffer) override;

    ktRenderDrawSink* render_sink() override { return this; }

    // Quads queued so far.
    uint32_t queued() const { return queued_; }

    // Tile quads can be recorded and replayed (a tile buffer is set).
    bool can_cache() const { return tiles_ != nullptr; }
    // While set, sprite quads go to `out`, marked with the current tile,
    // instead of into the scene.
    void record_into(std::vector<ktCachedTileQuad>* out) { recording_ = out; }
    void record_tile(uint16_t index) { tile_ = index; }
    // Queues a recorded quad exactly as it was first built.
    void queue_cached(uint32_t layer, const ktCachedTileQuad& quad)
    {
        queue_quad(layer, quad.sub_layer, *quad.set, quad.translucent, quad.page, quad.uv, quad.xy);
    }

private:
    // Queues a quad of four frame points (page texels) and world points.
    void queue(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture, uint16_t page, const float uv[8],
               const float xy[8]);
    void queue_quad(uint32_t layer, uint32_t sub_layer, const ktSpriteSet& set, bool translucent, uint16_t page,
                    const float uv[8], const float xy[8]);

    // Slot offsets of pages already resolved by this sink: a page found once
    // is placed the same way for the rest of the call (full-resolution
    // buffers only; half-resolution ones move each corner inward).
    struct PageSlot {
        uint32_t key = UINT32_MAX;
        float du = 0.0f, dv = 0.0f;
    };
    static constexpr uint32_t kPageCache = 64;
    PageSlot pages_[kPageCache];

    // The quad being built: colours, z and w stay as set here.
    ktQuad quad_;

    ktRenderScene& scene_;
    ktSpriteBuffer* tiles_;
    ktSpriteBuffer* props_;
    uint32_t queued_ = 0;
    std::vector<ktCachedTileQuad>* recording_ = nullptr;
    uint16_t tile_ = 0;
};
