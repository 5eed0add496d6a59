#pragma once
// Runs the real executable in a throw-away folder that holds a copy of the
// binary and whatever content a test writes, headless.

#include <string>
#include <vector>

struct EngineResult {
    int exit_code = -1; // when it exited normally
    int signal = 0;     // when a signal ended it
    bool timed_out = false;
    std::string out; // standard output
    std::string err; // standard error
    std::string log; // output.log after the run
};

class EngineFolder {
public:
    EngineFolder();
    ~EngineFolder();

    const std::string& path() const { return root_; }
    // Writes a file below the folder, creating its folders.
    void write(const std::string& relative, const std::string& text) const;
    void remove(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    std::string read(const std::string& relative) const;
    // Copies a folder of the engine's own content (e.g. "content/shaders")
    // from the source tree into the fixture.
    void copy_engine_content(const std::string& relative) const;
    // The shipped demo scripts with a small level of the test's own: the
    // ASCII map (same legend as content_src/levels/demo.txt) goes through the
    // real map tool into content/levels2/demo.mwlevel, the level they load.
    bool ship_demo_level(const std::string& map) const;
    // A small demo level with two dusty floor sides, and the input that
    // cleans both (the level is complete in step 50; no quit line).
    static constexpr const char* kTwoDustySides = "##############\n"
                                                  "#............#\n"
                                                  "#............#\n"
                                                  "#............#\n"
                                                  "#.P...dd.....#\n"
                                                  "##############\n";
    static constexpr const char* kCleanBothSides = "20 down right\n32 up right\n34 down x\n36 up x\n"
                                                   "40 down right\n46 up right\n50 down x\n52 up x\n";
    // Writes module "main" as the script entry file.
    void write_script(const std::string& text) const { write("content_src/scripts/source/main.cpp", text); }

    // Runs the executable with the arguments and extra environment entries
    // ("NAME=value", replacing a base entry of that name); kills it after
    // `timeout_s` seconds.
    EngineResult run(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {},
                     double timeout_s = 30) const;

    // Starts the executable without waiting; returns its process id.
    int start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) const;

    // Environment every run gets: headless video, no message boxes, and a
    // private user folder and runtime folder inside the fixture.
    std::vector<std::string> base_env() const;

private:
    std::string root_;
};

// Asks a started executable to quit (SIGTERM) and waits for it; its exit
// code, or -1 when a signal ended it.
int stop_engine(int pid);

// Waits up to `timeout_s` for the predicate on the folder's output.log.
bool wait_for_log(const EngineFolder& folder, const std::string& text, double timeout_s = 20);
