#pragma once
// The sizes everything draws against: the window's client size, the 16:9
// render size derived from it (the picture is letterboxed into the window)
// and the emulated screen size scripts may set.

struct ktScreenSize {
    int window_width = 1280;
    int window_height = 800;
    int render_width = 1280;
    int render_height = 720;
    int emu_width = 0; // 0: unset, the render size is used
    int emu_height = 0;
};

// The process-wide sizes (main thread only).
extern ktScreenSize kt_screen;

// Stores the window size and derives the render size: the largest 16:9
// rectangle that fits, even sizes, at least 18 x 32. A zero dimension
// changes nothing.
void set_window_size(ktScreenSize& s, int width, int height);

// The script-visible screen size: emulated when set, else the render size.
int script_screen_width(const ktScreenSize& s);
int script_screen_height(const ktScreenSize& s);
