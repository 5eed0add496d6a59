#include "app/game.h"

#include "app/frame_profiler.h"
#include "audio/audio_system.h"
#include "core/log.h"
#include "input/input.h"
#include "input/test_input.h"
#include "online/account.h"
#include "online/http_manager.h"
#include "render/renderer.h"
#include "script/heap_control.h"
#include "script/script_host.h"
#include "script/script_worker.h"
#include "sprites/font_system.h"
#include "sprites/sprite_manager.h"
#include "world/world_draw_timing.h"

#include <optional>

ktGame* kt_game = nullptr;

namespace {

// The world drawing call being timed (one at a time, main thread).
std::optional<ktPhaseScope> scene_drawing_phase;

} // namespace

ktGame::ktGame()
{
    kt_game = this;
    renderer = std::make_unique<ktRenderer>(*this);
    sprites = std::make_unique<ktSpriteManager>();
    sprites->attach_textures(&renderer->textures(), false);
    renderer->attach_sprites(sprites.get());
    audio = std::make_unique<ktAudioSystem>();
    http = std::make_unique<ktHttpManager>();
}

ktGame::~ktGame()
{
    // The renderer goes first (window and GL context), then the script
    // host, then the audio system and the HTTP manager.
    renderer.reset();
    if(sprites) sprites->attach_textures(nullptr, false);
    script_host.reset();
    fonts.reset();
    sprites.reset();
    audio.reset();
    http.reset();
    if(kt_game == this) kt_game = nullptr;
}

Mopwright::Mopwright() : game_(std::make_unique<ktGame>()) {}

Mopwright::~Mopwright() = default;

void Mopwright::initialise()
{
    // A headless run has no controllers: nothing but a test's replayed keys
    // may steer it.
    game_->input =
        std::make_unique<ktInput>(input_test_devices(make_sdl_input_devices()), input_clock_ms, !game_->headless);
    // Fonts and the "fonts" sprite buffer, then audio, before the scripts.
    ktRenderer& renderer = *game_->renderer;
    game_->sprites->attach_textures(&renderer.textures(), renderer.has_window());
    game_->sprites->load_error_set();
    game_->fonts = std::make_unique<ktFontSystem>(*game_->sprites);
    game_->fonts->set_buffer(game_->sprites->create_buffer("fonts", 1024, 1024));
    // A headless run plays its sounds into the null output: sound calls
    // behave as they do on a card, and no device is opened.
    if(game_->headless)
        game_->audio->start_without_device();
    else
        game_->audio->start();

    ktScriptHost::Subsystems subsystems;
    subsystems.game = game_.get();
    subsystems.renderer = game_->renderer.get();
    subsystems.audio = game_->audio.get();
    game_->script_host = std::make_unique<ktScriptHost>(subsystems);
    ktScriptHost& host = *game_->script_host;
    host.set_message_callback();
    host.create_main_context();
    host.register_interface();
    host.build();

    if(ktFrameProfiler* profiler = ktFrameProfiler::active())
    {
        // Tile, prop and star drawing is timed as its own phase inside the
        // scripts' draw.
        kt_world_draw_hooks.begin = [] { scene_drawing_phase.emplace(ktFramePhase::scene_drawing); };
        kt_world_draw_hooks.end = [] { scene_drawing_phase.reset(); };
        profiler->set_heap_probe(
            [](void* h) -> uint64_t {
                // Live objects, not what the incremental collector happens
                // to hold: collect fully first, between frames and only with
                // no worker running script code.
                auto* script_host = static_cast<ktScriptHost*>(h);
                asIScriptEngine* engine = script_host->engine();
                asUINT size = 0;
                if(!engine) return 0;
                if(script_host->pending_count == 0) engine->GarbageCollect(asGC_FULL_CYCLE);
                engine->GetGCStatistics(&size);
                return size;
            },
            &host);
    }
    host.set_editor_globals();
    host.call("void initialise()");
    game_->sprites->build_virtual_texture_space();
}

bool Mopwright::step(float seconds)
{
    ktGame& game = *game_;
    // A headless run's frame time is fixed by the command line already.
    game.time_delta = game.headless ? seconds : input_test_frame_time(seconds);
    game.http->update();

    ktScriptHost& host = *game.script_host;
    poll_pending_login(host.pending_login, host.login_retry_countdown, game.user_uid);
    {
        ktPhaseScope phase(ktFramePhase::script_main);
        host.call("void main()");
    }
    ktRenderer& renderer = *game.renderer;
    if(game.headless)
    {
        // Nothing is drawn, so "void draw()" and the frame's rendering are
        // left out (drawing calls made from "void main()" queue nothing).
        renderer.release_frame_quads();
    }
    else
    {
        {
            ktPhaseScope phase(ktFramePhase::script_draw);
            host.call("void draw()");
        }
        {
            ktPhaseScope phase(ktFramePhase::frame_build);
            renderer.adjust_viewport();
            renderer.clear_draw_list();
            game.sprites->update_buffers();
            renderer.build_frame();
            renderer.release_frame_quads();
        }
        {
            ktPhaseScope phase(ktFramePhase::gl_submission);
            renderer.render_frame();
        }
    }

    bool idle;
    {
        ktPhaseScope phase(ktFramePhase::worker_join);
        idle = join_frame_workers(host) == 0;
    }
    if(idle)
    {
        ktPhaseScope phase(ktFramePhase::garbage_collection);
        collect_some_garbage(host);
    }
    return true;
}
