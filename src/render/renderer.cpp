/*
 * Drives the GL side of each frame around ktRenderFrame. The constructor enters the noise, half
 * and main textures in the texture table. create_window makes the SDL window and a GL 3.3 core
 * context. init_gl_resources then builds three vertex streams (positions, uvs, colours), a shared
 * quad index buffer, the shader programs and the texture objects. Each frame, build_frame has the
 * CPU frame collect scenes and cut batches, streaming vertices through GpuVertexSink. render_frame
 * clears the targets, draws the batches in order against one running quad offset, and reads back
 * any thumbnail or test capture before the swap. A vsync change tears down and rebuilds every GL
 * resource.
 */
#include "render/renderer.h"

#include "app/game.h"
#include "core/log.h"
#include "platform/message_box.h"
#include "render/gl.h"
#include "render/png.h"
#include "render/program_codes.h"
#include "render/screen_size.h"
#include "render/test_hooks.h"
#include "render/thumbnail.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

ktRenderer* kt_renderer = nullptr;

namespace {

// Quads the index buffer covers, at six 32-bit indices each (1,572,864 indices); draw offsets
// index into it, so one frame's batches must stay within this many quads in total.
constexpr uint32_t kIndexQuads = 262144;
constexpr const char* kWindowTitle = "Mopwright";
constexpr const char* kIconPath = "Mopwright.png";
constexpr const char* kFullscreenDisplayHint = "SDL_VIDEO_FULLSCREEN_DISPLAY";

// Masking to 15 bits keeps the values in 0..32767 whatever RAND_MAX the library has.
int noise_value() { return std::rand() & 0x7FFF; }

// Puts the frame's vertices into the three GPU vertex buffers: each block is
// mapped and written in place (the range is rewritten whole, so the driver
// need not keep its old contents), else uploaded from the builder's staging.
class GpuVertexSink : public ktVertexSink {
public:
    explicit GpuVertexSink(const uint32_t* buffers) : buffers_(buffers) {}
    bool open_block(uint32_t block, float* streams[3]) override
    {
        // Offsets are in bytes, 16 per vertex (four floats) per stream, so block 2 starts at 2 *
        // kStagingVertices * 16 in each of the three buffers.
        const GLintptr offset = GLintptr(block) * kStagingVertices * 16;
        int mapped = 0;
        for(; mapped < 3; ++mapped)
        {
            glBindBuffer(GL_ARRAY_BUFFER, buffers_[mapped]);
            void* p = glMapBufferRange(GL_ARRAY_BUFFER, offset, GLsizeiptr(kStagingVertices) * 16,
                                       GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
            if(!p) break;
            streams[mapped] = static_cast<float*>(p);
        }
        // Only the streams already mapped are unmapped: if the third fails, mapped is 2, so
        // buffers 0 and 1 are released and false sends the caller to write_block.
        if(mapped == 3) return true;
        unmap(mapped); // copies instead
        return false;
    }
    void close_block(uint32_t, uint32_t) override
    {
        // A lost mapping (the display changed under it) leaves this frame's
        // block undefined; the next frame writes it again.
        unmap(3);
    }
    void write_block(uint32_t block, uint32_t count, const float* positions, const float* uvs,
                     const float* colours) override
    {
        const GLintptr offset = GLintptr(block) * kStagingVertices * 16;
        // Only the count vertices actually built are uploaded, not the whole block range.
        const GLsizeiptr size = GLsizeiptr(count) * 16;
        const float* streams[3] = {positions, uvs, colours};
        for(int i = 0; i < 3; ++i)
        {
            glBindBuffer(GL_ARRAY_BUFFER, buffers_[i]);
            glBufferSubData(GL_ARRAY_BUFFER, offset, size, streams[i]);
        }
    }

private:
    // Rebinds each buffer because glUnmapBuffer acts on the one bound to GL_ARRAY_BUFFER.
    void unmap(int count)
    {
        for(int i = 0; i < count; ++i)
        {
            glBindBuffer(GL_ARRAY_BUFFER, buffers_[i]);
            glUnmapBuffer(GL_ARRAY_BUFFER);
        }
    }
    const uint32_t* buffers_;
};

} // namespace

ktRenderer::ktRenderer(ktGame& game) : game_(game)
{
    // Only the first renderer claims the global pointer, and the destructor clears it only if it
    // still points here.
    if(!kt_renderer) kt_renderer = this;
    noise_.width = noise_.height = 128;
    half_.render_target = true;
    main_.render_target = true;
    main_.has_depth = true;
    textures_.add(&noise_);
    textures_.add(&half_);
    textures_.add(&main_);
    // The table indices are read after the adds and narrowed to 16 bits, so the frame can refer to
    // these textures by table index.
    frame_.noise_texture = uint16_t(noise_.table_index);
    frame_.half_target = uint16_t(half_.table_index);
    frame_.main_target = uint16_t(main_.table_index);
    // Sizes the targets from kt_screen's defaults before any window exists; create_window sizes
    // them again from the real window.
    resize_targets();
    thumbnail_ = ktImage::make(kThumbnailWidth, kThumbnailHeight);
}

ktRenderer::~ktRenderer()
{
    if(window_)
    {
        // The context is made current first because the texture, buffer, program and context
        // deletes act on the current context.
        SDL_GL_MakeCurrent(window_, context_);
        textures_.for_each([](ktTexture& t) { delete_texture_objects(t); });
        destroy_gl_resources();
        SDL_GL_DeleteContext(context_);
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        context_ = nullptr;
    }
    if(kt_renderer == this) kt_renderer = nullptr;
}

bool ktRenderer::create_window()
{
    // A second call keeps the existing window and reports success.
    if(window_) return true;
    // These attributes must be set before the window and context are created to take effect:
    // double buffering, hardware acceleration and a 3.3 core profile.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);

    int width = 1280;
    int height = 800;
    // A positive test-hook width replaces both dimensions, so a hook height must come with it.
    if(render_test_hooks().window_width > 0)
    {
        width = render_test_hooks().window_width;
        height = render_test_hooks().window_height;
    }

    // The environment overrides the default display.
    SDL_SetHintWithPriority(kFullscreenDisplayHint, "0", SDL_HINT_DEFAULT);
    const char* hint = SDL_GetHint(kFullscreenDisplayHint);
    int display = hint ? std::atoi(hint) : 0;
    // Setting the hint at default priority lets an environment variable of the same name win. A
    // value outside the display range, such as 3 with two displays, falls back to display 0.
    if(display < 0 || display >= SDL_GetNumVideoDisplays()) display = 0;

    window_ = SDL_CreateWindow(kWindowTitle, int(SDL_WINDOWPOS_CENTERED_DISPLAY(display)),
                               int(SDL_WINDOWPOS_CENTERED_DISPLAY(display)), width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    SDL_GLContext context = window_ ? SDL_GL_CreateContext(window_) : nullptr;
    bool loaded = false;
    if(context)
    {
        glewExperimental = GL_TRUE;
        const GLenum result = glewInit();
        // Without a GLX display (EGL, offscreen) GLEW still loads the GL
        // entry points and only reports the missing GLX part.
        loaded = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
        if(!loaded) kt_log << "GLEW: " << reinterpret_cast<const char*>(glewGetErrorString(result)) << "\n";
        // Drains any error flags left from initialisation, so later glGetError checks start clean.
        while(loaded && glGetError() != GL_NO_ERROR)
        {}
    }
    if(!loaded)
    {
        // No window, or one without a usable GL 3.3 context: nothing to draw with.
        kt_log << "SDL: " << SDL_GetError() << "\n";
        // Both objects are released and window_ cleared, so has_window stays false and a later
        // call starts again from scratch.
        if(context) SDL_GL_DeleteContext(context);
        if(window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        show_message("Error!", "Could not set video mode\n");
        return false;
    }
    // context_ is set only after success, so the destructor never sees a context without a window.
    context_ = context;

    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    // The window size is stored before resize_targets and init_gl_resources, which read kt_screen
    // to size the targets and their GL objects.
    set_window_size(kt_screen, w, h);
    load_icon();

    resize_targets();
    glViewport(0, 0, kt_screen.window_width, kt_screen.window_height);
    init_gl_resources();
    return true;
}

void ktRenderer::load_icon()
{
    // A missing icon leaves the default one, without a word in the log.
    std::error_code ec;
    if(!std::filesystem::exists(kIconPath, ec)) return;
    ktImage icon;
    if(!read_png_file(kIconPath, icon) || !icon.valid()) return;
    // SDL_CreateRGBSurfaceFrom borrows icon's pixels without copying them, so the surface is freed
    // here while icon is still alive. The masks read each 32-bit pixel as alpha, red, green, blue
    // from high byte to low.
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(icon.pixels.data(), icon.width, icon.height, 32, icon.width * 4,
                                                    0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
    if(surface)
    {
        SDL_SetWindowIcon(window_, surface);
        SDL_FreeSurface(surface);
    }
}

void ktRenderer::resize_targets()
{
    main_.width = kt_screen.render_width;
    main_.height = kt_screen.render_height;
    // Integer division halves the render size, so 1280 x 720 gives 640 x 360 and a width of 1278
    // gives 639. Only the recorded sizes change here; the GL objects come from
    // create_texture_objects.
    half_.width = kt_screen.render_width / 2;
    half_.height = kt_screen.render_height / 2;
}

void ktRenderer::init_gl_resources()
{
    // Destroying first lets set_vsync call this again without leaking the old buffers and
    // programs.
    destroy_gl_resources();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    glGenVertexArrays(1, &vertex_array_);
    glBindVertexArray(vertex_array_);
    glGenBuffers(3, vertex_buffers_);
    glGenBuffers(1, &index_buffer_);
    for(GLuint i = 0; i < 3; ++i)
    {
        glBindBuffer(GL_ARRAY_BUFFER, vertex_buffers_[i]);
        // Each stream gets room for kVertexCapacity vertices and no data; GpuVertexSink fills it
        // each frame.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(kVertexCapacity) * 16, nullptr, GL_STREAM_DRAW);
        // Attribute i reads stream i: four tightly packed floats per vertex.
        glVertexAttribPointer(i, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(i);
    }
    // Each quad's vertices 4k..4k+3 become the triangles (4k, 4k+1, 4k+2) and (4k, 4k+2, 4k+3), so
    // quad 1 gives 4 5 6 4 6 7; the streams must hold four vertices per quad in that order.
    std::vector<uint32_t> indices(size_t(kIndexQuads) * 6);
    for(uint32_t k = 0; k < kIndexQuads; ++k)
    {
        uint32_t* q = &indices[size_t(k) * 6];
        q[0] = 4 * k;
        q[1] = 4 * k + 1;
        q[2] = 4 * k + 2;
        q[3] = 4 * k;
        q[4] = 4 * k + 2;
        q[5] = 4 * k + 3;
    }
    // Bound while the vertex array is bound, so the index buffer also becomes part of that array's
    // state.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);

    programs_.load();

    textures_.for_each([](ktTexture& t) {
        // Records the scale divisor in force before the texture's objects are created anew.
        t.applied_divisor = t.scale_divisor;
        create_texture_objects(t);
    });
    // The noise is drawn from std::rand on every rebuild, so its texels change after a vsync
    // toggle.
    const std::vector<uint32_t> noise = make_noise_texels(noise_value);
    upload_texture(noise_, 0, 0, 128, 128, noise.data());

    // A failed swap interval is only logged; vsync_ still records the request.
    if(SDL_GL_SetSwapInterval(vsync_ ? 1 : 0) != 0)
        kt_log << "Could not set the swap interval: " << SDL_GetError() << "\n";
}

void ktRenderer::destroy_gl_resources()
{
    programs_.destroy();
    if(index_buffer_) glDeleteBuffers(1, &index_buffer_);
    // The three vertex buffers are generated together, so the first stands for all of them.
    if(vertex_buffers_[0]) glDeleteBuffers(3, vertex_buffers_);
    if(vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
    // Zeroing the names lets a later call, such as the destructor after a rebuild, skip objects
    // already deleted.
    index_buffer_ = vertex_array_ = 0;
    vertex_buffers_[0] = vertex_buffers_[1] = vertex_buffers_[2] = 0;
}

void ktRenderer::adjust_viewport()
{
    if(!window_) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    const int old_w = kt_screen.window_width;
    const int old_h = kt_screen.window_height;
    set_window_size(kt_screen, w, h);
    // Only a real change recreates the targets; a zero dimension or the same size returns once the
    // size is stored.
    if(w == 0 || h == 0 || (w == old_w && h == old_h)) return;

    kt_log << "Adjust viewport " << int32_t(kt_screen.render_width) << " x " << int32_t(kt_screen.render_height)
           << "\n";
    resize_targets();
    // The main and half target objects are rebuilt at the new render size; other textures keep
    // theirs.
    create_texture_objects(main_);
    create_texture_objects(half_);
    glViewport(0, 0, kt_screen.window_width, kt_screen.window_height);
}

void ktRenderer::set_vsync(bool on)
{
    // Stored even without a window; init_gl_resources applies it once create_window runs.
    if(on == vsync_) return;
    vsync_ = on;
    if(!window_) return;
    // Texture objects are deleted before init_gl_resources recreates them all, and then the sprite
    // system is told that every texture was made anew.
    textures_.for_each([](ktTexture& t) { delete_texture_objects(t); });
    init_gl_resources();
    if(sprites_) sprites_->textures_recreated();
}

void ktRenderer::load_icon_thumbnail(const std::vector<uint8_t>& png, uint32_t n)
{
    // Slots run 0..15, and an out-of-range slot or empty bytes change nothing. A decode failure
    // keeps the slot's old picture, but the sprite system still gets the bytes.
    if(n >= 16 || png.empty()) return;
    ktImage image;
    if(read_png_memory(png.data(), png.size(), image)) icon_thumbnails_[n] = std::move(image);
    if(sprites_) sprites_->load_icon_png(png, n);
}

const ktImage& ktRenderer::icon_thumbnail(uint32_t n) const
{
    static const ktImage empty;
    // Out-of-range slots get one shared empty image instead of an element of the array.
    return n < 16 ? icon_thumbnails_[n] : empty;
}

// --- The frame ---------------------------------------------------------------

void ktRenderer::clear_draw_list() { frame_.clear_draw_list(); }

void ktRenderer::build_frame()
{
    // Scene quads come first, then the sprite uploads, then the final copy of the main target,
    // which is appended last so it follows everything it copies.
    frame_.collect_scenes();
    if(sprites_) sprites_->upload_sprite_buffers();
    frame_.append_final_copy(uint16_t(main_.table_index), kt_screen);
    // Without a window the scenes are still collected and the final copy appended, but no batches
    // are cut or uploaded.
    if(window_)
    {
        GpuVertexSink sink(vertex_buffers_);
        frame_.build_batches(sink);
    }
}

void ktRenderer::release_frame_quads() { frame_.release_quads(); }

void ktRenderer::render_frame()
{
    if(!window_) return;
    begin_frame();
    glBindVertexArray(vertex_array_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
    const ktBatchBuilder& built = frame_.builder();
    uint32_t first = 0;
    for(uint32_t i = 0; i < built.batch_count(); ++i)
    {
        draw_batch(built.batches()[i], first);
        // first counts the quads of all earlier batches, so with batches of 10 and 4 quads the
        // third starts at quad 14.
        first += built.batches()[i].quad_count;
    }
    present();
}

void ktRenderer::begin_frame()
{
    // The window follows game_.fullscreen only here, at the start of the next frame. Desktop
    // fullscreen keeps the display mode, and adjust_viewport then resizes the targets.
    const bool wanted = game_.fullscreen;
    if(wanted != fullscreen_)
    {
        // Standard output only, not the log file.
        std::printf("IS %d WANT %d\n", fullscreen_ ? 1 : 0, wanted ? 1 : 0);
        std::fflush(stdout);
        SDL_SetWindowFullscreen(window_, wanted ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        adjust_viewport();
        fullscreen_ = wanted;
    }
    bind_window();
    // Clears the window, then the whole half target, then the main target, leaving main bound so
    // its depth is cleared below with the depth state set.
    glClear(GL_COLOR_BUFFER_BIT);
    bind_target(half_, 0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    bind_target(main_, 0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    // Set directly because the bound target, main_, was built with has_depth.
    depth_available_ = true;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ktRenderer::bind_target(const ktTexture& t, float x, float y, float w, float h)
{
    glBindFramebuffer(GL_FRAMEBUFFER, t.gl_framebuffer);
    glDepthMask(GL_TRUE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthFunc(GL_LEQUAL);
    depth_available_ = t.has_depth;
    if(depth_available_)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    const float tw = float(t.width);
    const float th = float(t.height);
    // Fractions of the target become pixels, with the origin rounded down and the size up. On a
    // 1280 x 720 target, x 0.5 and w 0.25 give origin 640 and width 320, and y 0.25 gives 180.
    glViewport(GLint(std::floor(tw * x)), GLint(std::floor(th * y)), GLsizei(std::ceil(tw * w)),
               GLsizei(std::ceil(th * h)));
}

void ktRenderer::bind_window()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_DEPTH_TEST);
    depth_available_ = false;
    glViewport(0, 0, kt_screen.window_width, kt_screen.window_height);
}

void ktRenderer::draw_batch(const ktBatch& batch, uint32_t first)
{
    const ktViewport& vp = batch.viewport;
    // Each batch starts on the main target at its own viewport; a code aimed at the half target or
    // the window rebinds below.
    bind_target(main_, vp.x, vp.y, vp.w, vp.h);
    const uint8_t code = key_code(batch.key);
    const uint8_t flags = key_flags(batch.key);
    const ktProgramCodeInfo info = program_code_info(code);

    if(code != kCodeFlatColour)
    {
        const ktTexture* texture = textures_.get(key_texture(batch.key));
        float dims[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        // Textures with a size get inverse dimensions, such as 1/256 and 1/128 for 256 x 128; no
        // texture or a zero size leaves 1.
        if(texture && texture->width > 0 && texture->height > 0)
        {
            dims[0] = 1.0f / float(texture->width);
            dims[1] = 1.0f / float(texture->height);
        }
        if(info.screen_noise_scale)
        {
            // Screen-noise codes instead tile the 128-texel noise across the script screen, so a
            // 1280 x 720 screen gives 10 and 5.625.
            dims[0] = float(script_screen_width(kt_screen)) / 128.0f;
            dims[1] = float(script_screen_height(kt_screen)) / 128.0f;
        }
        const ktVec4 fog = colour_to_vec4(key_fog(batch.key));
        if(!info.draws) return;
        if(info.target == ktDrawTarget::half)
            bind_target(half_, 0.0f, 0.0f, 1.0f, 1.0f);
        else if(info.target == ktDrawTarget::window)
            bind_window();
        // A code naming a program switches to it. A code naming none reuses the bound program, and
        // the batch is skipped when no program is bound.
        if(info.program ? !programs_.use(info.program) : programs_.current() < 0) return;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture ? texture->gl_texture : 0);
        const ktProgramSet::Uniforms& u = programs_.uniforms();
        glUniform1i(u.diffuse_tex, 0);
        glUniform4f(u.fog_colour, fog.x, fog.y, fog.z, fog.w);
        glUniform4fv(u.texture_dimensions_inv, 1, dims);
        // Filtering is a setting of the texture object, so each batch sets it again for its own
        // code.
        if(texture && texture->gl_texture)
        {
            const GLint filter = info.filter == ktTextureFilter::linear ? GL_LINEAR : GL_NEAREST;
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        }
    }
    else if(!programs_.use("FlatColour"))
    {
        return;
    }

    // Translucent quads blend without writing depth. Opaque ones draw unblended and write depth
    // only when their code asks.
    if(flags & kQuadTranslucent)
    {
        glEnable(GL_BLEND);
        glDepthMask(GL_FALSE);
    }
    else
    {
        glDisable(GL_BLEND);
        glDepthMask(info.depth_write_opaque ? GL_TRUE : GL_FALSE);
    }
    // Depth testing needs both the code's request and a target with depth, as recorded in
    // depth_available_ by bind_target or bind_window.
    if(!info.depth_test || !depth_available_)
        glDisable(GL_DEPTH_TEST);
    else
        glEnable(GL_DEPTH_TEST);

    glDrawElements(GL_TRIANGLES, GLsizei(batch.quad_count * 6), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(uintptr_t(first) * 6 * sizeof(uint32_t)));
}

void ktRenderer::present()
{
    // Binding the default framebuffer makes the readbacks below read the window.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Read before the swap: afterwards the back buffer's content is undefined.
    if(screenshot_requested_)
    {
        screenshot_requested_ = false;
        capture_thumbnail();
    }
    if(!render_test_hooks().capture_path.empty()) capture_test_frame();
    SDL_GL_SwapWindow(window_);
}

void ktRenderer::capture_thumbnail()
{
    const int rw = kt_screen.render_width;
    const int rh = kt_screen.render_height;
    ktImage frame = ktImage::make(rw, rh);
    if(!frame.valid()) return;
    // The render picture sits centred in the window, so 1280 x 720 in a 1280 x 800 window is read
    // from x 0, y 40.
    const int x = (kt_screen.window_width - rw) / 2;
    const int y = (kt_screen.window_height - rh) / 2;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, y, rw, rh, GL_BGRA, GL_UNSIGNED_BYTE, frame.pixels.data());
    ktImage thumbnail = make_thumbnail(frame);
    std::vector<uint8_t> bytes;
    if(!write_png_bytes(thumbnail, bytes)) return; // the last thumbnail stays
    thumbnail_ = std::move(thumbnail);
    last_thumbnail_ = std::move(bytes);
    // The new thumbnail also becomes icon picture 0.
    load_icon_thumbnail(last_thumbnail_, 0);
    if(!render_test_hooks().thumbnail_path.empty()) write_png_file(render_test_hooks().thumbnail_path, thumbnail_);
}

void ktRenderer::capture_test_frame()
{
    const int w = kt_screen.window_width;
    const int h = kt_screen.window_height;
    ktImage bottom_up = ktImage::make(w, h);
    if(!bottom_up.valid()) return;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bottom_up.pixels.data());
    ktImage image = ktImage::make(w, h);
    for(int row = 0; row < h; ++row)
        for(int col = 0; col < w; ++col) image.at(col, row) = bottom_up.at(col, h - 1 - row) | 0xFF000000;
    write_png_file(render_test_hooks().capture_path, image);
}
