// Sprite paths, each beside its baseline in one run:
//  - queueing 60,000 sprite quads by name through a sprite cache (pages
//    resident) against queueing 60,000 plain rectangles;
//  - a page miss (inflate into a slot and the slot's texture upload) against
//    a plain zlib inflate of the same page;
//  - loading a set of 1,000 sprites from its file against reading its bytes.
// The upload needs GL: an offscreen SDL window is made when possible,
// otherwise the miss is measured without the upload (the label says so).

#include "render/gl.h"
#include "render/quad.h"
#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render/screen_size.h"
#include "render/texture.h"
#include "sprites/sprite_cache.h"
#include "sprites/sprite_manager.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Number of quads queued per timed iteration in both queueing benchmarks.
constexpr int kQuads = 60000;

// A page of noisy pixels (compresses like art rather than like a flat fill).
std::vector<uint8_t> art_page(uint32_t seed)
{
    // kPageBytes of four-byte pixels. The same seed always yields the same page, so page contents
    // repeat from run to run.
    std::vector<uint8_t> page(kPageBytes);
    uint32_t x = seed * 2654435761u + 1;
    for(size_t i = 0; i < page.size(); i += 4)
    {
        // A linear congruential step. The top byte masked with 0xF0 gives 16 levels for v, and the
        // other two colour channels are derived from v.
        x = x * 1664525u + 1013904223u;
        const uint8_t v = uint8_t((x >> 24) & 0xF0);
        page[i] = v;
        page[i + 1] = uint8_t(v / 2);
        page[i + 2] = uint8_t(255 - v);
        // Every seventh pixel is fully transparent and the rest are opaque.
        page[i + 3] = (i / 4) % 7 == 0 ? 0 : 255;
    }
    return page;
}

// Frame k owns the single piece k, and that piece sits on page k % pages. For example, with 4
// frames and 16 pages, frames 0 to 3 use pages 0 to 3. Every frame gets the same rectangle and
// offsets.
std::unique_ptr<ktSprite> bench_sprite(const std::string& name, uint32_t frames, uint32_t pages)
{
    auto s = std::make_unique<ktSprite>();
    s->name = name;
    s->source_path = "bench/";
    for(uint32_t k = 0; k < frames; ++k)
    {
        ktSpriteFrame f;
        f.number = uint16_t(k);
        f.rect[0] = -20;
        f.rect[1] = -10;
        f.rect[2] = 20;
        f.rect[3] = 10;
        f.first_piece = k;
        f.piece_count = 1;
        s->frames.push_back(f);
        ktSpritePiece p;
        p.page = uint16_t(k % pages);
        p.bottom = 40;
        p.right = 20;
        p.x_offset = -10;
        p.y_offset = -20;
        s->pieces.push_back(p);
    }
    return s;
}

// setenv with overwrite 0 leaves an SDL_VIDEODRIVER that is already set alone. context stays null
// after any failure, and BM_PageMissInflateAndUpload reads a null context as no GL.
struct GlContext {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GlContext()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if(SDL_Init(SDL_INIT_VIDEO) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if(window) context = SDL_GL_CreateContext(window);
        if(context)
        {
            glewExperimental = GL_TRUE;
            const GLenum r = glewInit();
            // GLEW_ERROR_NO_GLX_DISPLAY is accepted alongside GLEW_OK. The loop then drains the
            // errors glewInit left behind, so later glGetError calls see only their own errors.
            if(r != GLEW_OK && r != GLEW_ERROR_NO_GLX_DISPLAY) context = nullptr;
            while(glGetError() != GL_NO_ERROR)
            {}
        }
    }
    ~GlContext()
    {
        if(context) SDL_GL_DeleteContext(context);
        if(window) SDL_DestroyWindow(window);
    }
};

// Made on first use, so a run that filters out the page-miss benchmark never initialises SDL.
GlContext& gl()
{
    static GlContext context;
    return context;
}

// One manager, one set with a sprite "idle" (one piece), a cache entry bound
// to a buffer, and a scene.
struct DrawSetup {
    // kt_screen is global. Its value from before this setup is kept here, and the destructor
    // restores it after the constructor has replaced it with a 1280 x 720 screen.
    ktScreenSize saved = kt_screen;
    ktRenderFrame frame;
    ktSpriteManager manager{ktSpritePaths{"/nonexistent/", "/nonexistent/", "/nonexistent/"}};
    // scene and cache are created with new and handed back through release() in the destructor,
    // never deleted directly.
    ktRenderScene* scene = new ktRenderScene(1, 1);
    ktGameSpriteCache* cache = new ktGameSpriteCache();
    ktEntitySprites sprites;

    DrawSetup()
    {
        kt_screen = ktScreenSize{};
        set_window_size(kt_screen, 1280, 720);
        // The set gets the "idle" sprite and one deflated page. The buffer and the sprites binding
        // (cache, set name, buffer name) are what draw uses to resolve "idle" by name.
        ktSpriteSet* set = manager.load_set("bench", false);
        manager.add_sprite(*set, bench_sprite("idle", 1, 1));
        ktSpritePage page;
        const std::vector<uint8_t> pixels = art_page(1);
        page.data = deflate_page(pixels.data());
        set->pages.push_back(page);
        manager.create_buffer("entities", 1024, 1024);
        sprites.manager = &manager;
        sprites.bind(cache, "e");
        sprites.add_sprite_set("bench");
        sprites.set_buffer("entities");
    }
    ~DrawSetup()
    {
        // The frame's quads are released first, then the scene and the cache, and finally the
        // screen is restored.
        frame.release_quads();
        scene->release();
        cache->release();
        kt_screen = saved;
    }
};

// Each iteration draws kQuads copies of "idle" by name, at positions cycling over 1200 x 700
// around the origin. Releasing the quads and update_buffers are kept out of the timing.
void BM_QueueSpriteQuadsByName(benchmark::State& state)
{
    DrawSetup s;
    const std::string name = "idle";
    for(auto _ : state)
    {
        for(int i = 0; i < kQuads; ++i)
            s.sprites.draw(s.scene, 0, 0, name, 0, 0, float(i % 1200 - 600), float(i % 700 - 350), 0, 1, 1, 0xFFFFFFFF);
        state.PauseTiming();
        s.frame.release_quads();
        s.manager.update_buffers();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_QueueSpriteQuadsByName)->Unit(benchmark::kMillisecond);

// The baseline queues 20 x 40 rectangles at the same positions straight onto the scene, with no
// name lookup and no cache.
void BM_QueuePlainQuads(benchmark::State& state)
{
    DrawSetup s;
    for(auto _ : state)
    {
        for(int i = 0; i < kQuads; ++i)
        {
            const float x = float(i % 1200 - 600), y = float(i % 700 - 350);
            s.scene->draw_rectangle(0, 0, x - 10, y - 20, x + 10, y + 20, 0, 0xFFFFFFFF);
        }
        state.PauseTiming();
        s.frame.release_quads();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_QueuePlainQuads)->Unit(benchmark::kMillisecond);

// clear() runs in every iteration, so each resolve of page 0 is a miss: inflate into a slot, then
// upload. glFlush keeps the submission of the GL commands inside the timing.
void BM_PageMissInflateAndUpload(benchmark::State& state)
{
    const bool with_gl = gl().context != nullptr;
    ktSpriteSet set;
    set.id = 1;
    ktSpritePage page;
    const std::vector<uint8_t> pixels = art_page(2);
    page.data = deflate_page(pixels.data());
    set.pages.push_back(page);
    ktSpriteBuffer buffer("bench", 1024, 1024);
    if(with_gl) create_texture_objects(buffer.texture());
    for(auto _ : state)
    {
        buffer.clear();
        ktQuad q;
        q.sprite_page = 0;
        buffer.resolve(q, set);
        buffer.upload();
        if(with_gl) glFlush();
    }
    if(with_gl)
    {
        // glFinish waits for the queued uploads before the texture objects are deleted.
        glFinish();
        delete_texture_objects(buffer.texture());
    }
    state.SetLabel(with_gl ? "with GL upload" : "no GL: inflate only");
}
BENCHMARK(BM_PageMissInflateAndUpload)->Unit(benchmark::kMicrosecond);

// Inflates the same page (seed 2) into a plain buffer: the miss with no slot and no upload.
void BM_PlainInflate(benchmark::State& state)
{
    const std::vector<uint8_t> pixels = art_page(2);
    const std::vector<uint8_t> data = deflate_page(pixels.data());
    std::vector<uint8_t> out(kPageBytes);
    for(auto _ : state)
    {
        inflate_page(data, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMicrosecond);

// A set of 1,000 sprites (4 frames each, 16 pages) in a temporary folder.
struct BigSet {
    std::string folder;
    // Writes the set once, on first use, to the file "big" in a folder under the system temp
    // directory. The destructor removes that folder at program exit.
    BigSet()
    {
        folder = (std::filesystem::temp_directory_path() / "mw_sprite_bench/").string();
        std::filesystem::create_directories(folder);
        // owned keeps the sprites alive, while list hands plain pointers to serialize_sprite_set.
        std::vector<std::unique_ptr<ktSprite>> owned;
        std::vector<const ktSprite*> list;
        for(int i = 0; i < 1000; ++i)
        {
            owned.push_back(bench_sprite("sprite" + std::to_string(i), 4, 16));
            list.push_back(owned.back().get());
        }
        std::vector<ktSpritePage> pages(16);
        for(uint32_t i = 0; i < 16; ++i)
        {
            const std::vector<uint8_t> pixels = art_page(i);
            // The 16 pages lie on a 4 x 4 grid with page i at column i % 4 and row i / 4. For
            // example, page 6 sits at column 2, row 1.
            pages[i].column = uint8_t(i % 4);
            pages[i].row = uint8_t(i / 4);
            pages[i].data = deflate_page(pixels.data());
        }
        const std::vector<uint8_t> bytes = serialize_sprite_set(list, pages);
        std::ofstream(folder + "big", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~BigSet()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

BigSet& big_set()
{
    static BigSet set;
    return set;
}

void BM_LoadSet1000Sprites(benchmark::State& state)
{
    // Only load_set is timed. Creating and destroying the manager happen with the timer paused.
    const std::string folder = big_set().folder;
    for(auto _ : state)
    {
        // Sprite ids are never reused: a fresh manager per load.
        state.PauseTiming();
        auto manager = std::make_unique<ktSpriteManager>(ktSpritePaths{folder, folder, folder});
        state.ResumeTiming();
        ktSpriteSet* set = manager->load_set("big");
        benchmark::DoNotOptimize(set);
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadSet1000Sprites)->Unit(benchmark::kMicrosecond);

// The floor for loading: the same file read into a vector in each iteration, with no parsing.
void BM_ReadSetBytes(benchmark::State& state)
{
    const std::string path = big_set().folder + "big";
    for(auto _ : state)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_ReadSetBytes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
