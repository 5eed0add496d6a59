// Text: laying out and drawing 10,000 glyphs a frame through text fields
// (20 fields of 10 lines of 50 characters, each laid out again every frame)
// beside its baselines, queueing 10,000 plain quads and 10,000 sprite quads
// of the same glyph frames directly.

#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render/screen_size.h"
#include "sprites/font_system.h"
#include "sprites/sprite_draw.h"
#include "sprites/sprite_manager.h"
#include "sprites/text_field.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Shared by all three benchmarks: kGlyphs = 20 * 10 * 50 = 10,000 quads a frame, so their items
// per second compare directly.
constexpr int kFields = 20;
constexpr int kLines = 10;
constexpr int kColumns = 50;
constexpr int kGlyphs = kFields * kLines * kColumns;

// A font "bench" at size 20: codes 32..126, one 12 x 20 piece each, all on
// one resident page.
struct TextSetup {
    // kt_screen is global; its old value is kept here and put back by the destructor, as the
    // constructor overwrites it.
    ktScreenSize saved = kt_screen;
    ktRenderFrame frame;
    ktSpriteManager manager{ktSpritePaths{"/nonexistent/", "/nonexistent/", "/nonexistent/"}};
    // Must stay declared after manager: members are built in declaration order, and this one is
    // built from manager.
    ktFontSystem fonts{manager};
    ktRenderScene* scene = new ktRenderScene(22, 25);
    ktSpriteBuffer* buffer = nullptr;
    ktSprite* sprite = nullptr;
    std::vector<std::unique_ptr<ktTextField>> fields;
    std::vector<std::string> texts;

    TextSetup()
    {
        kt_screen = ktScreenSize{};
        set_window_size(kt_screen, 1920, 1080);
        ktSpriteSet* set = manager.load_set("fonts", false);
        auto s = std::make_unique<ktSprite>();
        s->name = "bench_20";
        auto record = std::make_unique<ktFontRecord>();
        record->size = 20;
        record->ascent = 18;
        // One frame and one piece per code 32..126, so index k = code - 32 runs 0..94; each glyph
        // maps its code to k with an advance of 11.
        for(uint32_t code = 32; code < 127; ++code)
        {
            const uint32_t k = code - 32;
            ktSpriteFrame f;
            f.number = uint16_t(k);
            // The frame box is top -16, bottom 4, right 12, so 20 tall and 12 wide, the same box
            // BM_QueuePlainQuads draws from (x, y - 16) to (x + 12, y + 4).
            f.rect[0] = -16;
            f.rect[2] = 4;
            f.rect[3] = 12;
            f.first_piece = k;
            f.piece_count = 1;
            f.translucent = 1;
            s->frames.push_back(f);
            ktSpritePiece p;
            // Pieces lie 8 to a row on the page: for k = 10, left = 2 * 12 = 24 and top = (10 / 8)
            // * 8 % 80 = 8; the largest values, left 84 and bottom 92, still fit uint8_t.
            p.left = uint8_t((k % 8) * 12);
            p.top = uint8_t((k / 8) * 8 % 80);
            p.right = uint8_t(p.left + 12);
            p.bottom = uint8_t(p.top + 20);
            p.x_offset = int16_t(-p.left);
            p.y_offset = int16_t(-16 - p.top);
            s->pieces.push_back(p);
            record->glyphs.emplace_back(code, k);
            record->advances.emplace_back(code, 11);
        }
        std::vector<uint8_t> pixels(kPageBytes, 0xFF);
        ktSpritePage page;
        page.data = deflate_page(pixels.data());
        set->pages.push_back(page);
        manager.add_sprite(*set, std::move(s));
        // s was moved into the set, so the sprite is found again by name to get a pointer the
        // record and the benchmarks keep.
        sprite = set->find("bench_20");
        record->sprite = sprite;
        fonts.add("bench_20", std::move(record));
        buffer = manager.create_buffer("fonts", 1024, 1024);
        fonts.set_buffer(buffer);

        for(int f = 0; f < kFields; ++f)
        {
            std::string text;
            for(int l = 0; l < kLines; ++l)
            {
                // Characters are 33 + (f * 7 + l * 3 + c) % 94, always in 33..126, so every one
                // has a glyph; each field shifts the pattern by 7.
                for(int c = 0; c < kColumns; ++c) text += char(33 + (f * 7 + l * 3 + c) % 94);
                if(l + 1 < kLines) text += '\n';
            }
            texts.push_back(text);
            auto field = std::make_unique<ktTextField>(&fonts);
            field->set_font("bench", 20);
            fields.push_back(std::move(field));
        }
    }
    ~TextSetup()
    {
        fields.clear();
        frame.release_quads();
        scene->release();
        kt_screen = saved;
    }
    void end_frame()
    {
        // Runs between frames, untimed, so each frame starts from an empty quad list with the
        // buffers updated.
        frame.release_quads();
        manager.update_buffers();
    }
};

void BM_LayOutAndDrawText(benchmark::State& state)
{
    TextSetup s;
    uint32_t quads = 0;
    for(auto _ : state)
    {
        // Reset each frame, so the counter reports one frame's quads, not a running total.
        quads = 0;
        for(int f = 0; f < kFields; ++f)
        {
            ktTextField& field = *s.fields[size_t(f)];
            // Some text changes every frame (a timer, a counter): lay it out again.
            field.set_text(s.texts[size_t(f)]);
            // Fields sit on a grid of 4 columns: x = (f % 4) * 450 - 900 gives -900, -450, 0, 450;
            // y = (f / 4) * 200 - 500 gives -500 to 300.
            quads += field.draw(*s.scene, 20, 1, float((f % 4) * 450 - 900), float((f / 4) * 200 - 500));
        }
        state.PauseTiming();
        s.end_frame();
        state.ResumeTiming();
    }
    state.counters["quads"] = double(quads);
    state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_LayOutAndDrawText)->Unit(benchmark::kMicrosecond);

void BM_QueueGlyphSpriteQuads(benchmark::State& state)
{
    TextSetup s;
    for(auto _ : state)
    {
        ktSpriteTransform t;
        for(int i = 0; i < kGlyphs; ++i)
        {
            // 160 glyphs a row, 11 apart like the advance, rows 16 apart: i = 161 lands at x =
            // -889, y = -484; the frame drawn is i % 94.
            t.x = float((i % 160) * 11 - 900);
            t.y = float((i / 160) * 16 - 500);
            queue_sprite(*s.scene, 20, 1, *s.sprite, uint32_t(i % 94), 0, t, 0xFFFFFFFF, *s.buffer);
        }
        state.PauseTiming();
        s.end_frame();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_QueueGlyphSpriteQuads)->Unit(benchmark::kMicrosecond);

void BM_QueuePlainQuads(benchmark::State& state)
{
    TextSetup s;
    for(auto _ : state)
    {
        for(int i = 0; i < kGlyphs; ++i)
        {
            const float x = float((i % 160) * 11 - 900), y = float((i / 160) * 16 - 500);
            s.scene->draw_rectangle(20, 1, x, y - 16, x + 12, y + 4, 0, 0xFFFFFFFF);
        }
        state.PauseTiming();
        s.end_frame();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_QueuePlainQuads)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
