// Loading the level, stepping the world, restarting, and finishing when
// every bit of filth is gone. Every run is recorded as a replay, step by
// step; a finished run is saved to user/replays/last.mwreplay, which
// watch() plays back in place of the player's input.

class level_settings : level_persist_base
{
	[persist] string title;
	[persist] vec2 spawn;
	[persist] int width;
	[persist] int height;
	[persist] vec2 checkpoint;   // the flag's foot; x below 0: no flag
	// Set only in a save game: where the run stood when the player quit.
	[persist] int resume = 0;
	[persist] vec2 resume_at;
	[persist] int resume_ticks = 0;
	[persist] int resume_filth = 0;
	[persist] int resume_blocks = 0;
}

class level_flow
{
	string name = "demo.mwlevel";
	// Where `name` lives: 0 the shipped levels, 1 downloaded levels, 2 extra
	// content, 5 a file's full path.
	int source = 0;
	kt_scene@ scene;
	level_settings settings;
	player hero;
	follow_camera cam;
	effects fx;
	int filth_start = 0;
	int blocks_start = 0;
	int filth_reported = -1;
	float time = 0;
	uint ticks = 0;    // steps since the start, the time without rounding drift
	bool complete = false;
	float complete_time = 0;
	uint restarts = 0;
	float flash = 0;   // red after a death, fades
	// The floor tile under the start, watched to tell when the start's
	// segment streams out of the world and back in.
	int start_tx = 0, start_ty = 0;
	bool watch_start = false;
	bool start_live = false;
	bool watching = false;   // the input comes from the last replay
	// A replay being verified (verify.cpp): its input drives a run under the
	// rules of a live one, which is what the board is told about.
	bool verifying = false;
	// Verifying met input no live run can make.
	bool impossible_input = false;
	controls replayed;
	demo_stats@ stats;
	// A run resumed from a save game has no replay from the start to keep.
	bool recording = false;
	// A run finished from the start, recorded whole: the board may take it.
	bool run_to_post = false;
	// Checkpoints zero the engine's running filth totals: what is left is
	// kept right across them by these corrections.
	int filth_fix = 0, blocks_fix = 0;
	// The checkpoint taken at the flag: where the player stood, the clock
	// and what was left to clean; a restart goes back to it.
	bool checkpoint_taken = false;
	float checkpoint_x = 0, checkpoint_y = 0;
	uint checkpoint_ticks = 0;
	int checkpoint_filth = 0, checkpoint_blocks = 0;

	string replay_path() { return get_user_directory() + "user/replays/last.mwreplay"; }

	void load()
	{
		settings.resume = 0;
		settings.checkpoint = vec2(-1, -1);
		checkpoint_taken = false;
		// A file by its full path comes into a scene named after no shipped level.
		@scene = kt_scene(22, 25, source == 5 ? "full path" : name, settings);
		if(source == 1)
			scene.load_level_download(name, settings);
		else if(source == 2)
			scene.load_level_dlc(name, settings);
		else if(source == 5)
			scene.load_level_full_path(name, settings);
		set_up();
	}

	// Everything after the level is in the scene: the player, the camera,
	// the recording and the filth counts.
	void set_up()
	{
		bind_world_drawing(scene);
		filth_fix = 0;
		blocks_fix = 0;
		recording = !watching;
		if(recording && !verifying)
			scene.replay_start_recording(1, name, 2);
		// Particles and wind only show what the world does; nothing reads
		// them back, so a headless run, which shows nothing, goes without.
		if(!is_headless())
			fx.attach(scene);
		if(settings.width <= 0)
		{
			// A level without our settings: make the best of it.
			settings.width = 640;
			settings.height = 20;
			settings.spawn = vec2(300, 300);
			_puts("demo: level " + name + " has no demo settings");
		}
		hero.spawn(settings.spawn.x, settings.spawn.y);
		cam.snap_to(hero);
		// Inside the level from the first picture on.
		cam.step(hero, 0, level_width(), level_height(), _get_screen_width() / 2.0f, _get_screen_height() / 2.0f);
		cam.prev_x = cam.x;
		cam.prev_y = cam.y;
		scene.set_camera(0, cam.at(1));
		scene.update();
		scene.process_pending();
		level_stats st = scene.get_level_stats(0);
		filth_start = st.filth_count_total;
		blocks_start = st.filth_blocks_total;
		filth_reported = filth_left() + blocks_left();
		time = 0;
		ticks = 0;
		complete = false;
		start_tx = int(floor(settings.spawn.x / TILE));
		start_ty = int(floor(settings.spawn.y / TILE));
		start_live = scene.get_tile(start_tx, start_ty, COLLISION_LAYER).is_solid();
		watch_start = start_live;
		_puts("demo: level " + name + " loaded: " + settings.width + " x " + settings.height + " tiles, "
			+ filth_start + " filthy sides, " + blocks_start + " filth blocks");
	}

	// Makes filth_left() and blocks_left() read these counts from now on.
	void set_left(int filth, int blocks)
	{
		filth_fix = 0;
		blocks_fix = 0;
		filth_fix = filth - filth_left();
		blocks_fix = blocks - blocks_left();
		filth_reported = filth + blocks;
	}

	// Quitting mid-run keeps the world's changes and the player's place as
	// a save game; a finished or watched run leaves one that starts afresh.
	void save_on_quit()
	{
		if(@scene is null)
			return;
		const bool keep = !watching && !complete;
		// Nothing to go on with: the save game keeps the level as shipped
		// (a name with no save game takes the scene back to its base).
		if(!keep)
			scene.load_save_game("afresh", settings, null);
		settings.resume = keep ? 1 : 0;
		settings.resume_at = vec2(hero.x, hero.y);
		settings.resume_ticks = int(ticks);
		settings.resume_filth = filth_left();
		settings.resume_blocks = blocks_left();
		scene.save_checkpoint(true, "quit", settings, null);
		settings.resume = 0;
		if(keep)
			_puts("demo: saved the game at (" + int(hero.x) + ", " + int(hero.y) + "), filth left "
				+ (settings.resume_filth + settings.resume_blocks));
	}

	// Picks up the save game of the last quit, if it has a run to go on with.
	void resume()
	{
		settings.resume = 0;
		scene.load_save_game("quit", settings, null);
		if(settings.resume == 0)
		{
			// Nothing saved: the level as loaded, streamed in again.
			scene.update();
			scene.process_pending();
			return;
		}
		settings.resume = 0;
		recording = false;
		hero.spawn(settings.resume_at.x, settings.resume_at.y);
		hero.y = hero.prev_y = settings.resume_at.y;
		ticks = uint(settings.resume_ticks);
		time = ticks * clock.step;
		cam.snap_to(hero);
		cam.step(hero, 0, level_width(), level_height(), _get_screen_width() / 2.0f, _get_screen_height() / 2.0f);
		cam.prev_x = cam.x;
		cam.prev_y = cam.y;
		scene.set_camera(0, cam.at(1));
		scene.update();
		scene.process_pending();
		set_left(settings.resume_filth, settings.resume_blocks);
		_puts("demo: resumed the saved game at (" + int(hero.x) + ", " + int(hero.y) + "), filth left "
			+ (filth_left() + blocks_left()));
	}

	void restart()
	{
		restarts++;
		_puts("demo: restart");
		if(checkpoint_taken && !watching)
		{
			restore_checkpoint();
			return;
		}
		watching = false;
		load();
	}

	// Passing the flag snapshots the world's changes (the cleaned filth,
	// broken blocks) once per run.
	void pass_flag()
	{
		if(checkpoint_taken || watching || settings.checkpoint.x < 0 || hero.x < settings.checkpoint.x)
			return;
		checkpoint_taken = true;
		checkpoint_x = hero.x;
		checkpoint_y = hero.y;
		checkpoint_ticks = ticks;
		checkpoint_filth = filth_left();
		checkpoint_blocks = blocks_left();
		scene.save_checkpoint(false, "flag", settings, null);
		set_left(checkpoint_filth, checkpoint_blocks);
		_puts("demo: checkpoint at (" + int(hero.x) + ", " + int(hero.y) + "), filth left "
			+ (checkpoint_filth + checkpoint_blocks));
	}

	// Back to the checkpoint: the world as it was there, the player where it
	// was taken. The run's replay no longer starts at the level's start.
	void restore_checkpoint()
	{
		scene.load_checkpoint(settings);
		recording = false;
		complete = false;
		hero.spawn(checkpoint_x, checkpoint_y);
		hero.y = hero.prev_y = checkpoint_y;
		ticks = checkpoint_ticks;
		time = ticks * clock.step;
		cam.snap_to(hero);
		cam.step(hero, 0, level_width(), level_height(), _get_screen_width() / 2.0f, _get_screen_height() / 2.0f);
		cam.prev_x = cam.x;
		cam.prev_y = cam.y;
		scene.set_camera(0, cam.at(1));
		scene.update();
		scene.process_pending();
		set_left(checkpoint_filth, checkpoint_blocks);
		_puts("demo: back to the checkpoint at (" + int(hero.x) + ", " + int(hero.y) + "), filth left "
			+ (filth_left() + blocks_left()));
	}

	void watch()
	{
		watching = true;
		load();
		if(scene.replay_load_from_file(replay_path()) != 1)
		{
			_puts("demo: no replay to watch");
			watching = false;
			load();
			return;
		}
		scene.replay_start_playback();
		_puts("demo: watching the replay of " + scene.replay_get_level_name() + ", "
			+ scene.replay_get_num_players() + " player");
	}

	// Plays a downloaded level from its start.
	void play_download(const string &in level_name)
	{
		watching = false;
		name = level_name;
		source = 1;
		settings.width = 0;
		load();
	}

	// Plays back a downloaded replay, which `inbox` holds: its level (from
	// where the download resolved it: 0 shipped, 1 downloaded, 2 extra) is
	// loaded into that scene, which becomes the level's.
	void watch_download(kt_scene@ inbox, const string &in level_name, int from)
	{
		watching = true;
		name = level_name;
		source = from == 1 || from == 2 ? from : 0;
		settings.resume = 0;
		settings.checkpoint = vec2(-1, -1);
		settings.width = 0;
		checkpoint_taken = false;
		if(source == 1)
			inbox.load_level_download(name, settings);
		else if(source == 2)
			inbox.load_level_dlc(name, settings);
		else
			inbox.load_level(name, settings);
		@scene = inbox;
		set_up();
		scene.replay_start_playback();
		_puts("demo: watching the downloaded replay of " + scene.replay_get_level_name() + " by "
			+ scene.replay_get_user_name() + ", " + scene.replay_get_num_players() + " player");
	}

	// The input of this step: recorded, or taken from the replay.
	controls@ step_input(controls@ c)
	{
		if(watching || verifying)
		{
			const replay_state st = scene.replay_get_state(0);
			if(verifying && !live_replay_input(st))
				impossible_input = true;
			replayed.from_replay_state(st);
			scene.replay_next_frame();
			return replayed;
		}
		if(!complete)
		{
			scene.replay_set_state(0, c.as_replay_state());
			scene.replay_next_frame();
		}
		return c;
	}

	void save_replay()
	{
		scene.replay_finish_recording();
		create_path(get_user_directory() + "user");
		create_path(get_user_directory() + "user/replays");
		if(scene.replay_save_to_file(replay_path()))
			_puts("demo: replay saved");
	}

	// What a finished run tells the board, and what verifying its replay
	// reports: the same numbers from the same place.
	int run_score1() { return 5; }
	int run_score2() { return hero.deaths < 5 ? 5 - int(hero.deaths) : 0; }
	uint run_time_ms() { return uint(complete_time * 1000 + 0.5f); }

	int filth_left()
	{
		level_stats st = scene.get_level_stats(0);
		return st.filth_count_total + scene.get_running_filth_total() + filth_fix;
	}

	int blocks_left()
	{
		level_stats st = scene.get_level_stats(0);
		return st.filth_blocks_total + scene.get_running_filth_block_total() + blocks_fix;
	}

	float level_width() { return settings.width * TILE; }
	float level_height() { return settings.height * TILE; }

	void step(controls@ input, float dt, float hw, float hh)
	{
		controls@ c = step_input(input);
		if(!complete)
		{
			ticks++;
			time = ticks * dt;
		}
		bool alive = hero.step(scene, c, dt);
		if(hero.y > level_height() + 400)
			alive = false;
		if(!alive)
		{
			hero.deaths++;
			const string where = "(" + int(hero.x) + ", " + int(hero.y) + ")";
			flash = 1;
			// Past the flag a death costs only what came after it, as R does.
			if(checkpoint_taken && !watching)
			{
				_puts("demo: ouch at " + where + ", back to the checkpoint");
				restore_checkpoint();
				return;
			}
			hero.spawn(settings.spawn.x, settings.spawn.y);
			_puts("demo: ouch at " + where + ", back to the start at (" + int(hero.x) + ", " + int(hero.y) + ")");
		}
		if(flash > 0)
			flash = max(0.0f, flash - dt * 2);

		if(c.attack_pressed)
		{
			hero.attack(scene, c);
			const int left = filth_left() + blocks_left();
			if(left != filth_reported)
			{
				_puts("demo: cleaned " + (filth_reported - left) + ", filth left " + left);
				filth_reported = left;
			}
		}

		pass_flag();
		cam.step(hero, dt, level_width(), level_height(), hw, hh);
		// The world streams its segments around the camera.
		scene.set_camera(0, cam.at(1));
		scene.update();
		scene.process_pending();
		watch_streaming();
		if(!is_headless())
			fx.step(hero, cam.x, cam.y, dt);

		// A level with nothing to clean has nothing to finish.
		if(!complete && filth_start + blocks_start > 0 && filth_left() <= 0 && blocks_left() <= 0)
		{
			complete = true;
			complete_time = time;
			_puts("demo: level complete in " + time + " s");
			_puts("demo: finished at (" + hero.x + ", " + hero.y + "), filth left " + filth_left() + ", blocks left "
				+ blocks_left());
			if(!watching && @stats !is null)
				stats.finished(time);
			if(recording && !verifying)
			{
				save_replay();
				run_to_post = true;
			}
		}
	}

	void watch_streaming()
	{
		if(!watch_start)
			return;
		const bool live = scene.get_tile(start_tx, start_ty, COLLISION_LAYER).is_solid();
		if(live == start_live)
			return;
		start_live = live;
		_puts("demo: the start streamed " + (live ? "in again" : "out") + " with the player at tile "
			+ int(floor(hero.x / TILE)));
	}
}
