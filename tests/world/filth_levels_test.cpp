// Filth kept with the level: save and load of the level file, streaming a
// segment out and back in, and the level statistics of the stored segment
// headers as loaded and as written back.

#include "../core/temp_folder.h"
#include "filth_fixture.h"
#include "levels/level_io.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

camera at(float x, float y) { return camera{x, y, 1.0f, 0.0f, 1.0f, 1.0f}; }

struct FilthyTile {
    int32_t x;
    int32_t y;
    FilthValues values;
};

// Two joined tiles, a lone one with spikes, one in region (-1, -1), and a
// filth block.
const FilthyTile kFilthy[] = {
    {0, 0, {1, 0, 1, 0}},
    {1, 0, {2, 3, 0, 4}},
    {5, 5, {9, 1, 0, 0}},
    {-1, -1, {0, 0, 0, 5}},
};

void build(TestScene& s)
{
    for(const FilthyTile& t : kFilthy) s.solid(t.x, t.y);
    for(const FilthyTile& t : kFilthy) set_filth(*s, t.x, t.y, t.values, true, true);
    s->set_tile(8, 8, 19, true, 0, 1, 21, 0);
}

std::vector<ktFilthElement> elements(const ktScene& scene)
{
    std::vector<ktFilthElement> out;
    for(const FilthyTile& t : kFilthy) out.push_back(kt_get_tile_filth(scene, t.x, t.y));
    return out;
}

bool same(const std::vector<ktFilthElement>& a, const std::vector<ktFilthElement>& b)
{
    if(a.size() != b.size()) return false;
    for(size_t i = 0; i < a.size(); ++i)
        if(std::memcmp(a[i].bytes, b[i].bytes, sizeof a[i].bytes) != 0) return false;
    return true;
}

TEST(FilthLevels, SaveLoadAndStatistics)
{
    TempFolder folder;
    const std::string path = folder / "dusty.mwlevel";
    TestScene a(21, path);
    a->level_source = kt_level_source_full_path;
    build(a);
    const std::vector<ktFilthElement> saved = elements(*a);

    level_stats st = kt_get_level_stats(*a);
    EXPECT_EQ(st.filth_count, 0) << "nothing is stored yet";
    ASSERT_TRUE(kt_save_level(*a, nullptr));
    // Saving wrote every live segment back: the current state has counts,
    // the level as loaded (nothing) has none.
    st = kt_get_level_stats(*a);
    EXPECT_EQ(st.filth_count, 7);
    EXPECT_EQ(st.filth_blocks, 1);
    EXPECT_EQ(st.filth_count_total, 0);

    TestScene b(21, path);
    kt_load_level(*b, path, kt_level_source_full_path, nullptr);
    st = kt_get_level_stats(*b);
    // Filthed collision sides 2 + 3 + 1 + 1; collision sides without spikes
    // 3 + 3 + 3 + 4 + 4 (the block).
    EXPECT_EQ(st.filth_count_total, 7);
    EXPECT_EQ(st.filth_count, 7);
    EXPECT_EQ(st.filth_blocks_total, 1);
    EXPECT_EQ(st.filth_blocks, 1);
    EXPECT_EQ(st.tile_edge_count, 17);
    EXPECT_EQ(st.enemy_count, 0);
    EXPECT_EQ(st.enemy_count_total, 0);

    b->update();
    EXPECT_TRUE(same(elements(*b), saved)) << "values and end data come back";
    EXPECT_EQ(b->segment_store()->filth_total, 0) << "building from the level changes no counter";
    EXPECT_EQ(b->segment_store()->filth_block_total, 0);
    EXPECT_EQ(b->filth_changes().size(), 7u) << "activation announces the filth that counts";

    // Play: one side cleaned, the block broken, then written back.
    set_filth(*b, 1, 0, {0, 3, 0, 4});
    b->set_tile(8, 8, 19, false, 0, 0, 0, 0);
    EXPECT_EQ(b->segment_store()->filth_total, -1);
    EXPECT_EQ(b->segment_store()->filth_block_total, -1);
    b->segment_store()->write_back_all();
    st = kt_get_level_stats(*b);
    EXPECT_EQ(st.filth_count, 6);
    EXPECT_EQ(st.filth_count_total, 7);
    EXPECT_EQ(st.filth_blocks, 0);
    EXPECT_EQ(st.filth_blocks_total, 1);
    EXPECT_EQ(st.tile_edge_count, 17);
    EXPECT_EQ(st.filth_count_total + b->segment_store()->filth_total, st.filth_count);
}

TEST(FilthLevels, StreamingOutAndBackIn)
{
    RecordingSink sink; // outlives the scene
    TestScene s;
    kt_set_filth_emitter_sink(*s, &sink);
    const int32_t x = -15 * 16, y = 3; // in the column that leaves when the camera moves right
    s.solid(x, y);
    set_filth(*s, x, y, {1, 2, 0, 12}, true, true);
    s->update();
    ASSERT_EQ(sink.live.size(), 3u);
    const ktFilthElement before = kt_get_tile_filth(*s, x, y);
    const int32_t total = s->segment_store()->filth_total;

    s->set_camera(0, at(768.0f, 0.0f));
    s->update();
    s->process_pending();
    EXPECT_EQ(s->segment_store()->find_tile_segment(x, y), nullptr);
    EXPECT_TRUE(sink.live.empty()) << "the unloaded segment's ambient emitters die";
    EXPECT_EQ(kt_get_tile_filth(*s, x, y).word(), 0);

    s->clear_filth_changes();
    sink.forget();
    s->set_camera(0, at(0.0f, 0.0f));
    s->update();
    const ktFilthElement after = kt_get_tile_filth(*s, x, y);
    EXPECT_EQ(std::memcmp(before.bytes, after.bytes, sizeof before.bytes), 0);
    EXPECT_EQ(s->segment_store()->filth_total, total);
    ASSERT_EQ(s->filth_changes().size(), 2u) << "filth (not spikes) is announced again";
    EXPECT_EQ(s->filth_changes()[0].kind, 1);
    EXPECT_EQ(s->filth_changes()[1].kind, 2);
    EXPECT_EQ(s->filth_changes()[1].position.x, 48.0f * x);
    EXPECT_EQ(sink.live_at(x, y, kt_side_top).size(), 1u);
    EXPECT_EQ(sink.live_at(x, y, kt_side_bottom).size(), 1u);
    EXPECT_EQ(sink.live_at(x, y, kt_side_right).size(), 1u) << "sparks shown on activation";
    kt_set_filth_emitter_sink(*s, nullptr);
}

TEST(FilthLevels, NewLevelDropsTheOldAmbientEmitters)
{
    RecordingSink sink; // outlives the scene
    TestScene s;
    kt_set_filth_emitter_sink(*s, &sink);
    s.solid(0, 0);
    set_filth(*s, 0, 0, {1, 1, 1, 1});
    s->update();
    ASSERT_EQ(sink.live.size(), 4u);
    s->reset_for_level();
    EXPECT_TRUE(sink.live.empty());
    EXPECT_EQ(s->filth_emitters().ambient_count(), 0u);
    EXPECT_EQ(s->segment_store()->filth_total, 0);
    kt_set_filth_emitter_sink(*s, nullptr);
}

} // namespace
