// What the player keeps between starts: the settings (user/mkconfig) and
// the statistics of slot 0 (user/stats0), written by the engine from the
// [persist] properties below. A missing file leaves the defaults.

class demo_settings : config_persist_base
{
	[persist] float volume = 1;
	// An extra jump key besides the fixed ones, for other keyboard layouts.
	[persist] uint jump_key = KEY_SPACE;
	// The online account the demo made for the player; the password is
	// sealed by the engine, never kept readable.
	[persist] string account_name = "";
	[persist] string account_password = "";

	void load()
	{
		load_config_persist(this);
		volume = min(1.0f, max(0.0f, volume));
		_puts("demo: settings volume " + volume + ", jump key " + jump_key);
	}

	void apply()
	{
		set_volume_sfx(volume);
		set_volume_music(0.7 * volume);
		set_volume_ambience(volume);
	}

	// V steps the volume down by a quarter, from silent back to full.
	void next_volume()
	{
		volume = volume <= 0 ? 1.0f : max(0.0f, volume - 0.25f);
		apply();
		save();
		_puts("demo: volume " + volume);
	}

	void save()
	{
		save_config_persist(this);
	}
}

class demo_stats : stats_persist_base
{
	[persist] int runs = 0;
	[persist] float best_time = 0;   // 0: never finished

	void start_run()
	{
		load_stats_persist_engine(this, 0);
		runs++;
		save_stats_persist(this, 0);
		_puts("demo: run " + runs + ", best time " + best_time + " s");
	}

	void finished(float time)
	{
		if(best_time > 0 && best_time <= time)
			return;
		best_time = time;
		save_stats_persist(this, 0);
		_puts("demo: new best time " + best_time + " s");
	}
}
