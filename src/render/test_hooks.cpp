/*
 * Reads the test hooks from the environment on the first call and returns that same record on
 * every later call.
 */
#include "render/test_hooks.h"

#include <cstdio>
#include <cstdlib>

namespace {

ktRenderTestHooks read_hooks()
{
    ktRenderTestHooks h;
    if(const char* size = std::getenv("MW_TEST_WINDOW_SIZE"))
    {
        int w = 0, hgt = 0;
        // A size outside 1..8192 in either direction, or text not of the form WxH, leaves both
        // values at 0.
        if(std::sscanf(size, "%dx%d", &w, &hgt) == 2 && w > 0 && hgt > 0 && w <= 8192 && hgt <= 8192)
        {
            h.window_width = w;
            h.window_height = hgt;
        }
    }
    if(const char* path = std::getenv("MW_TEST_CAPTURE")) h.capture_path = path;
    if(const char* path = std::getenv("MW_TEST_THUMBNAIL")) h.thumbnail_path = path;
    return h;
}

} // namespace

const ktRenderTestHooks& render_test_hooks()
{
    static const ktRenderTestHooks hooks = read_hooks();
    return hooks;
}
