// Levels through a scene and the script host, in a scratch working folder:
// save and load round trips (tiles on every shape, props, entities with
// settings and aliased class names, level settings), the script functions,
// the messages, unsafe names, and persist records across two versions of a
// script class.
#include "core/log.h"
#include "core/paths.h"
#include "levels/level_file.h"
#include "levels/level_io.h"
#include "levels/level_paths.h"
#include "levels/persist_object.h"
#include "persist/bit_stream.h"
#include "script/script_host.h"
#include "world/entity.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world/scene_segment.h"
#include "world/segment_store.h"

#include "../core/temp_folder.h"
#include "level_samples.h"
#include "levels/segment_block.h"

#include <angelscript.h>
#include <gtest/gtest.h>
#include <scriptarray/scriptarray.h>

#include <cstring>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Script module shared by most scene tests. level_settings mixes persisted fields with one
// unpersisted field, not_saved. The entity base class carries the per-entity fields, and its
// on_load bumps the global loads counter that the tests read. reloader tries a nested level load
// from on_load when reload_target is set. The free functions give the C++ side handles to make
// entities and settings and to call the level script functions.
const char* kModule = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}

class level_settings : level_persist_base
{
    [persist] string title;
    [persist] int par_time;
    [persist] array<float> splits;
    [persist] vec2 spawn;
    int not_saved;
}

int loads = 0;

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
    void on_load() { loads++; }
}

class enemy_slime : entity { [persist] int life_max = 3; [persist] string mood = "calm"; }
class z_secret_door : entity { [persist] bool open; [persist] array<string> keys; }
class lamp : entity { [persist] float brightness = 1; }

level_settings@ make_settings() { return level_settings(); }

kt_scene@ reload_target;
class reloader : entity
{
    void on_load() override
    {
        if(reload_target is null) return;
        level_settings s;
        reload_target.load_level("elsewhere.mwlevel", s);
    }
}
void set_reload_target(kt_scene@ s) { @reload_target = s; }
kt_entity@ make_reloader(float x, float y)
{
    reloader e;
    e.x = x; e.y = y;
    return e.self;
}

kt_entity@ make_slime(float x, float y, int life, const string &in mood)
{
    enemy_slime e;
    e.x = x; e.y = y; e.life_max = life; e.mood = mood; e.rotation = 90; e.layer = 19; e.dir1 = -1; e.flag = true;
    return e.self;
}
kt_entity@ make_door(float x, float y, bool open)
{
    z_secret_door e;
    e.x = x; e.y = y; e.open = open; e.keys = {"red", "blue"};
    return e.self;
}

bool stats(level_settings@ s, const string &in name) { return load_level_stats(s, name); }
bool stats_user(level_settings@ s, const string &in name) { return load_level_stats_user(s, name); }
bool stats_path(level_settings@ s, const string &in name) { return load_level_stats_full_path(s, name); }
bool delete_user(const string &in name) { return delete_level_user(name); }
bool delete_download(const string &in name) { return delete_level_download(name); }
string scripted_round_trip(const string &in name)
{
    level_settings s;
    s.title = "scripted";
    kt_scene@ scene = kt_scene(22, 25, name, s);
    scene.save_level(s);
    level_settings t;
    scene.load_level(name, t);
    return t.title + ":" + scene.get_original_hash();
}
void scripted_user_level(const string &in name)
{
    level_settings s;
    kt_scene@ scene = kt_scene(22, 25, "placeholder", s);
    scene.load_level_user(name, s);
    s.title = "mine";
    scene.save_level(s);
}
)";

// Each test runs in a temporary working folder, because level paths such as content/levels2 are
// relative. Scenes, settings objects and the context are tracked so they can be released before
// the script host goes away.
class LevelSceneTest : public ::testing::Test {
protected:
    // The working folder and user directory are switched before anything else so that every
    // relative path and user path falls inside the temporary folder. The log is opened to a file
    // that log_text reads back for message checks.
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        fs::create_directories("content/scripts");
        log_open((folder_ / "test.log").c_str());
    }
    // Teardown mirrors SetUp in reverse: script objects are released while the engine still
    // exists, then the host, log, user directory and working folder are restored.
    void TearDown() override
    {
        release_objects();
        host_.reset();
        log_close();
        set_user_directory("");
        fs::current_path(previous_);
    }

    // Rebuilding the host means releasing the old engine's objects first, since they cannot
    // outlive it. The script body is written to the source path before build runs.
    ktScriptHost& start(const std::string& body)
    {
        release_objects();
        host_.reset();
        fs::create_directories("content_src/scripts/source");
        write_file("content_src/scripts/source/main.cpp", body);
        host_ = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host_->set_message_callback();
        host_->create_main_context();
        host_->register_interface();
        host_->build();
        return *host_;
    }

    // One context is reused for every call. Prepare resets it, so a return value from the previous
    // call is no longer valid after the next call. Arguments are set by args after Prepare,
    // because they can only be set on a prepared context. A missing function or a failed run is
    // recorded as a test failure, and a missing function returns nullptr.
    asIScriptContext* call(const char* decl, const std::function<void(asIScriptContext*)>& args = {})
    {
        asIScriptFunction* f = host_->module()->GetFunctionByDecl(decl);
        EXPECT_TRUE(f) << decl;
        if(!f) return nullptr;
        if(!ctx_) ctx_ = host_->engine()->CreateContext();
        ctx_->Prepare(f);
        if(args) args(ctx_);
        EXPECT_EQ(ctx_->Execute(), asEXECUTION_FINISHED) << decl;
        return ctx_;
    }

    asIScriptObject* new_settings()
    {
        // The returned object belongs to the context until its next Prepare, so an extra reference
        // is taken here. That reference is dropped in release_objects.
        auto* s = static_cast<asIScriptObject*>(call("level_settings@ make_settings()")->GetReturnObject());
        s->AddRef();
        objects_.push_back(s);
        return s;
    }

    ktEntity* make_slime(float x, float y, int life, const std::string& mood)
    {
        asIScriptContext* c =
            call("kt_entity@ make_slime(float, float, int, const string &in)", [&](asIScriptContext* a) {
                a->SetArgFloat(0, x);
                a->SetArgFloat(1, y);
                a->SetArgDWord(2, uint32_t(life));
                // SetArgObject takes a non-const pointer, and a "const string &in" parameter only
                // reads it.
                a->SetArgObject(3, const_cast<std::string*>(&mood));
            });
        // The entity pointer comes straight from the context without a reference of its own, so
        // callers hand it to a scene right away.
        return static_cast<ktEntity*>(c->GetReturnObject());
    }
    ktEntity* make_door(float x, float y, bool open)
    {
        asIScriptContext* c = call("kt_entity@ make_door(float, float, bool)", [&](asIScriptContext* a) {
            a->SetArgFloat(0, x);
            a->SetArgFloat(1, y);
            // A script bool is passed as a byte.
            a->SetArgByte(2, open);
        });
        return static_cast<ktEntity*>(c->GetReturnObject());
    }

    ktScene* new_scene(const std::string& name, asIScriptObject* settings)
    {
        // Scenes are recorded so that release_objects frees them before the host is reset.
        ktScene* s = ktScene::create(22, 25, name, settings, host_->engine());
        scenes_.push_back(s);
        return s;
    }

    // A property by name; a missing one ends the test with a failure.
    template <class T>
    T& prop(asIScriptObject* o, const char* name)
    {
        // Finds a property by name and reinterprets its address as T, so T must match the declared
        // script type. The exception ends the test through gtest's exception handling.
        for(asUINT i = 0; i < o->GetPropertyCount(); ++i)
            if(std::strcmp(o->GetPropertyName(i), name) == 0) return *static_cast<T*>(o->GetAddressOfProperty(i));
        throw std::runtime_error(std::string("no property ") + name);
    }

    int global_int(const char* name)
    {
        asIScriptModule* mod = host_->module();
        // The name must be a global int declared in the current module.
        return *static_cast<int*>(mod->GetAddressOfGlobalVar(asUINT(mod->GetGlobalVarIndexByName(name))));
    }

    std::string log_text() { return read_file(folder_ / "test.log"); }

    void release_objects()
    {
        // Scenes go first, then the held script objects, then the context. A garbage collection
        // runs while the engine still exists, to free script objects that are still unreferenced.
        for(ktScene* s : scenes_) s->release();
        scenes_.clear();
        for(asIScriptObject* o : objects_) o->Release();
        objects_.clear();
        if(ctx_) ctx_->Release();
        ctx_ = nullptr;
        if(host_ && host_->engine()) host_->engine()->GarbageCollect();
    }

    TempFolder folder_;
    fs::path previous_;
    std::unique_ptr<ktScriptHost> host_;
    asIScriptContext* ctx_ = nullptr;
    std::vector<ktScene*> scenes_;
    std::vector<asIScriptObject*> objects_;
};

ktTileCell cell_of(uint8_t shape, uint8_t tile)
{
    // A solid cell of the given shape with sprite set 1 and palette 2; only the shape and tile
    // number vary.
    ktTileCell c = ktTileCell::empty();
    c.set_shape_solid(shape, true);
    c.set_sprite_set(1);
    c.set_sprite_palette(2);
    c.set_sprite_tile(tile);
    return c;
}

// Input for one prop, compared field by field with what comes back after loading.
struct PropCase {
    float x, y, scale_x, scale_y, rotation;
    uint32_t layer_group;
};

} // namespace

// Saves a scene holding tiles, props, entities and settings, then loads it into a second scene and
// compares them. It finally checks that the loaded hash matches the file's content hash.
TEST_F(LevelSceneTest, LevelRoundTripThroughSaveAndLoad)
{
    start(kModule);
    asIScriptObject* settings = new_settings();
    prop<std::string>(settings, "title") = "Dust Bowl";
    prop<int32_t>(settings, "par_time") = 9000;
    prop<int32_t>(settings, "not_saved") = 5;
    auto& splits = prop<CScriptArray>(settings, "splits");
    splits.Resize(3);
    for(asUINT i = 0; i < 3; ++i) *static_cast<float*>(splits.At(i)) = -1.5f * float(i);

    ktScene* scene = new_scene("round.mwlevel", settings);
    ASSERT_TRUE(scene->segment_store());
    ktSegmentStore& store = *scene->segment_store();
    // The four segments around the origin are loaded so that cells at negative and positive
    // coordinates fall into loaded segments.
    for(int sx = -1; sx <= 0; ++sx)
        for(int sy = -1; sy <= 0; ++sy) store.load_segment(sx, sy);

    // Tiles of every shape on the collision layer and a decoration layer,
    // with their edges recomputed; one at (-1, -1).
    for(uint8_t shape = 0; shape < 21; ++shape)
    {
        // Shapes 0 to 20 run from x = -10 to x = 10, on row 2 of layer 19 and row -6 of layer 5.
        scene->write_cell(int32_t(shape) - 10, 2, 19, cell_of(shape, uint8_t(shape + 1)), true);
        scene->write_cell(int32_t(shape) - 10, -6, 5, cell_of(shape, 40), true);
    }
    scene->write_cell(-1, -1, 19, cell_of(0, 7), true);

    // The first three props test rounding of fractional positions and negative scales on either
    // axis. The fourth, on layer group 2, is the one expected back in the backdrop slot.
    const PropCase prop_cases[] = {{-0.6f, 100.25f, 2.0f, 2.0f, 90.0f, 10},
                                   {-300.4f, -5.5f, -0.5f, 0.5f, 180.0f, 12},
                                   {700.0f, 20.0f, 1.0f, -1.0f, 0.0f, 8},
                                   {-100.0f, -200.0f, 1.0f, 1.0f, 45.0f, 2}};
    std::vector<uint32_t> prop_uids;
    for(const PropCase& s : prop_cases)
    {
        auto* p = new ktSceneProp();
        p->x = s.x;
        p->y = s.y;
        p->scale_x = s.scale_x;
        p->scale_y = s.scale_y;
        p->rotation = s.rotation;
        p->layer_group = s.layer_group;
        p->prop_set = 2;
        p->prop_group = 33;
        p->prop_index = 4;
        scene->add_prop(p);
        // The uid is read while the local reference is still held; release then drops only this
        // function's reference.
        prop_uids.push_back(p->uid);
        p->release();
    }

    ktEntity* slime = make_slime(-40.5f, -300.25f, 12, "grumpy");
    scene->add_entity_streaming(slime, true);
    ktEntity* door = make_door(500.0f, 30.0f, true);
    scene->add_entity_streaming(door, true);
    // Streamed entities get their uid and placed state only after pending work is processed, which
    // the asserts below rely on.
    scene->process_pending();
    const uint32_t slime_uid = slime->uid;
    const uint32_t door_uid = door->uid;
    ASSERT_NE(slime_uid, 0u);
    ASSERT_EQ(slime->state, kt_entity_placed);

    ASSERT_TRUE(kt_save_level(*scene, settings));
    ASSERT_TRUE(fs::exists("content/levels2/round.mwlevel"));
    // A successful save leaves no .saving file beside the level.
    EXPECT_FALSE(fs::exists("content/levels2/round.mwlevel.saving"));

    // Snapshot of the tiles as the first scene has them.
    // Only solid cells are stored: the edge bits that edge recomputation
    // leaves in empty neighbours do not come back, and need not.
    auto stored = [](const ktTileCell& c) { return c.solid() ? c : ktTileCell::empty(); };
    std::vector<ktTileCell> before;
    for(int y = -32; y < 16; ++y)
        for(int x = -16; x < 16; ++x)
            for(uint32_t layer : {5u, 19u}) before.push_back(stored(scene->cell_at(x, y, layer)));

    // The counter is read before the second scene exists, so the difference counts only on_load
    // calls made by loading.
    const int loads_before = global_int("loads");
    asIScriptObject* loaded_settings = new_settings();
    ktScene* again = new_scene("round.mwlevel", loaded_settings);
    EXPECT_EQ(prop<std::string>(loaded_settings, "title"), "Dust Bowl");
    EXPECT_EQ(prop<int32_t>(loaded_settings, "par_time"), 9000);
    // not_saved has no [persist] mark, so the fresh object keeps 0 instead of 5.
    EXPECT_EQ(prop<int32_t>(loaded_settings, "not_saved"), 0);
    auto& loaded_splits = prop<CScriptArray>(loaded_settings, "splits");
    ASSERT_EQ(loaded_splits.GetSize(), 3u);
    // The stored splits are 0, -1.5 and -3.0, since element i was set to -1.5 * i.
    EXPECT_EQ(*static_cast<float*>(loaded_splits.At(2)), -3.0f);
    // Both uid counters come back through the level metadata, so new objects in the loaded scene
    // do not reuse uids.
    EXPECT_EQ(again->next_prop_uid, scene->next_prop_uid);
    EXPECT_EQ(again->next_entity_uid, scene->next_entity_uid);

    ktSegmentStore& store2 = *again->segment_store();
    for(int sx = -1; sx <= 0; ++sx)
        for(int sy = -1; sy <= 0; ++sy) store2.load_segment(sx, sy);
    again->process_pending();
    std::vector<ktTileCell> after;
    for(int y = -32; y < 16; ++y)
        for(int x = -16; x < 16; ++x)
            for(uint32_t layer : {5u, 19u}) after.push_back(stored(again->cell_at(x, y, layer)));
    ASSERT_EQ(before.size(), after.size());
    size_t solid = 0;
    for(size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_TRUE(before[i] == after[i]) << i;
        solid += before[i].solid() ? 1 : 0;
    }
    // The expected count is 21 shapes on each of 2 layers, plus the cell at (-1, -1): 21 * 2 + 1 =
    // 43.
    EXPECT_EQ(solid, 43u);
    EXPECT_TRUE(again->cell_at(-1, -1, 19).solid());

    // Props: positions rounded to whole pixels, scales to the nearest code.
    const float expected_x[] = {-1.0f, -300.0f, 700.0f};
    // Only the first three props are looked up here; the fourth is checked in the backdrop slot
    // below.
    for(int i = 0; i < 3; ++i)
    {
        ktSceneProp* p = again->get_prop_by_uid(prop_uids[size_t(i)]);
        ASSERT_TRUE(p) << i;
        EXPECT_EQ(p->x, expected_x[i]);
        EXPECT_EQ(p->prop_group, 33u);
        EXPECT_EQ(p->layer_group, prop_cases[i].layer_group);
        EXPECT_EQ(p->scale_x < 0, prop_cases[i].scale_x < 0);
        EXPECT_EQ(p->scale_y < 0, prop_cases[i].scale_y < 0);
        // Scales are stored as codes, so magnitude is compared within 0.1 and the sign is checked
        // separately above.
        EXPECT_NEAR(std::fabs(p->scale_x), std::fabs(prop_cases[i].scale_x), 0.1f);
        EXPECT_NEAR(p->rotation, prop_cases[i].rotation, 0.01f);
        p->release();
    }
    // The backdrop prop came back into its region's backdrop slot.
    ktSceneSegment* backdrop = store2.backdrop_slot(-1, -1);
    ASSERT_TRUE(backdrop);
    ASSERT_EQ(backdrop->props().size(), 1u);
    EXPECT_EQ(backdrop->props()[0]->uid, prop_uids[3]);

    // Entities: created by class name (the door through the alias area),
    // properties 2-8, settings, and the load method ran.
    EXPECT_EQ(global_int("loads"), loads_before + 2);
    ktEntity* slime2 = again->entity_by_uid(slime_uid);
    ASSERT_TRUE(slime2);
    asIScriptObject* so = slime2->script_object();
    EXPECT_STREQ(so->GetObjectType()->GetName(), "enemy_slime");
    EXPECT_EQ(slime2->x(), -40.5f);
    EXPECT_EQ(slime2->y(), -300.25f);
    EXPECT_NEAR(slime2->rotation(), 90.0f, 0.01f);
    EXPECT_EQ(slime2->layer(), 19);
    EXPECT_EQ(slime2->first_direction(), -1);
    // make_slime never sets dir2, so it loads as the script default of 1.
    EXPECT_EQ(slime2->second_direction(), 1);
    EXPECT_TRUE(slime2->flag());
    EXPECT_EQ(prop<int32_t>(so, "life_max"), 12);
    EXPECT_EQ(prop<std::string>(so, "mood"), "grumpy");
    ktEntity* door2 = again->entity_by_uid(door_uid);
    ASSERT_TRUE(door2);
    EXPECT_STREQ(door2->script_object()->GetObjectType()->GetName(), "z_secret_door");
    EXPECT_TRUE(prop<bool>(door2->script_object(), "open"));
    EXPECT_EQ(prop<CScriptArray>(door2->script_object(), "keys").GetSize(), 2u);

    // The tool's view of the same file: the door is stored as "entity".
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_level_bytes("content/levels2/round.mwlevel", bytes, kLevelFileMax));
    // The loaded scene's base hash must equal the hash of the file bytes on disk.
    EXPECT_EQ(again->segment_store()->level_store().base_hash, level_content_hash(bytes));
}

// Removals made in a second scene must survive streaming the segment out, a second save and a
// third load. Meanwhile the untouched tile stays.
TEST_F(LevelSceneTest, RemovedEntitiesAndPropsStayRemovedAfterWriteBack)
{
    start(kModule);
    asIScriptObject* settings = new_settings();
    ktScene* scene = new_scene("removal.mwlevel", settings);
    scene->segment_store()->load_segment(0, 0);
    scene->write_cell(3, 3, 19, cell_of(0, 5), true);
    auto* p = new ktSceneProp();
    p->x = 100.0f;
    p->y = 100.0f;
    p->layer_group = 10;
    scene->add_prop(p);
    const uint32_t prop_uid = p->uid;
    p->release();
    ktEntity* slime = make_slime(200.0f, 200.0f, 4, "x");
    scene->add_entity_streaming(slime, true);
    scene->process_pending();
    const uint32_t uid = slime->uid;
    ASSERT_TRUE(kt_save_level(*scene, settings));

    // Load, remove both, stream the segment out (written back as changes),
    // save again, and load once more.
    ktScene* second = new_scene("removal.mwlevel", settings);
    ktSegmentStore& store = *second->segment_store();
    store.load_segment(0, 0);
    second->process_pending();
    ktEntity* loaded = second->entity_by_uid(uid);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(second->remove_entity(loaded));
    ktSceneProp* loaded_prop = second->get_prop_by_uid(prop_uid);
    ASSERT_TRUE(loaded_prop);
    second->remove_prop(loaded_prop);
    loaded_prop->release();
    second->process_pending();
    {
        // Moving the camera far from the origin makes update stream segment (0, 0) out, which the
        // find check confirms.
        camera far{40000.0f, 40000.0f, 1.0f, 0.0f, 1.0f, 1.0f};
        second->set_camera(0, far);
        second->update();
        second->process_pending();
    }
    EXPECT_EQ(store.find(0, 0), nullptr);
    ASSERT_TRUE(kt_save_level(*second, settings));

    ktScene* third = new_scene("removal.mwlevel", settings);
    third->segment_store()->load_segment(0, 0);
    third->process_pending();
    EXPECT_EQ(third->entity_by_uid(uid), nullptr);
    ktSceneProp* gone = third->get_prop_by_uid(prop_uid);
    EXPECT_EQ(gone, nullptr);
    if(gone) gone->release();
    // Only the entity and prop were removed, so the tile written in the first scene must still be
    // solid.
    EXPECT_TRUE(third->cell_at(3, 3, 19).solid());
}

// Runs level operations from script: a save and load round trip, statistics without a scene, a
// user-folder level that saves back to its own folder, and deletes with refused names.
TEST_F(LevelSceneTest, ScriptFunctionsAndUserFolders)
{
    start(kModule);
    // Save through a script, load it back through load_level.
    std::string name = "scripted.mwlevel";
    asIScriptContext* c =
        call("string scripted_round_trip(const string &in)", [&](asIScriptContext* a) { a->SetArgObject(0, &name); });
    const std::string result = *static_cast<std::string*>(c->GetAddressOfReturnValue());
    ASSERT_TRUE(fs::exists("content/levels2/scripted.mwlevel"));
    std::vector<uint8_t> bytes;
    read_level_bytes("content/levels2/scripted.mwlevel", bytes, kLevelFileMax);
    // The script returns the loaded title joined with get_original_hash, which must be the hex
    // form of the content hash of the saved file.
    EXPECT_EQ(result, "scripted:" + level_hash_hex(level_content_hash(bytes)));

    // Statistics without loading.
    asIScriptObject* s = new_settings();
    // The level name is copied into a local string so that its address stays valid for the whole
    // call. The bool result is read as a byte.
    auto stats = [&](const char* decl, const std::string& level) {
        std::string arg = level;
        return call(decl, [&](asIScriptContext* a) {
                   a->SetArgObject(0, s);
                   a->SetArgObject(1, &arg);
               })->GetReturnByte() != 0;
    };
    EXPECT_TRUE(stats("bool stats(level_settings@, const string &in)", "scripted.mwlevel"));
    EXPECT_EQ(prop<std::string>(s, "title"), "scripted");
    EXPECT_FALSE(stats("bool stats(level_settings@, const string &in)", "missing.mwlevel"));
    // The full-path variant takes the relative path exactly as given, without adding a folder.
    EXPECT_TRUE(stats("bool stats_path(level_settings@, const string &in)", "content/levels2/scripted.mwlevel"));

    // A level of the player's own folder saves back there.
    const std::string user_levels = get_user_directory() + "user/level_src/";
    fs::create_directories(user_levels);
    fs::copy_file("content/levels2/scripted.mwlevel", user_levels + "mine.mwlevel");
    std::string mine = "mine.mwlevel";
    call("void scripted_user_level(const string &in)", [&](asIScriptContext* a) { a->SetArgObject(0, &mine); });
    // The title read back through the user folder is "mine", which shows the script's save went to
    // the user copy.
    EXPECT_TRUE(stats("bool stats_user(level_settings@, const string &in)", "mine.mwlevel"));
    EXPECT_EQ(prop<std::string>(s, "title"), "mine");

    auto del = [&](const char* decl, const std::string& level) {
        std::string arg = level;
        return call(decl, [&](asIScriptContext* a) { a->SetArgObject(0, &arg); })->GetReturnByte() != 0;
    };
    // Names that would leave the folder are refused and touch nothing.
    write_file("victim.txt", "keep");
    // Both names are refused before any file operation, and the first refusal is logged with the
    // name as given.
    EXPECT_FALSE(del("bool delete_user(const string &in)", "../../victim.txt"));
    EXPECT_FALSE(del("bool delete_user(const string &in)", "/etc/hostname"));
    EXPECT_TRUE(fs::exists("victim.txt"));
    EXPECT_NE(log_text().find("Level name refused: ../../victim.txt\n"), std::string::npos);
    EXPECT_TRUE(del("bool delete_user(const string &in)", "mine.mwlevel"));
    EXPECT_FALSE(fs::exists(user_levels + "mine.mwlevel"));
    // After the user copy is deleted, the download variant finds no file by that name and returns
    // false.
    EXPECT_FALSE(del("bool delete_download(const string &in)", "mine.mwlevel"));
}

// Broken files must log their specific messages when loaded, while a too-old or missing file logs
// nothing. Failed saves must log an error or write nothing outside the folder.
TEST_F(LevelSceneTest, MessagesOfBrokenFilesAndFailedSaves)
{
    start(kModule);
    fs::create_directories("content/levels2");
    // The file's first bytes are not the level magic, so the reader rejects it as invalid data.
    write_file("content/levels2/bad_magic.mwlevel", "MW_RPL\x2d\x00 and then some bytes");
    std::vector<uint8_t> good;
    {
        ktLevelMetadata meta;
        good = write_level_file(false, 0, meta, {});
    }
    std::vector<uint8_t> meta_bad = good;
    // A valid empty level with one metadata byte changed, which is expected to log "Level metadata
    // invalid!".
    meta_bad[19] = 'Q';
    std::vector<uint8_t> meta_old = good;
    // A single byte changed to 1, which is expected to make the metadata read as out of date.
    meta_old[22] = 1;
    std::vector<uint8_t> old_version = good;
    // Byte 6 is set to 42, a value the checks below expect to be refused without any message.
    old_version[6] = 42;
    write_level_bytes_atomic("content/levels2/meta_bad.mwlevel", meta_bad);
    write_level_bytes_atomic("content/levels2/meta_old.mwlevel", meta_old);
    write_level_bytes_atomic("content/levels2/old.mwlevel", old_version);

    asIScriptObject* s = new_settings();
    struct Case {
        const char* name;
        const char* message;
    };
    for(const Case c : {Case{"bad_magic.mwlevel", "Level data invalid: bad_magic.mwlevel\n"},
                        Case{"meta_bad.mwlevel", "Level metadata invalid!\n"},
                        Case{"meta_old.mwlevel", "Level metadata out of date!.\n"}})
    {
        new_scene(c.name, s);
        EXPECT_NE(log_text().find(c.message), std::string::npos) << c.name;
    }
    // Too old: refused without a message; missing: nothing either. (Each
    // new scene's wind fluid says that this folder has no wind data.)
    auto level_lines = [](std::string text) {
        const std::string wind = "Could not open wind data!\n";
        for(size_t at = text.find(wind); at != std::string::npos; at = text.find(wind)) text.erase(at, wind.size());
        return text;
    };
    const std::string before = level_lines(log_text());
    new_scene("old.mwlevel", s);
    new_scene("missing.mwlevel", s);
    EXPECT_EQ(level_lines(log_text()), before);

    // A save into a folder that does not exist fails and says so; a name
    // leaving its folder is refused before anything is written.
    ktScene* scene = new_scene("x.mwlevel", s);
    // A full-path load into a missing folder still names the scene's level, so the save then fails
    // on that path and logs it.
    kt_load_level(*scene, "no_such_folder/deeper/level.mwlevel", kt_level_source_full_path, s);
    EXPECT_FALSE(kt_save_level(*scene, s));
    EXPECT_NE(log_text().find("Error saving level no_such_folder/deeper/level.mwlevel\n"), std::string::npos);
    // A content-source name starting with "../" is refused at save time, so nothing appears one
    // folder up.
    kt_load_level(*scene, "../escape.mwlevel", kt_level_source_content, s);
    EXPECT_FALSE(kt_save_level(*scene, s));
    EXPECT_FALSE(fs::exists("content/escape.mwlevel"));
}

// A failed save must leave the previous file byte for byte as it was.
TEST_F(LevelSceneTest, SavingKeepsTheOldFileWhenTheNewOneCannotBeWritten)
{
    start(kModule);
    asIScriptObject* s = new_settings();
    prop<std::string>(s, "title") = "first";
    ktScene* scene = new_scene("keep.mwlevel", s);
    ASSERT_TRUE(kt_save_level(*scene, s));
    const std::string first = read_file("content/levels2/keep.mwlevel");
    // A folder where the temporary file would go makes the write fail.
    fs::create_directories("content/levels2/keep.mwlevel.saving" + std::to_string(long(getpid())));
    prop<std::string>(s, "title") = "second";
    EXPECT_FALSE(kt_save_level(*scene, s));
    EXPECT_EQ(read_file("content/levels2/keep.mwlevel"), first);
}

// An entity's on_load tries to load another level while its segment is still being built. The load
// must be refused and logged, and the scene must keep its level and entity.
TEST_F(LevelSceneTest, LoadingFromAnEntityLoadMethodIsRefused)
{
    start(kModule);
    asIScriptObject* s = new_settings();
    ktScene* scene = new_scene("reentry.mwlevel", s);
    scene->segment_store()->load_segment(0, 0);
    asIScriptContext* c = call("kt_entity@ make_reloader(float, float)", [](asIScriptContext* a) {
        a->SetArgFloat(0, 10.0f);
        a->SetArgFloat(1, 10.0f);
    });
    ktEntity* e = static_cast<ktEntity*>(c->GetReturnObject());
    scene->add_entity_streaming(e, true);
    scene->process_pending();
    const uint32_t uid = e->uid;
    ASSERT_TRUE(kt_save_level(*scene, s));

    // The second scene's load method tries to load another level into the
    // scene whose segment is being built.
    ktScene* second = new_scene("reentry.mwlevel", s);
    call("void set_reload_target(kt_scene@)", [&](asIScriptContext* a) { a->SetArgObject(0, second); });
    second->segment_store()->load_segment(0, 0);
    second->process_pending();
    call("void set_reload_target(kt_scene@)", [&](asIScriptContext* a) { a->SetArgObject(0, nullptr); });
    EXPECT_NE(log_text().find("Level load refused while a segment is being built: elsewhere.mwlevel\n"),
              std::string::npos);
    // Because the nested load was refused, the scene still names the original level and still
    // holds the saved entity.
    EXPECT_EQ(second->level_name, "reentry.mwlevel");
    EXPECT_TRUE(second->entity_by_uid(uid));
}

// Saving under kDisguisedSaveName writes kDisguisedLevelFile in xored form, so the magic is hidden
// until xor_level_bytes is applied. Loading through kDisguisedLoadName undoes the xor and restores
// the title.
TEST_F(LevelSceneTest, DisguisedLevelFile)
{
    start(kModule);
    asIScriptObject* s = new_settings();
    prop<std::string>(s, "title") = "intro";
    ktScene* scene = new_scene(kDisguisedSaveName, s);
    ASSERT_TRUE(kt_save_level(*scene, s));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_level_bytes(kDisguisedLevelFile, bytes, kLevelFileMax));
    EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 6), "MW_LVL");
    xor_level_bytes(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "MW_LVL");
    asIScriptObject* t = new_settings();
    new_scene(kDisguisedLoadName, t);
    EXPECT_EQ(prop<std::string>(t, "title"), "intro");
}

// --- persist records across two versions of a script class ------------------

namespace {

// First version of the persisted classes. It has an inherited persisted float, nested objects and
// arrays of them, a field that refers to its own object, and one unpersisted field.
const char* kVersionOne = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
class part { [persist] int weight; [persist] string name; }
class base_config { [persist] float volume; }
class config : base_config
{
    [persist] int lives;
    [persist] string player;
    [persist] float speed;
    [persist] int retyped;
    [persist] array<int> scores;
    [persist] bool removed_later;
    [persist] part@ tool;
    [persist] array<part@> spares;
    [persist] vec2 spawn;
    [persist] config@ self_loop;
    int not_persisted;
}
config@ make()
{
    config c;
    c.volume = 0.75; c.lives = 3; c.player = "Mop"; c.speed = -2.5; c.retyped = 9;
    c.scores = {10, 20, 30}; c.removed_later = true; c.spawn = vec2(1.5, -2);
    part p; p.weight = 7; p.name = "bucket"; @c.tool = p;
    part q; q.weight = 1; part r; r.weight = 2; c.spares = {q, r};
    @c.self_loop = c;
    c.not_persisted = 99;
    return c;
}
)";

// Second version of the same classes, with fields reordered. retyped changes from int to float,
// removed_later is gone, speed is no longer persisted, and added is new. Several fields have
// defaults that show which stored values were applied.
const char* kVersionTwo = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
class part { [persist] string name; [persist] int weight; [persist] int added; }
class base_config { [persist] float volume; }
class config : base_config
{
    [persist] float retyped = 4;
    [persist] vec2 spawn;
    [persist] array<part@> spares = {part(), part(), part()};
    [persist] string player = "nobody";
    [persist] part@ tool = part();
    [persist] int added = 42;
    [persist] array<int> scores;
    [persist] int lives;
    int speed = 8;
}
config@ make() { return config(); }
)";

} // namespace

TEST_F(LevelSceneTest, PersistRecordsMatchByNameAcrossScriptVersions)
{
    start(kVersionOne);
    asIScriptObject* v1 = static_cast<asIScriptObject*>(call("config@ make()")->GetReturnObject());
    ASSERT_TRUE(v1);
    BitStream out;
    write_persist_properties(out, v1);
    write_persist_end(out);
    // The stream is copied into plain bytes because start tears down the first engine. Only this
    // copy carries the records to version two.
    std::vector<uint8_t> bytes(out.data(), out.data() + out.byte_length());
    // Inherited persisted properties are written too; the cycle through
    // self_loop ends at the nesting limit.
    ktPersistRecords records;
    {
        BitStream in(bytes.data(), uint32_t(bytes.size()));
        ASSERT_TRUE(read_persist_records(in, records));
    }
    EXPECT_TRUE(find_persist_record(records, "volume"));
    EXPECT_FALSE(find_persist_record(records, "not_persisted"));
    ASSERT_TRUE(find_persist_record(records, "self_loop"));

    start(kVersionTwo);
    asIScriptObject* v2 = static_cast<asIScriptObject*>(call("config@ make()")->GetReturnObject());
    // The object is kept beyond later context use and released at the end of the test.
    v2->AddRef();
    BitStream in(bytes.data(), uint32_t(bytes.size()));
    EXPECT_TRUE(read_persist_properties(in, v2));
    EXPECT_FLOAT_EQ(prop<float>(v2, "volume"), 0.75f);
    EXPECT_EQ(prop<int32_t>(v2, "lives"), 3);
    EXPECT_EQ(prop<std::string>(v2, "player"), "Mop");
    // speed is no longer persisted, so the stored -2.5 is ignored and the default 8 stays.
    EXPECT_EQ(prop<int32_t>(v2, "speed"), 8);          // not persisted any more
    // The stored value was an int and the field is now a float, so the mismatch leaves the default
    // 4.
    EXPECT_FLOAT_EQ(prop<float>(v2, "retyped"), 4.0f); // int before: left at its default
    EXPECT_EQ(prop<int32_t>(v2, "added"), 42);         // new: left at its default
    EXPECT_EQ(prop<vec2>(v2, "spawn").x, 1.5f);
    EXPECT_EQ(prop<vec2>(v2, "spawn").y, -2.0f);
    auto& scores = prop<CScriptArray>(v2, "scores");
    ASSERT_EQ(scores.GetSize(), 3u);
    EXPECT_EQ(*static_cast<int32_t*>(scores.At(2)), 30);
    asIScriptObject* tool = prop<asIScriptObject*>(v2, "tool");
    ASSERT_TRUE(tool);
    EXPECT_EQ(prop<std::string>(tool, "name"), "bucket");
    EXPECT_EQ(prop<int32_t>(tool, "weight"), 7);
    auto& spares = prop<CScriptArray>(v2, "spares");
    // The default array of three parts is cut to the two stored elements.
    ASSERT_EQ(spares.GetSize(), 2u);
    // The array was cut to the stored count; its elements were read into.
    asIScriptObject* second = *static_cast<asIScriptObject**>(spares.At(1));
    ASSERT_TRUE(second);
    EXPECT_EQ(prop<int32_t>(second, "weight"), 2);
    v2->Release();
}

// Two regions of 256 segments each make a file of at least 256 KiB. Loading it must give the same
// content hash, with the last-loaded hash equal to the base hash, and both regions.
TEST_F(LevelSceneTest, LargeLevelsKeepTheirHashWhileRegionsInflate)
{
    // Large files are hashed beside the inflating: same hash, same segments.
    std::vector<std::vector<uint8_t>> regions;
    for(int r = 0; r < 2; ++r)
    {
        std::vector<ktLevelBytes> segs;
        for(int s = 0; s < 256; ++s)
            segs.push_back(level_samples::share(write_segment_block(
                level_samples::sample_segment(uint8_t(s % 16), uint8_t(s / 16), uint32_t(r * 256 + s), false))));
        regions.push_back(write_region_block(int16_t(r), 0, segs, nullptr));
    }
    const std::vector<uint8_t> bytes = write_level_file(false, 0, ktLevelMetadata{}, regions);
    ASSERT_GE(bytes.size(), 256u * 1024u);
    fs::create_directories("content/levels2");
    write_file("content/levels2/large.mwlevel", std::string(bytes.begin(), bytes.end()));

    // The scene is created with neither settings nor a script engine; its level store still loads
    // the regions and hashes.
    ktScene* scene = ktScene::create(22, 25, "large.mwlevel", nullptr, nullptr);
    ASSERT_TRUE(scene);
    const ktLevelStore& store = scene->segment_store()->level_store();
    EXPECT_EQ(store.base_hash, level_content_hash(bytes));
    EXPECT_EQ(store.last_loaded_hash, store.base_hash);
    EXPECT_EQ(store.regions().size(), 2u);
    scene->release();
}

TEST_F(LevelSceneTest, ALevelThatCompressesPastTheReadersBudgetIsSavedSoItLoads)
{
    // One setting of 17 MiB of one letter packs into a few KiB: written
    // plainly, the reader's budget for that file would refuse it.
    start(kModule);
    asIScriptObject* settings = new_settings();
    ktScene* scene = new_scene("packed.mwlevel", settings);
    ASSERT_TRUE(scene->segment_store());
    scene->segment_store()->load_segment(0, 0);
    // 17 << 20 is 17,825,792 copies of 'z', stored as the slime's mood.
    const std::string mood(17u << 20, 'z');
    ktEntity* slime = make_slime(100.0f, 100.0f, 4, mood);
    scene->add_entity_streaming(slime, true);
    scene->process_pending();
    const uint32_t uid = slime->uid;
    ASSERT_TRUE(kt_save_level(*scene, settings));

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_level_bytes("content/levels2/packed.mwlevel", bytes, kLevelFileMax));
    ktLevelFile file;
    const ktLevelReadReport report = read_level_file(bytes, file);
    ASSERT_EQ(report.status, ktLevelStatus::ok) << report.problem;
    // No region was skipped, so the saved region fits within the reader's inflate limits.
    EXPECT_EQ(report.regions_skipped, 0u);

    ktScene* again = new_scene("packed.mwlevel", new_settings());
    again->segment_store()->load_segment(0, 0);
    again->process_pending();
    ktEntity* back = again->entity_by_uid(uid);
    ASSERT_TRUE(back);
    EXPECT_EQ(prop<std::string>(back->script_object(), "mood"), mood);
    // The log has no "too large" line, so neither the save nor the loads hit a size budget.
    EXPECT_EQ(log_text().find("too large"), std::string::npos);
}
