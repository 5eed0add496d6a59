// Module "main" of the bundled demo game: a cleaner runs through the demo
// level and mops it clean. The entry points the engine calls are here; the
// game is split by concern into the files included below.

#include "frame_clock.cpp"
#include "sprites.cpp"
#include "controls.cpp"
#include "world_draw.cpp"
#include "player.cpp"
#include "follow_camera.cpp"
#include "effects.cpp"
#include "level_flow.cpp"
#include "hud.cpp"
#include "sounds.cpp"
#include "keepsakes.cpp"
#include "sign_in.cpp"
#include "online_board.cpp"
#include "downloads.cpp"
#include "verify.cpp"

bool editor = false;
frame_clock clock;
controls input;
level_flow@ level;
world_draw painter;
hud@ overlay;
demo_sounds sounds;
demo_settings prefs;
demo_stats stats;
online_board scores;
downloads links;
verifier verify;

float half_width() { return _get_screen_width() / 2.0f; }
float half_height() { return _get_screen_height() / 2.0f; }

void add_scenes()
{
	reset_scenes();
	add_scene_to_renderer(level.scene.get_render_scene());
	add_scene_to_renderer(overlay.rs);
	@painter.rs = level.scene.get_render_scene();
}

void initialise()
{
	_puts("Mopwright demo: initialise (platform " + platform() + ")");
	// The demo plays in a window, on a 1280 pixel wide virtual screen
	// whatever the window's size.
	set_fullscreen(false);
	set_emu_screen_width(1280);
	if(verify.wanted())
	{
		// Only the level and the replay: nothing is shown, kept or sent.
		verify.start();
		return;
	}
	set_background_colour(0xFF141B33);
	load_sprites();
	@overlay = hud();
	sounds.load_library();
	prefs.load();
	prefs.apply();
	input.jump_key = prefs.jump_key;
	stats.start_run();
	@level = level_flow();
	@level.stats = stats;
	// One backend for scores and downloads alike.
	set_backend_index(0);
	scores.start(prefs);
	level.load();
	level.resume();
	add_scenes();
	links.start();
}

void main()
{
	if(verify.active)
	{
		verify.frame();
		return;
	}
	input.read();
	if(input.quit_pressed)
	{
		exit_game();
		return;
	}
	if(input.restart_pressed)
	{
		input.restart_pressed = false;
		level.restart();
		add_scenes();
	}
	if(input.volume_pressed)
	{
		input.volume_pressed = false;
		prefs.next_volume();
	}
	if(input.watch_pressed)
	{
		input.watch_pressed = false;
		level.watch();
		add_scenes();
	}
	if(links.step(level))
		add_scenes();
	sounds.follow(level);
	const int steps = clock.begin_frame(get_time_delta());
	for(int i = 0; i < steps; i++)
	{
		const bool swung = input.attack_pressed;
		level.step(input, clock.step, half_width(), half_height());
		sounds.step(level, swung, clock.step);
		input.clear_presses();
	}
	sounds.update(level.cam.at(1));
	if(level.run_to_post)
	{
		level.run_to_post = false;
		scores.post(level);
	}
	if(!level.complete)
		scores.reset();
	scores.poll();
}

void draw()
{
	if(verify.active)
		return;
	const float alpha = clock.alpha();
	camera c = level.cam.at(alpha);
	level.scene.set_camera(0, c);
	level.scene.prepare_draw(0);
	const float hw = half_width() / c.zoom, hh = half_height() / c.zoom;
	painter.draw_background(c.x, c.y, hw, hh);
	painter.draw_world(level.scene);
	painter.draw_flag(level.settings.checkpoint, level.checkpoint_taken, c.x, c.y, hw, hh);
	level.fx.draw(alpha);
	level.hero.draw(level.scene, painter.rs, alpha);
	overlay.draw(level, scores.text, half_width(), half_height());
}

void shutdown()
{
	if(verify.active)
		return;
	_puts(sounds.summary());
	_puts("demo: shutdown after " + clock.frames + " frames, " + clock.steps + " steps, player at ("
		+ int(level.hero.x) + ", " + int(level.hero.y) + "), filth left " + (level.filth_left() + level.blocks_left())
		+ ", tile (" + int(floor(level.hero.x / TILE)) + ", " + int(floor((level.hero.y - 1) / TILE)) + ")");
	if(@level !is null)
		level.save_on_quit();
}

void thread_work(uint index)
{
}

class entity : entity_base
{
	void on_load()
	{
	}
}
