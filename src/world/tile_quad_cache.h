#pragma once
// The quads of one segment's tile layer at full detail, built once through
// the frame's draw sink and replayed each frame (culled by tile) until the
// cells, the filth, the drawing tables or the sprites change.

#include "world/tile_cell.h"
#include "world/tile_filth.h"

#include <cstdint>
#include <vector>

class ktSpriteManager;
class ktSpriteSet;

struct ktCachedTileQuad {
    const ktSpriteSet* set;
    float uv[8];   // page texels, before the sprite buffer's slot offset
    float xy[8];   // world pixels
    uint16_t tile; // cell index in the segment
    uint16_t page;
    uint8_t sub_layer;
    bool translucent;
};

struct ktTileLayerCache {
    bool valid = false;
    uint64_t tables_generation = 0;
    const ktSpriteManager* sprites = nullptr;
    uint64_t sprites_generation = 0;
    // What the quads were built from.
    std::vector<ktTileCell> cells;
    std::vector<ktFilthElement> filth;
    std::vector<ktCachedTileQuad> quads;
};
