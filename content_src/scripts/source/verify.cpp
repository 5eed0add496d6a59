// Verifying a replay without a window:
//
//   mopwright --headless -- verify REPLAY LEVEL
//
// loads the level file LEVEL and the replay file REPLAY, plays the replay's
// input step by step through the same level_flow a live run uses (only the
// input's source differs) and prints one line of JSON:
//
//   {"finished": true, "steps": 5371, "time": 89517, "score1": 5, "score2": 5, "filth_left": 0}
//
// "time" is in milliseconds and, with the scores, is exactly what the live
// run sent to the board. A run that did not finish adds a "reason". Exit
// code 0 when the run finished the level as a live run that may go to the
// board, 1 when it did not, 2 when the replay or the level cannot be read.
// Relative paths are taken from the game's folder.

class verifier
{
	bool active = false;
	level_flow@ level;
	controls idle;      // a live run's keyboard; the replay stands in for it
	uint frames = 0;    // the steps the replay holds
	uint steps = 0;
	bool done = false;

	bool wanted()
	{
		return is_headless() && get_argument_count() > 0 && get_argument(0) == "verify";
	}

	void start()
	{
		active = true;
		if(get_argument_count() != 3)
		{
			unreadable("usage: verify REPLAY LEVEL");
			return;
		}
		const string replay_path = get_argument(1);
		const string level_path = get_argument(2);
		level_settings probe;
		if(!load_level_stats_full_path(probe, level_path))
		{
			unreadable("the level cannot be read");
			return;
		}
		@level = level_flow();
		level.verifying = true;
		level.name = level_path;
		level.source = 5;
		level.load();
		if(level.scene.replay_load_from_file(replay_path) != 1)
		{
			unreadable("the replay cannot be read");
			return;
		}
		if(level.scene.replay_get_num_players() != 1)
		{
			unreadable("the replay is not of one player");
			return;
		}
		frames = level.scene.replay_get_frame_count();
		level.scene.replay_start_playback();
		_puts("demo: verifying a replay of " + frames + " steps");
	}

	// One frame of the engine: the steps the frame clock gives it, as in a
	// live run, so the frame time changes nothing but the speed.
	void frame()
	{
		if(done)
			return;
		const int n = clock.begin_frame(get_time_delta());
		for(int i = 0; i < n && !done; i++)
			step();
	}

	void step()
	{
		if(steps >= frames)
		{
			finish("the replay ended before the level was finished");
			return;
		}
		level.step(idle, clock.step, half_width(), half_height());
		steps++;
		if(level.impossible_input)
			finish("step " + steps + " has input no live run makes");
		else if(!level.recording)
			// A death past the flag sends a live run back to the checkpoint,
			// and such a run never goes to the board.
			finish("the run went back to the checkpoint at step " + steps);
		else if(level.complete)
			finish("");
	}

	void finish(const string &in reason)
	{
		done = true;
		const bool finished = reason.isEmpty();
		const uint ms = finished ? level.run_time_ms() : uint(level.time * 1000 + 0.5f);
		string line = "{\"finished\": " + (finished ? "true" : "false") + ", \"steps\": " + steps + ", \"time\": " + ms
			+ ", \"score1\": " + (finished ? level.run_score1() : 0) + ", \"score2\": "
			+ (finished ? level.run_score2() : 0) + ", \"filth_left\": " + (level.filth_left() + level.blocks_left());
		if(!finished)
			line += ", \"reason\": \"" + reason + "\"";
		_puts(line + "}");
		set_exit_code(finished ? 0 : 1);
		exit_game();
	}

	void unreadable(const string &in reason)
	{
		done = true;
		_puts("{\"finished\": false, \"steps\": 0, \"time\": 0, \"score1\": 0, \"score2\": 0, \"filth_left\": 0, "
			+ "\"reason\": \"" + reason + "\"}");
		set_exit_code(2);
		exit_game();
	}
}
