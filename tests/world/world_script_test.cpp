// The world through the script interface: registration, tiles, queries,
// entities and prepared lists, bad indices, and garbage collection of
// scenes, entities and shapes (cycles through script objects included).

#include "script/script_api.h"
#include "support/script_harness.h"
#include "world/entity.h"
#include "world/scene.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Registration step the fixture hands to ScriptHarness; each test's engine gets the script
// interfaces, value types, render API and world API, in that order.
void register_world(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_render_api(engine);
    register_world_api(engine);
}

// Script classes the tests share: an entity with the engine's properties
// 2-8 and a counter of destroyed objects.
const std::string kPrelude = R"(
int destroyed = 0;
class thing : entity_base {
    kt_entity@ self;
    int unused;
    float x;
    float y;
    float rotation;
    int layer;
    int face;
    int other;
    bool flag;
    kt_scene@ scene;
    kt_collision_shape@ shape;
    thing(float px, float py) { @self = kt_entity(this); x = px; y = py; }
    ~thing() { destroyed++; }
}
kt_scene@ level() {
    kt_scene@ s = kt_scene(21, 20, "world_script_test", null);
    s.update();
    return s;
}
)";

// Each test constructs its own harness and so its own engine; scripts are built into module "test"
// with kPrelude prepended.
class WorldScript : public ::testing::Test {
protected:
    WorldScript() : harness(register_world) {}

    // Runs `decl` of the built module and returns the script exception text
    // ("" when it finished normally).
    std::string exception_of(const std::string& decl)
    {
        asIScriptFunction* f = harness.engine()->GetModule("test")->GetFunctionByDecl(decl.c_str());
        // A declaration matching no function yields "no function", which equals no expected text,
        // so a typo fails the test instead of passing as "".
        if(!f) return "no function";
        asIScriptContext* ctx = harness.engine()->CreateContext();
        ctx->Prepare(f);
        const int r = ctx->Execute();
        // Only a script exception yields text; a normal finish and any other Execute result give
        // "".
        std::string text = r == asEXECUTION_EXCEPTION ? ctx->GetExceptionString() : "";
        ctx->Release();
        return text;
    }

    asUINT gc_objects()
    {
        // GetGCStatistics' first output is the number of objects the collector currently tracks;
        // the other outputs are not requested.
        asUINT current = 0;
        harness.engine()->GetGCStatistics(&current);
        return current;
    }

    // A full cycle also detects and frees objects held only by reference cycles.
    void collect() { harness.engine()->GarbageCollect(asGC_FULL_CYCLE); }

    ScriptHarness harness;
};

TEST_F(WorldScript, RegistersCleanly)
{
    // Any registration message containing "ERROR" fails the test and is printed.
    for(const std::string& m : harness.messages()) EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
    EXPECT_NE(harness.engine()->GetTypeInfoByName("kt_scene"), nullptr);
    EXPECT_NE(harness.engine()->GetTypeInfoByName("tile_info"), nullptr);
    // The registered value types must have exactly these byte sizes: 32, 32 and 12.
    EXPECT_EQ(harness.engine()->GetTypeInfoByName("tile_info")->GetSize(), 32u);
    EXPECT_EQ(harness.engine()->GetTypeInfoByName("tile_collision")->GetSize(), 32u);
    EXPECT_EQ(harness.engine()->GetTypeInfoByName("tile_filth")->GetSize(), 12u);
    // Scenes, entities and collision shapes carry the GC flag, so cycles through them and script
    // objects can be collected; props do not.
    EXPECT_NE(harness.engine()->GetTypeInfoByName("kt_scene")->GetFlags() & asOBJ_GC, 0u);
    EXPECT_NE(harness.engine()->GetTypeInfoByName("kt_entity")->GetFlags() & asOBJ_GC, 0u);
    EXPECT_NE(harness.engine()->GetTypeInfoByName("kt_collision_shape")->GetFlags() & asOBJ_GC, 0u);
    EXPECT_EQ(harness.engine()->GetTypeInfoByName("kt_prop")->GetFlags() & asOBJ_GC, 0u);
}

TEST_F(WorldScript, TilesAndQueries)
{
    // In the script, set_sprite_set(0x13) keeps 3; set_tile with a tile_info recomputes edges
    // unless false is passed, so (2, 1) keeps right edge 15 copied from the lone tile read at (0,
    // 1); with tile (0, 1) solid, the ground probe and a ray from (24, 0) to (24, 90) meet its top
    // at y 48, while mask 8 misses and layer 19 with mask 1 hits.
    ASSERT_TRUE(harness.build(kPrelude + R"(
void run() {
    kt_scene@ s = level();
    tile_info empty;
    test_expect(!empty.is_solid() && empty.get_angle() == 0 && empty.get_index() == 0, "default tile");
    test_expect(!s.get_tile(-1, -1, 19).is_solid());

    s.set_tile(0, 1, 19, true, 0, 1, 1, 0);
    tile_info t = s.get_tile(0, 1, 19);
    test_expect(t.is_solid() && t.get_edge_top() == 15 && t.get_edge_priority(), "placed tile");
    t.set_sprite_tile(2);
    t.set_sprite_set(0x13);
    test_expect(t.get_sprite_set() == 3 && t.get_sprite_data() == (3 | (2 << 8)), "sprite setters");
    s.set_tile(1, 1, 19, t);
    test_expect(s.get_tile(1, 1, 19).get_sprite_tile() == 2);
    test_expect((s.get_tile(1, 1, 19).get_edge_left() & 1) == 1, "different sprite: drawn edge");
    s.set_tile(2, 1, 19, t, false);
    test_expect(s.get_tile(2, 1, 19).get_edge_right() == 15, "edges kept as read");
    s.set_tile(5, 5, 3, true, 17, 1, 1, 0, 1, 2, 3, 4, false);
    test_expect(s.get_tile(5, 5, 3).get_edge_bottom() == 2 && s.get_tile(5, 5, 3).get_angle() == 45);

    tile_collision g = s.collision_ground(0, 0, 40, 60);
    test_expect(g.is_solid && g.outside_y == 48 && g.type == 0, "ground");
    tile_collision r = s.ray_cast_tiles(24, 0, 24, 90);
    test_expect(r.is_solid && r.edge == 0 && r.x == 0 && r.y == 1 && abs(r.outside_y - 48) < 0.01, "ray");
    test_expect(!s.ray_cast_tiles(24, 0, 24, 90, 8).is_solid, "mask");
    test_expect(s.ray_cast_tiles_ex(24, 0, 24, 90, 19, 1).is_solid, "layer and mask");
    test_expect(!s.collision_left_ex(0, 0, 40, 60, 3).is_solid);
    test_expect(s.get_default_collision_layer() == 19);

    s.set_layer_scale(3, 0.5);
    test_expect(s.get_sub_layer_scale(3, 7) == 0.5);
    s.set_sub_layer_scale(3, 7, 2);
    test_expect(s.get_sub_layer_scale(3, 7) == 2);
    s.set_star_scale_middle(0.25);
    test_expect(s.get_star_scale_middle() == 0.25);
    s.set_prop_timer(3);
    test_expect(s.get_prop_timer() == 3);
    kt_render_scene@ rs = s.get_render_scene();
    test_expect(rs !is null);
    s.set_render_scene(null);
    test_expect(s.get_render_scene() is null);
    s.set_layer_visible(3, false);  // tolerated without a render scene
    s.set_render_scene(rs);
}
)"));
    // Failures show through test_expect calls inside run.
    harness.call("void run()");
}

TEST_F(WorldScript, BadIndicesRaiseExceptions)
{
    // Out-of-range layers and camera index raise script exceptions whose text is compared exactly;
    // out-of-range prepared and collision indices return null handles and finish normally, which
    // exception_of reports as "".
    ASSERT_TRUE(harness.build(kPrelude + R"(
void get_bad() { level().get_tile(0, 0, 21); }
void set_bad() { level().set_tile(0, 0, 99, true, 0, 1, 1, 0); }
void camera_bad() { level().get_camera(1); }
void prepared_bad() { test_expect(level().get_prepared_element(3) is null); }
void collision_bad() { test_expect(level().get_collision_index(-1) is null); }
)"));
    EXPECT_EQ(exception_of("void get_bad()"), "Tile layer out of range");
    EXPECT_EQ(exception_of("void set_bad()"), "Tile layer out of range");
    EXPECT_EQ(exception_of("void camera_bad()"), "Camera index out of range");
    EXPECT_EQ(exception_of("void prepared_bad()"), "");
    EXPECT_EQ(exception_of("void collision_bad()"), "");
}

TEST_F(WorldScript, EntitiesAndPreparedLists)
{
    // a is added directly and b by streaming, so only b is listed by prepare_step_initialise,
    // once; x = 768 * 6 + 100 = 4708 puts b in segment 6; moving the camera to x = 76800 (segment
    // 100) queues b's segment to stream out; the prop's 76799.4 truncates to 76799, segment 99.
    ASSERT_TRUE(harness.build(kPrelude + R"(
void run() {
    kt_scene@ s = level();
    thing a(10, 10);
    thing b(800, 10);
    s.add_entity(a.self);
    s.add_entity_streaming(b.self, true);
    test_expect(s.prepare_step_initialise() == 1, "initialise once");
    test_expect(s.get_prepared_element(0) is b);
    test_expect(s.prepare_step_initialise() == 0, "only once");
    s.process_pending();
    test_expect(b.self.get_uid() == 11, "first streamed uid");
    test_expect(s.get_entity_by_uid(11) is b);
    test_expect(s.get_entity_by_uid(12) is null);
    test_expect(s.prepare_all() == 2, "all");
    test_expect(s.prepare_step() == 2, "step");
    test_expect(s.prepare_draw(0) == 2, "draw");

    // Moving into a segment outside the step window: maintenance files it
    // there, so prepare_all still sees it and prepare_step does not.
    b.x = 768 * 6 + 100;
    s.update();
    test_expect(s.prepare_all() == 2, "moved entity still filed");
    test_expect(s.prepare_step() == 1, "outside the step window");
    test_expect(s.prepare_draw(0) == 1);

    // Streaming out: the entities of queued segments.
    camera c = s.get_camera(0);
    c.x = 768 * 100;
    s.set_camera(0, c);
    s.update();
    test_expect(s.prepare_step_stream_out() == 1, "stream out");
    test_expect(s.get_prepared_element(0) is b);
    s.process_pending();
    test_expect(s.get_entity_by_uid(11) is null, "unloaded");

    kt_collision_shape@ sh = s.add_collision(a.self, kt_rectangle(0, 0, 10, 10), 5, 5, 7);
    test_expect(sh.get_collision_rect().left == 5 && sh.get_type() == 7);
    test_expect(s.get_collision_rect(kt_rectangle(14, 14, 1, 1), 7) == 1);
    test_expect(s.get_collision_index(0) is a);
    test_expect(sh.get_entity() is a);
    test_expect(s.remove_collision(a.self, 7) == 0);
    sh.remove();
    test_expect(s.get_collision_rect(kt_rectangle(14, 14, 1, 1), 7) == 0);
    test_expect(s.remove_entity(a.self));
    test_expect(!s.remove_entity(a.self));

    kt_prop@ p = kt_prop();
    p.set_x(768 * 100 - 0.6);  // segment 99, live around the camera
    p.set_layer_group(12);
    s.add_prop(p);
    test_expect(p.get_uid() == 111 && p.get_scale_x() == 1, "prop uid");
    test_expect(s.get_prop_by_uid(111) is p);
    s.remove_prop(p);
    test_expect(s.get_prop_by_uid(111) is null);
}
)"));
    // Failures show through test_expect calls inside run.
    harness.call("void run()");
}

// Streamed entities land in the segment of their position (pixels
// truncated, then floor-divided by 768).
TEST_F(WorldScript, EntityFilingAcrossSegmentBorders)
{
    ASSERT_TRUE(harness.build(kPrelude + R"(
thing@ make(float x, float y) { return thing(x, y); }
void noop() {}
)"));
    struct Row {
        float x, y;
        int32_t sx, sy;
    };
    // Expected segments follow truncate-then-floor by 768: (-0.5, -0.9) truncates to (0, 0); -769
    // floors to -2; 5000 / 768 = 6.5 gives 6 and -3000 / 768 = -3.9 floors to -4.
    const Row rows[] = {
        {767.9f, 0.0f, 0, 0},  {768.0f, 0.0f, 1, 0},       {-0.5f, -0.9f, 0, 0},
        {-1.0f, 10.0f, -1, 0}, {-768.0f, -769.0f, -1, -2}, {5000.0f, -3000.0f, 6, -4},
    };
    // Unlike level(), this scene is created from C++ with the harness engine and released
    // explicitly at the end.
    ktScene* scene = new ktScene(21, 20, "filing", harness.engine());
    scene->update();
    for(const Row& r : rows)
    {
        // Each call constructs a thing at (x, y); the lambda sets both float arguments before
        // execution.
        asIScriptContext* ctx = harness.call("thing@ make(float, float)", [&](asIScriptContext* c) {
            c->SetArgFloat(0, r.x);
            c->SetArgFloat(1, r.y);
        });
        ASSERT_NE(ctx, nullptr);
        // The returned handle is still owned by the context, which keeps it until its next call.
        auto* object = static_cast<asIScriptObject*>(ctx->GetReturnObject());
        ASSERT_NE(object, nullptr);
        // Property 0 of thing is its kt_entity@ self handle; reading it as ktEntity** gives the
        // C++ entity.
        ktEntity* e = *static_cast<ktEntity**>(object->GetAddressOfProperty(0));
        ASSERT_NE(e, nullptr);
        // The entity reports the x it was constructed with.
        EXPECT_EQ(e->x(), r.x);
        scene->add_entity_streaming(e, true);
        // Filing into a segment happens in process_pending, so the segment is only checked after
        // it.
        scene->process_pending();
        ASSERT_NE(e->segment, nullptr) << r.x << "," << r.y;
        EXPECT_EQ(e->segment->x(), r.sx) << r.x;
        EXPECT_EQ(e->segment->y(), r.sy) << r.y;
    }
    // The scene holds the entities; dropping it (and the context's last
    // return value) lets the collector free all.
    scene->release();
    // Running noop replaces the context's last return value, dropping the last thing it held.
    harness.call("void noop()");
    // After two full cycles every thing must be destroyed, one per row.
    collect();
    collect();
    // Global variable 0 of the module is destroyed, the first declared in kPrelude.
    int* destroyed = static_cast<int*>(harness.engine()->GetModule("test")->GetAddressOfGlobalVar(0));
    EXPECT_EQ(*destroyed, 6);
}

TEST_F(WorldScript, GarbageCollection)
{
    // Each function leaves a thing reachable only through the cycle its name gives: its own self
    // handle, a scene it holds that holds it, a segment, a prepared list, or a collision shape
    // stored in its field; scene_alone leaves only a scene.
    ASSERT_TRUE(harness.build(kPrelude + R"(
void entity_cycle() { thing t(0, 0); }
void scene_cycle() {
    thing t(0, 0);
    @t.scene = level();
    t.scene.add_entity(t.self);
}
void segment_cycle() {
    thing t(30, 30);
    @t.scene = level();
    t.scene.add_entity_streaming(t.self, true);
    t.scene.process_pending();
}
void prepared_cycle() {
    thing t(30, 30);
    @t.scene = level();
    t.scene.add_entity(t.self);
    t.scene.remove_entity(t.self);
    t.scene.add_entity_streaming(t.self, false);
    t.scene.prepare_step_initialise();
}
void shape_cycle() {
    kt_scene@ s = level();
    thing t(0, 0);
    @t.shape = s.add_collision(t.self, kt_rectangle(0, 0, 1, 1), 0, 0, 1);
    @t.scene = s;
}
void scene_alone() { level(); }
)"));
    // Taken after build and before any case runs; each case must bring the collector back to this
    // count.
    const asUINT baseline = gc_objects();
    struct Case {
        const char* decl;
        int destroyed;
    };
    const Case cases[] = {
        {"void entity_cycle()", 1},   {"void scene_cycle()", 1}, {"void segment_cycle()", 1},
        {"void prepared_cycle()", 1}, {"void shape_cycle()", 1}, {"void scene_alone()", 0},
    };
    // destroyed is never reset between cases, so the expected value is cumulative.
    int total = 0;
    for(const Case& c : cases)
    {
        harness.call(c.decl);
        collect();
        collect();
        total += c.destroyed;
        // After two full cycles no object created by the case may stay tracked.
        EXPECT_EQ(gc_objects(), baseline) << c.decl;
        int* destroyed = static_cast<int*>(harness.engine()->GetModule("test")->GetAddressOfGlobalVar(0));
        EXPECT_EQ(*destroyed, total) << c.decl;
    }
}

} // namespace
