// Script bindings of the game application: frame time, quit, window mode,
// the logged-in user and process facts.
#include "app/game.h"
#include "core/log.h"
#include "core/script_exception.h"
#include "script/script_api.h"
#include "script/script_binding.h"

#include <SDL.h>

#include <climits>
#include <string>
#include <unistd.h>

namespace {

// Exposes game-application state to scripts as global functions that register_app_api binds by
// their script signatures. Most wrappers read or write fields of the global kt_game and give zero
// or false, or do nothing, while kt_game is null. The others read the process itself: its
// executable path from /proc, a microsecond clock from SDL's performance counter, and a
// millisecond sleep.
float get_time_delta() { return kt_game ? kt_game->time_delta : 0.0f; }
float get_time_delta_offset() { return kt_game ? kt_game->time_delta_offset : 0.0f; }
void set_step_rate(float rate)
{
    if(kt_game) kt_game->step_rate = rate;
}

void exit_game()
{
    kt_log << "you called SetQuit()\n";
    if(kt_game) kt_game->quit = true;
}

void set_fullscreen(bool on)
{
    if(kt_game) kt_game->fullscreen = on;
}
bool get_fullscreen() { return kt_game ? kt_game->fullscreen : false; }
uint32_t get_user_uid() { return kt_game ? kt_game->user_uid : 0; }

std::string argv0()
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length, and a
    // failure yields "?".
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if(n <= 0) return "?";
    return std::string(path, size_t(n));
}

uint32_t get_time_us()
{
    const uint64_t counter = SDL_GetPerformanceCounter();
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    // Split to keep counter * 1e6 from overflowing 64 bits on fast clocks.
    const uint64_t us = (counter / frequency) * 1000000u + (counter % frequency) * 1000000u / frequency;
    // Cutting to 32 bits makes the value wrap about every 71.6 minutes (2^32 µs).
    return uint32_t(us);
}

void sleep_ms(int ms)
{
    // Zero or negative waits nothing, and a negative value never reaches the unsigned cast.
    if(ms > 0) SDL_Delay(Uint32(ms));
}

std::string platform() { return "linux64_sdl2_drmfree"; }

bool is_headless() { return kt_game && kt_game->headless; }
uint32_t get_argument_count() { return kt_game ? uint32_t(kt_game->arguments.size()) : 0; }
std::string get_argument(uint32_t index)
{
    if(!kt_game || index >= kt_game->arguments.size())
    {
        // Out-of-range and no-game cases both report an index error to the script, and the empty
        // string comes back.
        script_index_error("Argument index out of range");
        return std::string();
    }
    return kt_game->arguments[index];
}
void set_exit_code(int code)
{
    if(kt_game) kt_game->exit_code = code;
}

} // namespace

void register_app_api(asIScriptEngine* engine)
{
    register_global(engine, "float get_time_delta()", asFUNCTION(get_time_delta));
    register_global(engine, "float get_time_delta_offset()", asFUNCTION(get_time_delta_offset));
    register_global(engine, "void set_step_rate(float)", asFUNCTION(set_step_rate));
    register_global(engine, "uint get_user_uid()", asFUNCTION(get_user_uid));
    register_global(engine, "string platform()", asFUNCTION(platform));
    register_global(engine, "string argv0()", asFUNCTION(argv0));
    register_global(engine, "void set_fullscreen(bool)", asFUNCTION(set_fullscreen));
    register_global(engine, "bool get_fullscreen()", asFUNCTION(get_fullscreen));
    register_global(engine, "void exit_game()", asFUNCTION(exit_game));
    register_global(engine, "uint32 get_time_us()", asFUNCTION(get_time_us));
    register_global(engine, "void sleep(int)", asFUNCTION(sleep_ms));
    // The command line's side of a run: headless or not, the words after
    // "--", and the process's exit code.
    register_global(engine, "bool is_headless()", asFUNCTION(is_headless));
    register_global(engine, "uint get_argument_count()", asFUNCTION(get_argument_count));
    register_global(engine, "string get_argument(uint)", asFUNCTION(get_argument));
    register_global(engine, "void set_exit_code(int)", asFUNCTION(set_exit_code));
}
