// The script host in a scratch working folder: module build and bytecode
// cache with the persist table, workers and collector control.
#include "core/paths.h"
#include "script/heap_control.h"
#include "script/script_host.h"
#include "script/script_worker.h"

#include "../core/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <scriptarray/scriptarray.h>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Runs the host in a fresh working folder with its own user folder.
class HostTest : public ::testing::Test {
protected:
    // Moves into the scratch folder before anything resolves a relative path, so "content/scripts"
    // here and every later "content_src" write land inside it, and the user folder points inside
    // it too.
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        fs::create_directories("content/scripts");
    }
    void TearDown() override
    {
        // Releases the host first, while the scratch folder and its user folder are still current,
        // so the host is torn down with the same paths it was built with.
        host_.reset();
        set_user_directory("");
        fs::current_path(previous_);
    }

    void write_module(const std::string& body)
    {
        fs::create_directories("content_src/scripts/source");
        // Each module gets the four entry points prepended; the body adds `thread_work` and
        // whatever the test needs.
        write_file("content_src/scripts/source/main.cpp",
                   "void initialise() {} void main() {} void draw() {} void shutdown() {}\n" + body);
    }

    // Destroys any earlier host before making a new one, then runs the setup in this order:
    // message callback, main context, interface, build.
    ktScriptHost& start()
    {
        host_.reset();
        host_ = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host_->set_message_callback();
        host_->create_main_context();
        host_->register_interface();
        host_->build();
        return *host_;
    }

    // A global of module "main".
    template <class T>
    T& global(const char* name)
    {
        // Looks the global up by name and casts its address to T, so the caller must pick T to
        // match the declared type, for example int for "destroyed" and CScriptArray for
        // `array<uint>`.
        asIScriptModule* mod = host_->module();
        const int index = mod->GetGlobalVarIndexByName(name);
        EXPECT_GE(index, 0) << name;
        return *static_cast<T*>(mod->GetAddressOfGlobalVar(asUINT(index)));
    }

    TempFolder folder_;
    fs::path previous_;
    std::unique_ptr<ktScriptHost> host_;
};

// Only `[persist]` members count: zebra keeps stripes and name, animal keeps weight, cat keeps
// indoor, and cat also inherits weight from animal.
const char* kPersistClasses = R"(
void thread_work(uint i) {}
class zebra { [persist] int stripes; int legs; [persist] string name; }
class animal { [persist] float weight; }
class cat : animal { [persist] bool indoor; int lives; }
)";

} // namespace

// The first start compiles the sources. Removing content_src forces the second start to load
// `main3` from the cache, and the tables must come back the same.
TEST_F(HostTest, PersistTableSurvivesTheBytecodeCache)
{
    write_module(kPersistClasses);
    ktScriptHost& host = start();
    ASSERT_TRUE(host.built_from_sources());
    const ktScriptHost::PersistTable expected = {
        {"animal", {"weight"}}, {"cat", {"indoor"}}, {"zebra", {"stripes", "name"}}};
    EXPECT_EQ(host.persist_table(), expected);
    // Inherited persisted properties appear in the class table with their indices.
    const auto& cat = host.class_table().at("cat");
    // The size is 2 for weight, inherited from animal, plus indoor; the unmarked `lives` is left
    // out.
    EXPECT_EQ(cat.size(), 2u);
    EXPECT_TRUE(cat.count("weight") && cat.count("indoor"));
    EXPECT_EQ(host.class_table().at("zebra").size(), 2u);

    fs::remove_all("content_src");
    ktScriptHost& loaded = start();
    EXPECT_FALSE(loaded.built_from_sources());
    EXPECT_EQ(loaded.persist_table(), expected);
    EXPECT_EQ(loaded.class_table(), host_->class_table());
}

// Header layout: bytes 0-5 hold the magic text, 6-7 the version, 8-11 the file's total length and
// 12-15 the class count; the entries start after that.
TEST_F(HostTest, CacheFileRecordsItsOwnLengthAndClassesInNameOrder)
{
    write_module(kPersistClasses);
    start();
    const auto size = fs::file_size("content/scripts/main3");
    std::ifstream f("content/scripts/main3", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 6), "MW_CAS");
    // Reads the version as a 16-bit little-endian value: low byte, plus high byte shifted up 8.
    EXPECT_EQ(uint8_t(bytes[6]) | uint8_t(bytes[7]) << 8, 1);
    uint32_t recorded = 0;
    // memcpy reads the value in the machine's own byte order.
    std::memcpy(&recorded, &bytes[8], 4);
    EXPECT_EQ(recorded, size);
    uint32_t classes = 0;
    std::memcpy(&classes, &bytes[12], 4);
    // The count is 3 for animal, cat and zebra; in name order animal comes first, which is why its
    // entry is checked at byte 20.
    EXPECT_EQ(classes, 3u);
    // First entry: one property, then the name "animal".
    EXPECT_EQ(uint8_t(bytes[20]), 6);
    EXPECT_EQ(bytes.substr(21, 6), "animal");
}

TEST_F(HostTest, BusyWorkerIsDoneWhenTheFrameJoins)
{
    write_module(R"(
array<uint> runs(4);
void thread_work(uint i) { runs[i]++; }
void signal(uint i, bool busy) { thread_signal_work(i, busy); }
bool try_wait(uint i) { return thread_try_wait(i); }
void wait(uint i) { thread_wait(i); }
)");
    ktScriptHost& host = start();
    // The second argument is set only for functions that take two parameters. The returned byte
    // only means something for `try_wait`, since the others return void.
    auto call = [&](const char* decl, unsigned i, bool flag) {
        asIScriptContext* ctx = host.engine()->CreateContext();
        ctx->Prepare(host.module()->GetFunctionByDecl(decl));
        ctx->SetArgDWord(0, i);
        if(ctx->GetFunction()->GetParamCount() > 1) ctx->SetArgByte(1, flag);
        ctx->Execute();
        const bool result = ctx->GetReturnByte() != 0;
        ctx->Release();
        return result;
    };
    CScriptArray* runs = &global<CScriptArray>("runs");

    call("void signal(uint, bool)", 2, true);
    // A busy worker is waited for by the join, so nothing stays pending and slot 2 has run once.
    EXPECT_EQ(join_frame_workers(host), 0);
    EXPECT_EQ(*static_cast<uint32_t*>(runs->At(2)), 1u);

    // Not busy and never waited for: the count stays up until a script claims it.
    call("void signal(uint, bool)", 1, false);
    // Calling the join twice gives 1 both times, which shows the join does not take a non-busy
    // worker's completion.
    EXPECT_EQ(join_frame_workers(host), 1);
    EXPECT_EQ(join_frame_workers(host), 1);
    call("void wait(uint)", 1, false);
    EXPECT_EQ(host.pending_count, 0);

    // Worker 0's completion is taken by the join itself.
    call("void signal(uint, bool)", 0, false);
    host.workers()[0]->done_semaphore.wait(); // let the work finish ...
    host.workers()[0]->done_semaphore.post(); // ... and leave its completion for the join
    // The re-posted completion has not been claimed yet, so the work still counts as pending.
    EXPECT_EQ(host.pending_count, 1);
    EXPECT_EQ(join_frame_workers(host), 0);

    // An idle worker: try-wait fails and changes nothing.
    EXPECT_FALSE(call("bool try_wait(uint)", 1, false));
    EXPECT_EQ(host.pending_count, 0);
}

TEST_F(HostTest, WorkerIndexOutsideTheFourIsAScriptException)
{
    // Index 7 is past the four workers. The exception is raised before anything is counted, so
    // `pending_count` stays 0.
    write_module("void thread_work(uint i) {}\nvoid bad() { thread_signal_work(7, true); }\n");
    ktScriptHost& host = start();
    asIScriptContext* ctx = host.engine()->CreateContext();
    ctx->Prepare(host.module()->GetFunctionByDecl("void bad()"));
    EXPECT_EQ(ctx->Execute(), asEXECUTION_EXCEPTION);
    ctx->Release();
    EXPECT_EQ(host.pending_count, 0);
}

TEST(GarbageStep, IterationsFollowTheObjectCount)
{
    struct Case {
        unsigned objects;
        bool aggressive;
        unsigned iterations;
    };
    // One iteration per 60 objects, ten times that when aggressive: 59 gives 0 either way, 60
    // gives 1, and 600 gives 10, or 100 when aggressive.
    for(const Case c : {Case{0, false, 0}, Case{59, false, 0}, Case{59, true, 0}, Case{60, false, 1},
                        Case{600, false, 10}, Case{600, true, 100}})
        EXPECT_EQ(gc_step_iterations(c.objects, c.aggressive), c.iterations) << c.objects;
}

TEST_F(HostTest, TrackedObjectsOnAWorkerStayAwayFromTheCollector)
{
    // Each of the 100 loop passes builds a two-node cycle, so one run of `thread_work` makes 200
    // nodes.
    write_module(R"(
class node { node@ next; ~node() { destroyed++; } }
int destroyed = 0;
kt_heap_tracker@ tracker = kt_heap_tracker();
void thread_work(uint i)
{
    set_thread_heap_tracker(tracker);
    for(int n = 0; n < 100; n++) { node a; node b; @a.next = b; @b.next = a; }
    set_thread_heap_tracker(null);
}
void run(bool move)
{
    install_heap_filter(true);
    thread_signal_work(1, false);
    thread_wait(1);
    if(move) tracker.move_heap_to_gc(); else tracker.purge_heap();
    install_heap_filter(false);
}
void make_on_main() { install_heap_filter(true); node a; @a.next = a; install_heap_filter(false); }
)");
    ktScriptHost& host = start();
    asIScriptEngine* engine = host.engine();
    // A full cycle first, so the baseline count leaves out anything left over from the build.
    engine->GarbageCollect(asGC_FULL_CYCLE);
    asUINT before = 0;
    engine->GetGCStatistics(&before);
    int& destroyed = global<int>("destroyed");

    auto run = [&](const char* decl, bool flag) {
        asIScriptContext* ctx = engine->CreateContext();
        ctx->Prepare(host.module()->GetFunctionByDecl(decl));
        if(ctx->GetFunction()->GetParamCount()) ctx->SetArgByte(0, flag);
        EXPECT_EQ(ctx->Execute(), asEXECUTION_FINISHED);
        ctx->Release();
    };

    // Purged: the cycles are broken and everything is gone, unseen by the collector.
    run("void run(bool)", false);
    asUINT after = 0;
    engine->GetGCStatistics(&after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(destroyed, 200);

    // Moved: the collector now knows them and frees them when unreachable.
    run("void run(bool)", true);
    engine->GetGCStatistics(&after);
    EXPECT_EQ(after, before + 200);
    engine->GarbageCollect(asGC_FULL_CYCLE);
    EXPECT_EQ(destroyed, 400);

    // No tracker on the main thread: objects go to the collector as usual.
    run("void make_on_main()", false);
    engine->GetGCStatistics(&after);
    EXPECT_EQ(after, before + 1);
}

TEST_F(HostTest, StatisticsTextLayout)
{
    write_module("void thread_work(uint i) {}\n");
    ktScriptHost& host = start();
    const std::string text = memory_stats_string(host.engine());
    // `rfind` from position 0 only checks that the text starts with this label.
    EXPECT_EQ(text.rfind("Script objects: ", 0), 0u);
    EXPECT_NE(text.find("\n     destroyed: "), std::string::npos);
    EXPECT_NE(text.find("\n new destroyed: "), std::string::npos);
    // The text must end with a blank line.
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}
