// Checkpoints, backups, save games and level diffs through a scene and the
// script host, in a scratch working folder: restoring tiles, filth, props
// and persistent entities, the MW_LDF bytes of one cleaned side, save-game
// keys and files, data caches, refused diffs, and that taking a checkpoint
// shares segment data instead of copying it.
#include "core/data_cache.h"
#include "core/log.h"
#include "core/paths.h"
#include "levels/level_diff.h"
#include "levels/level_file.h"
#include "levels/level_io.h"
#include "levels/level_paths.h"
#include "levels/segment_block.h"
#include "script/script_host.h"
#include "world/entity.h"
#include "world/filth.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world/scene_segment.h"
#include "world/segment_store.h"

#include "../core/temp_folder.h"

#include <angelscript.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The script module built in SetUp. level_settings holds the persisted fields that a checkpoint
// saves and restores, and crate adds a persisted hits field to the entity class. make_settings and
// make_crate let C++ create these objects. scripted makes the same checkpoint, backup and
// save-game round trip through the methods registered on the scene.
const char* kModule = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}

class level_settings : level_persist_base
{
    [persist] string title;
    [persist] int cleaned;
}

class entity : entity_base
{
    kt_entity@ self;
    int spare;
    float x;
    float y;
    float rotation;
    int layer;
    int dir1 = 1;
    int dir2 = 1;
    bool flag;
    entity() { @self = kt_entity(this); }
    void on_load() {}
}
class crate : entity { [persist] int hits; }

level_settings@ make_settings() { return level_settings(); }
kt_entity@ make_crate(float x, float y, int hits)
{
    crate e;
    e.x = x; e.y = y; e.hits = hits;
    return e.self;
}

// The script side of a checkpoint round trip, through the registered methods.
string scripted(kt_scene@ scene, kt_data_cache@ cache)
{
    level_settings s;
    s.title = "before";
    scene.save_checkpoint(true, "slot1", s, cache);
    s.title = "after";
    scene.load_checkpoint(s);
    string a = s.title;
    s.title = "kept";
    scene.save_backup(s);
    s.title = "changed";
    scene.load_backup(s);
    level_settings t;
    scene.load_save_game("slot1", t, cache);
    return a + "," + s.title + "," + t.title + "," + (cache.has_key("slot1_cp.mwlevel") ? "cached" : "missing");
}
)";

// A layer-19 cell that is solid in shape slot 0, with sprite set 1 and the given tile, so snapshot
// counts it and the tiles can be told apart by number.
ktTileCell solid_cell(uint8_t tile)
{
    ktTileCell c = ktTileCell::empty();
    c.set_shape_solid(0, true);
    c.set_sprite_set(1);
    c.set_sprite_tile(tile);
    return c;
}

// Each test runs with a scratch folder as the working directory, where the script module is
// written into content_src and built by a new host. TearDown releases scenes, held script objects
// and the context before garbage collection and the host reset, then restores the previous working
// directory.
class CheckpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The previous path is kept so TearDown can return to it; content and content_src below
        // are created relative to the scratch folder.
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        fs::create_directories("content/scripts");
        fs::create_directories("content_src/scripts/source");
        write_file("content_src/scripts/source/main.cpp", kModule);
        log_open((folder_ / "test.log").c_str());
        host_ = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host_->set_message_callback();
        host_->create_main_context();
        host_->register_interface();
        host_->build();
    }
    void TearDown() override
    {
        // Scenes and script objects hold engine objects, so they are released while the engine
        // still exists, before GarbageCollect and host_.reset().
        for(ktScene* s : scenes_) s->release();
        for(asIScriptObject* o : objects_) o->Release();
        if(ctx_) ctx_->Release();
        if(host_ && host_->engine()) host_->engine()->GarbageCollect();
        host_.reset();
        log_close();
        set_user_directory("");
        fs::current_path(previous_);
    }

    // Runs a module function by its declaration in one shared context, created on first use; args
    // sets the arguments after Prepare. A return object belongs to the context only until the next
    // call, so callers must take it right away.
    asIScriptContext* call(const char* decl, const std::function<void(asIScriptContext*)>& args = {})
    {
        asIScriptFunction* f = host_->module()->GetFunctionByDecl(decl);
        EXPECT_TRUE(f) << decl;
        if(!ctx_) ctx_ = host_->engine()->CreateContext();
        ctx_->Prepare(f);
        if(args) args(ctx_);
        EXPECT_EQ(ctx_->Execute(), asEXECUTION_FINISHED) << decl;
        return ctx_;
    }
    asIScriptObject* new_settings()
    {
        // AddRef keeps the settings alive past the next call, and objects_ holds that reference
        // until TearDown.
        auto* s = static_cast<asIScriptObject*>(call("level_settings@ make_settings()")->GetReturnObject());
        s->AddRef();
        objects_.push_back(s);
        return s;
    }
    ktEntity* make_crate(float x, float y, int hits)
    {
        asIScriptContext* c = call("kt_entity@ make_crate(float, float, int)", [&](asIScriptContext* a) {
            a->SetArgFloat(0, x);
            a->SetArgFloat(1, y);
            a->SetArgDWord(2, uint32_t(hits));
        });
        // No reference is added to the entity read from the context; each caller hands it straight
        // to a scene.
        return static_cast<ktEntity*>(c->GetReturnObject());
    }
    ktScene* new_scene(const std::string& name, asIScriptObject* settings)
    {
        // Every scene is kept in scenes_ and released in TearDown.
        ktScene* s = ktScene::create(22, 25, name, settings, host_->engine());
        scenes_.push_back(s);
        return s;
    }
    // Finds a script property by name and returns a reference into the object, so writes through
    // it change the script value; throws if no property has that name.
    template <class T>
    T& prop(asIScriptObject* o, const char* name)
    {
        for(asUINT i = 0; i < o->GetPropertyCount(); ++i)
            if(std::strcmp(o->GetPropertyName(i), name) == 0) return *static_cast<T*>(o->GetAddressOfProperty(i));
        throw std::runtime_error(std::string("no property ") + name);
    }
    std::string log_text() { return read_file(folder_ / "test.log"); }

    // Live segments (0, 0) to (1, 1), pending entities placed.
    static void load_area(ktScene* scene)
    {
        // Loads segments 0 and 1 on both axes, four in all; process_pending then places any
        // entities that were waiting for those segments.
        for(int sx = 0; sx <= 1; ++sx)
            for(int sy = 0; sy <= 1; ++sy) scene->segment_store()->load_segment(sx, sy);
        scene->process_pending();
    }

    // A saved level "cp.mwlevel" in content/levels2: a floor of dusty tiles
    // in segment (0, 0), one tile in segment (1, 1), a prop and a crate.
    void write_base_level(asIScriptObject* settings)
    {
        ktScene* scene = new_scene("cp.mwlevel", settings);
        load_area(scene);
        for(int x = 0; x < 8; ++x)
        {
            // Row 10, x 0 to 7: eight solid tiles, each given filth whose first value reads 1, as
            // the diff test checks for x 3.
            scene->write_cell(x, 10, 19, solid_cell(uint8_t(x + 1)), true);
            kt_set_tile_filth(*scene, x, 10, false, true, 1, 0, 0, 0);
        }
        scene->write_cell(20, 20, 19, solid_cell(9), true);
        auto* p = new ktSceneProp();
        p->x = 100;
        p->y = 200;
        p->layer_group = 12;
        scene->add_prop(p);
        prop_uid_ = p->uid;
        // The scene still finds the prop by uid later, so our own reference can be dropped once
        // its uid is read.
        p->release();
        ktEntity* crate = make_crate(300, 400, 2);
        scene->add_entity_streaming(crate, true);
        // process_pending places the crate, so it is part of the scene when the level is saved.
        scene->process_pending();
        crate_uid_ = crate->uid;
        // The level is written as content/levels2/cp.mwlevel, the file that later tests reload and
        // copy.
        ASSERT_TRUE(kt_save_level(*scene, settings));
    }

    // What the checkpoint must bring back.
    struct World {
        std::vector<ktTileCell> tiles;
        std::vector<uint32_t> filth;
        bool prop = false;
        float crate_x = 0;
        int crate_hits = -1;
        bool extra_crate = false;
    };
    World snapshot(ktScene* scene, uint32_t extra_uid = 0)
    {
        // Records a 32 by 32 area of layer 19, keeping only solid cells so other cell content does
        // not count. The four filth values are packed four bits apart into one number. The prop
        // and crate are looked up by uid, and the extra crate only when a nonzero uid is given.
        World w;
        for(int y = 0; y < 32; ++y)
            for(int x = 0; x < 32; ++x)
            {
                const ktTileCell c = scene->cell_at(x, y, 19);
                w.tiles.push_back(c.solid() ? c : ktTileCell::empty());
                const ktFilthElement f = kt_get_tile_filth(*scene, x, y);
                w.filth.push_back(uint32_t(f.value(0)) | f.value(1) << 4 | f.value(2) << 8 | f.value(3) << 12);
            }
        if(ktSceneProp* p = scene->get_prop_by_uid(prop_uid_))
        {
            w.prop = true;
            // get_prop_by_uid hands back a reference, which is released as soon as its presence is
            // noted.
            p->release();
        }
        if(ktEntity* e = scene->entity_by_uid(crate_uid_))
        {
            w.crate_x = e->x();
            // crate_hits stays -1 when the crate is missing, so a lost crate differs from any real
            // hit count.
            w.crate_hits = prop<int32_t>(e->script_object(), "hits");
        }
        w.extra_crate = extra_uid != 0 && scene->entity_by_uid(extra_uid) != nullptr;
        return w;
    }
    static void expect_same(const World& a, const World& b, const char* when)
    {
        EXPECT_EQ(a.tiles.size(), b.tiles.size()) << when;
        // Elements are compared one by one so a failure names the tile index; the bound also
        // covers the size mismatch that is already reported.
        for(size_t i = 0; i < a.tiles.size() && i < b.tiles.size(); ++i)
        {
            EXPECT_TRUE(a.tiles[i] == b.tiles[i]) << when << " tile " << i;
            EXPECT_EQ(a.filth[i], b.filth[i]) << when << " filth " << i;
        }
        EXPECT_EQ(a.prop, b.prop) << when;
        EXPECT_EQ(a.crate_x, b.crate_x) << when;
        EXPECT_EQ(a.crate_hits, b.crate_hits) << when;
        EXPECT_EQ(a.extra_crate, b.extra_crate) << when;
    }

    // Changes of a play session: a cleaned side, a new tile, the prop gone,
    // the crate moved and hit, a new crate.
    uint32_t play(ktScene* scene, float crate_x)
    {
        // Zeroing the first filth value at (3, 10) cleans one side of a base tile.
        kt_set_tile_filth(*scene, 3, 10, false, true, 0, 0, 0, 0);
        scene->write_cell(5, 5, 19, solid_cell(30), true);
        if(ktSceneProp* p = scene->get_prop_by_uid(prop_uid_))
        {
            scene->remove_prop(p);
            p->release();
        }
        if(ktEntity* e = scene->entity_by_uid(crate_uid_))
        {
            e->set_x(crate_x);
            prop<int32_t>(e->script_object(), "hits") += 1;
        }
        // The uid of the new crate is returned so later snapshots can check whether it exists.
        ktEntity* extra = make_crate(500, 100, 7);
        scene->add_entity_streaming(extra, true);
        scene->process_pending();
        return extra->uid;
    }

    TempFolder folder_;
    fs::path previous_;
    std::unique_ptr<ktScriptHost> host_;
    asIScriptContext* ctx_ = nullptr;
    std::vector<ktScene*> scenes_;
    std::vector<asIScriptObject*> objects_;
    uint32_t prop_uid_ = 0;
    uint32_t crate_uid_ = 0;
};

} // namespace

TEST_F(CheckpointTest, LoadCheckpointRestoresTilesFilthPropsAndPersistentEntities)
{
    asIScriptObject* settings = new_settings();
    write_base_level(settings);
    ktScene* scene = new_scene("cp.mwlevel", settings);
    load_area(scene);
    const World base = snapshot(scene);
    ASSERT_TRUE(base.prop);
    ASSERT_EQ(base.crate_hits, 2);

    // Right after a checkpoint nothing changes.
    kt_save_checkpoint(*scene, false, "s", settings, nullptr);
    kt_load_checkpoint(*scene, settings);
    load_area(scene);
    expect_same(snapshot(scene), base, "checkpoint of the base");

    const uint32_t extra = play(scene, 320.0f);
    // The persisted settings field changes before the checkpoint, so the load below must restore 1
    // rather than the later 5.
    prop<int32_t>(settings, "cleaned") = 1;
    const World at_checkpoint = snapshot(scene, extra);
    EXPECT_TRUE(at_checkpoint.extra_crate);
    kt_save_checkpoint(*scene, false, "s", settings, nullptr);
    EXPECT_EQ(scene->segment_store()->filth_total, 0);

    // More play, then back.
    scene->write_cell(6, 6, 19, solid_cell(31), true);
    kt_set_tile_filth(*scene, 4, 10, false, true, 0, 0, 0, 0);
    if(ktEntity* e = scene->entity_by_uid(crate_uid_)) e->set_x(900.0f);
    ktEntity* later = make_crate(600, 100, 1);
    scene->add_entity_streaming(later, true); // still pending: goes too
    const uint32_t later_uid = later->uid;
    prop<int32_t>(settings, "cleaned") = 5;
    // As when the segments stream out: the later changes are written back.
    scene->segment_store()->write_back_all();
    // The load restores cleaned to 1 and drops the pending later crate even before the segments
    // are loaded again, and the crate stays gone after they are.
    kt_load_checkpoint(*scene, settings);
    EXPECT_EQ(prop<int32_t>(settings, "cleaned"), 1);
    EXPECT_EQ(scene->entity_by_uid(later_uid), nullptr);
    load_area(scene);
    expect_same(snapshot(scene, extra), at_checkpoint, "load_checkpoint");
    EXPECT_EQ(scene->entity_by_uid(later_uid), nullptr);

    // Twice in a row gives the same world.
    kt_load_checkpoint(*scene, settings);
    load_area(scene);
    expect_same(snapshot(scene, extra), at_checkpoint, "second load_checkpoint");

    // Streaming out and back in keeps the changes too.
    scene->segment_store()->clear();
    load_area(scene);
    expect_same(snapshot(scene, extra), at_checkpoint, "after streaming");
}

TEST_F(CheckpointTest, DiffOfOneCleanedSideHoldsOneSegment)
{
    // With true the checkpoint is also written under user/save, as the read below shows; only the
    // filth of one tile in segment (0, 0) has changed.
    asIScriptObject* settings = new_settings();
    write_base_level(settings);
    ktScene* scene = new_scene("cp.mwlevel", settings);
    load_area(scene);
    kt_set_tile_filth(*scene, 3, 10, false, true, 0, 0, 0, 0);
    kt_save_checkpoint(*scene, true, "one", settings, nullptr);

    // The key for a content level is the name, an underscore, then the level file name: "one"
    // becomes "one_cp.mwlevel".
    const std::string key = "one_cp.mwlevel";
    EXPECT_EQ(kt_save_game_key(*scene, "one"), key);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_level_bytes(get_user_directory() + "user/save/" + key, bytes, kLevelFileMax));
    // The file opens with the six-byte tag, then a little-endian 16-bit value that must be 45.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "MW_LDF");
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 45);
    ktLevelFile file;
    ktLevelReadOptions options;
    // expect_diff makes read_level_file accept a diff rather than a full level.
    options.expect_diff = true;
    ASSERT_EQ(read_level_file(bytes, file, options).status, ktLevelStatus::ok);
    // base_hash ties the diff to the level it was taken from; a mismatch is refused, as the
    // changed-level test shows.
    EXPECT_EQ(file.base_hash, scene->segment_store()->level_store().base_hash);
    EXPECT_EQ(file.file_size, bytes.size());
    EXPECT_TRUE(file.metadata.picture.empty());
    ASSERT_EQ(file.regions.size(), 1u);
    ASSERT_EQ(file.regions[0].segments.size(), 1u);

    ktSegmentBlock changed, base;
    ASSERT_TRUE(read_segment_block(*file.regions[0].segments[0], changed).ok);
    // The base block comes from the level store, so the diff's single segment can be compared with
    // what it replaces.
    const ktLevelRegion* region = scene->segment_store()->level_store().find(0, 0);
    ASSERT_TRUE(region && region->base[0]);
    ASSERT_TRUE(read_segment_block(*region->base[0], base).ok);
    EXPECT_EQ(changed.x, 0);
    EXPECT_EQ(changed.y, 0);
    EXPECT_TRUE(changed.props.empty());
    EXPECT_TRUE(changed.entities.empty());
    // Tiles as in the base block; filth: the base's minus one side.
    ASSERT_EQ(changed.layers.size(), base.layers.size());
    for(size_t l = 0; l < base.layers.size(); ++l)
        for(size_t i = 0; i < 256; ++i) EXPECT_TRUE(changed.layers[l].cells[i] == base.layers[l].cells[i]);
    // At least one of the 256 filth entries must differ. Index 3 + 16 * 10 is x 3, y 10 in a
    // 16-wide block, the tile cleaned above.
    int differing = 0;
    for(size_t i = 0; i < 256; ++i)
        differing += std::memcmp(changed.filth[i].bytes, base.filth[i].bytes, sizeof base.filth[i].bytes) != 0;
    EXPECT_GE(differing, 1);
    EXPECT_EQ(changed.filth[3 + 16 * 10].value(0), 0);
    EXPECT_EQ(base.filth[3 + 16 * 10].value(0), 1);
}

TEST_F(CheckpointTest, SaveGamesByFileAndDataCacheAndTheirKeys)
{
    asIScriptObject* settings = new_settings();
    write_base_level(settings);
    ktScene* scene = new_scene("cp.mwlevel", settings);
    load_area(scene);
    const uint32_t extra = play(scene, 350.0f);
    prop<std::string>(settings, "title") = "saved";
    const World saved = snapshot(scene, extra);
    kt_save_checkpoint(*scene, true, "slot", settings, nullptr);
    auto* cache = new ktDataCache();
    // The same save game goes to the file first and then into a data cache, both under the key
    // slot_cp.mwlevel.
    kt_save_checkpoint(*scene, true, "slot", settings, cache);
    EXPECT_TRUE(cache->has_key("slot_cp.mwlevel"));

    // A fresh scene of the same level, from the file and from the cache.
    for(ktDataCache* from : {static_cast<ktDataCache*>(nullptr), cache})
    {
        asIScriptObject* fresh = new_settings();
        ktScene* again = new_scene("cp.mwlevel", fresh);
        load_area(again);
        kt_load_save_game(*again, "slot", fresh, from);
        EXPECT_EQ(prop<std::string>(fresh, "title"), "saved");
        load_area(again);
        expect_same(snapshot(again, extra), saved, from ? "from the cache" : "from the file");
        // The loaded scene's next uid must be at least the saving scene's, so a new entity cannot
        // reuse a uid from the restored world.
        EXPECT_GE(again->next_entity_uid, scene->next_entity_uid);
    }

    // A missing save game leaves the base level.
    asIScriptObject* fresh = new_settings();
    ktScene* base_scene = new_scene("cp.mwlevel", fresh);
    load_area(base_scene);
    const World base = snapshot(base_scene);
    // After play, loading a save game that does not exist must undo the changes and leave the base
    // level.
    play(base_scene, 1.0f);
    kt_load_save_game(*base_scene, "nothing", fresh, nullptr);
    load_area(base_scene);
    expect_same(snapshot(base_scene), base, "missing save game");
    // A cache without the key must also fail quietly; the result is not checked.
    kt_load_save_game(*base_scene, "nothing", fresh, cache);
    cache->release();

    // A user level is keyed by its hash: renaming the file keeps the key.
    fs::create_directories(get_user_directory() + "user/level_src");
    fs::copy_file("content/levels2/cp.mwlevel", get_user_directory() + "user/level_src/mine.mwlevel");
    ktScene* user = new_scene("placeholder", fresh);
    kt_load_level(*user, "mine.mwlevel", kt_level_source_user, fresh);
    // A user level's key is "slot_" followed by the hex of the base hash, with no file name in it,
    // so renaming the file keeps the key.
    const std::string hash = level_hash_hex(user->segment_store()->level_store().base_hash);
    EXPECT_EQ(kt_save_game_key(*user, "slot"), "slot_" + hash);
    kt_save_checkpoint(*user, true, "slot", fresh, nullptr);
    EXPECT_TRUE(fs::exists(get_user_directory() + "user/save/slot_" + hash));
    fs::rename(get_user_directory() + "user/level_src/mine.mwlevel",
               get_user_directory() + "user/level_src/renamed.mwlevel");
    kt_load_level(*user, "renamed.mwlevel", kt_level_source_user, fresh);
    EXPECT_EQ(kt_save_game_key(*user, "slot"), "slot_" + hash);
    // The save leaves no temporary file behind, named with the .saving suffix and the process id.
    EXPECT_FALSE(fs::exists(get_user_directory() + "user/save/slot_" + hash + ".saving" + std::to_string(getpid())));
}

TEST_F(CheckpointTest, DiffOfAChangedLevelIsRefused)
{
    asIScriptObject* settings = new_settings();
    write_base_level(settings);
    ktScene* scene = new_scene("cp.mwlevel", settings);
    load_area(scene);
    play(scene, 330.0f);
    kt_save_checkpoint(*scene, true, "slot", settings, nullptr);

    // The level file changes: the save game no longer belongs to it.
    ktScene* editor = new_scene("cp.mwlevel", settings);
    load_area(editor);
    // The editor changes a tile and saves the level again, which gives the level file a new base
    // hash.
    editor->write_cell(1, 1, 19, solid_cell(2), true);
    ASSERT_TRUE(kt_save_level(*editor, settings));

    asIScriptObject* fresh = new_settings();
    ktScene* again = new_scene("cp.mwlevel", fresh);
    load_area(again);
    const World base = snapshot(again);
    // The load is refused, so the world stays at the base and the log states the reason.
    kt_load_save_game(*again, "slot", fresh, nullptr);
    load_area(again);
    expect_same(snapshot(again), base, "refused diff");
    EXPECT_NE(log_text().find("Refusing to load checkpoint with differing base hash\n"), std::string::npos);

    // Bytes that are no diff at all.
    const std::vector<uint8_t> level(8, 'x');
    // Eight 'x' bytes are not a diff: the load returns false and the log names the source "junk".
    EXPECT_FALSE(kt_load_level_diff(*again, level, "junk", fresh));
    EXPECT_NE(log_text().find("Level diff invalid: junk\n"), std::string::npos);
    // A hostile diff: every cut of a real one is read or refused, no crash.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_level_bytes(get_user_directory() + "user/save/slot_cp.mwlevel", bytes, kLevelFileMax));
    // Every seventh prefix length from 0 is fed in; the results are ignored, and only completing
    // without a crash matters.
    for(size_t cut = 0; cut < bytes.size(); cut += 7)
        kt_load_level_diff(*again, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)), "cut", fresh);
}

TEST_F(CheckpointTest, BackupFoldsChangesIntoTheLevel)
{
    asIScriptObject* settings = new_settings();
    write_base_level(settings);
    ktScene* scene = new_scene("cp.mwlevel", settings);
    load_area(scene);
    const uint32_t extra = play(scene, 340.0f);
    prop<std::string>(settings, "title") = "backed up";
    const World backed = snapshot(scene, extra);
    // save_backup folds the current changes into the level store, leaving no region with a current
    // block.
    kt_save_backup(*scene, settings);
    for(const auto& [coord, region] : scene->segment_store()->level_store().regions()) EXPECT_FALSE(region->current);

    kt_save_checkpoint(*scene, false, "c", settings, nullptr);
    scene->write_cell(7, 7, 19, solid_cell(40), true);
    if(ktEntity* e = scene->entity_by_uid(crate_uid_)) e->set_x(10.0f);
    prop<std::string>(settings, "title") = "later";
    // load_backup goes back to the backup point, not to the later checkpoint: the title and world
    // are restored, and no region keeps a checkpoint block.
    kt_load_backup(*scene, settings);
    EXPECT_EQ(prop<std::string>(settings, "title"), "backed up");
    load_area(scene);
    expect_same(snapshot(scene, extra), backed, "load_backup");
    // Nothing of the checkpoint is left to return to.
    for(const auto& [coord, region] : scene->segment_store()->level_store().regions()) EXPECT_FALSE(region->checkpoint);
}

TEST_F(CheckpointTest, CheckpointSharesSegmentDataAndSkipsUnchangedRegions)
{
    asIScriptObject* settings = new_settings();
    write_base_level(settings);
    ktScene* scene = new_scene("cp.mwlevel", settings);
    load_area(scene);
    scene->write_cell(2, 2, 19, solid_cell(3), true);
    ktSceneSegment* slot = scene->segment_store()->find(0, 0);
    ASSERT_TRUE(slot);
    const ktImmutableSceneSegment* data = slot->shared_data();
    // The checkpoint must leave the slot on the same shared data with an unchanged reference
    // count, so it neither copies the segment nor keeps an extra reference.
    const int refs = int(data->ref_count());
    kt_save_checkpoint(*scene, false, "c", settings, nullptr);
    EXPECT_EQ(slot->shared_data(), data);
    EXPECT_EQ(int(data->ref_count()), refs);
    const ktLevelRegion* region = scene->segment_store()->level_store().find(0, 0);
    ASSERT_TRUE(region && region->checkpoint);
    // The block handle is kept so later checkpoints can be compared with it.
    const ktBlockBytes first = region->checkpoint;
    // Nothing changed since: the region's checkpoint block is kept as is.
    kt_save_checkpoint(*scene, false, "c", settings, nullptr);
    EXPECT_EQ(region->checkpoint, first);
    // A second tile write marks the region as changed, so the next checkpoint makes a new block.
    scene->write_cell(2, 3, 19, solid_cell(3), true);
    kt_save_checkpoint(*scene, false, "c", settings, nullptr);
    EXPECT_NE(region->checkpoint, first);
}

TEST_F(CheckpointTest, ScriptMethodsAndSaveErrors)
{
    asIScriptObject* settings = new_settings();
    write_base_level(settings);
    ktScene* scene = new_scene("cp.mwlevel", settings);
    auto* cache = new ktDataCache();
    asIScriptContext* c = call("string scripted(kt_scene@, kt_data_cache@)", [&](asIScriptContext* a) {
        a->SetArgObject(0, scene);
        a->SetArgObject(1, cache);
    });
    // Trace: a = "before", reloaded from the checkpoint; s.title is "kept", from the backup;
    // t.title is "before", from the save game in the cache; and the cache holds slot1_cp.mwlevel.
    EXPECT_EQ(*static_cast<std::string*>(c->GetReturnObject()), "before,kept,before,cached");
    cache->release();

    // A folder stands where the save game goes: the save fails with its
    // message.
    fs::create_directories(get_user_directory() + "user/save/broken_cp.mwlevel/inside");
    // A folder standing at the save path makes the write fail, and the log gets "Error saving diff
    // broken".
    kt_save_checkpoint(*scene, true, "broken", settings, nullptr);
    EXPECT_NE(log_text().find("Error saving diff broken\n"), std::string::npos);
    // Names reaching outside user/save are refused the same way.
    kt_save_checkpoint(*scene, true, "../../escape", settings, nullptr);
    EXPECT_NE(log_text().find("Error saving diff ../../escape\n"), std::string::npos);
    // Nothing is written at the user root, where the escaping name would lead.
    EXPECT_FALSE(fs::exists(get_user_directory() + "escape_cp.mwlevel"));
}

TEST_F(CheckpointTest, WriteBackSeesPropAndEntityChangesWithoutTileWrites)
{
    asIScriptObject* settings = new_settings();
    write_base_level(settings);
    ktScene* scene = new_scene("cp.mwlevel", settings);
    load_area(scene);
    // A checkpoint taken before the backdrop exists, so the next checkpoint must pick it up.
    kt_save_checkpoint(*scene, false, "c", settings, nullptr);

    // A backdrop prop (layer group 2) lives in its region's backdrop slot.
    auto* backdrop = new ktSceneProp();
    backdrop->x = 50;
    backdrop->y = 60;
    backdrop->layer_group = 2;
    scene->add_prop(backdrop);
    const uint32_t backdrop_uid = backdrop->uid;
    kt_save_checkpoint(*scene, false, "c", settings, nullptr);

    // Only props' positions and an entity's removal change: no tile or
    // filth write marks the segments.
    backdrop->x = 70;
    backdrop->release();
    ktSceneProp* p = scene->get_prop_by_uid(prop_uid_);
    ASSERT_TRUE(p);
    p->x = 130.0f;
    p->release();
    ktEntity* crate = scene->entity_by_uid(crate_uid_);
    ASSERT_TRUE(crate);
    // process_pending completes the removal before the checkpoint is taken.
    scene->remove_entity(crate);
    scene->process_pending();
    kt_save_checkpoint(*scene, false, "c", settings, nullptr);
    // After checkpoint and load, the prop is at 130, the crate is gone, and the backdrop is the
    // only prop in the backdrop slot of (0, 0), at 70.
    kt_load_checkpoint(*scene, settings);
    load_area(scene);
    ktSceneProp* again = scene->get_prop_by_uid(prop_uid_);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->x, 130.0f);
    again->release();
    EXPECT_EQ(scene->entity_by_uid(crate_uid_), nullptr);
    // The backdrop slot is looked up separately from the segment find used for tiles.
    ktSceneSegment* backdrop_slot = scene->segment_store()->backdrop_slot(0, 0);
    ASSERT_TRUE(backdrop_slot);
    ASSERT_EQ(backdrop_slot->props().size(), 1u);
    EXPECT_EQ(backdrop_slot->props()[0]->uid, backdrop_uid);
    EXPECT_EQ(backdrop_slot->props()[0]->x, 70.0f);
}
