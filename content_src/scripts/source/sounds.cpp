// The demo's sound: footsteps, jumps, mop swishes, a chime for every cleaned
// surface and a music loop streamed from Ogg. All of it plays in the level
// scene's audio scene, heard from the camera.

const float STEP_INTERVAL = 0.27;   // seconds between footsteps at a run
const float STEP_MIN_SPEED = 60;    // slower than this is standing

class demo_sounds
{
	kt_scene@ scene;
	kt_audio_scene@ audio;
	kt_sound@ music;
	float step_timer = 0;
	bool was_grounded = true;
	uint jumps_seen = 0;
	int filth_seen = -1;
	bool complete_seen = false;
	uint steps = 0, jumps = 0, swishes = 0, chimes = 0;

	// The sound library, once at start-up.
	void load_library()
	{
		load_sound("sfx/", "step");
		load_sound("sfx/", "jump");
		load_sound("sfx/", "swish");
		load_sound("sfx/", "chime");
		load_stream("music/", "theme", 0);
		set_volume_sfx(1);
		set_volume_music(0.7);
		set_volume_ambience(1);
	}

	// Follows the level's scene: a restart makes a new one, and the music
	// starts again in its audio scene.
	void follow(level_flow@ level)
	{
		if(level.scene is scene)
			return;
		// The old scene's audio scene lives on until the collector gets to
		// it: silence it now rather than hear two tunes.
		if(audio !is null)
			audio.mute(true, true);
		@scene = level.scene;
		@audio = scene.get_audio_scene();
		@music = null;
		jumps_seen = level.hero.jumps;
		filth_seen = level.filth_reported;
		complete_seen = level.complete;
		if(audio is null)
			return;
		@music = audio.play_stream("theme", 1, 0, 0, true, 0.8);
	}

	bool play(const string &in name, float x, float y, float volume, float pitch = 1)
	{
		if(audio is null)
			return false;
		kt_sound@ s = audio.play_sound(name, x, y, false, volume, true);
		if(s is null)
			return false;
		s.set_time_scale(pitch);
		return true;
	}

	// After one fixed step of the level; `swung` when the mop was swung.
	void step(level_flow@ level, bool swung, float dt)
	{
		player@ hero = level.hero;
		if(hero.jumps != jumps_seen)
		{
			jumps_seen = hero.jumps;
			if(play("jump", hero.x, hero.y, 0.8))
				jumps++;
		}
		if(hero.grounded && !was_grounded)
		{
			// Landing sounds like a heavier step.
			if(play("step", hero.x, hero.y, 1, 0.8))
				steps++;
			step_timer = 0;
		}
		else if(hero.grounded && abs(hero.vx) > STEP_MIN_SPEED)
		{
			step_timer += dt;
			if(step_timer >= STEP_INTERVAL)
			{
				step_timer -= STEP_INTERVAL;
				if(play("step", hero.x, hero.y, 0.7))
					steps++;
			}
		}
		else
			step_timer = STEP_INTERVAL * 0.8;
		was_grounded = hero.grounded;

		if(swung && play("swish", hero.x, hero.y, 0.8, 0.9 + 0.1 * (swishes % 3)))
			swishes++;
		if(level.filth_reported < filth_seen && play("chime", hero.x, hero.y, 0.7))
			chimes++;
		filth_seen = level.filth_reported;
		if(level.complete && !complete_seen && play("chime", hero.x, hero.y, 1, 0.75))
			chimes++;
		complete_seen = level.complete;
	}

	// Once per frame: heard from the camera.
	void update(const camera &in c)
	{
		if(audio !is null)
			audio.update_sounds(1, 1, 1, vec3(c.x, c.y, -20), vec3(0, 0, 0));
	}

	string summary()
	{
		return "demo: sounds " + steps + " steps, " + jumps + " jumps, " + swishes + " swishes, " + chimes
			+ " chimes, music " + ((music !is null && music.is_playing()) ? "playing" : "silent");
	}
}
