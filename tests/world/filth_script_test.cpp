// Filth through the script interface: registration, both set forms, the
// projection, the element, the change list with bad indices, the counters
// and level_stats.

#include "script/script_api.h"
#include "support/script_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every test in this file builds its engine through this one callback, so any API the test scripts
// call must be registered here.
void register_filth_world(asIScriptEngine* engine)
{
    register_script_interfaces(engine);
    register_value_types(engine);
    register_render_api(engine);
    register_world_api(engine);
    register_filth_api(engine);
}

TEST(FilthScript, RegistersCleanly)
{
    ScriptHarness harness(register_filth_world);
    // A message fails the test only if it contains the text ERROR, so registration warnings pass.
    for(const std::string& m : harness.messages()) EXPECT_EQ(m.find("ERROR"), std::string::npos) << m;
    asITypeInfo* stats = harness.engine()->GetTypeInfoByName("level_stats");
    ASSERT_NE(stats, nullptr);
    // Size and property count are checked together, so a new level_stats field changes both
    // numbers; the script below also reads filth_count, filth_count_total, tile_edge_count and
    // enemy_count_total by name.
    EXPECT_EQ(stats->GetSize(), 28u);
    EXPECT_EQ(stats->GetPropertyCount(), 7u);
    asITypeInfo* scene = harness.engine()->GetTypeInfoByName("kt_scene");
    // Both overloads of set_tile_filth (value form and side-list form) and of project_tile_filth
    // (with and without four trailing side flags) must be found on kt_scene.
    for(const char* decl :
        {"uint set_tile_filth(int, int, bool, bool, uint8, uint8, uint8, uint8)",
         "uint set_tile_filth(int, int, uint8, bool, bool, bool, bool, bool, bool)",
         "uint project_tile_filth(float, float, float, float, uint8, float, float, float, bool, bool)",
         "uint project_tile_filth(float, float, float, float, uint8, float, float, float, bool, bool, "
         "bool, bool, bool, bool)",
         "tile_filth get_tile_filth(int, int)", "int32 get_filth_change_count()", "int32 get_filth_change_index(int)",
         "vec2 get_filth_change_position(int)", "int get_running_filth_total()", "int get_running_filth_block_total()",
         "level_stats get_level_stats(uint)"})
        EXPECT_NE(scene->GetMethodByDecl(decl), nullptr) << decl;
}

TEST(FilthScript, SetProjectAndRead)
{
    ScriptHarness harness(register_filth_world);
    // Row 5 is ten solid tiles of one sprite, so tile 2 shares its left and right sides and only
    // top and bottom take filth, giving 2; the change position (96, 240) is 48 × 2, 48 × 5. The
    // projection at (264, 210) points down at tile 5's top midpoint, 48 × 5 + 24, and empties the
    // change list before recording its one change.
    ASSERT_TRUE(harness.build(R"(
void run() {
    kt_scene@ s = kt_scene(21, 20, "filth_script_test", null);
    s.update();
    for (int x = 0; x < 10; x++) s.set_tile(x, 5, 19, true, 0, 1, 1, 0);

    test_expect(s.set_tile_filth(2, 5, false, false, 1, 2, 3, 4) == 2, "value form: the shared sides take none");
    tile_filth f = s.get_tile_filth(2, 5);
    test_expect(f.get_top() == 1 && f.get_bottom() == 2 && f.get_left() == 0 && f.get_right() == 0, "element");
    test_expect(s.get_filth_change_count() == 2, "change count");
    test_expect(s.get_filth_change_index(0) == 1 && s.get_filth_change_index(1) == 2, "change kinds");
    vec2 p = s.get_filth_change_position(1);
    test_expect(p.x == 96 && p.y == 240, "change position");
    test_expect(s.get_filth_change_index(-1) == 0 && s.get_filth_change_index(2) == 0, "bad index");
    vec2 q = s.get_filth_change_position(99);
    test_expect(q.x == 0 && q.y == 0, "bad position");
    test_expect(s.get_running_filth_total() == 2, "running total");

    test_expect(s.set_tile_filth(4, 5, 5, false, false, true, true, false, false) == 2, "side-list form");
    test_expect(s.get_tile_filth(4, 5).get_bottom() == 5);

    uint n = s.project_tile_filth(264, 210, 0, 0, 6, 180, 90, 96, false, false);
    test_expect(n == 1 && s.get_tile_filth(5, 5).get_top() == 6, "projection");
    test_expect(s.get_filth_change_count() == 1, "projection starts a new change list");
    test_expect(s.project_tile_filth(360, 210, 0, 0, 6, 180, 90, 96, false, false, false, true, true, true) == 0,
                "top not allowed");

    s.set_tile(8, 8, 19, true, 0, 1, 21, 0);
    test_expect(s.get_running_filth_block_total() == 1, "filth block");

    level_stats st = s.get_level_stats(0);
    test_expect(st.filth_count == 0 && st.filth_count_total == 0 && st.tile_edge_count == 0, "nothing stored");
    level_stats zero;
    test_expect(zero.filth_count == 0 && zero.enemy_count_total == 0 && zero.tile_edge_count == 0, "default");
    tile_filth none;
    test_expect(none.get_top() == 0 && none.get_right() == 0, "default element");
}
)"));
    // run makes its checks through test_expect, and the harness calls it by its declaration.
    harness.call("void run()");
}

} // namespace
