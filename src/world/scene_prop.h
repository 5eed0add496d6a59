#pragma once
// ktSceneProp (script type kt_prop): a piece of decoration placed in a level.
// Props of layer groups above 5 are filed under the segment containing their
// position, those of layer groups 0-5 (backdrop) under the region's backdrop
// slot. Setters only change fields: a filed prop keeps its filing until it
// is removed and added again.

#include "core/ref_counted.h"

#include <cstdint>

class ktSceneProp : public ktRefCounted {
public:
    ktSceneProp() = default;

    bool is_backdrop() const { return layer_group <= 5; }

    uint32_t uid = 0;
    float x = 0.0f;
    float y = 0.0f;
    float rotation = 0.0f;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    uint32_t prop_set = 0;
    uint32_t prop_group = 0;
    uint32_t prop_index = 0;
    uint32_t palette = 0;
    uint32_t layer_group = 0;
    uint32_t layer_sub = 0;
    // Segment (or, for backdrop props, region) the prop is filed under.
    int32_t filed_x = 0;
    int32_t filed_y = 0;
    bool filed = false;

    // Script accessors.
    uint32_t get_uid() const { return uid; }
    float get_x() const { return x; }
    float get_y() const { return y; }
    float get_rotation() const { return rotation; }
    float get_scale_x() const { return scale_x; }
    float get_scale_y() const { return scale_y; }
    uint32_t get_prop_set() const { return prop_set; }
    uint32_t get_prop_group() const { return prop_group; }
    uint32_t get_prop_index() const { return prop_index; }
    uint32_t get_palette() const { return palette; }
    uint32_t get_layer_group() const { return layer_group; }
    uint32_t get_layer_sub() const { return layer_sub; }
    void set_x(float v) { x = v; }
    void set_y(float v) { y = v; }
    void set_rotation(float v) { rotation = v; }
    void set_scale_x(float v) { scale_x = v; }
    void set_scale_y(float v) { scale_y = v; }
    void set_prop_set(uint32_t v) { prop_set = v; }
    void set_prop_group(uint32_t v) { prop_group = v; }
    void set_prop_index(uint32_t v) { prop_index = v; }
    void set_palette(uint32_t v) { palette = v; }
    void set_layer_group(uint32_t v) { layer_group = v; }
    void set_layer_sub(uint32_t v) { layer_sub = v; }
};
