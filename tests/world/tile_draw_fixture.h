/*
 * Builds the common setup for the world drawing tests. TileDrawTest's SetUp swaps in a 1920 x 1080
 * screen size and a new sprite manager, fills that manager through the add_frame helpers and binds
 * its sets to the scene. TearDown undoes both steps in reverse order. Tests call draw_tiles, which
 * clears RecordingSink and runs kt_draw_tiles with context(). They then read the record as
 * Emission values, filtered by layer and sub or by kind, and match pictures against the ids kept
 * in tile1, filth and spikes.
 */
#pragma once
// Shared pieces of the world drawing tests: a sprite manager with a tile
// set laid out as the sprite builder lays out tile sheets and filth strips
// (one piece per frame), a recording draw sink, and a scene with a camera.

#include "world_fixture.h"

#include "render/screen_size.h"
#include "sprites/sprite_manager.h"
#include "sprites/sprite_set.h"
#include "world/tile_drawing.h"
#include "world/world_draw_sink.h"
#include "sprites/sprite_draw.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tile_draw_test {

// One frame of one piece covering rect (top, left, bottom, right) from its origin.
inline void add_frame(ktSprite& s, int16_t top, int16_t left, int16_t bottom, int16_t right, uint16_t page = 0)
{
    // The frame number is the frame's index, and the frame owns exactly the next piece.
    ktSpriteFrame f;
    f.number = uint16_t(s.frames.size());
    f.rect[0] = top, f.rect[1] = left, f.rect[2] = bottom, f.rect[3] = right;
    f.first_piece = uint32_t(s.pieces.size());
    f.piece_count = 1;
    s.frames.push_back(f);
    ktSpritePiece p;
    p.page = page;
    p.top = 0, p.left = 0;
    // The piece's size is the rect's height and width, held in 8 bits, and it sits at page origin
    // (0, 0), offset by the rect's left and top. For example, (-48, -96, 48, 0) gives a 96 x 96
    // piece offset by (-96, -48).
    p.bottom = uint8_t(bottom - top), p.right = uint8_t(right - left);
    p.x_offset = left, p.y_offset = top;
    s.pieces.push_back(p);
}

// The 30 frames of a tile sheet with the builder's origins.
inline std::unique_ptr<ktSprite> tile_sprite(const std::string& name, uint8_t palettes = 1)
{
    auto s = std::make_unique<ktSprite>();
    s->name = name;
    s->palette_count = palettes;
    // Palettes are appended one after another: palette p's frame k has the number 30p + k and its
    // piece lies on page p.
    for(uint8_t p = 0; p < palettes; ++p)
        for(int k = 0; k < 30; ++k)
        {
            // Frames 0 ... 14 lie below and to the right of the origin; frames 15 and 20 lie left
            // of it, 16 ... 19 and 21 ... 24 right, 25 above and 26 ... 29 below, each centred on
            // the other axis.
            if(k < 15)
                add_frame(*s, 0, 0, 96, 96, p);
            else if(k == 15 || k == 20)
                add_frame(*s, -48, -96, 48, 0, p);
            else if(k < 25)
                add_frame(*s, -48, 0, 48, 96, p);
            else if(k == 25)
                add_frame(*s, -96, -48, 0, 48, p);
            else
                add_frame(*s, 0, -48, 96, 48, p);
        }
    return s;
}

// Seven 48 x 48 frames of a filth strip: frame 0 left of its origin.
inline std::unique_ptr<ktSprite> filth_sprite(const std::string& name)
{
    auto s = std::make_unique<ktSprite>();
    s->name = name;
    // Frames 1 ... 6 span 0 ... 48 to the right of the origin, and every frame spans -24 ... 24
    // vertically.
    for(int k = 0; k < 7; ++k) add_frame(*s, -24, k == 0 ? -48 : 0, 24, k == 0 ? 0 : 48);
    return s;
}

inline std::unique_ptr<ktSprite> plain_sprite(const std::string& name, int frames)
{
    auto s = std::make_unique<ktSprite>();
    s->name = name;
    // Every frame is 16 x 16, centred on the origin.
    for(int k = 0; k < frames; ++k) add_frame(*s, -8, -8, 8, 8);
    return s;
}

// One recorded draw call; fields that a kind does not carry keep their defaults.
struct Emission {
    enum Kind {
        rectangle,
        polygon,
        band,
        frame,
        sprite
    } kind;
    uint32_t layer, sub;
    uint32_t sprite_id = 0, frame_number = 0, palette = 0;
    float rect[4] = {};  // rectangle: x1 y1 x2 y2; band: x0 y0 x1 y1
    float world[8] = {}; // polygon and band corners
    // Polygon corners in frame space.
    float frame_points[8] = {};
    ktAffine map;
    ktSpriteTransform transform;
    uint32_t colour = 0;
    // Only sprite calls set the buffer; every other kind keeps tiles.
    ktDrawBuffer buffer = ktDrawBuffer::tiles;
};

class RecordingSink : public ktWorldDrawSink {
public:
    std::vector<Emission> out;

    void rectangle(uint32_t layer, uint32_t sub, float x1, float y1, float x2, float y2, uint32_t colour) override
    {
        // Rectangles carry no picture, so the sprite, frame and palette fields stay 0.
        Emission e{Emission::rectangle, layer, sub};
        e.rect[0] = x1, e.rect[1] = y1, e.rect[2] = x2, e.rect[3] = y2;
        e.colour = colour;
        out.push_back(e);
    }
    void polygon(uint32_t layer, uint32_t sub, const ktDrawPicture& p, const float fp[8], const float wp[8]) override
    {
        Emission e = base(Emission::polygon, layer, sub, p);
        std::copy(fp, fp + 8, e.frame_points);
        std::copy(wp, wp + 8, e.world);
        out.push_back(e);
    }
    void band(uint32_t layer, uint32_t sub, const ktDrawPicture& p, const float rect[4], const float wp[8]) override
    {
        Emission e = base(Emission::band, layer, sub, p);
        std::copy(rect, rect + 4, e.rect);
        std::copy(wp, wp + 8, e.world);
        out.push_back(e);
    }
    void frame(uint32_t layer, uint32_t sub, const ktDrawPicture& p, const ktAffine& map) override
    {
        Emission e = base(Emission::frame, layer, sub, p);
        e.map = map;
        out.push_back(e);
    }
    void sprite(uint32_t layer, uint32_t sub, const ktDrawPicture& p, const ktSpriteTransform& t, uint32_t colour,
                ktDrawBuffer buffer) override
    {
        Emission e = base(Emission::sprite, layer, sub, p);
        e.transform = t;
        e.colour = colour;
        e.buffer = buffer;
        out.push_back(e);
    }

    // Copies the calls on one layer and sub layer, in emission order.
    std::vector<Emission> on(uint32_t layer, uint32_t sub) const
    {
        std::vector<Emission> r;
        for(const Emission& e : out)
            if(e.layer == layer && e.sub == sub) r.push_back(e);
        return r;
    }
    std::vector<Emission> of(Emission::Kind kind) const
    {
        std::vector<Emission> r;
        for(const Emission& e : out)
            if(e.kind == kind) r.push_back(e);
        return r;
    }

private:
    // Copies the picture fields that every picture-carrying call shares.
    static Emission base(Emission::Kind kind, uint32_t layer, uint32_t sub, const ktDrawPicture& p)
    {
        Emission e{kind, layer, sub};
        e.sprite_id = p.sprite_id;
        e.frame_number = p.frame;
        e.palette = p.palette;
        return e;
    }
};

// A scene with tile set 1 bound to "tiles_test" (sprite tile1, filth and
// spikes), the screen at 1920 x 1080 and camera 0 at (0, 0), zoom 1.
class TileDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_screen_ = kt_screen;
        kt_screen.emu_width = 1920;
        kt_screen.emu_height = 1080;
        manager_ = std::make_unique<ktSpriteManager>();
        // Checks that creating the manager made it the global kt_sprite_manager.
        ASSERT_EQ(kt_sprite_manager, manager_.get());
        ktSpriteSet* set = manager_->load_set("tiles_test", false);
        manager_->add_sprite(*set, tile_sprite("tile1", 2));
        manager_->add_sprite(*set, filth_sprite("filth"));
        manager_->add_sprite(*set, filth_sprite("spikes"));
        manager_->add_sprite(*set, plain_sprite("star", 3));
        // Global ids are read only after all sprites are added.
        tile1 = set->find("tile1")->global_id;
        filth = set->find("filth")->global_id;
        spikes = set->find("spikes")->global_id;
        scene->set_tileset_index("tiles_test", 1);
        // Filth value v draws with tile set v's filth sprite.
        for(uint32_t n = 2; n <= 8; ++n) scene->set_filth_index("tiles_test", n);
        scene->set_star_sprite("tiles_test", "star");
        look_at(0, 0);
    }
    void TearDown() override
    {
        // The manager is destroyed here, before the screen size is restored and before the scene
        // member is destroyed.
        manager_.reset();
        kt_screen = saved_screen_;
    }

    void look_at(float x, float y, float zoom = 1.0f)
    {
        camera c{x, y, zoom, 0.0f, 1.0f, 1.0f};
        scene->set_camera(0, c);
    }
    // Uses the same 1920 x 1080 as the screen size set in SetUp and draws into the recording sink.
    ktWorldDrawContext context() { return {*scene, manager_.get(), sink, 1920.0f, 1080.0f}; }
    void draw_tiles(uint32_t first = 19, uint32_t last = 19, bool show = false)
    {
        // Clearing first leaves only this call's emissions; by default only layer 19 is drawn.
        sink.out.clear();
        kt_draw_tiles(context(), first, last, show);
    }

    ktScreenSize saved_screen_;
    std::unique_ptr<ktSpriteManager> manager_;
    TestScene scene;
    RecordingSink sink;
    // Global sprite ids, for comparing with Emission::sprite_id.
    uint32_t tile1 = 0, filth = 0, spikes = 0;
};

} // namespace tile_draw_test
