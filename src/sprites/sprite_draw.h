#pragma once
// Queues sprite frames into render scenes: one quad per piece, placed by the
// sprite transform and resolved into a sprite buffer's slots.

#include <cstdint>

class ktRenderScene;
class ktSpriteBuffer;
struct ktSprite;
struct ktQuad;

struct ktSpriteTransform {
    float x = 0.0f, y = 0.0f;
    float rotation = 0.0f; // degrees
    float scale_x = 1.0f, scale_y = 1.0f;
};

// Frame (frame, palette) of the sprite, program "Main", into the cell.
// Returns the number of quads queued.
uint32_t queue_sprite(ktRenderScene& scene, uint32_t layer, uint32_t sub_layer, const ktSprite& sprite, uint32_t frame,
                      uint32_t palette, const ktSpriteTransform& t, uint32_t colour, ktSpriteBuffer& buffer);
// The same with the transform's terms as arguments (they stay in registers
// on the way in; the per-sprite call of the sprite caches).
uint32_t queue_sprite(ktRenderScene& scene, uint32_t layer, uint32_t sub_layer, const ktSprite& sprite, uint32_t frame,
                      uint32_t palette, float x, float y, float rotation, float scale_x, float scale_y, uint32_t colour,
                      ktSpriteBuffer& buffer);

// A trail sprite into the scene's trail cell (palette 0), with the trail
// values k1, k2, k3 for the trail program.
uint32_t queue_trail_sprite(ktRenderScene& scene, const ktSprite& sprite, uint32_t frame, uint32_t colour, float k1,
                            float k2, float k3, const ktSpriteTransform& t, ktSpriteBuffer& buffer);
