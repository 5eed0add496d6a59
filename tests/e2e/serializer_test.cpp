// The object serializer in the real executable: a graph of script objects
// and engine objects (a world scene with its level, its render scene, a
// text field, a particle engine) written, read back and copied by the
// registered functions.
#include "engine_fixture.h"

#include <gtest/gtest.h>

namespace {

// `main` acts only on frame 2. `self` points back at the holder, and `view` is the scene's own
// render scene. `report` then uses `is` to check that read and forked copies keep both shared
// references, not separate copies. `report` calls `update` on the scene before reading the tile
// set before serializing. Deserializing half of the bytes must give null rather than an object.
const char* kModule = R"(
uint frame = 0;
class holder : serializable
{
    kt_scene@ scene;
    kt_render_scene@ view;
    kt_text_field@ text;
    kt_particle_engine@ fx;
    holder@ self;
}
string yes(bool b) { return b ? "yes" : "no"; }
void report(const string &in what, holder@ h)
{
    if(h is null) { _puts("serial: " + what + " failed"); return; }
    h.scene.update();
    _puts("serial: " + what + " tile " + yes(h.scene.get_tile(1, 2, 19).is_solid()) + ", view shared "
        + yes(h.view is h.scene.get_render_scene()) + ", text " + h.text.get_text() + ", self "
        + yes(h.self is h) + ", fx view " + yes(h.fx !is null));
}
void initialise() { set_fullscreen(false); }
void main()
{
    frame++;
    if(frame != 2) return;
    holder h;
    @h.self = h;
    @h.scene = kt_scene(21, 20, "e2e_serial", null);
    h.scene.update();
    h.scene.set_tile(1, 2, 19, true, 1, 1, 1, 1);
    @h.view = h.scene.get_render_scene();
    kt_text_field t; t.set_text("hello"); @h.text = t;
    @h.fx = kt_particle_engine(h.view, h.scene.get_audio_scene(), h.scene.get_fluid_wind(), "fx");
    const string bytes = serialize_object(h);
    _puts("serial: written " + yes(bytes.length() > 100));
    report("read", cast<holder>(deserialize_object(bytes)));
    report("forked", cast<holder>(fork_object(h)));
    _puts("serial: damaged " + yes(deserialize_object(bytes.substr(0, bytes.length() / 2)) is null));
    exit_game();
}
void draw() {}
void shutdown() {}
void thread_work(uint i) {}
class entity : entity_base { void on_load() {} }
)";

TEST(SerializerRun, EngineObjectsRoundTripInTheExecutable)
{
    EngineFolder folder;
    folder.write_script(kModule);
    const EngineResult r = folder.run();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.log.find("serial: written yes\n"), std::string::npos) << r.log;
    // The read copy and the forked copy must produce the same line, so both paths keep the tile,
    // the shared view, the text, the self reference and the particle engine.
    for(const char* what : {"read", "forked"})
        EXPECT_NE(r.log.find(std::string("serial: ") + what +
                             " tile yes, view shared yes, text hello, self yes, fx view yes\n"),
                  std::string::npos)
            << r.log;
    // A truncated byte string is rejected with null, not a crash.
    EXPECT_NE(r.log.find("serial: damaged yes\n"), std::string::npos) << r.log;
}

} // namespace
