#pragma once
// Test-only hooks of the renderer, read once from the environment. A normal
// run sets none of them and nothing here changes its behaviour.
//
//   MW_TEST_WINDOW_SIZE=WxH  the window is created at this size instead of
//                            1280 x 800 (offscreen surfaces cannot be resized)
//   MW_TEST_CAPTURE=path     every presented frame, the whole window, is
//                            written there as PNG (the last frame remains)
//   MW_TEST_THUMBNAIL=path   every captured thumbnail is written there as PNG

#include <string>

struct ktRenderTestHooks {
    int window_width = 0; // 0: not set
    int window_height = 0;
    std::string capture_path;
    std::string thumbnail_path;
};

const ktRenderTestHooks& render_test_hooks();
