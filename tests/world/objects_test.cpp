// Entities, collision shapes, overlap queries and cameras (engine side;
// the script-facing behaviour is in world_script_test.cpp).

#include "world/collision_shape.h"
#include "world/entity.h"
#include "world/scene.h"
#include "world/scene_prop.h"
#include "world_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Adding an entity twice keeps one entry, and adding it to a second scene moves it out of the
// first. Removal takes two steps: remove_entity marks it pending_remove and queues it, and only
// process_pending frees it.
TEST(Entities, AddRemoveAndMoveBetweenScenes)
{
    TestScene a;
    TestScene b;
    auto* e = new ktEntity(nullptr, nullptr);
    a->add_entity(e);
    a->add_entity(e);
    EXPECT_EQ(a->entity_list().size(), 1u);
    EXPECT_EQ(e->scene, a.get());
    EXPECT_EQ(e->stepping, 1);
    EXPECT_EQ(e->uid, 0u);

    EXPECT_FALSE(b->remove_entity(e));
    EXPECT_EQ(a->entity_list().size(), 1u);

    b->add_entity(e);
    EXPECT_EQ(a->entity_list().size(), 0u);
    EXPECT_EQ(b->entity_list().size(), 1u);
    EXPECT_EQ(e->scene, b.get());

    EXPECT_TRUE(b->remove_entity(e));
    EXPECT_EQ(e->state, kt_entity_pending_remove);
    EXPECT_EQ(e->scene, nullptr);
    EXPECT_EQ(b->entity_list().size(), 0u);
    EXPECT_EQ(b->pending_list().size(), 1u);
    b->process_pending();
    EXPECT_EQ(e->state, kt_entity_free);
    // Leaving scene a also queued it on a's pending list.
    EXPECT_EQ(e->ref_count(), 2);
    a->process_pending();
    EXPECT_EQ(e->ref_count(), 1);
    e->release();
}

// Of kMaxEntities + 3 additions only kMaxEntities are taken, and the rest keep a null scene. Each
// entity still holds the reference from new, which the test drops.
TEST(Entities, ListLimit)
{
    TestScene s;
    std::vector<ktEntity*> all;
    for(uint32_t i = 0; i < ktScene::kMaxEntities + 3; ++i)
    {
        all.push_back(new ktEntity(nullptr, nullptr));
        s->add_entity(all.back());
    }
    EXPECT_EQ(s->entity_list().size(), size_t(ktScene::kMaxEntities));
    EXPECT_EQ(all.back()->scene, nullptr);
    for(ktEntity* e : all) e->release();
}

// With true, the uid comes from next_entity_uid (11, then 12); with false it stays 0. A preset uid
// is kept and moves next_entity_uid past it, so 500 gives 501. process_pending places all four in
// segment (0, 0), including the uid-0 entity and the one displaced in the uid map.
TEST(Entities, StreamingUids)
{
    TestScene s;
    auto* a = new ktEntity(nullptr, nullptr);
    auto* b = new ktEntity(nullptr, nullptr);
    auto* c = new ktEntity(nullptr, nullptr);
    s->add_entity_streaming(a, true);
    EXPECT_EQ(a->uid, 11u);
    EXPECT_EQ(s->next_entity_uid, 12u);
    EXPECT_EQ(a->state, kt_entity_pending_place);
    EXPECT_EQ(a->stream_persist, 1);
    EXPECT_EQ(a->stream_step, 1);
    EXPECT_EQ(a->stream_out, 1);
    s->add_entity_streaming(b, false);
    EXPECT_EQ(b->uid, 0u);
    c->uid = 500;
    s->add_entity_streaming(c, true);
    EXPECT_EQ(s->next_entity_uid, 501u);
    EXPECT_EQ(s->entity_by_uid(11), a);
    EXPECT_EQ(s->entity_by_uid(500), c);

    // A second entity under the same uid replaces the first in the map.
    auto* d = new ktEntity(nullptr, nullptr);
    d->uid = 11;
    s->add_entity_streaming(d, true);
    EXPECT_EQ(s->entity_by_uid(11), d);

    s->process_pending();
    for(ktEntity* e : {a, b, c, d})
    {
        EXPECT_EQ(e->state, kt_entity_placed);
        EXPECT_EQ(e->segment, s->segment_store()->find(0, 0));
    }
    EXPECT_EQ(s->segment_store()->find(0, 0)->entities().size(), 4u);

    // The uid map entry goes at once; the segment entry goes only in process_pending, so 4 becomes
    // 3.
    EXPECT_TRUE(s->remove_entity(c));
    EXPECT_EQ(s->entity_by_uid(500), nullptr);
    s->process_pending();
    EXPECT_EQ(c->state, kt_entity_free);
    EXPECT_EQ(c->segment, nullptr);
    EXPECT_EQ(s->segment_store()->find(0, 0)->entities().size(), 3u);
    for(ktEntity* e : {a, b, c, d}) e->release();
}

// b's process_pending moves the entity into b's segment, and releasing a afterwards leaves it
// placed in b and found by its uid.
TEST(Entities, TakenOverByAnotherScene)
{
    auto* a = new ktScene(21, 20, "first", nullptr);
    a->update();
    TestScene b;
    auto* e = new ktEntity(nullptr, nullptr);
    a->add_entity_streaming(e, true);
    a->process_pending();
    ASSERT_EQ(e->segment, a->segment_store()->find(0, 0));

    b->add_entity_streaming(e, true);
    b->process_pending();
    EXPECT_EQ(e->segment, b->segment_store()->find(0, 0));
    EXPECT_EQ(e->scene, b.get());

    // The first scene going away leaves the entity where it is now.
    a->release();
    EXPECT_EQ(e->segment, b->segment_store()->find(0, 0));
    EXPECT_EQ(e->state, kt_entity_placed);
    EXPECT_EQ(e->scene, b.get());
    EXPECT_EQ(b->entity_by_uid(e->uid), e);
    e->release();
}

TEST(Shapes, IntervalRule)
{
    struct Row {
        float left, right, top, bottom;
        int32_t expected;
    };
    // The shape spans x 10 ... 20, y 0 ... 10.
    const Row rows[] = {
        {0, 10, 0, 10, 0},  {0, 10.5f, 0, 10, 1}, {20, 30, 0, 10, 0},  {19.9f, 30, 0, 10, 1}, {12, 14, 2, 3, 1},
        {0, 30, -5, 15, 1}, {10, 20, 0, 10, 1},   {10, 20, 10, 20, 0}, {10, 20, -10, 0, 0},   {10, 20, 9.9f, 20, 1},
        {15, 15, 5, 5, 1},  {10, 10, 5, 5, 1},    {20, 20, 5, 5, 1},   {9, 9.5f, 5, 5, 0},    {20.5f, 21, 5, 5, 0},
    };
    TestScene s;
    auto* e = new ktEntity(nullptr, nullptr);
    // The offsets are taken relative to the position (5, 5): left 5 + 5 = 10, right 15 + 5 = 20,
    // top -5 + 5 = 0, bottom 5 + 5 = 10, on layer 3.
    ktCollisionShape* shape = s->add_collision(e, {-5, 5, 5, 15}, 5, 5, 3); // top, left, bottom, right
    EXPECT_EQ(shape->rect().left, 10.0f);
    EXPECT_EQ(shape->rect().right, 20.0f);
    EXPECT_EQ(shape->rect().top, 0.0f);
    EXPECT_EQ(shape->rect().bottom, 10.0f);
    // A query with width must overlap the span, so x 0 ... 10 only touching 10 misses. A
    // zero-width query counts anywhere in the closed span, so 10 ... 10 and 20 ... 20 hit while 9
    // ... 9.5 misses.
    for(const Row& r : rows)
    {
        // kt_rectangle takes top, left, bottom, right, so the row fields are reordered here.
        const kt_rectangle q{r.top, r.left, r.bottom, r.right};
        EXPECT_EQ(s->get_collision_rect(q, 3), r.expected)
            << r.left << ".." << r.right << " x " << r.top << ".." << r.bottom;
        EXPECT_EQ(s->get_collision_rect(q, 4), 0);
    }
    shape->release();
    e->release();
}

TEST(Shapes, ListSlotsRemovalAndResults)
{
    TestScene s;
    auto* e = new ktEntity(nullptr, nullptr);
    ktCollisionShape* a = s->add_collision(e, {0, 0, 10, 10}, 0, 0, 1);
    ktCollisionShape* b = s->add_collision(nullptr, {0, 0, 10, 10}, 0, 0, 1);
    // Each shape starts with two references, the scene's list and the returned pointer. A shape
    // with an entity holds one on it too, which puts e at 2.
    EXPECT_EQ(a->ref_count(), 2);
    EXPECT_EQ(e->ref_count(), 2);
    // Shapes without an entity are not reported.
    EXPECT_EQ(s->get_collision_rect({1, 1, 2, 2}, 1), 1);
    // The query results hold e until clear_collision_lists drops it back to 2.
    EXPECT_EQ(e->ref_count(), 3); // held by the results too
    EXPECT_EQ(s->remove_collision(e, 1), 0);
    EXPECT_EQ(s->shape_list().size(), 2u);
    s->clear_collision_lists();
    EXPECT_EQ(e->ref_count(), 2);

    // remove empties the list slot instead of shrinking the list, so the next add_collision reuses
    // slot 0.
    a->remove();
    EXPECT_EQ(a->ref_count(), 1);
    EXPECT_EQ(a->scene(), nullptr);
    EXPECT_EQ(s->shape_list()[0], nullptr);
    a->remove(); // a second time does nothing
    ktCollisionShape* c = s->add_collision(e, {0, 0, 1, 1}, 0, 0, 2);
    EXPECT_EQ(s->shape_list()[0], c);

    // A removed shape still moves with update_rectangle, giving offsets 0 plus (100, 200). With
    // frozen set, the next call leaves the rectangle unchanged.
    a->update_rectangle({0, 0, 4, 4}, 100, 200);
    EXPECT_EQ(a->rect().left, 100.0f);
    EXPECT_EQ(a->rect().top, 200.0f);
    a->frozen = 1;
    a->update_rectangle({0, 0, 4, 4}, 0, 0);
    EXPECT_EQ(a->rect().left, 100.0f);

    a->set_entity(nullptr);
    EXPECT_EQ(a->get_entity(), nullptr);
    for(ktCollisionShape* x : {a, b, c}) x->release();
    // c stays in the scene's list after this release and so still holds e; e's 2 is new's
    // reference plus c's.
    EXPECT_EQ(e->ref_count(), 2);
    e->release();
}

// The caller references are dropped at once, leaving the scene's list to keep the shapes, and the
// query reports only kMaxCollisionResults of them.
TEST(Shapes, ResultListLimit)
{
    TestScene s;
    auto* e = new ktEntity(nullptr, nullptr);
    for(uint32_t i = 0; i < ktScene::kMaxCollisionResults + 10; ++i)
        s->add_collision(e, {0, 0, 10, 10}, 0, 0, 1)->release();
    EXPECT_EQ(s->get_collision_rect({1, 1, 2, 2}, 1), int32_t(ktScene::kMaxCollisionResults));
    s->clear_collision_lists();
    e->release();
}

// Releasing the scene clears the scene pointers of its shape and entity, so remove finds no scene.
// After the shape's release, e keeps only new's reference.
TEST(Shapes, SceneOutlivedByItsShapes)
{
    auto* scene = new ktScene(21, 20, "outlived", nullptr);
    auto* e = new ktEntity(nullptr, nullptr);
    scene->add_entity(e);
    ktCollisionShape* shape = scene->add_collision(e, {0, 0, 1, 1}, 0, 0, 0);
    scene->release();
    EXPECT_EQ(shape->scene(), nullptr);
    EXPECT_EQ(e->scene, nullptr);
    shape->remove(); // must not reach the dead scene
    shape->release();
    EXPECT_EQ(e->ref_count(), 1);
    e->release();
}

// Prop and entity queries share one result list, and each query replaces it. Reading that list
// with the other kind's index call logs the type message and returns null. A prop taken by index
// carries a reference that the caller releases.
TEST(PropQueries, SharedResultListAndTypeMessage)
{
    TestScene s;
    auto* p = new ktSceneProp();
    p->x = 100.0f;
    p->y = 100.0f;
    p->layer_group = 10;
    s->add_prop(p);
    auto* e = new ktEntity(nullptr, nullptr);
    s->add_collision(e, {0, 0, 10, 10}, 0, 0, 1)->release();

    EXPECT_EQ(s->get_prop_collision_rect({90, 90, 110, 110}), 1);
    EXPECT_EQ(s->get_prop_collision_rect({0, 0, 50, 50}), 0);
    EXPECT_EQ(s->get_prop_collision_rect({90, 90, 110, 110}), 1);
    ktSceneProp* got = s->get_prop_collision_index(0);
    EXPECT_EQ(got, p);
    got->release();
    EXPECT_EQ(s->get_prop_collision_index(1), nullptr);
    EXPECT_EQ(s->get_prop_collision_index(-1), nullptr);
    {
        LogCapture log;
        EXPECT_EQ(s->get_collision_index(0), nullptr);
        EXPECT_EQ(log.text(), "PROP COLLISION IS NOT CORRECT TYPE!!!!!!!!!!\n");
    }
    // An entity query discards the prop results.
    EXPECT_EQ(s->get_collision_rect({1, 1, 2, 2}, 1), 1);
    EXPECT_EQ(p->ref_count(), 2);
    {
        LogCapture log;
        EXPECT_EQ(s->get_prop_collision_index(0), nullptr);
        EXPECT_EQ(log.text(), "PROP COLLISION IS NOT CORRECT TYPE!!!!!!!!!!\n");
    }
    s->clear_collision_lists();
    p->release();
    e->release();
}

TEST(PropQueries, ParallaxOfTheSubLayer)
{
    TestScene s;
    auto* p = new ktSceneProp();
    p->x = 200.0f;
    p->y = 0.0f;
    p->layer_group = 10;
    p->layer_sub = 2;
    s->add_prop(p);
    // On a sub-layer at half scale the prop appears halfway to the camera.
    s->set_sub_layer_scale(10, 2, 0.5f);
    // At sub-layer scale 0.5 the prop's x 200 is tested at 100, so the box over x 90 ... 110 hits
    // and the one over 190 ... 210 misses.
    EXPECT_EQ(s->get_prop_collision_rect({-10, 90, 10, 110}), 1);
    EXPECT_EQ(s->get_prop_collision_rect({-10, 190, 10, 210}), 0);
    s->clear_collision_lists();
    p->release();
}

// set_camera ignores indices outside the count. Added cameras start zeroed, and shrinking the
// count below the current camera resets it to 0. Negative counts clamp to 0, and with no cameras
// update has no foci, so every segment leaves.
TEST(Cameras, CountIndexAndBounds)
{
    TestScene s;
    EXPECT_EQ(s->camera_count(), 1);
    s->set_camera(0, camera{1, 2, 3, 4, 5, 6});
    s->set_camera(1, camera{9, 9, 9, 9, 9, 9}); // beyond the count: ignored
    s->set_camera(-1, camera{9, 9, 9, 9, 9, 9});
    EXPECT_EQ(s->get_camera(0).zoom, 3.0f);
    s->set_camera_count(3);
    EXPECT_EQ(s->camera_count(), 3);
    EXPECT_EQ(s->get_camera(2).x, 0.0f);
    EXPECT_EQ(s->get_camera(2).zoom, 0.0f);
    s->prepare_draw(2);
    EXPECT_EQ(s->current_camera(), 2);
    s->set_camera_count(2);
    EXPECT_EQ(s->current_camera(), 0);
    // Out of range without a script context: a default camera, no crash.
    EXPECT_EQ(s->get_camera(7).x, 0.0f);
    s->set_camera_count(-5);
    EXPECT_EQ(s->camera_count(), 0);
    s->update(); // no foci: every segment leaves
    s->process_pending();
    EXPECT_EQ(s->segment_store()->live_count(), 0u);
}

} // namespace
