/*
 * Turns argc/argv into a ktCommandLine. parse_command_line walks the words once: it handles the
 * fixed flags directly and passes the three valued options through option_value, whose values
 * parse_frame_time and parse_count check. Any failure returns at once through failure, with action
 * set to error. After the loop it rejects options that do not go together, and it picks dump_api
 * when a file was named.
 */
#include "app/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// "--name=value" or "--name value": the value, or false when it is missing.
bool option_value(const std::string& word, const char* name, int argc, const char* const* argv, int& i,
                  std::string& value, bool& matched)
{
    // Returns true both when the word is not this option (matched stays false) and when it is; it
    // returns false only for the separate form with no word after it. For "--frame-time 0.02" it
    // advances i past the value, so the caller's loop skips that word.
    const size_t n = std::strlen(name);
    matched = false;
    if(word.compare(0, n, name) != 0) return true;
    if(word.size() == n)
    {
        matched = true;
        if(i + 1 >= argc) return false;
        // The next word is taken whatever it looks like, so "--frame-time --headless" tries to
        // read "--headless" as seconds.
        value = argv[++i];
        return true;
    }
    // "--frame-timex" passes the prefix test but fails here, so it stays unmatched and ends as an
    // unknown option.
    if(word[n] != '=') return true;
    matched = true;
    value = word.substr(n + 1);
    return true;
}

bool parse_frame_time(const std::string& text, float& out)
{
    if(text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // The whole text must be one number in (0, 1]: strtod stops "1/60" at '/' and the text is
    // refused, while "0.02" passes.
    const double v = std::strtod(text.c_str(), &end);
    // A frame of more than a second is no frame rate any game runs at.
    if(errno != 0 || *end != '\0' || !std::isfinite(v) || v <= 0.0 || v > 1.0) return false;
    out = float(v);
    // A positive double too small for a float rounds to 0 here and is refused too.
    return out > 0.0f;
}

bool parse_count(const std::string& text, uint64_t& out)
{
    // The 18-digit cap keeps v below 10^18, well under 2^64, so the loop cannot overflow. Signs,
    // spaces and zero are refused; leading zeros are not, so "007" gives 7.
    if(text.empty() || text.size() > 18) return false;
    uint64_t v = 0;
    for(char c : text)
    {
        if(c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if(v == 0) return false;
    out = v;
    return true;
}

// Keeps what was parsed so far and marks the result as an error carrying the message.
ktCommandLine failure(ktCommandLine line, std::string error)
{
    line.action = ktCommandLine::Action::error;
    line.error = std::move(error);
    return line;
}

} // namespace

ktCommandLine parse_command_line(int argc, const char* const* argv)
{
    ktCommandLine line;
    // Only counts as the very first word, and every later word is then ignored.
    if(argc > 1 && argv[1] && std::strcmp(argv[1], "__set_protocol__") == 0)
    {
        line.action = ktCommandLine::Action::register_only;
        return line;
    }
    // These are tracked apart from the fields, whose defaults cannot tell a value that was given
    // from none, for the checks after the loop.
    bool frame_time_given = false;
    bool max_frames_given = false;
    for(int i = 1; i < argc; ++i)
    {
        const std::string word = argv[i] ? argv[i] : "";
        // Everything after "--" goes to the scripts as it stands, even words that look like
        // options.
        if(word == "--")
        {
            for(++i; i < argc; ++i) line.script_arguments.emplace_back(argv[i] ? argv[i] : "");
            break;
        }
        // Help and version win only if no earlier word has already failed; later words are not
        // looked at.
        if(word == "--help" || word == "-h")
        {
            line.action = ktCommandLine::Action::help;
            return line;
        }
        if(word == "--version")
        {
            line.action = ktCommandLine::Action::version;
            return line;
        }
        if(word == "--plugin")
        {
            line.dump_plugin = true;
            continue;
        }
        if(word == "--headless")
        {
            line.headless = true;
            continue;
        }
        // Any word not starting with "--", including "-x" or "-", counts as the argument.
        if(word.compare(0, 2, "--") != 0)
        {
            // The URL or file; further words are ignored as they always were.
            if(!line.has_argument)
            {
                line.has_argument = true;
                line.argument = word;
            }
            continue;
        }
        std::string value;
        bool matched = false;
        // Each option_value call resets matched, so one value and one flag serve all three options
        // in turn.
        if(!option_value(word, "--frame-time", argc, argv, i, value, matched))
            return failure(line, "--frame-time needs a number of seconds");
        if(matched)
        {
            if(!parse_frame_time(value, line.frame_time))
                return failure(line, "--frame-time wants seconds above 0 and at most 1, not \"" + value + "\"");
            frame_time_given = true;
            continue;
        }
        if(!option_value(word, "--dump-api", argc, argv, i, value, matched) || (matched && value.empty()))
            return failure(line, "--dump-api needs a file name");
        if(matched)
        {
            line.dump_file = value;
            continue;
        }
        if(!option_value(word, "--max-frames", argc, argv, i, value, matched))
            return failure(line, "--max-frames needs a number of frames");
        if(matched)
        {
            if(!parse_count(value, line.max_frames))
                return failure(line, "--max-frames wants a whole number of frames from 1, not \"" + value + "\"");
            max_frames_given = true;
            continue;
        }
        return failure(line, "unknown option " + word);
    }
    // These checks run after every word has been seen, so their outcome does not depend on the
    // order of the options.
    if(line.dump_plugin && line.dump_file.empty()) return failure(line, "--plugin goes with --dump-api");
    if(!line.dump_file.empty())
    {
        if(line.headless || line.has_argument || frame_time_given || max_frames_given)
            return failure(line, "--dump-api takes no other options");
        line.action = ktCommandLine::Action::dump_api;
        return line;
    }
    // When both options are given without --headless, the message names --frame-time.
    if(!line.headless && (frame_time_given || max_frames_given))
        return failure(line, std::string(frame_time_given ? "--frame-time" : "--max-frames") + " needs --headless");
    return line;
}

std::string usage_text()
{
    return "Usage: mopwright [URL | FILE]\n"
           "       mopwright --headless [--frame-time S] [--max-frames N] [URL | FILE] [-- ARGUMENT...]\n"
           "       mopwright --dump-api FILE [--plugin]\n"
           "       mopwright --help | --version\n"
           "\n"
           "Starts the game. URL is a \"mopwright://\" link (install, installPlay, replay,\n"
           "tidyrig), FILE a level (.mwlevel) or replay (.mwreplay). When the game is\n"
           "running already, it receives URL or FILE and this launch ends.\n"
           "\n"
           "  --headless        run the game without window, drawing, sound device,\n"
           "                    network, single-instance socket, desktop registration\n"
           "                    or crash reports; the log goes to standard output and\n"
           "                    to output.log in the user folder\n"
           "  --frame-time S    seconds each headless frame lasts (default 0.0166667,\n"
           "                    1/60); frames run as fast as the processor allows\n"
           "  --max-frames N    end a headless run after N frames if it has not ended\n"
           "                    (exit code 3)\n"
           "  -- ARGUMENT...    arguments for the scripts (get_argument_count,\n"
           "                    get_argument); the demo's \"verify REPLAY LEVEL\"\n"
           "                    checks a replay\n"
           "  --dump-api FILE   write the script interface of module \"main\" to FILE\n"
           "                    as AngelScript declarations (as.predefined, the file\n"
           "                    editors and language servers read)\n"
           "  --plugin          with --dump-api: the plug-in scripts' interface\n"
           "  --help            this text\n"
           "  --version         the version of this build\n"
           "\n"
           "Environment:\n"
           "  XDG_DATA_HOME                  the user folder is $XDG_DATA_HOME/Mopwright/\n"
           "                                 (default ~/.local/share/Mopwright/)\n"
           "  MOPWRIGHT_BACKEND_URL          base URL of the score backend\n"
           "  MOPWRIGHT_SHARING_URL          base URL of the level-sharing service\n"
           "  MOPWRIGHT_ALLOW_PLAIN_HTTP=1   allow plain HTTP to hosts other than loopback\n"
           "  MOPWRIGHT_SECRET_SERVICE=0     keep the password key in a file, not in the\n"
           "                                 desktop's secret service\n"
           "  MOPWRIGHT_CRASH_UPLOAD=0|1     send crash reports or not\n"
           "  MOPWRIGHT_CRASH_URL            where crash reports go\n"
           "  MW_FRAME_PROFILE=N             print the frame profile after N frames\n"
           "                                 (also MW_FRAME_PROFILE_WARMUP, _EVERY, _SLOW)\n"
           "\n"
           "Exit codes: 0 done, 1 no working folder, 2 bad command line (or no\n"
           "window), 3 --max-frames reached; scripts may set others (set_exit_code).\n";
}

// Written into the build folder at build time (cmake/version.cmake).
const char* mw_build_version();

// Forwards to the version string generated at build time.
const char* engine_version() { return mw_build_version(); }
