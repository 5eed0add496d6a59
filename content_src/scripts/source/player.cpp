// The player: a cleaner with a mop. Runs, jumps (higher while the button is
// held), slides down and jumps off walls, follows slopes, and cleans the
// surfaces in front of it. Movement asks the scene's box queries where the
// ground, the roof and the walls are; the shadow and the mop's reach come
// from ray casts.

const float PLAYER_HALF_WIDTH = 18;
const float PLAYER_HEIGHT = 84;
const float RUN_SPEED = 520;
const float GROUND_ACCEL = 3600;
const float GROUND_BRAKE = 4800;
const float AIR_ACCEL = 2200;
const float GRAVITY = 2600;
const float JUMP_SPEED = 940;
const float JUMP_CUT_SPEED = 320;   // releasing jump early cuts the rise to this
const float WALL_JUMP_SPEED = 860;
const float WALL_JUMP_PUSH = 480;
const float WALL_SLIDE_SPEED = 260;
const float MAX_FALL = 1500;
const float COYOTE_TIME = 0.1f;
const float JUMP_BUFFER_TIME = 0.12f;
const float ATTACK_TIME = 0.2f;
const float ATTACK_REACH = 110;

float approach(float v, float target, float amount)
{
	if(v < target)
		return min(v + amount, target);
	return max(v - amount, target);
}

class player
{
	float x = 0, y = 0;            // feet, world pixels
	float prev_x = 0, prev_y = 0;  // the previous step, for drawing between steps
	float vx = 0, vy = 0;
	bool grounded = false;
	int ground_angle = 0;
	int wall = 0;                  // 1: touching a wall on the right, -1 on the left
	int facing = 1;
	float coyote = 0;
	float jump_buffer = 0;
	float attack_timer = 0;
	float attack_direction = 90;
	bool ever_landed = false;
	uint deaths = 0;
	uint jumps = 0;                // jumps so far, wall jumps included
	float idle_time = 0;     // seconds standing, for the idle animation
	float run_phase = 0;     // grows with the distance run
	kt_entity_sprites sprites;
	bool sprites_bound = false;

	void spawn(float sx, float sy)
	{
		x = prev_x = sx;
		y = prev_y = sy - 2;
		vx = vy = 0;
		grounded = false;
		wall = 0;
		facing = 1;
		coyote = jump_buffer = attack_timer = 0;
	}

	// One fixed step. Returns false when the player died (spikes, a fall).
	bool step(kt_scene@ scene, controls@ c, float dt)
	{
		prev_x = x;
		prev_y = y;
		idle_time += dt;
		run_phase += abs(vx) * dt / 48;
		if(c.x != 0)
			facing = c.x;

		// Running: quick to start, quicker to stop, less grip in the air.
		float accel = grounded ? (c.x == 0 ? GROUND_BRAKE : GROUND_ACCEL) : AIR_ACCEL;
		vx = approach(vx, c.x * RUN_SPEED, accel * dt);

		// Jumping: buffered presses and a short grace time after a ledge.
		coyote = grounded ? COYOTE_TIME : max(0.0f, coyote - dt);
		jump_buffer = c.jump_pressed ? JUMP_BUFFER_TIME : max(0.0f, jump_buffer - dt);
		if(jump_buffer > 0)
		{
			if(grounded || coyote > 0)
			{
				vy = -JUMP_SPEED;
				jumps++;
				grounded = false;
				coyote = 0;
				jump_buffer = 0;
			}
			else if(wall != 0)
			{
				vy = -WALL_JUMP_SPEED;
				jumps++;
				vx = -wall * WALL_JUMP_PUSH;
				facing = -wall;
				jump_buffer = 0;
			}
		}
		if(!c.jump && vy < -JUMP_CUT_SPEED)
			vy = -JUMP_CUT_SPEED;

		vy = min(vy + GRAVITY * dt, MAX_FALL);
		// Pressing into a wall while falling slides down it.
		if(!grounded && wall != 0 && c.x == wall && vy > WALL_SLIDE_SPEED)
			vy = WALL_SLIDE_SPEED;

		move_horizontally(scene, vx * dt);
		move_vertically(scene, vy * dt);

		if(attack_timer > 0)
			attack_timer -= dt;
		return !on_spikes(scene);
	}

	void move_horizontally(kt_scene@ scene, float dx)
	{
		x += dx;
		// The body without the feet, so steps and slopes are not walls.
		const float top = y - PLAYER_HEIGHT + 8, bottom = y - 24;
		tile_collision r = scene.collision_right(x, top, x + PLAYER_HALF_WIDTH, bottom);
		if(r.is_solid)
		{
			x = r.outside_x - PLAYER_HALF_WIDTH;
			if(vx > 0) vx = 0;
		}
		tile_collision l = scene.collision_left(x - PLAYER_HALF_WIDTH, top, x, bottom);
		if(l.is_solid)
		{
			x = l.outside_x + PLAYER_HALF_WIDTH;
			if(vx < 0) vx = 0;
		}
		wall = 0;
		if(scene.collision_right(x, top, x + PLAYER_HALF_WIDTH + 2, bottom).is_solid)
			wall = 1;
		else if(scene.collision_left(x - PLAYER_HALF_WIDTH - 2, top, x, bottom).is_solid)
			wall = -1;
	}

	void move_vertically(kt_scene@ scene, float dy)
	{
		y += dy;
		if(vy >= 0)
		{
			// Stick to the ground while walking down slopes; only touch it
			// when falling.
			const float snap = grounded ? 20 : 1;
			tile_collision g = scene.collision_ground(x - PLAYER_HALF_WIDTH + 4, y - 32, x + PLAYER_HALF_WIDTH - 4, y + snap);
			if(g.is_solid && g.outside_y <= y + snap)
			{
				y = g.outside_y;
				vy = 0;
				if(!grounded && !ever_landed)
				{
					ever_landed = true;
					_puts("demo: player landed at (" + int(x) + ", " + int(y) + ")");
				}
				grounded = true;
				ground_angle = g.angle;
				return;
			}
			grounded = false;
			return;
		}
		grounded = false;
		tile_collision r = scene.collision_roof(x - PLAYER_HALF_WIDTH + 4, y - PLAYER_HEIGHT, x + PLAYER_HALF_WIDTH - 4, y - PLAYER_HEIGHT + 32);
		if(r.is_solid && r.outside_y >= y - PLAYER_HEIGHT)
		{
			y = r.outside_y + PLAYER_HEIGHT;
			vy = 0;
		}
	}

	bool on_spikes(kt_scene@ scene)
	{
		if(!grounded)
			return false;
		for(int i = -1; i <= 1; i++)
		{
			const float fx = x + i * (PLAYER_HALF_WIDTH - 6);
			tile_filth f = scene.get_tile_filth(int(floor(fx / TILE)), int(floor((y + 2) / TILE)));
			if(f.get_top() >= 9)
				return true;
		}
		return false;
	}

	// Cleans in front of the player (or above, or below while in the air)
	// and breaks filth blocks in reach. Returns how many sides changed.
	uint attack(kt_scene@ scene, controls@ c)
	{
		attack_timer = ATTACK_TIME;
		attack_direction = facing > 0 ? 90 : 270;
		if(c.y < 0)
			attack_direction = 0;
		else if(c.y > 0 && !grounded)
			attack_direction = 180;
		const float cx = x + facing * 8, cy = y - PLAYER_HEIGHT / 2 - 4;
		uint changed = scene.project_tile_filth(cx, cy, PLAYER_HALF_WIDTH * 2, PLAYER_HEIGHT - 8, 0,
			attack_direction, 200, ATTACK_REACH, false, true);

		// Filth blocks whose middle lies within reach break.
		const float ax = cx + sin(attack_direction * 3.14159265f / 180) * 40;
		const float ay = cy - cos(attack_direction * 3.14159265f / 180) * 40;
		for(int ty = int(floor((ay - 96) / TILE)); ty <= int(floor((ay + 96) / TILE)); ty++)
		{
			for(int tx = int(floor((ax - 96) / TILE)); tx <= int(floor((ax + 96) / TILE)); tx++)
			{
				tile_info t = scene.get_tile(tx, ty, COLLISION_LAYER);
				if(!t.is_solid() || !is_filth_block(t))
					continue;
				const float mx = tx * TILE + 24, my = ty * TILE + 24;
				if((mx - ax) * (mx - ax) + (my - ay) * (my - ay) > 80 * 80)
					continue;
				scene.set_tile(tx, ty, COLLISION_LAYER, false, 0, 0, 0, 0);
				changed++;
			}
		}
		return changed;
	}

	void draw(kt_scene@ scene, kt_render_scene@ rs, float alpha)
	{
		const float dx = prev_x + (x - prev_x) * alpha;
		const float dy = prev_y + (y - prev_y) * alpha;

		// A shadow on whatever lies below.
		tile_collision below = scene.ray_cast_tiles(dx, dy - 4, dx, dy + 600);
		if(below.is_solid)
		{
			const float h = below.outside_y - dy;
			const uint a = uint(max(0.0f, 120 - h * 0.2f));
			if(a > 0)
				rs.draw_rectangle(LAYER_PLAYER, 0, dx - 20, below.outside_y - 4, dx + 20, below.outside_y + 2, 0, (a << 24));
		}

		// The cleaner's sprite, mirrored when facing left.
		if(!sprites_bound)
		{
			sprites = bind_sprites("player", "player", "entities");
			sprites_bound = true;
		}
		string anim = "idle";
		uint frame = uint(idle_time * 2) % 2;
		if(attack_timer > 0)
		{
			anim = "clean";
			frame = uint((1 - attack_timer / ATTACK_TIME) * 3);
		}
		else if(!grounded)
		{
			anim = "jump";
			frame = vy < 0 ? 0 : 1;
		}
		else if(abs(vx) > 40)
		{
			anim = "run";
			frame = uint(run_phase) % 4;
		}
		if(anim != "idle")
			idle_time = 0;
		sprites.draw(rs, LAYER_PLAYER, 2, anim, frame, 0, dx, dy, 0, facing, 1, 0xFFFFFFFF);

		// The mop: held up behind, swept out in front when cleaning, as far
		// as the first surface in its way.
		const float hx = dx + facing * 10, hy = dy - PLAYER_HEIGHT / 2;
		float angle = facing > 0 ? 150 : 210;
		if(attack_timer > 0)
		{
			const float t = 1 - attack_timer / ATTACK_TIME;
			angle = attack_direction + (facing > 0 ? -60 : 60) * (1 - t) + (facing > 0 ? 40 : -40) * t;
		}
		const float r = angle * 3.14159265f / 180;
		float mx = hx + sin(r) * 70, my = hy - cos(r) * 70;
		tile_collision hit = scene.ray_cast_tiles(hx, hy, mx, my);
		if(hit.is_solid)
		{
			mx = hit.outside_x;
			my = hit.outside_y;
		}
		rs.draw_line(LAYER_PLAYER, 5, hx, hy, mx, my, 5, 0xFFC8A165);
		rs.draw_rectangle(LAYER_PLAYER, 6, mx - 12, my - 8, mx + 12, my + 8, angle, attack_timer > 0 ? 0xFFFFFFFF : 0xFFD0D8E8);
	}
}
