#pragma once
// What the renderer asks of the sprite system during a frame, without
// depending on it: pending page uploads before the final copy, emptied
// buffers after textures were re-created, and thumbnail pictures for the
// level icons.

#include <cstdint>
#include <vector>

class ktSpriteHooks {
public:
    virtual ~ktSpriteHooks() = default;
    virtual void upload_sprite_buffers() = 0;
    virtual void textures_recreated() = 0;
    virtual void load_icon_png(const std::vector<uint8_t>& png, uint32_t n) = 0;
};
