#pragma once
// The rectangle packer of the sprite builder and of the virtual texture
// space: tries 33 x 33 bin sizes up to a limit and keeps the smallest bin in
// which every rectangle fits, placing them in order into a binary tree of
// free nodes. With a grid, rectangles are moved onto grid lines when that
// makes them span fewer grid cells (or, with alignment on, whenever they are
// wider or taller than a cell).

#include <cstdint>
#include <vector>

struct ktPackSize {
    int32_t w = 0, h = 0;
};

struct ktPackPlace {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

struct ktPackResult {
    bool fitted = false;
    int64_t area = 0; // of the best bin; 0 when no bin fitted
    int32_t bin_width = 0, bin_height = 0;
    std::vector<ktPackPlace> places; // one per size, valid when area > 0
};

ktPackResult pack_rectangles(const std::vector<ktPackSize>& sizes, int32_t limit, int32_t grid, bool align);
