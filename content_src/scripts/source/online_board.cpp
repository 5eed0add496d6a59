// The level's online board. A run finished from the start goes to the
// backend with its replay, then the level's board comes back and the
// level-complete screen lists it, the player's run among them. The first
// run signs the player in (making an account when there is none); when that
// fails the run goes as a guest's, which the backend does not keep. Without
// a server the requests just fail and the screen says so.

const uint BOARD_LINES = 5;

class online_board
{
	kt_http_request@ sent;
	kt_http_request@ board;
	sign_in account;
	level_flow@ waiting;  // a finished run held until signing in ends
	string level_name;
	string text;          // what the level-complete screen shows
	uint frames = 0;      // since the board was asked for

	void start(demo_settings@ prefs)
	{
		@account.prefs = prefs;
	}

	void post(level_flow@ level)
	{
		account.begin();
		if(!account.finished())
		{
			@waiting = level;
			text = "Online board: signing in...";
			return;
		}
		send(level);
	}

	void send(level_flow@ level)
	{
		level_name = level.name;
		const uint ms = level.run_time_ms();
		@sent = kt_http_request("submit_score");
		sent.add_var("user", "" + get_user_uid());
		sent.add_var("character", "0");
		sent.add_var("level", level_name);
		sent.add_var("score1", "" + level.run_score1());
		sent.add_var("score2", "" + level.run_score2());
		sent.add_var("time", "" + ms);
		level.scene.replay_initialise_request(sent);
		sent.submit();
		@board = null;
		frames = 0;
		text = "Online board: sending your run...";
	}

	void reset()
	{
		@waiting = null;
		@sent = null;
		@board = null;
		text = "";
	}

	void ask_for_board()
	{
		@board = kt_http_request("get_scores");
		board.add_var("level", level_name);
		board.add_var("user", "" + get_user_uid());
		board.submit();
		frames = 0;
	}

	void poll()
	{
		account.poll();
		if(@waiting !is null && account.finished())
		{
			level_flow@ level = waiting;
			@waiting = null;
			if(level.complete)
				send(level);
		}
		if(@sent !is null && sent.get_state() == 1)
		{
			const uint code = sent.parse_vellum_register();
			if(code == 0)
				_puts("demo: run sent to the board");
			else
				_puts("demo: run not taken (" + code + "): " + sent.get_error_string());
			@sent = null;
			ask_for_board();
			text = "Online board: loading...";
		}
		if(@board is null)
			return;
		frames++;
		if(board.get_state() != 1)
			return;
		if(board.parse_score_list() != 1)
		{
			_puts("demo: board offline (" + board.get_error_string() + ")");
			text = "Online board offline";
			@board = null;
			return;
		}
		const uint count = board.get_score_count_speed();
		string lines = "Online board: " + board.get_score_count_total() + " runs";
		string logged = "demo: board of " + level_name + ", " + board.get_score_count_total() + " runs:";
		for(uint i = 0; i < count && i < BOARD_LINES; i++)
		{
			http_score s = board.get_score_at_speed(i);
			lines += "\n" + s.rank + ". " + s.user_name + "  " + clock_text(s.time / 1000.0f);
			logged += " " + s.rank + ". " + s.user_name + " " + s.time;
		}
		_puts(logged);
		text = lines;
		@board = null;
	}
}
