// The compact quad store: round trips of every field, the open newest quad
// of a cell, and the frame build from stored runs against the build from a
// list of whole quads on random frames.
#include "render/batch_builder.h"
#include "render/quad_pool.h"
#include "render/render_frame.h"
#include "render/render_scene.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Compares raw bytes, so -0.0 differs from 0.0 and a NaN matches itself, which a float comparison
// would not allow.
bool same_bits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

// Positions range over plus or minus 1.5, past the plus or minus 1 device range, so some corners
// fall outside; all four colours match unless the switch changes one.
ktQuad sample_quad(std::mt19937& rng)
{
    std::uniform_real_distribution<float> pos(-1.5f, 1.5f), any(-100.0f, 100.0f);
    ktQuad q;
    for(int i = 0; i < 4; ++i)
    {
        q.position[i] = {pos(rng), pos(rng), 0.0f, 1.0f};
        q.uv[i] = {any(rng), any(rng), 0.0f, 0.0f};
    }
    const ktVec4 c = colour_to_vec4(uint32_t(rng()));
    for(ktVec4& v : q.colour) v = c;
    // Each non-default case sets a value that store_quad cannot hold in the compact record alone.
    switch(rng() % 5)
    {
    case 0: q.colour[2] = colour_to_vec4(uint32_t(rng())); break; // corners differ
    case 1: q.uv[1].z = any(rng); break;                          // trail values
    case 2: q.uv[3].w = -0.0f; break;                             // only the sign bit
    default: break;
    }
    q.sprite_page = uint32_t(rng() % 7);
    const uint8_t flags = uint8_t((rng() % 2 ? kQuadTranslucent : 0) | (rng() % 4 == 0 ? kQuadDeviceSpace : 0) |
                                  (rng() % 8 == 0 ? kQuadScreenUv : 0));
    // Texture 0 to 2, code 0 or 1, random flags and zero fog.
    q.key = make_state_key(uint16_t(rng() % 3), uint8_t(rng() % 2), flags, 0);
    return q;
}

} // namespace

TEST(QuadStore, RoundTripKeepsEveryBit)
{
    ktQuadChunkPool pool(1);
    ktQuad q = make_box_quad(1, 2, 3, 0, 0, 4);
    q.key = make_state_key(7, kCodeMain, kQuadTinted, 0x12345678);
    q.sprite_page = 5;
    // extra records whether store_quad should need an extra record (a nonzero s.extra) for the
    // change.
    struct Case {
        const char* what;
        void (*change)(ktQuad&);
        bool extra;
    };
    const Case cases[] = {
        {"plain", [](ktQuad&) {}, false},
        {"corner colours differ", [](ktQuad& x) { x.colour[3].y = 0.5f; }, true},
        {"spare texture float", [](ktQuad& x) { x.uv[0].z = 2.0f; }, true},
        {"negative zero spare", [](ktQuad& x) { x.uv[2].w = -0.0f; }, true},
        {"negative zero colour", [](ktQuad& x) { x.colour[1].x = -0.0f; }, true},
        {"NaN colour on all corners",
         [](ktQuad& x) {
             // A NaN on all four corners is still one uniform colour, so it fits the compact
             // record without an extra one.
             for(ktVec4& c : x.colour) c.z = std::numeric_limits<float>::quiet_NaN();
         },
         false},
    };
    for(const Case& c : cases)
    {
        ktQuad in = q;
        c.change(in);
        ktStoredQuad s;
        store_quad(s, in, pool);
        EXPECT_EQ(s.extra != 0, c.extra) << c.what;
        ktQuad out;
        // The store keeps only x and y of each position; load_quad takes z from its argument (0.25
        // here) and sets w to 1.
        load_quad(out, s, pool, 0.25f);
        EXPECT_EQ(out.key, in.key) << c.what;
        EXPECT_EQ(out.sprite_page, 5u) << c.what;
        EXPECT_TRUE(same_bits(out.uv, in.uv, sizeof in.uv)) << c.what;
        EXPECT_TRUE(same_bits(out.colour, in.colour, sizeof in.colour)) << c.what;
        for(int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(out.position[i].x, in.position[i].x) << c.what;
            EXPECT_EQ(out.position[i].y, in.position[i].y) << c.what;
            EXPECT_EQ(out.position[i].z, 0.25f) << c.what;
            EXPECT_EQ(out.position[i].w, 1.0f) << c.what;
        }
    }
}

TEST(QuadStore, ReturnedQuadStaysOpenUntilTheCellsNextQuad)
{
    ScreenGuard screen;
    TestFrame frame;
    // More cells than open quads: cells 0 and 1024 share one.
    ktRenderScene s(2048, 1);
    frame->add_scene(&s);
    ktQuad q = make_box_quad(0, 0, 10, 0, 0, 10);
    q.key = make_state_key(0, kCodeFlatColour, 0, 0);
    // queue returns the stored quad while it is still open, so writes through the pointer land in
    // what gets drawn until the cell's next quad closes it.
    ktQuad* first = s.queue(0, 0, q);
    ASSERT_NE(first, nullptr);
    first->colour[0] = {0.5f, 0, 0, 1}; // finished while open: kept
    ktQuad* other = s.queue(1, 0, q);
    ASSERT_NE(other, nullptr);
    // The flag is changed after queuing, yet the quad still ends up in the translucent pass, as
    // got[3] shows.
    other->key = key_with_flags(other->key, kQuadTranslucent);
    first->colour[1] = {0.25f, 0, 0, 1};     // another cell came between: still open
    ASSERT_NE(s.queue(1024, 0, q), nullptr); // shares the open quad of cell 0
    // Queuing another quad into cell 0 closes first, so cell 0 now holds two quads.
    EXPECT_TRUE(s.queue_quad(0, 0, q));
    EXPECT_EQ(s.quads_in_cell(0), 2u);

    frame->clear_draw_list();
    frame->collect_scenes();
    std::vector<const ktQuad*> got;
    for(const ktQuad* p = frame->draw_list().head; p; p = p->next) got.push_back(p);
    ASSERT_EQ(got.size(), 4u);
    // Opaque nearest first: cell 1024, then cell 0's two; then the translucent one.
    EXPECT_EQ(got[1]->colour[0].x, 0.5f);
    EXPECT_EQ(got[1]->colour[1].x, 0.25f);
    // The second quad of cell 0 still has q's colour, so the writes through first did not reach
    // it.
    EXPECT_EQ(got[2]->colour[0].x, 1.0f);
    EXPECT_EQ(key_flags(got[3]->key), kQuadTranslucent);
    // Every test hands the frame's quads back before the frame ends.
    frame->release_quads();
}

TEST(QuadStore, UpdateLastQuadReopensAStoredQuadAndKeepsItsPass)
{
    ScreenGuard screen(1280, 720);
    TestFrame frame;
    ktRenderScene s(1, 1);
    frame->add_scene(&s);
    ktQuad q = make_box_quad(0, 0, 10, 0, 0, 10);
    q.key = make_state_key(0, kCodeFlatColour, kQuadTranslucent, 0);
    q.uv[0].z = 3.0f; // needs its extra record
    ASSERT_TRUE(s.queue_quad(0, 0, q));
    ktQuad opaque = q;
    opaque.key = make_state_key(0, kCodeFlatColour, 0, 0);
    // An opaque quad sits between two translucent ones in the same cell.
    ASSERT_TRUE(s.queue_quad(0, 0, opaque));
    ASSERT_TRUE(s.queue_quad(0, 0, q));
    const float corners[8] = {0, 0, 64, 0, 64, 36, 0, 36};
    // Each call moves the cell's newest quad, the third one, to the given corners and succeeds
    // again, so the stored quad can be reopened repeatedly.
    for(int i = 0; i < 3; ++i) EXPECT_TRUE(s.update_last_quad(0, 0, corners));

    frame->clear_draw_list();
    frame->collect_scenes();
    std::vector<const ktQuad*> got;
    for(const ktQuad* p = frame->draw_list().head; p; p = p->next) got.push_back(p);
    ASSERT_EQ(got.size(), 3u);
    // The opaque quad comes first in its own pass even though it was queued between the
    // translucent ones; the moved quad keeps the translucent pass and its extra texture value.
    EXPECT_EQ(key_flags(got[0]->key), 0);
    EXPECT_NEAR(got[1]->position[0].x, -5 / 640.0f, 1e-6f); // the first: untouched
    EXPECT_NEAR(got[2]->position[1].x, 0.1f, 1e-6f);        // the newest: moved
    EXPECT_EQ(got[2]->uv[0].z, 3.0f);
    frame->release_quads();
}

TEST(QuadStore, BuildFromRunsMatchesBuildFromWholeQuads)
{
    ScreenGuard screen(1280, 720);
    for(uint32_t seed = 1; seed <= 6; ++seed)
    {
        std::mt19937 rng(seed);
        // With only 3 chunks, seed 6 runs out and some queues fail; the two builds must still
        // agree.
        TestFrame frame(seed == 6 ? 3 : kQuadChunkCount); // one seed runs out of chunks
        ktRenderScene a(4, 3), b(2, 2);
        // Scene b draws into the right half, so its batches carry a different viewport.
        b.set_viewport(0.5f, 0, 0.5f, 1);
        frame->add_scene(&a);
        frame->add_scene(&b);
        a.set_cell_fog(1, 1, 0x80102030);
        for(int i = 0; i < 400; ++i)
        {
            ktRenderScene& s = rng() % 3 ? a : b;
            // Layer and sub reach past a's 4 by 3 and b's 2 by 2 cells, so some queues are
            // refused.
            const uint32_t layer = rng() % 5, sub = rng() % 4; // some out of range
            const ktQuad q = sample_quad(rng);
            // The three queue forms are mixed: a whole quad, an open quad edited afterwards, and a
            // quad changed by a finish callback.
            switch(rng() % 3)
            {
            case 0: s.queue_quad(layer, sub, q); break;
            case 1:
                if(ktQuad* open = s.queue(layer, sub, q)) open->uv[0].x += 1.0f;
                break;
            default: {
                ktQuad scratch = q;
                s.queue_finished(layer, sub, scratch, [](ktQuad& x) { x.uv[2].y -= 1.0f; });
                break;
            }
            }
        }
        frame->clear_draw_list();
        frame->collect_scenes();
        // The final copy adds the third marker run asserted below.
        frame->append_final_copy(3, kt_screen);
        CaptureSink fast;
        frame->build_batches(fast);

        // The same frame as a list of whole quads, with a marker per scene.
        std::vector<ktQuad> whole;
        std::vector<size_t> starts;
        // A run is a scene marker, a single whole quad or a chain of chunks with a filter; chained
        // quads are expanded with load_quad at the run's z.
        for(const ktFrameRun& run : frame->runs())
        {
            if(run.kind == ktFrameRun::kMarker) starts.push_back(whole.size());
            if(run.kind == ktFrameRun::kSingle) whole.push_back(*run.single);
            if(run.kind != ktFrameRun::kChain) continue;
            for(const ktQuadChunk* c = run.chain; c; c = c->next)
                for(uint32_t i = 0; i < c->count; ++i)
                {
                    const bool t = key_flags(c->quads[i].key) & kQuadTranslucent;
                    // Under the translucent-only filter this keeps translucent quads; under the
                    // other filter it keeps the rest.
                    if(run.filter == ktFrameRun::kAll || t == (run.filter == ktFrameRun::kTranslucentOnly))
                    {
                        whole.emplace_back();
                        load_quad(whole.back(), c->quads[i], frame->pool(), run.z);
                    }
                }
        }
        ktDrawList list;
        for(ktQuad& q : whole) list.append(&q);
        const ktViewport viewports[] = {a.viewport(), b.viewport(), ktViewport{}};
        ASSERT_EQ(starts.size(), 3u);
        std::vector<ktViewportMarker> markers;
        for(size_t m = 0; m < 3; ++m)
            markers.push_back({starts[m] == 0 ? nullptr : &whole[starts[m] - 1], viewports[m]});
        ktBatchBuilder reference;
        CaptureSink slow;
        // The reference build reads the plain linked list, and it must give the same batches,
        // counts, overdraw and vertex bytes as the run-based build.
        reference.build(list.head, markers.data(), markers.size(), slow);

        const ktBatchBuilder& built = frame->builder();
        ASSERT_EQ(built.batch_count(), reference.batch_count()) << seed;
        for(uint32_t i = 0; i < built.batch_count(); ++i)
        {
            EXPECT_EQ(built.batches()[i].key, reference.batches()[i].key) << seed;
            EXPECT_EQ(built.batches()[i].quad_count, reference.batches()[i].quad_count) << seed;
            EXPECT_EQ(built.batches()[i].viewport, reference.batches()[i].viewport) << seed;
        }
        EXPECT_EQ(built.quad_count(), reference.quad_count()) << seed;
        EXPECT_EQ(built.overdraw(), reference.overdraw()) << seed;
        ASSERT_EQ(fast.blocks.size(), slow.blocks.size()) << seed;
        for(size_t k = 0; k < fast.blocks.size(); ++k)
        {
            ASSERT_EQ(fast.blocks[k].count, slow.blocks[k].count);
            // The byte count is the element count times four, one float per element.
            EXPECT_TRUE(same_bits(fast.blocks[k].positions.data(), slow.blocks[k].positions.data(),
                                  fast.blocks[k].positions.size() * 4))
                << seed;
            EXPECT_TRUE(same_bits(fast.blocks[k].uvs.data(), slow.blocks[k].uvs.data(), fast.blocks[k].uvs.size() * 4))
                << seed;
            EXPECT_TRUE(same_bits(fast.blocks[k].colours.data(), slow.blocks[k].colours.data(),
                                  fast.blocks[k].colours.size() * 4))
                << seed;
        }
        frame->release_quads();
    }
}

// Queuing a quad as rows stores the same bytes as queuing it whole, through
// the transform, culling, fog, screen texture coordinates and the finish.
TEST(QuadStore, RowsStoreTheSameBytesAsWholeQuads)
{
    ScreenGuard screen(1280, 720);
    std::mt19937 rng(11);
    TestFrame frame;
    ktRenderScene whole(3, 2), rows(3, 2);
    for(ktRenderScene* s : {&whole, &rows})
    {
        // Both scenes get identical fog, scale, a hidden cell and the same camera, so any
        // difference can only come from the queue form.
        s->set_cell_fog(1, 1, 0x80102030);
        s->set_cell_scale(2, 0, 1.5f);
        s->set_cell_visible(0, 1, false);
        s->set_camera(camera{3.0f, -2.0f, 1.0f, 0.3f, 1.25f, 1.0f});
    }
    std::uniform_real_distribution<float> world(-900.0f, 900.0f);
    int stored = 0;
    for(int i = 0; i < 300; ++i)
    {
        ktQuad q = sample_quad(rng);
        // The rows form holds one colour and no spare texture values, so the whole quad is
        // flattened to match before queuing.
        q.colour[1] = q.colour[2] = q.colour[3] = q.colour[0];
        for(ktVec4& t : q.uv) t.z = t.w = 0.0f;
        // Quads not in device space get world coordinates of plus or minus 900, so the camera and
        // culling reject some; the counts below expect between 50 and 300 kept.
        if(!(key_flags(q.key) & kQuadDeviceSpace))
            for(ktVec4& p : q.position) p.x = world(rng), p.y = world(rng);
        const uint32_t layer = rng() % 4, sub = rng() % 3; // some out of range
        ktStoredQuad r;
        r.key = q.key;
        for(int c = 0; c < 4; ++c)
        {
            r.x[c] = q.position[c].x;
            r.y[c] = q.position[c].y;
            r.u[c] = q.uv[c].x;
            r.v[c] = q.uv[c].y;
        }
        r.colour = q.colour[0];
        r.sprite_page = q.sprite_page;
        r.extra = 7; // not read
        const bool a = whole.queue_finished(layer, sub, q, [](ktQuad& x) { x.uv[2].y -= 1.0f; });
        // Both finishes make the same change, to uv[2].y in one form and v[2] in the other.
        const bool b = rows.queue_rows(layer, sub, r, [](ktStoredQuad& x) { x.v[2] -= 1.0f; });
        // Both forms must agree on whether the quad was kept.
        ASSERT_EQ(a, b) << i;
        stored += a;
    }
    EXPECT_GT(stored, 50);
    EXPECT_LT(stored, 300);

    auto stored_bytes = [](ktRenderScene& s) {
        std::vector<ktFrameRun> runs;
        s.collect(runs, 0);
        std::vector<ktStoredQuad> out;
        for(const ktFrameRun& run : runs)
            for(const ktQuadChunk* c = run.chain; c; c = c->next)
                for(uint32_t i = 0; i < c->count; ++i)
                {
                    const bool t = key_flags(c->quads[i].key) & kQuadTranslucent;
                    if(run.filter == ktFrameRun::kAll || t == (run.filter == ktFrameRun::kTranslucentOnly))
                        out.push_back(c->quads[i]);
                }
        return out;
    };
    const std::vector<ktStoredQuad> x = stored_bytes(whole), y = stored_bytes(rows);
    ASSERT_EQ(x.size(), y.size());
    ASSERT_EQ(x.size(), size_t(stored));
    // The whole stored record is compared, extra field included.
    for(size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(same_bits(&x[i], &y[i], sizeof x[i])) << i;
    frame->release_quads();
}

// The quick queue form stores exactly what the form with a finish stores,
// including where it hands a quad on to the general path: screen texture
// coordinates, a screen size that changed under the scene, the frame's
// first quad, a cell whose newest quad is open, swapped layers, scaled,
// fogged and hidden cells.
TEST(QuadStore, QueueQuadStoresTheSameBytesAsTheFinishedForm)
{
    ScreenGuard screen(1280, 720);
    std::mt19937 rng(23);
    TestFrame frame;
    ktRenderScene quick(4, 2), finished(4, 2);
    for(ktRenderScene* s : {&quick, &finished})
    {
        s->set_cell_fog(1, 1, 0x80102030);
        s->set_cell_scale(2, 0, 1.5f);
        s->set_cell_visible(0, 1, false);
        s->swap_layer_order(1, 3);
        s->swap_layer_order(0, 6); // past the layers: clamped to the last cell
        s->set_camera(camera{3.0f, -2.0f, 1.0f, 0.3f, 1.25f, 1.0f});
    }
    std::uniform_real_distribution<float> world(-900.0f, 900.0f);
    int stored = 0;
    for(int i = 0; i < 600; ++i)
    {
        // The emulated screen size changes at 200 and drops to zero at 400, so later quads meet a
        // size that changed under the scene.
        if(i == 200) kt_screen.emu_width = 960, kt_screen.emu_height = 540;
        if(i == 400) kt_screen.emu_width = kt_screen.emu_height = 0;
        ktQuad q = sample_quad(rng);
        if(!(key_flags(q.key) & kQuadDeviceSpace))
            for(ktVec4& p : q.position) p.x = world(rng), p.y = world(rng);
        const uint32_t layer = rng() % 5, sub = rng() % 3; // some out of range
        // One quad in ten is left open, so the next queue into that cell must close it the same
        // way in both forms.
        if(rng() % 10 == 0)
        {
            // Leaves the cell's newest quad open in both scenes.
            ktQuad* a = quick.queue(layer, sub, q);
            ktQuad* b = finished.queue(layer, sub, q);
            ASSERT_EQ(a == nullptr, b == nullptr) << i;
            // The same edit goes into both open quads, so their stored bytes still match.
            if(a) a->colour[0].x = b->colour[0].x = 0.5f;
            stored += a != nullptr;
            continue;
        }
        ktQuad scratch = q;
        const bool a = quick.queue_quad(layer, sub, q);
        // An empty finish leaves q unchanged; scratch is a copy because queue_finished takes the
        // quad by mutable reference.
        const bool b = finished.queue_finished(layer, sub, scratch, [](ktQuad&) {});
        ASSERT_EQ(a, b) << i;
        stored += a;
    }
    EXPECT_GT(stored, 100);
    EXPECT_LT(stored, 600);

    // Whole quads in collection order, and each run's filter (which follows
    // the cells' counts of translucent quads).
    std::vector<int> filters[2];
    auto stored_bytes = [&filters](ktRenderScene& s, int k) {
        std::vector<ktFrameRun> runs;
        s.collect(runs, 0);
        // Filters are recorded per run so the two scenes can be checked for counting their
        // translucent quads alike.
        for(const ktFrameRun& run : runs) filters[k].push_back(int(run.filter));
        std::vector<ktQuad> out;
        for(const ktFrameRun& run : runs)
            for(const ktQuadChunk* c = run.chain; c; c = c->next)
                for(uint32_t i = 0; i < c->count; ++i)
                {
                    const bool t = key_flags(c->quads[i].key) & kQuadTranslucent;
                    if(run.filter == ktFrameRun::kAll || t == (run.filter == ktFrameRun::kTranslucentOnly))
                    {
                        out.emplace_back();
                        // load_quad reads any extra record through the pool passed to it, here the
                        // current frame's.
                        load_quad(out.back(), c->quads[i], kt_render_frame->pool(), run.z);
                    }
                }
        return out;
    };
    const std::vector<ktQuad> x = stored_bytes(quick, 0), y = stored_bytes(finished, 1);
    EXPECT_EQ(filters[0], filters[1]);
    ASSERT_EQ(x.size(), y.size());
    ASSERT_EQ(x.size(), size_t(stored));
    for(size_t i = 0; i < x.size(); ++i) EXPECT_TRUE(same_bits(&x[i], &y[i], sizeof x[i])) << i;
    frame->release_quads();
}
