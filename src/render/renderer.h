#pragma once
// The GL device: window and context, render targets, vertex and index
// buffers, shader programs, and the per-frame steps around the CPU frame
// build (ktRenderFrame). One per process, owned by the game record; all of
// it runs on the main thread.

#include "render/image.h"
#include "render/render_frame.h"
#include "render/shader_programs.h"
#include "render/sprite_hooks.h"
#include "render/texture.h"

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;
class ktGame;

class ktRenderer {
public:
    // No window or GL object yet: the textures are recorded and entered into
    // the table in the order noise, half target, main target.
    explicit ktRenderer(ktGame& game);
    ~ktRenderer();
    ktRenderer(const ktRenderer&) = delete;
    ktRenderer& operator=(const ktRenderer&) = delete;

    // Window "Mopwright" and its GL context, then every GL resource. On
    // failure the "Could not set video mode" box has been shown and the
    // caller stops.
    bool create_window();
    bool has_window() const { return window_ != nullptr; }
    SDL_Window* window() const { return window_; }

    // Follows the window's size; does nothing when it did not change.
    void adjust_viewport();

    // --- The frame, in the game step's order ------------------------------
    void clear_draw_list();
    // Collects the render scenes, appends the final copy, cuts batches and
    // streams the vertices into the GPU buffers.
    void build_frame();
    // The chunk pool is free again and the registered scenes are emptied.
    void release_frame_quads();
    // Begin frame (window mode, clears), the batches, present.
    void render_frame();

    // --- Script-visible state ---------------------------------------------
    void set_vsync(bool on);
    bool vsync() const { return vsync_; }
    void set_background_colour(uint32_t colour) { background_colour_ = colour | 0xFF000000; }
    uint32_t background_colour() const { return background_colour_; }
    // A thumbnail is captured at the next present.
    void request_screenshot() { screenshot_requested_ = true; }
    // PNG bytes of the last captured thumbnail (empty before the first).
    const std::vector<uint8_t>& last_thumbnail() const { return last_thumbnail_; }
    const ktImage& thumbnail() const { return thumbnail_; }
    // Decodes thumbnail PNG bytes for icon record n (n < 16); the sprite
    // manager takes the decoded pictures into its icon records.
    void load_icon_thumbnail(const std::vector<uint8_t>& png, uint32_t n);
    const ktImage& icon_thumbnail(uint32_t n) const;

    // The sprite system: uploads before the final copy, icon pictures, and
    // word that every texture was made anew.
    void attach_sprites(ktSpriteHooks* sprites) { sprites_ = sprites; }

    ktRenderFrame& frame() { return frame_; }
    ktTextureTable& textures() { return textures_; }
    ktTexture& noise_texture() { return noise_; }
    ktTexture& half_target() { return half_; }
    ktTexture& main_target() { return main_; }

private:
    void init_gl_resources();
    void destroy_gl_resources();
    void load_icon();
    void resize_targets();
    void begin_frame();
    void present();
    void bind_target(const ktTexture& target, float x, float y, float w, float h);
    void bind_window();
    void draw_batch(const ktBatch& batch, uint32_t first);
    void capture_thumbnail();
    void capture_test_frame();

    ktGame& game_;
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    bool fullscreen_ = false;
    bool vsync_ = true;
    bool screenshot_requested_ = false;
    ktImage thumbnail_;
    std::vector<uint8_t> last_thumbnail_;
    ktImage icon_thumbnails_[16];
    uint32_t background_colour_ = 0xFF353535;

    ktTextureTable textures_;
    ktTexture noise_;
    ktTexture half_;
    ktTexture main_;
    ktProgramSet programs_;
    uint32_t vertex_array_ = 0;
    uint32_t vertex_buffers_[3] = {};
    uint32_t index_buffer_ = 0;
    bool depth_available_ = false;

    ktRenderFrame frame_;
    ktSpriteHooks* sprites_ = nullptr;
};

// The process-wide renderer, set while one exists.
extern ktRenderer* kt_renderer;
