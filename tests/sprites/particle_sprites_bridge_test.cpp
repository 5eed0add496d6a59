// What the sprite system lends the particle engine and plug-ins: the
// "pengine" cache entry as particle sprite source, embeds as builder sprites.
#include "sprite_fixture.h"

#include "../render/render_test_support.h"
#include "core/immutable_ref_buffer.h"
#include "fx/particle_engine.h"
#include "render/png.h"
#include "render/render_scene.h"
#include "script/plugin_api.h"
#include "sprites/particle_sprites_bridge.h"
#include "sprites/sprite_builder.h"
#include "sprites/sprite_cache.h"

using namespace sprite_test;

namespace {

// Sprites "spark" (3 frames) and "dust" (1 frame), each frame one piece.
std::vector<uint8_t> particle_set(const std::string& second = "dust")
{
    std::vector<std::unique_ptr<ktSprite>> owned;
    std::vector<const ktSprite*> list;
    // Two sprites, spark with 3 frames and a second one with 1; fx2 reuses the name spark, which
    // lets a later test see which set wins a shared name.
    const std::pair<std::string, int> sprites[] = {{"spark", 3}, {second, 1}};
    for(const auto& [name, frames] : sprites)
    {
        auto s = std::make_unique<ktSprite>();
        s->name = name;
        for(int i = 0; i < frames; ++i)
        {
            // Every frame has the box (-5, -10) to (5, 10) and one 20 by 10 piece offset by (-10,
            // -5), all on the single page from make_page(0, 0, 9).
            ktSpriteFrame f;
            f.rect[0] = -5;
            f.rect[1] = -10;
            f.rect[2] = 5;
            f.rect[3] = 10;
            f.piece_count = 1;
            f.number = uint16_t(i);
            s->frames.push_back(f);
            ktSpritePiece p;
            p.bottom = 10;
            p.right = 20;
            p.x_offset = -10;
            p.y_offset = -5;
            s->pieces.push_back(p);
        }
        owned.push_back(std::move(s));
        list.push_back(owned.back().get());
    }
    return serialize_sprite_set(list, {make_page(0, 0, 9)});
}

// Before each test, writes sets fx and fx2 (whose second sprite is leaf instead of dust) and loads
// both into a manager built on the fixture's paths.
class ParticleSpritesBridge : public SpriteTest {
protected:
    void SetUp() override
    {
        SpriteTest::SetUp();
        write_set("fx", particle_set());
        write_set("fx2", particle_set("leaf"));
        manager_ = std::make_unique<ktSpriteManager>(paths());
        manager_->load_set("fx");
        manager_->load_set("fx2");
    }
    void TearDown() override
    {
        // The manager is destroyed before the base fixture tears down its own state.
        manager_.reset();
        SpriteTest::TearDown();
    }

    ScreenGuard screen_{1280, 720};
    TestFrame frame_;
    std::unique_ptr<ktSpriteManager> manager_;
};

} // namespace

TEST_F(ParticleSpritesBridge, EngineSpritesGoThroughThePengineEntry)
{
    install_sprite_hooks();
    // install_sprite_hooks points the global particle hook at particle_sprites_from_cache; the
    // test sets it back to null at the end so later tests do not reach it.
    ASSERT_EQ(kt_particle_sprite_cache_hook, &particle_sprites_from_cache);
    ktGameSpriteCache* cache = new ktGameSpriteCache();
    std::shared_ptr<ktParticleSprites> sprites = kt_particle_sprite_cache_hook(cache, "fx");
    ASSERT_TRUE(sprites);
    ktEntitySpritesCache* entry = cache->entry("pengine");
    // The source is backed by the cache's pengine entry, which now lists only fx.
    EXPECT_EQ(entry->set_names(), (std::vector<std::string>{"fx"}));

    const uint32_t spark = manager_->find_set("fx")->find("spark")->global_id;
    // Sprite ids are the manager's global ids; 0 stands for no sprite and gives an empty name and
    // one frame per palette.
    EXPECT_EQ(sprites->find("spark"), spark);
    EXPECT_EQ(sprites->find("nothing"), 0u);
    EXPECT_EQ(sprites->name_of(spark), "spark");
    EXPECT_EQ(sprites->name_of(0), "");
    EXPECT_EQ(sprites->frames_per_palette(spark), 3u);
    EXPECT_EQ(sprites->frames_per_palette(sprites->find("dust")), 1u);
    EXPECT_EQ(sprites->frames_per_palette(0), 1u);

    // A second set joins the same entry; the source sees it.
    ASSERT_TRUE(particle_sprites_from_cache(cache, "fx2"));
    // Both sets hold a spark; once fx2 joins, find returns fx2's id, so the later set wins a
    // shared name.
    EXPECT_EQ(sprites->find("spark"), manager_->find_set("fx2")->find("spark")->global_id);
    EXPECT_NE(sprites->find("leaf"), 0u);

    // Unknown sets and objects that are not game caches give no source.
    EXPECT_FALSE(particle_sprites_from_cache(cache, "missing"));
    EXPECT_NE(log_text().find("Sprite set \"missing\" not found.\n"), std::string::npos);
    ktRefCounted other;
    // A ref-counted object that is not a ktGameSpriteCache, and a null pointer, both give an empty
    // source.
    EXPECT_FALSE(particle_sprites_from_cache(&other, "fx"));
    EXPECT_FALSE(particle_sprites_from_cache(nullptr, "fx"));

    // The source keeps its entry after the cache is gone.
    cache->release();
    EXPECT_EQ(sprites->name_of(sprites->find("dust")), "dust");
    kt_particle_sprite_cache_hook = nullptr;
}

TEST_F(ParticleSpritesBridge, DrawQueuesTheFrameThroughTheNamedBuffer)
{
    // The buffer is looked up by name when drawing; its texture id is what a queued quad must
    // carry.
    ktSpriteBuffer* buffer = manager_->create_buffer("particles", 1024, 1024);
    ktRenderScene* scene = new ktRenderScene(3, 3);
    ktGameSpriteCache* cache = new ktGameSpriteCache();
    std::shared_ptr<ktParticleSprites> sprites = particle_sprites_from_cache(cache, "fx");
    ASSERT_TRUE(sprites);
    const uint32_t spark = sprites->find("spark");

    // No such buffer, no sprite: nothing queued.
    sprites->draw(*scene, "nope", 1, 2, spark, 0, 0, 0, 0, 1, 1, 0xFFFFFFFF);
    // Sprite id 0 with a real buffer also queues nothing, so cell (1, 2) stays empty.
    sprites->draw(*scene, "particles", 1, 2, 0, 0, 0, 0, 0, 1, 1, 0xFFFFFFFF);
    EXPECT_EQ(scene->quads_in_cell(scene->storage_cell(1, 2)), 0u);

    // Frame 2 of spark with a half-transparent colour lands as exactly one quad in cell (1, 2).
    sprites->draw(*scene, "particles", 1, 2, spark, 2, 100, 50, 0, 1, 1, 0x80FFFFFF);
    EXPECT_EQ(scene->quads_in_cell(scene->storage_cell(1, 2)), 1u);
    ktDrawList list;
    scene->collect(list, 0);
    ASSERT_TRUE(list.head);
    // The collected key carries the named buffer's texture and the main code, so the quad is drawn
    // textured from that buffer.
    EXPECT_EQ(key_texture(list.head->key), buffer->texture_id());
    EXPECT_EQ(key_code(list.head->key), kCodeMain);

    // Quads go back to the frame before the scene that held them is released.
    frame_->release_quads();
    scene->release();
    cache->release();
}

TEST_F(ParticleSpritesBridge, EmbedPicturesBecomeBuilderSprites)
{
    install_sprite_hooks();
    ASSERT_EQ(kt_embed_sprite_adder, &add_embed_sprite_to_builder);
    std::vector<uint8_t> png;
    ASSERT_TRUE(write_png_bytes(frame_image(6, 6, 1, 1, 2, 2), png));
    auto* data = new ktImmutableRefBuffer(png.data(), uint32_t(png.size()));

    ktSpriteBuilder* b = new ktSpriteBuilder(*manager_, "plugin_art", false);
    kt_embed_sprite_adder(b, 3, 4, "tree", data);
    // Null picture data adds no entry, so only tree remains.
    kt_embed_sprite_adder(b, 0, 0, "none", nullptr);
    ASSERT_EQ(b->entries().size(), 1u);
    EXPECT_EQ(b->entries()[0].name, "tree");
    // The two numbers passed after the builder become the entry's origin.
    EXPECT_EQ(b->entries()[0].origin_x, 3);
    EXPECT_EQ(b->entries()[0].origin_y, 4);
    EXPECT_TRUE(b->entries()[0].from_memory);
    // build registers a new set named plugin_art in the manager, holding one single-frame sprite.
    b->build();
    const ktSpriteSet* set = manager_->find_set("plugin_art");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->sprites.size(), 1u);
    EXPECT_EQ(set->sprites[0]->name, "tree");
    EXPECT_EQ(set->sprites[0]->frames.size(), 1u);

    b->release();
    data->release();
    kt_embed_sprite_adder = nullptr;
}

// The whole seam: an engine given a cache resolves its types' sprites in
// the set and draws them textured through the named buffer.
TEST_F(ParticleSpritesBridge, ParticleEngineDrawsCacheSprites)
{
    install_sprite_hooks();
    ktSpriteBuffer* buffer = manager_->create_buffer("particles", 1024, 1024);
    ktRenderScene* scene = new ktRenderScene(20, 20);
    ktGameSpriteCache* cache = new ktGameSpriteCache();
    // The engine draws through the buffer named particles, created just above.
    auto* engine = new ktParticleEngine(scene, nullptr, nullptr, "particles");
    engine->add_sprite_set(cache, "fx");
    EXPECT_EQ(cache->entry("pengine")->set_names(), (std::vector<std::string>{"fx"}));

    ktParticleType* type = engine->make_type(engine->next_type_id());
    // add_sprite resolves the name through the cache's pengine entry to the manager's global id.
    type->add_sprite("spark");
    ASSERT_EQ(type->sprites.size(), 1u);
    EXPECT_EQ(type->sprites[0], manager_->find_set("fx")->find("spark")->global_id);
    ktParticleEmitterPrototype* p = engine->make_prototype("burst", engine->next_prototype_id());
    p->burst = true;
    p->add_entry(type);
    // A burst entry with density 1 gives the update below particles to spawn; the test asserts at
    // least one.
    p->entries.back().density = 1.0f;
    // The values 4 and 5 match the cell storage_cell(4, 5) checked after drawing.
    engine->make_emitter(0, 0, 0, 0, 4, 5, int32_t(p->id));
    engine->update(1.0f, vec2{0, 0}, 1000.0f, false);
    const uint32_t n = engine->particle_count();
    ASSERT_GE(n, 1u);
    // A particle's frame count comes from spark's frames per palette, 3.
    EXPECT_EQ(engine->particle(0).frames, 3u);
    engine->draw(0.5f);
    // Each particle queues exactly one quad in the emitter's cell.
    EXPECT_EQ(scene->quads_in_cell(scene->storage_cell(4, 5)), n);
    ktDrawList list;
    scene->collect(list, 0);
    ASSERT_TRUE(list.head);
    EXPECT_EQ(key_texture(list.head->key), buffer->texture_id());
    EXPECT_EQ(key_code(list.head->key), kCodeMain);

    frame_->release_quads();
    engine->release();
    scene->release();
    cache->release();
    kt_particle_sprite_cache_hook = nullptr;
}
