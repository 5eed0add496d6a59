// Settings, statistics and fog preset files through the script host: the
// byte layout, file names, the messages of missing and foreign files, and
// records matched by name across two versions of the scripts.
#include "core/log.h"
#include "core/paths.h"
#include "persist/bit_stream.h"
#include "persist/persist_files.h"
#include "script/script_host.h"

#include "../core/temp_folder.h"

#include <angelscript.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The fixed functions every test script begins with, ahead of the version's own classes and
// functions.
const char* kEntry = R"(
void initialise() {} void main() {} void draw() {} void shutdown() {}
void thread_work(uint i) {}
)";

// empty_config has no [persist] property, so its file is the header and an end code only;
// settings, stats and presets each save and load one file through the script functions below.
const char* kVersionOne = R"(
class empty_config : config_persist_base { int not_kept = 5; }
class settings : config_persist_base
{
    [persist] float volume = 0.5;
    [persist] int jump_key = 32;
    [persist] string name = "mop";
    [persist] array<int> keys = {1, 2, 3};
    [persist] bool fullscreen = true;
}
class stats : stats_persist_base
{
    [persist] uint runs;
    [persist] float best_time = -1;
}
class presets : fog_presets_base { [persist] array<string> names; }

void save_empty() { save_config_persist(empty_config()); }
void save_settings(float volume, int key)
{
    settings s; s.volume = volume; s.jump_key = key; s.name = "Ada"; s.keys = {9, 8}; s.fullscreen = false;
    save_config_persist(s);
}
string load_settings()
{
    settings s;
    load_config_persist(s);
    return s.volume + "|" + s.jump_key + "|" + s.name + "|" + s.keys.length() + "|" + (s.fullscreen ? "full" : "window");
}
void save_stats(uint slot, uint runs, float best) { stats s; s.runs = runs; s.best_time = best; save_stats_persist(s, slot); }
string load_stats(uint slot) { stats s; load_stats_persist_engine(s, slot); return s.runs + "|" + s.best_time; }
void save_presets() { presets p; p.names = {"dawn", "dusk"}; save_fog_presets(p); }
string load_presets() { presets p; p.names = {"default"}; load_fog_presets(p); return join(p.names, ","); }
)";

// The next version of the scripts: volume is now an int, jump_key was
// renamed, a property was added.
const char* kVersionTwo = R"(
class settings : config_persist_base
{
    [persist] int volume = 7;
    [persist] int jump = 13;
    [persist] string name = "nobody";
    [persist] array<int> keys;
    [persist] bool fullscreen = true;
    [persist] float added = 2.5;
}
string load_settings()
{
    settings s;
    load_config_persist(s);
    return s.volume + "|" + s.jump + "|" + s.name + "|" + s.keys.length() + "|" + s.keys[0] + "|" +
           (s.fullscreen ? "full" : "window") + "|" + s.added;
}
)";

// SetUp moves into a temporary folder whose user directory the files are written under; TearDown
// undoes it in reverse, releasing the context before the host that made it.
class PersistFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(folder_.path());
        set_user_directory(folder_.path() + "/user_root/");
        fs::create_directories("user_root/user");
        fs::create_directories("content/scripts");
        log_open((folder_ / "test.log").c_str());
    }
    void TearDown() override
    {
        if(ctx_) ctx_->Release();
        host_.reset();
        log_close();
        set_user_directory("");
        fs::current_path(previous_);
    }

    // Can run twice in one test: the old context and host go first, and a fresh build uses the new
    // body.
    void start(const std::string& body)
    {
        if(ctx_) ctx_->Release();
        ctx_ = nullptr;
        host_.reset();
        fs::create_directories("content_src/scripts/source");
        write_file("content_src/scripts/source/main.cpp", std::string(kEntry) + body);
        fs::remove("content/scripts/main3");
        host_ = std::make_unique<ktScriptHost>(ktScriptHost::Subsystems{});
        host_->set_message_callback();
        host_->create_main_context();
        host_->register_interface();
        host_->build();
        ASSERT_TRUE(host_->module());
        log_open((folder_ / "test.log").c_str()); // only what the files log
    }

    // One context is prepared again for each call and returned, so the caller reads the return
    // value before the next call.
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
    std::string call_string(const char* decl, const std::function<void(asIScriptContext*)>& args = {})
    {
        asIScriptContext* c = call(decl, args);
        // The returned string belongs to the context, so it is copied out before the context is
        // used again.
        return c ? *static_cast<std::string*>(c->GetReturnObject()) : std::string();
    }

    std::string user_file(const std::string& name) { return read_file("user_root/" + name); }
    std::string log_text() { return read_file(folder_ / "test.log"); }

    TempFolder folder_;
    fs::path previous_;
    std::unique_ptr<ktScriptHost> host_;
    asIScriptContext* ctx_ = nullptr;
};

// Copies four bytes in host order, which reads the file's length field as little-endian only on a
// little-endian host.
uint32_t le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Six magic bytes, byte 6 is 1, a 32-bit length equal to the size, then one byte for the end code;
// the temporary file used while saving must be gone.
TEST_F(PersistFilesTest, AnObjectWithoutPersistedPropertiesIsThirteenBytes)
{
    start(kVersionOne);
    call("void save_empty()");
    const std::string bytes = user_file("user/mkconfig");
    ASSERT_EQ(bytes.size(), 13u);
    EXPECT_EQ(bytes.substr(0, 6), "MW_CFG");
    EXPECT_EQ(uint8_t(bytes[6]), 1);
    EXPECT_EQ(uint8_t(bytes[7]), 0);
    EXPECT_EQ(le32(bytes, 8), 13u);
    EXPECT_EQ(uint8_t(bytes[12]), 0); // end code and padding
    EXPECT_FALSE(fs::exists("user_root/user/mkconfig.saving" + std::to_string(getpid())));
}

TEST_F(PersistFilesTest, RecordLayoutOfOneProperty)
{
    ktPersistRecords records = {ktPersistRecord::make_int("lives", 3)};
    const std::vector<uint8_t> bytes = build_persist_file(ktPersistFileKind::stats, records);
    // 96 header bits, code 4 + length 6 + name 30 + value 32 bits, end 4.
    ASSERT_EQ(bytes.size(), 22u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "MW_STA");
    EXPECT_EQ(bytes[8], 22);
    EXPECT_EQ(bytes[12], 0x52); // code 2, then the low 4 bits of the name length 5
    ktPersistRecords back;
    ASSERT_TRUE(parse_persist_file(ktPersistFileKind::stats, bytes.data(), bytes.size(), back));
    EXPECT_EQ(back, records);
    // The same bytes are refused when read as a config file.
    EXPECT_FALSE(parse_persist_file(ktPersistFileKind::config, bytes.data(), bytes.size(), back));
}

TEST_F(PersistFilesTest, SettingsRoundTrip)
{
    start(kVersionOne);
    EXPECT_EQ(call_string("string load_settings()"), "0.5|32|mop|3|full"); // no file yet: as constructed
    EXPECT_EQ(log_text(), "");                                             // and nothing logged
    call("void save_settings(float, int)", [](asIScriptContext* c) {
        c->SetArgFloat(0, -0.25f);
        c->SetArgDWord(1, 77);
    });
    EXPECT_EQ(user_file("user/mkconfig").substr(0, 6), "MW_CFG");
    EXPECT_EQ(call_string("string load_settings()"), "-0.25|77|Ada|2|window");
}

TEST_F(PersistFilesTest, StatisticsPerSlot)
{
    start(kVersionOne);
    // Slots 0 and 12 save runs 10 and 22, one file per slot.
    for(uint32_t slot : {0u, 12u})
        call("void save_stats(uint, uint, float)", [slot](asIScriptContext* c) {
            c->SetArgDWord(0, slot);
            c->SetArgDWord(1, 10 + slot);
            c->SetArgFloat(2, 61.5f);
        });
    EXPECT_TRUE(fs::exists("user_root/user/stats0"));
    EXPECT_TRUE(fs::exists("user_root/user/stats12"));
    EXPECT_EQ(user_file("user/stats12").substr(0, 6), "MW_STA");
    EXPECT_EQ(call_string("string load_stats(uint)", [](asIScriptContext* c) { c->SetArgDWord(0, 12); }), "22|61.5");
    EXPECT_EQ(call_string("string load_stats(uint)", [](asIScriptContext* c) { c->SetArgDWord(0, 0); }), "10|61.5");
    // Slot 3 was never saved: the defaults stay and one line with the full path is logged.
    EXPECT_EQ(call_string("string load_stats(uint)", [](asIScriptContext* c) { c->SetArgDWord(0, 3); }), "0|-1");
    EXPECT_EQ(log_text(), "Failed to open stats: " + get_user_directory() + "user/stats3\n");
}

TEST_F(PersistFilesTest, FogPresets)
{
    start(kVersionOne);
    // Before any save the preset list keeps the value the script set.
    EXPECT_EQ(call_string("string load_presets()"), "default");
    call("void save_presets()");
    EXPECT_EQ(user_file("user/fog_presets").substr(0, 6), "MW_FOG");
    EXPECT_EQ(call_string("string load_presets()"), "dawn,dusk");
}

TEST_F(PersistFilesTest, ForeignFilesChangeNothing)
{
    start(kVersionOne);
    struct Case {
        const char* file;
        const char* function;
        const char* expected;
        const char* message;
    };
    // Each file is tried with a foreign magic, a cut magic and an empty file: defaults must stay
    // and one message is logged.
    const Case cases[] = {
        {"user/mkconfig", "string load_settings()", "0.5|32|mop|3|full", "Error loading config!\n"},
        {"user/stats0", "string load_stats(uint)", "0|-1", "Error loading stats!\n"},
        {"user/fog_presets", "string load_presets()", "default", "Error loading fog presets!\n"},
    };
    for(const Case& c : cases)
    {
        for(const std::string& contents : {std::string("MW_LVL\x01\x00rest", 12), std::string("MW_C"), std::string()})
        {
            write_file("user_root/" + std::string(c.file), contents);
            // Reopened before each read so the log holds only that read's message.
            log_open((folder_ / "test.log").c_str());
            EXPECT_EQ(call_string(c.function,
                                  [](asIScriptContext* ctx) {
                                      // Only load_stats takes an argument, slot 0.
                                      if(ctx->GetFunction()->GetParamCount()) ctx->SetArgDWord(0, 0);
                                  }),
                      c.expected)
                << c.file;
            EXPECT_EQ(log_text(), c.message) << c.file;
        }
    }
}

TEST_F(PersistFilesTest, WrongVersionAndLengthStillLoad)
{
    start(kVersionOne);
    call("void save_settings(float, int)", [](asIScriptContext* c) {
        c->SetArgFloat(0, 0.75f);
        c->SetArgDWord(1, 5);
    });
    std::string bytes = user_file("user/mkconfig");
    // Changes the byte after the magic and two bytes of the length field; the load still returns
    // the saved values.
    bytes[6] = 9;
    bytes[8] = 1;
    bytes[10] = 0x7F;
    write_file("user_root/user/mkconfig", bytes);
    EXPECT_EQ(call_string("string load_settings()"), "0.75|5|Ada|2|window");
}

TEST_F(PersistFilesTest, DamagedFilesKeepWhatWasReadWhole)
{
    start(kVersionOne);
    call("void save_settings(float, int)", [](asIScriptContext* c) {
        c->SetArgFloat(0, 0.75f);
        c->SetArgDWord(1, 5);
    });
    const std::string whole = user_file("user/mkconfig");
    // Cut anywhere: never a crash; values come back whole or not at all.
    for(size_t n = 6; n < whole.size(); ++n)
    {
        write_file("user_root/user/mkconfig", whole.substr(0, n));
        const std::string got = call_string("string load_settings()");
        EXPECT_TRUE(got.rfind("0.75|", 0) == 0 || got.rfind("0.5|", 0) == 0) << n << ": " << got;
    }
}

TEST_F(PersistFilesTest, RecordsMatchByNameAcrossScriptVersions)
{
    start(kVersionOne);
    call("void save_settings(float, int)", [](asIScriptContext* c) {
        c->SetArgFloat(0, 0.75f);
        c->SetArgDWord(1, 5);
    });
    // The second build reads the file the first one saved: name, keys and fullscreen match by
    // name; volume's new type, the renamed jump and the added property keep their defaults.
    start(kVersionTwo);
    // volume changed type and jump_key was renamed: both keep their defaults.
    EXPECT_EQ(call_string("string load_settings()"), "7|13|Ada|2|9|window|2.5");
}

TEST_F(PersistFilesTest, AFailedSaveKeepsThePreviousFile)
{
    start(kVersionOne);
    call("void save_settings(float, int)", [](asIScriptContext* c) {
        c->SetArgFloat(0, 0.75f);
        c->SetArgDWord(1, 5);
    });
    const std::string before = user_file("user/mkconfig");
    // A folder in the temporary file's place makes the write fail.
    fs::create_directories("user_root/user/mkconfig.saving" + std::to_string(getpid()));
    log_open((folder_ / "test.log").c_str());
    call("void save_settings(float, int)", [](asIScriptContext* c) {
        c->SetArgFloat(0, 0.5f);
        c->SetArgDWord(1, 1);
    });
    EXPECT_EQ(log_text(), "Error opening config to write!\n");
    EXPECT_EQ(user_file("user/mkconfig"), before);
}

} // namespace
