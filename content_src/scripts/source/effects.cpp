// Particles and wind of the level. The scene hands its filth to the particle
// engine: dust and leaves drift off filthy surfaces, and cleaning a surface
// (or filthing one) throws up a burst. The player stirs the scene's wind as
// they move, and the wind blows the particles about.

const float WIND_CELL = 48;           // world pixels per wind cell
const float WIND_STIR = 0.00003;      // wind velocity per pixel per second of the player
const float PARTICLE_RADIUS = 1400;   // particles live this far around the camera

class effects
{
	kt_particle_engine@ pe;
	kt_fluid@ wind;

	void attach(kt_scene@ scene)
	{
		@wind = scene.get_fluid_wind();
		// Sparks sound in the scene's audio scene.
		@pe = kt_particle_engine(scene.get_render_scene(), scene.get_audio_scene(), wind, "particles");
		pe.load_particles();
		pe.load_emitters();
		pe.enable_wind(true);
		// Before the first streaming step: the surfaces of every segment
		// that comes in get their emitters.
		scene.set_particle_engine(pe);
	}

	void step(player@ hero, float cam_x, float cam_y, float dt)
	{
		if(wind !is null)
		{
			const float speed = abs(hero.vx) + abs(hero.vy);
			if(speed > 60)
			{
				// The cell under the player's middle, in the grid that wraps
				// every 48 x 32 cells.
				float cx = hero.x / WIND_CELL - 0.5f;
				float cy = (hero.y - PLAYER_HEIGHT * 0.5f) / WIND_CELL - 0.5f;
				cx -= floor(cx / 48) * 48;
				cy -= floor(cy / 32) * 32;
				wind.add_velocity(cx, cy, vec2(hero.vx * WIND_STIR, hero.vy * WIND_STIR), 0.35f);
			}
			wind.update(dt);
		}
		pe.update(1, vec2(cam_x, cam_y), PARTICLE_RADIUS, false);
	}

	void draw(float alpha)
	{
		pe.draw(alpha);
	}
}
