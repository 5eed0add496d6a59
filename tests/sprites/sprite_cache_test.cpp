// Sprite caches, drawing and the script interface of the sprite system, on
// the CPU side of a frame (no window).

#include "sprite_fixture.h"

#include "../render/render_test_support.h"
#include "render/render_scene.h"
#include "script/script_api.h"
#include "sprites/sprite_cache.h"
#include "sprites/sprite_draw.h"
#include "support/script_harness.h"

using namespace sprite_test;

namespace {

// Registers interfaces and value types first, then the render API, then the sprite API. The script
// below passes render scenes and rectangles through sprite methods, and AngelScript needs a type
// registered before any signature names it.
void register_sprites(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_render_api(engine);
    register_sprites_api(engine);
}

// A set whose sprite `name` has one frame of one piece, (0, 0)-(20, 10) of
// page `page`, drawn from (-10, -5).
std::vector<uint8_t> one_sprite_set(const std::vector<std::string>& names, uint32_t pages = 1)
{
    // owned keeps the sprites alive until serialize_sprite_set has written them; list holds the
    // raw pointers it takes.
    std::vector<std::unique_ptr<ktSprite>> owned;
    std::vector<const ktSprite*> list;
    for(size_t i = 0; i < names.size(); ++i)
    {
        auto s = std::make_unique<ktSprite>();
        s->name = names[i];
        ktSpriteFrame f;
        f.rect[0] = -5;
        f.rect[1] = -10;
        f.rect[2] = 5;
        f.rect[3] = 10;
        f.piece_count = 1;
        s->frames.push_back(f);
        ktSpritePiece p;
        // Sprites are spread over the pages in turn: in set "b" with two pages, idle goes on page
        // 0 and tile1 on page 1.
        p.page = uint16_t(i % pages);
        p.bottom = 10;
        p.right = 20;
        p.x_offset = -10;
        p.y_offset = -5;
        s->pieces.push_back(p);
        owned.push_back(std::move(s));
        list.push_back(owned.back().get());
    }
    std::vector<ktSpritePage> page_list;
    // Page i sits at column i of row 0 and is filled with shade 9.
    for(uint32_t i = 0; i < pages; ++i) page_list.push_back(make_page(uint8_t(i), 0, 9));
    return serialize_sprite_set(list, page_list);
}

// Each test starts with set "a" (idle and run on one page) and set "b" (idle and tile1 on two
// pages) written and loaded, so both sets hold a sprite named idle.
class SpriteCacheTest : public SpriteTest {
protected:
    void SetUp() override
    {
        SpriteTest::SetUp();
        write_set("a", one_sprite_set({"idle", "run"}));
        write_set("b", one_sprite_set({"idle", "tile1"}, 2));
        manager_ = std::make_unique<ktSpriteManager>(paths());
        manager_->load_set("a");
        manager_->load_set("b");
    }
    void TearDown() override
    {
        // The manager is released here, while the base still has the log open, rather than later
        // when the fixture's members are destroyed.
        manager_.reset();
        SpriteTest::TearDown();
    }

    // screen_ provides the 1280 by 720 screen size, and frame_ is the CPU-side frame that tests
    // use to release their queued quads at the end.
    ScreenGuard screen_{1280, 720};
    TestFrame frame_;
    std::unique_ptr<ktSpriteManager> manager_;
};

} // namespace

// The cache is created with new and ended with release, not delete. Binding es to "player" creates
// the cache entry for that name, and names are looked up in the most recently added set first.
TEST_F(SpriteCacheTest, LastAddedSetWins)
{
    ktGameSpriteCache* cache = new ktGameSpriteCache();
    ktEntitySprites es;
    es.bind(cache, "player");
    es.add_sprite_set("a");
    es.add_sprite_set("b");
    ktEntitySpritesCache* entry = es.entry();
    ASSERT_TRUE(entry);
    const uint32_t b_idle = manager_->find_set("b")->find("idle")->global_id;
    const uint32_t a_idle = manager_->find_set("a")->find("idle")->global_id;
    EXPECT_EQ(entry->lookup("idle"), b_idle);
    // Adding "a" again moves it to the end of the list rather than adding a second copy, so
    // set_names reads b then a and idle resolves to a's sprite.
    es.add_sprite_set("a");
    EXPECT_EQ(entry->lookup("idle"), a_idle);
    EXPECT_EQ(entry->set_names(), (std::vector<std::string>{"b", "a"}));
    // A name no set holds resolves to 0.
    EXPECT_EQ(entry->lookup("nothing"), 0u);
    EXPECT_EQ(cache->entry("player"), entry);

    es.add_sprite_set("unknown");
    EXPECT_NE(log_text().find("Sprite set \"unknown\" not found.\n"), std::string::npos);

    // A binding that outlives its cache finds nothing.
    cache->release();
    // Once the cache is released, the binding reports no entry and animation_length falls back to
    // -1.
    EXPECT_EQ(es.entry(), nullptr);
    EXPECT_EQ(es.animation_length("idle"), -1);
}

// draw returns the number of quads it queued, one per piece of the chosen frame, into the storage
// cell of the given scene cell. Without a buffer it queues nothing and logs the sprite name
// followed directly by the reason.
TEST_F(SpriteCacheTest, DrawQueuesResolvedQuadsPerPiece)
{
    ktSpriteBuffer* buffer = manager_->create_buffer("entities", 1024, 1024);
    ktRenderScene* scene = new ktRenderScene(2, 2);
    ktGameSpriteCache* cache = new ktGameSpriteCache();
    ktEntitySprites es;
    es.bind(cache, "e");
    es.add_sprite_set("a");

    EXPECT_EQ(es.draw(scene, 1, 1, "idle", 0, 0, 0, 0, 0, 1, 1, 0xFFFFFFFF), 0u);
    EXPECT_NE(log_text().find("Failed to draw idleNo sprite buffer assigned to entity.\n"), std::string::npos);
    EXPECT_EQ(scene->quads_in_cell(scene->storage_cell(1, 1)), 0u);

    // A name that matches no buffer is logged in capitals; the real buffer is then assigned and
    // the pointer checked.
    es.set_buffer("nope");
    EXPECT_NE(log_text().find("SPRITE BUFFER \"nope\" NOT FOUND"), std::string::npos);
    es.set_buffer("entities");
    EXPECT_EQ(es.buffer, buffer);
    // The colour 0x80FF0000 differs from opaque white and has alpha 0x80; the quad key below
    // reports it as tinted and translucent.
    EXPECT_EQ(es.draw(scene, 1, 1, "idle", 0, 0, 0, 0, 0, 1, 1, 0x80FF0000), 1u);
    // A sprite the sets don't hold queues nothing, leaving the cell at one quad.
    EXPECT_EQ(es.draw(scene, 1, 1, "missing", 0, 0, 0, 0, 0, 1, 1, 0xFFFFFFFF), 0u);
    EXPECT_EQ(scene->quads_in_cell(scene->storage_cell(1, 1)), 1u);
    // Page 0 of set "a" was decoded once, into slot 0 of the buffer, on first use.
    EXPECT_EQ(buffer->slot_of(manager_->find_set("a")->id, 0), 0);
    EXPECT_EQ(buffer->inflate_count(), 1u);

    // The quad: buffer texture, program Main, tinted and translucent, its
    // texture coordinates moved into slot 0.
    ktDrawList list;
    scene->collect(list, 0);
    ASSERT_TRUE(list.head);
    const ktQuad& q = *list.head;
    EXPECT_EQ(key_texture(q.key), buffer->texture_id());
    EXPECT_EQ(key_code(q.key), kCodeMain);
    EXPECT_EQ(key_flags(q.key), kQuadTinted | kQuadTranslucent);
    // Texture coordinates are in buffer pixels, not normalised: the piece's columns 0 to 20 and
    // rows 0 to 10 in slot 0 become 0.5 to 20.5 and up to 10.5.
    EXPECT_FLOAT_EQ(q.uv[0].x, 0.5f);
    EXPECT_FLOAT_EQ(q.uv[2].x, 20.5f);
    EXPECT_FLOAT_EQ(q.uv[2].y, 10.5f);
    // Hidden cells are skipped.
    scene->set_cell_visible(0, 0, false);
    EXPECT_EQ(es.draw(scene, 0, 0, "idle", 0, 0, 0, 0, 0, 1, 1, 0xFFFFFFFF), 0u);

    // Quads go back to the frame first, then the scene and the cache are released.
    frame_->release_quads();
    scene->release();
    cache->release();
}

// Trail drawing into cell (2, 1), opened by begin_trail, queues a marker quad and the sprite quad.
// The cell therefore holds 2 quads while draw_trail reports 1.
TEST_F(SpriteCacheTest, TrailSpritesCarryTheirValues)
{
    ktSpriteBuffer* buffer = manager_->create_buffer("fx", 204, 204);
    ktRenderScene* scene = new ktRenderScene(3, 3);
    scene->begin_trail(2, 1);
    ktGameSpriteCache* cache = new ktGameSpriteCache();
    ktEntitySprites es;
    es.bind(cache, "e");
    es.add_sprite_set("a");
    es.set_buffer("fx");
    EXPECT_EQ(es.draw_trail(scene, "run", 0, 0x80102030, 2, 3, 0.5f, 100, 50, 0, 1, 1), 1u);
    EXPECT_EQ(scene->quads_in_cell(scene->storage_cell(2, 1)), 2u); // marker and sprite
    ktDrawList list;
    scene->collect(list, 0);
    const ktQuad* q = list.head;
    while(q && key_code(q->key) != kCodeTrailSprite) q = q->next;
    ASSERT_TRUE(q);
    // The key's fog field is the trail colour 0x80102030 with its alpha forced to 0xFF. The alpha
    // 0x80 moves to colour z as 128 / 255.
    EXPECT_EQ(key_fog(q->key), 0xFF102030u);
    EXPECT_FLOAT_EQ(q->uv[0].z, 1.0f);
    EXPECT_FLOAT_EQ(q->uv[0].w, 1.5f);
    // Corner 0 at (90, 45): relative (-10, 45 - (50 - 48)).
    EXPECT_FLOAT_EQ(q->colour[0].x, -10.0f);
    EXPECT_FLOAT_EQ(q->colour[0].y, 43.0f);
    EXPECT_NEAR(q->colour[0].z, 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(key_texture(q->key), buffer->texture_id());
    frame_->release_quads();
    scene->release();
    cache->release();
}

// Drives the sprite API from AngelScript: creating and scaling a buffer, binding an entity to a
// cache, drawing, lookups with their fallbacks, a builder, the virtual texture space and
// unloading. Afterwards the C++ side reads the buffer and the built set back from the manager.
TEST_F(SpriteCacheTest, ScriptInterface)
{
    ScriptHarness h(register_sprites);
    ASSERT_TRUE(h.build(R"(
        kt_game_sprite_cache@ cache = kt_game_sprite_cache();
        kt_entity_sprites es;
        kt_render_scene@ scene = kt_render_scene(2, 2);
        void run()
        {
            create_sprite_buffer('props', 512, 512, 0);
            set_sprite_buffer_scale('props', 1);
            es.cache(cache, 'hero');
            es.add_sprite_set('a', 1.0);
            es.set_buffer('props');
            es.draw(scene, 0, 0, 'run', 0, 0, 10, 10, 30, 2, 2, 0xFFFFFFFF);
            es.draw_trail_sprite(scene, 'idle', 0, 0xFFFFFFFF, 1, 1, 1, 0, 0, 0, 1, 1);
            test_expect(es.get_animation_length('run') == 1, 'length');
            test_expect(es.get_animation_length('zzz') == -1, 'no length');
            test_expect(es.get_palette_count('run') == 1, 'palettes');
            test_expect(es.get_palette_count('zzz') == 0, 'no palettes');
            test_expect(es.get_sprite_count('b') == 2, 'count');
            test_expect(es.get_tile_count('b') == 1, 'tiles');
            test_expect(es.get_sprite_name('b', 1) == 'tile1', 'name');
            test_expect(es.get_sprite_name('b', 9) == 'error_sprite', 'no name');
            kt_rectangle r = es.get_sprite_rect('run', 0);
            test_expect(r.top == -5 && r.left == -10 && r.bottom == 5 && r.right == 10, 'rect');
            r = es.get_sprite_rect('zzz', 0);
            test_expect(r.top == 0 && r.left == 0 && r.bottom == 1 && r.right == 1, 'no rect');
            kt_sprite_builder@ b = kt_sprite_builder('built', false);
            b.set_path('x/');
            b.add(0, 0, 'none');
            b.add_force_length(0, 0, 'none', 2);
            b.add_tile(3);
            b.add_filth();
            b.build();
            kt_sprite_builder@ c = kt_sprite_builder('a');
            build_virtual_texture_space();
            unload_sprite_set('b');
            test_expect(es.get_sprite_count('b') == 0, 'unloaded');
        }
    )"));
    // In the script, unknown sprites fall back to length -1, 0 palettes and a 0, 0, 1, 1
    // rectangle. An index past the set's end gives the name error_sprite, and unload_sprite_set
    // drops the count of b to 0.
    h.call("void run()");
    ktSpriteBuffer* props = manager_->find_buffer("props");
    ASSERT_TRUE(props);
    // A 512 by 512 buffer created from the script has 5 columns of slots.
    EXPECT_EQ(props->columns(), 5u);
    ASSERT_TRUE(manager_->find_set("built"));
    // The built set has 5 sprites: 'none', the forced-length 'none', one tile entry and the two
    // filth entries. The forced entry keeps 2 frames even though no image exists.
    EXPECT_EQ(manager_->find_set("built")->sprites.size(), 5u);
    EXPECT_EQ(manager_->find_set("built")->sprites[1]->frames.size(), 2u);
    frame_->release_quads();
}

// Builds the editor set by hand. dummy_icon has two frames of two pieces each, on pages 0 to 3,
// with each page at column i of row 2. Resolving page 1 puts it in a buffer slot before the
// virtual space is built.
TEST_F(SpriteCacheTest, VirtualSpacePlacesSetsAndFillsIcons)
{
    // The editor set: dummy_icon with 2 frames of 2 pieces each.
    auto icon = std::make_unique<ktSprite>();
    icon->name = "dummy_icon";
    for(uint32_t k = 0; k < 2; ++k)
    {
        ktSpriteFrame f;
        f.first_piece = 2 * k;
        f.piece_count = 2;
        icon->frames.push_back(f);
        for(uint32_t j = 0; j < 2; ++j)
        {
            ktSpritePiece p;
            p.page = uint16_t(2 * k + j);
            p.bottom = p.right = 100;
            // The two pieces of a frame sit side by side at x offsets -192 and -92, both at y
            // offset -92.
            p.x_offset = int16_t(-192 + 100 * j);
            p.y_offset = -92;
            icon->pieces.push_back(p);
        }
    }
    std::vector<ktSpritePage> pages;
    for(int i = 0; i < 4; ++i) pages.push_back(make_page(uint8_t(i), 2, 1));
    write_set("editor", serialize_sprite_set({icon.get()}, pages));
    ktSpriteSet* editor = manager_->load_set("editor");
    ktSpriteBuffer* buffer = manager_->create_buffer("menu", 1020, 1020);
    ktQuad q;
    q.sprite_page = 1;
    ASSERT_TRUE(buffer->resolve(q, *editor));

    manager_->build_virtual_texture_space();
    const std::string log = log_text();
    // Seven pages in total: 1 from a, 2 from b and 4 from editor. Building the space clears the
    // buffers, so slot 0's age returns to -1.
    EXPECT_NE(log.find("Building virtual space\nTotal pages: 7\nClearing sprite buffers\n"), std::string::npos);
    EXPECT_EQ(buffer->slot(0).age, -1);
    // No two sets share virtual pages; editor's grid is 3 + 2 by 2 + 2.
    struct Box {
        int x, y, w, h;
    };
    std::vector<Box> boxes;
    // Each box runs from a set's virtual position across its largest page column and row plus 2.
    for(const char* name : {"a", "b", "editor"})
    {
        const ktSpriteSet* s = manager_->find_set(name);
        int c = 0, r = 0;
        for(const ktSpritePage& p : s->pages) c = std::max<int>(c, p.column), r = std::max<int>(r, p.row);
        boxes.push_back({s->virtual_column, s->virtual_row, c + 2, r + 2});
    }
    for(size_t i = 0; i < boxes.size(); ++i)
        for(size_t j = 0; j < i; ++j)
        {
            const Box& a = boxes[i];
            const Box& b = boxes[j];
            // Two boxes overlap only when their ranges overlap on both axes, which must never
            // happen.
            EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h);
        }

    // Icon records from the frames of dummy_icon (clamped past the last).
    EXPECT_EQ(manager_->icon(0).piece_count, 2u);
    // Record 1 comes from frame 1, whose second piece lies on page 3.
    EXPECT_EQ(manager_->icon(1).pages[1], 3);
    // Record 15 is past the two frames, so it takes frame 1, whose first piece is on page 2.
    EXPECT_EQ(manager_->icon(15).pages[0], 2);

    // A thumbnail into record 1 replaces pages 2 and 3; a resident copy is
    // decoded again and waits for upload.
    ASSERT_TRUE(buffer->resolve(q, *editor)); // page 1
    ktQuad q3;
    q3.sprite_page = 3;
    // Page 3 is made resident and the buffer uploaded, so the icon load below has a resident copy
    // to refresh.
    ASSERT_TRUE(buffer->resolve(q3, *editor));
    buffer->upload();
    // The 382 by 182 thumbnail is colour (1, 2, 3) in columns 0 to 149 and red from column 150 on,
    // so the page shows where the split lands.
    ktImage thumb = ktImage::make(382, 182, argb(255, 1, 2, 3));
    for(int y = 0; y < 182; ++y)
        for(int x = 150; x < 382; ++x) thumb.at(x, y) = argb(255, 200, 0, 0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(write_png_bytes(thumb, png));
    manager_->load_icon_png(png, 1);
    // Record 16 is out of range, so this load changes nothing.
    manager_->load_icon_png(png, 16); // nothing
    std::vector<uint8_t> page(kPageBytes);
    ASSERT_TRUE(inflate_page(editor->pages[3].data, page.data()));
    // Page 3's block starts at thumbnail (-92 + 192, -92 + 92) = (100, 0).
    EXPECT_EQ(page[49 * 4], 1);
    EXPECT_EQ(page[50 * 4], 200); // thumbnail x 150
    // The buffer's copy of page 3 is decoded again, gets age 0 and already holds the new pixel.
    EXPECT_EQ(buffer->slot(buffer->slot_of(editor->id, 3)).age, 0);
    EXPECT_EQ(buffer->slot(buffer->slot_of(editor->id, 3)).image[50 * 4], 200);
}
