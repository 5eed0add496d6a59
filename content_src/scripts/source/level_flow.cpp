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
}

class level_flow
{
	string name = "demo.mwlevel";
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
	controls replayed;

	string replay_path() { return get_user_directory() + "user/replays/last.mwreplay"; }

	void load()
	{
		@scene = kt_scene(22, 25, name, settings);
		if(!watching)
			scene.replay_start_recording(1, name, 2);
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

	void restart()
	{
		restarts++;
		_puts("demo: restart");
		watching = false;
		load();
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

	// The input of this step: recorded, or taken from the replay.
	controls@ step_input(controls@ c)
	{
		if(watching)
		{
			replayed.from_replay_state(scene.replay_get_state(0));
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

	int filth_left()
	{
		level_stats st = scene.get_level_stats(0);
		return st.filth_count_total + scene.get_running_filth_total();
	}

	int blocks_left()
	{
		level_stats st = scene.get_level_stats(0);
		return st.filth_blocks_total + scene.get_running_filth_block_total();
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
			hero.spawn(settings.spawn.x, settings.spawn.y);
			_puts("demo: ouch at " + where + ", back to the start at (" + int(hero.x) + ", " + int(hero.y) + ")");
			flash = 1;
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

		cam.step(hero, dt, level_width(), level_height(), hw, hh);
		// The world streams its segments around the camera.
		scene.set_camera(0, cam.at(1));
		scene.update();
		scene.process_pending();
		watch_streaming();
		fx.step(hero, cam.x, cam.y, dt);

		// A level with nothing to clean has nothing to finish.
		if(!complete && filth_start + blocks_start > 0 && filth_left() <= 0 && blocks_left() <= 0)
		{
			complete = true;
			complete_time = time;
			_puts("demo: level complete in " + time + " s");
			_puts("demo: finished at (" + hero.x + ", " + hero.y + "), filth left " + filth_left() + ", blocks left "
				+ blocks_left());
			if(!watching)
				save_replay();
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
