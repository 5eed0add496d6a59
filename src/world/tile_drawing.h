#pragma once
// The world's own drawing: tile bodies, edges and end caps, filth and
// spike strips, props and the star backdrop of a scene, culled to the
// current camera and emitted layer by layer into a draw sink. Reads never
// allocate.

#include "core/value_types.h"

#include <cstdint>

class ktScene;
class ktSpriteManager;
class ktWorldDrawSink;

// Sub-layers of the tile drawing.
inline constexpr uint32_t kSubBodies = 10;
inline constexpr uint32_t kSubWalls = 11;
inline constexpr uint32_t kSubBottomEdges = 12;
inline constexpr uint32_t kSubTopEdges = 13;
inline constexpr uint32_t kSubFilth = 14;
inline constexpr uint32_t kSubSpikes = 15;
// Below this zoom of camera 0 only bodies of the collision layers and the
// overview of stored segments are drawn.
inline constexpr float kZoomOutThreshold = 0.2f;

struct ktWorldDrawContext {
    const ktScene& scene;
    const ktSpriteManager* sprites; // null: only rectangles are drawn
    ktWorldDrawSink& sink;
    float screen_width;
    float screen_height;
};

// The screen size drawing culls against: the emulated one when set, else
// the render size.
void kt_world_screen_size(float& width, float& height);

bool kt_world_zoomed_out(const ktScene& scene);
// The current camera's view of (layer, sub-layer) in units of `unit`
// pixels, for a screen of the context's size plus `margin` units.
kt_rectangle kt_world_view(const ktWorldDrawContext& ctx, uint32_t layer, uint32_t sub_layer, float unit, float margin);

void kt_draw_tiles(const ktWorldDrawContext& ctx, uint32_t first_layer, uint32_t last_layer, bool show_unsprited);
// Props of layer groups above 5 (the prop timer is advanced by the caller).
void kt_draw_props(const ktWorldDrawContext& ctx);
void kt_draw_backdrop_props(const ktWorldDrawContext& ctx);
void kt_draw_stars(const ktWorldDrawContext& ctx, uint32_t layer, uint32_t sub_layer);
