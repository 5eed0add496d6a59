#pragma once
// Where the world's tile, prop and star drawing sends what it emits. The
// drawing code decides what is drawn, where and with which frame; the sink
// turns that into quads (ktRenderDrawSink) or, in tests, records it.

#include "render/render_scene.h"

#include <cstdint>

class ktRenderDrawSink;
struct ktSprite;
struct ktSpriteFrame;
struct ktSpriteTransform;

// One emitted picture: the sprite, the frame and palette asked for (before
// clamping) and the frame record they resolved to.
struct ktDrawPicture {
    const ktSprite* sprite;
    uint32_t sprite_id;
    uint32_t frame;
    uint32_t palette;
    const ktSpriteFrame* record;
};

enum class ktDrawBuffer : uint8_t {
    tiles,
    props
};

class ktWorldDrawSink {
public:
    virtual ~ktWorldDrawSink() = default;

    // A flat rectangle in world pixels.
    virtual void rectangle(uint32_t layer, uint32_t sub_layer, float x1, float y1, float x2, float y2,
                           uint32_t colour) = 0;
    // A polygon cut from the frame: four corners (x, y pairs; repeated
    // corners allowed) in the frame's coordinates and where they go.
    virtual void polygon(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture, const float frame_points[8],
                         const float world_points[8]) = 0;
    // A band x0..x1, y0..y1 of the frame (already inside its image) whose
    // corners top-left, top-right, bottom-right, bottom-left go to the four
    // world points; inner points follow bilinearly.
    virtual void band(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture, const float rect[4],
                      const float world_points[8]) = 0;
    // The whole frame through an affine map of frame coordinates to world.
    virtual void frame(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture, const ktAffine& map) = 0;
    // A sprite drawn as scripts draw sprites (detail factor applies).
    virtual void sprite(uint32_t layer, uint32_t sub_layer, const ktDrawPicture& picture,
                        const ktSpriteTransform& transform, uint32_t colour, ktDrawBuffer buffer) = 0;
    // The render sink behind this one, for replaying cached tile quads.
    virtual ktRenderDrawSink* render_sink() { return nullptr; }
};
