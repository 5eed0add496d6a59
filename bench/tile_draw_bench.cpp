// CPU cost of drawing a full 1920 x 1080 view of a dense tile level into the
// render scene: three tile layers of every shape with their edges and caps,
// filth and spikes on the collision layer. Beside it, the floor: queueing the
// same number of plain quads into the same scene.

#include <benchmark/benchmark.h>

#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render/screen_size.h"
#include "sprites/sprite_buffer.h"
#include "sprites/sprite_manager.h"
#include "world/filth.h"
#include "world/render_draw_sink.h"
#include "world/scene.h"
#include "world/tile_drawing.h"
#include "world/tile_shapes.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Appends one frame with one piece of the given box; the frame number and first_piece are the
// current counts, so the third call makes frame 2 over piece 2. The piece is the box's height by
// width, which must fit uint8_t, offset by the box's left and top.
void add_frame(ktSprite& s, int16_t top, int16_t left, int16_t bottom, int16_t right, uint16_t page)
{
    ktSpriteFrame f;
    f.number = uint16_t(s.frames.size());
    f.rect[0] = top, f.rect[1] = left, f.rect[2] = bottom, f.rect[3] = right;
    f.first_piece = uint32_t(s.pieces.size());
    f.piece_count = 1;
    s.frames.push_back(f);
    ktSpritePiece p;
    p.page = page;
    p.bottom = uint8_t(bottom - top), p.right = uint8_t(right - left);
    p.x_offset = left, p.y_offset = top;
    s.pieces.push_back(p);
}

std::unique_ptr<ktSprite> tile_sprite()
{
    auto s = std::make_unique<ktSprite>();
    s->name = "tile1";
    // Thirty frames over pages 0..7: 0..14 are 96 x 96 from the origin; 15 and 20 lie left of it
    // and 16..19 and 21..24 right of it, 96 tall centred on y 0; 25 lies above and 26..29 below,
    // 96 wide centred on x 0.
    for(int k = 0; k < 30; ++k)
    {
        const uint16_t page = uint16_t(k % 8);
        if(k < 15)
            add_frame(*s, 0, 0, 96, 96, page);
        else if(k == 15 || k == 20)
            add_frame(*s, -48, -96, 48, 0, page);
        else if(k < 25)
            add_frame(*s, -48, 0, 48, 96, page);
        else if(k == 25)
            add_frame(*s, -96, -48, 0, 48, page);
        else
            add_frame(*s, 0, -48, 96, 48, page);
    }
    return s;
}

std::unique_ptr<ktSprite> filth_sprite(const char* name)
{
    auto s = std::make_unique<ktSprite>();
    s->name = name;
    // Seven 48 x 48 frames on y -24..24: frame 0 spans x -48..0, the rest 0..48; pages alternate 8
    // and 9.
    for(int k = 0; k < 7; ++k) add_frame(*s, -24, k == 0 ? -48 : 0, 24, k == 0 ? 0 : 48, uint16_t(8 + k % 2));
    return s;
}

struct Level {
    Level()
    {
        kt_screen.emu_width = 1920;
        kt_screen.emu_height = 1080;
        ktSpriteSet* set = sprites.load_set("bench_tiles", false);
        // Ten pages of 0xC0, columns 0..9: the tile frames use pages 0..7 and filth and spikes use
        // 8..9.
        std::vector<uint8_t> pixels(kPageBytes, 0xC0);
        for(uint8_t i = 0; i < 10; ++i)
        {
            ktSpritePage page;
            page.column = i;
            page.data = deflate_page(pixels.data());
            set->pages.push_back(page);
        }
        sprites.add_sprite(*set, tile_sprite());
        sprites.add_sprite(*set, filth_sprite("filth"));
        sprites.add_sprite(*set, filth_sprite("spikes"));
        buffer = sprites.create_buffer("tiles", 2048, 2048);

        scene = new ktScene(21, 20, "bench_tiles", nullptr);
        scene->update();
        for(uint32_t n = 1; n <= 8; ++n) scene->set_tileset_index("bench_tiles", n);
        // A level of solid ground with slopes cut into it and holes between,
        // so that most tiles show edges; 3 layers over the whole view.
        for(int y = -15; y <= 15; ++y)
            for(int x = -25; x <= 25; ++x)
            {
                // (x * 7 + y * 13) & 15 leaves residues 0..3, a quarter, empty; 4..9 give shape 0
                // and 10..15 give abs(x * 3 + y) % kTileShapeCount. x = 1, y = 0 gives pattern 7,
                // so shape 0; x = 0, y = 1 gives 13, so shape 1 % kTileShapeCount.
                const int pattern = (x * 7 + y * 13) & 15;
                if(pattern < 4) continue;
                const int16_t shape = int16_t(pattern < 10 ? 0 : std::abs(x * 3 + y) % int(kTileShapeCount));
                for(uint32_t layer : {12u, 17u, 19u}) scene->set_tile(x, y, layer, true, shape, 1, 1, 0);
            }
        // Filth goes on every cell of the same area, empty ones included, varying with x & 3 and y
        // & 1.
        for(int y = -15; y <= 15; ++y)
            for(int x = -25; x <= 25; ++x)
                kt_set_tile_filth(*scene, x, y, false, true, uint8_t(1 + (x & 3)), 2, 3, uint8_t(9 + (y & 1)));
        camera c{0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
        scene->set_camera(0, c);
        scene->render_scene()->set_camera(c);
    }
    ~Level() { scene->release(); }

    uint32_t draw()
    {
        ktRenderDrawSink sink(*scene->render_scene(), buffer, nullptr);
        const ktWorldDrawContext ctx{*scene, &sprites, sink, 1920.0f, 1080.0f};
        kt_draw_tiles(ctx, 0, 20, false);
        return sink.queued();
    }
    void end_frame()
    {
        frame.release_quads();
        scene->render_scene()->clear_frame();
    }

    ktRenderFrame frame;
    ktSpriteManager sprites;
    ktSpriteBuffer* buffer = nullptr;
    ktScene* scene = nullptr;
};

Level& level()
{
    // Built once on first use and shared by both benchmarks, so level setup is never timed and
    // both use the same scene.
    static Level l;
    return l;
}

void BM_DrawTileView(benchmark::State& state)
{
    Level& l = level();
    // An untimed draw and clear first absorb first-use costs and give quads a value; inside the
    // loop the clear is timed too, so each iteration is a draw plus its reset.
    uint32_t quads = l.draw();
    l.end_frame();
    for(auto _ : state)
    {
        quads = l.draw();
        l.end_frame();
    }
    state.counters["quads"] = quads;
    state.SetItemsProcessed(int64_t(state.iterations()) * quads);
}
BENCHMARK(BM_DrawTileView)->Unit(benchmark::kMicrosecond);

// The same number of 48 x 48 sprite quads over the view, queued into the
// same cells.
void BM_QueuePlainQuads(benchmark::State& state)
{
    Level& l = level();
    const uint32_t count = l.draw();
    l.end_frame();
    std::vector<ktQuad> quads(count);
    for(uint32_t i = 0; i < count; ++i)
    {
        // 46 columns by 28 rows, 48 pixels apart: x runs -1104..1056 and y -672..624; i = 47 gives
        // x = -1056, y = -624.
        const float x = float(int(i % 46) - 23) * 48.0f, y = float(int(i / 46 % 28) - 14) * 48.0f;
        quads[i] = make_rotated_quad(x, y, 48.0f, 48.0f, 0.0f);
        quads[i].key = make_state_key(l.buffer->texture_id(), kCodeMain, 0, 0);
    }
    ktRenderScene& rs = *l.scene->render_scene();
    for(auto _ : state)
    {
        // Quads are built before the loop, so only queueing and the clear are timed; the second
        // argument cycles 10..15.
        for(uint32_t i = 0; i < count; ++i) benchmark::DoNotOptimize(rs.queue(19, 10 + i % 6, quads[i]));
        l.end_frame();
    }
    state.counters["quads"] = count;
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
BENCHMARK(BM_QueuePlainQuads)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
