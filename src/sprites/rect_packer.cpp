/*
 * Finds the smallest-area bin into which every rectangle fits, trying 33 x 33 candidate sides
 * spread from 1 to limit. Each bin is filled by a binary-tree guillotine split: a leaf either
 * holds one rectangle exactly or is cut in two. With a grid, a strip is first cut off so the
 * rectangle starts on a grid line. That happens when the move lowers the number of cells it
 * crosses or, with align, whenever the rectangle is wider or taller than one cell. Rectangles go
 * in the given order, and non-positive sizes get a 1x1 place at 0,0 without taking room.
 */
#include "sprites/rect_packer.h"

#include <algorithm>
#include <cmath>

namespace {

struct Node {
    int32_t x, y, w, h;
    // A node is a leaf until first is set. After that, first and second are its two parts and the
    // node holds nothing itself.
    int32_t first = -1, second = -1;
    bool used = false;
};

class Tree {
public:
    Tree(int32_t w, int32_t h, int32_t grid, bool align) : grid_(grid), align_(align)
    {
        nodes_.push_back({0, 0, w, h});
    }

    bool insert(int32_t w, int32_t h, ktPackPlace& out) { return insert_at(0, w, h, out); }

private:
    int32_t add(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        nodes_.push_back({x, y, w, h});
        return int32_t(nodes_.size() - 1);
    }

    // Counts the grid cells touched by length pixels from start. With grid 16, start 10 and length
    // 20, pixels 10..29 touch cells 0 and 1, giving 2.
    int32_t spans(int32_t start, int32_t length) const { return (start + length - 1) / grid_ - start / grid_ + 1; }

    bool insert_at(int32_t n, int32_t w, int32_t h, ktPackPlace& out)
    {
        if(nodes_[n].first >= 0)
        {
            const int32_t first = nodes_[n].first, second = nodes_[n].second;
            return insert_at(first, w, h, out) || insert_at(second, w, h, out);
        }
        if(nodes_[n].used) return false;
        const Node leaf = nodes_[n];
        if(grid_ > 0)
        {
            // Distance to the next grid line, or 0 when already on one. With x 20 and grid 16 this
            // is 12.
            const int32_t dx = (grid_ - leaf.x % grid_) % grid_;
            const int32_t dy = (grid_ - leaf.y % grid_) % grid_;
            // The move pays when it lowers the cells touched. With x 20 and w 16 the rectangle
            // touches cells 1 and 2, but at x 32 only cell 2.
            const bool move_x = dx > 0 && (spans(leaf.x + dx, w) < spans(leaf.x, w) || (align_ && w > grid_));
            const bool move_y = dy > 0 && (spans(leaf.y + dy, h) < spans(leaf.y, h) || (align_ && h > grid_));
            if(move_x || move_y)
            {
                const int32_t mx = move_x ? dx : 0, my = move_y ? dy : 0;
                // If the shifted rectangle no longer fits, the leaf is refused without a split and
                // stays free for smaller rectangles.
                if(leaf.w < w + mx || leaf.h < h + my) return false;
                int32_t a, b;
                // Only the larger shift is cut off here, as a free strip a. The other shift is
                // handled when b is tried.
                if(my < mx)
                {
                    a = add(leaf.x, leaf.y, mx, leaf.h);
                    b = add(leaf.x + mx, leaf.y, leaf.w - mx, leaf.h);
                }
                else
                {
                    a = add(leaf.x, leaf.y, leaf.w, my);
                    b = add(leaf.x, leaf.y + my, leaf.w, leaf.h - my);
                }
                nodes_[n].first = a;
                nodes_[n].second = b;
                return insert_at(b, w, h, out);
            }
        }
        if(leaf.w < w || leaf.h < h) return false;
        if(leaf.w == w && leaf.h == h)
        {
            nodes_[n].used = true;
            out = {leaf.x, leaf.y, w, h};
            return true;
        }
        int32_t a, b;
        // The cut keeps the bigger leftover whole. For a 30x40 rectangle in a 100x50 leaf,
        // leftover height 10 is less than width 70, so a is the 30x50 column and b the 70x50 rest.
        if(leaf.h - h < leaf.w - w)
        {
            a = add(leaf.x, leaf.y, w, leaf.h);
            b = add(leaf.x + w, leaf.y, leaf.w - w, leaf.h);
        }
        else
        {
            a = add(leaf.x, leaf.y, leaf.w, h);
            b = add(leaf.x, leaf.y + h, leaf.w, leaf.h - h);
        }
        nodes_[n].first = a;
        nodes_[n].second = b;
        // a already matches the rectangle on one side, so at most one more split makes it exact.
        return insert_at(a, w, h, out);
    }

    std::vector<Node> nodes_;
    int32_t grid_;
    bool align_;
};

int32_t bin_side(int32_t limit, int i)
{
    // Runs from 1 at i 0 up to limit at i 32. With limit 1024 and i 16, this is floor(512 + 0.5) =
    // 512.
    const float t = float(i) / 32.0f;
    return int32_t(std::floor(float(limit) * t + (1.0f - t)));
}

} // namespace

ktPackResult pack_rectangles(const std::vector<ktPackSize>& sizes, int32_t limit, int32_t grid, bool align)
{
    ktPackResult best;
    int64_t need = 0;
    int32_t widest = 0, tallest = 0;
    for(const ktPackSize& s : sizes)
    {
        // Non-positive sizes add no area and set no minimum side.
        if(s.w < 1 || s.h < 1) continue;
        need += int64_t(s.w) * s.h;
        widest = std::max(widest, s.w);
        tallest = std::max(tallest, s.h);
    }
    // places is reused by every attempt and copied into best only when all rectangles fit.
    std::vector<ktPackPlace> places(sizes.size());
    for(int i = 0; i <= 32; ++i)
    {
        const int32_t w = bin_side(limit, i);
        if(w < widest) continue;
        for(int j = 0; j <= 32; ++j)
        {
            const int32_t h = bin_side(limit, j);
            const int64_t area = int64_t(w) * h;
            // Bins that cannot hold the rectangles or cannot beat the best
            // one are skipped without trying: the outcome is the same.
            if(h < tallest || area < need || (best.fitted && area >= best.area)) continue;
            Tree tree(w, h, grid, align);
            bool all = true;
            for(size_t k = 0; k < sizes.size() && all; ++k)
            {
                if(sizes[k].w < 1 || sizes[k].h < 1)
                    places[k] = {0, 0, 1, 1};
                else
                    all = tree.insert(sizes[k].w, sizes[k].h, places[k]);
            }
            if(!all) continue;
            // Only a strictly smaller area replaces best, so among equal-area bins the narrowest,
            // found first, is kept.
            best.fitted = true;
            best.area = area;
            best.bin_width = w;
            best.bin_height = h;
            best.places = places;
        }
    }
    return best;
}
