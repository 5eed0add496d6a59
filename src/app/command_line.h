#pragma once
// The command line: at most one URL or file argument (handled as a URL
// command, or forwarded to the running game), "__set_protocol__", the
// headless run and its options, and the arguments after "--" that go to the
// scripts.

#include <cstdint>
#include <string>
#include <vector>

struct ktCommandLine {
    enum class Action {
        run,           // start the game (or forward the argument)
        register_only, // "__set_protocol__": register the URL scheme and end
        help,          // print the usage text and end
        version,       // print the version and end
        dump_api,      // write the script interface to `dump_file` and end
        error          // print `error` and the usage text to stderr, exit 2
    };
    Action action = Action::run;
    // The URL or file path; only the first such word counts, later ones are
    // ignored as they always were.
    bool has_argument = false;
    std::string argument;
    bool headless = false;
    // Seconds every headless frame lasts.
    float frame_time = 1.0f / 60.0f;
    // Frames after which a headless run that has not ended is ended (exit
    // code 3); 0 for no limit.
    uint64_t max_frames = 0;
    // --dump-api FILE, and --plugin for the plug-in engine's interface.
    std::string dump_file;
    bool dump_plugin = false;
    // Everything after "--", for the scripts.
    std::vector<std::string> script_arguments;
    std::string error;
};

ktCommandLine parse_command_line(int argc, const char* const* argv);

// The usage text for --help and for errors; ends in "\n".
std::string usage_text();

// The build's version: `git describe` of the checkout it was built from,
// else the project's own version.
const char* engine_version();

// Exit codes of the process beyond the scripts' own.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFrameLimit = 3;
