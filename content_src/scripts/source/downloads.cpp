// Links to levels and replays ("mopwright://install/...", ".../replay/...")
// given on the command line or by a later launch: the engine downloads them,
// this finishes the downloads every frame and plays what they bring.

class downloads
{
	// Receives downloaded replays; becomes the level's scene when one plays.
	kt_scene@ inbox;
	bool busy = false;

	void start()
	{
		set_level_request_auto_process(true);
		@inbox = kt_scene(22, 25, "inbox", null);
	}

	// True when the level changed, so the renderer's scenes must follow.
	bool step(level_flow@ level)
	{
		const uint left = check_level_requests(inbox);
		if(left > 0)
		{
			busy = true;
			return false;
		}
		if(!busy)
			return false;
		busy = false;
		const uint status = get_level_request_status();
		const string name = get_level_request_name();
		if(get_level_request_is_replay())
		{
			if(status != 2)
			{
				_puts("demo: the downloaded replay cannot be played");
				return false;
			}
			level.watch_download(inbox, name, get_level_request_type());
			@inbox = kt_scene(22, 25, "inbox", null);
			return true;
		}
		if(status == 2)
		{
			_puts("demo: playing the downloaded level " + name);
			level.play_download(name);
			return true;
		}
		if(status == 1)
			_puts("demo: level " + name + " installed");
		return false;
	}
}
