#include "app/entry.h"

#include "app/api_dump_command.h"
#include "app/command_line.h"
#include "app/crash_reporting.h"
#include "app/frame_profiler.h"

#include <optional>

#include "app/game.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/run_mode.h"
#include "core/thread.h"
#include "input/input.h"
#include "platform/crash_handler.h"
#include "platform/desktop_registration.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "platform/url_command.h"
#include "render/renderer.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    const ktCommandLine line = parse_command_line(argc, argv);
    switch(line.action)
    {
    case ktCommandLine::Action::help: std::fputs(usage_text().c_str(), stdout); return 0;
    case ktCommandLine::Action::version: std::printf("Mopwright %s\n", engine_version()); return 0;
    case ktCommandLine::Action::error:
        std::fprintf(stderr, "mopwright: %s\n\n%s", line.error.c_str(), usage_text().c_str());
        return kExitUsage;
    case ktCommandLine::Action::dump_api: {
        // The file is named from where the command was given; the interface
        // is made in the game's folder, like a start of the game that writes
        // nothing there.
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::absolute(line.dump_file, ec);
        kt_set_headless(true);
        message_boxes_off();
        // Compiler messages reach standard output only: a path that cannot
        // be opened keeps the log out of every file.
        log_open("");
        if(!move_to_base_path())
        {
            std::fprintf(stderr, "mopwright: failed to move to base path\n");
            return 1;
        }
        return run_dump_api(ec ? line.dump_file : file.string(), line.dump_plugin);
    }
    default: break;
    }
    const bool headless = line.headless;
    kt_set_headless(headless);
    // A headless run repeats exactly: even the standard random generator
    // starts from the same seed every time.
    std::srand(headless ? 1u : unsigned(SDL_GetTicks()));
    if(headless) message_boxes_off();
    if(!move_to_base_path())
    {
        show_message("Error!", "Failed to move to base path");
        return 1;
    }

    const char* argument = line.has_argument ? line.argument.c_str() : nullptr;
    // Every windowed start registers the URL scheme and file types (cheap
    // when nothing changed); "__set_protocol__" asks for nothing else.
    const bool only_register = line.action == ktCommandLine::Action::register_only;
    if(!headless) register_url_scheme(only_register);
    if(only_register) return 0;

    // Without a window SDL is only the event queue (URL commands, input).
    SDL_Init(headless ? SDL_INIT_EVENTS : SDL_INIT_VIDEO);
    url_event_type = SDL_RegisterEvents(1);
    // Every engine thread gets a signal stack of its own, so the crash
    // handler reports a stack overflow there too.
    if(!headless) set_thread_hooks(prepare_crash_thread, release_crash_thread);

    // A launch with an argument while a game runs hands the argument over and
    // ends; a plain second launch starts a second game. A headless run stands
    // alone: it neither forwards nor listens.
    std::unique_ptr<ktSingleInstance> instance;
    std::string channel_problem;
    if(!headless)
    {
        std::string why;
        const std::string socket_path = ktSingleInstance::default_socket_path(&why);
        channel_problem = socket_path.empty() ? why : std::string();
        instance = std::make_unique<ktSingleInstance>(socket_path);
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
    }

    // Opened here, not earlier: a launch that only forwards its argument must
    // not empty the running game's log. No other thread exists yet. A
    // headless run keeps its log in the user folder, out of the game's.
    if(headless)
    {
        const std::string user = get_user_directory();
        std::error_code ignored;
        std::filesystem::create_directories(user, ignored);
        log_open((user + "output.log").c_str());
    }
    else
    {
        log_open();
    }
    if(!channel_problem.empty()) kt_log << channel_problem;
    auto app = std::make_unique<Mopwright>();
    ktGame& game = app->game();
    game.headless = headless;
    game.arguments = line.script_arguments;
    ktRenderer& renderer = *game.renderer;
    if(!headless)
    {
        if(!renderer.create_window())
        {
            // The box has told the player; there is nothing to draw with.
            instance.reset();
            app.reset();
            SDL_Quit();
            return 2;
        }
        renderer.adjust_viewport();
    }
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
    if(!headless) start_crash_reporting();
    bool quit_requested = false;
    bool frame_limit_reached = false;
    unsigned frame = 0;
    uint64_t frames = 0;
    while(!game.quit && !quit_requested)
    {
        if(line.max_frames != 0 && frames == line.max_frames)
        {
            frame_limit_reached = true;
            kt_log << "Headless run ended after " << uint32_t(frames) << " frames (--max-frames)\n";
            break;
        }
        ++frames;
        const Uint64 now = SDL_GetPerformanceCounter();
        // A headless frame lasts what the command line says, however long it
        // took: the run is the same on every machine and as fast as it can go.
        const float seconds = headless ? line.frame_time : float(now - previous) / frequency;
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
        // The buffer swap paces the loop; only a windowed run that has no
        // window yields a little so it does not spin a core.
        if(!headless && !renderer.has_window()) SDL_Delay(1);
    }

    const int exit_code = frame_limit_reached ? kExitFrameLimit : game.exit_code;
    instance.reset();
    app.reset();
    if(!headless) finish_crash_reporting();
    SDL_Quit();
    return exit_code;
}
