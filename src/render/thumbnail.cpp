/*
 * Shrinks a captured frame into the level thumbnail with an area average, then sharpens it.
 * area_taps works out once per axis which source cells feed each destination cell and with what
 * weight. make_thumbnail multiplies the row and column weights for each pixel, and sharpen_image
 * then works on the finished picture.
 */
#include "render/thumbnail.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// One source pixel's share of a destination pixel along one axis.
struct Tap {
    // Source row or column index, inside [begin, end).
    int source;
    // Fraction of the destination cell that this source cell covers.
    float weight;
};

// For each of `count` destination cells covering source [begin, end), the
// source cells it overlaps and by how much (weights sum to 1 per cell).
std::vector<std::vector<Tap>> area_taps(int begin, int end, int count)
{
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(count));
    // Source 0..5 into 2 cells gives a scale of 2.5: cell 0 takes cells 0, 1 and 2 with weights
    // 0.4, 0.4 and 0.2, and cell 1 takes cells 2, 3 and 4 with 0.2, 0.4 and 0.4.
    const double scale = double(end - begin) / double(count);
    for(int d = 0; d < count; ++d)
    {
        const double from = begin + d * scale;
        const double to = begin + (d + 1) * scale;
        for(int s = int(std::floor(from)); s < end && s < to; ++s)
        {
            const double covered = std::min<double>(to, s + 1) - std::max<double>(from, s);
            if(covered > 0) taps[size_t(d)].push_back({s, float(covered / scale)});
        }
    }
    return taps;
}

// Rounds to the nearest value, then clamps: 255.6 gives 255, and -3.2 gives 0.
uint8_t to_byte(float v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

} // namespace

ktImage sharpen_image(const ktImage& image)
{
    ktImage out = image;
    for(int y = 0; y < image.height; ++y)
    {
        for(int x = 0; x < image.width; ++x)
        {
            std::array<float, 4> sum{};
            float total = 0;
            for(int dy = -1; dy <= 1; ++dy)
            {
                for(int dx = -1; dx <= 1; ++dx)
                {
                    if(dx == 0 && dy == 0) continue;
                    const int nx = x + dx, ny = y + dy;
                    if(nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) continue;
                    // Inside the image the weights total 4 + 4 x 0.3 = 5.2; at an image corner
                    // only 1 + 1 + 0.3 = 2.3.
                    const float w = (dx == 0 || dy == 0) ? 1.0f : 0.3f;
                    const uint32_t p = image.at(nx, ny);
                    for(int c = 0; c < 4; ++c) sum[size_t(c)] += w * float((p >> (c * 8)) & 0xFF);
                    total += w;
                }
            }
            const uint32_t p = image.at(x, y);
            uint32_t result = 0;
            for(int c = 0; c < 4; ++c)
            {
                const float v = float((p >> (c * 8)) & 0xFF);
                // A lone pixel has no neighbours and keeps its value. Example: v 100 with n 80
                // gives 100 + 20 x 0.25 = 105.
                const float n = total > 0 ? sum[size_t(c)] / total : v;
                result |= uint32_t(to_byte(v + (v - n) * 0.25f)) << (c * 8);
            }
            out.at(x, y) = result;
        }
    }
    return out;
}

ktImage make_thumbnail(const ktImage& frame)
{
    ktImage thumb = ktImage::make(kThumbnailWidth, kThumbnailHeight, 0);
    if(!frame.valid()) return thumb;

    const int w = frame.width, h = frame.height;
    // A 1280 x 800 frame gives rows 200..600 and columns 240..1040, an 800 x 400 strip shrunk into
    // 380 x 180 pixels.
    const int row_begin = std::clamp(h / 4, 0, h);
    const int row_end = std::clamp(h / 2 + h / 4, 0, h);
    const int col_begin = std::clamp((w - h) / 2, 0, w);
    const int col_end = std::clamp(h + (w - h) / 2, 0, w);
    // Too small a frame, such as one of height 1, gives empty ranges and so a cleared thumbnail.
    if(row_end <= row_begin || col_end <= col_begin) return thumb;

    constexpr int inner_w = kThumbnailWidth - 2, inner_h = kThumbnailHeight - 2;
    const auto columns = area_taps(col_begin, col_end, inner_w);
    const auto rows = area_taps(row_begin, row_end, inner_h);

    // Area average into the interior; row r of the strip lands on thumbnail
    // row kThumbnailHeight - 1 - (1 + r), which is the vertical flip: the
    // frame's rows run bottom to top.
    for(int dy = 0; dy < inner_h; ++dy)
    {
        for(int dx = 0; dx < inner_w; ++dx)
        {
            std::array<float, 4> sum{};
            for(const Tap& row : rows[size_t(dy)])
            {
                for(const Tap& column : columns[size_t(dx)])
                {
                    const float weight = row.weight * column.weight;
                    const uint32_t p = frame.at(column.source, row.source);
                    for(int c = 0; c < 4; ++c) sum[size_t(c)] += weight * float((p >> (c * 8)) & 0xFF);
                }
            }
            uint32_t value = 0;
            for(int c = 0; c < 4; ++c) value |= uint32_t(to_byte(sum[size_t(c)])) << (c * 8);
            // Rows 0 and 181 and columns 0 and 381 are never written and stay 0. Sharpening keeps
            // them at 0, since v - n is never positive there and the result clamps at 0.
            thumb.at(1 + dx, kThumbnailHeight - 2 - dy) = value;
        }
    }
    return sharpen_image(thumb);
}
