/*
 * Stores the window size and derives from it a letterboxed 16:9 render size.
 */
#include "render/screen_size.h"

ktScreenSize kt_screen;

void set_window_size(ktScreenSize& s, int width, int height)
{
    if(width == 0 || height == 0) return;
    s.window_width = width;
    s.window_height = height;
    int w = width;
    int h = height;
    // 1280 x 800 is narrower than 16:9, so h becomes 720; 1920 x 800 is wider, so w becomes 1422.
    if(float(w) / float(h) * 0.5625f > 1.0f)
        w = int(float(h) * 1.7777778f);
    else
        h = int(float(w) * 0.5625f);
    s.render_width = (w & ~1) > 18 ? (w & ~1) : 18;
    s.render_height = (h & ~1) > 32 ? (h & ~1) : 32;
}

int script_screen_width(const ktScreenSize& s) { return s.emu_width != 0 ? s.emu_width : s.render_width; }
int script_screen_height(const ktScreenSize& s) { return s.emu_height != 0 ? s.emu_height : s.render_height; }
