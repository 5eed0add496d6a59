#pragma once
// The level thumbnail: a wide strip from the middle of the frame, shrunk into
// a 382 x 182 picture with a one-pixel transparent border and sharpened.

#include "render/image.h"

constexpr int kThumbnailWidth = 382, kThumbnailHeight = 182;

// `frame` is the render-size capture as the GL read gives it: bottom row
// first, pixels 0xAARRGGBB. The result is top row first. The strip is rows
// h/4 .. h/2 + h/4 and columns (w - h)/2 .. h + (w - h)/2 of the frame,
// clipped to it; it is area-averaged into rows 1..181 and columns 1..381,
// then every channel is sharpened against its 8 neighbours. A frame without
// pixels (or whose strip is empty) gives a cleared thumbnail.
ktImage make_thumbnail(const ktImage& frame);

// The sharpening step alone: every channel value v becomes
// v + (v - n) * 0.25 clamped to 0..255, n the weighted mean of its 8
// neighbours (1 for edges, 0.3 for corners, those outside left out).
ktImage sharpen_image(const ktImage& image);
