#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

namespace {

std::atomic<bool> g_boxes_off{false};

bool is_headless_driver(const char* driver)
{
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

bool env_set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// The offscreen driver's box may fail or may block forever, and on a bare X
// server nobody can press OK: in all those cases skip the box.
bool can_show_box()
{
    if(g_boxes_off.load() || env_set("MW_NO_MESSAGE_BOX")) return false;
    if(!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return false;
    if(is_headless_driver(std::getenv("SDL_VIDEODRIVER"))) return false;
    if(SDL_WasInit(SDL_INIT_VIDEO) && is_headless_driver(SDL_GetCurrentVideoDriver())) return false;
    return true;
}

} // namespace

void show_message(const char* caption, const char* text)
{
    caption = caption ? caption : "";
    text = text ? text : "";
    if(can_show_box() && SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0) return;
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

void message_boxes_off() { g_boxes_off.store(true); }
