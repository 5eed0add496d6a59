#include "app/entry.h"

#include "app/crash_reporting.h"
#include "app/frame_profiler.h"

#include <optional>

#include "app/game.h"
#include "core/log.h"
#include "core/thread.h"
#include "input/input.h"
#include "platform/crash_handler.h"
#include "platform/desktop_registration.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/url_command.h"
#include "render/renderer.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

Uint32 url_event_type = Uint32(-1);

// Moves into the executable's folder: every content path is relative to it.
bool move_to_base_path()
{
    char* base = SDL_GetBasePath();
    if(!base) return false;
    const bool ok = chdir(base) == 0;
    SDL_free(base);
    return ok;
}

// Queues a copy of a command URL for the main loop (any thread may call it).
void push_url_event(const std::string& text)
{
    SDL_Event event{};
    event.type = url_event_type;
    event.user.data1 = SDL_strdup(text.c_str());
    if(SDL_PushEvent(&event) <= 0) SDL_free(event.user.data1);
}

// The input layer takes every event but window events.
void handle_input_event(const SDL_Event& event)
{
    if(kt_input) kt_input->handle_event(event);
}

} // namespace

int run_engine(int argc, char** argv)
{
    std::srand(unsigned(SDL_GetTicks()));
    if(!move_to_base_path())
    {
        show_message("Error!", "Failed to move to base path");
        return 1;
    }

    const char* argument = argc > 1 ? argv[1] : nullptr;
    // Every start registers the URL scheme and file types (cheap when nothing
    // changed); "__set_protocol__" asks for nothing else.
    const bool only_register = argument && std::strcmp(argument, "__set_protocol__") == 0;
    register_url_scheme(only_register);
    if(only_register) return 0;

    SDL_Init(SDL_INIT_VIDEO);
    url_event_type = SDL_RegisterEvents(1);
    // Every engine thread gets a signal stack of its own, so the crash
    // handler reports a stack overflow there too.
    set_thread_hooks(prepare_crash_thread, release_crash_thread);

    // A launch with an argument while a game runs hands the argument over and
    // ends; a plain second launch starts a second game.
    std::string why;
    const std::string socket_path = ktSingleInstance::default_socket_path(&why);
    std::string channel_problem = socket_path.empty() ? why : std::string();
    auto instance = std::make_unique<ktSingleInstance>(socket_path);
    if(!instance->become_primary())
    {
        if(argument)
        {
            instance->forward(argument);
            SDL_Quit();
            return 0;
        }
        instance.reset();
    }
    else if(!instance->has_channel() && !socket_path.empty())
    {
        channel_problem = instance->problem();
    }

    // Opened here, not earlier: a launch that only forwards its argument must
    // not empty the running game's log. No other thread exists yet.
    log_open();
    if(!channel_problem.empty()) kt_log << channel_problem;
    auto app = std::make_unique<Mopwright>();
    ktRenderer& renderer = *app->game().renderer;
    if(!renderer.create_window())
    {
        // The box has told the player; there is nothing to draw with.
        instance.reset();
        app.reset();
        SDL_Quit();
        return 2;
    }
    renderer.adjust_viewport();
    app->initialise();

    if(argument) push_url_event(argument);
    if(instance)
        instance->start_listening(
            [](std::string text) {
                kt_log << "Forwarded argument received\n";
                push_url_event(text);
            },
            [](const std::string& report) { kt_log << report; });

    const float frequency = float(SDL_GetPerformanceFrequency());
    Uint64 previous = SDL_GetPerformanceCounter();
    // Last before the loop: from here on a crash leaves a report, and the
    // reports of an earlier crash are sent.
    start_crash_reporting();
    bool quit_requested = false;
    ktGame& game = app->game();
    unsigned frame = 0;
    while(!game.quit && !quit_requested)
    {
        const Uint64 now = SDL_GetPerformanceCounter();
        const float seconds = float(now - previous) / frequency;
        previous = now;

        ktFrameProfiler* profiler = ktFrameProfiler::active();
        if(profiler) profiler->begin_frame();
        std::optional<ktPhaseScope> input_phase(std::in_place, ktFramePhase::input);
        SDL_Event event;
        while(SDL_PollEvent(&event))
        {
            if(event.type == SDL_QUIT)
            {
                quit_requested = true;
            }
            else if(event.type == SDL_WINDOWEVENT)
            {
                if(event.window.event == SDL_WINDOWEVENT_RESIZED) renderer.adjust_viewport();
            }
            else if(event.type == url_event_type)
            {
                char* text = static_cast<char*>(event.user.data1);
                const std::string url = text ? text : "";
                SDL_free(text);
                event.user.data1 = nullptr;
                // A command handed over by another launch brings the game to the front.
                if(renderer.has_window()) SDL_RaiseWindow(renderer.window());
                handle_url_command(url);
                handle_input_event(event);
            }
            else
            {
                handle_input_event(event);
            }
        }

        input_phase.reset();
        const bool go_on = app->step(seconds);
        if(profiler) profiler->end_frame();
        if(!go_on) break;
        crash_test_hook(++frame);
        // The buffer swap paces the loop; only a run without a window
        // yields a little so it does not spin a core.
        if(!renderer.has_window()) SDL_Delay(1);
    }

    instance.reset();
    app.reset();
    finish_crash_reporting();
    SDL_Quit();
    return 0;
}
